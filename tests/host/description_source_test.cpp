// The description source the cache checks an entry against: decoding what a
// hostile camera puts in its manifest, URL slots and file header, the check
// that a delivered text is the file its header names, and the reads through
// the driver on the simulated camera with its registers rewritten over the
// wire.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/host/description_cache_check.h"
#include "zelvar/host/description_source.h"
#include "zelvar/host/session.h"
#include "sim_zip.h"
#include "support/module_api.h"

namespace {

using namespace zelvar::host;

// Feeds hand-built bytes and a simulated camera to the code that names a description file by its
// address, length and checks on its content. The decoding tests need no camera: each calls one
// decoder on a table of cases and compares the result. The format test sends a source through text
// and back. The camera test rewrites registers through the driver, then lets the source reader
// follow the manifest to a URL slot and on to the file's head, counting the frames this takes.
// Every session is built afresh, since the rewritten registers would otherwise carry over into the
// next case.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Lays both words out low byte first, so the bytes are the same on any host. The header's low six
// bits are the entry count and the entry's upper half is the URL address: 0x0000910000041041 names
// 0x9100.
std::vector<uint8_t> Manifest(uint64_t header, uint64_t entry) {
    std::vector<uint8_t> bytes(16);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(header >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(entry >> (8 * i));
    }
    return bytes;
}

// Starts from the value zlib returns for a null buffer, its documented initial CRC, so the
// expected checksum comes from zlib itself and not from the decoder under test.
uint32_t Crc(const std::string& text) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                                       static_cast<uInt>(text.size())));
}

TEST(DescriptionSourceDecode, ManifestHead) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        uint64_t urlAddress;
    };
    // The limit comes from the 255-byte block: 30 entries of 8 bytes after the 8-byte header make
    // 248 bytes and fit, while 31 make 256 and do not. Setting every bit above the low six, with a
    // count of one, shows that those bits must be masked off.
    const Case cases[] = {
        {"one entry", Manifest(1, 0x0000910000041041ull), true, 0x9100},
        {"count bits only: the upper bits of the word are not a count", Manifest(~0ull << 6 | 1, 0x9100ull << 32),
         true, 0x9100},
        {"the URL address takes the whole upper half", Manifest(1, 0xFFFFFFFF00000000ull), true, 0xFFFFFFFF},
        {"as many entries as 255 bytes hold", Manifest(30, 0x9100ull << 32), true, 0x9100},
        {"more entries than 255 bytes hold", Manifest(31, 0x9100ull << 32), false, 0},
        {"no entry", Manifest(0, 0x9100ull << 32), false, 0},
        {"cut short", std::vector<uint8_t>(15, 1), false, 0},
    };
    for (const Case& c : cases) {
        uint64_t address = 0;
        std::string why;
        EXPECT_EQ(DecodeManifestHead(c.bytes.data(), c.bytes.size(), &address, &why), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(address, c.urlAddress) << c.what;
        } else {
            // A refusal must carry a reason, since the caller has nothing else to report.
            EXPECT_FALSE(why.empty()) << c.what;
        }
    }
}

TEST(DescriptionSourceDecode, UrlsAsTheDriverReadsThem) {
    // 255 bytes of URL and then a second, different pair of numbers the driver never sees.
    const std::string full = "local:" + std::string(243, 'a') + ";10;20";
    // The prefix is 6 bytes, the filler 243 and the pair of numbers 6, so the first pair ends
    // exactly on the last byte that counts. If the sum slipped, the cut case below would test
    // another place.
    ASSERT_EQ(full.size(), 255u);
    struct Case {
        const char* what;
        std::string bytes;
        UrlKind kind;
        uint64_t address, length;
    };
    // The numbers are hexadecimal without a prefix, so 10 means 0x10. A URL with the local prefix
    // but no usable pair is kept apart from one that is not local at all: the first is a broken
    // local file, the second only a reason to look in the next slot.
    const Case cases[] = {
        {"the simulated camera's", "local:///ZelvarRQ5.zip;100000;3EDD", UrlKind::kLocal, 0x100000, 0x3EDD},
        {"any letter case", "LoCaL:a;10;20", UrlKind::kLocal, 0x10, 0x20},
        {"ended by a NUL", std::string("local:a;10;20\0;30;40", 20), UrlKind::kLocal, 0x10, 0x20},
        {"cut at 255 bytes", full + ";30;40", UrlKind::kLocal, 0x10, 0x20},
        {"numbers past 64 bits saturate", "local:a;1FFFFFFFFFFFFFFFF;1", UrlKind::kLocal, ~0ull, 1},
        {"not local", "file:///ZelvarRQ5.zip;100000;3EDD", UrlKind::kNotLocal, 0, 0},
        {"too short to be local", "loca", UrlKind::kNotLocal, 0, 0},
        {"local without numbers", "local:ZelvarRQ5.zip", UrlKind::kBadLocal, 0, 0},
        {"local with one number", "local:a;10;", UrlKind::kBadLocal, 0, 0},
        {"255 bytes without a NUL or numbers", std::string(6, ' ').replace(0, 6, "local:") + std::string(400, 'x'),
         UrlKind::kBadLocal, 0, 0},
    };
    for (const Case& c : cases) {
        // The bytes in a buffer of their own size: a read past them is one past the end.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[c.bytes.size()]);
        // Copies exactly the case's bytes with no terminator, because a std::string would keep a
        // NUL behind them and hide a read one byte too far.
        memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
        uint64_t address = 0, length = 0;
        EXPECT_EQ(DecodeUrl(bytes.get(), c.bytes.size(), &address, &length), c.kind) << c.what;
        // Address and length carry meaning only for a usable local URL; for the other kinds the
        // test leaves them open.
        if (c.kind == UrlKind::kLocal) {
            EXPECT_EQ(address, c.address) << c.what;
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
    // Tells whether a first short read already holds the whole URL. The first 64 bytes of the long
    // one contain no NUL, so more must be read; in the second call the NUL is the twelfth and last
    // byte given, which is enough.
    EXPECT_FALSE(UrlEnds(reinterpret_cast<const uint8_t*>(full.data()), 64));
    EXPECT_TRUE(UrlEnds(reinterpret_cast<const uint8_t*>("local:a;1;2\0"), 12));
}

TEST(DescriptionSourceDecode, FileHeadAndTheTextItNames) {
    const std::string content = "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"RQ5\"/>\n";
    const std::vector<uint8_t> zip = zelvar::sim::MakeZipArchive("RQ5.xml", content);
    // A ZIP local file header has a fixed part of 30 bytes, and that is all the decoder is handed
    // below.
    ASSERT_GE(zip.size(), 30u);
    DescriptionSource source;
    std::string why;
    ASSERT_TRUE(DecodeFileHead(zip.data(), 30, 0x100000, zip.size(), &source, &why)) << why;
    EXPECT_TRUE(source.zip);
    EXPECT_EQ(source.crc32, Crc(content));
    EXPECT_EQ(source.uncompressedSize, content.size());
    EXPECT_EQ(source.address, 0x100000u);
    EXPECT_EQ(source.length, zip.size());
    // One byte less than the fixed header is refused although the stated file length is unchanged:
    // what counts is the bytes at hand, not the length the URL claims.
    EXPECT_FALSE(DecodeFileHead(zip.data(), 29, 0x100000, zip.size(), &source, &why));

    std::string changed = content;
    // Turns the 'r' at index 30 into an 's'. The length stays the same, so only the checksum can
    // tell the two texts apart.
    changed[30] ^= 1;
    struct Case {
        const char* what;
        std::string text;
        bool matches;
    };
    // The driver may append a comment naming the file, which is not part of the archived content.
    // The check has to allow a complete mark after the content, yet refuse other trailing text or
    // a mark left open.
    const Case zipCases[] = {
        {"the content", content, true},
        {"with the driver's name mark", content + "<!-- |RQ5.xml| -->", true},
        {"one byte changed: its CRC-32 differs", changed, false},
        {"cut short", content.substr(0, content.size() - 1), false},
        {"more after the content", content + "<Category/>", false},
        {"a mark that does not close", content + "<!-- |RQ5.xml", false},
    };
    for (const Case& c : zipCases) EXPECT_EQ(TextMatchesSource(c.text, source, &why), c.matches) << c.what;
    // A header that claims 4 GiB against a short text: refused without reading past it.
    DescriptionSource huge = source;
    huge.uncompressedSize = 0xFFFFFFFFu;
    EXPECT_FALSE(TextMatchesSource(content, huge, &why));

    // Stored (method 0) is no header the driver inflates: the file is taken as plain.
    std::vector<uint8_t> stored = zip;
    // Offset 8 is the low byte of the compression method in a ZIP local header.
    stored[8] = 0;
    ASSERT_TRUE(DecodeFileHead(stored.data(), 30, 0x100000, 5000, &source, &why));
    EXPECT_FALSE(source.zip);

    // Plain XML: its length and first bytes; a file shorter than 30 bytes hashes only its own.
    const std::vector<uint8_t> plain = Bytes(content);
    ASSERT_TRUE(DecodeFileHead(plain.data(), 30, 0x100000, content.size(), &source, &why));
    // A plain file has no checksum in its header, so length and opening bytes are all there is to
    // compare. The third text keeps the length but shifts the content by one byte, which leaves
    // only the opening bytes to refuse it.
    const Case plainCases[] = {
        {"the file", content, true},
        {"with the driver's URL mark", content + "<!-- |local:a;100000;3F| -->", true},
        {"another first byte", "<" + content.substr(0, content.size() - 1), false},
        {"shorter than the URL says", content.substr(0, content.size() - 1), false},
    };
    for (const Case& c : plainCases) EXPECT_EQ(TextMatchesSource(c.text, source, &why), c.matches) << c.what;
    DescriptionSource shortFile, sameStart;
    std::vector<uint8_t> other = plain;
    other[10] ^= 1;  // past the file's five bytes
    // The stated length of five bounds what enters the head, though 30 bytes are handed in. Both
    // buffers begin with the same five bytes, so the sources must be equal despite the change at
    // index 10.
    ASSERT_TRUE(DecodeFileHead(plain.data(), 30, 0x100000, 5, &shortFile, &why));
    ASSERT_TRUE(DecodeFileHead(other.data(), 30, 0x100000, 5, &sameStart, &why));
    EXPECT_EQ(shortFile, sameStart);
    EXPECT_TRUE(TextMatchesSource(content.substr(0, 5), shortFile, &why)) << why;
}

// Covers both kinds at their extremes: a checksum of all ones, an address of all ones and a length
// of zero must survive the trip through text unchanged.
TEST(DescriptionSourceFormat, OneSpellingPerSource) {
    DescriptionSource zip;
    zip.zip = true;
    zip.address = 0x100000;
    zip.length = 0x3EDD;
    zip.crc32 = 0xFFFFFFFFu;
    zip.compressedSize = 0x3E61;
    zip.uncompressedSize = 0x1FE8F;
    DescriptionSource plain;
    plain.address = ~0ull;
    plain.length = 0;
    plain.head = 0x0123456789ABCDEFull;
    for (const DescriptionSource& source : {zip, plain}) {
        DescriptionSource back;
        ASSERT_TRUE(ParseSource(FormatSource(source), &back)) << FormatSource(source);
        EXPECT_EQ(back, source);
    }
    EXPECT_EQ(FormatSource(zip), "zip address=0x100000 length=0x3EDD crc32=0xFFFFFFFF compressed=0x3E61 "
                                 "uncompressed=0x1FE8F");
    // The parser accepts only what the formatter writes: upper-case digits, no leading zero, fixed
    // field order, nothing after the last field, and the fields of the right kind. Values must fit
    // their width too, so a 33-bit checksum and an address of 2 to the 64th are refused rather
    // than cut.
    const char* const refused[] = {
        "",
        "zip",
        "zip address=0x100000 length=0x3EDD crc32=0xFFFFFFFF compressed=0x3E61",
        "zip address=0x100000 length=0x3EDD crc32=0x1FFFFFFFF compressed=0x3E61 uncompressed=0x1FE8F",
        "zip address=0x100000 length=0x3edd crc32=0xFFFFFFFF compressed=0x3E61 uncompressed=0x1FE8F",
        "zip address=0x0100000 length=0x3EDD crc32=0xFFFFFFFF compressed=0x3E61 uncompressed=0x1FE8F",
        "zip address=0x100000 length=0x3EDD crc32=0xFFFFFFFF compressed=0x3E61 uncompressed=0x1FE8F ",
        "zip length=0x3EDD address=0x100000 crc32=0xFFFFFFFF compressed=0x3E61 uncompressed=0x1FE8F",
        "plain address=0x10000000000000000 length=0x0 head=0x1",
        "plain address=0x1 length=0x0 head=",
        "plain address=0x1 length=0x0 crc32=0x1",
        "zip address=0x1 length=0x0 head=0x1",
    };
    for (const char* line : refused) {
        DescriptionSource source;
        EXPECT_FALSE(ParseSource(line, &source)) << line;
    }
}

// The simulated camera through the driver; each case rewrites the camera's
// registers over the wire first.
class CameraSourceTest : public ::testing::Test {
public:
    // Also called by hand between cases. The members are public because the case lambdas reach
    // them through a reference to this base fixture, where protected access from a derived test
    // would not compile.
    void SetUp() override {
        SessionSettings settings;
        settings.library = zelvar_test::ModulePath();
        session_.reset(new Session(settings));
        const Status started = session_->Start(true, true);
        ASSERT_TRUE(started.ok()) << started.text;
    }

    void Write(uint64_t address, std::vector<uint8_t> bytes) {
        const int32_t result =
            session_->api().clpWriteRegister(&session_->port(), session_->cookie(), static_cast<int64_t>(address),
                                             bytes.data(), static_cast<uint32_t>(bytes.size()), session_->timeout());
        ASSERT_EQ(result, 0) << session_->Describe(result);
    }
    // Adds the NUL that ends a URL in its slot; without it the rest of a longer string already
    // there would be read as part of the new one. The case that needs an unterminated URL calls
    // Write instead.
    void WriteText(uint64_t address, const std::string& text) {
        std::vector<uint8_t> bytes = Bytes(text);
        bytes.push_back(0);
        Write(address, bytes);
    }

    std::unique_ptr<Session> session_;
};

TEST_F(CameraSourceTest, FindsTheFileWhereTheDriverDownloadsItFrom) {
    struct Case {
        const char* what;
        std::function<void(CameraSourceTest&)> change;
        bool ok;
        uint32_t frames;
        uint64_t address;
        const char* why;
    };
    // With this name the URL is 125 bytes long, past the 64 of the first read, so its slot costs a
    // second frame.
    const std::string name(100, 'n');
    // The frame counts follow the path: one for the manifest, one for each slot looked at, one
    // more when a URL runs past its first read, and one for the file's head. A failure stops the
    // count where it is found, so a file that would wrap past the top of the 64-bit space costs
    // two frames and is never read.
    const Case cases[] = {
        {"the usual camera", [](CameraSourceTest&) {}, true, 3, 0x100000, ""},
        {"the local URL in the second slot",
         [](CameraSourceTest& t) {
             t.WriteText(0x9100, "http://example.com/RQ5.zip");
             t.WriteText(0x9300, "local:///RQ5.zip;100000;3EDD");
         },
         true, 4, 0x100000, ""},
        {"a URL longer than the first read",
         [&](CameraSourceTest& t) { t.WriteText(0x9100, "local:///" + name + ".zip;100000;3EDD"); }, true, 4,
         0x100000, ""},
        {"the file elsewhere, plain",
         [](CameraSourceTest& t) {
             t.WriteText(0x9100, "local:///RQ5.xml;200000;40");
             t.WriteText(0x200000, "<?xml version=\"1.0\"?><RegisterDescription ");
         },
         true, 3, 0x200000, ""},
        {"no manifest entry", [](CameraSourceTest& t) { t.Write(0x9000, Manifest(0, 0)); }, false, 1, 0,
         "no entry"},
        {"a manifest that overflows its block", [](CameraSourceTest& t) { t.Write(0x9000, Manifest(63, 0)); },
         false, 1, 0, "63 entries"},
        {"no local URL in either slot",
         [](CameraSourceTest& t) {
             t.WriteText(0x9100, "http://example.com/RQ5.zip");
             t.WriteText(0x9300, "ftp://example.com/RQ5.zip");
         },
         false, 3, 0, "no local URL"},
        {"a local URL of 255 bytes without numbers",
         [](CameraSourceTest& t) { t.Write(0x9100, Bytes("local:" + std::string(300, 'x'))); }, false, 3, 0,
         "no address and length"},
        {"a file past the register space",
         [](CameraSourceTest& t) { t.WriteText(0x9100, "local:///RQ5.zip;FFFFFFFFFFFFFFF0;3EDD"); }, false, 2, 0,
         "past the register space"},
    };
    for (const Case& c : cases) {
        // Drops the old session before SetUp builds another. Without this, the new one would be
        // constructed while the old one still existed, because reset evaluates its argument first.
        session_.reset();
        SetUp();
        c.change(*this);
        DescriptionSource source;
        SourceCost cost;
        const Status status = ReadDescriptionSource(*session_, &source, &cost);
        EXPECT_EQ(status.ok(), c.ok) << c.what << ": " << status.text;
        EXPECT_EQ(cost.frames, c.frames) << c.what;
        EXPECT_GT(cost.bytesRead, 0u) << c.what;
        if (c.ok) {
            EXPECT_EQ(source.address, c.address) << c.what;
            // The cases that succeed at 0x100000 leave the camera's own archive in place; the one
            // that moves the file writes plain XML.
            EXPECT_EQ(source.zip, c.address == 0x100000) << c.what;
        } else {
            EXPECT_NE(status.text.find(c.why), std::string::npos) << c.what << ": " << status.text;
        }
    }
}

}  // namespace
