// The GenICam evaluation of a feature device as a service: zelvar-evaluator,
// a program of its own, evaluates the camera's description with Aravis and
// answers typed requests; this process keeps the session, the port and the
// camera's link rate, and makes every driver call the evaluator asks for.
// Aravis trusts the description: what the structure check
// (description_check.h) cannot rule out, a formula that traps at run time, an
// evaluation that never ends, a fault of Aravis not yet known, takes down the
// evaluator, never the process that holds the port.
//
// The evaluator is started with posix_spawn (no fork: a threaded program may
// use it), in a process group of its own, so that the terminal's Ctrl-C
// reaches this process only; the cancel goes over a pipe. It limits its own
// memory when it starts, and it ends when its pipes close, however this
// process ends. It lives from one request to the next: the watchdog counts
// from a request to its answer, never while the evaluator waits.
//
// Every call below is one request, or a few; each gives a Status, or a
// Result with the answer. When the evaluator dies, hangs or breaks the
// protocol during a request, that request fails with the text naming the
// feature ("evaluating ExposureTime crashed (SIGFPE)"), ended() holds until
// the next BeginUnit, and every request until then fails the same way; the
// first request after it starts a fresh evaluator on the same checked
// description. See docs/evaluation.md.
#ifndef ZELVAR_HOST_EVALUATOR_H
#define ZELVAR_HOST_EVALUATOR_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/host/feature_device.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/save_file.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

struct EvaluationLimits {
    // Evaluation time within a request (the driver calls made for it not
    // counted) between two register accesses or two features, before the
    // evaluator is ended.
    double watchdogSeconds = 5.0;
    // The same after an interruption.
    double interruptedSeconds = 0.5;
    // How far the evaluator's address space may grow beyond its size when it
    // starts; 0 for no limit (sanitizer builds have none).
    uint64_t memoryBytes = 2ull << 30;
};
// The defaults, with ZELVAR_CLP_EVALUATION_SECONDS (the watchdog, seconds)
// and ZELVAR_CLP_EVALUATION_MEMORY_MB (the memory limit, MiB) when set to a
// number; *error names a value that is not one.
EvaluationLimits EvaluationLimitsFromEnvironment(std::string* error);

// How the evaluator ended a request it did not answer.
struct EvaluationEnd {
    enum class Kind {
        kCrashed,      // a signal ended it (signal)
        kHung,         // the watchdog ended it
        kOutOfMemory,  // its memory limit was reached
        kFailed,       // it could not start, exited, or broke the protocol (text says which)
    };
    Kind kind = Kind::kFailed;
    int signal = 0;
    std::string feature;  // the feature evaluated when it ended; "" for the description
    uint32_t putBack = 0;  // registers a save or a load had written, put back by this process
    uint32_t putBackFailed = 0;
    // "evaluating ExposureTime crashed (SIGFPE)", with "; the registers the
    // command had written were put back (N)" when some were.
    std::string text;
};

// Where zelvar-evaluator is: ZELVAR_EVALUATOR when set; else beside the code
// that starts it (the shared object holding this library, or the running
// program), then where the install puts it from the program's folder
// (../lib/<multiarch>/zelvar/ for the Debian package). Empty when it is in
// none of them, *searched listing where it looked.
std::string FindEvaluatorProgram(std::vector<std::string>* searched);

struct EvaluatorSettings {
    EvaluationLimits limits;
    std::string program;  // empty: FindEvaluatorProgram
    // The interruption to pass on as a cancel: 0 while there is none, else the
    // exit status it asks for (130, 143). Empty: InterruptStatus().
    std::function<int()> cancelled;
};

// What a walk reads of a feature with values asked for.
enum class TreeValues {
    kNone,
    kText,   // FeatureValueText with the walk's ValueFormat
    kTyped,  // ReadFeatureValue
};

// One feature of a walk down the tree (FeatureTreeEntry, by name).
struct FeatureTreeItem {
    std::string name, type;
    int depth = 0;
    bool implemented = false;
    bool available = false;
    bool hasValue = false;
    bool opensCategory = false;  // its features follow, then a category end
    bool repeatsAncestor = false;
    std::string unusable;
    std::string access, lockedBy;
    std::vector<EnumEntryState> entries;
    // Reached after an interruption: the walk stops here; not read, not to be listed.
    bool interrupted = false;
    // With values and hasValue: the read's outcome (kInterrupted when an
    // interruption cut it short), and the value in the form asked for.
    Status valueStatus;
    std::string valueText;
    FeatureValue value;  // on failure: fault and raw for a value the camera should not hold
};

struct FeatureTreeEvents {
    std::function<void(const FeatureTreeItem&)> feature;
    std::function<void()> categoryEnd;
};

struct SaveLineEvents {
    std::function<void(const std::string& name, const std::string& value)> value;
    // interrupted: the failure came after an interruption (a read it cut short).
    std::function<void(const std::string& error, bool interrupted)> failure;
};

class Evaluator {
public:
    // device: opened with startEvaluator false (the description and its
    // check); it and its session outlive the evaluator.
    explicit Evaluator(FeatureDevice& device, EvaluatorSettings settings = {});
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;
    // Ends the evaluator: its pipes closed, the process waited for.
    ~Evaluator();

    // Starts the evaluator and builds the Aravis device on the description,
    // unless it runs already. Every request starts it as well.
    Status Start();
    // A new unit of requests (a command chain, a shell line, a call of a
    // binding): the kept reads are forgotten before the next request, and an
    // evaluator that ended lets the next request start a fresh one.
    void BeginUnit();
    // The evaluator ended a request of this unit: end() says how.
    bool ended() const { return ended_; }
    const EvaluationEnd& end() const { return end_; }
    // Whether an evaluator process runs now.
    bool running() const;

    // The feature's type ("Integer", ...); fails with MissingFeatureText when
    // the description has no usable feature of that name.
    Result<std::string> Find(const std::string& name);
    Result<std::string> ValueText(const std::string& name, const ValueFormat& format);
    // The value in its own type; on failure *value still holds fault and raw
    // for a value the camera should not hold.
    Status Value(const std::string& name, FeatureValue* value);
    Result<FeatureRange> Range(const std::string& name);
    Result<FeatureDescription> Describe(const std::string& name);
    // The walk from root down (WalkFeatureTree), each feature streamed as the
    // evaluator reaches it.
    Status Walk(const std::string& root, TreeValues values, const ValueFormat& format,
                const FeatureTreeEvents& events);
    Status CheckValue(const std::string& name, const std::string& text);
    Status Set(const std::string& name, const std::string& text);
    Result<bool> WriteOnly(const std::string& name);
    Result<std::string> ReadBack(const std::string& name, bool hex);
    // status: the request; value: the command's own outcome.
    Result<CommandRun> Execute(const std::string& name);
    // R[ADDRESS] (genicam_features.h).
    Result<uint32_t> ReadRegister(uint64_t address, bool pastKeptReads);
    Status WriteRegister(uint64_t address, uint32_t value);
    Result<uint64_t> CountSaveValues(uint64_t limit);
    Status Save(const SaveLineEvents& events);
    Result<LoadResult> Load(const std::vector<SavedValue>& values, const LoadEvents& events);
    Result<RegisterCounts> Counts();
    Status ClearDistinctReads();
    Status ForgetReads();

    // The in-process part of the device: the check's verdict on a name.
    std::string Unusable(const std::string& name) const { return device_.Unusable(name); }

private:
    struct Process;  // the running evaluator and what this side keeps of it
    class Call;      // one request, from its fields to its answer
    enum class Cause { kGone, kHung, kMalformed };

    int Cancelled() const;
    Status Launch();
    // Sends message and serves the evaluator until it answers: true with
    // *answer, false once it ended (end_).
    bool Serve(const std::string& message, const std::function<bool(uint8_t part, const char* data, size_t size)>& parts,
               std::string* answer);
    bool SendMessage(const std::string& message);
    // The evaluator ended during a request: ended_ and end_ set, what a save
    // or a load had written put back, the process reaped.
    bool End(Cause cause, const std::string& why = std::string());
    void PutBack(EvaluationEnd* end);
    void Stop();

    FeatureDevice& device_;
    EvaluatorSettings settings_;
    std::unique_ptr<Process> process_;
    bool ended_ = false;
    EvaluationEnd end_;
    bool forgetPending_ = false;
    uint32_t sequence_ = 0;  // of the request being served; 0 while the device is built
};

}  // namespace zelvar::host

#endif
