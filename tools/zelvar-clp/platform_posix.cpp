/*
 * Implements the host tool's system services with POSIX calls, apart from the program's folder,
 * which comes from Linux's /proc. The functions share no state and can be called in any order, but
 * a module handle must stay open while symbols found through it are in use.
 */
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace zclp {

void* OpenModule(const std::string& path, std::string* error) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr && error != nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown reason";
    }
    return module;
}

void* FindModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) { dlclose(module); }

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "./";
    const std::string text(path, static_cast<size_t>(length));
    // Keeps the slash: "/opt/bin/tool" gives "/opt/bin/".
    return text.substr(0, text.rfind('/') + 1);
}

char PathListSeparator() { return ':'; }
char PathSeparator() { return '/'; }

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool GetEnvironment(const char* name, std::string* value) {
    const char* text = getenv(name);
    if (text == nullptr) return false;
    *value = text;
    return true;
}

void SetEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

void UnsetEnvironment(const char* name) { unsetenv(name); }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void SetStdoutBinary() {}

}  // namespace zclp
