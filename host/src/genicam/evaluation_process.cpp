/*
 * Runs an evaluation in a forked child, so that a crash, an endless loop or exhausted memory there
 * ends the child and not the host. The child has no camera access of its own: its register reads
 * and writes cross a socket pair to the parent, whose Server carries them out and answers. The
 * parent's loop also watches the time since the last message, passes an interruption on and ends a
 * silent child. Should the child die inside a save or a load, the Server restores the registers
 * written since it began. The outcome comes back as an EvaluationEnd.
 */
#include "zelvar/host/evaluation_process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "genicam/description_check.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/interruption.h"
#include "zelvar/common/numbers.h"
#include "zelvar/host/port.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers reserve far more address space than they use, so RunChild sets no RLIMIT_AS in such a
// build. The __has_feature test below is nested because a compiler without it could not parse the
// call.
#define ZCLP_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZCLP_SANITIZER_BUILD 1
#endif
#endif

namespace zelvar::host {

namespace {

// Messages from the child: a fixed header, then the payload.
enum Kind : uint8_t {
    kRead = 'R',        // size bytes at address; answered
    kWrite = 'W',       // payload: the bytes; answered
    kEvaluating = 'N',  // payload: the feature's name
    kScopeOpen = 'S',   // a save or a load begins: what it writes is put back should the child die
    kScopeClose = 'E',
    kOutOfMemory = 'M',
};

// The fields of a message in memory. SendHeader packs them one by one, without the padding a
// compiler puts after the two single bytes. restoring carries the child's Restoring() state, which
// the parent has no other way to see when it does the access.
struct Header {
    uint8_t kind = 0;
    uint8_t restoring = 0;
    uint64_t address = 0;
    uint32_t size = 0;
    uint32_t payload = 0;
};
// kind at 0, restoring at 1, address at 2, size at 10 and payload at 14: 18 bytes. SendHeader and
// ReceiveHeader use these offsets literally, so a new field changes all three places.
constexpr size_t kHeaderBytes = 1 + 1 + 8 + 4 + 4;
constexpr size_t kReplyBytes = 4 + 4 + 4;  // result, message length, data length
// Both ends hold to these bounds: the sender cuts its text to them, and the receiver takes a
// greater length as a broken protocol before it allocates anything.
constexpr uint32_t kMaxNameBytes = 4096;
constexpr uint32_t kMaxMessageBytes = 1024;

// Lowest byte first, whatever the machine's own order: 300 in 4 bytes becomes 44, 1, 0, 0. Get
// reverses it.
void Put(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    // The cast comes before the shift: a plain byte would be promoted to int, too narrow for
    // shifts of 32 and more.
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

// A stream socket may take part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL
// turns a closed other end into a false result where SIGPIPE would otherwise be raised.
bool WriteAll(int fd, const void* data, size_t size) {
    const uint8_t* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = send(fd, at, size, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// Returns true only with all size bytes read. A recv of 0 means the other end closed, which is how
// the parent learns that the child is gone; a size of 0 succeeds without touching the socket.
bool ReadAll(int fd, void* data, size_t size) {
    uint8_t* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = recv(fd, at, size, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool SendHeader(int fd, const Header& header) {
    uint8_t bytes[kHeaderBytes];
    bytes[0] = header.kind;
    bytes[1] = header.restoring;
    Put(bytes + 2, header.address, 8);
    Put(bytes + 10, header.size, 4);
    Put(bytes + 14, header.payload, 4);
    return WriteAll(fd, bytes, sizeof(bytes));
}

bool ReceiveHeader(int fd, Header* header) {
    uint8_t bytes[kHeaderBytes];
    if (!ReadAll(fd, bytes, sizeof(bytes))) return false;
    header->kind = bytes[0];
    header->restoring = bytes[1];
    header->address = Get(bytes + 2, 8);
    header->size = static_cast<uint32_t>(Get(bytes + 10, 4));
    header->payload = static_cast<uint32_t>(Get(bytes + 14, 4));
    return true;
}

// ---- The child ---------------------------------------------------------------------------------

int gChannel = -1;

// The crossing is the child's only way to the camera: without it the child
// has nothing left to do.
[[noreturn]] void CrossingLost() { _exit(1); }

// Becomes gEvaluatingHook in the child. The message gets no answer, so the child goes straight on,
// and the last name that arrived tells the parent what was being evaluated when the child ended.
void ChildNote(const char* feature) {
    const size_t length = std::min<size_t>(strlen(feature), kMaxNameBytes);
    Header header;
    header.kind = kEvaluating;
    header.payload = static_cast<uint32_t>(length);
    if (!SendHeader(gChannel, header) || !WriteAll(gChannel, feature, length)) CrossingLost();
}

void ChildSignal(Kind kind) {
    Header header;
    header.kind = kind;
    if (!SendHeader(gChannel, header)) CrossingLost();
}

// Reads the answer to one kRead or kWrite, so it must follow each of them exactly once. size is
// the byte count a successful read brings, 0 for a write. Lengths that do not fit the request mean
// that the two ends are out of step, and the child ends.
int32_t ChildAnswer(void* data, uint32_t size, std::string* message) {
    uint8_t reply[kReplyBytes];
    if (!ReadAll(gChannel, reply, sizeof(reply))) CrossingLost();
    // The result crosses as 4 unsigned bytes; the casts bring its sign back, so -5 sent as
    // 0xFFFFFFFB is -5 again.
    const int32_t result = static_cast<int32_t>(static_cast<uint32_t>(Get(reply, 4)));
    const uint32_t messageBytes = static_cast<uint32_t>(Get(reply + 4, 4));
    const uint32_t dataBytes = static_cast<uint32_t>(Get(reply + 8, 4));
    // A read's bytes come with success only; a write (size 0) has none either way.
    if (messageBytes > kMaxMessageBytes || (dataBytes != 0 && dataBytes != size) ||
        (size != 0 && (result == 0) != (dataBytes == size)))
        CrossingLost();
    std::string text(messageBytes, '\0');
    // The message is read after a success too, though it is then dropped: left in the socket, its
    // bytes would be taken for the data or the next answer.
    if (!ReadAll(gChannel, &text[0], messageBytes)) CrossingLost();
    if (dataBytes != 0 && !ReadAll(gChannel, data, dataBytes)) CrossingLost();
    if (result != 0) *message = text;
    return result;
}

int32_t ChildRead(uint64_t address, void* buffer, uint32_t size, std::string* message) {
    Header header;
    header.kind = kRead;
    header.restoring = Restoring() ? 1 : 0;
    header.address = address;
    header.size = size;
    if (!SendHeader(gChannel, header)) CrossingLost();
    return ChildAnswer(buffer, size, message);
}

// The byte count goes out twice, as size and as payload, and Server::Write takes the message only
// when both agree. The call blocks until the parent has done the write, so register accesses keep
// their order.
int32_t ChildWrite(uint64_t address, const void* buffer, uint32_t size, std::string* message) {
    Header header;
    header.kind = kWrite;
    header.restoring = Restoring() ? 1 : 0;
    header.address = address;
    header.size = size;
    header.payload = size;
    if (!SendHeader(gChannel, header) || !WriteAll(gChannel, buffer, size)) CrossingLost();
    return ChildAnswer(nullptr, 0, message);
}

// Records the exit status in the shell's convention, 128 plus the signal's number: SIGTERM (15)
// gives 143.
void ChildInterrupt(int signal) { RequestInterrupt(128 + signal); }

// The handler for a failed operator new. It tells the parent first, since the abort alone would
// look like any other SIGABRT; ChildSignal works from the stack and needs no memory for it.
void OutOfMemory() {
    ChildSignal(kOutOfMemory);
    abort();
}

void GlibFatal(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    // GLib ends the process itself when g_malloc fails, without the new handler. Its fatal message
    // then speaks of failing to allocate, and that word tells this case from GLib's other fatal
    // errors.
    if (message != nullptr && strstr(message, "allocate") != nullptr) ChildSignal(kOutOfMemory);
    g_log_default_handler(domain, level, message, data);
}

// The whole life of the child: it sets up its signals and limits, redirects register access to the
// parent, runs body and leaves with body's result as exit status. It must not return, or the child
// would go on in RunEvaluation as a second parent.
[[noreturn]] void RunChild(int channel, pid_t parent, FeatureDevice& device, const EvaluationLimits& limits,
                           const std::function<int()>& body) {
    gChannel = channel;
    // Each line out as it is made: a crash loses none already printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Ends with the parent (a forced exit there, a SIGKILL).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died between the fork and prctl, no death signal would come any more; a
    // changed parent process id shows that case.
    if (getppid() != parent) _exit(1);
    // An interruption is recorded and seen at the next register access; the
    // parent decides what a further one does.
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = ChildInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A signal the parent ignores (SIGINT in a background job) stays ignored.
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaction(number, &action, nullptr);
    }
    // A write to a closed output pipe then fails with an error and does not kill the child, which
    // would be reported as a crash.
    signal(SIGPIPE, SIG_IGN);
#if !defined(ZCLP_SANITIZER_BUILD)
    // The limit covers the whole address space, including what the child inherited at the fork; 0
    // sets none. It is set before body runs, together with the two handlers below that report its
    // exhaustion.
    if (limits.memoryBytes != 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(limits.memoryBytes);
        setrlimit(RLIMIT_AS, &limit);
    }
#else
    (void)limits;
#endif
    std::set_new_handler(OutOfMemory);
    g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), GlibFatal, nullptr);
    gEvaluatingHook = ChildNote;
    // The child has its own copy of the device after the fork, so these callbacks change the link
    // here and leave the parent's as it is.
    RegisterCrossing& crossing = device.impl().link.crossing;
    crossing.read = ChildRead;
    crossing.write = ChildWrite;
    crossing.putBackScope = [](bool open) { ChildSignal(open ? kScopeOpen : kScopeClose); };
    const int status = body();
    // _exit does not flush stdio, so output still buffered would be lost without this.
    fflush(nullptr);
    // No destructor runs here: the session, its port and the owner of the
    // link rate are the parent's.
    _exit(status);
}

// ---- The parent --------------------------------------------------------------------------------

using Key = std::pair<uint64_t, uint32_t>;

// Answers the child's messages one at a time, and keeps what is needed to undo a save or a load
// the child does not finish. It has to live in the parent, because that knowledge must outlast the
// child.
class Server {
public:
    // forward: passes an interruption on to the child; called before each
    // answer, so that an access cut short by it is seen as interrupted there.
    Server(Session& session, int channel, std::function<void()> forward)
        : session_(session), channel_(channel), forward_(std::move(forward)) {}

    // One message; false when the child is gone or broke the protocol.
    bool Serve() {
        Header header;
        if (!ReceiveHeader(channel_, &header)) return false;
        switch (header.kind) {
            case kRead:
                return Read(header);
            case kWrite:
                return Write(header);
            case kEvaluating: {
                if (header.payload > kMaxNameBytes) return false;
                std::string name(header.payload, '\0');
                // The name's bytes follow the header directly; if they do not all arrive, feature_
                // keeps the name before.
                if (!ReadAll(channel_, &name[0], name.size())) return false;
                feature_ = std::move(name);
                return true;
            }
            case kScopeOpen:
                scope_ = true;
                // A new span starts without the last one's record. known_ stays, since it spares
                // Record a read of registers seen earlier.
                originals_.clear();
                recorded_.clear();
                return true;
            case kScopeClose:
                scope_ = false;
                originals_.clear();
                recorded_.clear();
                return true;
            case kOutOfMemory:
                // Just noted here: the child is about to abort, and RunEvaluation uses the flag to
                // tell this from a crash.
                outOfMemory_ = true;
                return true;
            default:
                return false;
        }
    }

    // After the child ended before it closed a save's or a load's span: the
    // registers it wrote, as they were before, latest first.
    void PutBack(EvaluationEnd* end) {
        // After kScopeClose there is nothing to restore. A child that died outside a span leaves
        // its registers as written.
        if (!scope_) return;
        // Writes to A and then B are undone as B and then A, so B is restored while A still holds
        // what it held when B was written. A failed write is counted and the others are still
        // tried.
        for (auto original = originals_.rbegin(); original != originals_.rend(); ++original) {
            std::string message;
            PutBackScope restore(session_.openPort());
            const int32_t result = DriverWrite(session_, original->first.first, original->second.data(),
                                               original->first.second, &message);
            if (result == 0) {
                ++end->putBack;
            } else {
                ++end->putBackFailed;
            }
        }
        scope_ = false;
        originals_.clear();
    }

    const std::string& feature() const { return feature_; }
    bool outOfMemory() const { return outOfMemory_; }

private:
    // Sends result, message length and data length, then the message, then the data on success
    // alone, the order ChildAnswer reads them in. forward_ comes first, so that the child has its
    // signal before it sees the answer.
    bool Reply(int32_t result, const std::string& message, const uint8_t* data, uint32_t size) {
        forward_();
        const std::string text = message.substr(0, kMaxMessageBytes);
        uint8_t reply[kReplyBytes];
        Put(reply, static_cast<uint32_t>(result), 4);
        Put(reply + 4, text.size(), 4);
        Put(reply + 8, result == 0 ? size : 0, 4);
        return WriteAll(channel_, reply, sizeof(reply)) && WriteAll(channel_, text.data(), text.size()) &&
               (result != 0 || WriteAll(channel_, data, size));
    }

    bool Read(const Header& header) {
        // No register of a usable node is longer (description_check.h).
        if (header.size == 0 || header.size > kMaxRegisterBytes) {
            // Refused with an answer, not by ending the exchange: no payload follows a read
            // request, so the stream stays in step and the child gets an ordinary error.
            return Reply(kPortBadArgument, "a read of " + std::to_string(header.size) + " bytes is refused", nullptr, 0);
        }
        buffer_.resize(header.size);
        std::string message;
        int32_t result;
        {
            PutBackScope restore(session_.openPort(), header.restoring != 0);
            result = DriverRead(session_, header.address, buffer_.data(), header.size, &message);
        }
        // Kept only after a success, so known_ holds no bytes from a read that failed. Address and
        // size together are the key: 4 and 8 bytes read at one address are two entries.
        if (result == 0) known_[Key(header.address, header.size)] = buffer_;
        return Reply(result, message, buffer_.data(), header.size);
    }

    bool Write(const Header& header) {
        // A bad length here ends the exchange, unlike in Read: the payload is still in the socket,
        // and its bytes would be taken for the next header.
        if (header.size == 0 || header.size > kMaxRegisterBytes || header.payload != header.size) return false;
        std::vector<uint8_t> bytes(header.size);
        if (!ReadAll(channel_, bytes.data(), bytes.size())) return false;
        const Key key(header.address, header.size);
        std::string message;
        int32_t result;
        {
            PutBackScope restore(session_.openPort(), header.restoring != 0);
            // insert returns true for a register's first write in the span alone, and Record must
            // come before DriverWrite. A register holding 10 that a load sets to 20 and then to 30
            // is recorded once, with 10, and goes back to 10.
            if (scope_ && recorded_.insert(key).second) Record(key);
            result = DriverWrite(session_, header.address, bytes.data(), header.size, &message);
        }
        if (result == 0) known_[key] = bytes;
        return Reply(result, message, nullptr, 0);
    }

    // What a register held before the span first wrote it: from the reads
    // and writes seen, else read now.
    void Record(const Key& key) {
        // A content already seen saves an access to the camera, and known_ still holds the value
        // before this write because Write updates it later.
        const auto seen = known_.find(key);
        if (seen != known_.end()) {
            originals_.emplace_back(key, seen->second);
            return;
        }
        std::vector<uint8_t> bytes(key.second);
        std::string message;
        if (DriverRead(session_, key.first, bytes.data(), key.second, &message) == 0) {
            known_[key] = bytes;
            originals_.emplace_back(key, std::move(bytes));
        }
    }

    Session& session_;
    int channel_;
    std::function<void()> forward_;
    std::vector<uint8_t> buffer_;
    std::map<Key, std::vector<uint8_t>> known_;  // each register's content as last read or written
    bool scope_ = false;
    // In the order of their first write; PutBack walks it from the end.
    std::vector<std::pair<Key, std::vector<uint8_t>>> originals_;
    // The registers this span has already tried to record, including those whose content could not
    // be read.
    std::set<Key> recorded_;
    std::string feature_;
    bool outOfMemory_ = false;
};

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

// An empty name means that no kEvaluating message had arrived, so the child ended before its first
// feature.
std::string Evaluating(const std::string& feature) {
    return feature.empty() ? "building the evaluator on the camera's description" : "evaluating " + feature;
}

std::string Seconds(double seconds) {
    char text[32];
    snprintf(text, sizeof(text), "%g s", seconds);
    return text;
}

}  // namespace

// A variable that is not set, or is refused, leaves the default of its limit in place. The caller
// has to look at *error, since limits are returned either way.
EvaluationLimits EvaluationLimitsFromEnvironment(std::string* error) {
    EvaluationLimits limits;
    if (const char* text = getenv("ZELVAR_CLP_EVALUATION_SECONDS")) {
        char* end = nullptr;
        const double seconds = strtod(text, &end);
        // Written as !(seconds > 0) so that "nan" is refused along with 0 and negative numbers.
        // "1.5" passes; "10s" fails because *end is then 's'.
        if (end == text || *end != '\0' || !(seconds > 0) || seconds > 86400) {
            *error = "ZELVAR_CLP_EVALUATION_SECONDS is not a number of seconds from 0 to 86400: '" +
                     std::string(text) + "'";
        } else {
            limits.watchdogSeconds = seconds;
        }
    }
    if (const char* text = getenv("ZELVAR_CLP_EVALUATION_MEMORY_MB")) {
        uint64_t megabytes = 0;
        // The bound keeps the shift below in range: 2^30 MiB is 2^50 bytes, which fits 64 bits.
        if (!zelvar::common::ParseUnsigned(text, &megabytes) || megabytes > (1ull << 30)) {
            *error = "ZELVAR_CLP_EVALUATION_MEMORY_MB is not a number of MiB (0 for no limit): '" + std::string(text) + "'";
        } else {
            limits.memoryBytes = megabytes << 20;
        }
    }
    return limits;
}

// body works on the child's copy of memory, so changes it makes to objects do not reach the
// caller; what comes back is its output, its register writes and its result. The result travels as
// an exit status, of which 8 bits arrive: 256 would be seen as 0.
EvaluationEnd RunEvaluation(FeatureDevice& device, const EvaluationLimits& limits, const std::function<int()>& body) {
    EvaluationEnd end;
    int channels[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channels) != 0) {
        end.text = std::string("cannot start the evaluation: ") + strerror(errno);
        return end;
    }
    fflush(nullptr);  // nothing buffered is written twice
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        end.text = std::string("cannot start the evaluation: ") + strerror(errno);
        close(channels[0]);
        close(channels[1]);
        return end;
    }
    if (child == 0) {
        close(channels[0]);
        RunChild(channels[1], parent, device, limits, body);
    }
    // With a copy of the child's end open here, the socket would not report its end when the child
    // dies, and ReceiveHeader would wait on.
    close(channels[1]);
    const int channel = channels[0];

    using Clock = std::chrono::steady_clock;
    // The start of the current silence, not of the evaluation: each message served sets it anew,
    // so a long walk with steady register accesses is not cut off.
    Clock::time_point since = Clock::now();
    double budget = limits.watchdogSeconds;
    bool forwarded = false, hung = false;
    // The child stops at its next register access and puts back what it
    // moved; from the interruption on it has the shorter budget.
    const auto forward = [&]() {
        // Acts once per evaluation. Later calls return here, so they neither signal again nor keep
        // extending the shorter budget.
        if (InterruptStatus() == 0 || forwarded) return;
        // 143 is 128 + 15, the status of a SIGTERM; any other interruption goes on as SIGINT.
        kill(child, InterruptStatus() == 143 ? SIGTERM : SIGINT);
        forwarded = true;
        budget = std::min(budget, limits.interruptedSeconds);
        since = Clock::now();
    };
    Server server(device.session(), channel, forward);
    for (;;) {
        forward();
        const double elapsed = std::chrono::duration<double>(Clock::now() - since).count();
        if (elapsed >= budget) {
            // SIGKILL cannot be caught, so it also ends a child whose own handler merely records a
            // signal.
            kill(child, SIGKILL);
            hung = true;
            break;
        }
        struct pollfd ready = {channel, POLLIN, 0};
        // At most 101 ms, so that an interruption is noticed soon though no message comes. The
        // added 1 keeps the wait above zero: with 0.4 ms left it is 1 ms, not a busy loop.
        const int wait = static_cast<int>(std::min(100.0, (budget - elapsed) * 1000.0)) + 1;
        const int polled = poll(&ready, 1, wait);
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        if (!server.Serve()) break;  // the child is gone (or spoke out of turn)
        // Taken after the message was served, so that the time the parent spent on the register
        // access is not held against the child.
        since = Clock::now();
    }
    // Closed before the wait: a child still waiting for an answer then reads the socket's end and
    // exits through CrossingLost.
    close(channel);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) status = 0;
    end.feature = server.feature();

    // hung is tested first, because a child may exit by itself just as its time runs out; it is
    // still reported as hung.
    if (!hung && WIFEXITED(status)) {
        end.kind = EvaluationEnd::Kind::kReturned;
        end.status = WEXITSTATUS(status);
        server.PutBack(&end);  // a child that exited inside a save's scope: nothing left moved
        return end;
    }
    const bool interrupted = InterruptStatus() != 0;
    if (hung && !interrupted) {
        end.kind = EvaluationEnd::Kind::kHung;
        end.text = Evaluating(end.feature) + " did not finish within " + Seconds(limits.watchdogSeconds) +
                   " without a register access; it was ended";
    } else if (hung) {
        end.kind = EvaluationEnd::Kind::kHung;
        end.text = Evaluating(end.feature) + " was ended at the interruption";
    } else if (server.outOfMemory()) {
        // Tested before the signal, since the child ends by an abort here as well and would
        // otherwise be reported as crashed.
        end.kind = EvaluationEnd::Kind::kOutOfMemory;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        end.text = Evaluating(end.feature) + " ran out of its memory limit (" +
                   std::to_string(limits.memoryBytes >> 20) + " MiB)";
    } else if (WIFSIGNALED(status)) {
        end.kind = EvaluationEnd::Kind::kCrashed;
        end.signal = WTERMSIG(status);
        end.text = Evaluating(end.feature) + " crashed (" + SignalName(end.signal) + ")";
    } else {
        end.text = Evaluating(end.feature) + " ended unexpectedly";
    }
    server.PutBack(&end);
    if (end.putBack != 0 || end.putBackFailed != 0) {
        // With 3 registers restored and 1 refused the text ends in "put back (3, 1 failed)".
        end.text += "; the registers the command had written were put back (" + std::to_string(end.putBack) +
                    (end.putBackFailed != 0 ? ", " + std::to_string(end.putBackFailed) + " failed" : "") + ")";
    }
    return end;
}

}  // namespace zelvar::host
