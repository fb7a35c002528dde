/*
 * Reads a camera's manifest over the port, rearranges its words into the library's layout and
 * builds the XML ID text from them. LoadManifest ties this together: it reads the register block,
 * passes it through ConvertManifest, stores it in the device entry's cache and hands out a copy.
 * The lookup functions expect a converted block, since they take the count from the top six bits.
 * GetXMLIDs runs the whole path and accepts only a manifest with exactly one entry.
 */
#include "manifest.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "core/library_state.h"
#include "core/log.h"
#include "device/device_table.h"
#include "protocol/byte_order.h"
#include "protocol/register_access.h"

namespace zelvar {

namespace {

const size_t kMaxManifestEntries = 30;

// Mirrors the order of the six-bit fields, lowest to highest, while the upper 32 bits move down
// unchanged. A raw low half of 0x3081 holds 1, 2 and 3 from the bottom up; they land at bits 58,
// 52 and 46, where DecodeEntryWord reads XML version 1.2.3.
uint64_t ConvertEntryWord(uint64_t r) {
    return (r & 0x3F) << 58 | ((r >> 6) & 0x3F) << 52 | ((r >> 12) & 0x3F) << 46 | ((r >> 18) & 0x3F) << 40 |
           ((r >> 24) & 0x3F) << 34 | ((r >> 30) & 3) << 32 | (r >> 32);
}

void DecodeEntryWord(uint64_t word, ManifestEntry* entry) {
    const uint32_t h = static_cast<uint32_t>(word >> 32);
    const uint32_t l = static_cast<uint32_t>(word);
    entry->xmlVersionMajor = h >> 26;
    entry->xmlVersionMinor = (h >> 20) & 0x3F;
    entry->xmlVersionSubminor = (h >> 14) & 0x3F;
    entry->schemaVersionMajor = (h >> 8) & 0x3F;
    entry->schemaVersionMinor = (h >> 2) & 0x3F;
    entry->urlAddress = l;
}

// "SchemaVersion.%d.%d@%hs@XMLVersion.%d.%d.%d"
std::string FormatXmlId(const ManifestEntry& entry, const std::string& shortDeviceID) {
    // Fields from DecodeEntryWord are six bits wide, so at most 63; each part is then at most 20
    // characters and fits with its NUL.
    char schema[40];
    snprintf(schema, sizeof(schema), "SchemaVersion.%u.%u@", entry.schemaVersionMajor, entry.schemaVersionMinor);
    char version[40];
    snprintf(version, sizeof(version), "@XMLVersion.%u.%u.%u", entry.xmlVersionMajor, entry.xmlVersionMinor,
             entry.xmlVersionSubminor);
    return std::string(schema) + shortDeviceID + version;
}

}  // namespace

// Works in place and must run just once per block: afterwards the low six bits of the first word
// are zero, so a second pass would read a count of 0 and lose the entries. A false return leaves
// the block unchanged.
bool ConvertManifest(uint8_t* block, size_t size) {
    if (size < 8) return false;
    const uint64_t count = LoadLittleEndian64(block) & 0x3F;
    // Keeps the loop inside the block: with 24 bytes, a count of 2 passes and 3 is refused.
    if (count > (size - 8) / 8) return false;
    StoreLittleEndian64(block, count << 58);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* word = block + 8 + 8 * i;
        StoreLittleEndian64(word, ConvertEntryWord(LoadLittleEndian64(word)));
    }
    return true;
}

uint64_t GetManifestEntryCount(const uint8_t* block) {
    if (block == nullptr) return 0;
    return LoadLittleEndian64(block) >> 58;
}

bool GetManifestEntry(const uint8_t* block, uint64_t index, ManifestEntry* entry) {
    // The six-bit count can reach 63, so the index is also held below kMaxManifestEntries.
    if (block == nullptr || index >= GetManifestEntryCount(block) || index >= kMaxManifestEntries) return false;
    DecodeEntryWord(LoadLittleEndian64(block + 8 + 8 * index), entry);
    return true;
}

bool GetFirstManifestEntry(const uint8_t* block, ManifestEntry* entry) {
    if (block == nullptr || GetManifestEntryCount(block) == 0) return false;
    DecodeEntryWord(LoadLittleEndian64(block + 8), entry);
    return true;
}

int32_t LoadManifest(ISerial* port, uint32_t cookie, DeviceEntry* entry, uint32_t timeoutMs, ManifestCaller caller,
                     uint8_t* block) {
    {
        // This lock ends with the inner block, so it is not held while the port is read.
        LibraryLock lock;
        if (entry->manifestValid != 0) {
            memcpy(block, entry->manifestCache, kManifestSize);
            return 0;
        }
    }
    LogMessage(kLogInfo, "Downloading manifest (Cookie=%#x)...", cookie);
    // Read and convert a local copy; the cache takes it in one step, so two
    // calls for one device never convert the same block twice.
    uint8_t local[kManifestSize];
    memset(local, 0, sizeof(local));
    const int32_t result = ReadRegister(port, cookie, kManifestRegister, local, kManifestSize, timeoutMs);
    if (result != 0) {
        LogMessage(kLogError,
                   caller == ManifestCaller::kXmlIds
                       ? "Could not download manifest. (Cookie=%#x; Address=" ZELVAR_FMT_X64 "; res=%i)..."
                       : "Error downloading manifest (Cookie=%#x; Address=" ZELVAR_FMT_X64 "; res=%i)...",
                   cookie, kManifestRegister, result);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    if (!ConvertManifest(local, kManifestSize)) {
        LogMessage(kLogError, "Error converting manifest (Cookie=%#x; Address=" ZELVAR_FMT_X64 "; res=%i)...",
                   cookie, kManifestRegister, 0);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    LibraryLock lock;
    // Another call may have filled the cache during the read. Its copy then stays and the local
    // one is dropped.
    if (entry->manifestValid == 0) {
        memcpy(entry->manifestCache, local, kManifestSize);
        entry->manifestValid = 1;
    }
    memcpy(block, entry->manifestCache, kManifestSize);
    return 0;
}

int32_t GetXMLIDs(ISerial* port, uint32_t cookie, char* buffer, uint32_t* size, uint32_t timeoutMs) {
    LogMessage(kLogInfo, "Getting XML IDs (ISerial=" ZELVAR_FMT_PTR "; Cookie=%#x, TimeOut=%u)...",
               LogPointer(port), cookie, timeoutMs);
    if (size == nullptr) return CLP_ERR_INVALID_PARAM;
    // The lookup counts an active call on the entry, so a disconnect meanwhile neither clears its
    // contents nor frees it for another device.
    DeviceEntryRef entry(FindDeviceEntry(cookie));
    if (!entry) return CLP_ERR_INVALID_COOKIE;
    std::string shortDeviceID;
    if (!GetShortDeviceID(entry.get(), &shortDeviceID)) return CLP_ERR_OUT_OF_MEMORY;
    if (shortDeviceID.empty()) return CLP_ERR_INVALID_COOKIE;

    uint8_t block[kManifestSize];
    if (LoadManifest(port, cookie, entry.get(), timeoutMs, ManifestCaller::kXmlIds, block) != 0) {
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    const uint64_t count = GetManifestEntryCount(block);
    if (count == 0) {
        LogMessage(kLogWarning, "No valid manifest entry found. (Cookie=%#x)", cookie);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }
    if (count >= 2) {
        LogMessage(kLogError, "More than one manifest entry found. (Cookie=%#x)", cookie);
        return CLP_ERR_NO_XML_DESCRIPTION;
    }

    // One entry: the list is that ID and its NUL.
    ManifestEntry manifestEntry;
    if (!GetManifestEntry(block, 0, &manifestEntry)) return CLP_ERR_NO_XML_DESCRIPTION;
    const std::string id = FormatXmlId(manifestEntry, shortDeviceID);
    LogMessage(kLogInfo, "Found valid manifest entry %u: '" ZELVAR_FMT_STR "' (Cookie=%#x)", 0u, id.c_str(),
               cookie);
    // Counts the NUL: versions 1.1 and 1.0.0 with a 10-character device ID need 18 + 10 + 17 + 1 =
    // 46 bytes. A null buffer or a smaller size gets this number back through *size.
    const uint64_t total = static_cast<uint64_t>(id.size()) + 1;
    if (buffer == nullptr || *size < total) {
        *size = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
        return CLP_ERR_BUFFER_TOO_SMALL;
    }
    *size = static_cast<uint32_t>(total);
    memcpy(buffer, id.c_str(), id.size() + 1);
    return 0;
}

}  // namespace zelvar
