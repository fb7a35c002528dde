/*
 * Linux side of the host's platform layer: loading shared libraries, reading and changing the
 * environment, and working with paths, files and folders through system calls. Failures come back
 * as a null pointer, false or a fallback value, and where a caller passes an error string it gets
 * the system's reason. Most functions stand alone; the environment functions are tied together by
 * one process-wide lock.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

#include "zelvar/host/platform.h"

namespace zelvar::host {

void* OpenModule(const std::string& path, std::string* error) {
    // RTLD_NOW makes a library with an unresolved function fail here, not in the middle of a later
    // call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr && error != nullptr) {
        // dlerror clears its message when it returns it, so it is called once and the pointer
        // kept.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown reason";
    }
    return module;
}

void* FindModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) { dlclose(module); }

std::string ProgramDirectory() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "./";
    const std::string text(path, static_cast<size_t>(length));
    // Keeps the last slash, so "/opt/a/tool" gives "/opt/a/" and a file name can be appended
    // directly.
    return text.substr(0, text.rfind('/') + 1);
}

char PathListSeparator() { return ':'; }
char PathSeparator() { return '/'; }

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// getenv is not safe beside a setenv on another thread: the library's own
// reads share this lock, its changes (the driver's parameters) hold it alone.
std::shared_mutex& EnvironmentLock() {
    // Left allocated on purpose: code that runs during static destruction can still take the lock.
    static std::shared_mutex* lock = new std::shared_mutex;
    return *lock;
}

}  // namespace

bool GetEnvironment(const char* name, std::string* value) {
    std::shared_lock<std::shared_mutex> reading(EnvironmentLock());
    // The pointer is into the environment itself, so the text is copied before the lock is
    // released.
    const char* text = getenv(name);
    if (text == nullptr) return false;
    *value = text;
    return true;
}

void SetEnvironment(const char* name, const char* value) {
    std::unique_lock<std::shared_mutex> changing(EnvironmentLock());
    setenv(name, value, 1);
}

void UnsetEnvironment(const char* name) {
    std::unique_lock<std::shared_mutex> changing(EnvironmentLock());
    unsetenv(name);
}

void SetStdoutBinary() {}

FileKind KindOfFile(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return FileKind::kMissing;
    if (S_ISREG(info.st_mode)) return FileKind::kRegular;
    if (S_ISDIR(info.st_mode)) return FileKind::kFolder;
    return FileKind::kOther;
}

FILE* OpenRegularFile(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps a FIFO
    // without a writer from blocking the open. The type is then checked on the descriptor, so the
    // file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (file == nullptr) close(fd);
    return file;
}

bool CreatePrivateFolder(const std::string& path, std::string* error) {
    std::string made;
    size_t at = 0;
    do {
        // Starting one past the last slash skips a leading one: "/a/b" makes "/a", then "/a/b".
        // For "a/b/" the second round is already the last, as just slashes follow.
        at = path.find('/', at + 1);
        made = path.substr(0, at);
        const bool last = at == std::string::npos || path.find_first_not_of('/', at) == std::string::npos;
        if (mkdir(made.c_str(), last ? 0700 : 0777) != 0 && errno != EEXIST) {
            *error = "cannot create " + made + ": " + strerror(errno);
            return false;
        }
        if (last) break;
    } while (true);
    // EEXIST was accepted above, and it also comes back when a plain file has the name.
    if (KindOfFile(path) != FileKind::kFolder) {
        *error = "cannot create " + path + ": something else is there";
        return false;
    }
    return true;
}

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

FILE* OpenForWritingAsItIs(const std::string& path, std::string* error) {
    // Without O_CREAT and O_TRUNC a missing path fails and existing content is not cut.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
    }
    return file;
}

bool ReplaceFileWith(const std::string& from, const std::string& to, std::string* error) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *error = "cannot replace " + to + ": " + strerror(errno);
    return false;
}

std::string LastErrorText() { return strerror(errno); }

}  // namespace zelvar::host
