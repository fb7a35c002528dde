#include "zelvar/host/description_download.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "zelvar/host/interruption.h"
#include "zelvar/host/platform.h"

namespace zelvar::host {

namespace {

constexpr uint32_t kMaxDescription = 256u * 1024 * 1024;
constexpr uint64_t kPlainGuessAfter = 600;  // bytes read without a ZIP header: plain XML

// The observer is the port's for the transfer only.
struct ObserverScope {
    TapPort& port;
    ~ObserverScope() { port.SetObserver(nullptr); }
};

}  // namespace

Status DownloadDescription(Session& session, const DownloadRequest& request, DownloadedDescription* result) {
    const DriverApi& api = session.api();
    TapPort& port = session.port();
    const char* xmlId = request.xmlId.c_str();
    uint32_t needed = std::min(request.bufferGuess, kMaxDescription);
    if (needed == 0) {
        result->sizeQueried = true;
        int32_t code = api.clpGetXMLDescription(&port, session.cookie(), xmlId, nullptr, &needed, session.timeout());
        if (code != CLP_ERR_BUFFER_TOO_SMALL) {
            if (code == 0 && InterruptStatus() == 0) {
                return Status::Failed("clpGetXMLDescription answered the size query without a size");
            }
            return session.Failure("clpGetXMLDescription (size query)", code);
        }
        if (needed == 0 || needed > kMaxDescription) {
            return Status::Failed("clpGetXMLDescription asks for a buffer of " + std::to_string(needed) + " bytes");
        }
        if (session.settings().events.step) session.settings().events.step("description needs " + std::to_string(needed) + " bytes");
    }
    result->needed = needed;

    std::vector<char> buffer;
    int32_t code = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        buffer.assign(needed, '\0');
        uint32_t size = needed;
        const uint64_t readBefore = port.bytesRead();
        port.ResetFastestRate();
        port.ResetZipEntry();
        result->transferStarted = true;
        {
            if (!request.raiseTo.empty() && session.settings().events.step) {
                session.settings().events.step("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE=" + request.raiseTo);
            }
            // The total: from the file's length when the source gave it;
            // else once the first data show what they are: a ZIP file's
            // header gives the archive's length, and data that are no ZIP
            // file take about the size the driver asked for. Each 255 bytes
            // of the file cost 261 bytes read (ACK and a response frame).
            ObserverScope scope{port};
            uint64_t total = request.fileBytes * 261 / 255;
            if (request.progress) {
                port.SetObserver([&]() {
                    const uint64_t done = port.bytesRead() - readBefore;
                    if (total == 0 && port.zipEntryBytes() != 0) {
                        total = done + port.zipEntryBytes() * 261 / 255;
                    } else if (total == 0 && done > kPlainGuessAfter) {
                        total = static_cast<uint64_t>(needed) * 261 / 255;
                    }
                    request.progress(done, std::max(total, done));
                });
            }
            // The raise goes to the driver in its environment variable, for this call.
            code = session.driver().GetXmlDescription(request.raiseTo, &port, session.cookie(), xmlId, buffer.data(),
                                                      &size, session.timeout());
        }
        result->wireBytes += port.bytesRead() - readBefore;
        // A guess too small: the driver said what it needs; once more with that.
        if (code != CLP_ERR_BUFFER_TOO_SMALL || attempt == 1 || InterruptStatus() != 0) break;
        if (size <= needed || size > kMaxDescription) {
            return Status::Failed("clpGetXMLDescription asks for a buffer of " + std::to_string(size) + " bytes");
        }
        if (session.settings().events.step) {
            session.settings().events.step("description needs " + std::to_string(size) + " bytes, more than the " +
                                           std::to_string(needed) + " guessed");
        }
        needed = size;
        result->needed = needed;
    }
    if (code != 0) return session.Failure("clpGetXMLDescription", code);
    result->text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
    return Status::Ok();
}

bool WorthRetrying(const Status& status) {
    if (status.outcome != Status::Outcome::kFailed) return false;
    switch (status.code) {
        case CLP_ERR_NO_DATA:
        case CLP_ERR_NO_ACK:
        case CLP_ERR_UNEXPECTED_OPCODE:
        case CLP_ERR_INVALID_DATA_LENGTH:
        case CLP_ERR_MISSING_BCC:
        case CLP_ERR_NAK:
        case CLP_ERR_INVALID_FRAME:
        case CLP_ERR_BAUD_SYNC_FAILED:
        case CLP_ERR_INVALID_ACK:
        case CLP_ERR_CORRUPTED_XML:
            return true;
        default:
            return false;
    }
}

}  // namespace zelvar::host
