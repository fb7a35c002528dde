// What differs between operating systems in the host tool: loading modules,
// the program's own folder, environment variables, the console. One source
// file per OS implements it (platform_posix.cpp, platform_win32.cpp); the OS
// serial port lives in serial_posix.cpp / serial_win32.cpp.
#ifndef ZELVAR_HOST_PLATFORM_H
#define ZELVAR_HOST_PLATFORM_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace zelvar::host {

// Modules. OpenModule gives null on failure and the OS's reason in *error.
void* OpenModule(const std::string& path, std::string* error);
void* FindModuleSymbol(void* module, const char* name);
void CloseModule(void* module);

// The folder of the running program, with a trailing separator.
std::string ProgramDirectory();
// Separator of folder lists in environment variables (':' or ';') and of
// path components ('/' or '\\').
char PathListSeparator();
char PathSeparator();
bool FileExists(const std::string& path);

// Environment. GetEnvironment gives false when the variable is not set.
bool GetEnvironment(const char* name, std::string* value);
void SetEnvironment(const char* name, const char* value);
void UnsetEnvironment(const char* name);

// Console. Standard output carries bytes unchanged (no newline translation).
void SetStdoutBinary();

// Output files. What a path names now: nothing, a regular file, a folder, or
// anything else (a device, a FIFO), which is written as it is.
enum class FileKind { kMissing, kRegular, kFolder, kOther };
FileKind KindOfFile(const std::string& path);
// The file a path leads to, symbolic links followed; the path itself when
// there is nothing at its end yet.
std::string ResolvedPath(const std::string& path);
// Opens something that is not a regular file (a device, a FIFO) for writing
// as it is: nothing created, nothing truncated. Null with *error on failure.
FILE* OpenForWritingAsItIs(const std::string& path, std::string* error);
// Moves from over to, replacing what is there; false with *error on failure.
bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* error);
// A regular file opened for reading, its path not followed past a symbolic
// link at its end and nothing waited for (a FIFO); null for anything else.
FILE* OpenRegularFile(const std::string& path);
// Creates a folder for the user's own files and the folders above it; the
// folder itself (when created here) with access for its owner only (0700).
bool CreatePrivateFolder(const std::string& path, std::string* error);

// The OS's text for the last failure of a C library call (errno).
std::string LastErrorText();

}  // namespace zelvar::host

#endif
