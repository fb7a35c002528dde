#include "port_tap.h"

namespace zclp {

int32_t CLP_CALL TapPort::ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    const int32_t result = inner_.ReadBytes(buffer, count, timeoutMs);
    if (result == 0 && count != nullptr && *count > 0) {
        bytesRead_ += *count;
        if (observer_) observer_();
    }
    return result;
}

int32_t CLP_CALL TapPort::WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    const uint32_t asked = count != nullptr ? *count : 0;
    const int32_t result = inner_.WriteBytes(buffer, count, timeoutMs);
    if (result == 0 && asked > 0) {
        bytesWritten_ += asked;  // success means the whole buffer went out
        if (observer_) observer_();
    }
    return result;
}

int32_t CLP_CALL TapPort::GetSupportedBaudRates(uint32_t* rates) { return inner_.GetSupportedBaudRates(rates); }

int32_t CLP_CALL TapPort::SetBaudRate(uint32_t rate) {
    const int32_t result = inner_.SetBaudRate(rate);
    if (result == 0) {
        rate_ = rate;
        if (rate > fastest_) fastest_ = rate;
    }
    return result;
}

}  // namespace zclp
