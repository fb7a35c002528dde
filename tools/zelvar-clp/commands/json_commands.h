// --json for the commands that talk to the driver without evaluating the
// description: probe, xmlids, info, errors. Each prints one JSON document.
#ifndef ZELVAR_CLP_JSON_COMMANDS_H
#define ZELVAR_CLP_JSON_COMMANDS_H

#include <string>

#include "options.h"

namespace zclp {

bool HasJsonForm(const std::string& command);  // probe, xmlids, info, errors
int RunJsonCommand(const Options& options);

}  // namespace zclp

#endif
