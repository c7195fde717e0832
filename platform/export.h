/* Export and import markers: the one place that knows how a shared library
 * exposes a C entry on each platform.
 *
 *   HOST_API      marks an operation of the host API library. The simulated
 *                 host defines ORVOAPI_BUILDING while it builds itself.
 *   MODULE_EXPORT marks the one entry that a module exports (ext_main).
 *
 * Modules are built with hidden visibility, so MODULE_EXPORT is the only
 * symbol they expose. */
#ifndef PLATFORM_EXPORT_H
#define PLATFORM_EXPORT_H

#if defined(_WIN32)
#  if defined(ORVOAPI_BUILDING)
#    define HOST_API __declspec(dllexport)
#  else
#    define HOST_API __declspec(dllimport)
#  endif
#  define MODULE_EXPORT __declspec(dllexport)
#else
#  define HOST_API __attribute__((visibility("default")))
#  define MODULE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(_WIN32) && defined(__GNUC__)
/* The host formats with the C99 printf of MinGW-w64 (it is built with
 * __USE_MINGW_ANSI_STDIO), so the checks follow GNU rules, not msvcrt's. */
#  define HOST_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__) || defined(__clang__)
#  define HOST_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#  define HOST_PRINTF(fmt_index, first_arg)
#endif

#endif
