// Formatter for format strings in the Microsoft C runtime's printf
// conventions; the rules are listed in ms_format.h.
#include "ms_format.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace zelvar_tools {
namespace {

// The parser is the runtime's state machine: each character of the format is
// classified, and the class together with the current state gives the next
// state, whose action consumes the character.
enum class State { Normal, Percent, Flag, Width, Dot, Precision, Size, Type };
// Star and Zero have classes of their own because their meaning depends on the state: a zero
// straight after '%' is a flag, but within a width or precision it is a digit.
enum class CharClass { Other, Percent, Dot, Star, Zero, Digit, Flag, Size, Type };

// The letters classed as Type must agree with the cases in Convert. Its default case reads a
// floating-point argument, so a new non-float letter added here needs its own case there, or the
// argument list is read with the wrong type.
CharClass Classify(char c) {
    switch (c) {
        case '%':
            return CharClass::Percent;
        case '.':
            return CharClass::Dot;
        case '*':
            return CharClass::Star;
        case '0':
            return CharClass::Zero;
        case ' ':
        case '+':
        case '-':
        case '#':
            return CharClass::Flag;
        case 'h':
        case 'l':
        case 'L':
        case 'w':
        case 'I':
        case 'j':
        case 'z':
        case 't':
            return CharClass::Size;
        case 'a':
        case 'A':
        case 'c':
        case 'C':
        case 'd':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'i':
        case 'n':
        case 'o':
        case 'p':
        case 's':
        case 'S':
        case 'u':
        case 'x':
        case 'X':
        case 'Z':
            return CharClass::Type;
        default:
            return (c >= '1' && c <= '9') ? CharClass::Digit : CharClass::Other;
    }
}

// Returns the state whose action Render then runs for this same character. Normal is the answer
// for a character that cannot continue a conversion, and Render prints it. That is how "%%" works:
// the second '%' finds no entry under Percent and falls to Normal.
State NextState(CharClass cls, State state) {
    switch (state) {
        case State::Normal:
        case State::Type:
            return cls == CharClass::Percent ? State::Percent : State::Normal;
        case State::Percent:
        case State::Flag:
            switch (cls) {
                case CharClass::Dot:
                    return State::Dot;
                case CharClass::Star:
                    return State::Width;
                // In "%05d" the 0 stays among the flags and asks for zero padding; the 5 then
                // opens the width.
                case CharClass::Zero:
                    return State::Flag;
                case CharClass::Digit:
                    return State::Width;
                case CharClass::Flag:
                    return State::Flag;
                case CharClass::Size:
                    return State::Size;
                case CharClass::Type:
                    return State::Type;
                default:
                    return State::Normal;
            }
        // ParseDigits takes a whole run of digits at once, so a digit can arrive here only after a
        // '*'. The reverse order is not accepted: in "%5*d" the '*' ends the conversion and "*d"
        // is printed as text.
        case State::Width:
            switch (cls) {
                case CharClass::Dot:
                    return State::Dot;
                case CharClass::Zero:
                case CharClass::Digit:
                    return State::Width;
                case CharClass::Size:
                    return State::Size;
                case CharClass::Type:
                    return State::Type;
                default:
                    return State::Normal;
            }
        case State::Dot:
            switch (cls) {
                case CharClass::Star:
                case CharClass::Zero:
                case CharClass::Digit:
                    return State::Precision;
                case CharClass::Size:
                    return State::Size;
                case CharClass::Type:
                    return State::Type;
                default:
                    return State::Normal;
            }
        case State::Precision:
            switch (cls) {
                case CharClass::Zero:
                case CharClass::Digit:
                    return State::Precision;
                case CharClass::Size:
                    return State::Size;
                case CharClass::Type:
                    return State::Type;
                default:
                    return State::Normal;
            }
        // Only another size or a type may follow a size. In "%l5d" the 5 ends the conversion, so
        // "5d" is printed and no argument is read.
        case State::Size:
            switch (cls) {
                case CharClass::Size:
                    return State::Size;
                case CharClass::Type:
                    return State::Type;
                default:
                    return State::Normal;
            }
    }
    return State::Normal;
}

// Long is kept apart from None although both print 32-bit integers: it makes ReadInteger fetch a
// long from the list, and it turns %s, %c and %Z wide.
enum class SizePrefix {
    None,
    Char,
    Short,
    Long,
    LongLong,
    Ptr,
    Int32,
    Int64,
    IntMax,
    SizeT,
    PtrDiff,
    LongDouble,
    Wide
};

// What has been gathered since the last '%'. A precision of 0 differs from -1: the integer value 0
// then prints no digits at all, where without a precision it prints "0".
struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    SizePrefix size = SizePrefix::None;
};

// Wraps the list in a struct so that it can be passed by reference. On some platforms va_list is
// an array type, which decays to a pointer when passed as a parameter; here each va_arg in a
// helper advances the one list that Render goes on reading.
struct ArgList {
    va_list list;
};

// Limits from above only, so callers must deal with negative values first. The wide parameter lets
// Render pass the negated form of the smallest int.
int ClampField(long long value) { return static_cast<int>(std::min<long long>(value, kMsFormatMaxField)); }

// Reads the run of decimal digits at `p`, leaves `p` on its last digit.
int ParseDigits(const char*& p) {
    long long value = 0;
    while (p[0] >= '0' && p[0] <= '9') {
        // Clamping at each digit, not at the end, keeps a very long run from overflowing: value is
        // at most 100000 before each step, so the product and sum stay near one million.
        value = std::min<long long>(value * 10 + (p[0] - '0'), kMsFormatMaxField);
        // Stops on the last digit because the loop in Render advances p itself; going one further
        // would skip the character after the number.
        if (p[1] < '0' || p[1] > '9') {
            break;
        }
        ++p;
    }
    return static_cast<int>(value);
}

// Pads `prefix` + `body` to the field width: spaces before, zeros between
// prefix and body, or spaces after for left alignment.
void EmitField(std::string& out, const std::string& prefix, const std::string& body,
               const Conversion& conv, bool zeroPad) {
    const std::size_t length = prefix.size() + body.size();
    const std::size_t width = static_cast<std::size_t>(conv.width);
    // The comparison guards an unsigned subtraction: a width of 3 with a text of 5 gives no
    // padding instead of a huge wrapped count. Text longer than the field is not cut.
    const std::size_t padding = width > length ? width - length : 0;
    if (!conv.left && !zeroPad) {
        out.append(padding, ' ');
    }
    out += prefix;
    // Zeros go after the prefix: width 6 with "-" and "42" gives "-00042". Left alignment wins
    // over zero padding, and the fill is then trailing spaces.
    if (!conv.left && zeroPad) {
        out.append(padding, '0');
    }
    out += body;
    if (conv.left) {
        out.append(padding, ' ');
    }
}

// Reads an integer argument of the size the prefix names and returns its
// magnitude, setting `negative` for a negative signed value.
std::uint64_t ReadInteger(ArgList& args, SizePrefix size, bool isSigned, bool& negative) {
    std::uint64_t raw = 0;
    unsigned bits = 32;
    switch (size) {
        case SizePrefix::Char:
        // Variadic arguments narrower than int are promoted, so a char or short must be fetched as
        // int. The mask below cuts it to its real size.
        case SizePrefix::Short:
            bits = size == SizePrefix::Char ? 8 : 16;
            raw = isSigned ? static_cast<std::uint64_t>(va_arg(args.list, int))
                           : va_arg(args.list, unsigned int);
            break;
        case SizePrefix::Long:
            // long is 32 bits on Windows; a wider long of the build is cut to that.
            raw = isSigned ? static_cast<std::uint64_t>(va_arg(args.list, long))
                           : va_arg(args.list, unsigned long);
            break;
        case SizePrefix::LongLong:
        case SizePrefix::Int64:
            bits = 64;
            raw = isSigned ? static_cast<std::uint64_t>(va_arg(args.list, long long))
                           : va_arg(args.list, unsigned long long);
            break;
        case SizePrefix::IntMax:
            bits = 64;
            raw = isSigned ? static_cast<std::uint64_t>(va_arg(args.list, std::intmax_t))
                           : va_arg(args.list, std::uintmax_t);
            break;
        case SizePrefix::Ptr:
            bits = sizeof(void*) * 8;
            raw = isSigned ? static_cast<std::uint64_t>(va_arg(args.list, std::intptr_t))
                           : va_arg(args.list, std::uintptr_t);
            break;
        // Fetched as unsigned for signed conversions too; the sign is taken from the top bit
        // further down, so the result is the same.
        case SizePrefix::SizeT:
            bits = sizeof(std::size_t) * 8;
            raw = va_arg(args.list, std::size_t);
            break;
        case SizePrefix::PtrDiff:
            bits = sizeof(std::ptrdiff_t) * 8;
            raw = static_cast<std::uint64_t>(va_arg(args.list, std::ptrdiff_t));
            break;
        default:  // none, I32, and the prefixes without meaning for integers (L, w)
            raw = isSigned ? static_cast<std::uint64_t>(va_arg(args.list, int))
                           : va_arg(args.list, unsigned int);
            break;
    }
    // Removes the upper bits left by sign extension or promotion. The condition is needed because
    // shifting a 64-bit value by 64 is undefined. Example: %hhd with 200 gives raw 0xC8; bit 0x80
    // is set, so the value is negative, and the magnitude becomes 0x38, printed as "-56".
    if (bits < 64) {
        raw &= (std::uint64_t{1} << bits) - 1;
    }
    const std::uint64_t signBit = std::uint64_t{1} << (bits - 1);
    negative = isSigned && (raw & signBit) != 0;
    if (!negative) {
        return raw;
    }
    // Two's complement magnitude within `bits`; right also for the minimum.
    const std::uint64_t mask = bits < 64 ? (std::uint64_t{1} << bits) - 1 : ~std::uint64_t{0};
    return (~raw + 1) & mask;
}

// Takes the magnitude and the sign apart, so the smallest value of a type needs no special case.
// conv is a copy of the caller's. The sign goes into prefix and not into the digits, which lets
// EmitField put zeros between them.
void FormatInteger(std::string& out, Conversion conv, std::uint64_t magnitude, bool negative,
                   bool isSigned, unsigned radix, bool upper) {
    std::string prefix;
    if (isSigned) {
        if (negative) {
            prefix = "-";
        } else if (conv.plus) {
            prefix = "+";
        } else if (conv.space) {
            prefix = " ";
        }
    }
    // Overwriting prefix loses no sign, since Convert passes radix 16 only with isSigned false.
    if (radix == 16 && conv.alternate && magnitude != 0) {
        prefix = upper ? "0X" : "0x";
    }
    bool zeroPad = conv.zero;
    int precision = 1;
    // A given precision sets the least number of digits and cancels zero padding: "%08.3d" with 5
    // gives five spaces and "005".
    if (conv.precision >= 0) {
        precision = conv.precision;
        zeroPad = false;
    }
    const char* digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    // Digits come out lowest first and are reversed below. The loop runs until both the precision
    // and the value are used up: 5 with precision 3 pushes 5, 0, 0. The default precision of 1
    // makes 0 print as "0", while an explicit 0 leaves digits empty.
    while (precision-- > 0 || magnitude != 0) {
        digits.push_back(digitChars[magnitude % radix]);
        magnitude /= radix;
    }
    // The last digit pushed is the leading one, so a zero is added only when none leads yet. With
    // '#', 8 becomes "010", and with precision 3 it is "010" already and stays so. An empty
    // result, from value 0 and precision 0, becomes "0".
    if (radix == 8 && conv.alternate && (digits.empty() || digits.back() != '0')) {
        digits.push_back('0');
    }
    std::reverse(digits.begin(), digits.end());
    EmitField(out, prefix, digits, conv, zeroPad);
}

// Wide characters as the "C" locale converts them; see the header.
char NarrowFromWide(std::uint32_t codePoint) {
    return codePoint < 0x100 ? static_cast<char>(codePoint) : '?';
}

bool IsWideLower(SizePrefix size) { return size == SizePrefix::Long || size == SizePrefix::Wide; }

// The upper-case letters are wide unless h or hh asks for narrow, the reverse of the lower-case
// ones, which are narrow unless l or w is given.
bool IsWideUpper(SizePrefix size) { return size != SizePrefix::Short && size != SizePrefix::Char; }

void FormatChar(std::string& out, const Conversion& conv, ArgList& args, bool wide) {
    const int value = va_arg(args.list, int);
    const char c = wide ? NarrowFromWide(static_cast<std::uint32_t>(value)) : static_cast<char>(value);
    // The body is built with an explicit length of one, so a NUL character is written as a byte
    // and counts towards the width. The precision plays no part here.
    EmitField(out, std::string(), std::string(1, c), conv, conv.zero);
}

// An array and not a pointer, so that sizeof minus one gives the text length of 6.
const char kNullText[] = "(null)";

void FormatString(std::string& out, const Conversion& conv, ArgList& args, bool wide) {
    // Without a precision the limit is the largest size_t, which the loops below treat as no
    // limit.
    const std::size_t limit =
        conv.precision >= 0 ? static_cast<std::size_t>(conv.precision) : static_cast<std::size_t>(-1);
    std::string body;
    if (wide) {
        const wchar_t* text = va_arg(args.list, const wchar_t*);
        if (text == nullptr) {
            // The precision cuts the substitute text too: "%.3ls" with a null pointer prints
            // "(nu".
            body.assign(kNullText, std::min(limit, sizeof(kNullText) - 1));
        } else {
            for (std::size_t i = 0; i < limit && text[i] != 0; ++i) {
                body.push_back(NarrowFromWide(static_cast<std::uint32_t>(text[i])));
            }
        }
    } else {
        const char* text = va_arg(args.list, const char*);
        if (text == nullptr) {
            text = kNullText;
        }
        std::size_t length = 0;
        // The limit must be tested before the character is read. With a precision the text need
        // not end in a NUL, and "%.4s" may then read four bytes and no more.
        while (length < limit && text[length] != '\0') {
            ++length;
        }
        body.assign(text, length);
    }
    EmitField(out, std::string(), body, conv, conv.zero);
}

void FormatCountedString(std::string& out, const Conversion& conv, ArgList& args, bool wide) {
    const void* record = va_arg(args.list, const void*);
    std::string body;
    if (wide) {
        const auto* counted = static_cast<const MsUnicodeString*>(record);
        if (counted == nullptr || counted->buffer == nullptr) {
            body = kNullText;
        } else {
            // length counts bytes and each unit takes two; an odd length is rounded down, so 7
            // bytes give three characters.
            for (std::size_t i = 0; i < counted->length / 2u; ++i) {
                body.push_back(NarrowFromWide(counted->buffer[i]));
            }
        }
    } else {
        const auto* counted = static_cast<const MsAnsiString*>(record);
        if (counted == nullptr || counted->buffer == nullptr) {
            body = kNullText;
        } else {
            // The stored length alone decides how much is copied, so a NUL inside the buffer does
            // not end the text.
            body.assign(counted->buffer, counted->length);
        }
    }
    EmitField(out, std::string(), body, conv, conv.zero);
}

// A minus sign comes before the '+' flag, and '+' before the space flag. The non-finite and
// hexadecimal forms use this; the decimal form gets its sign from snprintf.
std::string SignPrefix(const Conversion& conv, bool negative) {
    if (negative) {
        return "-";
    }
    if (conv.plus) {
        return "+";
    }
    return conv.space ? " " : "";
}

// Changes ASCII letters only, without consulting the locale, so "nan(ind)" becomes "NAN(IND)"
// under any locale.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// inf and the NaN forms; padded with spaces even under the '0' flag.
void FormatNonFinite(std::string& out, const Conversion& conv, std::uint64_t bits, bool upper) {
    // The fields are those of an IEEE 64-bit double: the sign in bit 63 and 52 mantissa bits at
    // the bottom. FormatFloat has already excluded finite values, so the exponent need not be
    // looked at. For 0xFFF8000000000000 the quiet bit is set, the payload is 0 and the sign is
    // negative, which gives "-nan(ind)".
    const bool negative = (bits >> 63) != 0;
    const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    const bool quiet = (mantissa >> 51) != 0;
    const std::uint64_t payload = mantissa & ((std::uint64_t{1} << 51) - 1);
    std::string body;
    if (mantissa == 0) {
        body = "inf";
    } else if (!quiet) {
        body = "nan(snan)";
    } else if (negative && payload == 0) {
        body = "nan(ind)";
    } else {
        body = "nan";
    }
    EmitField(out, SignPrefix(conv, negative), upper ? Upper(body) : body, conv, false);
}

void FormatHexFloat(std::string& out, const Conversion& conv, std::uint64_t bits, bool upper) {
    const bool negative = (bits >> 63) != 0;
    const unsigned biased = static_cast<unsigned>((bits >> 52) & 0x7FF);
    std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    // A biased exponent of 0 marks zero or a subnormal, which have no implied leading 1.
    // Subnormals share the fixed exponent -1022, while zero is shown with exponent 0. For 1.0 the
    // biased value is 1023, so the exponent is 0 as well.
    unsigned lead = biased == 0 ? 0 : 1;
    int exponent = 0;
    if (biased != 0) {
        exponent = static_cast<int>(biased) - 1023;
    } else if (fraction != 0) {
        exponent = -1022;
    }
    const int precision = conv.precision < 0 ? 13 : conv.precision;
    if (precision < 13) {
        // Keeps the top precision hex digits of the 13 and rounds by the rest. As precision is at
        // most 12 here, shift is at least 4 and shift - 1 stays valid. Example: 1.5 with precision
        // 0 has shift 52 and a rest of exactly half, so fraction becomes 1; that carries out of
        // zero digits, lead turns 2, and "0x2p+0" is printed.
        const unsigned shift = 52 - 4 * static_cast<unsigned>(precision);
        const std::uint64_t rest = fraction & ((std::uint64_t{1} << shift) - 1);
        fraction >>= shift;
        if (rest >= (std::uint64_t{1} << (shift - 1))) {
            ++fraction;
            if ((fraction >> (4 * precision)) != 0) {
                ++lead;
                fraction = 0;
            }
        }
    }
    const char* digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string body(1, digitChars[lead]);
    if (precision > 0 || conv.alternate) {
        body.push_back('.');
    }
    // A double holds only 13 hex digits of fraction. Digits asked for beyond them are appended as
    // zeros, which also keeps the shift in the loop below 64.
    const int shown = std::min(precision, 13);
    for (int i = shown - 1; i >= 0; --i) {
        body.push_back(digitChars[(fraction >> (4 * i)) & 0xF]);
    }
    body.append(static_cast<std::size_t>(precision - shown), '0');
    body.push_back(upper ? 'P' : 'p');
    body.push_back(exponent < 0 ? '-' : '+');
    body += std::to_string(exponent < 0 ? -exponent : exponent);
    EmitField(out, SignPrefix(conv, negative) + (upper ? "0X" : "0x"), body, conv, conv.zero);
}

// Decimal forms through the host's snprintf, which rounds correctly; the
// field, the exponent width and the special values are handled here.
void FormatDecimalFloat(std::string& out, const Conversion& conv, double value, char type) {
    // The host format gets only the flags that change the number itself. Width, left alignment and
    // zero padding are left out because EmitField applies them; passing them here too would pad
    // before the exponent is trimmed.
    std::string format = "%";
    if (conv.plus) {
        format += '+';
    }
    if (conv.space) {
        format += ' ';
    }
    if (conv.alternate) {
        format += '#';
    }
    format += '.';
    format += std::to_string(conv.precision < 0 ? 6 : conv.precision);
    format += type == 'F' ? 'f' : type;
    // The first call only measures. The buffer gets one byte more for the NUL that the second call
    // writes, and the resize drops it again.
    const int needed = std::snprintf(nullptr, 0, format.c_str(), value);
    if (needed <= 0) {
        return;
    }
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(&text[0], text.size(), format.c_str(), value);
    text.resize(static_cast<std::size_t>(needed));
    // Some runtimes write three exponent digits; the current one writes at
    // least two.
    const std::size_t e = text.find_last_of("eE");
    if (e != std::string::npos && e + 1 < text.size()) {
        std::size_t digits = e + 2;  // past the exponent's sign
        while (text.size() - digits > 2 && text[digits] == '0') {
            text.erase(digits, 1);
        }
    }
    // The sign is split off so that padding zeros land behind it: "%08.2f" with -1.5 gives
    // "-0001.50".
    std::string prefix;
    if (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) {
        prefix = text.substr(0, 1);
        text.erase(0, 1);
    }
    EmitField(out, prefix, text, conv, conv.zero);
}

void FormatFloat(std::string& out, const Conversion& conv, ArgList& args, char type) {
    // A long double must be fetched as its own type, or this and the following arguments would be
    // misread. A float has already been promoted to double. From here on all work is done on the
    // 64-bit value.
    const double value = conv.size == SizePrefix::LongDouble
                             ? static_cast<double>(va_arg(args.list, long double))
                             : va_arg(args.list, double);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool upper = type == 'E' || type == 'F' || type == 'G' || type == 'A';
    // This test must come first: FormatHexFloat would take the all-ones exponent of an infinity
    // for an ordinary one and print a number.
    if (!std::isfinite(value)) {
        FormatNonFinite(out, conv, bits, upper);
    } else if (type == 'a' || type == 'A') {
        FormatHexFloat(out, conv, bits, upper);
    } else {
        FormatDecimalFloat(out, conv, value, type);
    }
}

// Formats one finished conversion and takes its argument off the list. Each case must consume
// exactly the argument its letter and size name, even when nothing is printed, or later
// conversions read from the wrong place.
void Convert(std::string& out, Conversion& conv, ArgList& args, char type) {
    bool negative = false;
    switch (type) {
        case 'd':
        case 'i': {
            const std::uint64_t magnitude = ReadInteger(args, conv.size, true, negative);
            FormatInteger(out, conv, magnitude, negative, true, 10, false);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            const std::uint64_t magnitude = ReadInteger(args, conv.size, false, negative);
            const unsigned radix = type == 'u' ? 10 : (type == 'o' ? 8 : 16);
            FormatInteger(out, conv, magnitude, false, false, radix, type == 'X');
            break;
        }
        case 'p': {
            const auto address = reinterpret_cast<std::uintptr_t>(va_arg(args.list, const void*));
            // Overrides the format's precision, which is why conv is not const. Having a precision
            // also switches off the zero flag in FormatInteger, so a wider field is filled with
            // spaces.
            conv.precision = static_cast<int>(2 * sizeof(void*));
            FormatInteger(out, conv, address, false, false, 16, true);
            break;
        }
        case 'c':
            FormatChar(out, conv, args, IsWideLower(conv.size));
            break;
        case 'C':
            FormatChar(out, conv, args, IsWideUpper(conv.size));
            break;
        case 's':
            FormatString(out, conv, args, IsWideLower(conv.size));
            break;
        case 'S':
            FormatString(out, conv, args, IsWideUpper(conv.size));
            break;
        case 'Z':
            FormatCountedString(out, conv, args, IsWideLower(conv.size));
            break;
        case 'n':
            // Refused: the pointer is taken off the list and never written.
            static_cast<void>(va_arg(args.list, void*));
            break;
        default:  // e E f F g G a A
            FormatFloat(out, conv, args, type);
            break;
    }
}

bool IsIntegerType(char c) { return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X'; }

// Walks the format once. The state is advanced first and its action then handles the same
// character. Actions that use up several characters leave p on the last of them, since the loop
// steps over it.
void Render(std::string& out, const char* format, ArgList& args) {
    State state = State::Normal;
    Conversion conv;
    for (const char* p = format; *p != '\0'; ++p) {
        const char c = *p;
        state = NextState(Classify(c), state);
        switch (state) {
            case State::Normal:
                // Also reached when a character breaks off a conversion. What conv holds by then
                // is simply dropped, because the next '%' resets it.
                out.push_back(c);
                break;
            case State::Percent:
                conv = Conversion();
                break;
            case State::Flag:
                switch (c) {
                    case '-':
                        conv.left = true;
                        break;
                    case '+':
                        conv.plus = true;
                        break;
                    case ' ':
                        conv.space = true;
                        break;
                    case '#':
                        conv.alternate = true;
                        break;
                    default:
                        conv.zero = true;
                        break;
                }
                break;
            case State::Width:
                if (c == '*') {
                    // Held in a long long because the smallest int has no positive counterpart in
                    // int; negated here it is 2147483648, which is then clamped.
                    long long width = va_arg(args.list, int);
                    if (width < 0) {
                        conv.left = true;
                        width = -width;
                    }
                    conv.width = ClampField(width);
                } else {
                    conv.width = ParseDigits(p);
                }
                break;
            case State::Dot:
                // Set as soon as the dot is seen, so a dot without digits means precision 0: "%.f"
                // with 2.0 prints "2".
                conv.precision = 0;
                break;
            case State::Precision:
                if (c == '*') {
                    const int precision = va_arg(args.list, int);
                    conv.precision = precision < 0 ? -1 : ClampField(precision);
                } else {
                    conv.precision = ParseDigits(p);
                }
                break;
            case State::Size:
                switch (c) {
                    case 'h':
                        // Looking ahead is within the string: c is not the NUL, so p[1] exists,
                        // and for 'I' the && reads p[2] only after p[1] has matched a digit.
                        if (p[1] == 'h') {
                            ++p;
                            conv.size = SizePrefix::Char;
                        } else {
                            conv.size = SizePrefix::Short;
                        }
                        break;
                    case 'l':
                        if (p[1] == 'l') {
                            ++p;
                            conv.size = SizePrefix::LongLong;
                        } else {
                            conv.size = SizePrefix::Long;
                        }
                        break;
                    case 'I':
                        if (p[1] == '6' && p[2] == '4') {
                            p += 2;
                            conv.size = SizePrefix::Int64;
                        } else if (p[1] == '3' && p[2] == '2') {
                            p += 2;
                            conv.size = SizePrefix::Int32;
                        } else if (IsIntegerType(p[1])) {
                            conv.size = SizePrefix::Ptr;
                        } else {
                            // Not a size after all: the conversion ends, 'I' is text.
                            out.push_back('I');
                            state = State::Normal;
                        }
                        break;
                    case 'j':
                        conv.size = SizePrefix::IntMax;
                        break;
                    case 'z':
                        conv.size = SizePrefix::SizeT;
                        break;
                    case 't':
                        conv.size = SizePrefix::PtrDiff;
                        break;
                    case 'L':
                        conv.size = SizePrefix::LongDouble;
                        break;
                    default:
                        conv.size = SizePrefix::Wide;
                        break;  // 'w'
                }
                break;
            case State::Type:
                Convert(out, conv, args, c);
                break;
        }
    }
}

}  // namespace

std::string FormatMs(const char* format, va_list args) {
    std::string out;
    if (format == nullptr) {
        return out;
    }
    ArgList copy;
    // va_arg changes the list it reads, so the work is done on a copy, which needs its own va_end.
    va_copy(copy.list, args);
    Render(out, format, copy);
    va_end(copy.list);
    return out;
}

std::string FormatMsV(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatMs(format, args);
    va_end(args);
    return out;
}

}  // namespace zelvar_tools
