/*
 * Pairs the port's rate bits with camera baud codes, finds by trial the rate a camera answers at,
 * and works out the fastest rate both sides run. Detection steps the port through the rates and
 * leaves it at the first one where a register read succeeds. The maximum comes from a register
 * block, so the port must already be at the camera's rate. The tables are constant and results go
 * back to the caller, who stores them.
 */
#include "baud.h"

#include "core/log.h"
#include "protocol/byte_order.h"
#include "protocol/transaction.h"

namespace zelvar {

// Rows must stay in rising order: DetermineMaxBaudRate uses mask positions as row numbers and
// walks down for slower rates, and other code compares camera codes to compare rates. The codes
// have a gap (0x0F, then 0x11), so they are looked up, not computed.
const BaudRate BaudRateTable[8] = {
    {CLP_BAUD_9600, 9600, 0x0F},     {CLP_BAUD_19200, 19200, 0x11},
    {CLP_BAUD_38400, 38400, 0x12},   {CLP_BAUD_57600, 57600, 0x13},
    {CLP_BAUD_115200, 115200, 0x14}, {CLP_BAUD_230400, 230400, 0x15},
    {CLP_BAUD_460800, 460800, 0x16}, {CLP_BAUD_921600, 921600, 0x17},
};

// Order of the trials in DetectBaudRate. Each wrong rate can cost a timeout, so early entries are
// found sooner, and a rate left out would never be tried.
const uint32_t BaudProbeOrder[8] = {
    CLP_BAUD_9600,  CLP_BAUD_115200, CLP_BAUD_921600, CLP_BAUD_57600,
    CLP_BAUD_38400, CLP_BAUD_19200,  CLP_BAUD_460800, CLP_BAUD_230400,
};

// Compares the whole value, so a combination of rate bits matches no row and gives 0.
uint32_t CameraCodeForLinkRate(uint32_t linkRateBit) {
    for (const BaudRate& row : BaudRateTable) {
        if (row.linkRateBit == linkRateBit) return row.cameraCode;
    }
    return 0;
}

uint32_t LinkRateForCameraCode(uint32_t code) {
    for (const BaudRate& row : BaudRateTable) {
        if (row.cameraCode == code) return row.linkRateBit;
    }
    return 0;
}

uint32_t DetectBaudRate(ISerial* port, uint32_t cookie) {
    LogMessage(kLogInfo,
               "Start detection of baud rate of camera. (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x)...",
               LogPointer(port), cookie);
    FlushPort(port);
    uint32_t supported = 0;
    // If the port cannot list its rates, each one is tried, and SetBaudRate sorts out those it
    // refuses.
    if (port->GetSupportedBaudRates(&supported) != 0) supported = 0xFFFFFFFFu;
    for (uint32_t bit : BaudProbeOrder) {
        if ((supported & bit) == 0) continue;
        LogMessage(kLogInfo, "Trying baud rate %#x (may cause a timeout!)", bit);
        if (port->SetBaudRate(bit) != 0) continue;
        uint8_t probe[1] = {0};
        // Any failure counts as no answer at this rate, and the search goes on.
        if (ReadRegisterFrame(port, cookie, kDetectionProbeRegister, probe, 1, kDetectionTimeoutMs) == 0) {
            LogMessage(kLogInfo, "Finished detection of baud rate. Detected baud rate %#x (Cookie=%#x)", bit,
                       cookie);
            return bit;
        }
    }
    LogMessage(kLogWarning,
               "Finished detection of baud rate. Could not detect a valid baud rate. Resetting port to 9600 "
               "(Cookie=%#x)",
               cookie);
    port->SetBaudRate(CLP_BAUD_9600);
    return 0;
}

// A rate the port accepts is returned without asking the camera; only the fallback detection
// proves that it answers.
uint32_t JoinCamera(ISerial* port, uint32_t cookie, uint32_t rate, bool* detected) {
    *detected = false;
    if (rate != 0 && port->SetBaudRate(rate) == 0) return rate;
    rate = DetectBaudRate(port, cookie);
    *detected = rate != 0;
    return rate;
}

int32_t DetermineMaxBaudRate(ISerial* port, uint32_t cookie, uint32_t* maxCode) {
    LogMessage(kLogInfo,
               "Determining the maximum possible baud rate of camera. (ISerial=" ZELVAR_FMT_PTR
               "; Cookie=%#x)...",
               LogPointer(port), cookie);
    uint8_t block[20] = {0};
    const int32_t result =
        ReadRegisterFrame(port, cookie, kBaudBlockRegister, block, sizeof(block), kBaudBlockTimeoutMs);
    if (result != 0) {
        LogMessage(kLogError, "Error reading baud rate register from camera (Cookie=%#x; res=%i)", cookie,
                   result);
        return result;
    }
    if (LoadLittleEndian32(block + 8) < 4) {
        LogMessage(kLogWarning, "Invalid baud rate register data returned from camera. (Cookie=%#x)", cookie);
        return CLP_ERR_BAUD_INFO_INVALID;
    }
    const uint32_t mask = LoadLittleEndian32(block + 12);
    // Bit p of the mask names row p - 1; only the lowest set bit counts.
    int startRow = -1;
    // The bit search would not end on a mask of 0. Then startRow stays -1, the row loop is skipped
    // and the code becomes 0.
    if (mask != 0) {
        int p = 0;
        while (((mask >> p) & 1u) == 0) ++p;
        // A mask of 0x20 has p = 5 and starts at row 4, 115200 bit/s. A mask of 1 gives row -1, so
        // no rate.
        startRow = p - 1;
    }
    // Starts at 0 because the result of the query is not looked at; with no rates reported, no row
    // matches.
    uint32_t supported = 0;
    port->GetSupportedBaudRates(&supported);
    for (int row = startRow; row >= 0; --row) {
        // High mask bits can start past the table: 0x400 gives row 9, and the walk skips 9 and 8
        // before it tries row 7.
        if (row > 7) continue;
        if ((supported & BaudRateTable[row].linkRateBit) != 0) {
            *maxCode = BaudRateTable[row].cameraCode;
            LogMessage(kLogInfo, "Max baud rate for camera is %#0x (Cookie=%#x)",
                       BaudRateTable[row].linkRateBit, cookie);
            return 0;
        }
    }
    // Finding no shared rate is still a success, told apart only by the code 0.
    LogMessage(kLogWarning, "Could not detect max baud rate for camera (Cookie=%#x)", cookie);
    *maxCode = 0;
    return 0;
}

}  // namespace zelvar
