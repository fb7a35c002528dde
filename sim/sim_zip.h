// One-entry ZIP archives as a camera stores its description: a local file header, the raw
// deflate data (zlib, window bits -15), a central directory and the end record, so that
// ordinary ZIP tools read the result. Options bend single fields for tests.
#ifndef ZSIM_SIM_ZIP_H
#define ZSIM_SIM_ZIP_H

#include <stdint.h>

#include <optional>
#include <string_view>
#include <vector>

namespace zelvar::sim {

struct ZipOptions {
    uint16_t method = 8;  // 8 deflate; 0 stores the content; any other value is stated
                          // in the headers while the data stays deflated
    uint16_t flags = 0;   // stated as given (bit 3 does not add a data descriptor)
    uint16_t versionNeeded = 20;
    std::vector<uint8_t> extra;                    // extra field of the local header
    std::optional<uint32_t> statedCompressedSize;  // override the size fields of both headers
    std::optional<uint32_t> statedUncompressedSize;
    std::optional<uint32_t> statedCrc;
    int level = 6;              // deflate level
    uint16_t modTime = 0x6000;  // 12:00:00
    uint16_t modDate = 0x5C71;  // 2026-03-17
};

// An empty vector only if zlib fails.
std::vector<uint8_t> MakeZipArchive(std::string_view entryName, const std::vector<uint8_t>& content,
                                    const ZipOptions& options = ZipOptions());
std::vector<uint8_t> MakeZipArchive(std::string_view entryName, std::string_view content,
                                    const ZipOptions& options = ZipOptions());

// Raw deflate (no zlib or gzip wrapper) of size bytes; empty only if zlib fails.
std::vector<uint8_t> RawDeflate(const uint8_t* data, size_t size, int level = 6);

}  // namespace zelvar::sim

#endif  // ZSIM_SIM_ZIP_H
