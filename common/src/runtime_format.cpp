/*
 * Builds printf-style text as a std::string in two passes, measuring the length and then writing
 * into a buffer of that size, with the variadic entry handing its va_list to the one that does the
 * work.
 */
#include "zelvar/common/runtime_format.h"

#include <stdio.h>

#include <vector>

namespace zelvar::common {

namespace {

#if defined(_WIN32)
// The Microsoft runtime measures with _vscprintf; its _vsnprintf writes no
// NUL when the text fills the buffer, so the buffer has one byte to spare.
int MeasureFormatted(const char* format, va_list args) { return _vscprintf(format, args); }
int WriteFormatted(char* out, size_t size, const char* format, va_list args) {
    return _vsnprintf(out, size - 1, format, args);
}
#else
int MeasureFormatted(const char* format, va_list args) { return vsnprintf(nullptr, 0, format, args); }
int WriteFormatted(char* out, size_t size, const char* format, va_list args) {
    return vsnprintf(out, size, format, args);
}
#endif

}  // namespace

std::string FormatWithRuntime(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    // Each pass uses up the list it is given, so both work on copies and args itself stays unread.
    va_list measure;
    va_copy(measure, args);
    const int length = MeasureFormatted(format, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    // For "abc" length is 3 and the buffer 5 bytes; the Windows writer passes on 4, still enough
    // for the text and its NUL.
    std::vector<char> text(static_cast<size_t>(length) + 2, '\0');
    va_list write;
    va_copy(write, args);
    const int written = WriteFormatted(text.data(), text.size(), format, write);
    va_end(write);
    if (written < 0) return std::string();
    return std::string(text.data(), static_cast<size_t>(written));
}

std::string FormatWithRuntimeV(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatWithRuntime(format, args);
    va_end(args);
    return text;
}

}  // namespace zelvar::common
