// clpGetXMLDescription against the simulated camera: the size rules, the
// trailing comment, the URL slots and their parsing, archives made by other
// tools, damaged archives, the link-rate raise and restore around the
// download, and a large description moved byte-exact.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "support/driver_fixture.h"

namespace {

#include "../data/archives.inc"

using zelvar_test::LogHas;
using Bytes = std::vector<uint8_t>;

// The driver takes the target rate code for the download from this environment variable. While it
// is unset, the download stays at the camera's current rate.
const char kMaxRateVariable[] = "ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE";
const uint64_t kManifest = 0x9000;
const uint64_t kFirstUrl = 0x9100;  // the sim's default layout
// The two URL slots of a manifest entry lie 0x200 bytes apart, so with the default layout the
// second starts at 0x9300.
const uint64_t kSecondUrl = kFirstUrl + 0x200;
// Where the tests expect InstallDescription to place the file. Hand-written URLs and the frame
// counts depend on this address.
const uint64_t kFile = 0x100000;
const uint64_t kBaudCodeRegister = 0x704;
// In milliseconds. The expected log text of SizeQueryThenDelivery spells this value out as
// TimeOut=500, so the two must change together.
const uint32_t kTimeout = 500;
using zelvar_test::kHostFill;

// Lower-case digits with a 0x prefix, as in the driver's log texts: 0x9000 gives "0x9000". The #
// flag adds no prefix to zero, which prints as "0".
std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%#llx", static_cast<unsigned long long>(value));
    return text;
}

// Upper-case digits without a prefix, the form used for the address and length fields of a URL:
// 0x100000 gives "100000".
std::string UpperHex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%llX", static_cast<unsigned long long>(value));
    return text;
}

// Replaces every "{C}" with the cookie as the driver prints it.
std::string WithCookie(std::string text, uint32_t cookie) {
    // The search resumes at the replaced spot. This ends because a printed cookie holds no "{C}"
    // itself.
    for (size_t at = text.find("{C}"); at != std::string::npos; at = text.find("{C}", at)) {
        text.replace(at, 3, Hex(cookie));
    }
    return text;
}

// Looks at the captured records of every level. It serves to show that a message is absent
// whatever its variable tail would be.
bool LogHasPrefix(const std::string& prefix) {
    for (const zelvar_test::LogRecord& record : zelvar_test::CapturedLog()) {
        if (record.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// A GenICam-looking description of exactly `size` bytes; the pseudo-random
// values keep it from compressing to nothing.
std::string MakeXml(size_t size, uint32_t seed = 1) {
    // The size must at least hold this header and the closing tag; with less, the padding length
    // computed at the end would wrap around.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"RQ5\" VendorName=\"Zelvar\" SchemaMajorVersion=\"1\" "
        "SchemaMinorVersion=\"1\">\n";
    const std::string close = "</RegisterDescription>\n";
    uint32_t state = seed;
    // Adds numbered lines until the next one would leave no room for the closing tag. What remains
    // is filled with blanks, so the result has the exact size asked for.
    for (uint32_t n = 0;; ++n) {
        // Unsigned arithmetic wraps modulo 2^32, so one seed gives the same text on every
        // platform, and different seeds give descriptions that can be told apart.
        state = state * 1664525u + 1013904223u;
        char line[96];
        snprintf(line, sizeof(line), "  <Integer Name=\"F%u\"><Value>0x%08X</Value></Integer>\n", n, state);
        // Checked before the line is added, which keeps the padding length below from going
        // negative.
        if (xml.size() + strlen(line) + close.size() > size) break;
        xml += line;
    }
    xml.append(size - xml.size() - close.size(), ' ');
    return xml + close;
}

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes the archive arrays by reference, so N is the full array length and zero bytes inside an
// archive do not end the copy.
template <size_t N>
Bytes ToBytes(const unsigned char (&array)[N]) {
    return Bytes(array, array + N);
}

// The fixed parts are 6 and 5 characters long. They are the 11 that the expected buffer sizes add
// to the length of the name.
std::string Comment(const std::string& name) { return "<!-- |" + name + "| -->"; }

// Returns the cookie that the later calls and the expected log texts need.
uint32_t Probe(zelvar::sim::SimSerial& port) { return zelvar_test::ProbeAndForgetTraffic(port, kTimeout); }

// What one call left behind: its return code, the size as the driver wrote it back, and the host
// buffer from the base class.
struct Fetched : zelvar_test::HostText {
    int32_t rc = 0;
    uint32_t size = 0;
};

// clpGetXMLDescription with a buffer of `size` bytes (none when nullBuffer).
Fetched Fetch(ISerial* port, uint32_t cookie, uint32_t size, bool nullBuffer = false,
              uint32_t timeout = kTimeout) {
    Fetched result;
    if (!nullBuffer) result.Fill(size);
    // The size is both input and output: it goes in as the buffer's capacity and holds whatever
    // the driver stored there once the call returns.
    result.size = size;
    // The ID is an arbitrary text, and the successful tests show that it does not select the
    // description. The cookie does that.
    result.rc = clpGetXMLDescription(port, cookie, "any XML ID", nullBuffer ? nullptr : result.buffer.data(),
                                     &result.size, timeout);
    return result;
}

// The needed size, from a size query.
uint32_t Needed(ISerial* port, uint32_t cookie) {
    // A null buffer with size 0 is the plain size query. Its return code is an error by design,
    // and the size that comes back is the answer.
    const Fetched query = Fetch(port, cookie, 0, true);
    EXPECT_EQ(CLP_ERR_BUFFER_TOO_SMALL, query.rc);
    return query.size;
}

// Read frames the camera received at [address, address + length).
size_t ReadFramesIn(zelvar::sim::SimSerial& port, uint64_t address, uint64_t length) {
    size_t frames = 0;
    for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
        // A frame counts by its start address alone, so one that begins below the range and
        // reaches into it is left out.
        if (frame.opcode == 1 && frame.address >= address && frame.address < address + length) ++frames;
    }
    return frames;
}

// Read command frames the port sent at the given link rate.
size_t ReadCommandsAtRate(zelvar::sim::SimSerial& port, uint32_t linkBit) {
    // Counts on the host side, from the port's write calls, because those record the rate the port
    // was set to when the command went out.
    size_t frames = 0;
    for (const zelvar::sim::PortCall& call : zelvar::sim::Filter(port.Calls(), zelvar::sim::PortOp::Write)) {
        if (zelvar::sim::FrameOpcode(call) == 1 && call.portRate == linkBit) ++frames;
    }
    return frames;
}

// Read frames needed for a length at 255 bytes each, rounded up: 255 bytes take (255 + 254) / 255
// = 1 frame, 256 bytes take 2.
size_t Frames255(uint64_t length) { return static_cast<size_t>((length + 254) / 255); }

// A fresh library state, camera and port for one case of a table.
struct Bench {
    Bench() {
        // The port member is already constructed when this body runs, so its address can be handed
        // out here.
        zelvar_test::StartFreshLibrary(&port);
        // A rate left in the environment by the shell or an earlier case would add baud register
        // writes and change the frame counts.
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
    }
    ~Bench() {
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
        // The destructor body runs before the port member is destroyed, so the sleep routing is
        // reset while the port still exists.
        zelvar_test::RouteSleepsTo(nullptr);
    }
    zelvar::sim::SimSerial port;
};

class DownloadTest : public zelvar_test::DriverTest {
protected:
    void SetUp() override {
        zelvar_test::DriverTest::SetUp();
        // Starts each test without a raise, even if the variable was set in the shell that
        // launched the tests.
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
    }
    void TearDown() override {
        // Cleared before the base class tears down, so that no later test inherits the setting.
        zelvar_test::SetEnvironment(kMaxRateVariable, nullptr);
        zelvar_test::DriverTest::TearDown();
    }
};

// Runs the size rules on one camera: a size query succeeds or fails by the same limit as a real
// buffer, but leaves a sufficient size as it was, while a delivery replaces it.
TEST_F(DownloadTest, SizeQueryThenDelivery) {
    const std::string xml = MakeXml(100000);
    const Bytes zip = zelvar::sim::MakeZipArchive("desc.xml", xml);
    const std::string url = port_.camera().InstallDescription(zip, "desc.zip");
    const uint32_t cookie = Probe(port_);
    // 100000 characters of text and a terminating NUL, 8 characters for the name desc.xml and 11
    // for the comment's fixed parts: 100020 bytes.
    const uint32_t needed = 100001 + 8 + 11;
    struct Case {
        const char* name;
        bool nullBuffer;
        uint32_t size;
        int32_t rc;
        // Too small a size comes back as the needed one, 100020. A delivery reports 100001, the
        // description with its NUL but without the comment.
        uint32_t sizeAfter;
    };
    const Case cases[] = {
        {"query, size 0", true, 0, CLP_ERR_BUFFER_TOO_SMALL, needed},
        {"query, one short", true, needed - 1, CLP_ERR_BUFFER_TOO_SMALL, needed},
        {"query, enough: size kept", true, needed, 0, needed},
        {"query, far more: size kept", true, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},
        {"buffer one short", false, needed - 1, CLP_ERR_BUFFER_TOO_SMALL, needed},
        {"buffer exact", false, needed, 0, 100001},
        {"buffer larger", false, needed + 5000, 0, 100001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame counts below are for a single call, so the frames of the previous row must go
        // first.
        port_.wire().ClearFrames();
        const Fetched got = Fetch(&port_, cookie, c.size, c.nullBuffer);
        EXPECT_EQ(c.rc, got.rc);
        EXPECT_EQ(c.sizeAfter, got.size);
        if (c.rc == 0 && !c.nullBuffer) {
            EXPECT_EQ(xml + Comment("desc.xml"), got.Text());
            // The needed size includes the terminating NUL, which the text's length does not.
            EXPECT_EQ(needed - 1, got.Text().size());
            // The extra frame is the sniff. The download does not reuse those first 255 bytes but
            // reads the file again from its start.
            EXPECT_EQ(Frames255(zip.size()) + 1, ReadFramesIn(port_, kFile, zip.size()));
        } else {
            // Only the 255-byte sniff of the file, no download.
            EXPECT_EQ(1u, ReadFramesIn(port_, kFile, zip.size()));
            // A call that delivers nothing must leave the host's buffer alone, also when it fails
            // for being one byte short.
            EXPECT_TRUE(got.Untouched());
        }
    }
    EXPECT_TRUE(LogHas(WithCookie("Found manifest entry (Cookie={C}; Major=1; Minor=1)", cookie), 600))
        << zelvar_test::LogDump();
    EXPECT_TRUE(LogHas(WithCookie("Found local URL '" + url + "' (Cookie={C})", cookie), 600));
    // The unpacked size in this message counts the terminating NUL, hence 100001 for 100000
    // characters; the download size is that of the archive.
    EXPECT_TRUE(LogHas(WithCookie("Final unpacked XML has size of 100001; size to download " +
                                      std::to_string(zip.size()) + " (Cookie={C})",
                                  cookie),
                       600));
    EXPECT_TRUE(LogHas(WithCookie("Successfully downloaded XML from camera (Cookie={C}).", cookie), 600));
    EXPECT_TRUE(LogHas("Getting XML Description (ISerial=" + zelvar_test::PointerText(&port_) +
                           WithCookie("; Cookie={C}, TimeOut=500)...", cookie),
                       600));
}

// An XML comment may not contain a double dash, so a name with "--" gets no comment. Neither does
// an empty name.
TEST_F(DownloadTest, CommentAndTheNamesThatSuppressIt) {
    struct Case {
        const char* name;
        bool zip;
        const char* fileName;  // ZIP entry name, or the name in the URL of a plain file
        bool comment;
    };
    const Case cases[] = {
        {"zip entry", true, "desc.xml", true},
        {"zip entry with single dashes", true, "x-y-z.xml", true},
        {"zip entry with --", true, "a--b.xml", false},
        {"zip entry without name", true, "", false},
        {"plain file: the URL", false, "desc.xml", true},
        {"plain file, URL with --", false, "my--desc.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        const std::string xml = MakeXml(3000);
        std::string name;
        if (c.zip) {
            bench.port.camera().InstallDescription(zelvar::sim::MakeZipArchive(c.fileName, xml), "desc.zip");
            // Inside an archive the comment names the entry, not the archive: desc.xml and not
            // desc.zip.
            name = c.fileName;
        } else {
            // A plain file has no entry name, so the comment carries the whole URL, and the needed
            // size grows by the URL's length.
            name = bench.port.camera().InstallDescription(ToBytes(xml), c.fileName);
        }
        const uint32_t cookie = Probe(bench.port);
        // The comment's room is counted whether or not it is written.
        const uint32_t needed = Needed(&bench.port, cookie);
        // For the archive entry without a name this is 3000 + 1 + 0 + 11 = 3012, although no
        // comment follows.
        EXPECT_EQ(xml.size() + 1 + name.size() + 11, needed);

        const Fetched got = Fetch(&bench.port, cookie, needed);
        ASSERT_EQ(0, got.rc) << zelvar_test::LogDump();
        EXPECT_EQ(c.comment ? xml + Comment(name) : xml, got.Text());
        // The reported size stays 3001 with or without the comment, so a caller cannot learn from
        // it whether one was appended.
        EXPECT_EQ(xml.size() + 1, got.size);
    }
}

// The first slot wins if its URL is local; otherwise the second is tried. The rows also vary the
// spelling the parser accepts: letter case, 0x prefixes, blanks, a query part and semicolons in
// the path.
TEST_F(DownloadTest, UrlSlotsAndForms) {
    const std::string xml = MakeXml(2000);
    const Bytes zip = zelvar::sim::MakeZipArchive("desc.xml", xml);
    // The fields are hexadecimal even without a prefix, so the address appears in the URL as
    // 100000.
    const std::string at = UpperHex(kFile);
    const std::string length = UpperHex(zip.size());
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        // Whether the driver has to turn to the second slot. It also decides which URL the log
        // must quote.
        bool secondRead;
    };
    const Case cases[] = {
        {"first local", "local:///desc.zip;" + at + ";" + length, "", false},
        {"first of another scheme", "http://example.com/desc.zip;1;2",
         "local:///desc.zip;" + at + ";" + length, true},
        {"first empty", "", "local:///desc.zip;" + at + ";" + length, true},
        {"localhost is not local", "localhost:///desc.zip;1;2", "local:///desc.zip;" + at + ";" + length,
         true},
        {"Local:", "Local:///desc.zip;" + at + ";" + length, "", false},
        {"LOCAL: second", "file:///desc.zip", "LOCAL:///DESC.ZIP;" + at + ";" + length, true},
        {"query after the length", "local:///desc.zip;" + at + ";" + length + "?SchemaVersion=1.1.0", "",
         false},
        {"0x prefixes, lower case",
         "local:///desc.zip;0x" + Hex(kFile).substr(2) + ";0X" + Hex(zip.size()).substr(2), "", false},
        {"blanks before the numbers", "local:///desc.zip; " + at + ";  " + length, "", false},
        {"semicolons in the path", "local:///a;b;desc.zip;" + at + ";" + length, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.port.camera().InstallDescription(zip, "desc.zip");
        // Comes after InstallDescription so that the row's URLs are the ones in the slots; the
        // archive itself stays at kFile.
        bench.port.camera().SetUrls(kFirstUrl, c.first, c.second);
        const uint32_t cookie = Probe(bench.port);

        // 4096 bytes are plenty: the description needs 2000 + 1 + 8 + 11 = 2020.
        const Fetched got = Fetch(&bench.port, cookie, 4096);
        ASSERT_EQ(0, got.rc) << zelvar_test::LogDump();
        // The same comment for every row: the name comes from the archive's entry, so the path and
        // its letter case in the URL do not matter.
        EXPECT_EQ(xml + Comment("desc.xml"), got.Text());
        // The second slot must stay unread when the first one is local, which saves a round trip
        // to the camera.
        EXPECT_EQ(c.secondRead ? 1u : 0u, ReadFramesIn(bench.port, kSecondUrl, 0x100));
        // The log quotes the slot's text unchanged, with its original letter case and any query
        // part.
        const std::string& used = c.secondRead ? c.second : c.first;
        EXPECT_TRUE(LogHas(WithCookie("Found local URL '" + used + "' (Cookie={C})", cookie), 600))
            << zelvar_test::LogDump();
    }
}

// Each row breaks one step on the way to the file: manifest, URL slots, URL fields, sniff. A NAK
// keeps its own error code from the URL step on, but a NAKed manifest read is reported as a
// missing description.
TEST_F(DownloadTest, FailuresBeforeTheDownload) {
    struct Case {
        const char* name;
        // Changes the camera or arms a fault. It runs between the probe and the call under test.
        std::function<void(zelvar::sim::SimSerial&)> setup;
        int32_t rc;
        const char* log;  // "{C}": the cookie
        int32_t level;
    };
    const auto nakRead = [](uint64_t address) {
        // The address is captured by value because the returned function runs long after nakRead
        // has returned.
        return [address](zelvar::sim::SimSerial& port) {
            port.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Reads().AtAddress(address));
        };
    };
    const auto urls = [](const std::string& first, const std::string& second) {
        // Copies both texts into the setup function, since the references would be dangling by the
        // time a row runs.
        return [first, second](zelvar::sim::SimSerial& port) { port.camera().SetUrls(kFirstUrl, first, second); };
    };
    const Case cases[] = {
        {"manifest read NAKed", nakRead(kManifest), CLP_ERR_NO_XML_DESCRIPTION,
         "Error downloading manifest (Cookie={C}; Address=0x9000; res=-30208)...", 300},
        {"manifest count 31", [](zelvar::sim::SimSerial& port) { port.camera().SetManifestHeaderRaw(31); },
         CLP_ERR_NO_XML_DESCRIPTION, "Error converting manifest (Cookie={C}; Address=0x9000; res=0)...", 300},
        {"manifest count 0", [](zelvar::sim::SimSerial& port) { port.camera().SetManifestHeaderRaw(0xC0); },
         CLP_ERR_NO_XML_DESCRIPTION, "No valid manifest entry found (Cookie={C})", 300},
        {"first URL read NAKed", nakRead(kFirstUrl), CLP_ERR_NAK,
         "Error reading first URL (Cookie={C}; res=-30208)", 300},
        {"second URL read NAKed",
         [nakRead, urls](zelvar::sim::SimSerial& port) {
             // The first URL must not be local here; otherwise the driver would not read the
             // second slot and the fault would not be hit.
             urls("http://example.com/desc.zip", "")(port);
             nakRead(kSecondUrl)(port);
         },
         CLP_ERR_NAK, "Error reading second URL (Cookie={C}; res=-30208)", 300},
        {"neither URL local", urls("http://example.com/desc.zip;100000;200", "localhost/desc.zip;100000;200"),
         CLP_ERR_NO_XML_DESCRIPTION, "No local URL found -> no XML to download (Cookie={C})", 300},
        {"no semicolon", urls("local:///desc.zip", ""), CLP_ERR_NO_XML_DESCRIPTION,
         "Error getting address or length from URL (Cookie={C})", 300},
        {"one semicolon", urls("local:///desc.zip;100000", ""), CLP_ERR_NO_XML_DESCRIPTION,
         "Error getting address or length from URL (Cookie={C})", 300},
        {"address not hexadecimal", urls("local:///desc.zip;xyz;200", ""), CLP_ERR_NO_XML_DESCRIPTION,
         "Error getting address or length from URL (Cookie={C})", 300},
        {"length not hexadecimal", urls("local:///desc.zip;100000;g00", ""), CLP_ERR_NO_XML_DESCRIPTION,
         "Error getting address or length from URL (Cookie={C})", 300},
        {"length missing", urls("local:///desc.zip;100000;", ""), CLP_ERR_NO_XML_DESCRIPTION,
         "Error getting address or length from URL (Cookie={C})", 300},
        {"sniff NAKed", nakRead(kFile), CLP_ERR_NAK,
         "Error reading frame of XML Data (Cookie={C}; res=-30208)", 300},
        {"neither ZIP nor XML", [](zelvar::sim::SimSerial& port) { port.camera().SetFile(kFile, Bytes(255, 'x')); },
         CLP_ERR_NO_XML_DESCRIPTION, "Invalid XML data received! (Cookie={C})", 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.port.camera().InstallDescription(zelvar::sim::MakeZipArchive("desc.xml", MakeXml(2000)), "desc.zip");
        // Probed before the setup, so that the probe sees an intact camera and cannot use up a
        // fault meant for the call.
        const uint32_t cookie = Probe(bench.port);
        c.setup(bench.port);

        // Far more than the 2020 bytes the description needs, so no row can fail for the buffer's
        // size instead.
        const Fetched got = Fetch(&bench.port, cookie, 65536);
        EXPECT_EQ(c.rc, got.rc);
        // These failures leave the size as the caller passed it, unlike a buffer that is too
        // small.
        EXPECT_EQ(65536u, got.size);
        EXPECT_TRUE(got.Untouched());
        EXPECT_TRUE(LogHas(WithCookie(c.log, cookie), c.level)) << zelvar_test::LogDump();
        // Starts just behind the 255 bytes of the sniff, which some rows do reach; any read from
        // there on would belong to a download.
        EXPECT_EQ(0u, ReadFramesIn(bench.port, kFile + 255, 0x10000));  // no download
    }
}

// A cookie can exist for a device the probe did not identify. The description is still available
// through it, although the ID query refuses it.
TEST_F(DownloadTest, RefusedCallsAndUnidentifiedDevices) {
    // The model name header is invalid: probing finds the camera unsupported
    // but hands out the cookie.
    port_.camera().SetIdentHeader(zelvar::sim::IdentRegister::ModelName, 0x3FFFFFFF, 32);
    const std::string xml = MakeXml(1500);
    port_.camera().InstallDescription(zelvar::sim::MakeZipArchive("desc.xml", xml), "desc.zip");
    char id[256];
    uint32_t idSize = sizeof(id);
    uint32_t cookie = 0;
    ASSERT_EQ(0, clpProbeDevice(&port_, "Zelvar#RQ5", id, &idSize, &cookie, kTimeout));
    // An empty ID list together with a valid cookie is the state this test needs, so it stops here
    // if the probe behaves otherwise.
    ASSERT_EQ(0u, idSize);
    ASSERT_NE(0u, cookie);

    uint32_t idsSize = 100;
    // The same cookie is refused here and accepted by the download below: clpGetXMLIDs depends on
    // an identified device, clpGetXMLDescription does not.
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, clpGetXMLIDs(&port_, cookie, nullptr, &idsSize, kTimeout));
    const Fetched got = Fetch(&port_, cookie, 4096);
    EXPECT_EQ(0, got.rc) << zelvar_test::LogDump();
    EXPECT_EQ(xml + Comment("desc.xml"), got.Text());

    // The missing size pointer is refused while the cookie is still valid, so this has to come
    // before the disconnect.
    EXPECT_EQ(CLP_ERR_INVALID_PARAM,
              clpGetXMLDescription(&port_, cookie, nullptr, nullptr, nullptr, kTimeout));
    EXPECT_EQ(0, clpDisconnect(cookie));
    // Free entries exist now; neither 0 nor the old cookie finds one.
    for (uint32_t unknown : {0u, cookie}) {
        SCOPED_TRACE(unknown);
        // Clears the record so that the check for no calls at the end covers this call alone: an
        // unknown cookie is refused before the port is touched.
        port_.ClearCalls();
        const Fetched refused = Fetch(&port_, unknown, 4096);
        EXPECT_EQ(CLP_ERR_INVALID_COOKIE, refused.rc);
        EXPECT_EQ(4096u, refused.size);
        EXPECT_TRUE(refused.Untouched());
        EXPECT_TRUE(port_.Calls().empty());
    }
}

// With two entries the ID query gives up and logs a message, while the download takes the first
// entry. The entries differ in version, URL address, file and seed, so a mix-up would show.
TEST_F(DownloadTest, FirstOfTwoManifestEntries) {
    zelvar::sim::Camera& camera = port_.camera();
    const std::string first = MakeXml(1200, 7);
    const std::string second = MakeXml(1300, 8);
    const Bytes firstZip = zelvar::sim::MakeZipArchive("first.xml", first);
    const Bytes secondZip = zelvar::sim::MakeZipArchive("second.xml", second);
    zelvar::sim::ManifestEntryFields a;
    // A version other than the usual one, so that the log line below can only stem from this
    // entry.
    a.schemaMajor = 2;
    a.schemaMinor = 3;
    a.urlAddress = 0x9100;
    zelvar::sim::ManifestEntryFields b;
    b.urlAddress = 0xA100;
    camera.SetManifest({a, b});
    camera.SetUrls(0x9100, zelvar::sim::MakeLocalUrl("first.zip", 0x100000, firstZip.size()), "");
    camera.SetUrls(0xA100, zelvar::sim::MakeLocalUrl("second.zip", 0x200000, secondZip.size()), "");
    camera.SetFile(0x100000, firstZip);
    camera.SetFile(0x200000, secondZip);
    const uint32_t cookie = Probe(port_);

    uint32_t idsSize = 200;
    EXPECT_EQ(CLP_ERR_NO_XML_DESCRIPTION, clpGetXMLIDs(&port_, cookie, nullptr, &idsSize, kTimeout));
    EXPECT_TRUE(LogHas(WithCookie("More than one manifest entry found. (Cookie={C})", cookie), 300));
    const Fetched got = Fetch(&port_, cookie, 4096);
    EXPECT_EQ(0, got.rc) << zelvar_test::LogDump();
    EXPECT_EQ(first + Comment("first.xml"), got.Text());
    EXPECT_TRUE(LogHas(WithCookie("Found manifest entry (Cookie={C}; Major=2; Minor=3)", cookie), 600));
    // The range of 0x400 bytes spans both URL slots of the second entry, so neither may be read.
    EXPECT_EQ(0u, ReadFramesIn(port_, 0xA100, 0x400));
}

TEST_F(DownloadTest, UrlAddressIsTheEntrysUpperHalf) {
    // Every version bit and both spare bits set in the lower half.
    zelvar::sim::Camera& camera = port_.camera();
    const std::string xml = MakeXml(1000);
    const Bytes zip = zelvar::sim::MakeZipArchive("desc.xml", xml);
    // Wipes the manifest the simulator sets up by default, so that only the raw header and the
    // single entry written next remain.
    camera.registers().Fill(kManifest, zelvar::sim::kManifestSize, 0);
    camera.SetManifestHeaderRaw(1);
    // The upper 32 bits, 0xC0DE9100, are the URL's address. The lower half is all ones, so any of
    // its bits leaking into the address would lead the driver elsewhere.
    camera.SetManifestEntryRaw(0, 0xC0DE9100FFFFFFFFull);
    // Emptied so that a driver reading the default address instead of the entry's would find no
    // URL.
    camera.SetUrls(kFirstUrl, "", "");  // the default slots
    const std::string url = zelvar::sim::MakeLocalUrl("desc.zip", kFile, zip.size());
    camera.SetUrl(0xC0DE9100ull, url);
    camera.SetFile(kFile, zip);
    const uint32_t cookie = Probe(port_);

    const Fetched got = Fetch(&port_, cookie, 4096);
    EXPECT_EQ(0, got.rc) << zelvar_test::LogDump();
    EXPECT_EQ(xml + Comment("desc.xml"), got.Text());
    EXPECT_TRUE(LogHas(WithCookie("Found local URL '" + url + "' (Cookie={C})", cookie), 600));
    // 63 is the largest value of a six-bit field: all ones in both version numbers, without the
    // spare bits mixed in.
    EXPECT_TRUE(LogHas(WithCookie("Found manifest entry (Cookie={C}; Major=63; Minor=63)", cookie), 600));
}

// Archives written by other programs must yield the same bytes as the reference text. The one
// whose header does not state the sizes is refused, since the needed size could not be told from
// the sniff.
TEST_F(DownloadTest, ArchivesOfOtherTools) {
    // The length comes from sizeof, so the text is taken whole and does not depend on a
    // terminating zero in the array.
    const std::string xml(reinterpret_cast<const char*>(kRq5DescXml), sizeof(kRq5DescXml));
    struct Case {
        const char* name;
        Bytes file;
        bool accepted;
    };
    const Case cases[] = {
        {"Python zipfile", ToBytes(kPythonDeflatedZip), true},
        {"Info-ZIP -9", ToBytes(kInfozipMaxZip), true},
        {"Info-ZIP with extra field", ToBytes(kInfozipExtraZip), true},
        // Flag bit 2 (fast compression) is only the writer's deflate level.
        {"Info-ZIP -1", ToBytes(kInfozipFastZip), true},
        // Flag bit 3: sizes in a trailing data descriptor, not in the header.
        {"Python zipfile to a pipe", ToBytes(kPythonStreamedZip), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.port.camera().InstallDescription(c.file, "RQ5_desc.zip");
        const uint32_t cookie = Probe(bench.port);
        if (c.accepted) {
            const uint32_t needed = Needed(&bench.port, cookie);
            // 12 is the length of the entry name RQ5_desc.xml, 11 that of the comment's fixed
            // parts.
            EXPECT_EQ(xml.size() + 1 + 12 + 11, needed);
            const Fetched got = Fetch(&bench.port, cookie, needed);
            ASSERT_EQ(0, got.rc) << zelvar_test::LogDump();
            EXPECT_EQ(xml + Comment("RQ5_desc.xml"), got.Text());
            EXPECT_EQ(xml.size() + 1, got.size);
        } else {
            const Fetched got = Fetch(&bench.port, cookie, 4096);
            // The refusal happens at the sniff, with the same error as for a file that is neither
            // an archive nor XML.
            EXPECT_EQ(CLP_ERR_NO_XML_DESCRIPTION, got.rc);
            EXPECT_TRUE(LogHas(WithCookie("Invalid XML data received! (Cookie={C})", cookie), 600));
        }
    }
}

// All four archives have a header that passes the sniff, so the size query succeeds and the damage
// shows when the data is unpacked.
TEST_F(DownloadTest, DamagedArchivesAreCorruptedData) {
    const std::string xml = MakeXml(5000);
    const Bytes good = zelvar::sim::MakeZipArchive("desc.xml", xml);
    // 30 bytes of fixed ZIP local header and the 8 characters of desc.xml, without an extra field.
    const size_t data = 30 + 8;  // the deflate data follows the header and the name
    struct Case {
        const char* name;
        Bytes file;
        // The size in the header and the NUL. For 5000 characters stated as 5010 this is 5011,
        // stated as 4990 it is 4991.
        uint32_t statedSizePlusOne;
    };
    Bytes badBlock = good;
    // In deflate the lowest bit marks the final block and the next two give its type; in 0xFF
    // these are 1 and 3, and type 3 is not defined.
    badBlock[data] = 0xFF;  // a final block of the reserved type
    // Keeps the header and the name but only the front half of the file, so the data ends in the
    // middle of the stream.
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    zelvar::sim::ZipOptions larger;
    larger.statedUncompressedSize = static_cast<uint32_t>(xml.size() + 10);
    zelvar::sim::ZipOptions smaller;
    smaller.statedUncompressedSize = static_cast<uint32_t>(xml.size() - 10);
    const Case cases[] = {
        {"damaged deflate data", badBlock, static_cast<uint32_t>(xml.size() + 1)},
        {"deflate data cut short", truncated, static_cast<uint32_t>(xml.size() + 1)},
        {"stated size too large", zelvar::sim::MakeZipArchive("desc.xml", xml, larger),
         static_cast<uint32_t>(xml.size() + 11)},
        {"stated size too small", zelvar::sim::MakeZipArchive("desc.xml", xml, smaller),
         static_cast<uint32_t>(xml.size() - 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.port.camera().InstallDescription(c.file, "desc.zip");
        const uint32_t cookie = Probe(bench.port);
        const uint32_t needed = Needed(&bench.port, cookie);
        // The query believes the header: for the size stated too large it answers 5011 + 8 + 11 =
        // 5030.
        EXPECT_EQ(c.statedSizePlusOne + 8 + 11, needed);

        const Fetched got = Fetch(&bench.port, cookie, needed);
        EXPECT_EQ(CLP_ERR_CORRUPTED_XML, got.rc);
        // On corrupted data the size has already been replaced by the stated one, so it does not
        // tell the caller that the call failed; the return code does.
        EXPECT_EQ(c.statedSizePlusOne, got.size);
        EXPECT_TRUE(
            LogHas(WithCookie("Error downloading/unpacking XML file (Cookie={C}; res=-30217)", cookie), 300))
            << zelvar_test::LogDump();
    }
}

// Which code the variable's text leads to. The chosen code must lie above the camera's current
// one, otherwise the baud register is not written at all.
TEST_F(DownloadTest, RaisedRateChoice) {
    struct Case {
        const char* name;
        uint8_t cameraCode;  // current code found by the probe
        // The prefix sets the number base: 0x13, 19 and 023 all mean code 0x13. A value that is
        // not a usable code, such as 0x10, 0x113 or plain text, selects the maximum. More than 16
        // characters count as unset.
        const char* value;   // of the variable; null: unset
        uint8_t raisedTo;    // 0: no raise
    };
    // The port runs up to 230400 bit/s: the device's maximum is code 0x15.
    const Case cases[] = {
        {"unset", 0x0F, nullptr, 0},
        {"0x13", 0x0F, "0x13", 0x13},
        {"decimal 19", 0x0F, "19", 0x13},
        {"octal 023", 0x0F, "023", 0x13},
        {"0x11", 0x0F, "0x11", 0x11},
        {"the maximum", 0x0F, "0x15", 0x15},
        {"above the maximum", 0x0F, "0x16", 0x15},
        {"a known code in the low byte only", 0x0F, "0x113", 0x15},
        {"no code 0x10", 0x0F, "0x10", 0x15},
        {"1", 0x0F, "1", 0x15},
        {"0", 0x0F, "0", 0x15},
        {"text without digits", 0x0F, "fast", 0x15},
        {"16 characters", 0x0F, "              19", 0x13},
        {"17 characters: ignored", 0x0F, "               19", 0},
        {"the current code", 0x0F, "0x0F", 0},
        {"below the current code", 0x12, "0x11", 0},
        {"from 38400", 0x12, "1", 0x15},
        {"current is the maximum", 0x15, "0x13", 0},
        {"current is the maximum, any value", 0x15, "1", 0},
    };
    const std::string xml = MakeXml(20000);
    const Bytes zip = zelvar::sim::MakeZipArchive("desc.xml", xml);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        zelvar::sim::SimSerial& port = bench.port;
        // Limits the port so that the maximum is a code between others. Values above it can then
        // be tested, as 0x16 falling back to 0x15.
        port.SetSupportedRates(0x3F);
        // Set before the probe, which has to find the camera at this rate.
        port.camera().SetBaudCode(c.cameraCode);
        port.camera().InstallDescription(zip, "desc.zip");
        const uint32_t cookie = Probe(port);
        const uint32_t cameraBit = zelvar::sim::LinkBitForCode(c.cameraCode);
        // The probe must leave the port at the camera's rate, since that is the rate the restore
        // has to return to.
        ASSERT_EQ(cameraBit, port.PortRate());
        // Set after the probe and still effective, because the driver takes the variable into
        // account when the description is fetched.
        zelvar_test::SetEnvironment(kMaxRateVariable, c.value);

        // The timeout of 350 differs from the 500 given to the probe, so a frame sent with a
        // remembered or fixed timeout would be caught below.
        const Fetched got = Fetch(&port, cookie, 65536, false, 350);
        ASSERT_EQ(0, got.rc) << zelvar_test::LogDump();
        EXPECT_EQ(xml + Comment("desc.xml"), got.Text());
        // Camera and port must both be back at the starting rate; if one of them stayed behind,
        // the next command would be lost.
        EXPECT_EQ(c.cameraCode, port.camera().BaudCode());
        EXPECT_EQ(cameraBit, port.PortRate());
        // Every frame of the call, raise and restore included, carries its timeout.
        for (const zelvar::sim::PortCall& call : port.Calls()) {
            if (call.op == zelvar::sim::PortOp::Read || call.op == zelvar::sim::PortOp::Write) {
                EXPECT_EQ(350u, call.timeoutMs) << zelvar::sim::Describe(call);
            }
        }
        if (c.raisedTo == 0) {
            EXPECT_EQ(Bytes(), zelvar_test::BaudRegisterWrites(port));
            EXPECT_FALSE(LogHasPrefix("Maximizing baud rate"));
            EXPECT_FALSE(LogHasPrefix("Restoring baud rate"));
        } else {
            // Exactly two writes in this order: the raise, then the restore to the camera's former
            // code.
            EXPECT_EQ(Bytes({c.raisedTo, c.cameraCode}), zelvar_test::BaudRegisterWrites(port));
            const uint32_t raisedBit = zelvar::sim::LinkBitForCode(c.raisedTo);
            // The whole download, and only it, runs at the raised rate.
            EXPECT_EQ(Frames255(zip.size()), ReadCommandsAtRate(port, raisedBit));
            EXPECT_TRUE(LogHas(WithCookie("Maximizing baud rate for xml download to CL rate " +
                                              Hex(raisedBit) + " (Cookie={C})...",
                                          cookie),
                               600))
                << zelvar_test::LogDump();
            EXPECT_TRUE(LogHas(
                WithCookie("Restoring baud rate to CL rate " + Hex(cameraBit) + " (Cookie={C})", cookie),
                600));
        }
    }
}

// What the caller gets when the raise, the download or the restore fails. A failed raise is only
// logged. A failed restore becomes the result if the download went well, and a failed download
// takes precedence over a failed restore.
TEST_F(DownloadTest, RaiseAndRestoreFailures) {
    struct Case {
        const char* name;
        const char* value;  // of the variable
        bool nakRaise, nakRestore, nakDownload, damaged;
        int32_t rc;
        // The writes as sent, including NAKed ones: after a NAKed raise the restore is still
        // written, so that row also lists both codes.
        Bytes writes;                   // to the baud register
        // True even for a failed restore: the description was delivered, although the call returns
        // CLP_ERR_BAUD_SYNC_FAILED.
        bool complete;                  // the buffer holds the whole description
        // 0x15 after a NAKed restore, because the camera then stays at the raised rate.
        uint8_t codeAfter;              // the camera's code after the call
        std::vector<const char*> logs;  // at level 300
        std::vector<const char*> absent;
    };
    const char* restoreError = "Error restoring baud rate after xml download (Cookie={C}; res=-30208)";
    // clang-format off
    const Case cases[] = {
        {"restore NAKed", "1", false, true, false, false,
         CLP_ERR_BAUD_SYNC_FAILED, {0x15, 0x0F}, true, 0x15,
         {restoreError, "Error downloading/unpacking XML file (Cookie={C}; res=-30215)"}, {}},
        {"raise NAKed: no effect on the outcome", "1", true, false, false, false,
         0, {0x15, 0x0F}, true, 0x0F,
         {"Error writing register (Cookie={C}; Address=0x704; res=-30208, bytesWritten=0) "},
         {"Error downloading/unpacking XML file (Cookie={C}; res=-30208)"}},
        {"download NAKed, raised", "1", false, false, true, false,
         CLP_ERR_NAK, {0x15, 0x0F}, false, 0x0F,
         {"Error downloading/unpacking XML file (Cookie={C}; res=-30208)"}, {}},
        {"download NAKed, not raised", nullptr, false, false, true, false,
         CLP_ERR_NAK, {}, false, 0x0F,
         {"Error downloading/unpacking XML file (Cookie={C}; res=-30208)"}, {}},
        {"download and restore NAKed", "1", false, true, true, false,
         CLP_ERR_NAK, {0x15, 0x0F}, false, 0x15,
         {restoreError, "Error downloading/unpacking XML file (Cookie={C}; res=-30208)"},
         {"Error downloading/unpacking XML file (Cookie={C}; res=-30215)"}},
        {"damaged archive, raised", "1", false, false, false, true,
         CLP_ERR_CORRUPTED_XML, {0x15, 0x0F}, false, 0x0F,
         {"Error downloading/unpacking XML file (Cookie={C}; res=-30217)"}, {}},
    };
    // clang-format on
    const std::string xml = MakeXml(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        zelvar::sim::SimSerial& port = bench.port;
        port.SetSupportedRates(0x3F);
        Bytes zip = zelvar::sim::MakeZipArchive("desc.xml", xml);
        // The first deflate byte, behind the header and the name, as in
        // DamagedArchivesAreCorruptedData.
        if (c.damaged) zip[30 + 8] = 0xFF;
        port.camera().InstallDescription(zip, "desc.zip");
        const uint32_t cookie = Probe(port);
        zelvar_test::SetEnvironment(kMaxRateVariable, c.value);
        const zelvar::sim::FrameMatch baudWrite = zelvar::sim::FrameMatch::Next().Writes().AtAddress(kBaudCodeRegister);
        if (c.nakRaise) port.AddFault(zelvar::sim::ReplyFault::Nak(), baudWrite);
        // Skips the first write to the register, the raise, so that the NAK meets the restore.
        if (c.nakRestore) port.AddFault(zelvar::sim::ReplyFault::Nak(), baudWrite.Skip(1));
        // The sniff and the first download frame both start at kFile. Only the second download
        // frame starts 255 bytes later, so the fault interrupts a download in progress.
        if (c.nakDownload)
            port.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Reads().AtAddress(kFile + 255));

        // The faults are already armed here. The query does not use them up, as it neither writes
        // the baud register nor reads beyond the sniff.
        const uint32_t needed = Needed(&port, cookie);
        const Fetched got = Fetch(&port, cookie, needed);
        EXPECT_EQ(c.rc, got.rc);
        // The size is 20001 in every row, failed or not, as it is known before the download
        // starts.
        EXPECT_EQ(xml.size() + 1, got.size);
        EXPECT_EQ(c.writes, zelvar_test::BaudRegisterWrites(port));
        EXPECT_EQ(c.codeAfter, port.camera().BaudCode());
        // The port has to end at the rate the camera really has, also when that is the raised one,
        // or the two could no longer talk.
        EXPECT_EQ(zelvar::sim::LinkBitForCode(c.codeAfter), port.PortRate());
        if (c.complete) {
            EXPECT_EQ(xml + Comment("desc.xml"), got.Text());
        } else if (c.nakDownload) {
            // A download cut off by a NAK leaves nothing in the host's buffer, not even the part
            // already read.
            EXPECT_TRUE(got.Untouched());
        }
        for (const char* log : c.logs)
            EXPECT_TRUE(LogHas(WithCookie(log, cookie), 300)) << log << "\n" << zelvar_test::LogDump();
        // No level is given here: the message must not appear at any level. It would carry the
        // code of the failure that was not returned.
        for (const char* log : c.absent) EXPECT_FALSE(LogHas(WithCookie(log, cookie))) << log;
        if (c.nakRestore && c.nakDownload) {
            // The restore's failure is reported before the download's.
            const std::vector<zelvar_test::LogRecord> records = zelvar_test::CapturedLog();
            // Starting past the end makes the comparison fail if the restore's message is missing;
            // the loop over the row's logs has already required the download's message.
            size_t restoreAt = records.size();
            size_t errorAt = records.size();
            for (size_t i = 0; i < records.size(); ++i) {
                if (records[i].text == WithCookie(restoreError, cookie)) restoreAt = i;
                // 36 is the length of the compared text, so this matches the message whatever
                // cookie and result follow.
                if (records[i].text.compare(0, 36, "Error downloading/unpacking XML file") == 0) errorAt = i;
            }
            EXPECT_LT(restoreAt, errorAt);
        }
    }
}

// Moves 320 KB as archive and as plain file and compares the simulated time with and without the
// raise.
TEST_F(DownloadTest, LargeDescriptionByteExact) {
    struct Case {
        const char* name;
        bool zip;
        const char* value;  // of the variable
    };
    const Case cases[] = {
        {"zip at the camera's rate", true, nullptr},
        {"zip raised to the maximum", true, "1"},
        {"plain raised to the maximum", false, "max"},
    };
    const std::string xml = MakeXml(320 * 1024, 42);
    // Filled by the first row and used by the second, so the row at the camera's rate has to stay
    // first.
    uint64_t unraisedNs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        zelvar::sim::SimSerial& port = bench.port;
        const Bytes file = c.zip ? zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml) : ToBytes(xml);
        const std::string url =
            port.camera().InstallDescription(file, c.zip ? "ZelvarRQ5.zip" : "ZelvarRQ5.xml");
        // A plain file is named by its whole URL, which also enters the needed size below.
        const std::string name = c.zip ? "ZelvarRQ5.xml" : url;
        const uint32_t cookie = Probe(port);
        zelvar_test::SetEnvironment(kMaxRateVariable, c.value);

        const uint32_t needed = Needed(&port, cookie);
        EXPECT_EQ(xml.size() + 1 + name.size() + 11, needed);
        // Started after the size query, so only the fetch is measured, on the simulator's own
        // clock; the host's speed does not affect the result.
        const uint64_t start = port.NowNs();
        const Fetched got = Fetch(&port, cookie, needed);
        const uint64_t elapsed = port.NowNs() - start;
        ASSERT_EQ(0, got.rc) << zelvar_test::LogDump();
        EXPECT_EQ(xml.size() + 1, got.size);
        // Stops the test on a wrong length, because substr below throws if the text is shorter
        // than the description.
        ASSERT_EQ(needed, got.Text().size() + 1);
        // Compared as a condition so that a mismatch does not print two texts of 320 KB.
        EXPECT_TRUE(got.Text().compare(0, xml.size(), xml) == 0);
        EXPECT_EQ(Comment(name), got.Text().substr(xml.size()));
        EXPECT_EQ(0x0F, port.camera().BaudCode());
        if (c.value == nullptr) {
            EXPECT_EQ(Bytes(), zelvar_test::BaudRegisterWrites(port));
            unraisedNs = elapsed;
        } else {
            // The probe found 921600 bit/s as the fastest shared rate.
            EXPECT_EQ(Bytes({0x17, 0x0F}), zelvar_test::BaudRegisterWrites(port));
            // 0x80 is the link bit that goes with code 0x17. Every download frame must have left
            // at that rate.
            EXPECT_EQ(Frames255(file.size()), ReadCommandsAtRate(port, 0x80));
            if (c.zip) {
                // Compares the two archive rows only. The plain file is larger than the archive,
                // so its time would say nothing about the rate.
                EXPECT_LT(elapsed * 10, unraisedNs);
            }
        }
    }
}

}  // namespace
