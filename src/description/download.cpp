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
// host's port or log callback throws through the download. It follows what
// each of its baud writes left known of the link, so that a camera that took
// a code the port did not follow (the port failed or threw on its way to the
// new rate, or the camera's answer was lost) is reached where it runs and
// brought back to the old rate together with the port.
class RaisedLinkRate {
public:
    RaisedLinkRate(ISerial* port, uint32_t cookie, uint32_t restoreCode, uint32_t timeoutMs)
        : port_(port), cookie_(cookie), restoreCode_(restoreCode), timeoutMs_(timeoutMs) {
        track_.linkRate = LinkRateForCameraCode(restoreCode);
    }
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
        WriteCode(code);
    }

    // The code the link runs at before any raise, and is restored to.
    uint32_t restoreCode() const { return restoreCode_; }

    // 0, or CLP_ERR_BAUD_SYNC_FAILED when camera and port could not be
    // brought back to the old rate; 0 when nothing was raised. Until it has
    // returned, the destructor still owes the restore.
    int32_t Restore() {
        if (!raised_) return 0;
        LogMessage(kLogInfo, "Restoring baud rate to CL rate %#x (Cookie=%#x)",
                   LinkRateForCameraCode(restoreCode_), cookie_);
        const int32_t result = BringBack();
        raised_ = false;
        if (result == 0) return 0;
        LogMessage(kLogError, "Error restoring baud rate after xml download (Cookie=%#x; res=%i)", cookie_,
                   result);
        return CLP_ERR_BAUD_SYNC_FAILED;
    }

private:
    int32_t WriteCode(uint32_t code) {
        sentCode_ = code;
        const uint8_t byte = static_cast<uint8_t>(code);
        return WriteRegister(port_, cookie_, kBaudCodeRegister, &byte, 1, timeoutMs_, &track_);
    }

    // The old code written where the camera runs: the result of the last
    // exchange with the camera.
    int32_t BringBack() {
        const uint32_t oldRate = LinkRateForCameraCode(restoreCode_);
        int32_t result = 0;
        if (track_.linkRate != 0) {
            // Where the port runs the camera was last found, or (the last
            // write unanswered) it may still be: the old code is written there.
            const uint32_t rateBefore = track_.linkRate;
            result = WriteCode(restoreCode_);
            if (track_.linkRate != 0 && !(track_.unanswered && track_.linkRate == rateBefore)) return result;
        }
        // The camera is not where the port is: at the rate of the code it
        // acknowledged, or, no answer having come, at a rate to be found.
        bool found = false;
        const uint32_t rate =
            JoinCamera(port_, cookie_, track_.unanswered ? 0 : LinkRateForCameraCode(sentCode_), &found);
        track_.linkRate = rate;
        track_.unanswered = false;
        if (rate == 0) return CLP_ERR_BAUD_SYNC_FAILED;
        // Found at the old rate: nothing left to write.
        if (rate == oldRate) return found ? 0 : result;
        return WriteCode(restoreCode_);
    }

    ISerial* port_;
    uint32_t cookie_;
    uint32_t restoreCode_;
    uint32_t timeoutMs_;
    LinkTrack track_;
    uint32_t sentCode_ = 0;
    bool raised_ = false;
};

// Where the description lies in the camera's register space, from the local
// URL that the manifest's first entry points at.
struct DescriptionFile {
    UrlBuffer url;
    uint64_t address;
    uint64_t length;
};

// What the file unpacks to: the text's size with its NUL, and the file name
// the delivered text is marked with (empty: no mark).
struct DescriptionContent {
    char name[kNameBufferSize];
    uint64_t nameLength;
    uint64_t unpackedSizePlusOne;
};

// The first URL when it is local, else the one kSecondUrlOffset after it.
int32_t ReadLocalUrl(ISerial* port, uint32_t cookie, int64_t firstUrlAddress, uint32_t timeoutMs,
                     UrlBuffer* url) {
    int32_t result = ReadUrl(port, cookie, firstUrlAddress, timeoutMs, url);
    if (result != 0) {
        LogMessage(kLogError, "Error reading first URL (Cookie=%#x; res=%i)", cookie, result);
        return result;
    }
    if (IsLocalUrl(url->text)) return 0;
    result = ReadUrl(port, cookie, firstUrlAddress + kSecondUrlOffset, timeoutMs, url);
    if (result != 0) {
        LogMessage(kLogError, "Error reading second URL (Cookie=%#x; res=%i)", cookie, result);
        return result;
    }
    if (IsLocalUrl(url->text)) return 0;
    LogMessage(kLogError, "No local URL found -> no XML to download (Cookie=%#x)", cookie);
    return CLP_ERR_NO_XML_DESCRIPTION;
}

// Finds the file through the manifest: CLP_ERR_NO_XML_DESCRIPTION when there
// is no usable manifest entry or local URL, or the URL read's own code.
int32_t LocateDescription(ISerial* port, uint32_t cookie, DeviceEntry* entry, uint32_t timeoutMs,
                          DescriptionFile* file) {
    uint8_t manifest[kManifestSize];
    if (LoadManifest(port, cookie, entry, timeoutMs, ManifestCaller::kXmlDescription, manifest) != 0) {
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    ManifestEntry manifestEntry;
    if (!GetFirstManifestEntry(manifest, &manifestEntry)) {
        LogMessage(kLogError, "No valid manifest entry found (Cookie=%#x)", cookie);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    LogMessage(kLogInfo, "Found manifest entry (Cookie=%#x; Major=%u; Minor=%u)", cookie,
               manifestEntry.schemaVersionMajor, manifestEntry.schemaVersionMinor);

    const int32_t result =
        ReadLocalUrl(port, cookie, static_cast<int64_t>(manifestEntry.urlAddress), timeoutMs, &file->url);
    if (result != 0) return result;
    LogMessage(kLogInfo, "Found local URL '" ZELVAR_FMT_STR "' (Cookie=%#x)", file->url.text, cookie);

    file->address = 0;
    file->length = 0;
    if (!ParseLocalUrl(file->url.text, &file->address, &file->length)) {
        LogMessage(kLogError, "Error getting address or length from URL (Cookie=%#x)", cookie);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    return 0;
}

// Reads the file's first bytes to learn its kind, the text's size and name:
// CLP_ERR_NO_XML_DESCRIPTION for neither plain XML nor a zip archive.
int32_t MeasureDescription(ISerial* port, uint32_t cookie, uint32_t timeoutMs, const DescriptionFile& file,
                           DescriptionContent* content) {
    uint8_t sniff[kSniffSize];
    memset(sniff, 0, sizeof(sniff));
    const int32_t result =
        ReadRegister(port, cookie, static_cast<int64_t>(file.address), sniff, kSniffSize, timeoutMs);
    if (result != 0) {
        LogMessage(kLogError, "Error reading frame of XML Data (Cookie=%#x; res=%i)", cookie, result);
        return result;
    }

    memset(content->name, 0, sizeof(content->name));
    switch (DetectDescriptionKind(sniff, kSniffSize)) {
        case kDescriptionPlainXml:
            content->unpackedSizePlusOne = file.length < UINT64_MAX ? file.length + 1 : UINT64_MAX;
            memcpy(content->name, file.url.text, strlen(file.url.text) + 1);
            break;
        case kDescriptionZip: {
            uint32_t entrySizePlusOne = 0;
            if (GetZipEntryInfo(sniff, kSniffSize, content->name, kNameBufferSize, &entrySizePlusOne) >=
                kNameBufferSize) {
                content->name[0] = '\0';
            }
            // An uncompressed size of 2^32 - 1 leaves no room for the NUL.
            content->unpackedSizePlusOne = entrySizePlusOne != 0 ? entrySizePlusOne : 0x100000000ull;
            break;
        }
        default:
            LogMessage(kLogInfo, "Invalid XML data received! (Cookie=%#x)", cookie);
            return CLP_ERR_NO_XML_DESCRIPTION;
    }
    content->nameLength = strlen(content->name);
    return 0;
}

// The room the text, its name mark and the NUL take in the host's buffer.
uint64_t NeededSize(const DescriptionContent& content) {
    return content.unpackedSizePlusOne + content.nameLength + kCommentFixedLength;
}

// Whether the host's buffer of *size bytes takes the description:
// CLP_ERR_BUFFER_TOO_SMALL with the size needed in *size, or
// CLP_ERR_NO_XML_DESCRIPTION for one too large to announce at all.
int32_t CheckHostBuffer(uint32_t cookie, const DescriptionFile& file, const DescriptionContent& content,
                        uint32_t* size) {
    const uint64_t needed = NeededSize(content);
    // The size cell is 32 bits: a description that cannot be announced in it
    // cannot be delivered.
    if (content.unpackedSizePlusOne > 0xFFFFFFFFu || needed > 0xFFFFFFFFu) {
        LogMessage(kLogError, "XML description too large to deliver (Cookie=%#x; size=" ZELVAR_FMT_X64 ")",
                   cookie, content.unpackedSizePlusOne);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    if (*size < needed) {
        *size = static_cast<uint32_t>(needed);
        return CLP_ERR_BUFFER_TOO_SMALL;
    }
    LogMessage(kLogInfo, "Final unpacked XML has size of %u; size to download %u (Cookie=%#x)",
               static_cast<uint32_t>(content.unpackedSizePlusOne), static_cast<uint32_t>(file.length),
               cookie);
    return 0;
}

// Allocates the buffer the file is read into: CLP_ERR_OUT_OF_MEMORY when it
// cannot be had.
int32_t StartDownload(uint32_t cookie, const DescriptionFile& file, DownloadBuffer* download) {
    LogMessage(kLogInfo, "Start XML download (Cookie=%#x)...", cookie);
    if (file.length <= static_cast<uint64_t>(static_cast<size_t>(-1)) &&
        file.length <= static_cast<uint64_t>(INT64_MAX)) {
        const size_t bytes = file.length != 0 ? static_cast<size_t>(file.length) : 1;
        download->reset(static_cast<uint8_t*>(malloc(bytes)));
    }
    if (*download) return 0;
    LogMessage(kLogError,
               "Out of memory allocating buffer for XML download (Cookie=%#x; size=" ZELVAR_FMT_SIZE ")",
               cookie, static_cast<size_t>(file.length));
    return CLP_ERR_OUT_OF_MEMORY;
}

// Reads the whole file into `download`, at the raised rate when the
// environment asks for one up to the camera's `maxCode`. `link` raises the
// rate here and gives it back when the caller is done.
int32_t MoveDescription(ISerial* port, uint32_t cookie, uint32_t timeoutMs, const DescriptionFile& file,
                        uint32_t maxCode, RaisedLinkRate* link, uint8_t* download) {
    const uint32_t raisedCode = ChooseRaisedBaudCode(link->restoreCode(), maxCode);
    if (raisedCode != 0) link->Raise(raisedCode);
    return ReadRegister(port, cookie, static_cast<int64_t>(file.address), download,
                        static_cast<int64_t>(file.length), timeoutMs);
}

// Unpacks the downloaded file into the host's buffer of `size` bytes (checked
// by CheckHostBuffer) and marks the text with its file name:
// CLP_ERR_CORRUPTED_XML when it does not unpack to the measured size.
int32_t DeliverDescription(uint32_t cookie, const uint8_t* download, const DescriptionFile& file,
                           const DescriptionContent& content, char* buffer, uint32_t size) {
    LogMessage(kLogInfo, "Download finished. Writing/Unzipping to output buffer (Cookie=%#x)", cookie);
    const uint64_t written = UnpackDescription(download, file.length, buffer, size);
    if (written == 0 || written != content.unpackedSizePlusOne) return CLP_ERR_CORRUPTED_XML;
    LogMessage(kLogInfo, "Successfully downloaded XML from camera (Cookie=%#x).", cookie);
    if (content.nameLength != 0 && strstr(content.name, "--") == nullptr) {
        // Room from the text's NUL on: size - written + 1, which holds the
        // comment and its NUL because size >= NeededSize(content).
        char* end = buffer + written - 1;
        memcpy(end, kCommentOpen, sizeof(kCommentOpen) - 1);
        end += sizeof(kCommentOpen) - 1;
        memcpy(end, content.name, content.nameLength);
        end += content.nameLength;
        memcpy(end, kCommentClose, sizeof(kCommentClose));  // with its NUL
    }
    return 0;
}

// The download's outcome, else the restore's; either failure is logged.
int32_t ReportDownload(uint32_t cookie, int32_t outcome, int32_t restore) {
    const int32_t result = outcome != 0 ? outcome : restore;
    if (result != 0) {
        LogMessage(kLogError, "Error downloading/unpacking XML file (Cookie=%#x; res=%i)", cookie, result);
    }
    return result;
}

}  // namespace

int32_t GetXMLDescription(ISerial* port, uint32_t cookie, char* buffer, uint32_t* size, uint32_t timeoutMs) {
    LogMessage(kLogInfo, "Getting XML Description (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x, TimeOut=%u)...",
               LogPointer(port), cookie, timeoutMs);
    if (size == nullptr) return CLP_ERR_INVALID_PARAM;
    DeviceEntryRef entry(FindDeviceEntry(cookie));
    if (!entry) return CLP_ERR_INVALID_COOKIE;

    DescriptionFile file;
    int32_t result = LocateDescription(port, cookie, entry.get(), timeoutMs, &file);
    if (result != 0) return result;
    DescriptionContent content;
    result = MeasureDescription(port, cookie, timeoutMs, file, &content);
    if (result != 0) return result;
    result = CheckHostBuffer(cookie, file, content, size);
    // A null buffer asks for the size alone.
    if (result != 0 || buffer == nullptr) return result;

    DownloadBuffer download;
    result = StartDownload(cookie, file, &download);
    if (result != 0) return result;
    RaisedLinkRate link(port, cookie, GetCurrentBaudCode(entry.get()), timeoutMs);
    int32_t outcome =
        MoveDescription(port, cookie, timeoutMs, file, GetMaxBaudCode(entry.get()), &link, download.get());
    if (outcome == 0) outcome = DeliverDescription(cookie, download.get(), file, content, buffer, *size);
    download.reset();
    // The host learns the size whether or not the text arrived.
    *size = static_cast<uint32_t>(content.unpackedSizePlusOne);
    return ReportDownload(cookie, outcome, link.Restore());
}

}  // namespace zelvar
