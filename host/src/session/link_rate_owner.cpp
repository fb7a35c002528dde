#include "zelvar/host/link_rate_owner.h"

#include "zelvar/host/interruption.h"
#include "zelvar/common/link_rates.h"

namespace zelvar::host {

namespace {

std::string RateText(uint32_t linkBit) {
    const uint32_t bitsPerSecond = zelvar::common::BitsPerSecondOf(linkBit);
    return bitsPerSecond != 0 ? std::to_string(bitsPerSecond) : std::string("?");
}

}  // namespace

LinkRateOwner::LinkRateOwner(Session& session) : session_(session), rateBefore_(session.port().rate()) {
    SetLinkRateForExit(rateBefore_);
}

LinkRateOwner::~LinkRateOwner() {
    if (!answered_ && InterruptStatus() != 0) PutBack(session_.port().rate() != rateBefore_);
}

std::string LinkRateOwner::PutBack(bool rateMayHaveChanged, const std::function<void(uint32_t linkBit)>& starting) {
    answered_ = true;
    TapPort& port = session_.port();
    SetRestoring(true);
    port.SetRestoring(true);
    std::string text;
    const uint8_t code = zelvar::common::CameraCodeOf(rateBefore_);
    const uint32_t rateNow = port.rate();  // the camera's, as far as the port knows
    if (rateMayHaveChanged && code != 0) {
        const DriverApi& api = session_.api();
        if (starting) starting(rateBefore_);
        port.DrainCutShortAnswer();
        // The code to the baud register, then read back: an ACK alone may
        // be a late one of the frame the interruption cut short, taken at a
        // rate the camera has already left.
        const auto writeAndCheck = [&]() {
            uint8_t value = code;
            int32_t written = api.clpWriteRegister(&port, session_.cookie(), zelvar::common::kBaudCodeRegister, &value, 1,
                                                   session_.timeout());
            if (written != 0) return written;
            uint8_t back = 0;
            written = api.clpReadRegister(&port, session_.cookie(), zelvar::common::kBaudCodeRegister, &back, 1,
                                          session_.timeout());
            return written != 0 ? written : back == code ? 0 : CLP_ERR_BAUD_NOT_DETECTED;
        };
        int32_t result = writeAndCheck();
        if (result != 0 && session_.Redetect().ok()) {
            // Camera and port were apart: a probe found the camera's rate; the write again.
            result = writeAndCheck();
        }
        if (result == 0 && port.rate() == rateBefore_) {
            text = "; camera and port back at " + RateText(rateBefore_) + " bit/s";
        } else {
            text = "; could not put the camera back at " + RateText(rateBefore_) + " bit/s (" +
                   session_.Describe(result) + "); it may be left at " + RateText(rateNow) + " bit/s";
        }
    } else if (rateBefore_ != 0) {
        text = "; camera and port still at " + RateText(port.rate()) + " bit/s";
    }
    port.SetRestoring(false);
    SetRestoring(false);
    return text;
}

}  // namespace zelvar::host
