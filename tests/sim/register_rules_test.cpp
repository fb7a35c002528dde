// The camera's refusals and self-clearing commands, with the rules its description implies.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "description/camera_description.h"
#include "zsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A camera with the description's registers and rules, as the tools set it up.
void SetUpDescribedCamera(zelvar::sim::Camera& camera) {
    const zelvar::sim::DescriptionOptions options;
    for (const zelvar::sim::RegisterDefault& value : zelvar::sim::DescriptionRegisterDefaults(options))
        camera.SetBytes(value.address, value.bytes);
    for (const zelvar::sim::RegisterAccessRule& rule : zelvar::sim::DescriptionRegisterRules(options)) {
        camera.AddRegisterRule({rule.address, rule.length,
                                rule.readOnly ? zelvar::sim::RegisterBehaviour::ReadOnly : zelvar::sim::RegisterBehaviour::SelfClearing,
                                rule.busyReads});
    }
}

const zelvar::sim::RegisterAccessRule* RuleAt(const std::vector<zelvar::sim::RegisterAccessRule>& rules, uint64_t address) {
    for (const zelvar::sim::RegisterAccessRule& rule : rules)
        if (rule.address == address) return &rule;
    return nullptr;
}

TEST(RegisterRules, DescriptionMarksReadOnlyAndCommandRegisters) {
    const std::vector<zelvar::sim::RegisterAccessRule> rules = zelvar::sim::DescriptionRegisterRules({});
    struct Case {
        uint64_t address;
        bool present, readOnly, command;
        uint32_t busyReads;
    };
    const Case cases[] = {
        {0x10000, true, true, false, 0},   // DeviceVendorName
        {0x10098, true, true, false, 0},   // DeviceUptime
        {0x100A4, true, true, false, 0},   // DeviceTemperature, second selector value
        {0x10804, true, false, true, 0},   // AcquisitionStart
        {0x12408, true, false, true, 2},   // FFCCalibrateDark takes a while
        {0x10410, false, false, false, 0}, // Width is plain read-write memory
        {0x10080, false, false, false, 0}, // DeviceUserID
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const zelvar::sim::RegisterAccessRule* rule = RuleAt(rules, c.address);
        ASSERT_EQ(rule != nullptr, c.present);
        if (!rule) continue;
        EXPECT_EQ(rule->readOnly, c.readOnly);
        EXPECT_EQ(rule->command, c.command);
        EXPECT_EQ(rule->busyReads, c.busyReads);
    }
}

TEST(RegisterRules, ReadOnlyRegisterNaksWritesAndKeepsItsValue) {
    zelvar::sim::Camera camera;
    SetUpDescribedCamera(camera);
    zelvar::sim::CameraWire wire(camera);
    const Bytes before = camera.GetBytes(0x10000, 4);
    // A write that only touches the read-only register's last byte is refused too.
    EXPECT_EQ(wire.Exchange(zelvar::sim::BuildWriteCommand(0x10000, {1, 2, 3, 4})), Bytes{zelvar::sim::kNak});
    EXPECT_EQ(wire.Exchange(zelvar::sim::BuildWriteCommand(0x1001F, {9, 9})), Bytes{zelvar::sim::kNak});
    EXPECT_EQ(camera.GetBytes(0x10000, 4), before);
    EXPECT_EQ(wire.Exchange(zelvar::sim::BuildWriteCommand(0x10410, {0, 8, 0, 0})), Bytes{zelvar::sim::kAck});
    EXPECT_EQ(camera.GetWord32(0x10410), 2048u);
}

TEST(RegisterRules, CommandRegistersClearThemselves) {
    zelvar::sim::Camera camera;
    SetUpDescribedCamera(camera);
    uint8_t word[4];
    // A quick command is done at once.
    ASSERT_TRUE(camera.ExecuteWrite(0x10804, Bytes{1, 0, 0, 0}.data(), 4).accepted);
    ASSERT_TRUE(camera.ExecuteRead(0x10804, word, 4));
    EXPECT_EQ(word[0], 0);
    // A calibration is seen running for two reads, then done; writing it again restarts it.
    ASSERT_TRUE(camera.ExecuteWrite(0x12408, Bytes{1, 0, 0, 0}.data(), 4).accepted);
    std::vector<uint8_t> seen;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(camera.ExecuteRead(0x12408, word, 4));
        seen.push_back(word[0]);
    }
    EXPECT_EQ(seen, (Bytes{1, 1, 0, 0}));
    ASSERT_TRUE(camera.ExecuteWrite(0x12408, Bytes{1, 0, 0, 0}.data(), 4).accepted);
    ASSERT_TRUE(camera.ExecuteRead(0x12408, word, 4));
    EXPECT_EQ(word[0], 1);
}

}  // namespace
