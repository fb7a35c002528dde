// What tests need of the OS: loading the driver module at run time as a host
// does, and the process environment the driver reads.
#ifndef ZELVAR_TESTS_HOST_OS_H
#define ZELVAR_TESTS_HOST_OS_H

#include <string>

namespace zelvar_test {

// The folder of the running test program, with a trailing separator.
std::string ProgramDirectory();

// Opens a module by path; null on failure (with the OS's reason in *error).
void* OpenLibrary(const std::string& path, std::string* error);
// Resolves an export by its undecorated name; null when missing.
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// Sets a variable of the process environment, or removes it (value null).
void SetEnvironment(const char* name, const char* value);

}  // namespace zelvar_test

#endif
