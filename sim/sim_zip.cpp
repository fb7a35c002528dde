#include "sim_zip.h"

#include <limits.h>
#include <zlib.h>

#include <string>

namespace zelvar::sim {

namespace {

// Low byte first, and bits above 16 are dropped: 0x1234 is appended as 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    out.insert(out.end(), data, data + size);
}

}  // namespace

std::vector<uint8_t> RawDeflate(const uint8_t* data, size_t size, int level) {
    z_stream stream{};
    // Negative window bits make zlib emit a bare deflate stream, which is what a ZIP entry holds;
    // 15 gives a 32 KB window.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound covers the worst case for this stream's settings, so a single Z_FINISH call can
    // complete without a loop to grow the buffer.
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(size)) + 16);
    static const uint8_t kEmpty = 0;
    stream.next_in = const_cast<Bytef*>(size != 0 ? data : &kEmpty);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const size_t produced = out.size() - stream.avail_out;
    // deflateEnd stands first in the condition so the stream is released even when deflate failed.
    if (deflateEnd(&stream) != Z_OK || rc != Z_STREAM_END) return {};
    out.resize(produced);
    return out;
}

std::vector<uint8_t> MakeZipArchive(std::string_view entryName, const std::vector<uint8_t>& content,
                                    const ZipOptions& options) {
    std::vector<uint8_t> data;
    if (options.method == 0) {
        data = content;
    } else {
        data = RawDeflate(content.data(), content.size(), options.level);
        // Empty content still deflates to a short final block, so an empty result here can only
        // mean failure.
        if (data.empty()) return {};
    }
    // The checksum covers the uncompressed content, whichever method is used; empty content gives
    // 0.
    const uint32_t crc = static_cast<uint32_t>(crc32(
        crc32(0L, Z_NULL, 0), content.empty() ? Z_NULL : content.data(), static_cast<uInt>(content.size())));
    const uint32_t statedCrc = options.statedCrc.value_or(crc);
    const uint32_t compressed = options.statedCompressedSize.value_or(static_cast<uint32_t>(data.size()));
    const uint32_t uncompressed =
        options.statedUncompressedSize.value_or(static_cast<uint32_t>(content.size()));
    const auto* name = reinterpret_cast<const uint8_t*>(entryName.data());

    std::vector<uint8_t> zip;
    // The fixed parts take 30 + 46 + 22 = 98 bytes, within the 128; the name is counted twice
    // because both headers carry it.
    zip.reserve(data.size() + 2 * entryName.size() + options.extra.size() + 128);

    // Local file header.
    Put32(zip, 0x04034B50);
    Put16(zip, options.versionNeeded);
    Put16(zip, options.flags);
    Put16(zip, options.method);
    Put16(zip, options.modTime);
    Put16(zip, options.modDate);
    Put32(zip, statedCrc);
    Put32(zip, compressed);
    Put32(zip, uncompressed);
    Put16(zip, static_cast<uint32_t>(entryName.size()));
    Put16(zip, static_cast<uint32_t>(options.extra.size()));
    PutBytes(zip, name, entryName.size());
    PutBytes(zip, options.extra.data(), options.extra.size());
    PutBytes(zip, data.data(), data.size());

    // Central directory, one entry.
    const uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
    Put32(zip, 0x02014B50);
    Put16(zip, 20);  // version made by: MS-DOS, 2.0
    Put16(zip, options.versionNeeded);
    Put16(zip, options.flags);
    Put16(zip, options.method);
    Put16(zip, options.modTime);
    Put16(zip, options.modDate);
    Put32(zip, statedCrc);
    Put32(zip, compressed);
    Put32(zip, uncompressed);
    Put16(zip, static_cast<uint32_t>(entryName.size()));
    // Zero even when options.extra is set, since those bytes go into the local header only.
    Put16(zip, 0);  // extra field length
    Put16(zip, 0);  // comment length
    Put16(zip, 0);  // disk number
    Put16(zip, 0);  // internal attributes
    Put32(zip, 0);  // external attributes
    // The local header opens the archive, hence offset 0.
    Put32(zip, 0);  // offset of the local header
    PutBytes(zip, name, entryName.size());
    // 46 fixed bytes plus the name: 54 for "desc.xml".
    const uint32_t directorySize = static_cast<uint32_t>(zip.size()) - directoryOffset;

    // End of central directory.
    Put32(zip, 0x06054B50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, directorySize);
    Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

std::vector<uint8_t> MakeZipArchive(std::string_view entryName, std::string_view content,
                                    const ZipOptions& options) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
    return MakeZipArchive(entryName, std::vector<uint8_t>(bytes, bytes + content.size()), options);
}

}  // namespace zelvar::sim
