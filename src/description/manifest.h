// The camera's manifest of XML descriptions at register 0x9000, converted
// into the library's own layout and cached per device; the XML IDs.
#ifndef ZELVAR_DESCRIPTION_MANIFEST_H
#define ZELVAR_DESCRIPTION_MANIFEST_H

#include <stddef.h>
#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

struct DeviceEntry;

const int64_t kManifestRegister = 0x9000;

struct ManifestEntry {
    uint32_t xmlVersionMajor;
    uint32_t xmlVersionMinor;
    uint32_t xmlVersionSubminor;
    uint32_t schemaVersionMajor;
    uint32_t schemaVersionMinor;
    uint64_t urlAddress;
};

// The block is the manifest's bytes; its 64-bit words are read and written
// in little-endian order. `size` is the block's length in bytes.
bool ConvertManifest(uint8_t* block, size_t size);
uint64_t GetManifestEntryCount(const uint8_t* block);
bool GetManifestEntry(const uint8_t* block, uint64_t index, ManifestEntry* entry);
bool GetFirstManifestEntry(const uint8_t* block, ManifestEntry* entry);

enum class ManifestCaller { kXmlIds, kXmlDescription };

// Makes sure the entry's cache holds the converted manifest; 0 or
// CLP_ERR_NO_XML_DESCRIPTION.
// On success *block receives a copy of the converted manifest.
int32_t LoadManifest(ISerial* port, uint32_t cookie, DeviceEntry* entry, uint32_t timeoutMs,
                     ManifestCaller caller, uint8_t* block);

int32_t GetXMLIDs(ISerial* port, uint32_t cookie, char* buffer, uint32_t* size, uint32_t timeoutMs);

}  // namespace zelvar

#endif
