// The host library's feature device and feature operations against the
// simulated camera serving a small, hostile description: a category cycle,
// a register that claims 4 GiB, two features on one register.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

#include "zelvar/host/feature_device.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/session.h"
#include "support/module_api.h"

namespace {

using namespace zelvar::host;

// Root and Loop hold each other, SensorA and SensorB share address 0x10400, and Huge claims
// 4294967296 bytes, which is 2^32 and no longer fits 32 bits. The order of the pFeature entries is
// the order the tree walk is expected to list, so changing it changes that test too.
const char kDescription[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="RQ5" VendorName="Zelvar" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1" VersionGuid="8E2D4B17-6A35-4F09-B1C8-000100000001"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Loop</pFeature><pFeature>SensorA</pFeature><pFeature>Huge</pFeature></Category>
  <Category Name="Loop"><pFeature>Root</pFeature><pFeature>SensorB</pFeature></Category>
  <IntReg Name="SensorA"><Address>0x10400</Address><Length>4</Length><AccessMode>RO</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <IntReg Name="SensorB"><Address>0x10400</Address><Length>4</Length><AccessMode>RO</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Register Name="Huge"><Address>0x10000</Address><Length>4294967296</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort></Register>
  <Port Name="Device"/>
</RegisterDescription>
)";

// Gives each test its own description file, session and open device, so the register counts start
// afresh and tests can compare them with exact numbers.
class FeatureDeviceTest : public ::testing::Test {
protected:
    // Derived fixtures override this to serve other nodes. SetUp calls it after construction is
    // complete, so the override is the one that runs.
    virtual const char* Description() const { return kDescription; }
    // The order matters: the file is written and closed before the session starts, because the
    // settings carry just its path, and the device is built on a started session. A fatal failure
    // here makes GoogleTest skip the test body but still run TearDown.
    void SetUp() override {
        // One file a test: ctest runs them side by side.
        path_ = testing::TempDir() + "feature_device_" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml";
        FILE* file = fopen(path_.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs(Description(), file);
        fclose(file);
        SessionSettings settings;
        settings.library = zelvar_test::ModulePath();
        settings.sim.camera.descriptionFile = path_;
        session_.reset(new Session(settings));
        const Status started = session_->Start(true, true);
        ASSERT_TRUE(started.ok()) << started.text;
        device_.reset(new FeatureDevice(*session_));
        FeatureDeviceSettings deviceSettings;
        // This doesn't switch off the reads the device keeps: the first test below runs with it
        // set and still counts a kept read.
        deviceSettings.noCache = true;
        const Status opened = device_->Open(deviceSettings);
        ASSERT_TRUE(opened.ok()) << opened.text;
    }
    void TearDown() override {
        // The device was built on the session, so it goes first. Both resets also work on null
        // pointers, as left by a SetUp that stopped early.
        device_.reset();
        session_.reset();
        remove(path_.c_str());
    }

    // Returns an empty string on failure, with the reason in error. Callers that need a value
    // therefore compare it with a non-empty text or check it first.
    std::string Text(const char* name, std::string* error) {
        std::string value;
        return FeatureValueText(device_->Find(name), ValueFormat(), &value, error) ? value : "";
    }

    std::string path_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<FeatureDevice> device_;
};

// Follows the read count through four ways of asking for one register: first read 1, kept read
// still 1, read-back 2, and a read after forgetting 3.
TEST_F(FeatureDeviceTest, ReadsAreKeptUntilForgottenAndReadBackGoesToTheCamera) {
    std::string error;
    const std::string value = Text("SensorA", &error);
    ASSERT_NE(value, "") << error;
    // SensorB is another node at SensorA's address, so what is kept belongs to the register and
    // not to the feature. That gives one read, one kept read, and one distinct register of 4
    // bytes.
    EXPECT_EQ(Text("SensorB", &error), value) << error;  // the same register: kept
    RegisterCounts counts = device_->counts();
    EXPECT_EQ(counts.reads, 1u);
    EXPECT_EQ(counts.keptReads, 1u);
    EXPECT_EQ(counts.distinctReads, 1u);
    EXPECT_EQ(counts.distinctReadBytes, 4u);

    std::string readBack;
    // A read-back has to show what the camera holds now, so it bypasses the kept value and raises
    // the count from 1 to 2.
    ASSERT_TRUE(ReadBack(*device_, device_->Find("SensorA"), false, &readBack, &error)) << error;
    EXPECT_EQ(readBack, value);
    EXPECT_EQ(device_->counts().reads, 2u);
    EXPECT_EQ(Text("SensorA", &error), value);  // read-back leaves the kept reads in use
    EXPECT_EQ(device_->counts().reads, 2u);

    // Forgetting makes the next request go to the camera again, hence the third read with an
    // unchanged value.
    device_->ForgetReads();
    EXPECT_EQ(Text("SensorA", &error), value);
    counts = device_->counts();
    EXPECT_EQ(counts.reads, 3u);
    // The distinct registers are a record of their own, which this call empties.
    device_->ClearDistinctReads();
    EXPECT_EQ(device_->counts().distinctReads, 0u);
}

TEST_F(FeatureDeviceTest, ARegisterClaimingGigabytesIsNeitherReadNorWritten) {
    std::string error;
    EXPECT_EQ(Text("Huge", &error), "");
    // The limit is 64 * 1024 * 1024 = 67108864 bytes. The claimed size is compared with it before
    // anything is transferred, as the zero read count below confirms.
    EXPECT_EQ(error, "Huge: the description gives it 4294967296 bytes, more than 67108864 read at once");
    FeatureValue value;
    EXPECT_FALSE(ReadFeatureValue(device_->Find("Huge"), &value, &error));
    // "00" is one byte in hex, while the register takes 4294967296. The mismatch is found from the
    // lengths, so the write count stays 0.
    EXPECT_FALSE(SetFeature(device_->Find("Huge"), "00", &error));
    EXPECT_EQ(error, "Huge takes 4294967296 bytes in hex digit pairs");
    const RegisterCounts counts = device_->counts();
    EXPECT_EQ(counts.reads, 0u);
    EXPECT_EQ(counts.writes, 0u);
}

// The walk goes down a category while Aravis holds the list of its features,
// which it rebuilds (and frees) on every call: a cycle must neither read a
// freed list nor cut the walk short, and a category already open above is
// listed without being opened again (two categories that hold each other
// would otherwise branch down to the depth limit).
TEST_F(FeatureDeviceTest, ACategoryCycleIsListedOnceWithEveryCategoryClosed) {
    std::vector<std::string> names;
    int opened = 0, closed = 0, repeats = 0, deepest = 0;
    FeatureTreeVisitor visitor;
    visitor.feature = [&](const FeatureTreeEntry& entry) {
        // One blank for each level of depth, so the comparison below checks nesting and order
        // together.
        names.push_back(std::string(static_cast<size_t>(entry.depth), ' ') + entry.feature.name());
        deepest = std::max(deepest, entry.depth);
        if (entry.opensCategory) ++opened;
        if (entry.repeatsAncestor) ++repeats;
        EXPECT_TRUE(entry.implemented && entry.available) << entry.feature.name();
        // Huge has to report a value as well, although the test above shows that reading it is
        // refused: hasValue follows from the kind of node, not from a successful read.
        EXPECT_EQ(entry.hasValue, entry.feature.type() != "Category") << entry.feature.name();
    };
    visitor.categoryEnd = [&]() { ++closed; };
    WalkFeatureTree(*device_, device_->Find("Root"), true, visitor);
    // Depth first: Root opens at depth 0 and Loop at 1. Inside Loop, Root appears again at depth 2
    // but isn't opened, then SensorB follows, and the walk returns to depth 1 for SensorA and
    // Huge.
    EXPECT_EQ(names, (std::vector<std::string>{"Root", " Loop", "  Root", "  SensorB", " SensorA", " Huge"}));
    EXPECT_EQ(deepest, 2);
    // The outer Root and Loop. The inner Root counts under repeats instead, so it must not bring a
    // categoryEnd of its own, which the last check confirms.
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(repeats, 1);
    EXPECT_EQ(closed, opened);
}

// Lines are passed one at a time, and the number 7 serves the error text alone. The table covers
// an empty line and a comment, a missing name, a missing equals sign, an unknown feature, a
// read-only one, a category, and a value of the wrong length.
TEST_F(FeatureDeviceTest, LoadLinesAreSkippedRefusedOrSetWithTheReason) {
    const struct {
        const char* line;
        LoadOutcome outcome;
        const char* error;
    } kCases[] = {
        {"", LoadOutcome::kSkipped, ""},
        {"# zelvar-clp save of x", LoadOutcome::kSkipped, ""},
        {"=5", LoadOutcome::kFailed, "line 7 is not FEATURE=VALUE"},
        {"SensorA", LoadOutcome::kFailed, "line 7 is not FEATURE=VALUE"},
        {"Nope=1", LoadOutcome::kFailed, "the camera has no feature 'Nope'"},
        {"SensorA=5", LoadOutcome::kFailed, "SensorA is read-only"},
        {"Loop=1", LoadOutcome::kFailed, "Loop is a category"},
        {"Huge=0", LoadOutcome::kFailed, "Huge takes 4294967296 bytes in hex digit pairs"},
    };
    for (const auto& c : kCases) {
        // A new string for each case, so a skipped line is seen to leave it empty instead of
        // showing the previous case's error.
        std::string error;
        EXPECT_EQ(LoadLine(*device_, c.line, 7, &error), c.outcome) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
    // Refused lines are turned down before any register is written, so a failed load line leaves
    // the camera as it was.
    EXPECT_EQ(device_->counts().writes, 0u);
}

}  // namespace

namespace {

// An integer selector whose range ends at the top of int64_t, with a step
// that would carry the next value past it.
const char kSelectorAtTheTop[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="RQ5" VendorName="Zelvar" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1" VersionGuid="8E2D4B17-6A35-4F09-B1C8-000100000002"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Sel</pFeature><pFeature>Selected</pFeature></Category>
  <Integer Name="Sel"><pSelected>Selected</pSelected><Value>9223372036854775806</Value>
    <Min>9223372036854775806</Min><Max>9223372036854775807</Max><Inc>4611686018427387904</Inc></Integer>
  <IntReg Name="Selected"><Address>0x10080</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="Device"/>
</RegisterDescription>
)";

// Takes over the whole fixture and changes just the description served.
class SelectorAtTheTopTest : public FeatureDeviceTest {
protected:
    const char* Description() const override { return kSelectorAtTheTop; }
};

// The selector starts at 9223372036854775806, one below the int64_t maximum, and its step is 2^62.
// Adding the step would overflow, so the save has to compare with the room left and stop after the
// first value.
TEST_F(SelectorAtTheTopTest, SaveStopsAtTheSelectorsLastValueWithoutOverflow) {
    std::vector<std::string> lines, failures;
    SaveEvents events;
    events.value = [&](const std::string& name, const std::string& value) { lines.push_back(name + "=" + value); };
    events.failure = [&](const std::string& error) { failures.push_back(error); };
    SaveFeatures(*device_, events);
    EXPECT_EQ(failures, std::vector<std::string>());
    // Compares the nine characters of the name and its equals sign, so a line for Sel doesn't
    // match. One match means Selected was saved for a single selector value, neither skipped nor
    // repeated by a wrapped one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.compare(0, 9, "Selected=") == 0; }),
              1)
        << ::testing::PrintToString(lines);
}

}  // namespace

namespace {

// Nodes Aravis would loop, recurse or abort on, beside good ones: a selector
// made unusable by its availability, a self-reference, a negative length.
const char kUnusableNodes[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="RQ5" VendorName="Zelvar" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1" VersionGuid="8E2D4B17-6A35-4F09-B1C8-000100000003"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>Good</pFeature><pFeature>Self</pFeature><pFeature>Negative</pFeature>
    <pFeature>Sel</pFeature><pFeature>Selected</pFeature></Category>
  <IntReg Name="Good"><Address>0x10080</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Self"><pValue>Self</pValue></Integer>
  <IntReg Name="Negative"><Address>0x10084</Address><Length>-8</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Integer Name="Sel"><pIsAvailable>Negative</pIsAvailable><pSelected>Selected</pSelected><Value>0</Value>
    <Min>0</Min><Max>3</Max></Integer>
  <IntReg Name="Selected"><Address>0x10088</Address><Length>4</Length><AccessMode>RW</AccessMode>
    <pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
  <Port Name="Device"/>
</RegisterDescription>
)";

// Same fixture, but with nodes the description check rejects. Opening has to succeed all the same,
// since SetUp asserts it: bad nodes cost their own features and not the device.
class UnusableNodesTest : public FeatureDeviceTest {
protected:
    const char* Description() const override { return kUnusableNodes; }
};

// Shared by the tests below, because the rule of Negative also appears inside the text of Sel,
// which depends on it.
const char kNegative[] = "Length '-8' is not a positive integer";

TEST_F(UnusableNodesTest, UnusableNodesAreNotFoundButNamedWithTheirRule) {
    // Find treats an unusable node like a missing one, so callers can't evaluate it by accident.
    // Unusable then tells the two apart and gives the reason.
    EXPECT_FALSE(device_->Find("Self"));
    EXPECT_EQ(device_->Unusable("Self"), "pValue cycle Self -> Self");
    EXPECT_FALSE(device_->Find("Negative"));
    // Sel has a constant value and a valid range of its own. It is unusable solely through
    // pIsAvailable, which refers to Negative.
    EXPECT_EQ(MissingFeatureText(*device_, "Sel"),
              std::string("Sel is unusable: depends on Negative (Negative: ") + kNegative + ")");
    EXPECT_EQ(MissingFeatureText(*device_, "Nope"), "the camera has no feature 'Nope'");
    std::string error;
    EXPECT_EQ(LoadLine(*device_, "Negative=1", 3, &error), LoadOutcome::kFailed);
    EXPECT_EQ(error, std::string("Negative is unusable: ") + kNegative);
    // Up to here the answers came from the description alone. The count is checked before Good is
    // set and read, which may reach the camera.
    EXPECT_EQ(device_->counts().reads, 0u);
    // An empty text is the answer for a usable node.
    EXPECT_EQ(device_->Unusable("Good"), "");
    ASSERT_TRUE(device_->Find("Good"));
    EXPECT_EQ(LoadLine(*device_, "Good=7", 3, &error), LoadOutcome::kSet) << error;
    EXPECT_EQ(Text("Good", &error), "7") << error;
}

TEST_F(UnusableNodesTest, TheWalkMarksUnusableNodesWithoutEvaluatingThem) {
    std::vector<std::string> seen;
    FeatureTreeVisitor visitor;
    visitor.feature = [&](const FeatureTreeEntry& entry) {
        seen.push_back(entry.feature.name() + (entry.unusable.empty() ? "" : ": " + entry.unusable));
        // An unusable entry is still listed, but with its flags false: finding out whether it is
        // available would mean evaluating it, and for Self that would go round in a circle.
        if (!entry.unusable.empty()) {
            EXPECT_FALSE(entry.implemented || entry.available || entry.hasValue) << entry.feature.name();
        }
    };
    WalkFeatureTree(*device_, device_->Find("Root"), true, visitor);
    // Unusable nodes keep their place in Root's order, and Selected comes last as an ordinary
    // entry although its selector is unusable.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "Root", "Good", "Self: pValue cycle Self -> Self", std::string("Negative: ") + kNegative,
                  std::string("Sel: depends on Negative (Negative: ") + kNegative + ")", "Selected"}));
    EXPECT_EQ(device_->counts().reads, 0u);  // nothing read without values asked for
}

TEST_F(UnusableNodesTest, SaveSkipsUnusableNodesAndNeverSetsAnUnusableSelector) {
    std::vector<std::string> lines, failures;
    SaveEvents events;
    events.value = [&](const std::string& name, const std::string& value) {
        lines.push_back(name + "=" + value);
    };
    events.failure = [&](const std::string& error) { failures.push_back(error); };
    SaveFeatures(*device_, events);
    // Skipping an unusable node is no failure, so the save reports none for Self, Negative or Sel.
    EXPECT_EQ(failures, std::vector<std::string>());
    // Fatal, because the next lines index the list. Of Root's five features, Good and Selected
    // remain.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].compare(0, 5, "Good="), 0);
    EXPECT_EQ(lines[1].compare(0, 9, "Selected="), 0);
    // Sel's range is 0 to 3, but it must not be stepped through: Selected is saved once, as the
    // camera stands, and no register is written on the way.
    EXPECT_EQ(device_->counts().writes, 0u);
}

}  // namespace
