// The printf dialect of the driver's log messages, chosen at build time.
//
// The driver never formats a message: it hands the host the format and the
// argument list, and the host formats them with its platform's C runtime.
// Windows hosts use the Microsoft runtime (%I64x, %Iu, %hs, %#p); Linux
// hosts use glibc, which reads "%#I64x" as a flag, a field width of 64 and a
// 32-bit conversion. So every conversion that the two runtimes spell
// differently is written with one of the pieces below, and each message's
// text exists once in the source:
//
//   LogMessage(kLogError, "Read failed (Address=" ZELVAR_FMT_X64 "; ISerial=" ZELVAR_FMT_PTR ")",
//              address, LogPointer(port));
//
// Conversions both runtimes read alike (%#x, %u, %i) are written plainly.
//
// Each piece takes the same argument type on every build (ZELVAR_FMT_PTR the
// type of LogPointer), so the format check of the Linux build (the printf
// attribute on LogMessage) vouches for the Windows builds as well; GCC's
// ms_printf check knows neither %hs nor "#" with %p, so Windows builds carry
// no attribute.
//
// Pointers: the Microsoft runtime prints "%#p" as "0X" and the address in
// upper-case hex zero-padded to the pointer's width ("0X00007FF6A1B2C3D0"),
// and a null pointer as zeros alone ("0000000000000000"). glibc's %p differs
// ("0x7ff6a1b2c3d0", "(nil)"), so Linux builds print the address as an
// integer with "%#.16lX", which gives exactly the Windows text, null included.
#ifndef ZELVAR_CORE_LOG_FORMAT_H
#define ZELVAR_CORE_LOG_FORMAT_H

#include <inttypes.h>
#include <stdint.h>

#if defined(_WIN32)

#define ZELVAR_FMT_X64 "%#I64x"  // int64_t or uint64_t, hex with 0x
#define ZELVAR_FMT_I64 "%I64i"   // int64_t, decimal
#define ZELVAR_FMT_SIZE "%Iu"    // size_t
#define ZELVAR_FMT_STR "%hs"     // narrow NUL-terminated text
#define ZELVAR_FMT_PTR "%#p"     // LogPointer(p)

#else

#define ZELVAR_FMT_X64 "%#" PRIx64
#define ZELVAR_FMT_I64 "%" PRIi64
#define ZELVAR_FMT_SIZE "%zu"
#define ZELVAR_FMT_STR "%s"
#if UINTPTR_MAX > 0xFFFFFFFFu
#define ZELVAR_FMT_PTR "%#.16" PRIXPTR
#else
#define ZELVAR_FMT_PTR "%#.8" PRIXPTR
#endif

#endif

namespace zelvar {

// The argument for ZELVAR_FMT_PTR.
#if defined(_WIN32)
inline const void* LogPointer(const void* pointer) { return pointer; }
#else
inline uintptr_t LogPointer(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
#endif

}  // namespace zelvar

#endif
