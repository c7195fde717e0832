// The module DLL's entry, called by the Windows loader.
//
// The module has no threads and no per-thread state, so the loader need not
// call in for every thread that the host starts or ends: the calls are
// switched off when the DLL is mapped. Loading always succeeds; the module's
// own start-up happens later, when the host calls ext_main.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

#endif
