// Every fault the simulated camera can inject, at every frame of a
// description download: the call answers the code the frame layer names (or
// succeeds after the one redetection), never writes past the host's buffer,
// and the same call succeeds once the fault is gone.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "support/driver_fixture.h"

namespace {

using zelvar::sim::FrameMatch;
using zelvar::sim::PortOp;
using zelvar::sim::ReplyFault;

struct Fault {
    const char* name;
    // Injects the fault at the download call's frame `frame`, whose port
    // reads start at read call `read`.
    std::function<void(zelvar::sim::SimSerial&, uint64_t frame, uint64_t read)> inject;
    int32_t code;  // what the call answers
};

std::string MakeXml(size_t size) {
    std::string xml = "<RegisterDescription ModelName=\"RQ5\" VendorName=\"Zelvar\">\n";
    for (size_t i = 0; xml.size() < size; ++i) {
        xml += "  <Integer Name=\"Feature" + std::to_string(i) + "\"><Value>" + std::to_string(i * 7919 % 1000) +
               "</Value></Integer>\n";
    }
    xml.resize(size - 24);
    return xml + "\n</RegisterDescription>\n";
}

class FaultMatrixTest : public zelvar_test::DriverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FaultMatrixTest, EveryFaultAtEveryFrame) {
    const bool zipped = GetParam();
    const std::string xml = MakeXml(1500);
    const std::vector<uint8_t> file =
        zipped ? zelvar::sim::MakeZipArchive("desc.xml", xml) : std::vector<uint8_t>(xml.begin(), xml.end());

    const Fault faults[] = {
        {"NAK", [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::Nak(), FrameMatch::At(f)); },
         -30208},
        {"other byte, redetected",
         [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::AnswerByte(0x33), FrameMatch::At(f)); },
         0},
        {"silence", [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::Silence(), FrameMatch::At(f)); },
         -30201},
        {"bad BCC", [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::BadBcc(), FrameMatch::At(f)); },
         -30212},
        {"BCC flag clear",
         [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::BccFlagClear(), FrameMatch::At(f)); },
         -30205},
        {"wrong length",
         [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::WrongLength(1), FrameMatch::At(f)); },
         -30204},
        {"zero-byte piece, redetected",
         [](zelvar::sim::SimSerial& p, uint64_t f, uint64_t) { p.AddFault(ReplyFault::Split({2, 0}), FrameMatch::At(f)); }, 0},
        {"ACK read fails",
         [](zelvar::sim::SimSerial& p, uint64_t, uint64_t r) { p.FailCall(PortOp::Read, -55, zelvar::sim::CallMatch::At(r)); }, -55},
        {"response read fails",
         [](zelvar::sim::SimSerial& p, uint64_t, uint64_t r) { p.FailCall(PortOp::Read, -56, zelvar::sim::CallMatch::At(r + 1)); },
         -56},
    };

    // URL read, sniff, then the file's frames of 255 bytes.
    const uint64_t frames = 2 + (file.size() + 254) / 255;
    size_t cases = 0;
    for (const Fault& fault : faults) {
        for (uint64_t k = 0; k < frames; ++k) {
            SCOPED_TRACE(std::string(fault.name) + " at frame " + std::to_string(k));
            zelvar::sim::SimSerial port;
            zelvar_test::RouteSleepsTo(&port);
            const std::string url = port.camera().InstallDescription(file, zipped ? "desc.zip" : "desc.xml");
            uint32_t cookie = 0;
            ASSERT_EQ(0, clpProbeDevice(&port, "Zelvar#RQ5", nullptr, nullptr, &cookie, 500));
            uint32_t needed = 0;
            ASSERT_EQ(-10001, clpGetXMLDescription(&port, cookie, nullptr, nullptr, &needed, 500));

            // The host's buffer, with a guard behind it.
            const size_t kGuard = 64;
            std::vector<char> buffer(needed + kGuard, '\x5A');
            fault.inject(port, port.wire().FramesReceived() + k, port.CallCount(PortOp::Read) + 2 * k);
            uint32_t size = needed;
            const int32_t result = clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, 500);
            EXPECT_EQ(fault.code, result) << zelvar_test::LogDump();
            for (size_t i = needed; i < buffer.size(); ++i) ASSERT_EQ('\x5A', buffer[i]) << i;
            // After an attempted download *size is the description's size.
            EXPECT_EQ(result != 0 && k < 2 ? needed : xml.size() + 1, size);

            port.ClearFaults();
            size = needed;
            ASSERT_EQ(0, clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, 500));
            // The comment names the ZIP entry, or the URL of a plain file.
            EXPECT_EQ(xml + "<!-- |" + (zipped ? std::string("desc.xml") : url) + "| -->", std::string(buffer.data()));
            clpDisconnect(cookie);
            ++cases;
        }
    }
    zelvar_test::RouteSleepsTo(&port_);
    EXPECT_EQ(sizeof(faults) / sizeof(faults[0]) * frames, cases);
}

INSTANTIATE_TEST_SUITE_P(Forms, FaultMatrixTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Zip" : "PlainXml"; });

}  // namespace
