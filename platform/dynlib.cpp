// Shared-library loading for Linux (dlopen) and Windows (LoadLibraryA).
// A path is a file's path: a relative one, a bare file name too, is taken
// from the current folder, never looked up on the system's library search
// path.
#include "platform/dynlib.h"

#include <filesystem>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace platform {

namespace {

std::string from_current_folder(const std::string &path)
{
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec || path.empty() ? path : p.string();
}

}  // namespace

#if defined(_WIN32)

void *dynlib_open(const std::string &path, std::string *why)
{
    HMODULE h = LoadLibraryA(from_current_folder(path).c_str());
    if (!h && why)
        *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(h);
}

void *dynlib_symbol(void *lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void dynlib_close(void *lib)
{
    if (lib)
        FreeLibrary(static_cast<HMODULE>(lib));
}

#else

void *dynlib_open(const std::string &path, std::string *why)
{
    void *h = dlopen(from_current_folder(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h && why) {
        const char *e = dlerror();
        *why = e ? e : "dlopen failed";
    }
    return h;
}

void *dynlib_symbol(void *lib, const char *name)
{
    return dlsym(lib, name);
}

void dynlib_close(void *lib)
{
    if (lib)
        dlclose(lib);
}

#endif

}  // namespace platform
