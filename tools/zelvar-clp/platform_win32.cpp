/*
 * Implements the host tool's system services with the ANSI Win32 calls, so paths and variable
 * values are in the process's ANSI code page. The functions keep no state of their own; failures
 * come back as null, false, 0 or a fallback folder.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform.h"

namespace zclp {

void* OpenModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr && error != nullptr) *error = "LoadLibrary error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* FindModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported as MAX_PATH, so that length counts as failure.
    if (length == 0 || length >= MAX_PATH) return ".\\";
    const std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

char PathListSeparator() { return ';'; }
char PathSeparator() { return '\\'; }

bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool GetEnvironment(const char* name, std::string* value) {
    // With no buffer the call returns the size including the terminator; the second call returns
    // the length without it. For "abc" that is 4, then 3.
    const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        value->clear();  // set, but empty
        return true;
    }
    std::string text(needed, '\0');
    const DWORD length = GetEnvironmentVariableA(name, &text[0], needed);
    // The value grew between the two calls, so the buffer does not hold it.
    if (length >= needed) return false;
    text.resize(length);
    *value = text;
    return true;
}

// The process environment block is what the driver reads (GetEnvironmentVariableW).
void SetEnvironment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

void UnsetEnvironment(const char* name) { SetEnvironmentVariableA(name, nullptr); }

bool StderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges are inclusive: columns 0 to 79 make a width of 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void SetStdoutBinary() {
    // Text still buffered must go out under the old mode before the switch.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace zclp
