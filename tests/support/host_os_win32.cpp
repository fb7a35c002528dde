/*
 * Gives the tests module loading and environment access through the Win32 ANSI calls.
 */
#include <windows.h>

#include "host_os.h"

namespace zelvar_test {

std::string ProgramDirectory() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut short, so the current folder is used instead.
    if (length == 0 || length >= MAX_PATH) return ".\\";
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr && error != nullptr) *error = "LoadLibrary error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

// A null value makes SetEnvironmentVariableA delete the variable, so no separate branch is needed.
void SetEnvironment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

}  // namespace zelvar_test
