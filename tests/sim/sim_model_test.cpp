// The simulated camera's register model and its description archive.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "zsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two bytes with the low one first. There is no bounds check, so the caller must make sure
// that at + 1 lies inside the vector.
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
// Joins two Le16 halves, so four bytes must be there from at: 50 4B 03 04 gives 0x04034B50. The
// halves are unsigned, so a high byte of 0x80 or more shifts up without touching a sign bit.
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// Inflates the first entry of a ZIP archive the way a reader of local headers does.
bool InflateFirstEntry(const Bytes& zip, std::string* out) {
    // The fixed part of a local header is 30 bytes; checking that first keeps all the field reads
    // below in range.
    if (zip.size() < 30 || Le32(zip, 0) != 0x04034B50) return false;
    // The data follows the name and the extra field, whose lengths are at 26 and 28. For
    // "desc.xml" without extra that is 30 + 8 + 0 = 38.
    const size_t offset = 30 + Le16(zip, 26) + Le16(zip, 28);
    const uint32_t compressed = Le32(zip, 18);
    // The offset is tested first, so the subtraction can't wrap below zero.
    if (offset > zip.size() || compressed > zip.size() - offset) return false;
    out->assign(Le32(zip, 22), '\0');
    z_stream s{};
    // Negative window bits select raw deflate, which is how ZIP stores it: no zlib header or
    // checksum. The method field isn't looked at, so the entry must be a deflated one.
    if (inflateInit2(&s, -15) != Z_OK) return false;
    s.next_in = const_cast<Bytef*>(zip.data() + offset);
    s.avail_in = compressed;
    s.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    s.avail_out = static_cast<uInt>(out->size());
    const int rc = inflate(&s, Z_FINISH);
    // Both tests are needed: a stated size that is too small keeps the stream from ending, and one
    // that is too large leaves room in the output.
    const bool complete = rc == Z_STREAM_END && s.avail_out == 0;
    inflateEnd(&s);
    return complete;
}

TEST(SimModel, RegisterSpaceMergesSplitsAndReadsUnmappedAsZero) {
    zelvar::sim::RegisterSpace space;
    space.Write(0x100, Bytes{1, 2, 3, 4}.data(), 4);
    space.Write(0x104, Bytes{5, 6}.data(), 2);     // adjoins: grows the region
    space.Write(0x0FE, Bytes{9, 9, 7}.data(), 3);  // overlaps the start
    EXPECT_EQ(space.RegionCount(), 1u);
    // Reads one byte beyond each end of the region 0x0FE..0x105, hence the zeros. The later write
    // wins at 0x100, where 7 replaced 1.
    EXPECT_EQ(space.Read(0x0FD, 10), (Bytes{0, 9, 9, 7, 2, 3, 4, 5, 6, 0}));
    EXPECT_TRUE(space.IsMapped(0x0FE, 8));
    EXPECT_FALSE(space.IsMapped(0x0FE, 9));

    space.Write(0x200, Bytes{0xAA}.data(), 1);
    space.Write(0x106, Bytes(0xFA, 0x55).data(), 0xFA);  // 0x106..0x1FF joins both regions
    EXPECT_EQ(space.RegionCount(), 1u);
    EXPECT_EQ(space.Read(0x1FF, 2), (Bytes{0x55, 0xAA}));

    // Takes a hole out of the middle, leaving 0x0FE..0x100 and 0x103..0x200.
    space.Unmap(0x101, 2);
    EXPECT_EQ(space.RegionCount(), 2u);
    EXPECT_EQ(space.Read(0x100, 4), (Bytes{7, 0, 0, 4}));
    // 0x100 is still mapped but 0x101 is not: a range counts as mapped only when all of it is.
    EXPECT_FALSE(space.IsMapped(0x100, 2));

    // The top of the address space: the range is cut, nothing wraps to address 0.
    space.Write(UINT64_MAX - 1, Bytes{1, 2, 3, 4}.data(), 4);
    // Only two addresses exist from here up, so the bytes 3 and 4 are dropped.
    EXPECT_EQ(space.Read(UINT64_MAX - 1, 2), (Bytes{1, 2}));
    EXPECT_EQ(space.Read(0, 2), (Bytes{0, 0}));
}

TEST(SimModel, DefaultCameraHoldsIdentificationAndBaudBlock) {
    zelvar::sim::Camera camera;
    const struct {
        uint64_t address;
        uint32_t textSize;
        const char* text;
    } ident[] = {{0x200, 32, zelvar::sim::kDefaultModelName},
                 {0x400, 32, zelvar::sim::kDefaultFirmwareVersion},
                 {0x500, 32, zelvar::sim::kDefaultDeviceId},
                 {0x300, 236, zelvar::sim::kDefaultFirmwareText}};
    for (const auto& reg : ident) {
        SCOPED_TRACE(reg.text);
        // Each block is two 32-bit words, the second being the text field's size, and then the
        // text itself at offset 8.
        const Bytes bytes = camera.GetBytes(reg.address, 8 + reg.textSize);
        EXPECT_EQ(Le32(bytes, 0), 0x40000000u);
        EXPECT_EQ(Le32(bytes, 4), reg.textSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 8)), reg.text);
        EXPECT_TRUE(camera.registers().IsMapped(reg.address, 8 + reg.textSize));
    }
    const Bytes block = camera.GetBytes(0x700, 20);
    EXPECT_EQ(Le32(block, 4), 0x0Fu);
    EXPECT_GE(Le32(block, 8), 4u);
    EXPECT_EQ(Le32(block, 12), 0x100u);

    camera.SetModelName("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // The header is set apart from the text: it now states 40 while the field still holds 32
    // characters. The last one kept is number 31 from zero, 'V', at 8 + 31 = 39.
    camera.SetIdentHeader(zelvar::sim::IdentRegister::ModelName, 0x3FFFFFFF, 40);
    const Bytes model = camera.GetBytes(0x200, 41);
    EXPECT_EQ(Le32(model, 0), 0x3FFFFFFFu);
    EXPECT_EQ(Le32(model, 4), 40u);
    EXPECT_EQ(model[39], 'V');  // cut at the field's end
    EXPECT_EQ(model[40], 0);    // the neighbour is untouched
}

TEST(SimModel, InstalledDescriptionIsReachableThroughManifestAndUrl) {
    zelvar::sim::Camera camera;
    std::string xml = zelvar::sim::DefaultDescriptionXml();
    while (xml.size() < 1000000) xml += "<!-- filler " + std::to_string(xml.size()) + " -->\n";
    const Bytes zip = zelvar::sim::MakeZipArchive("big.xml", xml);
    zelvar::sim::DescriptionLayout layout;
    layout.versions.xmlMajor = 3;
    layout.versions.xmlMinor = 4;
    layout.versions.xmlSubminor = 1;
    const std::string url = camera.InstallDescription(zip, "big.zip", layout);

    // Manifest: count 1, entry 3.4.1 / schema 1.1, URL at 0x9100.
    const Bytes manifest = camera.GetBytes(0x9000, 255);
    EXPECT_EQ(Le32(manifest, 0) & 0x3F, 1u);
    // The versions are packed in six-bit fields from the bottom up: 3, 4, 1, 1, 1 make 0x01041103.
    // The test leaves the schema's two at the layout's defaults.
    const uint32_t versions = Le32(manifest, 8);
    EXPECT_EQ(versions & 0x3F, 3u);
    EXPECT_EQ(versions >> 6 & 0x3F, 4u);
    EXPECT_EQ(versions >> 12 & 0x3F, 1u);
    EXPECT_EQ(versions >> 18 & 0x3F, 1u);
    EXPECT_EQ(versions >> 24 & 0x3F, 1u);
    const uint32_t urlAddress = Le32(manifest, 12);
    EXPECT_EQ(urlAddress, 0x9100u);

    char expectedUrl[64];
    // Address and length are both hexadecimal without a prefix; 100000 is the 0x100000 from which
    // the archive is read back below.
    snprintf(expectedUrl, sizeof(expectedUrl), "local:///big.zip;100000;%zX", zip.size());
    const Bytes urlBytes = camera.GetBytes(urlAddress, 255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(urlBytes.data())), expectedUrl);
    EXPECT_EQ(url, expectedUrl);
    EXPECT_EQ(camera.GetBytes(urlAddress + 0x200, 1), Bytes{0});  // second URL empty

    std::string unpacked;
    ASSERT_TRUE(InflateFirstEntry(camera.GetBytes(0x100000, zip.size()), &unpacked));
    EXPECT_EQ(unpacked, xml);

    // The default camera's own description.
    zelvar::sim::Camera fresh;
    const Bytes freshUrl = fresh.GetBytes(0x9100, 255);
    const std::string text(reinterpret_cast<const char*>(freshUrl.data()));
    // The length is the URL's last field, so it is parsed from after the final semicolon, in base
    // 16.
    const size_t length = std::stoul(text.substr(text.rfind(';') + 1), nullptr, 16);
    ASSERT_TRUE(InflateFirstEntry(fresh.GetBytes(0x100000, length), &unpacked));
    EXPECT_EQ(unpacked, zelvar::sim::DefaultDescriptionXml());
}

TEST(SimModel, ZipArchiveHeaderFieldsAndOptions) {
    const Bytes zip = zelvar::sim::MakeZipArchive("desc.xml", std::string("abc"));
    EXPECT_EQ(Le32(zip, 0), 0x04034B50u);
    EXPECT_EQ(Le16(zip, 4), 20u);
    EXPECT_EQ(Le16(zip, 6), 0u);
    EXPECT_EQ(Le16(zip, 8), 8u);
    EXPECT_EQ(Le32(zip, 14), 0x352441C2u);  // CRC-32 of "abc"
    EXPECT_EQ(Le32(zip, 22), 3u);
    EXPECT_EQ(Le16(zip, 26), 8u);
    EXPECT_EQ(std::string(zip.begin() + 30, zip.begin() + 38), "desc.xml");
    // Without a comment the end record is exactly 22 bytes, so it starts that far from the
    // archive's end.
    EXPECT_EQ(Le32(zip, zip.size() - 22), 0x06054B50u);  // end record, no comment
    std::string unpacked;
    ASSERT_TRUE(InflateFirstEntry(zip, &unpacked));
    EXPECT_EQ(unpacked, "abc");

    zelvar::sim::ZipOptions options;
    options.method = 0;
    options.flags = 8;
    options.versionNeeded = 19;
    options.extra = {0xCA, 0xFE, 0x00, 0x00};
    // Overrides only what the header says: the size at 22 reads 99, while the one at 18 stays at
    // the 5 bytes really stored.
    options.statedUncompressedSize = 99;
    const Bytes odd = zelvar::sim::MakeZipArchive("x", std::string("hello"), options);
    EXPECT_EQ(Le16(odd, 4), 19u);
    EXPECT_EQ(Le16(odd, 6), 8u);
    EXPECT_EQ(Le16(odd, 8), 0u);
    EXPECT_EQ(Le32(odd, 18), 5u);
    EXPECT_EQ(Le32(odd, 22), 99u);
    EXPECT_EQ(Le16(odd, 28), 4u);
    // The data starts at 30 + 1 + 4 = 35 and, with method 0, is the plain text, so it is compared
    // directly instead of being inflated.
    EXPECT_EQ(std::string(odd.begin() + 35, odd.begin() + 40), "hello");  // stored after name and extra
}

}  // namespace
