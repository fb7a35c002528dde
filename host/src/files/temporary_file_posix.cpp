#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zelvar/host/temporary_file.h"

namespace zelvar::host {

uint64_t CurrentProcessId() { return static_cast<uint64_t>(getpid()); }

bool ProcessIsGone(uint64_t pid) {
    if (pid == 0 || pid > static_cast<uint64_t>(INT_MAX)) return false;
    // EPERM: it runs, as another user.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string MachineName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}

bool IsOwnRegularFile(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

FILE* CreateTemporaryBeside(const std::string& path, std::string* created, std::string* error) {
    // A file the user may not write stays so: the rename would replace it all the same.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return nullptr;
    }
    std::string name = TemporaryPathPrefix(path) + std::string(kTemporaryRandomLength, 'X');
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return nullptr;
    }
    // The permissions of the file it replaces, or of a new file.
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        fchmod(fd, info.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    *created = name;
    return file;
}

}  // namespace zelvar::host
