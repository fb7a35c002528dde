// The evaluator's side of the evaluation service (evaluator.h): what
// zelvar-evaluator runs. It serves the requests of the process that started
// it on one pipe and takes that process's cancels from another; it has no
// session, no port and no driver of its own: every register access crosses to
// the starter. It ends when the pipes close.
#ifndef ZELVAR_HOST_EVALUATOR_SERVICE_H
#define ZELVAR_HOST_EVALUATOR_SERVICE_H

#include <stdint.h>

namespace zelvar::host {

struct EvaluatorServiceOptions {
    int channel = -1;  // requests and answers
    int cancel = -1;   // cancels; its end is the starter's end
    // How far the address space may grow beyond its size at the start; 0 for no limit.
    uint64_t memoryBytes = 0;
};

// Serves until the starter closes the pipes; gives the exit status (0, or 1
// when the starter broke the protocol).
int RunEvaluatorService(const EvaluatorServiceOptions& options);

}  // namespace zelvar::host

#endif
