// The camera's description as hosts download it: the size query (a null
// buffer), then the transfer into a buffer of that size, at a raised link
// rate when asked for; or, with a buffer guessed from the file's source, the
// transfer at once, the size query only when the guess is too small. Once,
// for every command that needs it.
#ifndef ZELVAR_HOST_DESCRIPTION_DOWNLOAD_H
#define ZELVAR_HOST_DESCRIPTION_DOWNLOAD_H

#include <stdint.h>

#include <functional>
#include <string>

#include "zelvar/host/session.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

struct DownloadRequest {
    std::string xmlId;     // empty: the camera's first
    std::string raiseTo;   // a value for ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE for the transfer, or empty
    // The buffer of the first call, when the size is known well enough (the
    // file's length, unpacked): no separate size query then, unless it is
    // too small. 0: the size query first, as hosts do.
    uint32_t bufferGuess = 0;
    // The file's length on the camera, when known: the progress total from
    // the start (0: from the first data read).
    uint64_t fileBytes = 0;
    // After each port read of the transfer: the bytes read so far and the
    // best estimate of the bytes it takes in all (0 while unknown).
    std::function<void(uint64_t done, uint64_t total)> progress;
};

struct DownloadedDescription {
    std::string text;              // as the driver delivered it, up to its NUL
    uint32_t needed = 0;           // the buffer size the driver asked for (or the guess it filled)
    bool sizeQueried = false;      // a separate size query was made
    uint64_t wireBytes = 0;        // what the transfer read on the port
    bool transferStarted = false;  // past the size query: the rate may have moved
};

// Down to the driver's answer; on failure the status says which call failed
// and why (an interruption included).
Status DownloadDescription(Session& session, const DownloadRequest& request, DownloadedDescription* result);

// Whether a failed download may well succeed when made again: the driver's
// answers to a byte lost or damaged on the line (no data, no ACK, a NAK, a
// frame with a wrong BCC, length or header, unpacking that fails, a restore
// of the rate that did not get through). Not a port's own code, nor an
// answer that another try gives again.
bool WorthRetrying(const Status& status);

}  // namespace zelvar::host

#endif
