// zelvar-evaluator: the GenICam evaluation of a camera's description for the
// program that starts it (the host library's Evaluator, evaluator.h). It is
// started with its pipes open; it has no use on its own.
//
//   zelvar-evaluator --channel=FD --cancel=FD --memory=BYTES
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "zelvar/common/numbers.h"
#include "zelvar/host/evaluator_service.h"

namespace {

bool Option(const char* argument, const char* name, uint64_t* value) {
    const size_t length = strlen(name);
    return strncmp(argument, name, length) == 0 && argument[length] == '=' &&
           zelvar::common::ParseUnsigned(argument + length + 1, value);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t channel = UINT64_MAX, cancel = UINT64_MAX, memory = 0;
    bool understood = argc == 4;
    for (int i = 1; i < argc && understood; ++i) {
        understood = Option(argv[i], "--channel", &channel) || Option(argv[i], "--cancel", &cancel) ||
                     Option(argv[i], "--memory", &memory);
    }
    if (!understood || channel > 1024 || cancel > 1024 || channel == cancel) {
        fputs("zelvar-evaluator: evaluates camera descriptions for zelvar-clp, which starts it; it is not run by hand\n",
              stderr);
        return 2;
    }
    zelvar::host::EvaluatorServiceOptions options;
    options.channel = static_cast<int>(channel);
    options.cancel = static_cast<int>(cancel);
    options.memoryBytes = memory;
    const int status = zelvar::host::RunEvaluatorService(options);
    // Nothing to tidy: the cancel thread may still wait on its pipe.
    fflush(nullptr);
    _exit(status);
}
