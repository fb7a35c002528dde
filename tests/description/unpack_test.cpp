// Description unpacking: telling ZIP from plain XML, the ZIP entry's name and
// size, inflation into a bounded buffer, and archives made by other tools.
#include "description/unpack.h"

#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

#include "../data/archives.inc"

using Bytes = std::vector<uint8_t>;

const char kMarker[] = "<RegisterDescription ";

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

template <size_t N>
Bytes ToBytes(const unsigned char (&array)[N]) {
    return Bytes(array, array + N);
}

std::string ToString(const unsigned char* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

void PutLittleEndian16(Bytes& bytes, size_t offset, uint32_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void PutLittleEndian32(Bytes& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Raw deflate (no zlib wrapper) of text at the given level.
Bytes RawDeflate(const std::string& text, int level = 9) {
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A ZIP local file header and its data; every field can be set on its own so
// that a header can disagree with what follows it.
struct ZipFields {
    uint32_t signature = 0x04034B50u;
    uint16_t version = 20;
    uint16_t flags = 0;
    uint16_t method = 8;
    std::string name = "desc.xml";
    Bytes extra;
    Bytes compressed;
    uint32_t compressedSize = 0;  // of compressed, unless overridden
    bool overrideCompressedSize = false;
    uint32_t uncompressedSize = 0;
    Bytes trailing;  // after the compressed data
};

void PutBytes(Bytes& bytes, size_t& offset, const uint8_t* source, size_t length) {
    if (length > 0) memcpy(bytes.data() + offset, source, length);
    offset += length;
}

Bytes BuildZip(const ZipFields& fields) {
    Bytes bytes(30 + fields.name.size() + fields.extra.size() + fields.compressed.size() + fields.trailing.size(), 0);
    PutLittleEndian32(bytes, 0, fields.signature);
    PutLittleEndian16(bytes, 4, fields.version);
    PutLittleEndian16(bytes, 6, fields.flags);
    PutLittleEndian16(bytes, 8, fields.method);
    PutLittleEndian32(bytes, 14, 0xDEADBEEFu);  // CRC-32, never checked
    PutLittleEndian32(
        bytes, 18,
        fields.overrideCompressedSize ? fields.compressedSize : static_cast<uint32_t>(fields.compressed.size()));
    PutLittleEndian32(bytes, 22, fields.uncompressedSize);
    PutLittleEndian16(bytes, 26, static_cast<uint32_t>(fields.name.size()));
    PutLittleEndian16(bytes, 28, static_cast<uint32_t>(fields.extra.size()));
    size_t offset = 30;
    PutBytes(bytes, offset, reinterpret_cast<const uint8_t*>(fields.name.data()), fields.name.size());
    PutBytes(bytes, offset, fields.extra.data(), fields.extra.size());
    PutBytes(bytes, offset, fields.compressed.data(), fields.compressed.size());
    PutBytes(bytes, offset, fields.trailing.data(), fields.trailing.size());
    return bytes;
}

// An honest archive of text.
ZipFields ZipOf(const std::string& text, int level = 9) {
    ZipFields fields;
    fields.compressed = RawDeflate(text, level);
    fields.uncompressedSize = static_cast<uint32_t>(text.size());
    return fields;
}

// Deterministic text of the given size that compresses, but not to nothing.
std::string SampleText(size_t size) {
    static const char* const kWords[] = {"<Integer Name=\"", "Width", "Height", "\">", "<pValue>",
                                         "</pValue>",        "0x",    "\n",     "  ",  "Reg",
                                         "</Integer>"};
    std::string text;
    uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += kWords[(state >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
        text += static_cast<char>('a' + (state >> 8) % 26);
    }
    text.resize(size);
    return text;
}

// A destination with guard bytes after its usable size, all set to a fill
// value, so that stray writes show.
struct GuardedBuffer {
    static constexpr size_t kGuard = 64;
    static constexpr char kFill = '#';
    explicit GuardedBuffer(size_t size) : size(size), bytes(size + kGuard, kFill) {}
    char* data() { return bytes.data(); }
    bool GuardIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != kFill) return false;
        return true;
    }
    bool Untouched() const {
        for (char c : bytes)
            if (c != kFill) return false;
        return true;
    }
    std::string Text(size_t length) const { return std::string(bytes.data(), length); }
    size_t size;
    std::vector<char> bytes;
};

// The worked example, written out by hand rather than made by zlib: header
// (version 20, flags 0, method 8, CRC-32 of "abc", compressed size 5,
// uncompressed size 3, name length 8), the name desc.xml and the raw deflate
// form of "abc" (one final block with fixed codes).
Bytes WorkedExample() {
    return Bytes{0x50, 0x4B, 0x03, 0x04, 20,  0,   0,   0,   8,    0,    0,    0,    0,   0, 0xC2,
                 0x41, 0x24, 0x35, 5,    0,   0,   0,   3,   0,    0,    0,    8,    0,   0, 0,
                 'd',  'e',  's',  'c',  '.', 'x', 'm', 'l', 0x4B, 0x4C, 0x4A, 0x06, 0x00};
}

TEST(UnpackTest, WorkedExample) {
    const Bytes zip = WorkedExample();
    EXPECT_EQ(zelvar::DetectDescriptionKind(zip.data(), zip.size()), zelvar::kDescriptionZip);

    char name[512];
    memset(name, 'x', sizeof(name));
    uint32_t unpackedSizePlusOne = 0;
    EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), zip.size(), name, sizeof(name), &unpackedSizePlusOne), 9u);
    EXPECT_STREQ(name, "desc.xml");
    EXPECT_EQ(unpackedSizePlusOne, 4u);
    EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), zip.size(), nullptr, 0, nullptr), 9u);

    GuardedBuffer out(16);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out.data(), out.size), 4u);
    EXPECT_EQ(out.Text(4), std::string("abc", 4));
    EXPECT_TRUE(out.GuardIntact());

    GuardedBuffer unpacked(4);
    EXPECT_EQ(zelvar::UnpackDescription(zip.data(), zip.size(), unpacked.data(), unpacked.size), 4u);
    EXPECT_STREQ(unpacked.data(), "abc");
}

// Size queries: a null or too small destination gets the size and no write
// from InflateZipEntry; UnpackDescription, which reports bytes written, fails.
TEST(UnpackTest, SizeQueryWritesNothing) {
    const Bytes zip = WorkedExample();
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), nullptr, 0), 4u);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), nullptr, 100), 4u);
    GuardedBuffer small(3);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), small.data(), small.size), 4u);
    EXPECT_TRUE(small.Untouched());

    EXPECT_EQ(zelvar::UnpackDescription(zip.data(), zip.size(), nullptr, 100), 0u);
    EXPECT_EQ(zelvar::UnpackDescription(zip.data(), zip.size(), small.data(), small.size), 0u);
    EXPECT_TRUE(small.Untouched());
}

struct HeaderCase {
    const char* label;
    uint32_t signature;
    uint16_t version;
    uint16_t flags;
    uint16_t method;
    bool zip;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class ZipHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ZipHeaderTest, AcceptsOnlyDeflatedEntriesWithSizesInTheHeader) {
    const HeaderCase& c = GetParam();
    ZipFields fields = ZipOf("abc");
    fields.signature = c.signature;
    fields.version = c.version;
    fields.flags = c.flags;
    fields.method = c.method;
    const Bytes zip = BuildZip(fields);

    EXPECT_EQ(zelvar::IsZipLocalHeader(zip.data(), zip.size()), c.zip);
    // No case here is plain XML either: the header's NUL bytes come first.
    EXPECT_EQ(zelvar::DetectDescriptionKind(zip.data(), zip.size()),
              c.zip ? zelvar::kDescriptionZip : zelvar::kDescriptionNone);
    char name[512] = "untouched";
    uint32_t unpackedSizePlusOne = 77;
    EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), zip.size(), name, sizeof(name), &unpackedSizePlusOne),
              c.zip ? 9u : 0u);
    EXPECT_STREQ(name, c.zip ? "desc.xml" : "untouched");
    EXPECT_EQ(unpackedSizePlusOne, c.zip ? 4u : 77u);
    char out[16];
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out, sizeof(out)), c.zip ? 4u : 0u);
    EXPECT_EQ(zelvar::UnpackDescription(zip.data(), zip.size(), out, sizeof(out)), c.zip ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ZipHeaderTest,
    ::testing::Values(HeaderCase{"Plain", 0x04034B50u, 20, 0, 8, true},
                      HeaderCase{"Version45", 0x04034B50u, 45, 0, 8, true},
                      HeaderCase{"Version19", 0x04034B50u, 19, 0, 8, false},
                      HeaderCase{"Flags1", 0x04034B50u, 20, 1, 8, true},
                      HeaderCase{"Flags2", 0x04034B50u, 20, 2, 8, true},
                      HeaderCase{"Flags3", 0x04034B50u, 20, 3, 8, true},
                      HeaderCase{"FastCompressionFlags4", 0x04034B50u, 20, 4, 8, true},
                      HeaderCase{"SuperFastFlags6", 0x04034B50u, 20, 6, 8, true},
                      HeaderCase{"DataDescriptorBit3", 0x04034B50u, 20, 8, 8, false},
                      HeaderCase{"Utf8NamesBit11", 0x04034B50u, 20, 0x800, 8, false},
                      HeaderCase{"Stored", 0x04034B50u, 20, 0, 0, false},
                      HeaderCase{"Deflate64", 0x04034B50u, 20, 0, 9, false},
                      HeaderCase{"CentralDirectorySignature", 0x02014B50u, 20, 0, 8, false},
                      HeaderCase{"ByteSwappedSignature", 0x504B0304u, 20, 0, 8, false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.label); });

TEST(UnpackTest, HeaderNeedsThirtyBytes) {
    ZipFields fields;
    fields.name = "";
    const Bytes header = BuildZip(fields);  // exactly 30 bytes, no name, no data
    ASSERT_EQ(header.size(), 30u);
    EXPECT_TRUE(zelvar::IsZipLocalHeader(header.data(), 30));
    EXPECT_EQ(zelvar::GetZipEntryInfo(header.data(), 30, nullptr, 0, nullptr), 1u);
    EXPECT_FALSE(zelvar::IsZipLocalHeader(header.data(), 29));
    EXPECT_EQ(zelvar::GetZipEntryInfo(header.data(), 29, nullptr, 0, nullptr), 0u);
    EXPECT_FALSE(zelvar::IsZipLocalHeader(nullptr, 100));
    EXPECT_EQ(zelvar::DetectDescriptionKind(nullptr, 100), zelvar::kDescriptionNone);
    EXPECT_EQ(zelvar::UnpackDescription(nullptr, 100, nullptr, 0), 0u);
}

struct PlainCase {
    const char* label;
    std::string text;
    zelvar::DescriptionKind kind;
};

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A prefix of exactly `offset` characters, then the marker, then more text, so
// that the file is longer than the 99 bytes looked at.
std::string MarkerAt(size_t offset) {
    return std::string(offset, ' ') + kMarker + "ModelName=\"RQ5\">" + std::string(100, ' ');
}

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.label; }

class PlainMarkerTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainMarkerTest, Kind) {
    const PlainCase& c = GetParam();
    const Bytes bytes = ToBytes(c.text);
    EXPECT_EQ(zelvar::DetectDescriptionKind(bytes.data(), bytes.size()), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, PlainMarkerTest,
    ::testing::Values(
        PlainCase{"MarkerAndOneMore22Bytes", std::string(kMarker) + "x", zelvar::kDescriptionPlainXml},
        PlainCase{"MarkerOnly21Bytes", kMarker, zelvar::kDescriptionNone},
        PlainCase{"XmlDeclarationFirst",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<RegisterDescription ModelName=\"RQ5\">",
                  zelvar::kDescriptionPlainXml},
        PlainCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF<RegisterDescription ModelName=\"RQ5\">",
                  zelvar::kDescriptionPlainXml},
        PlainCase{"MarkerAtOffset78", MarkerAt(78), zelvar::kDescriptionPlainXml},
        PlainCase{"MarkerAtOffset79", MarkerAt(79), zelvar::kDescriptionNone},
        PlainCase{"MarkerAfterNul", std::string("<?xml?>\0", 8) + kMarker + "ModelName=\"RQ5\">",
                  zelvar::kDescriptionNone},
        PlainCase{"NulRightAfterMarker", std::string(kMarker) + std::string("\0x", 2),
                  zelvar::kDescriptionPlainXml},
        PlainCase{"ClosingBracket", "<?xml version=\"1.0\"?>\n<RegisterDescription>\n</RegisterDescription>",
                  zelvar::kDescriptionNone},
        PlainCase{"LineBreak", "<?xml version=\"1.0\"?>\n<RegisterDescription\n ModelName=\"RQ5\">",
                  zelvar::kDescriptionNone},
        PlainCase{"Tab", "<?xml version=\"1.0\"?>\n<RegisterDescription\tModelName=\"RQ5\">",
                  zelvar::kDescriptionNone},
        PlainCase{"LowerCase", "<?xml version=\"1.0\"?>\n<registerdescription ModelName=\"RQ5\">",
                  zelvar::kDescriptionNone},
        PlainCase{"Utf16Le", Utf16Le("<RegisterDescription ModelName=\"RQ5\">"), zelvar::kDescriptionNone},
        PlainCase{"Utf16LeWithMark", "\xFF\xFE" + Utf16Le("<RegisterDescription ModelName=\"RQ5\">"),
                  zelvar::kDescriptionNone},
        PlainCase{"Empty", "", zelvar::kDescriptionNone}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.label); });

// The 99-byte window is a property of the file, not of how much of it is
// given: the same file is found from a 255-byte sniff and from all of it.
TEST(UnpackTest, RealDescriptionIsPlain) {
    EXPECT_EQ(zelvar::DetectDescriptionKind(kRq5DescXml, 255), zelvar::kDescriptionPlainXml);
    EXPECT_EQ(zelvar::DetectDescriptionKind(kRq5DescXml, sizeof(kRq5DescXml)), zelvar::kDescriptionPlainXml);
}

TEST(UnpackTest, PlainFileIsCopiedWholeOrNotAtAll) {
    // 1000 bytes; a NUL byte after the first 99 does not end the copy.
    std::string text = std::string(kMarker) + SampleText(979);
    text[500] = '\0';
    ASSERT_EQ(text.size(), 1000u);
    const Bytes file = ToBytes(text);

    GuardedBuffer tooSmall(1000);
    EXPECT_EQ(zelvar::UnpackDescription(file.data(), file.size(), tooSmall.data(), tooSmall.size), 0u);
    EXPECT_TRUE(tooSmall.Untouched());
    EXPECT_EQ(zelvar::UnpackDescription(file.data(), file.size(), nullptr, 1001), 0u);

    GuardedBuffer exact(1001);
    EXPECT_EQ(zelvar::UnpackDescription(file.data(), file.size(), exact.data(), exact.size), 1001u);
    EXPECT_EQ(exact.Text(1000), text);
    EXPECT_EQ(exact.bytes[1000], '\0');
    EXPECT_TRUE(exact.GuardIntact());
}

TEST(UnpackTest, NotADescriptionUnpacksToNothing) {
    const Bytes file = ToBytes("<?xml version=\"1.0\"?>\n<Other ModelName=\"RQ5\"/>\n");
    GuardedBuffer out(256);
    EXPECT_EQ(zelvar::UnpackDescription(file.data(), file.size(), out.data(), out.size), 0u);
    EXPECT_TRUE(out.Untouched());
}

TEST(UnpackTest, NameFitsOnlyBelowTheBufferSize) {
    for (size_t nameLength : {511u, 512u}) {
        SCOPED_TRACE(nameLength);
        ZipFields fields = ZipOf("abc");
        fields.name = std::string(nameLength, 'n');
        const Bytes zip = BuildZip(fields);  // holds the whole name
        char name[512];
        memset(name, 'x', sizeof(name));
        uint32_t unpackedSizePlusOne = 0;
        EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), zip.size(), name, sizeof(name), &unpackedSizePlusOne),
                  nameLength + 1);
        EXPECT_EQ(unpackedSizePlusOne, 4u);
        if (nameLength == 511) {
            EXPECT_EQ(std::string(name), fields.name);
        } else {
            EXPECT_EQ(std::string(name, sizeof(name)), std::string(512, 'x'));  // untouched
        }
        char out[8];
        EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out, sizeof(out)), 4u);
        EXPECT_STREQ(out, "abc");
    }
}

// Only the first 255 bytes are given when the file is first looked at; a
// longer name is then not there to copy and comes out empty, while the
// header's sizes are still reported.
TEST(UnpackTest, NamePastTheGivenBytesIsEmpty) {
    for (size_t nameLength : {225u, 226u, 300u}) {
        SCOPED_TRACE(nameLength);
        ZipFields fields = ZipOf("abc");
        fields.name = std::string(nameLength, 'n');
        const Bytes zip = BuildZip(fields);
        char name[512];
        memset(name, 'x', sizeof(name));
        uint32_t unpackedSizePlusOne = 0;
        EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), 255, name, sizeof(name), &unpackedSizePlusOne),
                  nameLength + 1);
        EXPECT_EQ(unpackedSizePlusOne, 4u);
        EXPECT_EQ(std::string(name), nameLength <= 225 ? fields.name : std::string());
    }
}

TEST(UnpackTest, NameStopsAtNul) {
    ZipFields fields = ZipOf("abc");
    fields.name = std::string("ab\0cd", 5);
    const Bytes zip = BuildZip(fields);
    char name[16];
    memset(name, 'x', sizeof(name));
    EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), zip.size(), name, sizeof(name), nullptr), 6u);
    EXPECT_STREQ(name, "ab");
    EXPECT_EQ(name[5], '\0');
    EXPECT_EQ(name[6], 'x');
}

// The result is the number of bytes that came out of the stream, not what the
// header said: the caller compares the two.
TEST(UnpackTest, ResultCountsInflatedBytes) {
    const std::string text = SampleText(1000);
    ZipFields fields = ZipOf(text);
    fields.uncompressedSize = 1005;  // claims more than the stream holds
    const Bytes zip = BuildZip(fields);
    GuardedBuffer out(1006);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out.data(), out.size), 1001u);
    EXPECT_EQ(out.Text(1000), text);
    EXPECT_EQ(out.bytes[1000], '\0');
    EXPECT_TRUE(out.GuardIntact());
}

// Stored and compressed blocks, sizes around zlib's window and a 4096-byte
// block, each into a destination of exactly the size and its NUL: the last
// end-of-block code still has to be read after the output is full.
TEST(UnpackTest, ExactFitSucceeds) {
    for (int level : {0, 1, 9}) {
        for (size_t size : {0u, 1u, 255u, 4095u, 4096u, 4097u, 32768u, 100000u}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " size " << size);
            const std::string text = SampleText(size);
            const Bytes zip = BuildZip(ZipOf(text, level));
            GuardedBuffer out(size + 1);
            EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out.data(), out.size), size + 1);
            EXPECT_EQ(out.Text(size), text);
            EXPECT_EQ(out.bytes[size], '\0');
            EXPECT_TRUE(out.GuardIntact());
        }
    }
}

// A header that understates the size must not let the output reach past
// destinationSize - 1: the byte kept for the NUL stays unwritten.
TEST(UnpackTest, OutputLargerThanDestinationFails) {
    for (size_t overBy : {1u, 2u, 5000u}) {
        SCOPED_TRACE(overBy);
        const std::string text = SampleText(5000 + overBy);
        ZipFields fields = ZipOf(text);
        fields.uncompressedSize = 5000;
        const Bytes zip = BuildZip(fields);
        GuardedBuffer out(5001);
        EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out.data(), out.size), 0u);
        EXPECT_EQ(out.Text(5000), text.substr(0, 5000));  // what came so far stays
        EXPECT_EQ(out.bytes[5000], GuardedBuffer::kFill);
        EXPECT_TRUE(out.GuardIntact());
        EXPECT_EQ(zelvar::UnpackDescription(zip.data(), zip.size(), out.data(), out.size), 0u);
    }
}

struct DamageCase {
    const char* label;
    void (*damage)(ZipFields&);
    bool succeeds;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

class DamagedEntryTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedEntryTest, Result) {
    const DamageCase& c = GetParam();
    const std::string text = SampleText(3000);
    ZipFields fields = ZipOf(text);
    c.damage(fields);
    const Bytes zip = BuildZip(fields);
    GuardedBuffer out(3001);
    const uint64_t result = zelvar::InflateZipEntry(zip.data(), zip.size(), out.data(), out.size);
    EXPECT_EQ(result, c.succeeds ? 3001u : 0u);
    if (c.succeeds) {
        EXPECT_EQ(out.Text(3000), text);
    }
    EXPECT_TRUE(out.GuardIntact());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedEntryTest,
    ::testing::Values(
        // Block type 3 does not exist.
        DamageCase{"InvalidBlockType", [](ZipFields& s) { s.compressed[0] = 0xFF; }, false},
        DamageCase{"CorruptedMiddle",
                   [](ZipFields& s) {
                       for (size_t i = 10; i < 40; ++i) s.compressed[i] = 0xFF;
                   },
                   false},
        // Header and data agree, but the stream stops before its final block.
        DamageCase{"TruncatedStream", [](ZipFields& s) { s.compressed.resize(s.compressed.size() / 2); },
                   false},
        DamageCase{"TruncatedLastByte", [](ZipFields& s) { s.compressed.pop_back(); }, false},
        // The header claims fewer compressed bytes than the stream needs;
        // the bytes after that count are not read.
        DamageCase{"CompressedSizeTooSmall",
                   [](ZipFields& s) {
                       s.overrideCompressedSize = true;
                       s.compressedSize = static_cast<uint32_t>(s.compressed.size() - 1);
                   },
                   false},
        // The header claims more compressed bytes than the file holds.
        DamageCase{"CompressedSizePastTheFile",
                   [](ZipFields& s) {
                       s.overrideCompressedSize = true;
                       s.compressedSize = static_cast<uint32_t>(s.compressed.size() + 1);
                   },
                   false},
        DamageCase{"CompressedSizeHuge",
                   [](ZipFields& s) {
                       s.overrideCompressedSize = true;
                       s.compressedSize = 0xFFFFFFFFu;
                   },
                   false},
        DamageCase{"ExtraFieldSkipped", [](ZipFields& s) { s.extra.assign(300, 0xAB); }, true},
        // Anything after the end of the stream is ignored, inside the
        // compressed size or after it.
        DamageCase{"GarbageAfterStreamWithinSize",
                   [](ZipFields& s) { s.compressed.insert(s.compressed.end(), 50, 0xFF); }, true},
        DamageCase{"GarbageAfterEntry", [](ZipFields& s) { s.trailing.assign(50, 0xFF); }, true}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.label); });

// Name and extra field lengths that put the data past the end of the file,
// even with a compressed size of 0.
TEST(UnpackTest, DataOffsetPastTheFile) {
    ZipFields fields = ZipOf("abc");
    fields.overrideCompressedSize = true;
    fields.compressedSize = 0;
    Bytes zip = BuildZip(fields);
    PutLittleEndian16(zip, 28, 0xFFFF);
    char out[16];
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out, sizeof(out)), 0u);
    PutLittleEndian16(zip, 28, 0);
    PutLittleEndian16(zip, 26, 0xFFFF);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out, sizeof(out)), 0u);
}

// An uncompressed size of 0xFFFFFFFF wraps to 0 as size plus one; no
// destination size may then underflow.
TEST(UnpackTest, LargestUncompressedSizeWraps) {
    ZipFields fields = ZipOf("abc");
    fields.uncompressedSize = 0xFFFFFFFFu;
    const Bytes zip = BuildZip(fields);
    uint32_t unpackedSizePlusOne = 77;
    EXPECT_EQ(zelvar::GetZipEntryInfo(zip.data(), zip.size(), nullptr, 0, &unpackedSizePlusOne), 9u);
    EXPECT_EQ(unpackedSizePlusOne, 0u);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), nullptr, 0), 0u);
    GuardedBuffer empty(0);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), empty.data(), 0), 0u);
    EXPECT_TRUE(empty.Untouched());
    GuardedBuffer out(3);
    EXPECT_EQ(zelvar::InflateZipEntry(zip.data(), zip.size(), out.data(), out.size), 0u);
    EXPECT_TRUE(out.GuardIntact());
}

// Handing zlib its input and output in small pieces gives the same result as
// in one piece, and still finds truncation and overflow.
TEST(UnpackTest, InflateInPieces) {
    const std::string text = SampleText(20000);
    const Bytes deflated = RawDeflate(text);
    for (uint32_t pieceLimit : {1u, 7u, 4096u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(pieceLimit);
        std::vector<uint8_t> out(text.size() + 16, 0);
        uint64_t produced = 0;
        EXPECT_TRUE(zelvar::InflateRawDeflate(deflated.data(), deflated.size(), out.data(), text.size(),
                                              pieceLimit, &produced));
        EXPECT_EQ(produced, text.size());
        EXPECT_EQ(ToString(out.data(), text.size()), text);

        EXPECT_FALSE(zelvar::InflateRawDeflate(deflated.data(), deflated.size() - 1, out.data(), text.size(),
                                               pieceLimit, &produced));
        out.assign(out.size(), 0);
        EXPECT_FALSE(zelvar::InflateRawDeflate(deflated.data(), deflated.size(), out.data(), text.size() - 1,
                                               pieceLimit, &produced));
        EXPECT_EQ(produced, text.size() - 1);
        EXPECT_EQ(out[text.size() - 1], 0);
    }
}

struct ArchiveCase {
    const char* label;
    const unsigned char* bytes;
    size_t length;
    bool accepted;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.label; }

class ToolArchiveTest : public ::testing::TestWithParam<ArchiveCase> {};

// The file as the driver handles it: kind and entry from the first 255 bytes,
// then the whole file unpacked into exactly the announced size.
TEST_P(ToolArchiveTest, Unpacks) {
    const ArchiveCase& c = GetParam();
    const uint64_t sniff = c.length < 255 ? c.length : 255;
    if (!c.accepted) {
        EXPECT_EQ(zelvar::DetectDescriptionKind(c.bytes, sniff), zelvar::kDescriptionNone);
        GuardedBuffer out(sizeof(kRq5DescXml) + 1);
        EXPECT_EQ(zelvar::UnpackDescription(c.bytes, c.length, out.data(), out.size), 0u);
        return;
    }
    ASSERT_EQ(zelvar::DetectDescriptionKind(c.bytes, sniff), zelvar::kDescriptionZip);
    char name[512] = {};
    uint32_t unpackedSizePlusOne = 0;
    EXPECT_EQ(zelvar::GetZipEntryInfo(c.bytes, sniff, name, sizeof(name), &unpackedSizePlusOne), 13u);
    EXPECT_STREQ(name, "RQ5_desc.xml");
    EXPECT_EQ(unpackedSizePlusOne, sizeof(kRq5DescXml) + 1);

    GuardedBuffer out(unpackedSizePlusOne);
    EXPECT_EQ(zelvar::UnpackDescription(c.bytes, c.length, out.data(), out.size), unpackedSizePlusOne);
    EXPECT_EQ(out.Text(sizeof(kRq5DescXml)), ToString(kRq5DescXml, sizeof(kRq5DescXml)));
    EXPECT_EQ(out.bytes[sizeof(kRq5DescXml)], '\0');
    EXPECT_TRUE(out.GuardIntact());

    GuardedBuffer small(unpackedSizePlusOne - 1);
    EXPECT_EQ(zelvar::UnpackDescription(c.bytes, c.length, small.data(), small.size), 0u);
    EXPECT_TRUE(small.Untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArchiveTest,
    ::testing::Values(ArchiveCase{"PythonZipfile", kPythonDeflatedZip, sizeof(kPythonDeflatedZip), true},
                      ArchiveCase{"InfoZipMaxCompression", kInfozipMaxZip, sizeof(kInfozipMaxZip), true},
                      ArchiveCase{"InfoZipExtraField", kInfozipExtraZip, sizeof(kInfozipExtraZip), true},
                      // Sizes in a trailing data descriptor (flag bit 3).
                      ArchiveCase{"PythonZipfileStreamed", kPythonStreamedZip, sizeof(kPythonStreamedZip),
                                  false},
                      // Fast compression sets flag bit 2, which does not matter for reading.
                      ArchiveCase{"InfoZipFastCompression", kInfozipFastZip, sizeof(kInfozipFastZip), true}),
    [](const ::testing::TestParamInfo<ArchiveCase>& info) { return std::string(info.param.label); });

// An archive cut anywhere before the end of its entry's data never reads past
// the bytes given and never succeeds.
TEST(UnpackTest, CutArchiveFails) {
    const Bytes full = ToBytes(kPythonDeflatedZip);
    const size_t entryEnd = 30 + 12 + 403;  // header, name, compressed data
    for (size_t cut = 0; cut < entryEnd; ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly the cut length, so a sanitizer sees an over-read.
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        GuardedBuffer out(sizeof(kRq5DescXml) + 1);
        EXPECT_EQ(zelvar::UnpackDescription(part.data(), part.size(), out.data(), out.size), 0u);
        EXPECT_TRUE(out.GuardIntact());
    }
    GuardedBuffer out(sizeof(kRq5DescXml) + 1);
    const Bytes entryOnly(full.begin(), full.begin() + entryEnd);
    EXPECT_EQ(zelvar::UnpackDescription(entryOnly.data(), entryOnly.size(), out.data(), out.size),
              sizeof(kRq5DescXml) + 1);
}

}  // namespace
