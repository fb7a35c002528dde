#include "download.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "core/log.h"
#include "description/manifest.h"
#include "description/text_parse.h"
#include "description/unpack.h"
#include "device/device_table.h"
#include "platform/platform.h"
#include "protocol/baud.h"
#include "protocol/register_access.h"
#include "protocol/transaction.h"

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

// The download buffer's owner.
struct FreeDeleter {
    void operator()(uint8_t* bytes) const { free(bytes); }
};
using DownloadBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// A link rate raised for the download. Its owner gives the rate back: Restore
// on the ordinary path, which reports the outcome, or the destructor when the
// host's port or log callback throws through the download.
class RaisedLinkRate {
public:
    RaisedLinkRate(ISerial* port, uint32_t cookie, uint32_t restoreCode, uint32_t timeoutMs)
        : port_(port), cookie_(cookie), restoreCode_(restoreCode), timeoutMs_(timeoutMs) {}
    RaisedLinkRate(const RaisedLinkRate&) = delete;
    RaisedLinkRate& operator=(const RaisedLinkRate&) = delete;
    ~RaisedLinkRate() {
        if (!raised_) return;
        // Unwinding: the exchange that threw may have left a frame half
        // answered, so the port is drained first, as after any broken
        // exchange. A second exception cannot leave a destructor; the
        // restore's own outcome is lost with the call that threw.
        try {
            FlushPort(port_);
            Restore();
        } catch (...) {
        }
    }

    // Writes `code` to the baud register; the port follows. The outcome is
    // not looked at: the restore runs whatever it was.
    void Raise(uint32_t code) {
        raised_ = true;
        LogMessage(kLogInfo, "Maximizing baud rate for xml download to CL rate %#x (Cookie=%#x)...",
                   LinkRateForCameraCode(code), cookie_);
        const uint8_t byte = static_cast<uint8_t>(code);
        WriteRegister(port_, cookie_, kBaudCodeRegister, &byte, 1, timeoutMs_);
    }

    // 0, or CLP_ERR_BAUD_SYNC_FAILED when the restoring write failed; 0 when
    // nothing was raised.
    int32_t Restore() {
        if (!raised_) return 0;
        raised_ = false;
        LogMessage(kLogInfo, "Restoring baud rate to CL rate %#x (Cookie=%#x)",
                   LinkRateForCameraCode(restoreCode_), cookie_);
        const uint8_t byte = static_cast<uint8_t>(restoreCode_);
        const int32_t result = WriteRegister(port_, cookie_, kBaudCodeRegister, &byte, 1, timeoutMs_);
        if (result == 0) return 0;
        LogMessage(kLogError, "Error restoring baud rate after xml download (Cookie=%#x; res=%i)", cookie_,
                   result);
        return CLP_ERR_BAUD_SYNC_FAILED;
    }

private:
    ISerial* port_;
    uint32_t cookie_;
    uint32_t restoreCode_;
    uint32_t timeoutMs_;
    bool raised_ = false;
};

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
        LogMessage(kLogError, "XML description too large to deliver (Cookie=%#x; size=" ZELVAR_FMT_X64 ")",
                   cookie, unpackedSizePlusOne);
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
    DownloadBuffer download;
    if (fileLength <= static_cast<uint64_t>(static_cast<size_t>(-1)) &&
        fileLength <= static_cast<uint64_t>(INT64_MAX)) {
        download.reset(static_cast<uint8_t*>(malloc(fileLength != 0 ? static_cast<size_t>(fileLength) : 1)));
    }
    if (!download) {
        LogMessage(kLogError,
                   "Out of memory allocating buffer for XML download (Cookie=%#x; size=" ZELVAR_FMT_SIZE ")",
                   cookie, static_cast<size_t>(fileLength));
        return CLP_ERR_OUT_OF_MEMORY;
    }

    const uint32_t currentCode = GetCurrentBaudCode(entry.get());
    RaisedLinkRate raise(port, cookie, currentCode, timeoutMs);
    const uint32_t raisedCode = ChooseRaisedBaudCode(currentCode, GetMaxBaudCode(entry.get()));
    if (raisedCode != 0) raise.Raise(raisedCode);

    int32_t outcome = ReadRegister(port, cookie, static_cast<int64_t>(fileAddress), download.get(),
                                   static_cast<int64_t>(fileLength), timeoutMs);
    if (outcome == 0) {
        LogMessage(kLogInfo, "Download finished. Writing/Unzipping to output buffer (Cookie=%#x)", cookie);
        const uint64_t written = UnpackDescription(download.get(), fileLength, buffer, *size);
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
    download.reset();
    *size = static_cast<uint32_t>(unpackedSizePlusOne);

    const int32_t restore = raise.Restore();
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
