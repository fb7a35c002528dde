/*
 * Turns the messages between the host and an evaluation in another process into bytes and back. A
 * Writer appends fields, lowest byte first, and Frame puts the message's kind and length in front.
 * A Reader takes the fields out again and checks each length against the bytes left; after its
 * first failure it yields zeros and empty texts, so a caller can read a whole structure and check
 * once at the end. Every structure has a Put and a Get, which must name the same fields in the
 * same order, as nothing in the bytes tells one field from another.
 */
#include "genicam/evaluation_protocol.h"

#include <string.h>

namespace zelvar::host::evaluation {

namespace {

// The low bytes first, on any machine: 300 in 4 bytes is 44, 1, 0, 0. Higher bytes than asked for
// are dropped.
void Put(uint8_t* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

void PutTexts(Writer& out, const std::vector<std::string>& texts) {
    out.U32(static_cast<uint32_t>(texts.size()));
    for (const std::string& text : texts) out.Text(text);
}
void GetTexts(Reader& in, std::vector<std::string>* texts) {
    // A text takes at least the 4 bytes of its length, so Count refuses a number that the
    // remaining bytes cannot hold, and reserve is not led to a huge allocation by a bad one.
    const uint32_t count = in.Count(4);
    texts->clear();
    texts->reserve(count);
    // Stops at the first failure. The list may then be short or end in an empty text, so it counts
    // only when the reader is still ok.
    for (uint32_t i = 0; i < count && in.ok(); ++i) texts->push_back(in.Text());
}

}  // namespace

// The switch has no default, so a compiler can warn when a new Request has no name here; the "?"
// after it serves a value that is none of the enumerators.
const char* RequestName(Request request) {
    switch (request) {
        case Request::kFind: return "find";
        case Request::kValueText: return "value text";
        case Request::kValue: return "value";
        case Request::kRange: return "range";
        case Request::kDescribe: return "describe";
        case Request::kWalk: return "walk";
        case Request::kCheckValue: return "check value";
        case Request::kSet: return "set";
        case Request::kWriteOnly: return "write-only";
        case Request::kReadBack: return "read back";
        case Request::kExecute: return "execute";
        case Request::kReadRegister: return "read register";
        case Request::kWriteRegister: return "write register";
        case Request::kCountSave: return "count save values";
        case Request::kSave: return "save";
        case Request::kLoad: return "load";
        case Request::kCounts: return "counts";
        case Request::kClearDistinct: return "clear distinct reads";
        case Request::kForgetReads: return "forget reads";
    }
    return "?";
}

// One byte of kind, then the payload's length in 4 bytes, then the payload. The length leaves out
// the header: a payload of 300 bytes is announced as 300.
std::string Frame(Message kind, const std::string& payload) {
    std::string bytes(kHeaderBytes, '\0');
    bytes[0] = static_cast<char>(kind);
    uint8_t length[4];
    Put(length, payload.size(), 4);
    memcpy(&bytes[1], length, 4);
    bytes += payload;
    return bytes;
}

// ---- Writer ------------------------------------------------------------------------------------

Writer& Writer::U8(uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
}

Writer& Writer::U32(uint32_t value) {
    uint8_t at[4];
    Put(at, value, 4);
    bytes_.append(reinterpret_cast<const char*>(at), 4);
    return *this;
}

Writer& Writer::U64(uint64_t value) {
    uint8_t at[8];
    Put(at, value, 8);
    bytes_.append(reinterpret_cast<const char*>(at), 8);
    return *this;
}

Writer& Writer::F64(double value) {
    // The bit pattern is carried, not a decimal text, so that NaN, infinities and -0.0 arrive
    // unchanged. Reader::F64 reverses it.
    uint64_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value), "a double is 8 bytes");
    memcpy(&bits, &value, sizeof(bits));
    return U64(bits);
}

Writer& Writer::Text(const std::string& text) { return Bytes(text.data(), text.size()); }

Writer& Writer::Bytes(const void* data, size_t size) {
    // The length goes first, so an empty text still takes 4 bytes; the minimum sizes given to
    // Count rest on this.
    U32(static_cast<uint32_t>(size));
    bytes_.append(static_cast<const char*>(data), size);
    return *this;
}

// ---- Reader ------------------------------------------------------------------------------------

void Reader::Fail(const std::string& why) {
    // The first reason is kept, because later failures merely follow from it. Setting left_ to 0
    // makes sure that nothing more is taken from the bytes.
    if (why_.empty()) why_ = why;
    left_ = 0;
}

// The one place where the position moves. *at points into the reader's own bytes without a copy,
// so it must be used while they exist. A failed call leaves *at as it was and moves nothing.
bool Reader::Take(size_t size, const uint8_t** at) {
    if (!ok()) return false;
    if (size > left_) {
        Fail("it ends inside a field");
        return false;
    }
    *at = at_;
    at_ += size;
    left_ -= size;
    return true;
}

uint8_t Reader::U8() {
    const uint8_t* at = nullptr;
    // A failed read gives 0, which a sent 0 gives too; ok() or Done() tells them apart.
    return Take(1, &at) ? at[0] : 0;
}

// Takes 0 and 1; any other byte, such as 2, is a failure and not true.
bool Reader::Bool() { return Choice(1) != 0; }

// For a byte that becomes an enumerator. last is the highest value allowed, and a failure gives 0,
// so the caller's cast does not see a number beyond last.
uint8_t Reader::Choice(uint8_t last) {
    const uint8_t value = U8();
    if (value > last) Fail("a field holds " + std::to_string(value) + ", beyond its last value " + std::to_string(last));
    return ok() ? value : 0;
}

uint32_t Reader::U32() {
    const uint8_t* at = nullptr;
    return Take(4, &at) ? static_cast<uint32_t>(Get(at, 4)) : 0;
}

uint64_t Reader::U64() {
    const uint8_t* at = nullptr;
    return Take(8, &at) ? Get(at, 8) : 0;
}

double Reader::F64() {
    const uint64_t bits = U64();
    double value = 0;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string Reader::Text(uint32_t max) {
    const uint32_t size = U32();
    if (!ok()) return std::string();
    // Checked before Take, so a text within the message but over its limit is refused too, with a
    // reason that names both sizes.
    if (size > max) {
        Fail("a text of " + std::to_string(size) + " bytes, more than its " + std::to_string(max));
        return std::string();
    }
    const uint8_t* at = nullptr;
    if (!Take(size, &at)) return std::string();
    return std::string(reinterpret_cast<const char*>(at), size);
}

bool Reader::Bytes(void* data, uint32_t size) {
    const uint32_t given = U32();
    // The receiver fixes the size, since data has room for that many bytes. If 8 come where 4
    // belong, the reader fails, Take then returns false, and data is left untouched.
    if (ok() && given != size) Fail(std::to_string(given) + " bytes where " + std::to_string(size) + " belong");
    const uint8_t* at = nullptr;
    if (!Take(size, &at)) return false;
    memcpy(data, at, size);
    return true;
}

uint32_t Reader::Count(size_t itemBytes) {
    const uint32_t count = U32();
    // itemBytes is the least one item can take. Dividing what is left avoids a product that could
    // overflow: with 40 bytes left and 4 per item, 10 items pass and 11 fail. An itemBytes of 0
    // leaves the count unchecked.
    if (ok() && itemBytes != 0 && count > left_ / itemBytes) {
        Fail("a list of " + std::to_string(count) + " items in " + std::to_string(left_) + " bytes");
    }
    return ok() ? count : 0;
}

bool Reader::Done() {
    // To be called after the last field. Bytes left over mean that the two ends disagree about the
    // message's form, even though each field could be read.
    if (ok() && left_ != 0) Fail(std::to_string(left_) + " bytes after its last field");
    return ok();
}

// ---- Typed forms -------------------------------------------------------------------------------

void Put(Writer& out, const Status& status) {
    out.U8(static_cast<uint8_t>(status.outcome)).Text(status.text).Text(status.hint).I32(status.code);
    out.U8(static_cast<uint8_t>(status.cause));
}
void Get(Reader& in, Status* status) {
    // The limit is the last enumerator by name. One added after kInterrupted would be refused here
    // until this line names it; the same holds for the other Choice calls below.
    status->outcome = static_cast<Status::Outcome>(in.Choice(static_cast<uint8_t>(Status::Outcome::kInterrupted)));
    status->text = in.Text();
    status->hint = in.Text();
    status->code = in.I32();
    status->cause = static_cast<Status::Cause>(in.Choice(static_cast<uint8_t>(Status::Cause::kNotOnThisPlatform)));
}

void Put(Writer& out, const ValueFormat& format) {
    out.Bool(format.hex).U64(format.registerBytes).Bool(format.exact).U64(format.maxBytes);
}
void Get(Reader& in, ValueFormat* format) {
    format->hex = in.Bool();
    format->registerBytes = in.U64();
    format->exact = in.Bool();
    format->maxBytes = in.U64();
}

void Put(Writer& out, const FeatureValue& value) {
    out.U8(static_cast<uint8_t>(value.kind)).Text(value.text).Bool(value.boolean).I64(value.integer).F64(value.number);
    out.Text(value.unit).Bool(value.fault).I64(value.raw);
}
void Get(Reader& in, FeatureValue* value) {
    value->kind = static_cast<FeatureValue::Kind>(in.Choice(static_cast<uint8_t>(FeatureValue::Kind::kFloat)));
    value->text = in.Text();
    value->boolean = in.Bool();
    value->integer = in.I64();
    value->number = in.F64();
    value->unit = in.Text();
    value->fault = in.Bool();
    value->raw = in.I64();
}

void Put(Writer& out, const FeatureRange& range) {
    out.U8(static_cast<uint8_t>(range.kind)).I64(range.imin).I64(range.imax).I64(range.increment);
    out.F64(range.min).F64(range.max).Bool(range.haveFloatIncrement).F64(range.floatIncrement);
    PutTexts(out, range.entries);
}
void Get(Reader& in, FeatureRange* range) {
    range->kind = static_cast<FeatureRange::Kind>(in.Choice(static_cast<uint8_t>(FeatureRange::Kind::kEntries)));
    range->imin = in.I64();
    range->imax = in.I64();
    range->increment = in.I64();
    range->min = in.F64();
    range->max = in.F64();
    range->haveFloatIncrement = in.Bool();
    range->floatIncrement = in.F64();
    GetTexts(in, &range->entries);
}

void Put(Writer& out, const FeatureDescription& d) {
    // The order of this list is the order in the bytes; the list in Get must match it, or the
    // texts would change places without a failure.
    for (const std::string* text : {&d.name, &d.displayName, &d.toolTip, &d.description, &d.type, &d.access,
                                    &d.visibility, &d.lockedBy, &d.availableIf, &d.unit}) {
        out.Text(*text);
    }
    out.Bool(d.locked);
    out.U32(static_cast<uint32_t>(d.entries.size()));
    for (const auto& entry : d.entries) out.Text(entry.first).I64(entry.second);
    out.Bool(d.haveRange).Bool(d.integer).F64(d.min).F64(d.max).I64(d.imin).I64(d.imax).I64(d.increment);
    out.Bool(d.haveFloatIncrement).F64(d.floatIncrement);
    out.Bool(d.haveRegister).U64(d.address).U64(d.length).Text(d.registerNode).Text(d.index);
    PutTexts(out, d.selectedBy);
}
void Get(Reader& in, FeatureDescription* d) {
    for (std::string* text : {&d->name, &d->displayName, &d->toolTip, &d->description, &d->type, &d->access,
                              &d->visibility, &d->lockedBy, &d->availableIf, &d->unit}) {
        *text = in.Text();
    }
    d->locked = in.Bool();
    // The smallest entry is an empty text, 4 bytes, and its 8-byte value.
    const uint32_t entries = in.Count(4 + 8);
    d->entries.clear();
    for (uint32_t i = 0; i < entries && in.ok(); ++i) {
        // Name and value are read in two statements, since C++ does not fix the order in which a
        // call's arguments are evaluated.
        std::string name = in.Text();
        const int64_t value = in.I64();
        d->entries.emplace_back(std::move(name), value);
    }
    d->haveRange = in.Bool();
    d->integer = in.Bool();
    d->min = in.F64();
    d->max = in.F64();
    d->imin = in.I64();
    d->imax = in.I64();
    d->increment = in.I64();
    d->haveFloatIncrement = in.Bool();
    d->floatIncrement = in.F64();
    d->haveRegister = in.Bool();
    d->address = in.U64();
    d->length = in.U64();
    d->registerNode = in.Text();
    d->index = in.Text();
    GetTexts(in, &d->selectedBy);
}

void Put(Writer& out, const FeatureTreeItem& item) {
    out.Text(item.name).Text(item.type).U32(static_cast<uint32_t>(item.depth));
    out.Bool(item.implemented).Bool(item.available).Bool(item.hasValue).Bool(item.opensCategory);
    out.Bool(item.repeatsAncestor).Text(item.unusable).Text(item.access).Text(item.lockedBy);
    out.U32(static_cast<uint32_t>(item.entries.size()));
    // The entries are written out here and not through a Put of their own; the least size given to
    // Count in Get has to follow a change of their fields.
    for (const EnumEntryState& entry : item.entries) {
        out.Text(entry.name).Bool(entry.haveValue).I64(entry.value).Bool(entry.implemented).Bool(entry.available);
        out.Text(entry.unusable);
    }
    out.Bool(item.interrupted);
    Put(out, item.valueStatus);
    out.Text(item.valueText);
    Put(out, item.value);
}
void Get(Reader& in, FeatureTreeItem* item) {
    item->name = in.Text();
    item->type = in.Text();
    const uint32_t depth = in.U32();
    // Fail does not leave the function: the remaining fields read as zero or empty, and the caller
    // learns of it from ok() or Done().
    if (depth > 1024) in.Fail("a depth of " + std::to_string(depth));
    item->depth = static_cast<int>(depth);
    item->implemented = in.Bool();
    item->available = in.Bool();
    item->hasValue = in.Bool();
    item->opensCategory = in.Bool();
    item->repeatsAncestor = in.Bool();
    item->unusable = in.Text();
    item->access = in.Text();
    item->lockedBy = in.Text();
    // An empty name, haveValue, the value, implemented, available and an empty unusable text: 19
    // bytes at least.
    const uint32_t entries = in.Count(4 + 1 + 8 + 1 + 1 + 4);
    item->entries.clear();
    item->entries.reserve(entries);
    for (uint32_t i = 0; i < entries && in.ok(); ++i) {
        EnumEntryState entry;
        entry.name = in.Text();
        entry.haveValue = in.Bool();
        entry.value = in.I64();
        entry.implemented = in.Bool();
        entry.available = in.Bool();
        entry.unusable = in.Text();
        item->entries.push_back(std::move(entry));
    }
    item->interrupted = in.Bool();
    // The nested status and value use their own Get, so a field added to either is carried in an
    // item as well.
    Get(in, &item->valueStatus);
    item->valueText = in.Text();
    Get(in, &item->value);
}

void Put(Writer& out, const CommandRun& run) { out.Bool(run.ok).I32(run.polls).Text(run.error); }
void Get(Reader& in, CommandRun* run) {
    run->ok = in.Bool();
    run->polls = in.I32();
    run->error = in.Text();
}

void Put(Writer& out, const SavedValue& value) { out.I32(value.line).Text(value.name).Text(value.value); }
void Get(Reader& in, SavedValue* value) {
    value->line = in.I32();
    value->name = in.Text();
    value->value = in.Text();
}

void Put(Writer& out, const LoadResult& result) {
    out.U32(static_cast<uint32_t>(result.refusals.size()));
    for (const auto& refusal : result.refusals) out.I32(refusal.first).Text(refusal.second);
    out.U64(result.values).U64(result.same).U64(result.written).U64(result.failed).Bool(result.interrupted);
    out.U64(result.putBack).Bool(result.putBackFailed);
}
void Get(Reader& in, LoadResult* result) {
    // The line's 4 bytes and an empty text's 4. As in the entries above, line and text are read in
    // separate statements to keep their order.
    const uint32_t refusals = in.Count(4 + 4);
    result->refusals.clear();
    for (uint32_t i = 0; i < refusals && in.ok(); ++i) {
        const int line = in.I32();
        std::string why = in.Text();
        result->refusals.emplace_back(line, std::move(why));
    }
    result->values = in.U64();
    result->same = in.U64();
    result->written = in.U64();
    result->failed = in.U64();
    result->interrupted = in.Bool();
    result->putBack = in.U64();
    result->putBackFailed = in.Bool();
}

// Six fields of 8 bytes, 48 in all, with no list or text among them.
void Put(Writer& out, const RegisterCounts& counts) {
    out.U64(counts.reads).U64(counts.readBytes).U64(counts.writes).U64(counts.keptReads);
    out.U64(counts.distinctReads).U64(counts.distinctReadBytes);
}
void Get(Reader& in, RegisterCounts* counts) {
    counts->reads = in.U64();
    counts->readBytes = in.U64();
    counts->writes = in.U64();
    counts->keptReads = in.U64();
    counts->distinctReads = in.U64();
    counts->distinctReadBytes = in.U64();
}

}  // namespace zelvar::host::evaluation
