// What a host does with the features of a FeatureDevice: read a value as
// text or as a typed value, set one after checking it against what the
// description allows, run a command, describe a feature, walk the feature
// tree, and save and load values. Prints nothing: failures come back as
// texts, walks report through callbacks. Every value, length and name comes
// from the camera's description and is checked before it is used.
#ifndef ZELVAR_HOST_GENICAM_FEATURES_H
#define ZELVAR_HOST_GENICAM_FEATURES_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zelvar/host/feature_device.h"
#include "zelvar/host/save_file.h"

namespace zelvar::host {

// The longest Register node value read at once (JSON, save).
inline constexpr uint64_t kMaxRegisterReadBytes = 64u * 1024 * 1024;
// The longest value a text form prints: a longer string or register is
// refused before it is read.
inline constexpr uint64_t kMaxPrintedValueBytes = 64u * 1024;
// How long execute waits for a command that reads back.
inline constexpr double kCommandTimeoutSeconds = 10.0;

// The number forms of value texts: "%.10g", and decimal or 0x... hex.
std::string FormatFloat(double value);
std::string FormatInteger(int64_t value, bool hex);

// "the camera has no feature 'NAME'"
std::string NoFeatureText(const std::string& name);
// Why device.Find gives no feature: "NAME is unusable: RULE" or NoFeatureText.
std::string MissingFeatureText(const FeatureDevice& device, const std::string& name);
// "NAME is LENGTH bytes long, more than the LIMIT bytes printed"
std::string TooLongText(const std::string& name, uint64_t length, uint64_t limit);

struct ValueFormat {
    bool hex = false;                                // integers as 0x...
    uint64_t registerBytes = kMaxRegisterReadBytes;  // longer Register nodes give "(N bytes)"
    bool exact = false;                              // floats with the digits that give the same double, no unit
    uint64_t maxBytes = kMaxPrintedValueBytes;       // a longer value is refused (a register or string not read)
};

// The value in its natural form ("12", "Mono8", "1.5 ms", "true", hex
// digit pairs); false with *error when it cannot be read.
bool FeatureValueText(Feature feature, const ValueFormat& format, std::string* value, std::string* error);

// The value in its own type, for JSON and bindings.
struct FeatureValue {
    enum class Kind { kText, kBoolean, kInteger, kFloat };
    Kind kind = Kind::kText;
    std::string text;  // kText: entries, strings, registers in hex
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string unit;  // kInteger and kFloat: empty when the description gives none
    // A value the camera should not hold (a Boolean neither on nor off, an
    // enumeration value without an entry): ReadFeatureValue fails, naming
    // it, with fault set and the raw value.
    bool fault = false;
    int64_t raw = 0;
};
bool ReadFeatureValue(Feature feature, FeatureValue* value, std::string* error);

// Why the feature cannot be written now, or empty.
std::string NotWritableReason(Feature feature);
bool IsWriteOnly(Feature feature);

// Writes text to the feature after checking it against the feature's type,
// access, lock, range, increment and entries; false with *error (the
// reason) when refused or when the write fails.
bool SetFeature(Feature feature, const std::string& text, std::string* error);

// The value as the camera holds it now, past the kept reads.
bool ReadBack(FeatureDevice& device, Feature feature, bool hex, std::string* value, std::string* error);

// Runs a command feature. A command whose value register reads back is
// polled until the camera is done (polls > 0), for up to kCommandTimeoutSeconds.
struct CommandRun {
    bool ok = false;
    int polls = 0;      // 0: not polled (the command does not read back)
    std::string error;  // when not ok
};
CommandRun ExecuteCommand(FeatureDevice& device, Feature command);

// What a feature's value may be now (get --range): an integer's minimum,
// maximum and increment; a float's minimum and maximum, and its increment
// where the description gives one; an enumeration's entries available now.
// Read only when asked: a range may take register reads of its own.
struct FeatureRange {
    enum class Kind { kNone, kInteger, kFloat, kEntries };  // kNone: a type without a range
    Kind kind = Kind::kNone;
    int64_t imin = 0, imax = 0, increment = 1;
    double min = 0, max = 0;
    bool haveFloatIncrement = false;
    double floatIncrement = 0;
    std::vector<std::string> entries;
};
bool ReadFeatureRange(Feature feature, FeatureRange* range, std::string* error);

// R[ADDRESS] in place of a feature name, as GenICam tools take it: the
// camera's 32-bit register at ADDRESS (a little-endian word), read and
// written through the device's register access (its kept reads included).
inline constexpr uint64_t kLastDirectRegister = 0x7FFFFFFFFFFFFFFCull;  // its 4 bytes end at the last address
inline constexpr char kDirectRegisterType[] = "DirectRegister";  // its type where a feature's is named
// Whether name has the form R[...], which no feature's name has.
bool IsDirectRegisterName(const std::string& name);
// R[ADDRESS] read: ADDRESS decimal or 0x..., 0 to kLastDirectRegister; false
// with *error naming what is wrong.
bool ParseDirectRegister(const std::string& name, uint64_t* address, std::string* error);
// "R[0x10410]": the name as the tool prints it.
std::string DirectRegisterName(uint64_t address);
// pastKeptReads: from the camera, not from the reads kept (a read-back).
bool ReadDirectRegister(FeatureDevice& device, uint64_t address, bool pastKeptReads, uint32_t* value,
                        std::string* error);
// A value for R[ADDRESS]=VALUE: 0 to 0xFFFFFFFF, decimal or 0x..., and not
// on the link rate's registers (0x700 to 0x713: baud changes the rate).
bool CheckDirectRegisterValue(uint64_t address, const std::string& text, uint32_t* value, std::string* error);
bool WriteDirectRegister(FeatureDevice& device, uint64_t address, uint32_t value, std::string* error);

// What describe tells of a feature.
struct FeatureDescription {
    std::string name, displayName, toolTip, description, type, access, visibility, lockedBy, availableIf, unit;
    bool locked = false;  // locked now (by lockedBy): access is then RO
    std::vector<std::pair<std::string, int64_t>> entries;  // name, value
    bool haveRange = false, integer = false;
    double min = 0, max = 0;
    int64_t imin = 0, imax = 0, increment = 0;
    bool haveFloatIncrement = false;  // a float's increment, where the description gives one
    double floatIncrement = 0;
    bool haveRegister = false;
    uint64_t address = 0, length = 0;
    std::string registerNode, index;  // registerNode empty: the feature is the register
    std::vector<std::string> selectedBy;
};
FeatureDescription DescribeFeature(FeatureDevice& device, Feature feature);

// An entry of an enumeration, as the tree lists it.
struct EnumEntryState {
    std::string name;
    bool haveValue = false;  // the entry's value, where the description gives one that evaluates
    int64_t value = 0;
    bool implemented = false;
    bool available = false;
    std::string unusable;  // the rule the entry's node breaks: not evaluated
};

// One feature of a walk down the tree.
struct FeatureTreeEntry {
    Feature feature;
    int depth = 0;
    bool implemented = false;
    bool available = false;
    bool hasValue = false;       // with values asked for: one to read (not a category, command or write-only)
    bool opensCategory = false;  // its features follow, then categoryEnd
    bool repeatsAncestor = false;  // a category already open above it: a cycle, not opened again
    std::string unusable;        // the rule the node breaks: it is not evaluated, the flags above stay false
    // A feature that is implemented and available (not a category): its
    // access now, "RW", "RO" or "WO" ("RO" while locked), and the feature
    // that locks it (empty when not locked).
    std::string access, lockedBy;
    // An enumeration that is implemented and available: its entries, in the
    // description's order.
    std::vector<EnumEntryState> entries;
};
struct FeatureTreeVisitor {
    std::function<void(const FeatureTreeEntry&)> feature;
    std::function<void()> categoryEnd;
};
// From root down, each feature before the features of its category, in the
// categories' order, nested no deeper than 32; a category that holds one of
// the categories above it is listed but not opened again.
void WalkFeatureTree(FeatureDevice& device, Feature root, bool values, const FeatureTreeVisitor& visitor);

// save: the features a camera keeps as its settings, below Root in the
// order of the description (no unusable one): those the description marks
// Streamable, or, where it marks none, every readable and writable feature
// whose register it lets cache (a NoCache register holds a running count or a
// trigger, not a setting); never a command, the link rate (a feature on the
// baud registers 0x700-0x713) or a lock (the pIsLocked of another feature).
// A selected feature is saved once for each value of its selectors (each
// selector's value given before, and put back after). Stops at an
// interruption.
struct SaveEvents {
    std::function<void(const std::string& name, const std::string& value)> value;  // one line of the save
    std::function<void(const std::string& error)> failure;                         // a value not saved
};
void SaveFeatures(FeatureDevice& device, const SaveEvents& events);
// The most lines a save writes; a description whose selectors multiply past
// it is refused before the save sets one selector.
inline constexpr uint64_t kMaxSaveValues = 100000;
// The lines a save of the device writes, from its selectors' domains as they
// are now, reading and writing nothing but the selectors' ranges; a figure
// above limit only says that it is above.
uint64_t CountSaveValues(FeatureDevice& device, uint64_t limit);

// Whether text is a value of the feature's type as set takes it (an entry, a
// boolean, a number, hex bytes of the register's length); its range and
// whether it can be written now are for the write to tell. *error: why not.
bool CheckValueText(Feature feature, const std::string& text, std::string* error);

// load: the values of a save file (save_file.h), in their order, written
// where they differ from what the camera holds. First every value is checked
// and compared without a write: a feature the camera does not have, a value
// not of its type, or a value that differs for a feature that cannot be
// written now (read-only, locked) refuses the whole load. Selectors are moved
// on this side only where every feature they select takes its register's
// address from them, so that a comparison writes nothing; each is written
// (if it differs) at its last line. An interruption stops the writes and puts
// every register the load wrote back to what it held before.
struct LoadEvents {
    std::function<void(const SavedValue& value, const std::string& note)> skipped;  // not loaded, by rule
    std::function<void(const SavedValue& value, const std::string& error)> failure;  // a write that failed
};
struct LoadResult {
    std::vector<std::pair<int, std::string>> refusals;  // line, why: nothing was written
    uint64_t values = 0;   // the file's values to load
    uint64_t same = 0;     // already as the file has them
    uint64_t written = 0;  // written
    uint64_t failed = 0;
    bool interrupted = false;
    uint64_t putBack = 0;        // registers written back after an interruption
    bool putBackFailed = false;  // one of them could not be
};
LoadResult LoadFeatures(FeatureDevice& device, const std::vector<SavedValue>& values, const LoadEvents& events);

// load: one line of a save, its line ends removed, its escapes read back
// (safe_text.h), set as it stands; number for messages.
enum class LoadOutcome { kSkipped, kSet, kFailed };  // kSkipped: empty or a # comment
// escaped: the file carries kSaveEscapedMark.
LoadOutcome LoadLine(FeatureDevice& device, const std::string& line, int number, std::string* error,
                     bool escaped = true);

}  // namespace zelvar::host

#endif
