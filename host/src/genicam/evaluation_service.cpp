// The evaluator's side of the service: the Aravis device on the description
// the starter sends, the feature operations on it for each request, every
// register access across the pipe to the starter.
#include "zelvar/host/evaluator_service.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "genicam/evaluation_protocol.h"
#include "genicam/genicam_edge.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/port.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The macro's one use is in LimitMemory, where it compiles the address-space limit out. This
// branch serves compilers that define the __SANITIZE_ macros.
#define ZCLP_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Other compilers report sanitizers through __has_feature. The test sits in an #if of its own
// because a preprocessor without __has_feature could not parse the call, even after a defined()
// check on the same line.
#define ZCLP_SANITIZER_BUILD 1
#endif
#endif

namespace zelvar::host {

namespace {

using namespace evaluation;

// Set once at the start of RunEvaluatorService, before the handlers and hooks that send on it are
// installed. No lock guards it: the cancel thread reads a descriptor of its own and leaves this
// one to the thread that serves requests.
int gChannel = -1;

// The pipe is the evaluator's only way to the camera and to its starter:
// without it there is nothing left to do.
[[noreturn]] void CrossingLost() { _exit(1); }

// Fills the whole buffer, since one recv may bring fewer bytes than asked: 5 wanted may come as 2,
// then 3. An end of stream and an error both give false, and the bytes read until then are of no
// use to the caller. A size of 0 succeeds without a call.
bool ReadAll(void* data, size_t size) {
    uint8_t* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t done = recv(gChannel, at, size, 0);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// A message from fixed fields and data, in one write where the pipe takes
// it (the starter wakes once), without an allocation (it is sent from the
// out-of-memory handler too).
void SendRaw(Message kind, const void* fixed, size_t fixedSize, const void* data, size_t dataSize) {
    uint8_t header[kHeaderBytes];
    header[0] = static_cast<uint8_t>(kind);
    const uint64_t length = fixedSize + dataSize;
    // Low byte first, by shifts, so the machine's own byte order plays no part: a length of 300
    // (0x12C) goes out as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    struct iovec parts[3] = {{header, sizeof(header)},
                             {const_cast<void*>(fixed), fixedSize},
                             {const_cast<void*>(data), dataSize}};
    struct msghdr message;
    // Zeroed so that sendmsg finds no destination address and no control data; only the parts set
    // below count.
    memset(&message, 0, sizeof(message));
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    size_t left = sizeof(header) + length;
    while (left > 0) {
        const ssize_t done = sendmsg(gChannel, &message, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR) continue;
        // Sending has no error to return: a caller that gets control back may rely on the whole
        // message having been handed to the socket.
        if (done <= 0) CrossingLost();
        left -= static_cast<size_t>(done);
        // What is left of the parts after a partial write.
        size_t skip = static_cast<size_t>(done);
        // Drops the parts that went out whole, then moves into the one cut short. With parts of 5,
        // 13 and 100 bytes and 20 sent, skip goes 20, 15, 2, and the data part resumes at byte 2
        // with 98 left. The >= also drops empty parts, whose pointer may be null.
        while (message.msg_iovlen > 0 && skip >= message.msg_iov[0].iov_len) {
            skip -= message.msg_iov[0].iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov[0].iov_base = static_cast<uint8_t*>(message.msg_iov[0].iov_base) + skip;
            message.msg_iov[0].iov_len -= skip;
        }
    }
}

// The payload goes as the fixed part and the data part stays empty; the bytes on the pipe are the
// same either way.
void Send(Message kind, const std::string& payload) { SendRaw(kind, payload.data(), payload.size(), nullptr, 0); }

// The next message; false when the starter closed the pipe.
bool Receive(Message* kind, std::string* payload) {
    // Only a pipe that ends before a full header gives false, which RunEvaluatorService takes as
    // the normal end. One that ends inside a payload ends the process, as a message was promised
    // and not delivered.
    uint8_t header[kHeaderBytes];
    if (!ReadAll(header, sizeof(header))) return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(header[1 + i]) << (8 * i);
    // Checked before the resize below, so that a header alone cannot ask for more memory than the
    // protocol allows. The kind is not checked here: each caller compares it with what it expects
    // at that point.
    if (length > kMaxToEvaluator) CrossingLost();
    *kind = static_cast<Message>(header[0]);
    payload->resize(length);
    if (length != 0 && !ReadAll(&(*payload)[0], length)) CrossingLost();
    return true;
}

// ---- Cancels -----------------------------------------------------------------------------------

// A cancel counts for the request it was sent for: one that arrives as the
// next request begins is dropped.
std::mutex gCancelLock;
// The sequence of the request now being served, guarded by gCancelLock because WatchCancels
// compares against it from its own thread.
uint32_t gSequence = 0;

// The new sequence and the clearing of old interruptions happen under one lock. A late cancel for
// the previous request therefore either lands before and is cleared here, or is compared with the
// new sequence and dropped. Taken apart, these steps would let it interrupt the wrong request.
void BeginRequest(uint32_t sequence, uint32_t cancel) {
    const std::lock_guard<std::mutex> hold(gCancelLock);
    gSequence = sequence;
    ClearInterruptRequests();
    SetRestoring(false);
    // A cancel that travels in the request itself is raised after the clear, which would otherwise
    // wipe it out.
    if (cancel != 0) RequestInterrupt(static_cast<int>(cancel));
}

// The interruption is seen at the next register access or the next
// feature, as the tool's own process sees it; what was moved is put back.
void WatchCancels(int cancel) {
    // Runs on its own thread for the life of the process, so a cancel or the starter's end is
    // noticed even while the serving thread is deep in an evaluation or waits for an access
    // answer.
    for (;;) {
        // Four bytes of sequence, low byte first, then the value to interrupt with: 07 00 00 00 02
        // raises interrupt 2 if request 7 is being served.
        uint8_t record[5];
        const ssize_t got = recv(cancel, record, sizeof(record), 0);
        if (got < 0 && errno == EINTR) continue;
        // The starter is gone (it ended, was killed, closed the pipes): so is the evaluation.
        if (got <= 0) _exit(0);
        // A record counts only if one recv delivers all five bytes; a shorter one is dropped, not
        // joined with the next.
        if (got != sizeof(record)) continue;
        uint32_t sequence = 0;
        for (int i = 0; i < 4; ++i) sequence |= static_cast<uint32_t>(record[i]) << (8 * i);
        const std::lock_guard<std::mutex> hold(gCancelLock);
        // Compared and raised under the lock, so BeginRequest cannot change the sequence between
        // the two. A value of 0 requests nothing.
        if (sequence == gSequence && record[4] != 0) RequestInterrupt(record[4]);
    }
}

// ---- Register access across the pipe -----------------------------------------------------------

int32_t Answer(void* data, uint32_t size, std::string* message) {
    // Blocks until the starter replies. Accesses go strictly one at a time: after a read or a
    // write is sent, the next message on the channel must be its answer, and anything else ends
    // the process.
    Message kind;
    std::string payload;
    if (!Receive(&kind, &payload) || kind != Message::kAccessAnswer) CrossingLost();
    Reader in(payload);
    const int32_t result = in.I32();
    // This cancel needs no sequence check, unlike one from WatchCancels: it comes in the reply to
    // an access of the request being served.
    const uint32_t cancel = in.U32();
    std::string text = in.Text(kMaxFailureTextBytes);
    // A read's bytes come with success only.
    if (result == 0 && size != 0) {
        // The byte string must be exactly as long as the read asked for; a shorter or longer one
        // fails the reader and is caught by Done below.
        in.Bytes(data, size);
    } else {
        // The bytes field is present in every answer. With a bound of 0 only an empty one passes,
        // so a write's answer or a failed read that carries data is refused.
        in.Text(0);
    }
    if (!in.Done()) CrossingLost();
    // Before the result is used: an access the interruption cut short is seen as interrupted.
    if (cancel != 0) RequestInterrupt(static_cast<int>(cancel));
    // On success the caller's message is left as it was.
    if (result != 0) *message = std::move(text);
    return result;
}

// Fills the 13 bytes that reads and writes share: the restoring flag (1), the address (8), the
// size (4), numbers low byte first. Reading 4 bytes at 0x1234 outside a restore gives 00, then 34
// 12 and six zeros, then 04 00 00 00. Callers must pass a buffer of at least 13 bytes.
void AccessFields(uint8_t* fixed, uint64_t address, uint32_t size) {
    fixed[0] = Restoring() ? 1 : 0;
    for (int i = 0; i < 8; ++i) fixed[1 + i] = static_cast<uint8_t>(address >> (8 * i));
    for (int i = 0; i < 4; ++i) fixed[9 + i] = static_cast<uint8_t>(size >> (8 * i));
}

// Build installs this as the device's read. It returns the starter's result, 0 for success, and
// the buffer is filled only then.
int32_t CrossRead(uint64_t address, void* buffer, uint32_t size, std::string* message) {
    uint8_t fixed[13];
    AccessFields(fixed, address, size);
    SendRaw(Message::kRead, fixed, sizeof(fixed), nullptr, 0);
    return Answer(buffer, size, message);
}

int32_t CrossWrite(uint64_t address, const void* buffer, uint32_t size, std::string* message) {
    uint8_t fixed[13];  // the size is the bytes' length
    AccessFields(fixed, address, size);
    SendRaw(Message::kWrite, fixed, sizeof(fixed), buffer, size);
    // A write brings no bytes back, so Answer is told to expect none.
    return Answer(nullptr, 0, message);
}

// The feature the starter names in its reports now: the request's own, then
// each one noted. A note of the same feature again is not sent.
std::string gNoted;

// The name is cut before it is compared, so two names alike in their first kMaxNoteBytes count as
// the same feature. Serve sets gNoted too, which keeps the request's own feature from being sent
// again when its evaluation starts.
void Note(const char* feature) {
    const size_t length = std::min<size_t>(strlen(feature), kMaxNoteBytes);
    if (gNoted.size() == length && gNoted.compare(0, length, feature, length) == 0) return;
    gNoted.assign(feature, length);
    SendRaw(Message::kEvaluating, nullptr, 0, feature, length);
}

// Installed as the new-handler. It must not return: operator new would try the allocation again
// and call it again, without end.
void OutOfMemory() {
    SendRaw(Message::kOutOfMemory, nullptr, 0, nullptr, 0);
    abort();
}

// GLib does not allocate through operator new, so OutOfMemory does not see its failures. They
// arrive here as fatal log messages and are told apart by their text; other fatal errors are
// logged without the out-of-memory message. GLib ends the process after a fatal message, so
// nothing here has to.
void GlibFatal(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (message != nullptr && strstr(message, "allocate") != nullptr) {
        SendRaw(Message::kOutOfMemory, nullptr, 0, nullptr, 0);
    }
    g_log_default_handler(domain, level, message, data);
}

// The limit counts from the size the evaluator has once it runs: its
// libraries and its threads are not the evaluation's.
void LimitMemory(uint64_t bytes) {
#if !defined(ZCLP_SANITIZER_BUILD)
    // 0 means no limit.
    if (bytes == 0) return;
    unsigned long long pages = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
        // The first number in statm is the process's whole virtual size in pages, the same measure
        // RLIMIT_AS limits. If it cannot be read, the limit counts from zero.
        if (fscanf(statm, "%llu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t now = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page > 0 ? page : 4096);
    struct rlimit limit;
    // 50,000 pages of 4096 bytes make 204,800,000; with 1 GiB allowed the limit becomes
    // 1,278,541,824. The min keeps the sum from wrapping: a huge allowance stops at UINT64_MAX
    // instead of turning into a tiny limit. The hard limit is lowered too, so an ordinary process
    // cannot raise it again.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(now + std::min<uint64_t>(bytes, UINT64_MAX - now));
    setrlimit(RLIMIT_AS, &limit);
#else
    (void)bytes;  // sanitizers reserve terabytes of shadow memory
#endif
}

// ---- Requests ----------------------------------------------------------------------------------

Status Failure(const std::string& error) {
    // The interruption state is read at this moment, so call it right after the operation that
    // failed: the same error text becomes Interrupted or Failed depending on it.
    return InterruptStatus() != 0 ? Status::Interrupted(error) : Status::Failed(error);
}

// Parses the description whole before it touches the device, so a malformed one leaves nothing
// half set. StartEvaluator comes last, once the text, the unusable nodes and the crossing are in
// place.
Status Build(FeatureDevice& device, const std::string& payload) {
    Reader in(payload);
    std::string text = in.Text();
    // An item is two texts, each at least its 4-byte length, hence 8.
    const uint32_t count = in.Count(8);
    std::map<std::string, std::string> unusable;
    for (uint32_t i = 0; i < count && in.ok(); ++i) {
        // Read in a statement of its own because the name comes first on the wire; in a single
        // assignment the right side would be read before the key. If a name occurs twice, the last
        // text wins.
        std::string name = in.Text();
        unusable[name] = in.Text();
    }
    if (!in.Done()) CrossingLost();
    FeatureDevice::Impl& impl = device.impl();
    impl.text = std::move(text);
    impl.unusable = std::move(unusable);
    impl.link.crossing.read = CrossRead;
    impl.link.crossing.write = CrossWrite;
    // Marks where a span opens and closes among the accesses sent between them. Neither message is
    // answered, so nothing waits here.
    impl.link.crossing.putBackScope = [](bool open) {
        SendRaw(open ? Message::kSpanOpen : Message::kSpanClose, nullptr, 0, nullptr, 0);
    };
    return device.StartEvaluator();
}

// The fields follow the part's byte with no length of their own; the message's length bounds them.
void SendPart(Part part, const Writer& fields) {
    Writer out;
    out.U8(static_cast<uint8_t>(part));
    out.bytes() += fields.bytes();
    Send(Message::kPart, out.bytes());
}

// Copies what can cross the pipe: the feature goes as its name and type, not as a handle. The
// value, its status and the interrupted flag are left for Walk to fill.
FeatureTreeItem ItemOf(const FeatureTreeEntry& entry) {
    FeatureTreeItem item;
    item.name = entry.feature.name();
    item.type = entry.feature.type();
    item.depth = entry.depth;
    item.implemented = entry.implemented;
    item.available = entry.available;
    item.hasValue = entry.hasValue;
    item.opensCategory = entry.opensCategory;
    item.repeatsAncestor = entry.repeatsAncestor;
    item.unusable = entry.unusable;
    item.access = entry.access;
    item.lockedBy = entry.lockedBy;
    item.entries = entry.entries;
    return item;
}

// One request: its fields read whole, then the operation, then its answer.
class Server {
public:
    explicit Server(FeatureDevice& device) : device_(device) {}

    void Serve(const std::string& payload) {
        Reader in(payload);
        // Choice lets 0 through, as its range starts there, but requests run from 1 to 19 (kLast).
        // That is why 0 is refused separately below.
        const Request type = static_cast<Request>(in.Choice(static_cast<uint8_t>(Request::kLast)));
        const uint32_t sequence = in.U32();
        const uint32_t cancel = in.U32();
        const bool forget = in.Bool();
        const std::string feature = in.Text(kMaxNoteBytes);
        if (!in.ok() || static_cast<uint8_t>(type) == 0) CrossingLost();
        if (!feature.empty()) gNoted = feature;  // as the starter has it
        // Comes before anything that may reach a register, so that an interruption or a restoring
        // flag left by the last request does not affect this one.
        BeginRequest(sequence, cancel);
        if (forget) device_.ForgetReads();
        Writer out;
        Handle(type, in, out);
        // The answer goes out after every part the handler sent, so it also marks the end of the
        // parts.
        Send(Message::kAnswer, out.bytes());
    }

private:
    // The fields are all read: anything left is the starter's fault.
    void Fields(Reader& in) {
        // Called in each case before the operation, so a request that does not parse whole never
        // acts on the device.
        if (!in.Done()) CrossingLost();
    }

    // A missing feature gives an empty Feature and a Failed status; otherwise the status is
    // untouched. Callers test the feature and still write every result field, so an answer has the
    // same layout whether or not the feature was found.
    Feature Named(const std::string& name, Status* status) {
        const Feature feature = device_.Find(name);
        if (!feature) *status = Status::Failed(MissingFeatureText(device_, name));
        return feature;
    }

    void Handle(Request type, Reader& in, Writer& out) {
        Status status;
        switch (type) {
            case Request::kFind: {
                const std::string name = in.Text();
                Fields(in);
                const Feature feature = Named(name, &status);
                Put(out, status);
                out.Text(feature ? feature.type() : std::string());
                return;
            }
            case Request::kValueText: {
                const std::string name = in.Text();
                ValueFormat format;
                Get(in, &format);
                Fields(in);
                std::string value, error;
                const Feature feature = Named(name, &status);
                // The operation runs only for a feature that was found, so Failure cannot
                // overwrite the missing-feature text from Named. The cases below follow the same
                // pattern.
                if (feature && !FeatureValueText(feature, format, &value, &error)) status = Failure(error);
                Put(out, status);
                out.Text(value);
                return;
            }
            case Request::kValue: {
                const std::string name = in.Text();
                Fields(in);
                FeatureValue value;
                std::string error;
                const Feature feature = Named(name, &status);
                if (feature && !ReadFeatureValue(feature, &value, &error)) status = Failure(error);
                Put(out, status);
                Put(out, value);
                return;
            }
            case Request::kRange: {
                const std::string name = in.Text();
                Fields(in);
                FeatureRange range;
                std::string error;
                const Feature feature = Named(name, &status);
                if (feature && !ReadFeatureRange(feature, &range, &error)) status = Failure(error);
                Put(out, status);
                Put(out, range);
                return;
            }
            case Request::kDescribe: {
                const std::string name = in.Text();
                Fields(in);
                FeatureDescription description;
                const Feature feature = Named(name, &status);
                if (feature) description = DescribeFeature(device_, feature);
                Put(out, status);
                Put(out, description);
                return;
            }
            case Request::kWalk:
                Walk(in, out);
                return;
            case Request::kCheckValue:
            case Request::kSet: {
                const std::string name = in.Text();
                const std::string text = in.Text();
                Fields(in);
                std::string error;
                const Feature feature = Named(name, &status);
                // A missing feature counts as done, which keeps the status Named set; otherwise
                // Failure would replace it with an empty error.
                const bool done = !feature || (type == Request::kSet ? SetFeature(feature, text, &error)
                                                                    : CheckValueText(feature, text, &error));
                if (!done) status = Failure(error);
                Put(out, status);
                return;
            }
            case Request::kWriteOnly: {
                const std::string name = in.Text();
                Fields(in);
                const Feature feature = Named(name, &status);
                Put(out, status);
                out.Bool(feature && IsWriteOnly(feature));
                return;
            }
            case Request::kReadBack: {
                const std::string name = in.Text();
                const bool hex = in.Bool();
                Fields(in);
                std::string value, error;
                const Feature feature = Named(name, &status);
                if (feature && !ReadBack(device_, feature, hex, &value, &error)) status = Failure(error);
                Put(out, status);
                out.Text(value);
                return;
            }
            case Request::kExecute: {
                const std::string name = in.Text();
                Fields(in);
                CommandRun run;
                const Feature feature = Named(name, &status);
                // The status says only whether the feature was found; what came of the command
                // travels in run.
                if (feature) run = ExecuteCommand(device_, feature);
                Put(out, status);
                Put(out, run);
                return;
            }
            case Request::kReadRegister: {
                const uint64_t address = in.U64();
                const bool pastKeptReads = in.Bool();
                Fields(in);
                uint32_t value = 0;
                std::string error;
                // Registers are addressed directly, without Named. After a failure the value is
                // still written, so the fields stay in place.
                if (!ReadDirectRegister(device_, address, pastKeptReads, &value, &error)) status = Failure(error);
                Put(out, status);
                out.U32(value);
                return;
            }
            case Request::kWriteRegister: {
                const uint64_t address = in.U64();
                const uint32_t value = in.U32();
                Fields(in);
                std::string error;
                if (!WriteDirectRegister(device_, address, value, &error)) status = Failure(error);
                Put(out, status);
                return;
            }
            case Request::kCountSave: {
                const uint64_t limit = in.U64();
                Fields(in);
                const uint64_t count = CountSaveValues(device_, limit);
                Put(out, status);
                out.U64(count);
                return;
            }
            case Request::kSave:
                Save(in, out);
                return;
            case Request::kLoad:
                Load(in, out);
                return;
            case Request::kCounts:
                Fields(in);
                Put(out, status);
                Put(out, device_.counts());
                return;
            case Request::kClearDistinct:
                Fields(in);
                device_.ClearDistinctReads();
                Put(out, status);
                return;
            case Request::kForgetReads:
                Fields(in);
                device_.ForgetReads();
                Put(out, status);
                return;
        }
        // Every case returns, and Serve has already refused numbers outside the enum, so only a
        // request type added without a case gets here.
        CrossingLost();
    }

    // Each feature is sent as a part as soon as it is reached, so the tree is never held whole
    // here. The answer's status covers only a missing root.
    void Walk(Reader& in, Writer& out) {
        const std::string root = in.Text();
        const TreeValues values = static_cast<TreeValues>(in.Choice(static_cast<uint8_t>(TreeValues::kTyped)));
        ValueFormat format;
        Get(in, &format);
        Fields(in);
        Status status;
        const Feature feature = Named(root, &status);
        if (feature) {
            FeatureTreeVisitor visitor;
            visitor.feature = [&](const FeatureTreeEntry& entry) {
                FeatureTreeItem item = ItemOf(entry);
                // Reached after an interruption: the walk stops here.
                item.interrupted = InterruptStatus() != 0;
                // An interrupted item is still sent, but without reading its value, which would
                // cost register accesses.
                if (!item.interrupted && entry.hasValue) {
                    std::string error;
                    const bool read = values == TreeValues::kText
                                          ? FeatureValueText(entry.feature, format, &item.valueText, &error)
                                          : ReadFeatureValue(entry.feature, &item.value, &error);
                    // A value that cannot be read is a matter for its own item; the item is sent
                    // with that status.
                    if (!read) item.valueStatus = Failure(error);
                }
                Writer fields;
                Put(fields, item);
                SendPart(Part::kTreeFeature, fields);
            };
            // A category's end has no fields: the payload is the part's byte alone.
            visitor.categoryEnd = [&]() { SendPart(Part::kCategoryEnd, Writer()); };
            WalkFeatureTree(device_, feature, values != TreeValues::kNone, visitor);
        }
        Put(out, status);
    }

    void Save(Reader& in, Writer& out) {
        Fields(in);
        SaveEvents events;
        events.value = [](const std::string& name, const std::string& value) {
            Writer fields;
            fields.Text(name).Text(value);
            SendPart(Part::kSaveValue, fields);
        };
        events.failure = [](const std::string& error) {
            Writer fields;
            // The flag lets the receiver tell a save that was interrupted from a value that
            // failed, as both come as failure texts.
            fields.Text(error).Bool(InterruptStatus() != 0);
            SendPart(Part::kSaveFailure, fields);
        };
        SaveFeatures(device_, events);
        // Ok whatever happened to single values: their failures have already gone out as parts.
        Put(out, Status::Ok());
    }

    void Load(Reader& in, Writer& out) {
        // A saved value takes at least 12 bytes, so 120 bytes left allow a count of at most 10.
        // The reserve below relies on that bound.
        const uint32_t count = in.Count(4 + 4 + 4);
        std::vector<SavedValue> values;
        values.reserve(count);
        for (uint32_t i = 0; i < count && in.ok(); ++i) {
            SavedValue value;
            Get(in, &value);
            values.push_back(std::move(value));
        }
        // Every value is parsed before the first is applied, so a malformed list changes nothing
        // on the camera.
        Fields(in);
        LoadEvents events;
        const auto event = [](Part part, const SavedValue& value, const std::string& text) {
            Writer fields;
            Put(fields, value);
            fields.Text(text);
            SendPart(part, fields);
        };
        events.skipped = [&](const SavedValue& value, const std::string& note) { event(Part::kLoadSkipped, value, note); };
        events.failure = [&](const SavedValue& value, const std::string& error) {
            event(Part::kLoadFailure, value, error);
        };
        const LoadResult result = LoadFeatures(device_, values, events);
        Put(out, Status::Ok());
        Put(out, result);
    }

    // Not owned; the device must outlive the server, as the order of declarations in
    // RunEvaluatorService ensures.
    FeatureDevice& device_;
};

}  // namespace

// Returns 0 when the starter closes the pipe between messages and 1 for a message out of turn. The
// other ends do not come back here: they leave through _exit or abort.
int RunEvaluatorService(const EvaluatorServiceOptions& options) {
    gChannel = options.channel;
    // A closed pipe is an end, not a signal; a terminal shared with the
    // starter does not stop the evaluator when it writes to standard error.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    // Started before LimitMemory so that the thread's stack is already part of the size the limit
    // counts from. Detached, as nothing ever joins it: it ends with the process.
    std::thread(WatchCancels, options.cancel).detach();
    LimitMemory(options.memoryBytes);
    std::set_new_handler(OutOfMemory);
    g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), GlibFatal, nullptr);
    gEvaluatingHook = Note;
    // The device's session is the starter's: this one is never started, and
    // every register access of the device crosses the pipe.
    Session none{SessionSettings()};
    FeatureDevice device(none);
    Server server(device);
    // Stays false after a failed build, so the starter may send another description. Once true, a
    // second description is out of turn, as is a request before it.
    bool built = false;
    for (;;) {
        Message kind;
        std::string payload;
        if (!Receive(&kind, &payload)) return 0;
        if (kind == Message::kDescription && !built) {
            const Status status = Build(device, payload);
            built = status.ok();
            Writer out;
            Put(out, status);
            Send(Message::kAnswer, out.bytes());
        } else if (kind == Message::kRequest && built) {
            server.Serve(payload);
        } else {
            return 1;  // out of turn
        }
    }
}

}  // namespace zelvar::host
