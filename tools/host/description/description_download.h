// The camera's description as hosts download it: the size query (a null
// buffer), then the transfer into a buffer of that size, at a raised link
// rate when asked for. Once, for every command that needs it.
#ifndef ZELVAR_HOST_DESCRIPTION_DOWNLOAD_H
#define ZELVAR_HOST_DESCRIPTION_DOWNLOAD_H

#include <stdint.h>

#include <functional>
#include <string>

#include "session.h"
#include "status.h"

namespace zclp {

struct DownloadRequest {
    std::string xmlId;     // empty: the camera's first
    std::string raiseTo;   // a value for ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE for the transfer, or empty
    // After each port read of the transfer: the bytes read so far and the
    // best estimate of the bytes it takes in all (0 while unknown).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct DownloadedDescription {
    std::string text;              // as the driver delivered it, up to its NUL
    uint32_t needed = 0;           // the buffer size the driver asked for
    uint64_t wireBytes = 0;        // what the transfer read on the port
    bool transferStarted = false;  // past the size query: the rate may have moved
};

// Down to the driver's answer; on failure the status says which call failed
// and why (an interruption included).
Status DownloadDescription(Session& session, const DownloadRequest& request, DownloadedDescription* result);

}  // namespace zclp

#endif
