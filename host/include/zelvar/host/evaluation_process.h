// The GenICam evaluation of a feature device in a child process. The camera's
// description is evaluated by Aravis, which trusts it: what the structure
// check (description_check.h) cannot rule out, a formula that traps at run
// time or a fault of Aravis not yet known, must not take down the process
// that holds the port and the camera's link rate.
//
// RunEvaluation forks. The child builds the evaluator and runs the body; each
// of its register accesses crosses a socket to the parent, which makes the
// driver call on the session's port and answers. The parent watches: a
// child that runs longer than the watchdog without a register access or a
// new feature, or that dies, is ended, and the parent puts back what a
// save or a load had written. An interruption reaches the child, which stops
// at its next register access and puts back what it moved, its requests then
// marked as restoring; a child that makes no access within the grace after
// an interruption is ended at once. The link rate stays with the parent's
// owner throughout.
//
// Cost: one fork per run (a few milliseconds), and per register access two
// socket messages (a few microseconds), against a frame on the serial line
// of a millisecond or more. See docs/evaluation.md.
#ifndef ZELVAR_HOST_EVALUATION_PROCESS_H
#define ZELVAR_HOST_EVALUATION_PROCESS_H

#include <stdint.h>

#include <functional>
#include <string>

#include "zelvar/host/feature_device.h"

namespace zelvar::host {

struct EvaluationLimits {
    // Evaluation time (the parent's driver calls not counted) between two
    // register accesses or two features, before the child is ended.
    double watchdogSeconds = 5.0;
    // The same after an interruption.
    double interruptedSeconds = 0.5;
    // The child's address space; 0 for no limit (sanitizer builds have none).
    uint64_t memoryBytes = 2ull << 30;
};
// The defaults, with ZELVAR_CLP_EVALUATION_SECONDS (the watchdog, seconds)
// and ZELVAR_CLP_EVALUATION_MEMORY_MB (the memory limit, MiB) when set to a
// number; *error names a value that is not one.
EvaluationLimits EvaluationLimitsFromEnvironment(std::string* error);

struct EvaluationEnd {
    enum class Kind {
        kReturned,     // the body returned status
        kCrashed,      // a signal ended the child (signal)
        kHung,         // the watchdog ended it
        kOutOfMemory,  // its memory limit was reached
        kFailed,       // no child (text says why), or the crossing broke
    };
    Kind kind = Kind::kFailed;
    int status = 0;
    int signal = 0;
    std::string feature;  // the feature evaluated when it ended; "" for the description
    uint32_t putBack = 0;  // registers a save or a load had written, put back by the parent
    uint32_t putBackFailed = 0;
    // For every kind but kReturned: "evaluating ExposureTime crashed (SIGFPE)"...
    std::string text;
};

// device: opened with startEvaluator false; its session stays in this
// process. body runs in the child, after the child's register access is set
// to cross; it starts the evaluator (FeatureDevice::StartEvaluator) and
// gives the exit status. Its output goes to the inherited standard streams.
EvaluationEnd RunEvaluation(FeatureDevice& device, const EvaluationLimits& limits, const std::function<int()>& body);

}  // namespace zelvar::host

#endif
