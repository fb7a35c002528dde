// The starter's side of the evaluation service: zelvar-evaluator started and
// served, its register accesses made on the session's port, its answers
// read as hostile input, a watchdog from each request to its answer.
#include "zelvar/host/evaluator.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>

#include "genicam/description_check.h"
#include "genicam/evaluation_protocol.h"
#include "genicam/evaluation_start.h"
#include "genicam/genicam_edge.h"
#include "zelvar/common/numbers.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/port.h"

namespace zelvar::host {

using namespace evaluation;

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<uint64_t, uint32_t>;

// The file name looked for in each candidate folder and named in the text of a search that found
// nothing.
constexpr char kProgramName[] = "zelvar-evaluator";
// An evaluator asked to end (its pipes closed) that is still there after
// this is ended.
constexpr int kStopGraceMs = 2000;

// Used in the text of a watchdog end. The %g form drops trailing zeros: 30.0 becomes "30 s" and
// 0.5 becomes "0.5 s".
std::string Seconds(double seconds) {
    char text[32];
    snprintf(text, sizeof(text), "%g s", seconds);
    return text;
}

}  // namespace

// A variable that is unset, or set to something unusable, leaves the default of its limit in
// place. *error is written just for an unusable one and is not cleared here, so the caller passes
// it empty; when both are unusable, the text about the memory replaces the one about the seconds.
EvaluationLimits EvaluationLimitsFromEnvironment(std::string* error) {
    EvaluationLimits limits;
    if (const char* text = getenv("ZELVAR_CLP_EVALUATION_SECONDS")) {
        char* end = nullptr;
        const double seconds = strtod(text, &end);
        // end == text catches an empty or non-numeric value, *end a trailing rest such as the "s"
        // of "5s". The test is written !(seconds > 0) so that NaN, which strtod accepts, is
        // refused as well; infinity fails the upper bound.
        if (end == text || *end != '\0' || !(seconds > 0) || seconds > 86400) {
            *error = "ZELVAR_CLP_EVALUATION_SECONDS is not a number of seconds from 0 to 86400: '" +
                     std::string(text) + "'";
        } else {
            limits.watchdogSeconds = seconds;
        }
    }
    if (const char* text = getenv("ZELVAR_CLP_EVALUATION_MEMORY_MB")) {
        uint64_t megabytes = 0;
        // The bound keeps the shift below within 64 bits: 2^30 MiB shifted by 20 is 2^50 bytes. A
        // value of 0 stays 0.
        if (!zelvar::common::ParseUnsigned(text, &megabytes) || megabytes > (1ull << 30)) {
            *error = "ZELVAR_CLP_EVALUATION_MEMORY_MB is not a number of MiB (0 for no limit): '" + std::string(text) + "'";
        } else {
            limits.memoryBytes = megabytes << 20;
        }
    }
    return limits;
}

// Returns the first usable place, or an empty string. The places looked at are appended to
// searched in order, so that Launch can list them when nothing was found.
std::string FindEvaluatorProgram(std::vector<std::string>* searched) {
    std::string given;
    if (GetEnvironment("ZELVAR_EVALUATOR", &given) && !given.empty()) {
        searched->push_back(given + " (ZELVAR_EVALUATOR)");
        // A path given by the environment is the one place looked at: if it does not exist the
        // search fails, rather than quietly running another evaluator. Permission to execute is
        // not asked here; Launch asks it and reports the system's reason.
        return FileExists(given) ? given : std::string();
    }
    std::vector<std::string> places;
    // When this code is in a shared library the program may be someone else's, an interpreter for
    // example, so the library's own folder comes first. The folder ends with a separator, hence
    // the plain concatenation.
    const std::string shared = SharedObjectDirectory();
    if (!shared.empty()) {
        places.push_back(shared + kProgramName);
        places.push_back(shared + "zelvar/" + kProgramName);
    }
    const std::string program = ProgramDirectory();
    places.push_back(program + kProgramName);
#if defined(ZELVAR_INSTALLED_EVALUATOR_DIR)
    // The macro is appended to the program's folder, so it holds a path relative to that folder.
    places.push_back(program + ZELVAR_INSTALLED_EVALUATOR_DIR + "/" + kProgramName);
#endif
    for (const std::string& place : places) {
        searched->push_back(place);
        // Here a file that may not be executed is passed over, so that a later place can still
        // serve.
        if (FileExists(place) && access(place.c_str(), X_OK) == 0) return place;
    }
    return std::string();
}

// ---- The running evaluator ---------------------------------------------------------------------

struct Evaluator::Process {
    // Closing its pipes and reaping it is left to EndEvaluatorChild or EvaluatorChildGone;
    // destroying a Process does neither, so one of them has to come before process_ is reset.
    EvaluatorChild child;
    std::string inbox;  // bytes received from begin on, not yet a whole message
    size_t begin = 0;
    std::string feature;  // the feature it evaluates ("" for the description)
    // Set once the evaluator has answered the description with Ok; End words a failure as building
    // or as evaluating by it.
    bool built = false;
    // Set by the evaluator's kOutOfMemory message, which comes before its end; End then reports
    // the memory limit instead of a crash.
    bool outOfMemory = false;
    // The watchdog of the request being served.
    Clock::time_point since;
    // Seconds the evaluator may take, counted from since. Serve sets it anew for each message it
    // serves and lowers it at a cancel.
    double budget = 0;
    // Whether the cancel went out during this Serve. It keeps the cancel from being sent twice and
    // the clock from being restarted by it again and again.
    bool forwarded = false;
    // A save's or a load's span: what each register it writes held before.
    bool span = false;
    // The key is address and size together, so 4 bytes at 0x100 and 8 bytes at 0x100 are separate
    // entries. Failed accesses change nothing here.
    std::map<Key, std::vector<uint8_t>> known;  // each register's content as last read or written
    // In the order in which the span first wrote the registers; PutBack goes through it backwards.
    std::vector<std::pair<Key, std::vector<uint8_t>>> originals;
    // The registers the open span has written or tried to write, so that the content before is
    // looked for at the first write and not again.
    std::set<Key> recorded;
    std::vector<uint8_t> buffer;
    char chunk[64 * 1024];
};

namespace {

// A whole message from the inbox: 1 with it, 0 while it is not all there, -1
// for a length beyond the bound (*length).
int TakeMessage(std::string& inbox, size_t& begin, Message* kind, std::string* payload, uint32_t* length) {
    // The header is the kind in byte 0 and the payload's length in bytes 1 to 4, lowest byte
    // first: 2C 01 00 00 is 300. With fewer bytes than a header there is no length to read yet.
    const size_t there = inbox.size() - begin;
    if (there < kHeaderBytes) return 0;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(inbox.data() + begin);
    *length = 0;
    for (int i = 0; i < 4; ++i) *length |= static_cast<uint32_t>(at[1 + i]) << (8 * i);
    // Checked before the payload is waited for, so that an absurd length ends the exchange at once
    // instead of growing the inbox towards it.
    if (*length > kMaxFromEvaluator) return -1;
    if (there < kHeaderBytes + *length) return 0;
    *kind = static_cast<Message>(at[0]);
    payload->assign(inbox, begin + kHeaderBytes, *length);
    begin += kHeaderBytes + *length;
    // Taking a message moves begin instead of erasing the front, which would shift all the
    // remaining bytes for each small message. The space comes back when the inbox is drained, or
    // by one erase when more than 1 MiB in front is used up.
    if (begin == inbox.size()) {
        inbox.clear();
        begin = 0;
    } else if (begin > (1u << 20)) {
        inbox.erase(0, begin);
        begin = 0;
    }
    return 1;
}

// The bytes the inbox should make room for: the rest of the message under way, at least 64 KiB.
size_t Room(const std::string& inbox, size_t begin) {
    // With the header and 100,000 bytes of a 1,000,000 byte payload there, the result is 900,000,
    // so one read can take all the rest. A short or unknown message gives 65,536.
    size_t room = 64 * 1024;
    const size_t there = inbox.size() - begin;
    if (there >= kHeaderBytes) {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(inbox.data() + begin);
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(at[1 + i]) << (8 * i);
        if (length <= kMaxFromEvaluator && kHeaderBytes + length > there) room = std::max(room, kHeaderBytes + length - there);
    }
    return room;
}

}  // namespace

Evaluator::Evaluator(FeatureDevice& device, EvaluatorSettings settings)
    : device_(device), settings_(std::move(settings)) {}

// May block for up to kStopGraceMs while the evaluator ends on its closed pipes.
Evaluator::~Evaluator() { Stop(); }

// Tells whether a process is held, not whether it is alive: one that ended while idle still counts
// until the next request notices it in Run.
bool Evaluator::running() const { return process_ != nullptr; }

// The settings' own function, when there is one, replaces the process-wide interruption. 0 means
// no cancel; another value is the status passed on to the evaluator.
int Evaluator::Cancelled() const { return settings_.cancelled ? settings_.cancelled() : InterruptStatus(); }

// An orderly end, unlike End: ended_ and end_ stay as they are, so the next request may launch a
// fresh evaluator. Does nothing when none is held.
void Evaluator::Stop() {
    if (!process_) return;
    EndEvaluatorChild(&process_->child, false, kStopGraceMs);
    process_.reset();
}

// Lifts the refusal that End leaves behind, so that requests are served again. What was read in
// the unit before no longer counts: the contents kept here go now, and forgetPending_ has the next
// request tell the evaluator. Without a process there is nothing to forget on either side.
void Evaluator::BeginUnit() {
    ended_ = false;
    end_ = EvaluationEnd();
    if (!process_) return;
    forgetPending_ = true;
    process_->known.clear();
}

// Starting ahead is optional, as Run launches when needed. After an evaluator was ended this fails
// with the text of that end until BeginUnit is called.
Status Evaluator::Start() {
    if (ended_) return Status::Failed(end_.text);
    return process_ ? Status::Ok() : Launch();
}

// Finds the program, starts it, sends it the description and waits for its verdict on it. On each
// failing path process_ is empty again, so a caller needs to look at the Status and nothing else.
Status Evaluator::Launch() {
    std::string program = settings_.program;
    if (program.empty()) {
        std::vector<std::string> searched;
        program = FindEvaluatorProgram(&searched);
        if (program.empty()) {
            std::string text = std::string("cannot find the evaluator ") + kProgramName + "; looked at:";
            for (const std::string& place : searched) text += "\n  " + place;
            return Status::Failed(text + "\nset ZELVAR_EVALUATOR to its path");
        }
    }
    // Said before the start: a process started under an emulator cannot tell
    // that its program would not start.
    if (access(program.c_str(), X_OK) != 0) {
        return Status::Failed("cannot start the evaluator " + program + ": " + LastErrorText());
    }
    // Held in a local until the start succeeded: a process_ that is set means a child to be served
    // and ended, which Stop and End rely on.
    std::unique_ptr<Process> process(new Process);
    const Status started = StartEvaluatorChild(program, settings_.limits.memoryBytes, &process->child);
    if (!started.ok()) return started;
    process_ = std::move(process);
    // The checked description and the check's verdict, in one message.
    const FeatureDevice::Impl& impl = device_.impl();
    Writer message;
    // The 0 stands in the length's place until all fields are written and the size is known; the
    // loop below puts the real length there. The length leaves out the header.
    message.U8(static_cast<uint8_t>(Message::kDescription)).U32(0);
    message.Text(impl.text).U32(static_cast<uint32_t>(impl.unusable.size()));
    for (const auto& node : impl.unusable) message.Text(node.first).Text(node.second);
    std::string& bytes = message.bytes();
    const uint64_t length = bytes.size() - kHeaderBytes;
    if (length > kMaxToEvaluator) {
        Stop();
        return Status::Failed("the description is too long for the evaluator (" + std::to_string(length) + " bytes)");
    }
    // Lowest byte first into bytes 1 to 4, behind the kind, the same layout that TakeMessage
    // reads.
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<char>(length >> (8 * i));
    // The build goes by sequence 0, which a cancel sent during it carries; Run counts from 1, so
    // that such a cancel cannot be taken for one of a request.
    sequence_ = 0;
    std::string answer;
    // Building may read registers, which Serve answers as it does for a request. No handler for
    // parts is given, so a part sent here ends the evaluator as malformed.
    if (!Serve(bytes, nullptr, &answer)) return Status::Failed(end_.text);
    Reader in(answer);
    Status built;
    Get(in, &built);
    if (!in.Done()) {
        End(Cause::kMalformed, "an answer to the description that does not parse: " + in.why());
        return Status::Failed(end_.text);
    }
    // The evaluator worked and turned the description down, so it is stopped rather than reported
    // as ended: its own Status goes to the caller and ended_ stays false.
    if (!built.ok()) {
        Stop();
        return built;
    }
    process_->built = true;
    return Status::Ok();
}

// Sends the whole message over the non-blocking channel. The time runs from p.since, which partial
// writes do not restart, so all of it must go out within the budget. On false, End has already
// destroyed the Process: callers return at once and touch nothing of it.
bool Evaluator::SendMessage(const std::string& message) {
    Process& p = *process_;
    size_t sent = 0;
    while (sent < message.size()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - p.since).count();
        if (elapsed >= p.budget) return End(Cause::kHung);
        const long done = WriteSome(p.child, message.data() + sent, message.size() - sent);
        if (done < 0) return End(Cause::kGone);
        sent += static_cast<size_t>(done);
        if (done == 0) {
            // At most about 100 ms at a time. The 1 added rounds up: with 0.5 ms left the cast
            // gives 0, and a poll of 0 ms would make the loop spin.
            const int wait = static_cast<int>(std::min(100.0, (p.budget - elapsed) * 1000.0)) + 1;
            if (WaitWritable(p.child, wait) == Ready::kClosed) return End(Cause::kGone);
        }
    }
    return true;
}

bool Evaluator::Serve(const std::string& message,
                      const std::function<bool(uint8_t part, const char* data, size_t size)>& parts,
                      std::string* answer) {
    // Sends one message and then works for the evaluator until its answer comes: register accesses
    // go to the driver, notes into the Process, parts to the handler. True leaves the evaluator
    // ready for the next message. False means End has run, in a helper or here, so p refers to a
    // destroyed Process from then on.
    Process& p = *process_;
    p.since = Clock::now();
    p.budget = settings_.limits.watchdogSeconds;
    p.forwarded = false;
    // The cancel, passed on once; from then on the evaluator has the shorter budget.
    const auto forward = [&]() {
        // Returns the cancel's status whether or not it was sent before, as reply puts it into
        // each access's answer.
        const int cancel = Cancelled();
        if (cancel == 0 || p.forwarded) return cancel;
        SendCancel(p.child, sequence_, cancel);
        p.forwarded = true;
        // The smaller of the two, so that a watchdog set below the interrupted budget is not
        // lengthened by a cancel.
        p.budget = std::min(p.budget, settings_.limits.interruptedSeconds);
        // Time spent before the cancel does not count against the shorter budget; otherwise an
        // evaluator 20 s into a 30 s budget would be ended at once instead of getting its chance
        // to stop.
        p.since = Clock::now();
        return cancel;
    };
    // The driver's answer, the cancel in it before the evaluator reads the result.
    const auto reply = [&](int32_t result, const std::string& text, const uint8_t* data, uint32_t size) {
        const int cancel = forward();
        Writer out;
        out.U8(static_cast<uint8_t>(Message::kAccessAnswer)).U32(0);
        // The driver's text is cut to its bound, so a long one cannot stretch the answer.
        out.I32(result).U32(static_cast<uint32_t>(cancel)).Text(text.substr(0, kMaxFailureTextBytes));
        if (result == 0 && size != 0) {
            out.Bytes(data, size);
        } else {
            // A failed access or a write has no data, yet the field is still written, so the
            // answer keeps the same sequence of fields.
            out.Text(std::string());
        }
        std::string& bytes = out.bytes();
        const uint64_t length = bytes.size() - kHeaderBytes;
        for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<char>(length >> (8 * i));
        return SendMessage(bytes);
    };

    // A cancel already pending goes out on its own pipe ahead of the message, so it is waiting
    // there when the evaluator begins.
    forward();
    if (!SendMessage(message)) return false;
    // The evaluator's time starts when it has the whole message; what the sending took is not
    // charged to it.
    p.since = Clock::now();
    for (;;) {
        Message kind = Message::kAnswer;
        std::string payload;
        uint32_t length = 0;
        // The inbox is emptied of whole messages before the channel is read again, as one read may
        // bring several and the evaluator may then be waiting for an answer to one of them.
        const int taken = TakeMessage(p.inbox, p.begin, &kind, &payload, &length);
        if (taken < 0) return End(Cause::kMalformed, "a message of " + std::to_string(length) + " bytes");
        if (taken == 0) {
            forward();
            const double elapsed = std::chrono::duration<double>(Clock::now() - p.since).count();
            if (elapsed >= p.budget) return End(Cause::kHung);
            // The cap of about 100 ms brings the loop back to forward(), so a cancel is noticed
            // soon even while the evaluator is silent.
            const int wait = static_cast<int>(std::min(100.0, (p.budget - elapsed) * 1000.0)) + 1;
            // Anything but a timeout goes on to ReadSome, a closed channel too: bytes sent before
            // the end, such as the note about memory, are still read, and the end then shows as a
            // count of 0.
            if (WaitReadable(p.child, wait) == Ready::kTimeout) continue;
            // Small messages through a buffer of their own; the rest of a long
            // one straight into the inbox.
            const size_t room = Room(p.inbox, p.begin);
            long got;
            // Room gives at least the size of chunk, so the other branch is taken just for a
            // message with more than 64 KiB still to come.
            if (room <= sizeof(p.chunk)) {
                got = ReadSome(p.child, p.chunk, sizeof(p.chunk));
                if (got > 0) p.inbox.append(p.chunk, static_cast<size_t>(got));
            } else {
                const size_t had = p.inbox.size();
                p.inbox.resize(had + room);
                got = ReadSome(p.child, &p.inbox[had], room);
                // Cuts the inbox back to what arrived. A result of -1, nothing there yet, counts
                // as 0 and restores the former size; without this, filler bytes would be parsed as
                // messages.
                p.inbox.resize(had + static_cast<size_t>(std::max(got, 0L)));
            }
            if (got == 0) return End(Cause::kGone);
            if (got > 0) p.since = Clock::now();  // bytes of a message under way are progress too
            continue;
        }
        Reader in(payload);
        switch (kind) {
            case Message::kRead: {
                const bool restoring = in.Bool();
                const uint64_t address = in.U64();
                const uint32_t size = in.U32();
                if (!in.Done()) return End(Cause::kMalformed, "a read that does not parse: " + in.why());
                // No register of a usable node is longer (description_check.h).
                if (size == 0 || size > kMaxRegisterBytes) {
                    if (!reply(kPortBadArgument, "a read of " + std::to_string(size) + " bytes is refused", nullptr, 0))
                        return false;
                    break;
                }
                p.buffer.resize(size);
                std::string text;
                int32_t result;
                {
                    // The scope covers the driver's call and is over before the reply is sent.
                    PutBackScope restore(device_.session().openPort(), restoring);
                    result = DriverRead(device_.session(), address, p.buffer.data(), size, &text);
                }
                if (result == 0) p.known[Key(address, size)] = p.buffer;
                if (!reply(result, text, p.buffer.data(), size)) return false;
                break;
            }
            case Message::kWrite: {
                const bool restoring = in.Bool();
                const uint64_t address = in.U64();
                const std::string bytes = in.Text(static_cast<uint32_t>(kMaxRegisterBytes));
                // The length is bounded while parsing; a write of no bytes is treated like one
                // that does not parse.
                if (!in.Done() || bytes.empty()) {
                    return End(Cause::kMalformed, "a write that does not parse: " + (in.ok() ? "no bytes" : in.why()));
                }
                const uint32_t size = static_cast<uint32_t>(bytes.size());
                const Key key(address, size);
                std::string text;
                int32_t result;
                {
                    PutBackScope restore(device_.session().openPort(), restoring);
                    // insert() reports true for the first write of a register within the span, so
                    // later writes do not replace what it held before: a register at 5 written
                    // with 7 and then 9 keeps 5 as its original.
                    if (p.span && p.recorded.insert(key).second) {
                        // What the register held before the span first wrote it: from
                        // the reads and writes seen, else read now.
                        const auto seen = p.known.find(key);
                        if (seen != p.known.end()) {
                            p.originals.emplace_back(key, seen->second);
                        } else {
                            std::vector<uint8_t> before(size);
                            std::string ignored;
                            // The read has to come before the write below. If it fails there is no
                            // original, so PutBack leaves that register alone, and the write
                            // itself still goes to the driver.
                            if (DriverRead(device_.session(), address, before.data(), size, &ignored) == 0) {
                                p.known[key] = before;
                                p.originals.emplace_back(key, std::move(before));
                            }
                        }
                    }
                    result = DriverWrite(device_.session(), address, bytes.data(), size, &text);
                }
                // After the span's look into known, which needs the content before this write. A
                // failed write leaves the entry as it was.
                if (result == 0) p.known[key].assign(bytes.begin(), bytes.end());
                if (!reply(result, text, nullptr, 0)) return false;
                break;
            }
            case Message::kEvaluating:
                // The name ends up in the text of a failure, hence the bound on its length.
                if (payload.size() > kMaxNoteBytes) return End(Cause::kMalformed, "a feature's name of " + std::to_string(payload.size()) + " bytes");
                p.feature = payload;
                break;
            case Message::kSpanOpen:
            case Message::kSpanClose:
                if (!payload.empty()) return End(Cause::kMalformed, "a span with a payload");
                // Opening and closing both drop the originals: an opened span starts with none,
                // and after a closed one nothing is to be put back any more.
                p.span = kind == Message::kSpanOpen;
                p.originals.clear();
                p.recorded.clear();
                break;
            case Message::kOutOfMemory:
                // Just noted. The process is expected to end next, which shows as a closed
                // channel, and End then uses the flag.
                p.outOfMemory = true;
                break;
            case Message::kPart: {
                const uint8_t part = in.U8();
                if (!parts) return End(Cause::kMalformed, "a part of an answer that has none");
                // The handler gets the payload behind the part's number. in.ok() is tested first:
                // it fails for an empty payload, for which size() - 1 would wrap around.
                if (!in.ok() || !parts(part, payload.data() + 1, payload.size() - 1)) {
                    return End(Cause::kMalformed, "a part of its answer that does not parse");
                }
                break;
            }
            case Message::kAnswer:
                // Ending it here has PutBack restore what the unfinished span wrote.
                if (p.span) return End(Cause::kMalformed, "an answer with its save's or load's span still open");
                *answer = std::move(payload);
                return true;
            default:
                return End(Cause::kMalformed, "a message of kind " + std::to_string(static_cast<int>(kind)));
        }
        // The time the driver took for an access is not charged to the evaluator's next step.
        p.since = Clock::now();
    }
}

void Evaluator::PutBack(EvaluationEnd* end) {
    // Runs from End, when the evaluator is gone already, so the writes go straight to the
    // session's driver. Without an open span the registers stay as they are.
    Process& p = *process_;
    if (!p.span) return;
    // The registers it wrote, as they were before, latest first.
    for (auto original = p.originals.rbegin(); original != p.originals.rend(); ++original) {
        std::string message;
        // Latest first matters where registers overlap: the content noted for a later one may
        // include bytes the span had already changed, and the earlier original, written last,
        // corrects them.
        PutBackScope restore(device_.session().openPort());
        const int32_t result = DriverWrite(device_.session(), original->first.first, original->second.data(),
                                           original->first.second, &message);
        if (result == 0) {
            ++end->putBack;
        } else {
            ++end->putBackFailed;
        }
    }
    p.span = false;
    p.originals.clear();
}

// Ends the evaluator and records why. Each call returns false, so callers can write return
// End(...). The order matters: the process is killed and reaped first, so its exit status is
// known, the registers are put back while the Process still holds their originals, and the Process
// is destroyed last. From then on ended_ makes requests fail with this text until BeginUnit.
bool Evaluator::End(Cause cause, const std::string& why) {
    Process& p = *process_;
    // Killed without grace. One that had ended by itself keeps its own status, so a crash still
    // shows as its SIGSEGV and not as this SIGKILL.
    const ChildExit exit = EndEvaluatorChild(&p.child, true, 0);
    EvaluationEnd end;
    end.feature = p.feature;
    const std::string what = !p.feature.empty() ? "evaluating " + p.feature
                             : p.built          ? std::string("evaluating the camera's description")
                                                : std::string("building the evaluator on the camera's description");
    const bool interrupted = Cancelled() != 0;
    // Hung and malformed are decided before the exit is looked at: in those cases the signal is
    // the one sent above and says nothing about the evaluator.
    if (cause == Cause::kHung && !interrupted) {
        end.kind = EvaluationEnd::Kind::kHung;
        end.text = what + " did not finish within " + Seconds(settings_.limits.watchdogSeconds) +
                   " without a register access; it was ended";
    } else if (cause == Cause::kHung) {
        end.kind = EvaluationEnd::Kind::kHung;
        end.text = what + " was ended at the interruption";
    } else if (cause == Cause::kMalformed) {
        end.kind = EvaluationEnd::Kind::kFailed;
        end.text = what + " was ended: the evaluator sent " + why;
    } else if (p.outOfMemory) {
        // Before the crash test, because running out of memory can end the process by a signal
        // too.
        end.kind = EvaluationEnd::Kind::kOutOfMemory;
        end.signal = exit.signal;
        end.text = what + " ran out of its memory limit (" + std::to_string(settings_.limits.memoryBytes >> 20) + " MiB)";
    } else if (!exit.exited && exit.signal != 0) {
        end.kind = EvaluationEnd::Kind::kCrashed;
        end.signal = exit.signal;
        end.text = what + " crashed (" + SignalName(exit.signal) + ")";
    } else {
        end.kind = EvaluationEnd::Kind::kFailed;
        end.text = what + " ended unexpectedly" +
                   (exit.exited ? " (exit status " + std::to_string(exit.status) + ")" : std::string());
    }
    PutBack(&end);
    // With three registers restored and one refused by the driver the text ends in "(3, 1
    // failed)".
    if (end.putBack != 0 || end.putBackFailed != 0) {
        end.text += "; the registers the command had written were put back (" + std::to_string(end.putBack) +
                    (end.putBackFailed != 0 ? ", " + std::to_string(end.putBackFailed) + " failed" : "") + ")";
    }
    process_.reset();
    ended_ = true;
    end_ = std::move(end);
    return false;
}

// ---- Requests ----------------------------------------------------------------------------------

class Evaluator::Call {
public:
    // One request from its fields to its answer. The order is fixed: fill fields(), set Parts()
    // for a streamed answer, Run(), and after a true Run() read answer() and finish with Done().
    // Requests that concern no single feature leave the name empty.
    Call(Evaluator& evaluator, Request type, std::string feature = std::string())
        : evaluator_(evaluator), type_(type), feature_(std::move(feature)) {}
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Run puts these behind the request's own header, in the order written, which is the order the
    // evaluator reads them in.
    Writer& fields() { return fields_; }
    // The parts of a streamed answer; false for one that does not parse whole.
    void Parts(std::function<bool(Part part, Reader& in)> handler) { parts_ = std::move(handler); }

    // The request sent and served to its answer, whose Status is read; false
    // when the evaluator ended (status() says how).
    bool Run() {
        Evaluator& e = evaluator_;
        // Once an evaluator was ended, the remaining requests of the unit fail with the same text,
        // without a new start.
        if (e.ended_) return Ended();
        // One that ended while it waited (killed, say) had no request to fail:
        // a fresh one serves this.
        if (e.process_ && EvaluatorChildGone(&e.process_->child)) e.process_.reset();
        if (!e.process_) {
            const Status launched = e.Launch();
            // The launch's own Status is kept, not the text in end_: a program that was not found,
            // for example, leaves end_ empty.
            if (!launched.ok()) {
                status_ = launched;
                return false;
            }
        }
        // The request's feature until the evaluator notes another; the
        // evaluator takes it as noted.
        const std::string feature = feature_.substr(0, kMaxNoteBytes);
        if (!feature.empty()) e.process_->feature = feature;
        ++e.sequence_;
        // The counter wraps from 4294967295 to 0 and is moved on to 1.
        if (e.sequence_ == 0) ++e.sequence_;  // 0 is the build's
        Writer message;
        message.U8(static_cast<uint8_t>(Message::kRequest)).U32(0);
        message.U8(static_cast<uint8_t>(type_)).U32(e.sequence_).U32(static_cast<uint32_t>(e.Cancelled()));
        // The evaluator is told to forget its kept reads along with the first request after
        // BeginUnit, which saves a request of its own.
        message.Bool(e.forgetPending_).Text(feature);
        e.forgetPending_ = false;
        std::string& bytes = message.bytes();
        bytes += fields_.bytes();
        const uint64_t length = bytes.size() - kHeaderBytes;
        if (length > kMaxToEvaluator) {
            // Nothing was sent, so the evaluator keeps running and can serve the next request.
            status_ = Status::Failed(std::string("the ") + RequestName(type_) + " request is too long for the evaluator");
            return false;
        }
        for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<char>(length >> (8 * i));
        std::function<bool(uint8_t, const char*, size_t)> parts;
        if (parts_) {
            // Gives the handler a Reader over this part alone, so its Done() checks that the part
            // was used up exactly.
            parts = [this](uint8_t part, const char* data, size_t size) {
                Reader in(data, size);
                return parts_(static_cast<Part>(part), in);
            };
        }
        if (!e.Serve(bytes, parts, &answer_)) return Ended();
        // An answer opens with its Status, and the Reader stays placed behind it for the caller.
        // True means that an answer came, not that it was Ok: status() may still hold a failure.
        reader_.reset(new Reader(answer_));
        Get(*reader_, &status_);
        return reader_->ok() || Malformed();
    }

    // Valid after Run() returned true; before that, or after a false one, there may be no Reader
    // to refer to.
    Reader& answer() { return *reader_; }
    // After the answer's fields: whether it parsed whole; if not, the evaluator is ended.
    bool Done() { return reader_->Done() || Malformed(); }
    const Status& status() const { return status_; }

private:
    bool Ended() {
        status_ = Status::Failed(evaluator_.end_.text);
        return false;
    }
    // The evaluator is alive here, since Serve has just returned its answer, and End needs it so.
    // Its later messages could not be relied on, so it is ended like one that broke the protocol
    // during Serve.
    bool Malformed() {
        evaluator_.End(Cause::kMalformed,
                       std::string("an answer to ") + RequestName(type_) + " that does not parse (" + reader_->why() + ")");
        return Ended();
    }

    Evaluator& evaluator_;
    Request type_;
    std::string feature_;
    Writer fields_;
    std::function<bool(Part, Reader&)> parts_;
    std::string answer_;
    std::unique_ptr<Reader> reader_;
    Status status_;
};

namespace {

// A request whose answer is its Status and one value: the value when the
// Status is Ok, else the Status.
template <typename T, typename Read>
Result<T> Answered(bool ran, Reader* in, Read read, const std::function<bool()>& done, const Status& status) {
    // in is null when the request did not run, so this return has to come first.
    if (!ran) return Result<T>(status);
    T value{};
    read(*in, &value);
    // The value is read before the Status counts, as Done() asks for the whole answer to be used
    // up. status refers to the call's own: when done() fails it has just been replaced by the text
    // of the end, which a copy would miss.
    if (!done() || !status.ok()) return Result<T>(status);
    return Result<T>(std::move(value));
}

}  // namespace

Result<std::string> Evaluator::Find(const std::string& name) {
    Call call(*this, Request::kFind, name);
    call.fields().Text(name);
    const bool ran = call.Run();
    // The Reader is asked for just after a successful Run, because answer() dereferences it.
    return Answered<std::string>(ran, ran ? &call.answer() : nullptr,
                                 [](Reader& in, std::string* type) { *type = in.Text(); },
                                 [&]() { return call.Done(); }, call.status());
}

Result<std::string> Evaluator::ValueText(const std::string& name, const ValueFormat& format) {
    Call call(*this, Request::kValueText, name);
    call.fields().Text(name);
    evaluation::Put(call.fields(), format);
    const bool ran = call.Run();
    return Answered<std::string>(ran, ran ? &call.answer() : nullptr,
                                 [](Reader& in, std::string* text) { *text = in.Text(); },
                                 [&]() { return call.Done(); }, call.status());
}

Status Evaluator::Value(const std::string& name, FeatureValue* value) {
    Call call(*this, Request::kValue, name);
    call.fields().Text(name);
    *value = FeatureValue();
    if (!call.Run()) return call.status();
    // Parsed into a local first: if the answer turns out malformed the caller keeps the empty
    // value set above, not a half-read one.
    FeatureValue answer;
    evaluation::Get(call.answer(), &answer);
    if (!call.Done()) return call.status();
    *value = answer;
    return call.status();
}

Result<FeatureRange> Evaluator::Range(const std::string& name) {
    Call call(*this, Request::kRange, name);
    call.fields().Text(name);
    const bool ran = call.Run();
    return Answered<FeatureRange>(ran, ran ? &call.answer() : nullptr,
                                  [](Reader& in, FeatureRange* range) { evaluation::Get(in, range); },
                                  [&]() { return call.Done(); }, call.status());
}

Result<FeatureDescription> Evaluator::Describe(const std::string& name) {
    Call call(*this, Request::kDescribe, name);
    call.fields().Text(name);
    const bool ran = call.Run();
    return Answered<FeatureDescription>(ran, ran ? &call.answer() : nullptr,
                                        [](Reader& in, FeatureDescription* d) { evaluation::Get(in, d); },
                                        [&]() { return call.Done(); }, call.status());
}

Status Evaluator::Walk(const std::string& root, TreeValues values, const ValueFormat& format,
                       const FeatureTreeEvents& events) {
    Call call(*this, Request::kWalk, root);
    call.fields().Text(root).U8(static_cast<uint8_t>(values));
    evaluation::Put(call.fields(), format);
    // The events are called while the request is being served, as the parts arrive, so a walk that
    // fails later has already reported the features before the failure.
    call.Parts([&](Part part, Reader& in) {
        if (part == Part::kTreeFeature) {
            FeatureTreeItem item;
            evaluation::Get(in, &item);
            // Checked before the event, so a damaged part does not reach the caller. False makes
            // Serve end the evaluator as malformed, as does a part of another kind at the end of
            // this handler.
            if (!in.Done()) return false;
            if (events.feature) events.feature(item);
            return true;
        }
        if (part == Part::kCategoryEnd && in.Done()) {
            if (events.categoryEnd) events.categoryEnd();
            return true;
        }
        return false;
    });
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

Status Evaluator::CheckValue(const std::string& name, const std::string& text) {
    Call call(*this, Request::kCheckValue, name);
    call.fields().Text(name).Text(text);
    // The answer is a Status and nothing more; Done() makes sure that nothing follows it.
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

Status Evaluator::Set(const std::string& name, const std::string& text) {
    Call call(*this, Request::kSet, name);
    call.fields().Text(name).Text(text);
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

Result<bool> Evaluator::WriteOnly(const std::string& name) {
    Call call(*this, Request::kWriteOnly, name);
    call.fields().Text(name);
    const bool ran = call.Run();
    return Answered<bool>(ran, ran ? &call.answer() : nullptr, [](Reader& in, bool* only) { *only = in.Bool(); },
                          [&]() { return call.Done(); }, call.status());
}

Result<std::string> Evaluator::ReadBack(const std::string& name, bool hex) {
    Call call(*this, Request::kReadBack, name);
    call.fields().Text(name).Bool(hex);
    const bool ran = call.Run();
    return Answered<std::string>(ran, ran ? &call.answer() : nullptr,
                                 [](Reader& in, std::string* text) { *text = in.Text(); },
                                 [&]() { return call.Done(); }, call.status());
}

Result<CommandRun> Evaluator::Execute(const std::string& name) {
    Call call(*this, Request::kExecute, name);
    call.fields().Text(name);
    const bool ran = call.Run();
    return Answered<CommandRun>(ran, ran ? &call.answer() : nullptr,
                                [](Reader& in, CommandRun* run) { evaluation::Get(in, run); },
                                [&]() { return call.Done(); }, call.status());
}

Result<uint32_t> Evaluator::ReadRegister(uint64_t address, bool pastKeptReads) {
    // There is no feature to name, so the address takes its place in the text of a failure.
    Call call(*this, Request::kReadRegister, DirectRegisterName(address));
    call.fields().U64(address).Bool(pastKeptReads);
    const bool ran = call.Run();
    return Answered<uint32_t>(ran, ran ? &call.answer() : nullptr, [](Reader& in, uint32_t* value) { *value = in.U32(); },
                              [&]() { return call.Done(); }, call.status());
}

Status Evaluator::WriteRegister(uint64_t address, uint32_t value) {
    Call call(*this, Request::kWriteRegister, DirectRegisterName(address));
    call.fields().U64(address).U32(value);
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

Result<uint64_t> Evaluator::CountSaveValues(uint64_t limit) {
    Call call(*this, Request::kCountSave);
    call.fields().U64(limit);
    const bool ran = call.Run();
    return Answered<uint64_t>(ran, ran ? &call.answer() : nullptr, [](Reader& in, uint64_t* count) { *count = in.U64(); },
                              [&]() { return call.Done(); }, call.status());
}

Status Evaluator::Save(const SaveLineEvents& events) {
    Call call(*this, Request::kSave);
    // Values and failures come in the order the evaluator sends them. A failure part does not stop
    // the save from here: the handler returns true and further parts are accepted.
    call.Parts([&](Part part, Reader& in) {
        if (part == Part::kSaveValue) {
            const std::string name = in.Text();
            const std::string value = in.Text();
            if (!in.Done()) return false;
            if (events.value) events.value(name, value);
            return true;
        }
        if (part == Part::kSaveFailure) {
            const std::string error = in.Text();
            const bool interrupted = in.Bool();
            if (!in.Done()) return false;
            if (events.failure) events.failure(error, interrupted);
            return true;
        }
        return false;
    });
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

Result<LoadResult> Evaluator::Load(const std::vector<SavedValue>& values, const LoadEvents& events) {
    Call call(*this, Request::kLoad);
    // The count goes first, then the values, all in one request. A list beyond kMaxToEvaluator
    // fails in Run before anything is sent, so no register is touched.
    call.fields().U32(static_cast<uint32_t>(values.size()));
    for (const SavedValue& value : values) evaluation::Put(call.fields(), value);
    call.Parts([&](Part part, Reader& in) {
        // Both kinds carry the same fields, a saved value and a text, and differ just in the event
        // they go to.
        if (part != Part::kLoadSkipped && part != Part::kLoadFailure) return false;
        SavedValue value;
        evaluation::Get(in, &value);
        const std::string text = in.Text();
        if (!in.Done()) return false;
        const auto& event = part == Part::kLoadSkipped ? events.skipped : events.failure;
        if (event) event(value, text);
        return true;
    });
    const bool ran = call.Run();
    return Answered<LoadResult>(ran, ran ? &call.answer() : nullptr,
                                [](Reader& in, LoadResult* result) { evaluation::Get(in, result); },
                                [&]() { return call.Done(); }, call.status());
}

Result<RegisterCounts> Evaluator::Counts() {
    // The counts are the running evaluator's own. When none is running, Run starts one to answer.
    Call call(*this, Request::kCounts);
    const bool ran = call.Run();
    return Answered<RegisterCounts>(ran, ran ? &call.answer() : nullptr,
                                    [](Reader& in, RegisterCounts* counts) { evaluation::Get(in, counts); },
                                    [&]() { return call.Done(); }, call.status());
}

Status Evaluator::ClearDistinctReads() {
    Call call(*this, Request::kClearDistinct);
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

Status Evaluator::ForgetReads() {
    // Both sides keep contents. Without clearing these, a later span could take an outdated value
    // as a register's original and put that back. Unlike BeginUnit, the evaluator is told at once
    // by a request.
    if (process_) process_->known.clear();
    Call call(*this, Request::kForgetReads);
    if (!call.Run() || !call.Done()) return call.status();
    return call.status();
}

}  // namespace zelvar::host
