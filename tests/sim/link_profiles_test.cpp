// The link profiles of the benchmarks: when the host gets a read frame's
// answer on each kind of link. The expected times follow from the adapters'
// documented rule (FTDI's AN232B-04: a packet goes as soon as it is full,
// otherwise when the latency timer runs out, the timer counting from the last
// packet sent, status packets included), not from the simulator's code.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "zsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint64_t kUs = 1000;
const uint64_t kMs = 1000000;
const uint32_t kBps = 921600;

// A 255-byte read of 0x1234 (2-byte address, BCC): 7 bytes; its answer is
// the ACK and a 260-byte response, 261 bytes.
const Bytes kReadCommand = {0x01, 0x0C, 0xFF, 0x34, 0x12, 0xD5, 0x03};
const uint32_t kAnswerBytes = 261;

struct Delivery {
    uint32_t bytes;
    uint64_t atNs;
    bool operator==(const Delivery& o) const { return bytes == o.bytes && atNs == o.atNs; }
};

std::string Show(const std::vector<Delivery>& ds) {
    std::string text;
    for (const Delivery& d : ds) text += std::to_string(d.bytes) + " at " + std::to_string(d.atNs) + " ns; ";
    return text;
}

// Sends the command at the port's current time, then reads what is missing of
// the answer until it is all there: how many bytes each read returned, and when.
std::vector<Delivery> Exchange(zelvar::sim::SimSerial& port, const Bytes& command, uint32_t answerBytes) {
    Bytes frame = command;
    uint32_t count = static_cast<uint32_t>(frame.size());
    EXPECT_EQ(0, port.WriteBytes(frame.data(), &count, 100));
    std::vector<Delivery> deliveries;
    uint32_t got = 0;
    while (got < answerBytes) {
        Bytes buffer(answerBytes);
        count = answerBytes - got;
        EXPECT_EQ(0, port.ReadBytes(buffer.data(), &count, 100));
        if (count == 0) break;
        got += count;
        deliveries.push_back({count, port.NowNs()});
    }
    return deliveries;
}

zelvar::sim::SimSerial* CameraAt921600(zelvar::sim::SimSerial& port, const zelvar::sim::LinkProfile& profile) {
    port.options().link = profile.costs;
    port.camera().SetBaudCode(0x17);
    port.SetPortRate(CLP_BAUD_921600);
    port.camera().SetBytes(0x1234, Bytes(255, 0x5A));
    return &port;
}

TEST(LinkProfilesTest, ReadFrameAnswerReachesTheHostAsEachAdapterSendsIt) {
    // Byte k of the answer (k from 1) is on the host's side of the line at
    // Arrival(k): after the write call's cost, the command's 7 bytes and the
    // camera's turnaround. Every read then costs its call on top.
    struct Case {
        const char* profile;
        uint32_t packet;     // data bytes of a full packet (0: no packets)
        uint64_t latencyNs;  // the timer: the bytes short of a full packet wait that long
        bool idleTimer;      // no packet fills: all go when the timer, running from time 0, runs out
    } cases[] = {
        {"ideal", 0, 0, false},          {"uart", 0, 0, false},
        {"ftdi-fs-16ms", 62, 16 * kMs, false}, {"ftdi-fs-1ms", 62, kMs, false},
        {"ch34x", 32, kMs, false},       {"fs-64", 64, kMs, false},
        {"ftdi-hs-16ms", 510, 16 * kMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const zelvar::sim::LinkProfile* profile = zelvar::sim::FindLinkProfile(c.profile);
        ASSERT_NE(nullptr, profile);
        const zelvar::sim::LinkCosts& link = profile->costs;
        zelvar::sim::SimSerial port;
        CameraAt921600(port, *profile);
        const uint64_t start = link.writeCallNs + zelvar::sim::WireTimeNs(kReadCommand.size(), kBps) + link.turnaroundNs;
        auto arrival = [&](uint64_t k) { return start + zelvar::sim::WireTimeNs(k, kBps); };

        std::vector<Delivery> expected;
        if (c.packet == 0) {
            expected.push_back({kAnswerBytes, arrival(kAnswerBytes) + link.readCallNs});
        } else if (c.idleTimer) {
            expected.push_back({kAnswerBytes, c.latencyNs + link.readCallNs});
        } else {
            const uint32_t full = kAnswerBytes / c.packet;
            for (uint32_t i = 1; i <= full; ++i) expected.push_back({c.packet, arrival(i * c.packet) + link.readCallNs});
            expected.push_back({kAnswerBytes - full * c.packet, arrival(full * c.packet) + c.latencyNs + link.readCallNs});
        }
        const std::vector<Delivery> got = Exchange(port, kReadCommand, kAnswerBytes);
        EXPECT_EQ(expected, got) << "expected " << Show(expected) << "\ngot " << Show(got);
    }
}

TEST(LinkProfilesTest, FtdiTimerRunsOutEveryPeriodOnAnIdleLine) {
    // Idle from time 0, the adapter sends its status alone every 16 ms; an
    // answer that arrives at 40.3 ms waits for the run-out at 48 ms, not for
    // 16 ms from its own first byte.
    const zelvar::sim::LinkProfile* profile = zelvar::sim::FindLinkProfile("ftdi-fs-16ms");
    ASSERT_NE(nullptr, profile);
    zelvar::sim::SimSerial port;
    CameraAt921600(port, *profile);
    port.camera().SetBytes(0x1234, {0xDE, 0xAD, 0xBE, 0xEF});
    port.AdvanceClock(40);
    const Bytes fourBytes = {0x01, 0x0C, 0x04, 0x34, 0x12, 0x2E, 0x03};  // ACK and 9 response bytes
    const std::vector<Delivery> got = Exchange(port, fourBytes, 10);
    EXPECT_EQ((std::vector<Delivery>{{10, 48 * kMs + profile->costs.readCallNs}}), got) << Show(got);

    // After that packet the timer counts from it: the next answer, 1 ms later,
    // goes at 64 ms.
    port.AdvanceClock(1);
    const std::vector<Delivery> next = Exchange(port, fourBytes, 10);
    EXPECT_EQ((std::vector<Delivery>{{10, 64 * kMs + profile->costs.readCallNs}}), next) << Show(next);
}

}  // namespace
