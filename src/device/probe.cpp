/*
 * Turns a port and the caller's template into a cookie and a device ID, doing only the steps whose
 * results the device entry lacks. The order matters: the current rate must be known before the
 * maximum rate and the identification can be read at it. Each result is stored as soon as it is
 * found, so a later call with the same cookie resumes after the last step that worked. A null
 * deviceIDSize makes the template itself the short ID; otherwise the ID is joined from three of
 * four identification registers.
 */
#include "probe.h"

#include <string.h>

#include <new>
#include <string>

#include "core/library_state.h"
#include "core/log.h"
#include "device/device_table.h"
#include "platform/platform.h"
#include "protocol/baud.h"
#include "protocol/byte_order.h"
#include "protocol/register_access.h"

namespace zelvar {

namespace {

// Lower limit for the caller's timeout: 100 becomes 400, while 1000 stays 1000.
const uint32_t kMinIdentificationTimeoutMs = 400;
// Only the presence of this variable counts, not its value.
const char kHandleAllVariable[] = "ZELVARCLPROTOCOL_HANDLE_ALL";

// bytesRead must equal the 8 header bytes plus textLength: 8 + 32 = 40, and 8 + 236 = 244.
struct IdentificationRegister {
    int64_t address;
    uint32_t bytesRead;     // header and text field
    uint32_t textLength;    // what header word 1 must say
    int32_t errorLevel;
    const char* errorMessage;
};

// The order is part of the logic: rows 0 to 2 supply the pieces of the short ID in that order, and
// row 3 is only logged. Each message must take a pointer, the cookie and the result, in that
// order.
const IdentificationRegister kIdentificationRegisters[4] = {
    {0x200, 40, 32, kLogError, "Error reading modelname (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x; res=%i)"},
    {0x400, 40, 32, kLogError,
     "Error reading camera fw version (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x; res=%i)"},
    {0x500, 40, 32, kLogInfo,
     "Error reading camera device id (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x; res=%i)"},
    {0x300, 244, 236, kLogInfo,
     "Error reading camera firmware version (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x; res=%i)"},
};

// Zeroed, one byte longer than the longest read so every text ends in a NUL.
struct IdentificationTexts {
    // 244 bytes for the longest read plus the closing NUL. Text skips the 8 header bytes.
    uint8_t registers[4][245];
    const char* Text(size_t index) const { return reinterpret_cast<const char*>(registers[index] + 8); }
};

// Header word 0 must be at least 0x40000000, and word 1 must match the expected text length
// exactly.
bool IsValidIdentificationHeader(const uint8_t* bytes, uint32_t textLength) {
    return LoadLittleEndian32(bytes) > 0x3FFFFFFFu && LoadLittleEndian32(bytes + 4) == textLength;
}

// Keeps an empty piece visible, so the ID always has three parts, as in "A#?#C".
const char* PieceOrPlaceholder(const char* text) { return text[0] != '\0' ? text : "?"; }

}  // namespace

int32_t ProbeDevice(ISerial* port, const char* deviceIDTemplate, char* deviceID, uint32_t* deviceIDSize,
                    uint32_t* cookie, uint32_t timeoutMs) {
    LogMessage(kLogInfo,
               "Probing for devices (ISerial=" ZELVAR_FMT_PTR "; DeviceIDTemplate='" ZELVAR_FMT_STR
               "', TimeOut=%u)...",
               LogPointer(port), deviceIDTemplate != nullptr ? deviceIDTemplate : "", timeoutMs);
    // Checked before an entry is allocated. A null deviceIDSize is allowed, as it selects the
    // shorter path below.
    if (deviceIDTemplate == nullptr || cookie == nullptr) return CLP_ERR_NULL_POINTER;

    DeviceEntry* found = nullptr;
    {
        // Held across the lookup so that the new entry's cookie is read under the lock that guards
        // it. The table functions take the same lock again, so it has to be recursive.
        LibraryLock lock;
        if (*cookie != 0) {
            found = FindDeviceEntry(*cookie);
            if (found == nullptr) return CLP_ERR_INVALID_COOKIE;
        } else {
            found = AllocateDeviceEntry();
            if (found == nullptr) return CLP_ERR_OUT_OF_MEMORY;
            *cookie = found->cookie;
        }
    }
    // Takes over the reference that the table call took; every return from here on releases it.
    DeviceEntryRef entry(found);
    const uint32_t entryCookie = *cookie;

    // Zero for a new entry, and again after a rate switch that lost the camera.
    if (GetCurrentBaudCode(entry.get()) == 0) {
        LogMessage(kLogInfo, "Getting current baud rate (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x)...",
                   LogPointer(port), entryCookie);
        // The port is checked only where a step needs it, so a call whose results are all stored
        // already works without one.
        if (port == nullptr) return CLP_ERR_INVALID_POINTER;
        const uint32_t bit = DetectBaudRate(port, entryCookie);
        // The entry keeps code 0 and the caller already has the cookie, so a later probe with it
        // tries the detection again.
        if (bit == 0) return CLP_ERR_BAUD_NOT_DETECTED;
        const uint32_t code = CameraCodeForLinkRate(bit);
        LogMessage(kLogInfo, "Current baud rate of camera is %#0x", bit);
        SetCurrentBaudCode(entry.get(), code);
    }

    if (GetMaxBaudCode(entry.get()) == 0) {
        if (port == nullptr) return CLP_ERR_INVALID_POINTER;
        uint32_t code = 0;
        // Success can still give code 0 when no shared rate was found; the next probe then asks
        // the camera again.
        const int32_t result = DetermineMaxBaudRate(port, entryCookie, &code);
        if (result != 0) return result;
        SetMaxBaudCode(entry.get(), code);
    }

    // No register is read on this path, and the template replaces any short ID stored before.
    if (deviceIDSize == nullptr) {
        if (!SetShortDeviceID(entry.get(), deviceIDTemplate, strlen(deviceIDTemplate))) return CLP_ERR_OUT_OF_MEMORY;
        LogMessage(kLogInfo, "Returning cookie (Cookie=%#x)", entryCookie);
        return 0;
    }

    if (IsShortDeviceIDEmpty(entry.get())) {
        LogMessage(kLogInfo, "Getting ShortDeviceID (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x)",
                   LogPointer(port), entryCookie);
        const uint32_t timeout = timeoutMs > kMinIdentificationTimeoutMs ? timeoutMs : kMinIdentificationTimeoutMs;
        IdentificationTexts texts;
        memset(&texts, 0, sizeof(texts));
        bool supported = true;
        // The first bad header ends the loop, and the texts not yet read stay empty because the
        // buffer was zeroed.
        for (size_t i = 0; i < 4 && supported; ++i) {
            const IdentificationRegister& reg = kIdentificationRegisters[i];
            const int32_t result =
                ReadStringRegister(port, entryCookie, reg.address, texts.registers[i], reg.bytesRead, timeout);
            // A failed read ends the probe whatever its log level, even when the variable below is
            // set.
            if (result != 0) {
                LogMessage(reg.errorLevel, reg.errorMessage, LogPointer(port), entryCookie, result);
                return result;
            }
            supported = IsValidIdentificationHeader(texts.registers[i], reg.textLength);
        }
        // Overrides the header check only. If the first header was bad, registers 1 and 2 were not
        // read and their pieces become "?".
        if (platform::EnvironmentVariableExists(kHandleAllVariable)) {
            LogMessage(kLogInfo, "Handling all devices!");
            supported = true;
        }
        // An unsupported camera is reported as success with a size of 0. The entry's short ID
        // stays empty, so the next probe reads the registers again.
        if (!supported) {
            // The empty text goes only into a buffer that has room for it.
            const uint32_t given = *deviceIDSize;
            *deviceIDSize = 0;
            if (deviceID != nullptr && given > 0) deviceID[0] = '\0';
            LogMessage(kLogError,
                       "Device '" ZELVAR_FMT_STR "#" ZELVAR_FMT_STR "#" ZELVAR_FMT_STR "' not supported!",
                       texts.Text(0), texts.Text(1), texts.Text(2));
            return 0;
        }
        // Each piece holds at most 32 characters; the whole at most 98.
        char shortDeviceID[3 * 32 + 2 + 1];
        size_t length = 0;
        for (size_t i = 0; i < 3; ++i) {
            if (i != 0) shortDeviceID[length++] = '#';
            const char* piece = PieceOrPlaceholder(texts.Text(i));
            size_t pieceLength = strlen(piece);
            if (pieceLength > 32) pieceLength = 32;
            memcpy(shortDeviceID + length, piece, pieceLength);
            length += pieceLength;
        }
        shortDeviceID[length] = '\0';
        if (!SetShortDeviceID(entry.get(), shortDeviceID, length)) return CLP_ERR_OUT_OF_MEMORY;
        LogMessage(kLogInfo,
                   "Found supported camera (ShortDeviceID='" ZELVAR_FMT_STR "' FWversion='" ZELVAR_FMT_STR
                   "')",
                   shortDeviceID, texts.Text(3));
    }

    // Read back from the entry, so a fresh ID and one stored by an earlier probe take the same
    // path.
    std::string shortDeviceID;
    if (!GetShortDeviceID(entry.get(), &shortDeviceID)) return CLP_ERR_OUT_OF_MEMORY;
    const size_t templateLength = strlen(deviceIDTemplate);
    // Template, '#', short ID and NUL: a template of 2 characters and an ID of 20 need 2 + 1 + 20
    // + 1 = 24 bytes. The sum is 64 bits wide so that it cannot wrap before the comparison.
    const uint64_t need = static_cast<uint64_t>(templateLength) + 1 + shortDeviceID.size() + 1;
    const uint32_t given = *deviceIDSize;
    *deviceIDSize = need > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(need);
    // The needed size has already been stored, so the caller can retry with a buffer that fits.
    if (need > given) return CLP_ERR_BUFFER_TOO_SMALL;
    // With a null buffer and a large enough size given, the call succeeds and returns only the
    // needed size.
    if (deviceID != nullptr) {
        memcpy(deviceID, deviceIDTemplate, templateLength);
        deviceID[templateLength] = '#';
        memcpy(deviceID + templateLength + 1, shortDeviceID.c_str(), shortDeviceID.size() + 1);
    }
    return 0;
}

}  // namespace zelvar
