// Tests of the Microsoft-convention printf formatter used to render the
// driver's log messages.
#include "ms_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using zelvar_tools::FormatMs;
using zelvar_tools::FormatMsV;
using zelvar_tools::MsAnsiString;
using zelvar_tools::MsUnicodeString;

namespace {

constexpr bool k64BitPointers = sizeof(void*) == 8;

struct Row {
    std::string format;
    std::string got;
    std::string want;
};

// One table row: formats `format` with the arguments that follow it.
Row R(const std::string& want, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Row row{format, FormatMs(format, args), want};
    va_end(args);
    return row;
}

void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.want, row.got) << "format: \"" << row.format << "\"";
    }
}

void* Pointer(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// Pointer-width text: the 64-bit form, or the 32-bit one on a 32-bit build.
std::string ByWidth(const char* text64, const char* text32) { return k64BitPointers ? text64 : text32; }

TEST(MsFormat, ConversionsOfTheDriversMessages) {
    ExpectRows({
        R("0", "%#x", 0u),
        R("0x1f", "%#x", 0x1Fu),
        R("0xffffffff", "%#x", 0xFFFFFFFFu),
        R("0x1f", "%#0x", 0x1Fu),
        R("0", "%#0x", 0u),
        R("4294967295", "%u", 0xFFFFFFFFu),
        R("-1", "%i", -1),
        R("-2147483648", "%i", INT_MIN),
        R("-10001", "%i", -10001),
        R("0", "%#I64x", 0ULL),
        R("0x9000", "%#I64x", 0x9000ULL),
        R("0xfedcba9876543210", "%#I64x", 0xFEDCBA9876543210ULL),
        R("255", "%I64i", 255LL),
        R("-1", "%I64i", -1LL),
        R("-9223372036854775808", "%I64i", LLONG_MIN),
        R("9223372036854775807", "%I64i", LLONG_MAX),
        R(ByWidth("18446744073709551615", "4294967295"), "%Iu", SIZE_MAX),
        R("4096", "%Iu", std::size_t{4096}),
        R("Zelvar#RQ5", "%hs", "Zelvar#RQ5"),
        R("", "%hs", ""),
        R(ByWidth("0X000000000012FF40", "0X0012FF40"), "%#p", Pointer(0x12FF40)),
        R(ByWidth("000000000012FF40", "0012FF40"), "%p", Pointer(0x12FF40)),
        R(ByWidth("0000000000000000", "00000000"), "%#p", Pointer(0)),
        R(ByWidth("FFFFFFFFFFFFFFFF", "FFFFFFFF"), "%p", Pointer(UINTPTR_MAX)),
    });
}

TEST(MsFormat, DriverMessagesWithSeveralArguments) {
    // The arguments are passed exactly as the driver passes them; a wrong
    // argument width anywhere shifts every value after it.
    void* port = Pointer(0x12FF40);
    ExpectRows({
        R(ByWidth("ReadRegister (ISerial=0X000000000012FF40; Cookie=0x1; Address=0x9000; Size=255, "
                  "TimeOut=500)...",
                  "ReadRegister (ISerial=0X0012FF40; Cookie=0x1; Address=0x9000; Size=255, "
                  "TimeOut=500)..."),
          "ReadRegister (ISerial=%#p; Cookie=%#x; Address=%#I64x; Size=%I64i, TimeOut=%u)...", port, 1u,
          std::uint64_t{0x9000}, std::int64_t{255}, 500u),
        R("Error reading register (Cookie=0x2a; Address=0x10000000c; res=-10002, bytesRead=-1) ",
          "Error reading register (Cookie=%#x; Address=%#I64x; res=%i, bytesRead=%I64i) ", 42u,
          std::uint64_t{0x10000000C}, -10002, std::int64_t{-1}),
        R("Out of memory allocating buffer for XML download (Cookie=0x3; size=123456)",
          "Out of memory allocating buffer for XML download (Cookie=%#x; size=%Iu)", 3u, std::size_t{123456}),
        R("Device 'Zelvar#RQ5-100#1.2' not supported!", "Device '%hs#%hs#%hs' not supported!", "Zelvar",
          "RQ5-100", "1.2"),
        R("Max baud rate for camera is 0x80 (Cookie=0x7)", "Max baud rate for camera is %#0x (Cookie=%#x)",
          0x80u, 7u),
        R("SchemaVersion.1.0@Zelvar_RQ5@XMLVersion.2.3.4", "SchemaVersion.%d.%d@%hs@XMLVersion.%d.%d.%d", 1,
          0, "Zelvar_RQ5", 2, 3, 4),
        R("No valid manifest entry found. (Cookie=0xffffffff)", "No valid manifest entry found. (Cookie=%#x)",
          0xFFFFFFFFu),
    });
}

TEST(MsFormat, FlagsWidthAndPrecisionOnIntegers) {
    ExpectRows({
        R("+5| 5|+5|+5   |", "%+d|% d|%+ d|%-+5d|", 5, 5, 5, 5),
        R("-0005|-5   |-005| 0007", "%05d|%-05d|%+.3d|% 05d", -5, -5, -5, 7),
        R("  007||", "%5.3d|%.0d|", 7, 0),
        R("|0|010|  010|010", "%#.0x|%#.0o|%#o|%#5o|%#.3o", 0u, 0u, 8u, 8u, 8u),
        // With a precision the '0' flag has no effect.
        R("  0x1|0x001|0x1     |   0x001|    -001", "%#5x|%#05x|%#-8x|%#08.3x|%08.3d", 1u, 1u, 1u, 1u, -1),
        R("0x001f    |0XAB", "%-#10.4x|%#X", 0x1Fu, 0xABu),
        R("5 5 5 5 5", "%+u %+x % x %#d %#u", 5u, 5u, 5u, 5, 5u),
        R("0xff ", "%-0 +#5x", 0xFFu),
        R("-1 4294967295 ffffffff 37777777777 FFFFFFFF", "%i %u %x %o %X", -1, 0xFFFFFFFFu, 0xFFFFFFFFu,
          0xFFFFFFFFu, 0xFFFFFFFFu),
        // '*' takes width and precision from the list; a negative width
        // aligns left, a negative precision counts as none, and digits after
        // the '*' replace its value.
        R("   1|1   |1   |001|1|    1|03", "%*d|%-*d|%*d|%.*d|%.*d|%*5d|%0*d", 4, 1, 4, 1, -4, 1, 3, 1, -3, 1,
          2, 1, 2, 3),
        R("00042", "%.*5d", 1, 42),
        // %p ignores a precision and therefore never pads with zeros.
        R(ByWidth("  0X000000000012FF40", "          0X0012FF40"), "%#020p", Pointer(0x12FF40)),
        R(ByWidth("0X000000000012FF40  |", "0X0012FF40          |"), "%#-20p|", Pointer(0x12FF40)),
        R(ByWidth("000000000012FF40", "0012FF40"), "%.4p", Pointer(0x12FF40)),
    });
}

TEST(MsFormat, SizePrefixesReadTheirArgumentWidth) {
    // Each value is followed by a marker: reading the wrong width shows up
    // as a wrong value or as a lost marker.
    ExpectRows({
        R("44|7 255|7 -1|7", "%hhd|%d %hhu|%d %hhi|%d", 300, 7, 0x1FF, 7, 0xFF, 7),
        R("4464|7 ffff|7 -1|7", "%hd|%d %hx|%d %hi|%d", 70000, 7, -1, 7, 0xFFFF, 7),
        R("-1|7 4294967295|7", "%ld|%d %lu|%d", -1L, 7, static_cast<unsigned long>(ULONG_MAX), 7),
        R("-1|7 1ffffffff|7", "%lld|%d %llx|%d", -1LL, 7, 0x1FFFFFFFFULL, 7),
        R("-1|7 ffffffff|7 -1|7", "%I32d|%d %I32x|%d %I64d|%d", -1, 7, 0xFFFFFFFFu, 7, -1LL, 7),
        R("-1|7 18446744073709551615|7", "%jd|%d %ju|%d", std::intmax_t{-1}, 7, UINTMAX_MAX, 7),
        R(ByWidth("-1|7 FFFFFFFFFFFFFFFF|7", "-1|7 FFFFFFFF|7"), "%Id|%d %IX|%d", std::intptr_t{-1}, 7,
          UINTPTR_MAX, 7),
        R(ByWidth("-1|7 18446744073709551615|7 -1|7", "-1|7 4294967295|7 -1|7"), "%zd|%d %zu|%d %td|%d",
          static_cast<std::ptrdiff_t>(-1), 7, SIZE_MAX, 7, std::ptrdiff_t{-1}, 7),
        // L and w do not change the width of an integer.
        R("5|7 5|7", "%Ld|%d %wd|%d", 5, 7, 5, 7),
        // The last of several prefixes counts.
        R("-1|7", "%hI64d|%d", -1LL, 7),
    });
}

TEST(MsFormat, CharactersAndStrings) {
    const char* const kNoText = nullptr;
    const MsAnsiString ansi{3, 10, "abcdef"};
    const char16_t unicodeText[] = u"uvwxyz";
    const MsUnicodeString unicode{4, 10, unicodeText};
    ExpectRows({
        R("ab|(null)|(nu|    (null)|x         |", "%hs|%s|%.3s|%10s|%-10s|", "ab", kNoText, kNoText, kNoText,
          "x"),
        // The '0' flag pads strings and characters with zeros.
        R("000ab|0000c|ab   ", "%05s|%05c|%-05s", "ab", 'c', "ab"),
        R("abc|    x|wi", "%.3hs|%5.1s|%.2S", "abcdef", "xyz", L"wide"),
        R("wide|w2|w3|nar|(null)", "%S|%ls|%ws|%hS|%ls", L"wide", L"w2", L"w3", "nar",
          static_cast<const wchar_t*>(nullptr)),
        R("abcd|    a|b    ", "%c%C%lc%hc|%5c|%-5c", 'a', L'b', L'c', 'd', 'a', 'b'),
        // Wide characters below 0x100 keep their value; others cannot be
        // converted and show as '?'.
        R("a\xE9?|\xE9|?", "%ls|%C|%lc", L"a\xE9\x263A", static_cast<wchar_t>(0xE9),
          static_cast<wchar_t>(0x263A)),
        R("abc|uv|(null)|     abc|abc", "%Z|%wZ|%Z|%8Z|%.1Z", &ansi, &unicode,
          static_cast<const void*>(nullptr), &ansi, &ansi),
    });
    EXPECT_EQ(std::string("x\0y", 3), FormatMsV("x%cy", 0));
}

TEST(MsFormat, FloatingPoint) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ExpectRows({
        // At least two exponent digits, whatever the host's printf uses.
        R("1.500000e+00 1.000000E+100 3.250000 1e-05 1E+20", "%e %E %f %g %G", 1.5, 1e100, 3.25, 1e-5, 1e20),
        R("1.000000e+00 1.00000 1. 100000 1e+06", "%#e %#g %#.0f %g %g", 1.0, 1.0, 1.0, 100000.0, 1000000.0),
        R("-1.500e+00|2.25      |+0.0e+00| 000003.50|-001.500|+001.500",
          "%010.3e|%-10.2f|%+.1e|% 010.2f|%08.3f|%+08.3f", -1.5, 2.25, 0.0, 3.5, -1.5, 1.5),
        R("1e+04 0.10000000000000000555 1e-300 1.000000e-310", "%.0e %.20f %g %e", 12345.0, 0.1, 1e-300,
          1e-310),
        // Exact ties round to even.
        R("0 2 2 0.2 0.38 0.12", "%.0f %.0f %.0f %.1f %.2f %.2f", 0.5, 1.5, 2.5, 0.25, 0.375, 0.125),
        R("2.5 -0", "%Lg %g", 2.5L, -0.0),
        R("inf -inf -nan(ind) INF -NAN(IND)", "%f %f %e %F %G", inf, -inf, -nan, inf, -nan),
        R("nan|     inf|+inf| inf|inf  ", "%g|%08f|%+f|% e|%-5f", nan, inf, inf, inf, inf),
        R("0x1.0000000000000p+0 -0X1.4000000000000P+1 0x1.55p-2", "%a %A %.2a", 1.0, -2.5, 1.0 / 3),
        R("0x0.0000000000000p+0 0x0.0000000000001p-1022 0x1.123456789abcdp-1000", "%a %a %a", 0.0,
          4.9406564584124654e-324, 0x1.123456789abcdp-1000),
        // Shorter precisions round half away from zero, also into the
        // leading digit.
        R("0x2p+0 0x1.1p+0 0x1.2p+0 0x2.0p+0 0x2.000p+0", "%.0a %.1a %.1a %.1a %.3a", 1.5, 0x1.08p0, 0x1.18p0,
          0x1.f8p0, 0x1.fffffp0),
        R("0x1.p+0 +0x1.00p+0  0X1.0P+1|-0x00000000001.00p+0|0x1.0p+0  |inf",
          "%#.0a %+.2a % .1A|%020.2a|%-10.1a|%a", 1.0, 1.0, 2.0, -1.0, 1.0, inf),
        R("0x1.0000000000000000p+0", "%.16a", 1.0),
    });
}

TEST(MsFormat, UnknownAndUnfinishedConversions) {
    ExpectRows({
        R("100%", "100%%"),
        R("abc", "abc%"),
        R("abc", "abc%5"),
        R("abc", "abc%-5."),
        R("abc", "abc%l"),
        R("abc", "abc%I64"),
        R("abc", "abc%#0 .*", 5),
        // An 'I' that is not a size prefix is printed and ends the conversion.
        R("I", "%I"),
        R("I6", "%I6"),
        R("I6d|Iz|I3d|IT|Ip", "%I6d|%Iz|%I3d|%IT|%Ip"),
        // Other characters end the conversion and are printed themselves.
        R("y| k q", "%5y| %5.3k %-#+q"),
        R("|%|%|", "|%5%|%-5%|"),
        R(".d|-d|-d|.5d|*d|03|", "%..d|%.-d|%5-d|%5.5.5d|%**d|%0*d|", 1, 2, 3),
        // A width or precision beyond the clamp does not allocate gigabytes.
        R(std::string(zelvar_tools::kMsFormatMaxField - 1, ' ') + "1", "%99999999999999999999d", 1),
    });
    EXPECT_EQ("", FormatMsV(nullptr));
}

TEST(MsFormat, PercentNTakesItsArgumentAndWritesNothing) {
    int count = 1234;
    EXPECT_EQ("ab7", FormatMsV("a%nb%d", &count, 7));
    EXPECT_EQ(1234, count);
    EXPECT_EQ("ab7", FormatMsV("a%5hnb%d", &count, 7));
    EXPECT_EQ(1234, count);
}

// The host's callback may render the same argument list more than once.
std::string FormatTwice(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string first = FormatMs(format, args);
    std::string second = FormatMs(format, args);
    va_end(args);
    return first + "/" + second;
}

TEST(MsFormat, LeavesTheCallersArgumentListUnread) {
    EXPECT_EQ("0x1f -5 ab/0x1f -5 ab", FormatTwice("%#x %I64i %hs", 0x1Fu, -5LL, "ab"));
}

// For the conversions that the C standard defines alike, the result must
// match the host's own printf.
template <typename Signed>
void CrossCheckWithHostPrintf(const char* msSize, const char* hostSize, const std::vector<Signed>& values) {
    using Unsigned = std::make_unsigned_t<Signed>;
    const char* const flagSets[] = {"", "-", "+", " ", "#", "0", "-#", "+0", "#0", "- 0"};
    const char* const widths[] = {"", "1", "6", "12", "25"};
    const char* const precisions[] = {"", ".", ".0", ".3", ".10", ".22"};
    const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
    int mismatches = 0;
    for (const char* flags : flagSets) {
        for (const char* width : widths) {
            for (const char* precision : precisions) {
                for (const char conversion : conversions) {
                    const std::string prefix = std::string("%") + flags + width + precision;
                    const std::string msFormat = prefix + msSize + conversion + "|";
                    const std::string hostFormat = prefix + hostSize + conversion + "|";
                    const bool isSigned = conversion == 'd' || conversion == 'i';
                    if (!isSigned && std::string(flags).find(' ') != std::string::npos) {
                        // The space flag belongs to signed conversions; the
                        // mingw-w64 printf applies it to unsigned ones too.
                        continue;
                    }
                    const bool octalWithoutDigits =
                        conversion == 'o' && std::string(flags).find('#') != std::string::npos &&
                        (std::string(precision) == "." || std::string(precision) == ".0");
                    for (const Signed value : values) {
                        if (value == 0 && octalWithoutDigits) {
                            // "%#.0o" of 0 is "0"; the mingw-w64 printf
                            // prints nothing.
                            continue;
                        }
                        char expected[128];
                        std::string actual;
                        if (isSigned) {
                            std::snprintf(expected, sizeof expected, hostFormat.c_str(), value);
                            actual = FormatMsV(msFormat.c_str(), value);
                        } else {
                            const Unsigned bits = static_cast<Unsigned>(value);
                            std::snprintf(expected, sizeof expected, hostFormat.c_str(), bits);
                            actual = FormatMsV(msFormat.c_str(), bits);
                        }
                        if (actual != expected && ++mismatches <= 10) {
                            ADD_FAILURE() << msFormat << " of " << static_cast<long long>(value) << ": \""
                                          << actual << "\", host printf \"" << expected << "\"";
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(0, mismatches) << "size prefix \"" << msSize << "\"";
}

TEST(MsFormat, IntegersAgreeWithTheHostPrintf) {
    CrossCheckWithHostPrintf<int>("", "", {0, 1, -1, 7, 42, -42, 255, 65536, INT_MAX, INT_MIN});
    CrossCheckWithHostPrintf<int>("hh", "hh", {0, 1, -1, 127, 128, 255, 300, -129});
    CrossCheckWithHostPrintf<int>("h", "h", {0, 1, -1, 32767, 32768, 65535, 70000});
    CrossCheckWithHostPrintf<long long>("I64", "ll",
                                        {0, 1, -1, 0x123456789ALL, LLONG_MAX, LLONG_MIN, 4294967296LL});
    CrossCheckWithHostPrintf<int>("I32", "", {0, -1, INT_MAX, INT_MIN});
    CrossCheckWithHostPrintf<std::ptrdiff_t>("I", "t", {0, -1, PTRDIFF_MAX, PTRDIFF_MIN});
    CrossCheckWithHostPrintf<std::intmax_t>("j", "j", {0, -1, INTMAX_MAX, INTMAX_MIN});
}

}  // namespace
