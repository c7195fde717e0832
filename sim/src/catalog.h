// Which module registered each class in "box": modules.cpp notes the
// classes there before a module's ext_main runs and hands the list back
// afterwards, and every class that appeared in between is that module's.
#pragma once

#include <string>
#include <vector>

#include "internal.h"

namespace sim::detail {

std::vector<Class *> box_classes_now(World &w);
void note_module_classes(World &w, const std::string &module_key, const std::vector<Class *> &before);

}  // namespace sim::detail
