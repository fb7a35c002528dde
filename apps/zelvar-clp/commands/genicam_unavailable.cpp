// Builds without the GenICam evaluator (Windows): the command table refuses
// the feature commands before they run; nothing reaches this.
#include "console.h"
#include "feature_commands.h"

#include "clp_namespace.h"

namespace zelvar::clp {

int RunFeatureChain(const Options&, const std::vector<Invocation>& steps, const Invocation*) {
    PrintError(std::string("the ") + steps.front().name() + " command needs the GenICam evaluator");
    return kExitUsage;
}

}  // namespace zelvar::clp
