// Camera texts on a terminal. Device IDs, XML IDs, register strings and
// description texts come from the camera and may hold any bytes; the text
// forms of the tools print them through SafeText, so that no control
// character (ESC above all) and no byte that is not UTF-8 reaches the
// terminal as it is:
//
//   \ (backslash)  ->  \\ (doubled)
//   tab, LF, CR  ->  \t  \n  \r
//   any other byte below 0x20, DEL (0x7F), each byte of a C1 control
//   (U+0080 to U+009F), and each byte that is not part of a valid UTF-8
//   sequence (cut short, overlong, a surrogate, past U+10FFFF)  ->  \xHH
//                                                  (two lower-case digits)
//
// Everything else (printable ASCII and valid UTF-8 characters) passes as it
// is. UnescapeText reverses it exactly, so a save file's values read back
// to the same bytes.
#ifndef ZELVAR_COMMON_SAFE_TEXT_H
#define ZELVAR_COMMON_SAFE_TEXT_H

#include <string>

namespace zelvar::common {

std::string SafeText(const std::string& text);

// The bytes SafeText gave text for. A backslash that starts none of its
// escapes stays as it is.
std::string UnescapeText(const std::string& text);

}  // namespace zelvar::common

#endif
