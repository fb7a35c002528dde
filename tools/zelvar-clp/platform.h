// What differs between operating systems in the host tool: loading modules,
// the program's own folder, environment variables, the console. One source
// file per OS implements it (platform_posix.cpp, platform_win32.cpp); the OS
// serial port lives in serial_posix.cpp / serial_win32.cpp.
#ifndef ZELVAR_CLP_PLATFORM_H
#define ZELVAR_CLP_PLATFORM_H

#include <stdint.h>

#include <string>

namespace zclp {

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

// Console. True when standard error is an interactive terminal (a console on
// Windows); the width in columns, or 0 when unknown.
bool StderrIsTerminal();
int TerminalColumns();
// Standard output carries bytes unchanged (no newline translation).
void SetStdoutBinary();

}  // namespace zclp

#endif
