/* Loading shared libraries: the one place that knows how each platform
 * opens a library and finds a symbol in it. */
#ifndef PLATFORM_DYNLIB_H
#define PLATFORM_DYNLIB_H

#include <string>

namespace platform {

/* Opens the library at path; null on failure, with the system's reason in
 * *why when why is not null. */
void *dynlib_open(const std::string &path, std::string *why);

/* The address of the exported symbol name in the library, or null. */
void *dynlib_symbol(void *lib, const char *name);

/* Closes a library opened by dynlib_open. */
void dynlib_close(void *lib);

}  // namespace platform

#endif
