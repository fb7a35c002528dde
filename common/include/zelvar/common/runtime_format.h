// Rendering of the driver's log messages as a host renders them: with the
// printf of the platform's own C runtime, the one that a GenICam host on that
// platform hands the driver's format and argument list to. On Linux that is
// glibc's vsnprintf; on Windows the Microsoft runtime's _vsnprintf, never the
// ANSI-conforming replacement that mingw-w64 maps vsnprintf to in C++, which
// reads "%I64x" and "%#p" differently.
#ifndef ZELVAR_COMMON_RUNTIME_FORMAT_H
#define ZELVAR_COMMON_RUNTIME_FORMAT_H

#include <stdarg.h>

#include <string>

namespace zelvar::common {

// Renders `format` with `args`, read through a copy: the caller's list stays
// where it was. A null format gives an empty text.
std::string FormatWithRuntime(const char* format, va_list args);

// The variadic form of FormatWithRuntime.
std::string FormatWithRuntimeV(const char* format, ...);

}  // namespace zelvar::common

#endif
