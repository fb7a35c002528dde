// Rendering of printf-style format strings by the rules of the Microsoft C
// runtime.
//
// The driver hands its log callback a format string written for the Microsoft
// runtime (%#x, %#I64x, %I64i, %Iu, %hs, %#p, ...) together with the raw
// argument list. The host platform's own printf reads several of these
// differently (glibc does not know I64 or I, treats %hs as a plain narrow
// string only by accident and prints %p in its own style), so tests and the
// host tool render such messages with FormatMs instead. Integer, character,
// string and pointer conversions are produced here, digit by digit, so the
// text is the same on Linux and on both Windows builds; only the pointer width
// (and with it %p, %Iu, %zu, %tu) follows the build.
//
// Rules followed (the current Microsoft runtime, UCRT, unless noted):
// - Flags "-+ #0"; width and precision as digits or '*' (a negative '*' width
//   means left alignment, a negative '*' precision means none). Digits that
//   follow a '*' replace the value it gave.
// - The '0' flag pads with zeros also for %s, %c and %Z; for integers it has
//   no effect once a precision is given, and it never pads inf or nan.
// - Size prefixes: hh (char), h (short), l (long: 32 bits, as on Windows),
//   ll, I64, j (64 bits), I32 (32 bits), I, z, t (pointer width), L (long
//   double for floating point; no effect on integers), w (wide for c, s, Z).
//   An 'I' that is not followed by 32, 64 or one of d i o u x X is printed
//   as a literal 'I' and the conversion is abandoned, so "%I6d" gives "I6d".
//   When several size prefixes are given, the last one counts.
// - %x/%X with '#' prefix "0x"/"0X" unless the value is 0; %o with '#' makes
//   sure the text starts with a 0.
// - %p prints the pointer in upper-case hex, zero-padded to the pointer
//   width (16 digits on a 64-bit build, 8 on a 32-bit one); a precision in
//   the format is ignored. With '#' the prefix takes the case of the digits,
//   as for %X: "%#p" gives "0X000000000012FF40". (That is what the Microsoft
//   runtimes derive from their shared hex code path and what wine's msvcrt
//   and ucrtbase print; a lower-case "0x" would come from glibc's style.)
// - %s/%hs narrow, %S/%ls/%ws wide; %c narrow, %C/%lc/%wc wide. A null
//   string pointer prints "(null)" (the precision still applies to it). Wide
//   characters are converted as the runtime's "C" locale does for code points
//   below 0x100 (one byte of the same value); for any other code point the
//   runtime fails the whole call, and "?" is written instead.
// - %Z reads a pointer to a counted string record (MsAnsiString, or with the
//   'w' or 'l' prefix MsUnicodeString) and prints `length` bytes of its
//   buffer; a null record or buffer prints "(null)"; the precision is ignored.
// - %n takes its pointer argument off the list and writes nothing through it,
//   and prints nothing. (The current runtime refuses %n outright.)
// - %e %E %f %F %g %G: at least two exponent digits; infinities print "inf"
//   (upper case for the upper-case conversions), the x86 default NaN (sign
//   set, quiet, empty payload, what 0.0/0.0 yields) "-nan(ind)", other quiet
//   NaNs "nan" or "-nan", signalling NaNs "nan(snan)". Finite values are
//   rounded correctly with ties to even, as the runtime has done since
//   Windows 10 version 2004.
// - %a %A: hexadecimal with a leading digit of 1 (0 for zero and subnormal
//   values), 13 hex digits when no precision is given; a shorter precision
//   rounds half away from zero, and a carry can make the leading digit 2.
// - "%%" prints '%'; so does '%' ending an unfinished conversion ("%5%").
//   Any other character that cannot continue a conversion ends it and is
//   printed literally, the flags, width and so on before it are dropped
//   ("%5y" gives "y"). A conversion left unfinished at the end of the format
//   prints nothing. Nothing past the terminating NUL is ever read.
// - Width and precision are clamped to kMsFormatMaxField so that a corrupt
//   format cannot make a huge allocation.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

namespace zelvar_tools {

// Largest width or precision honoured; larger values are clamped to it.
constexpr int kMsFormatMaxField = 100000;

// Counted narrow string as read by %Z (same layout as the Windows record).
struct MsAnsiString {
    std::uint16_t length;         // bytes in buffer, no terminating NUL needed
    std::uint16_t maximumLength;  // not used for printing
    const char* buffer;
};

// Counted UTF-16 string as read by %wZ; `length` counts bytes, not units.
struct MsUnicodeString {
    std::uint16_t length;
    std::uint16_t maximumLength;
    const char16_t* buffer;
};

// Renders `format` with the arguments in `args`. `args` is read through a
// copy, so the caller's list is left where it was and may be used again (as
// with vprintf, the caller still owns it and ends it with va_end). A null
// format gives an empty string. Every argument must have the type that its
// conversion names under the rules above.
std::string FormatMs(const char* format, va_list args);

// Variadic convenience form of FormatMs.
std::string FormatMsV(const char* format, ...);

}  // namespace zelvar_tools
