// The feature commands of zelvar-clp: the camera's GenICam description
// evaluated (by Aravis on Linux), so that features are read and written by
// name; and the cache of downloaded descriptions.
#ifndef ZELVAR_CLP_GENICAM_COMMANDS_H
#define ZELVAR_CLP_GENICAM_COMMANDS_H

#include <string>

#include "options.h"

namespace zclp {

// features, get, set, execute, describe, cache.
bool IsGenicamCommand(const std::string& name);
// Runs one of them; the exit status.
int RunGenicamCommand(const Options& options);

}  // namespace zclp

#endif
