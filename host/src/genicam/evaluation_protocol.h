// The messages between zelvar-evaluator and the process that starts it
// (evaluator.h): a kind byte, the payload's length (4 bytes), the payload.
// Every number is little-endian whatever the machine; a text or a byte string
// is its length (4 bytes) and its bytes; a list is its count, then its items.
// Each side bounds every length before it reads what follows, and a message
// that does not parse whole is the sender's end: the process that starts the
// evaluator treats it as hostile, as it treats the camera.
//
//   to the evaluator                      from the evaluator
//   D description: text, unusable nodes   R read: restoring, address, size      (answered a)
//   Q request: kind, sequence, cancel,    W write: restoring, address, bytes    (answered a)
//     forget, its feature, its fields     N evaluating: a feature's name (not the one noted last)
//   a access answer: result, cancel,      S / E a save's or a load's span opens, closes
//     the failure's text, bytes read      M out of memory, before it aborts
//                                         P part of an answer (a walk's feature, a save's line, ...)
//                                         A answer: the request's Status and its fields
#ifndef ZELVAR_HOST_EVALUATION_PROTOCOL_H
#define ZELVAR_HOST_EVALUATION_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zelvar/host/evaluator.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/save_file.h"
#include "zelvar/host/status.h"

namespace zelvar::host::evaluation {

enum class Message : uint8_t {
    kDescription = 'D',
    kRequest = 'Q',
    kAccessAnswer = 'a',
    kRead = 'R',
    kWrite = 'W',
    kEvaluating = 'N',
    kSpanOpen = 'S',
    kSpanClose = 'E',
    kOutOfMemory = 'M',
    kPart = 'P',
    kAnswer = 'A',
};

// The request types (docs/evaluation.md names them in a table).
enum class Request : uint8_t {
    kFind = 1,        // name -> type
    kValueText,       // name, ValueFormat -> text
    kValue,           // name -> FeatureValue
    kRange,           // name -> FeatureRange
    kDescribe,        // name -> FeatureDescription
    kWalk,            // root, TreeValues, ValueFormat -> parts: features, category ends
    kCheckValue,      // name, text -> Status
    kSet,             // name, text -> Status
    kWriteOnly,       // name -> bool
    kReadBack,        // name, hex -> text
    kExecute,         // name -> CommandRun
    kReadRegister,    // address, past kept reads -> 32-bit value
    kWriteRegister,   // address, value -> Status
    kCountSave,       // limit -> count
    kSave,            // -> parts: lines, failures
    kLoad,            // values -> parts: skipped, failures; LoadResult
    kCounts,          // -> RegisterCounts
    kClearDistinct,   // -> Status
    kForgetReads,     // -> Status
    kLast = kForgetReads,
};
const char* RequestName(Request request);

enum class Part : uint8_t {
    kTreeFeature = 1,
    kCategoryEnd,
    kSaveValue,
    kSaveFailure,
    kLoadSkipped,
    kLoadFailure,
};

inline constexpr size_t kHeaderBytes = 1 + 4;
// The longest payload each way. To the evaluator: a description of up to
// 256 MiB with its unusable nodes, a load's values. From it: a Register's
// 64 MiB as hex text (a save line, a typed value) with its name.
inline constexpr uint32_t kMaxToEvaluator = 1024u << 20;
inline constexpr uint32_t kMaxFromEvaluator = 320u << 20;
// A feature's name in an evaluating note is cut there.
inline constexpr uint32_t kMaxNoteBytes = 4096;
// A driver's failure text in an access answer is cut there.
inline constexpr uint32_t kMaxFailureTextBytes = 1024;

// A message's bytes: header and payload.
std::string Frame(Message kind, const std::string& payload);

// Builds a payload.
class Writer {
public:
    Writer& U8(uint8_t value);
    Writer& Bool(bool value) { return U8(value ? 1 : 0); }
    Writer& U32(uint32_t value);
    Writer& I32(int32_t value) { return U32(static_cast<uint32_t>(value)); }
    Writer& U64(uint64_t value);
    Writer& I64(int64_t value) { return U64(static_cast<uint64_t>(value)); }
    Writer& F64(double value);
    Writer& Text(const std::string& text);
    Writer& Bytes(const void* data, size_t size);
    const std::string& bytes() const { return bytes_; }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Reads a payload. A read past its end, a length beyond what is left or
// beyond its bound, or a value out of its range fails the reader for good:
// every later read gives zero, and why() says what was wrong first.
class Reader {
public:
    Reader(const char* data, size_t size) : at_(reinterpret_cast<const uint8_t*>(data)), left_(size) {}
    explicit Reader(const std::string& payload) : Reader(payload.data(), payload.size()) {}

    uint8_t U8();
    bool Bool();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    int64_t I64() { return static_cast<int64_t>(U64()); }
    double F64();
    std::string Text(uint32_t max = UINT32_MAX);
    // A byte string of exactly size bytes.
    bool Bytes(void* data, uint32_t size);
    // A list's count, each item at least itemBytes long: bounded by what is left.
    uint32_t Count(size_t itemBytes);
    // A number from 0 to last.
    uint8_t Choice(uint8_t last);
    void Fail(const std::string& why);

    bool ok() const { return why_.empty(); }
    // Whether the whole payload was read, and nothing failed.
    bool Done();
    const std::string& why() const { return why_; }

private:
    bool Take(size_t size, const uint8_t** at);

    const uint8_t* at_;
    size_t left_;
    std::string why_;
};

// The typed forms, written and read the same way on both sides.
void Put(Writer& out, const Status& status);
void Get(Reader& in, Status* status);
void Put(Writer& out, const ValueFormat& format);
void Get(Reader& in, ValueFormat* format);
void Put(Writer& out, const FeatureValue& value);
void Get(Reader& in, FeatureValue* value);
void Put(Writer& out, const FeatureRange& range);
void Get(Reader& in, FeatureRange* range);
void Put(Writer& out, const FeatureDescription& description);
void Get(Reader& in, FeatureDescription* description);
void Put(Writer& out, const FeatureTreeItem& item);
void Get(Reader& in, FeatureTreeItem* item);
void Put(Writer& out, const CommandRun& run);
void Get(Reader& in, CommandRun* run);
void Put(Writer& out, const SavedValue& value);
void Get(Reader& in, SavedValue* value);
void Put(Writer& out, const LoadResult& result);
void Get(Reader& in, LoadResult* result);
void Put(Writer& out, const RegisterCounts& counts);
void Get(Reader& in, RegisterCounts* counts);

}  // namespace zelvar::host::evaluation

#endif
