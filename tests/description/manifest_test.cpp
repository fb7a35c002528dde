// The manifest at camera register 0x9000 and clpGetXMLIDs, against the
// simulated camera: decoding of the delivered entry words, entry counts,
// caching per device, buffer sizes and the refused calls.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "support/driver_fixture.h"

namespace {

using zelvar_test::LogHas;

// The expected log texts below spell this address out as 0x9000, so a change here has to be made
// in those strings as well.
const uint64_t kManifest = 0x9000;
const uint32_t kTimeout = 500;

// Matches how the driver's log prints a cookie, such as 0x7c3e0001. The # flag adds no 0x to a
// zero value, so Hex(0) gives "0".
std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "%#x", value);
    return text;
}

// The entry word as the camera delivers it: five 6-bit version fields from
// the low end, two spare bits, the URL address in the upper half.
uint64_t EntryWord(uint32_t xmlMajor, uint32_t xmlMinor, uint32_t xmlSubminor, uint32_t schemaMajor,
                   uint32_t schemaMinor, uint32_t spare, uint32_t urlAddress) {
    // EntryWord(3, 4, 1, 1, 1, ...) gives 3 | 0x100 | 0x1000 | 0x40000 | 0x1000000 = 0x01041103.
    // Fields are not masked, so a value above 63 would spill into its neighbour.
    const uint64_t low =
        xmlMajor | xmlMinor << 6 | xmlSubminor << 12 | schemaMajor << 18 | schemaMinor << 24 | spare << 30;
    // The address is widened before the shift, because shifting a 32-bit value by 32 is undefined.
    return low | static_cast<uint64_t>(urlAddress) << 32;
}

// Frames the camera received that read the manifest.
size_t ManifestReads(zelvar::sim::SimSerial& port) {
    // Counts frames that start exactly at 0x9000, refused ones included. Tests use the count to
    // tell a cached manifest from one that was fetched again.
    size_t reads = 0;
    for (const zelvar::sim::ReceivedFrame& frame : port.wire().Frames()) {
        if (frame.opcode == 1 && frame.address == kManifest) ++reads;
    }
    return reads;
}

// A camera whose ShortDeviceID is M#F#D.
void NameCamera(zelvar::sim::Camera& camera) {
    // One-letter names keep the middle of the expected id at M#F#D. Tests call this before they
    // probe.
    camera.SetModelName("M");
    camera.SetFirmwareVersion("F");
    camera.SetDeviceId("D");
}

// The block is zeroed first so that entries from an earlier call do not linger. The header goes in
// raw and may disagree with the number of entries, which the tests use to announce 31 entries
// while storing one.
void SetManifestWords(zelvar::sim::Camera& camera, uint64_t header, const std::vector<uint64_t>& entries) {
    camera.registers().Fill(kManifest, zelvar::sim::kManifestSize, 0);
    camera.SetManifestHeaderRaw(header);
    for (size_t i = 0; i < entries.size(); ++i) camera.SetManifestEntryRaw(i, entries[i]);
}

uint32_t Probe(zelvar::sim::SimSerial& port) { return zelvar_test::ProbeNewCookie(port, kTimeout); }

using zelvar_test::kHostFill;

// size carries the buffer capacity into the call and whatever the driver reports out of it. The
// inherited buffer holds a fill pattern that shows which bytes were written.
struct IdsResult : zelvar_test::HostText {
    int32_t rc;
    uint32_t size;
};

// The buffer is filled even when a null pointer is passed, so Untouched() can be asked after any
// outcome. It reaches past size, which lets a test look at the byte just behind the capacity.
IdsResult GetIds(ISerial* port, uint32_t cookie, uint32_t size, bool nullBuffer = false,
                 uint32_t timeout = kTimeout) {
    IdsResult result;
    result.Fill(size);
    result.size = size;
    result.rc =
        clpGetXMLIDs(port, cookie, nullBuffer ? nullptr : result.buffer.data(), &result.size, timeout);
    return result;
}

// Each case gets a fresh library state and a camera of its own.
struct Bench {
    // The port member is built before this body runs, although it is declared further down, so the
    // library starts with a live port.
    Bench() {
        zelvar_test::StartFreshLibrary(&port);
        NameCamera(port.camera());
    }
    // A destructor body runs before the members are destroyed, so the sleep route is cleared while
    // the port still exists.
    ~Bench() { zelvar_test::RouteSleepsTo(nullptr); }
    zelvar::sim::SimSerial port;
};

// Tests that need an unloaded manifest for each case build a Bench and leave the inherited port_
// alone; the others work on port_.
class ManifestTest : public zelvar_test::DriverTest {};

TEST_F(ManifestTest, DecodesTheDeliveredEntryIntoTheXmlId) {
    struct Case {
        const char* name;
        uint64_t header;
        uint64_t entry;
        const char* id;
    };
    // The first entry's bytes 03 11 04 01 00 90 00 00 read as one word.
    const uint64_t example = 0x0000900001041103ull;
    // The count is the low six bits of the header: 0xC1 & 0x3F = 1. In the example's low half
    // 0x01041103, bits 0-5 give 3, bits 6-11 give 4, and the next three fields give 1 each, hence
    // XML version 3.4.1 and schema version 1.1.
    const Case cases[] = {
        {"example", 0x01, example, "SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1"},
        {"header bits 6-63 not interpreted", 0xC1, example, "SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1"},
        {"all header bits above the count", 0xFFFFFFFFFFFFFFC1ull, example,
         "SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1"},
        {"every field its own value", 0x01, EntryWord(10, 20, 30, 40, 50, 0, 0x9100),
         "SchemaVersion.40.50@M#F#D@XMLVersion.10.20.30"},
        {"every field 63, spare bits set", 0x01, EntryWord(63, 63, 63, 63, 63, 3, 0xFFFFFFFFu),
         "SchemaVersion.63.63@M#F#D@XMLVersion.63.63.63"},
        {"zeros", 0x01, 0, "SchemaVersion.0.0@M#F#D@XMLVersion.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        SetManifestWords(bench.port.camera(), c.header, {c.entry});
        const uint32_t cookie = Probe(bench.port);
        const std::string id = c.id;

        const IdsResult query = GetIds(&bench.port, cookie, 0, true);
        EXPECT_EQ(CLP_ERR_BUFFER_TOO_SMALL, query.rc);
        // The reported size includes the terminating NUL, so the 40 characters of the example id
        // ask for 41 bytes.
        EXPECT_EQ(id.size() + 1, query.size);
        // The entry is reported on the size query already.
        EXPECT_TRUE(LogHas("Found valid manifest entry 0: '" + id + "' (Cookie=" + Hex(cookie) + ")", 600))
            << zelvar_test::LogDump();

        // Passing back exactly the size from the query proves that the reported figure is enough.
        const IdsResult ids = GetIds(&bench.port, cookie, query.size);
        ASSERT_EQ(0, ids.rc);
        EXPECT_EQ(id, ids.Text());
        EXPECT_EQ(id.size() + 1, ids.size);
    }
}

TEST_F(ManifestTest, TheExampleIdIsFortyCharacters) {
    // Written out byte by byte as the camera holds it.
    NameCamera(port_.camera());
    port_.camera().registers().Fill(kManifest, zelvar::sim::kManifestSize, 0);
    // Writes bytes instead of words, so the byte order is checked apart from EntryWord and the raw
    // setters. The low byte comes first: 00 90 00 00 is the address 0x9000.
    port_.camera().SetBytes(kManifest, zelvar_test::Bytes({0x01, 0, 0, 0, 0, 0, 0, 0,  //
                                                           0x03, 0x11, 0x04, 0x01, 0x00, 0x90, 0x00, 0x00}));
    const uint32_t cookie = Probe(port_);
    const IdsResult ids = GetIds(&port_, cookie, 41);
    ASSERT_EQ(0, ids.rc);
    EXPECT_EQ("SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1", ids.Text());
    EXPECT_EQ(41u, ids.size);
    // The byte right after the 41 allowed ones must still hold the fill.
    EXPECT_EQ(kHostFill, ids.buffer[41]);
}

TEST_F(ManifestTest, BufferSizeRules) {
    NameCamera(port_.camera());
    SetManifestWords(port_.camera(), 0x01, {EntryWord(3, 4, 1, 1, 1, 0, 0x9100)});
    const uint32_t cookie = Probe(port_);
    const std::string id = "SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1";
    struct Case {
        const char* name;
        bool nullBuffer;
        uint32_t size;
        int32_t rc;
    };
    // With 40 bytes the text alone would fit but its NUL would not, so the call is refused and
    // nothing is written.
    const Case cases[] = {
        {"null buffer, size 0", true, 0, CLP_ERR_BUFFER_TOO_SMALL},
        {"null buffer, large size", true, 4096, CLP_ERR_BUFFER_TOO_SMALL},
        {"one byte short", false, 40, CLP_ERR_BUFFER_TOO_SMALL},
        {"size 0", false, 0, CLP_ERR_BUFFER_TOO_SMALL},
        {"exact", false, 41, 0},
        {"larger", false, 4096, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdsResult ids = GetIds(&port_, cookie, c.size, c.nullBuffer);
        EXPECT_EQ(c.rc, ids.rc);
        // The needed size comes back on success as well: a capacity of 4096 is lowered to 41.
        EXPECT_EQ(41u, ids.size);
        if (c.rc == 0) {
            EXPECT_EQ(id, ids.Text());
            EXPECT_EQ(kHostFill, ids.buffer[41]);
        } else {
            EXPECT_TRUE(ids.Untouched());
        }
    }
    // Six calls share one read. The first of them already ends in "buffer too small", so that
    // answer does not stop the manifest from being kept.
    EXPECT_EQ(1u, ManifestReads(port_));
}

TEST_F(ManifestTest, EntryCounts) {
    struct Case {
        const char* name;
        uint64_t header;
        int32_t rc;
        const char* log;  // "{C}" stands for the cookie
        int32_t level;
        size_t readsAfterTwoCalls;  // 1: the manifest counts as loaded
    };
    // 30 and 31 fail with the same code for different reasons. 30 entries convert and are then
    // refused as more than one, and that result is kept. 31 fails the conversion, nothing is kept,
    // and the second call reads again. 0xFFC0 has its low six bits clear, so it counts as 0.
    const Case cases[] = {
        {"0", 0x00, CLP_ERR_NO_XML_DESCRIPTION, "No valid manifest entry found. (Cookie={C})", 400, 1},
        {"0 with upper header bits", 0xFFC0, CLP_ERR_NO_XML_DESCRIPTION,
         "No valid manifest entry found. (Cookie={C})", 400, 1},
        {"1", 0x01, 0, nullptr, 0, 1},
        {"2", 0x02, CLP_ERR_NO_XML_DESCRIPTION, "More than one manifest entry found. (Cookie={C})", 300, 1},
        {"30, the most that fit", 30, CLP_ERR_NO_XML_DESCRIPTION,
         "More than one manifest entry found. (Cookie={C})", 300, 1},
        {"31", 31, CLP_ERR_NO_XML_DESCRIPTION,
         "Error converting manifest (Cookie={C}; Address=0x9000; res=0)...", 300, 2},
        {"63", 0x3F, CLP_ERR_NO_XML_DESCRIPTION,
         "Error converting manifest (Cookie={C}; Address=0x9000; res=0)...", 300, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        std::vector<uint64_t> entries;
        // All 31 entries are stored whatever the header says, so the outcome depends on the
        // header's count. The minor version differs per entry, so the id ending in 1.0.0 can come
        // only from entry 0.
        for (uint32_t i = 0; i < 31; ++i) entries.push_back(EntryWord(1, i, 0, 1, 1, 0, 0x9100 + 0x400 * i));
        SetManifestWords(bench.port.camera(), c.header, entries);
        const uint32_t cookie = Probe(bench.port);

        // The second call shows whether the first one's result was kept; both must give the same
        // answer.
        for (int call = 0; call < 2; ++call) {
            const IdsResult ids = GetIds(&bench.port, cookie, 200);
            EXPECT_EQ(c.rc, ids.rc);
            if (c.rc == 0) {
                EXPECT_EQ("SchemaVersion.1.1@M#F#D@XMLVersion.1.0.0", ids.Text());
            } else {
                EXPECT_EQ(200u, ids.size);
                EXPECT_TRUE(ids.Untouched());
            }
        }
        if (c.log != nullptr) {
            std::string log = c.log;
            // The cookie is known only after the probe, so it is put in here. A log text without
            // {C} would make replace throw, since find would return npos.
            log.replace(log.find("{C}"), 3, Hex(cookie));
            EXPECT_TRUE(LogHas(log, c.level)) << zelvar_test::LogDump();
        }
        EXPECT_EQ(c.readsAfterTwoCalls, ManifestReads(bench.port));
    }
}

TEST_F(ManifestTest, AFailedLoadIsTriedAgainOnTheNextCall) {
    struct Case {
        const char* name;
        bool nak;  // else: a count the block cannot hold
        const char* log;
    };
    const Case cases[] = {
        {"read NAKed", true, "Could not download manifest. (Cookie={C}; Address=0x9000; res=-30208)..."},
        {"count 31", false, "Error converting manifest (Cookie={C}; Address=0x9000; res=0)..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        zelvar::sim::Camera& camera = bench.port.camera();
        // The NAK case announces a valid count of 1, which leaves the refused read as its one
        // cause of failure.
        SetManifestWords(camera, c.nak ? 1 : 31, {EntryWord(3, 4, 1, 1, 1, 0, 0x9100)});
        const uint32_t cookie = Probe(bench.port);
        // The fault is added after the probe and matches reads at 0x9000. It strikes once, so the
        // second GetIds gets through.
        if (c.nak)
            bench.port.AddFault(zelvar::sim::ReplyFault::Nak(),
                                zelvar::sim::FrameMatch::Next().Reads().AtAddress(kManifest));

        const IdsResult failed = GetIds(&bench.port, cookie, 200);
        EXPECT_EQ(CLP_ERR_NO_XML_DESCRIPTION, failed.rc);
        EXPECT_EQ(200u, failed.size);
        std::string log = c.log;
        log.replace(log.find("{C}"), 3, Hex(cookie));
        EXPECT_TRUE(LogHas(log, 300)) << zelvar_test::LogDump();
        EXPECT_TRUE(LogHas("Downloading manifest (Cookie=" + Hex(cookie) + ")...", 600));

        // Puts the count right for the case that announced 31; for the NAK case it writes the same
        // words again.
        SetManifestWords(camera, 1, {EntryWord(3, 4, 1, 1, 1, 0, 0x9100)});
        const IdsResult ids = GetIds(&bench.port, cookie, 200);
        EXPECT_EQ(0, ids.rc);
        EXPECT_EQ("SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1", ids.Text());
        // One failed read and one good one: the driver does not repeat a NAKed manifest read
        // within the same call.
        EXPECT_EQ(2u, ManifestReads(bench.port));
    }
}

TEST_F(ManifestTest, LoadedOncePerDeviceUntilDisconnected) {
    zelvar::sim::Camera& camera = port_.camera();
    NameCamera(camera);
    SetManifestWords(camera, 1, {EntryWord(3, 4, 1, 1, 1, 0, 0x9100)});
    const uint32_t cookie = Probe(port_);
    // Drops the probe's port calls, which ran with kTimeout and would break the check for 777
    // below.
    port_.ClearCalls();

    const IdsResult first = GetIds(&port_, cookie, 200, false, 777);
    ASSERT_EQ(0, first.rc);
    EXPECT_EQ("SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1", first.Text());
    EXPECT_TRUE(LogHas("Getting XML IDs (ISerial=" + zelvar_test::PointerText(&port_) +
                           "; Cookie=" + Hex(cookie) + ", TimeOut=777)...",
                       600));
    // The manifest read runs with the caller's timeout.
    ASSERT_FALSE(port_.Calls().empty());
    // The assertion above keeps this loop from passing on an empty list.
    for (const zelvar::sim::PortCall& call : port_.Calls()) EXPECT_EQ(777u, call.timeoutMs) << zelvar::sim::Describe(call);

    // A changed manifest goes unnoticed while the device stays connected, by
    // either export; a loaded manifest needs no port at all.
    SetManifestWords(camera, 1, {EntryWord(9, 9, 9, 2, 2, 0, 0x9100)});
    port_.ClearCalls();
    EXPECT_EQ("SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1", GetIds(&port_, cookie, 200).Text());
    EXPECT_EQ("SchemaVersion.1.1@M#F#D@XMLVersion.3.4.1", GetIds(nullptr, cookie, 200).Text());
    EXPECT_TRUE(port_.Calls().empty()) << zelvar::sim::Describe(port_.Calls());
    uint32_t size = 0;
    EXPECT_EQ(CLP_ERR_BUFFER_TOO_SMALL,
              clpGetXMLDescription(&port_, cookie, nullptr, nullptr, &size, kTimeout));
    // ClearCalls leaves the received frames in place, so this total still includes the first read.
    EXPECT_EQ(1u, ManifestReads(port_));

    // Disconnecting discards the loaded manifest. The new probe's cookie therefore sees the 9.9.9
    // entry, at the price of a second read.
    EXPECT_EQ(0, clpDisconnect(cookie));
    const uint32_t again = Probe(port_);
    const IdsResult fresh = GetIds(&port_, again, 200);
    EXPECT_EQ(0, fresh.rc);
    EXPECT_EQ("SchemaVersion.2.2@M#F#D@XMLVersion.9.9.9", fresh.Text());
    EXPECT_EQ(2u, ManifestReads(port_));
}

TEST_F(ManifestTest, RefusedCalls) {
    NameCamera(port_.camera());
    const uint32_t cookie = Probe(port_);
    port_.ClearCalls();

    // The size pointer is required even for a size query. The request is logged before it is
    // refused.
    EXPECT_EQ(CLP_ERR_INVALID_PARAM, clpGetXMLIDs(&port_, cookie, nullptr, nullptr, kTimeout));
    EXPECT_TRUE(LogHas("Getting XML IDs (ISerial=" + zelvar_test::PointerText(&port_) +
                           "; Cookie=" + Hex(cookie) + ", TimeOut=500)...",
                       600));
    // cookie + 1 is unknown because this test has probed a single device.
    for (uint32_t unknown : {0u, cookie + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(unknown);
        const IdsResult ids = GetIds(&port_, unknown, 200);
        EXPECT_EQ(CLP_ERR_INVALID_COOKIE, ids.rc);
        EXPECT_EQ(200u, ids.size);
        EXPECT_TRUE(ids.Untouched());
    }
    EXPECT_TRUE(port_.Calls().empty()) << zelvar::sim::Describe(port_.Calls());

    // Without a port the manifest read fails inside the register access.
    const IdsResult noPort = GetIds(nullptr, cookie, 200);
    EXPECT_EQ(CLP_ERR_NO_XML_DESCRIPTION, noPort.rc);
    EXPECT_EQ(200u, noPort.size);
    EXPECT_TRUE(LogHas(
        "Could not download manifest. (Cookie=" + Hex(cookie) + "; Address=0x9000; res=-30210)...", 300));

    // A disconnected cookie is unknown, free entries or not.
    EXPECT_EQ(0, clpDisconnect(cookie));
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, GetIds(&port_, cookie, 200).rc);
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, GetIds(&port_, 0, 200).rc);
}

TEST_F(ManifestTest, UnidentifiedDeviceHasNoXmlId) {
    // The model name header is invalid: the camera is not supported, but the
    // cookie is handed out.
    port_.camera().SetIdentHeader(zelvar::sim::IdentRegister::ModelName, 0x3FFFFFFF, 32);
    char id[256];
    // Starts at 256, so the zero checked after the probe must have been written by the driver.
    uint32_t size = sizeof(id);
    uint32_t cookie = 0;
    ASSERT_EQ(0, clpProbeDevice(&port_, "Zelvar#RQ5", id, &size, &cookie, kTimeout));
    ASSERT_EQ(0u, size);
    ASSERT_NE(0u, cookie);
    port_.ClearCalls();

    // The answer is "invalid cookie" and not "no description", although the probe returned this
    // cookie, and the port is not touched.
    const IdsResult ids = GetIds(&port_, cookie, 200);
    EXPECT_EQ(CLP_ERR_INVALID_COOKIE, ids.rc);
    EXPECT_EQ(200u, ids.size);
    EXPECT_TRUE(port_.Calls().empty()) << zelvar::sim::Describe(port_.Calls());
}

}  // namespace
