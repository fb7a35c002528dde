// zelvar-evaluator started with posix_spawn: no fork of this process, which
// may hold threads (a binding's interpreter, a server), and nothing of it
// open in the evaluator but the two pipes and standard error.
#include "genicam/evaluation_start.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zelvar/host/platform.h"

extern char** environ;

namespace zelvar::host::evaluation {

namespace {

// Descriptors above the evaluator's own, so that moving them onto 3 and 4
// in the new process never overwrites one with the other.
constexpr int kAbove = 10;

void CloseQuietly(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

std::string Reason(const std::string& program, int error) {
    return "cannot start the evaluator " + program + ": " + strerror(error);
}

}  // namespace

Status StartEvaluatorChild(const std::string& program, uint64_t memoryBytes, EvaluatorChild* child) {
    int channels[2] = {-1, -1};
    int cancel[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channels) != 0) return Status::Failed(Reason(program, errno));
    // The cancels as records (a pipe would raise SIGPIPE here once the evaluator is gone).
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, cancel) != 0) {
        const int error = errno;
        CloseQuietly(&channels[0]);
        CloseQuietly(&channels[1]);
        return Status::Failed(Reason(program, error));
    }
    // The evaluator's ends, out of the way of 3 and 4 (still closed on exec here).
    int theirChannel = fcntl(channels[1], F_DUPFD_CLOEXEC, kAbove);
    int theirCancel = fcntl(cancel[0], F_DUPFD_CLOEXEC, kAbove);
    CloseQuietly(&channels[1]);
    CloseQuietly(&cancel[0]);
    int error = theirChannel < 0 || theirCancel < 0 ? errno : 0;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard input and output on the null device: the evaluator reads no
    // terminal and prints nothing; standard error is shared.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, theirChannel, kChannelDescriptor);
    posix_spawn_file_actions_adddup2(&actions, theirCancel, kCancelDescriptor);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, kCancelDescriptor + 1);
#endif
    // A process group of its own: the terminal's Ctrl-C reaches this process
    // only, which passes it on as a cancel. Every signal at its default, none blocked.
    sigset_t defaults, none;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGTTOU, SIGTTIN, SIGTSTP})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string memory = "--memory=" + std::to_string(memoryBytes);
    const std::string channelArgument = "--channel=" + std::to_string(kChannelDescriptor);
    const std::string cancelArgument = "--cancel=" + std::to_string(kCancelDescriptor);
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(channelArgument.c_str()),
                         const_cast<char*>(cancelArgument.c_str()), const_cast<char*>(memory.c_str()), nullptr};
    pid_t id = -1;
    if (error == 0) error = posix_spawn(&id, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseQuietly(&theirChannel);
    CloseQuietly(&theirCancel);
    if (error != 0) {
        CloseQuietly(&channels[0]);
        CloseQuietly(&cancel[1]);
        return Status::Failed(Reason(program, error));
    }
    fcntl(channels[0], F_SETFL, fcntl(channels[0], F_GETFL) | O_NONBLOCK);
    child->id = id;
    child->channel = channels[0];
    child->cancel = cancel[1];
    return Status::Ok();
}

ChildExit EndEvaluatorChild(EvaluatorChild* child, bool kill, int graceMs) {
    ChildExit exit;
    CloseQuietly(&child->channel);
    CloseQuietly(&child->cancel);
    if (!child->running()) return exit;
    const pid_t id = static_cast<pid_t>(child->id);
    child->id = -1;
    if (kill) ::kill(id, SIGKILL);
    int status = 0;
    pid_t waited = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    // Without kill: the evaluator ends on its closed pipes; one that does
    // not within the grace is ended.
    while (!kill) {
        waited = waitpid(id, &status, WNOHANG);
        if (waited != 0 && !(waited < 0 && errno == EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(id, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (waited == 0 || kill) {
        do {
            waited = waitpid(id, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    if (waited == id && WIFEXITED(status)) {
        exit.exited = true;
        exit.status = WEXITSTATUS(status);
    } else if (waited == id && WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

bool EvaluatorChildGone(EvaluatorChild* child) {
    if (!child->running()) return true;
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(static_cast<pid_t>(child->id), &status, WNOHANG);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0) return false;
    child->id = -1;
    CloseQuietly(&child->channel);
    CloseQuietly(&child->cancel);
    return true;
}

Ready WaitReadable(const EvaluatorChild& child, int milliseconds) {
    struct pollfd ready = {child.channel, POLLIN, 0};
    const int polled = poll(&ready, 1, milliseconds);
    if (polled < 0) return errno == EINTR ? Ready::kTimeout : Ready::kClosed;
    if (polled == 0) return Ready::kTimeout;
    return Ready::kReady;  // bytes, or the end (ReadSome tells)
}

long ReadSome(const EvaluatorChild& child, void* data, size_t room) {
    for (;;) {
        const ssize_t got = recv(child.channel, data, room, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}

Ready WaitWritable(const EvaluatorChild& child, int milliseconds) {
    struct pollfd ready = {child.channel, POLLOUT, 0};
    const int polled = poll(&ready, 1, milliseconds);
    if (polled < 0) return errno == EINTR ? Ready::kTimeout : Ready::kClosed;
    if (polled == 0) return Ready::kTimeout;
    return (ready.revents & (POLLERR | POLLHUP)) != 0 ? Ready::kClosed : Ready::kReady;
}

long WriteSome(const EvaluatorChild& child, const void* data, size_t size) {
    for (;;) {
        const ssize_t done = send(child.channel, data, size, MSG_NOSIGNAL);
        if (done >= 0) return static_cast<long>(done);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void SendCancel(const EvaluatorChild& child, uint32_t sequence, int status) {
    uint8_t record[5];
    for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(sequence >> (8 * i));
    record[4] = static_cast<uint8_t>(status);
    // A record goes whole or not at all; an evaluator gone raises no SIGPIPE.
    const ssize_t ignored = send(child.cancel, record, sizeof(record), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)ignored;
}

std::string SharedObjectDirectory() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&SharedObjectDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
    char found[PATH_MAX], program[PATH_MAX];
    if (realpath(info.dli_fname, found) == nullptr) return {};
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length > 0) {
        program[length] = '\0';
        if (strcmp(found, program) == 0) return {};
    }
    const std::string path(found);
    return path.substr(0, path.rfind('/') + 1);
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGTRAP: return "SIGTRAP";
        case SIGKILL: return "SIGKILL";
        case SIGSYS: return "SIGSYS";
        default: return "signal " + std::to_string(signal);
    }
}

}  // namespace zelvar::host::evaluation
