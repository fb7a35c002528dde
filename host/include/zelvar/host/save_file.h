// The text of a save file, apart from any camera: how save writes its lines
// and its end line, and how load reads a file back, hand-edited or not.
//
//   # zelvar-clp save of DEVICE-ID
//   # names and values escaped: \\ \t \n \r \xHH
//   NAME=VALUE                       one a line, in the order they load back
//   ...
//   # end: N values, crc32 XXXXXXXX
//
// Names and values are escaped as SafeText escapes camera texts, and also a
// '#' (\x23) and a blank at either end of a value (\x20), so that on reading
// the first '#' of a line starts a comment and blanks around '=' are the
// editor's. The end line counts the values and gives the CRC-32 of their
// lines as save writes them (NAME=VALUE and a line feed each, escaped): a file
// cut short has no end line, a changed value changes the checksum, and
// comments, blanks around '=', CRLF line ends and a UTF-8 byte order mark
// change neither.
#ifndef ZELVAR_HOST_SAVE_FILE_H
#define ZELVAR_HOST_SAVE_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace zelvar::host {

inline constexpr char kSaveHeaderPrefix[] = "# zelvar-clp save of ";
// The comment a save writes after its header: its names and values are
// escaped. A file without it, saved before saves escaped, is read as its
// lines stand.
inline constexpr char kSaveEscapedMark[] = "# names and values escaped: \\\\ \\t \\n \\r \\xHH";

// A name or value as a save writes it.
std::string SaveText(const std::string& text);
// "NAME=VALUE\n", escaped.
std::string SaveLine(const std::string& name, const std::string& value);
// CRC-32 (the zlib polynomial) of size bytes, continued from crc (0 to start).
uint32_t Crc32(uint32_t crc, const void* data, size_t size);
// "# end: N values, crc32 xxxxxxxx\n"
std::string SaveEndLine(uint64_t values, uint32_t crc);

// The camera model a device ID names: the ID without its version and serial
// number (Manufacturer#Family#Model of Manufacturer#Family#Model#Version#Serial).
std::string DeviceModel(const std::string& deviceId);

struct SavedValue {
    int line = 0;  // 1-based
    std::string name, value;  // unescaped
};

struct SavedFile {
    std::vector<SavedValue> values;
    std::string deviceId;  // of the header, escaped as written; empty: no header
    bool escaped = false;  // the file carries kSaveEscapedMark
    bool haveEnd = false;
    int endLine = 0;
    uint64_t endCount = 0;  // what the end line says
    uint32_t endCrc = 0;
    uint32_t crc = 0;  // of the values read, as save would write them
};

// Reads the text of a save file. Each line that is not a value, a comment or
// blank gives an error (line, text); errors empty: the file reads.
void ParseSaveFile(const std::string& text, SavedFile* file, std::vector<std::pair<int, std::string>>* errors);

}  // namespace zelvar::host

#endif
