/*
 * Supplies the host program's system services on POSIX: loading modules, environment and path
 * queries, writing files by way of a temporary, and handling interrupts. A file is replaced in two
 * steps: CreateFileBeside opens a temporary next to the target, and ReplaceFileWith renames it
 * over the target once it has been written and closed. The interrupt handler shares a few globals
 * with the setters at the end, which tell it what to remove and what to report if it has to end
 * the program at once.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace zclp {

void* OpenModule(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here, where the reason can be reported, and not
    // at a later call. RTLD_LOCAL keeps the module's symbols from resolving those of libraries
    // loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown reason";
    }
    return module;
}

void* FindModuleSymbol(void* module, const char* name) { return dlsym(module, name); }

void CloseModule(void* module) { dlclose(module); }

std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return "./";
    // readlink writes no NUL, so the string is built from the returned length. The result keeps
    // its last slash: "/usr/bin/tool" gives "/usr/bin/".
    const std::string text(path, static_cast<size_t>(length));
    return text.substr(0, text.rfind('/') + 1);
}

char PathListSeparator() { return ':'; }
char PathSeparator() { return '/'; }

bool FileExists(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a regular file counts, while a folder of that name
    // does not.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool GetEnvironment(const char* name, std::string* value) {
    // A variable that is set but empty gives true and an empty string; only an unset one gives
    // false.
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
    // Gives 0 when stderr is not a terminal, so callers must take 0 as an unknown width.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void SetStdoutBinary() {}

FileKind KindOfFile(const std::string& path) {
    struct stat info;
    // Any failure of stat counts as missing, including a folder that may not be searched.
    if (stat(path.c_str(), &info) != 0) return FileKind::kMissing;
    if (S_ISREG(info.st_mode)) return FileKind::kRegular;
    if (S_ISDIR(info.st_mode)) return FileKind::kFolder;
    return FileKind::kOther;
}

std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath needs the file to exist; a path that cannot be resolved comes back as it was given.
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

FILE* CreateFileBeside(const std::string& path, std::string* created, std::string* error) {
    // A file the user may not write stays so: the rename would replace it all the same.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return nullptr;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary shares the target's folder because rename cannot cross file systems. For
    // "out/cam.xml" the pattern is "out/.cam.xml.XXXXXX", and mkstemp replaces the six X's in
    // place, so name then holds the real file name.
    std::string name = folder + "." + base + ".XXXXXX";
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
        // The mask can only be read by setting it, so it is put back at once. With a mask of 022 a
        // new file gets 0644; mkstemp alone would leave it at 0600.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        // The message is built first, because close and unlink may change errno. Until fdopen
        // succeeds, nothing else closes the descriptor.
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    *created = name;
    return file;
}

FILE* OpenForWritingAsItIs(const std::string& path, std::string* error) {
    // Without O_CREAT and O_TRUNC the target must exist and keeps its content until it is
    // overwritten; fdopen does not truncate either. O_NOCTTY stops a terminal device from becoming
    // the controlling terminal.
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

namespace {

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_interruptStatus = 0;
volatile sig_atomic_t g_restoring = 0;
volatile sig_atomic_t g_exitMask = 0;

// A plain array, since a signal handler cannot safely use a std::string that the program may be
// changing.
char g_temporary[4096] = {0};

const char* const kLeftAt[8] = {"9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};

void Say(const char* text) {
    // write may be called from a signal handler; stdio may not.
    const ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// The first signal only records the status for the program to notice: 128 + 2 = 130 for SIGINT,
// 143 for SIGTERM. The second prints what is being waited for. The third removes the temporary,
// names the possible rates and ends the process; a mask of 0x11 prints "9600 or 115200 bit/s". The
// status of the first signal is the one kept.
void OnInterrupt(int signalNumber) {
    const int count = ++g_interrupts;
    if (count == 1) {
        g_interruptStatus = 128 + signalNumber;
        return;
    }
    if (count == 2) {
        Say(g_restoring ? "\nzelvar-clp: putting the camera back; interrupt once more to exit at once\n"
                        : "\nzelvar-clp: stopping at the next frame; interrupt once more to exit at once\n");
        return;
    }
    if (g_temporary[0] != '\0') unlink(g_temporary);
    const int mask = g_exitMask;
    Say("\nzelvar-clp: exiting at once; the camera may be left at ");
    bool first = true;
    for (int row = 0; row < 8; ++row) {
        if ((mask & (1 << row)) == 0) continue;
        if (!first) Say(" or ");
        Say(kLeftAt[row]);
        first = false;
    }
    Say(first ? "an unknown rate\n" : " bit/s\n");
    // _exit skips the exit handlers and stdio flushing, which must not run inside a signal
    // handler.
    _exit(g_interruptStatus != 0 ? g_interruptStatus : 130);
}

}  // namespace

void InstallInterruptHandler() {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction previous;
        // A signal ignored when the program started (a background job) stays ignored.
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        // sa_flags stays 0, so without SA_RESTART a blocked system call can return early with
        // EINTR.
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

int InterruptStatus() { return g_interruptStatus; }

void SetLinkRateForExit(uint32_t linkBits) { g_exitMask = static_cast<int>(linkBits & 0xFFu); }

void SetTemporaryFileForExit(const std::string& path) {
    // The first byte goes in last: the handler sees either no name or a whole one.
    g_temporary[0] = '\0';
    // A path that does not fit with its NUL is not registered at all, as a cut one could name
    // another file.
    if (path.empty() || path.size() >= sizeof(g_temporary)) return;
    memcpy(g_temporary + 1, path.c_str() + 1, path.size());  // the rest and the terminating NUL
    g_temporary[0] = path[0];
}

void SetRestoring(bool restoring) { g_restoring = restoring ? 1 : 0; }

}  // namespace zclp
