/*
 * Reports the link rate a probed camera runs at and the rates it shares with the port, and moves
 * both to another rate. Each call holds a reference on the cookie's entry, copies the two baud
 * codes out of it, and works on those copies while it uses the port. Only the switch writes back:
 * it stores the rate that the register write reports through its track. A probe must have stored
 * the current code first, or the calls answer CLP_ERR_INVALID_COOKIE.
 */
#include "link_rate.h"

#include "core/log.h"
#include "device/device_table.h"
#include "protocol/baud.h"
#include "protocol/register_access.h"

namespace zelvar {

namespace {

// The rate in use and the camera's maximum; false when the cookie names no
// camera whose rate probing found.
bool FindProbedRates(const DeviceEntryRef& entry, uint32_t* currentCode, uint32_t* maxCode) {
    // The accessors need a real entry, so an unknown cookie stops here. A known entry whose code
    // is still 0 fails the last test instead, because no table row has code 0.
    if (!entry) return false;
    *currentCode = GetCurrentBaudCode(entry.get());
    *maxCode = GetMaxBaudCode(entry.get());
    return LinkRateForCameraCode(*currentCode) != 0;
}

// The rate in use goes in without asking the port. With current code 0x0F, maximum 0x14 and a port
// offering 9600, 115200 and 921600, the result is 9600 and 115200: code 0x17 lies above the
// maximum. A maximum of 0 leaves only the rate in use.
uint32_t SupportedRates(ISerial* port, uint32_t currentCode, uint32_t maxCode) {
    uint32_t portRates = 0;
    if (port->GetSupportedBaudRates(&portRates) != 0) portRates = 0;
    uint32_t rates = LinkRateForCameraCode(currentCode);
    // The table's codes rise with its rates.
    for (const BaudRate& row : BaudRateTable) {
        if (row.cameraCode <= maxCode && (portRates & row.linkRateBit) != 0) rates |= row.linkRateBit;
    }
    return rates;
}

}  // namespace

int32_t GetDeviceBaudRate(uint32_t cookie, uint32_t* rate) {
    DeviceEntryRef entry(FindDeviceEntry(cookie));
    uint32_t currentCode = 0;
    uint32_t maxCode = 0;
    if (!FindProbedRates(entry, &currentCode, &maxCode)) return CLP_ERR_INVALID_COOKIE;
    *rate = LinkRateForCameraCode(currentCode);
    return 0;
}

int32_t GetSupportedDeviceBaudRates(ISerial* port, uint32_t cookie, uint32_t* rates) {
    DeviceEntryRef entry(FindDeviceEntry(cookie));
    uint32_t currentCode = 0;
    uint32_t maxCode = 0;
    if (!FindProbedRates(entry, &currentCode, &maxCode)) return CLP_ERR_INVALID_COOKIE;
    if (port == nullptr) return CLP_ERR_INVALID_POINTER;
    *rates = SupportedRates(port, currentCode, maxCode);
    return 0;
}

int32_t SetDeviceBaudRate(ISerial* port, uint32_t cookie, uint32_t rate) {
    DeviceEntryRef entry(FindDeviceEntry(cookie));
    uint32_t currentCode = 0;
    uint32_t maxCode = 0;
    if (!FindProbedRates(entry, &currentCode, &maxCode)) return CLP_ERR_INVALID_COOKIE;
    const uint32_t currentRate = LinkRateForCameraCode(currentCode);
    // Tested before the port pointer, so asking for the rate in use succeeds even with a null
    // port.
    if (rate == currentRate) {
        LogMessage(kLogInfo, "Device baud rate is already CL rate %#x (Cookie=%#x)", rate, cookie);
        return 0;
    }
    if (port == nullptr) return CLP_ERR_INVALID_POINTER;
    const uint32_t supported = SupportedRates(port, currentCode, maxCode);
    const uint32_t code = CameraCodeForLinkRate(rate);
    // The code test rejects values with several bits: 9600 and 19200 together could pass the mask
    // test, but match no single table row.
    if (code == 0 || (supported & rate) == 0) {
        LogMessage(kLogError,
                   "Unsupported device baud rate CL rate %#x (Cookie=%#x; supported baud rates=%#x)", rate,
                   cookie, supported);
        return CLP_ERR_BAUD_NOT_SUPPORTED;
    }

    LogMessage(kLogInfo, "Setting device baud rate to CL rate %#x (Cookie=%#x)...", rate, cookie);
    const uint8_t byte = static_cast<uint8_t>(code);
    LinkTrack track;
    // Starts at the rate in use. The track is read back even after a failed write, since the link
    // may have moved by then.
    track.linkRate = currentRate;
    const int32_t result =
        WriteRegister(port, cookie, kBaudCodeRegister, &byte, 1, kDeviceBaudRateTimeoutMs, &track);
    // 0 when a redetection lost the camera: the next probe finds the rate again.
    SetCurrentBaudCode(entry.get(), CameraCodeForLinkRate(track.linkRate));
    if (result != 0) {
        LogMessage(kLogError, "Error setting device baud rate to CL rate %#x (Cookie=%#x; res=%i)", rate,
                   cookie, result);
    }
    return result;
}

}  // namespace zelvar
