// The feature commands of zelvar-clp: the camera's GenICam description
// evaluated (by Aravis), so that features are read and written by name. Each
// runs as a step on one connection shared by every command of the run.
#ifndef ZELVAR_CLP_FEATURE_COMMANDS_H
#define ZELVAR_CLP_FEATURE_COMMANDS_H

#include <vector>

#include "command_line.h"

#include "clp_namespace.h"

namespace zelvar::clp {

// Whether this build evaluates descriptions; the Windows builds do not
// include Aravis, and their feature steps are null in the command table.
#if defined(ZELVAR_WITH_GENICAM)
inline constexpr bool kHaveEvaluator = true;
#define ZCLP_FEATURE_STEP(function) &function
#else
inline constexpr bool kHaveEvaluator = false;
#define ZCLP_FEATURE_STEP(function) nullptr
#endif

int StepFeatures(FeatureSession& session, const Invocation& step);
int StepGet(FeatureSession& session, const Invocation& step);
int StepSet(FeatureSession& session, const Invocation& step);
int StepExecute(FeatureSession& session, const Invocation& step);
int StepDescribe(FeatureSession& session, const Invocation& step);
int StepSave(FeatureSession& session, const Invocation& step);
int StepLoad(FeatureSession& session, const Invocation& step);

// Runs the chainable commands in turn on one connection: one probe, one
// description; stops at the first failure unless --keep-going, and at an
// interruption with the camera put back.
// An uncached description is downloaded at the fastest rate camera and port
// share unless a command asks for --max-baud CODE or --camera-rate (batch:
// its own options, then its lines').
int RunFeatureChain(const Options& options, const std::vector<Invocation>& steps, const Invocation* batch = nullptr);

// batch FILE: the commands of a file, one a line, as a chain.
int RunBatch(const Options& options, const Invocation& invocation);
// cache list|clear.
int RunCache(const Options& options, const Invocation& invocation);

}  // namespace zelvar::clp

#endif
