// Options of the feature commands (features, get, set, execute, describe,
// cache) and of the description cache.
#ifndef ZELVAR_CLP_GENICAM_OPTIONS_H
#define ZELVAR_CLP_GENICAM_OPTIONS_H

#include <string>

namespace zclp {

struct GenicamOptions {
    bool values = false;   // --values: features
    bool hex = false;      // --hex: get
    bool noCache = false;  // --no-cache: download the description, neither read nor fill the cache
    bool json = false;       // --json: one JSON document on standard output
    bool keepGoing = false;  // --keep-going: run the remaining commands after a failure
};

}  // namespace zclp

#endif
