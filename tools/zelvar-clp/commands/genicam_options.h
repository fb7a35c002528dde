// Options of the feature commands (features, get, set, execute, describe,
// cache), of the description cache and of baud and ports.
#ifndef ZELVAR_CLP_GENICAM_OPTIONS_H
#define ZELVAR_CLP_GENICAM_OPTIONS_H

#include <string>

namespace zclp {

struct GenicamOptions {
    bool values = false;   // --values: features
    bool hex = false;      // --hex: get
    bool noCache = false;  // --no-cache: download the description, neither read nor fill the cache
    bool json = false;       // --json: one JSON document on standard output
    bool probe = false;      // --probe: ports
    bool keepGoing = false;  // --keep-going: run the remaining commands after a failure
};

// False with *error when an option is given to a command it does not apply to.
bool CheckGenicamOptions(const std::string& command, const GenicamOptions& options, std::string* error);

}  // namespace zclp

#endif
