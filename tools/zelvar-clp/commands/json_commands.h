// --json for the commands that talk to the driver without evaluating the
// description: probe, xmlids, info, errors. Each prints one JSON document.
#ifndef ZELVAR_CLP_JSON_COMMANDS_H
#define ZELVAR_CLP_JSON_COMMANDS_H

#include <string>

#include "command_line.h"

namespace zclp {

// The JSON forms of probe, xmlids, info and errors.
int ProbeJson(const Options& options, const Invocation& invocation);
int XmlIdsJson(const Options& options, const Invocation& invocation);
int InfoJson(const Options& options, const Invocation& invocation);
int ErrorsJson(const Options& options, const Invocation& invocation);

}  // namespace zclp

#endif
