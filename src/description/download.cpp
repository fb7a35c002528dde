#include "download.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "description/manifest.h"
#include "description/text_parse.h"
#include "description/unpack.h"
#include "device/device_table.h"
#include "platform/platform.h"
#include "protocol/baud.h"
#include "protocol/register_access.h"

namespace zelvar {

namespace {

const char kMaxBaudRateVariable[] = "ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE";
const size_t kMaxBaudRateValueChars = 16;
const uint64_t kUrlSize = 255;
const int64_t kSecondUrlOffset = 0x200;
const uint64_t kSniffSize = 255;
const size_t kNameBufferSize = 512;
const char kCommentOpen[] = "<!-- |";
const char kCommentClose[] = "| -->";
const uint64_t kCommentFixedLength = sizeof(kCommentOpen) - 1 + sizeof(kCommentClose) - 1;

struct UrlBuffer {
    char text[kUrlSize + 1];
};

int32_t ReadUrl(ISerial* port, uint32_t cookie, int64_t address, uint32_t timeoutMs, UrlBuffer* url) {
    memset(url->text, 0, sizeof(url->text));
    return ReadRegister(port, cookie, address, reinterpret_cast<uint8_t*>(url->text), kUrlSize, timeoutMs);
}

// The camera code to download at, or 0 for no raise.
uint32_t ChooseRaisedBaudCode(uint32_t currentCode, uint32_t maxCode) {
    char value[kMaxBaudRateValueChars + 1];
    if (!platform::ReadShortEnvironmentVariable(kMaxBaudRateVariable, value, kMaxBaudRateValueChars)) return 0;
    // A link lost since the probe has no rate to come back to.
    if (maxCode == currentCode || LinkRateForCameraCode(currentCode) == 0) return 0;
    const uint32_t requested = ParseUnsigned32AutoBase(value);
    uint32_t target = maxCode;
    if (LinkRateForCameraCode(requested & 0xFF) != 0 && requested <= maxCode) target = requested;
    if (currentCode >= target) return 0;
    return target;
}

}  // namespace

int32_t GetXMLDescription(ISerial* port, uint32_t cookie, char* buffer, uint32_t* size, uint32_t timeoutMs) {
    LogMessage(kLogInfo, "Getting XML Description (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x, TimeOut=%u)...",
               LogPointer(port), cookie, timeoutMs);
    if (size == nullptr) return CLP_ERR_INVALID_PARAM;
    DeviceEntryRef entry(FindDeviceEntry(cookie));
    if (!entry) return CLP_ERR_INVALID_COOKIE;

    uint8_t manifest[kManifestSize];
    if (LoadManifest(port, cookie, entry.get(), timeoutMs, ManifestCaller::kXmlDescription, manifest) != 0) {
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    ManifestEntry manifestEntry;
    if (!GetFirstManifestEntry(manifest, &manifestEntry)) {
        LogMessage(kLogError, "No valid manifest entry found (Cookie=%#x)", cookie);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    LogMessage(kLogInfo, "Found manifest entry (Cookie=%#x; Major=%u; Minor=%u)", cookie,
               manifestEntry.schemaVersionMajor, manifestEntry.schemaVersionMinor);

    UrlBuffer url;
    const int64_t firstUrlAddress = static_cast<int64_t>(manifestEntry.urlAddress);
    int32_t result = ReadUrl(port, cookie, firstUrlAddress, timeoutMs, &url);
    if (result != 0) {
        LogMessage(kLogError, "Error reading first URL (Cookie=%#x; res=%i)", cookie, result);
        return result;
    }
    if (!IsLocalUrl(url.text)) {
        result = ReadUrl(port, cookie, firstUrlAddress + kSecondUrlOffset, timeoutMs, &url);
        if (result != 0) {
            LogMessage(kLogError, "Error reading second URL (Cookie=%#x; res=%i)", cookie, result);
            return result;
        }
        if (!IsLocalUrl(url.text)) {
            LogMessage(kLogError, "No local URL found -> no XML to download (Cookie=%#x)", cookie);
            return CLP_ERR_NO_XML_DESCRIPTION;
        }
    }
    LogMessage(kLogInfo, "Found local URL '" ZELVAR_FMT_STR "' (Cookie=%#x)", url.text, cookie);

    uint64_t fileAddress = 0;
    uint64_t fileLength = 0;
    if (!ParseLocalUrl(url.text, &fileAddress, &fileLength)) {
        LogMessage(kLogError, "Error getting address or length from URL (Cookie=%#x)", cookie);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }

    uint8_t sniff[kSniffSize];
    memset(sniff, 0, sizeof(sniff));
    result = ReadRegister(port, cookie, static_cast<int64_t>(fileAddress), sniff, kSniffSize, timeoutMs);
    if (result != 0) {
        LogMessage(kLogError, "Error reading frame of XML Data (Cookie=%#x; res=%i)", cookie, result);
        return result;
    }

    char name[kNameBufferSize];
    memset(name, 0, sizeof(name));
    uint64_t unpackedSizePlusOne = 0;
    switch (DetectDescriptionKind(sniff, kSniffSize)) {
        case kDescriptionPlainXml:
            unpackedSizePlusOne = fileLength < UINT64_MAX ? fileLength + 1 : UINT64_MAX;
            memcpy(name, url.text, strlen(url.text) + 1);
            break;
        case kDescriptionZip: {
            uint32_t entrySizePlusOne = 0;
            if (GetZipEntryInfo(sniff, kSniffSize, name, kNameBufferSize, &entrySizePlusOne) >= kNameBufferSize) {
                name[0] = '\0';
            }
            // An uncompressed size of 2^32 - 1 leaves no room for the NUL.
            unpackedSizePlusOne = entrySizePlusOne != 0 ? entrySizePlusOne : 0x100000000ull;
            break;
        }
        default:
            LogMessage(kLogInfo, "Invalid XML data received! (Cookie=%#x)", cookie);
            return CLP_ERR_NO_XML_DESCRIPTION;
    }

    const uint64_t nameLength = strlen(name);
    const uint64_t needed = unpackedSizePlusOne + nameLength + kCommentFixedLength;
    // The size cell is 32 bits: a description that cannot be announced in it
    // cannot be delivered.
    if (unpackedSizePlusOne > 0xFFFFFFFFu || needed > 0xFFFFFFFFu) {
        LogMessage(kLogError, "XML description too large to deliver (Cookie=%#x; size=" ZELVAR_FMT_X64 ")", cookie,
                   unpackedSizePlusOne);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    if (*size < needed) {
        *size = static_cast<uint32_t>(needed);
        return CLP_ERR_BUFFER_TOO_SMALL;
    }
    LogMessage(kLogInfo, "Final unpacked XML has size of %u; size to download %u (Cookie=%#x)",
               static_cast<uint32_t>(unpackedSizePlusOne), static_cast<uint32_t>(fileLength), cookie);
    if (buffer == nullptr) return 0;

    LogMessage(kLogInfo, "Start XML download (Cookie=%#x)...", cookie);
    uint8_t* download = nullptr;
    if (fileLength <= static_cast<uint64_t>(static_cast<size_t>(-1)) &&
        fileLength <= static_cast<uint64_t>(INT64_MAX)) {
        download = static_cast<uint8_t*>(malloc(fileLength != 0 ? static_cast<size_t>(fileLength) : 1));
    }
    if (download == nullptr) {
        LogMessage(kLogError, "Out of memory allocating buffer for XML download (Cookie=%#x; size=" ZELVAR_FMT_SIZE ")", cookie,
                   static_cast<size_t>(fileLength));
        return CLP_ERR_OUT_OF_MEMORY;
    }

    const uint32_t currentCode = GetCurrentBaudCode(entry.get());
    const uint32_t raisedCode = ChooseRaisedBaudCode(currentCode, GetMaxBaudCode(entry.get()));
    if (raisedCode != 0) {
        LogMessage(kLogInfo, "Maximizing baud rate for xml download to CL rate %#x (Cookie=%#x)...",
                   LinkRateForCameraCode(raisedCode), cookie);
        const uint8_t code = static_cast<uint8_t>(raisedCode);
        WriteRegister(port, cookie, kBaudCodeRegister, &code, 1, timeoutMs);
    }

    int32_t outcome = ReadRegister(port, cookie, static_cast<int64_t>(fileAddress), download,
                                   static_cast<int64_t>(fileLength), timeoutMs);
    if (outcome == 0) {
        LogMessage(kLogInfo, "Download finished. Writing/Unzipping to output buffer (Cookie=%#x)", cookie);
        const uint64_t written =
            UnpackDescription(download, fileLength, buffer, *size);
        if (written == 0 || written != unpackedSizePlusOne) {
            outcome = CLP_ERR_CORRUPTED_XML;
        } else {
            LogMessage(kLogInfo, "Successfully downloaded XML from camera (Cookie=%#x).", cookie);
            if (nameLength != 0 && strstr(name, "--") == nullptr) {
                // Room from the text's NUL on: *size - written + 1, which holds
                // the comment and its NUL because *size >= needed.
                char* end = buffer + written - 1;
                memcpy(end, kCommentOpen, sizeof(kCommentOpen) - 1);
                end += sizeof(kCommentOpen) - 1;
                memcpy(end, name, nameLength);
                end += nameLength;
                memcpy(end, kCommentClose, sizeof(kCommentClose));  // with its NUL
            }
        }
    }
    free(download);
    *size = static_cast<uint32_t>(unpackedSizePlusOne);

    int32_t restore = 0;
    if (raisedCode != 0) {
        LogMessage(kLogInfo, "Restoring baud rate to CL rate %#x (Cookie=%#x)", LinkRateForCameraCode(currentCode),
                   cookie);
        const uint8_t code = static_cast<uint8_t>(currentCode);
        const int32_t r = WriteRegister(port, cookie, kBaudCodeRegister, &code, 1, timeoutMs);
        if (r != 0) {
            LogMessage(kLogError, "Error restoring baud rate after xml download (Cookie=%#x; res=%i)", cookie, r);
            restore = CLP_ERR_BAUD_SYNC_FAILED;
        }
    }
    if (outcome != 0) {
        LogMessage(kLogError, "Error downloading/unpacking XML file (Cookie=%#x; res=%i)", cookie, outcome);
        return outcome;
    }
    if (restore != 0) {
        LogMessage(kLogError, "Error downloading/unpacking XML file (Cookie=%#x; res=%i)", cookie, restore);
        return restore;
    }
    return 0;
}

}  // namespace zelvar
