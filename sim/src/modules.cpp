// Modules, loaded as the host loads them: open the library, find its one
// export, call it once.
#include <filesystem>

#include "catalog.h"
#include "internal.h"
#include "platform/dynlib.h"

namespace sim {

using namespace detail;

std::string module_key(const std::string &path)
{
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

bool load_module(const std::string &path, std::string *why)
{
    World &w = world();
    std::string key = module_key(path);
    for (const World::Module &m : w.modules) {
        if (m.path == key)
            return true;
    }
    void *lib = platform::dynlib_open(path, why);
    if (!lib)
        return false;
    auto entry = reinterpret_cast<ExtMainFunction>(platform::dynlib_symbol(lib, EXT_MAIN_NAME));
    if (!entry) {
        if (why)
            *why = path + " exports no " EXT_MAIN_NAME;
        platform::dynlib_close(lib);
        return false;
    }
    // Modules stay loaded for the life of the process, as their classes do.
    w.modules.push_back(World::Module{key, lib, 0});
    size_t index = w.modules.size() - 1;
    const std::vector<Class *> before = box_classes_now(w);
    entry(nullptr);
    ++w.modules[index].calls;
    note_module_classes(w, key, before);
    return true;
}

int module_entry_calls(const std::string &path)
{
    World &w = world();
    std::string key = module_key(path);
    for (const World::Module &m : w.modules) {
        if (m.path == key)
            return m.calls;
    }
    return 0;
}

}  // namespace sim
