// The evaluation service: its messages read as hostile bytes, and the
// Evaluator against zelvar-evaluator (found beside this program) on the
// simulated camera, its answers set beside the same operations made in this
// process.
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "genicam/evaluation_protocol.h"
#include "support/module_api.h"
#include "zelvar/host/evaluator.h"
#include "zelvar/host/feature_device.h"
#include "zelvar/host/genicam_features.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/session.h"

namespace {

using namespace zelvar::host;
using zelvar::host::evaluation::Reader;
using zelvar::host::evaluation::Writer;

// Checks the evaluation service at two levels: its messages as bare bytes, and an Evaluator whose
// program works on the simulated camera. The message tests feed a Reader malformed fields, then
// pass filled structures through a Writer and back. The other tests share a fixture with two
// feature devices on one session, one for operations made in this process and one for the
// Evaluator, so that both answers come from the same camera and can be compared. Session, devices
// and Evaluator are built in that order and taken down in reverse.
std::string Le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

TEST(EvaluationProtocolTest, AReaderRefusesLengthsAndValuesBeyondWhatIsThere) {
    struct Case {
        const char* what;
        std::string bytes;
        void (*read)(Reader&);
        const char* why;
    };
    // Variable fields begin with a 32-bit length or count, low byte first, and each case makes
    // that prefix or value disagree with the bytes present. For the list, 0x40000000 items of at
    // least 8 bytes are claimed where 16 bytes allow two.
    const Case cases[] = {
        {"a text longer than the payload", Le32(1000) + "abc", [](Reader& in) { in.Text(); }, "ends inside a field"},
        {"a text beyond its bound", Le32(5) + "hello", [](Reader& in) { in.Text(4); }, "more than its 4"},
        {"a count of items that cannot fit", Le32(0x40000000) + std::string(16, '\0'),
         [](Reader& in) { in.Count(8); }, "a list of 1073741824 items in 16 bytes"},
        {"a choice past its last", std::string(1, '\x07'), [](Reader& in) { in.Choice(3); }, "beyond its last value 3"},
        {"a boolean that is neither", std::string(1, '\x02'), [](Reader& in) { in.Bool(); }, "beyond its last value 1"},
        {"bytes of the wrong size", Le32(3) + "abcd", [](Reader& in) {
             char four[4];
             in.Bytes(four, 4);
         }, "3 bytes where 4 belong"},
        {"bytes after the last field", Le32(7) + std::string(2, 'x'), [](Reader& in) { in.U32(); },
         "2 bytes after its last field"},
    };
    for (const Case& c : cases) {
        Reader in(c.bytes);
        c.read(in);
        // Done must come before the reason is looked at: in the last case the read itself
        // succeeds, and only Done can notice the two bytes left over.
        EXPECT_FALSE(in.Done()) << c.what;
        EXPECT_NE(in.why().find(c.why), std::string::npos) << c.what << ": " << in.why();
        // Failed for good: every later read gives nothing.
        EXPECT_EQ(in.U64(), 0u) << c.what;
        EXPECT_EQ(in.Text(), "") << c.what;
    }
}

TEST(EvaluationProtocolTest, TheTypedFormsComeBackAsTheyWent) {
    FeatureTreeItem item;
    item.name = "PixelFormat";
    item.type = "Enumeration";
    item.depth = 3;
    item.implemented = item.available = item.hasValue = true;
    item.access = "RW";
    item.lockedBy = "TLParamsLocked";
    // One usable entry and one that carries a reason instead of a value, so both shapes make the
    // trip.
    item.entries = {{"Mono8", true, 1, true, true, ""}, {"Bad", false, 0, false, false, "pValue cycle"}};
    item.valueStatus = Status::Interrupted("reading 4 bytes at 0x10 failed");
    item.valueText = "Mono8";
    item.value.kind = FeatureValue::Kind::kFloat;
    // Far outside the range of a 32-bit float and compared exactly afterwards, so the number has
    // to travel as a full double.
    item.value.number = -1.5e300;
    item.value.unit = "us";
    LoadResult load;
    load.refusals = {{3, "read-only"}, {9, "no such feature"}};
    load.values = 12;
    load.same = 4;
    load.written = 7;
    load.failed = 1;
    load.interrupted = true;
    load.putBack = 2;
    load.putBackFailed = true;
    FeatureDescription d;
    d.name = "Gain";
    // The extremes of the signed 64-bit range, here and in the minimum below, would show a value
    // narrowed or passed through a double, which holds whole numbers exactly only up to 2 to the
    // 53rd.
    d.entries = {{"Low", -1}, {"High", INT64_MAX}};
    d.haveRange = d.integer = true;
    d.imin = INT64_MIN;
    d.haveRegister = true;
    d.address = 0x7FFFFFFFFFFFFFFCull;
    d.selectedBy = {"GainSelector"};

    // All three go into one buffer and must be taken out in the same order. A Get that consumed
    // more or less than its Put wrote would shift the fields after it or leave bytes behind, which
    // the Done check catches.
    Writer out;
    evaluation::Put(out, item);
    evaluation::Put(out, load);
    evaluation::Put(out, d);
    Reader in(out.bytes());
    FeatureTreeItem item2;
    LoadResult load2;
    FeatureDescription d2;
    evaluation::Get(in, &item2);
    evaluation::Get(in, &load2);
    evaluation::Get(in, &d2);
    ASSERT_TRUE(in.Done()) << in.why();
    EXPECT_EQ(item2.name, item.name);
    EXPECT_EQ(item2.depth, 3);
    EXPECT_EQ(item2.lockedBy, item.lockedBy);
    ASSERT_EQ(item2.entries.size(), 2u);
    EXPECT_EQ(item2.entries[1].unusable, "pValue cycle");
    EXPECT_EQ(item2.valueStatus.outcome, Status::Outcome::kInterrupted);
    EXPECT_EQ(item2.valueStatus.text, item.valueStatus.text);
    EXPECT_EQ(item2.value.number, -1.5e300);
    EXPECT_EQ(item2.value.unit, "us");
    EXPECT_EQ(load2.refusals, load.refusals);
    EXPECT_EQ(load2.written, 7u);
    EXPECT_TRUE(load2.interrupted && load2.putBackFailed);
    EXPECT_EQ(d2.entries, d.entries);
    EXPECT_EQ(d2.imin, INT64_MIN);
    EXPECT_EQ(d2.address, d.address);
    EXPECT_EQ(d2.selectedBy, d.selectedBy);
}

// The simulated camera's own description, once in this process and once in zelvar-evaluator.
class EvaluatorTest : public ::testing::Test {
protected:
    // Both devices share the session. The evaluator setting is switched off only after the first
    // device has opened, so it applies to the second alone, the one the Evaluator is built on.
    void SetUp() override {
        SessionSettings settings;
        settings.library = zelvar_test::ModulePath();
        session_.reset(new Session(settings));
        const Status started = session_->Start(true, true);
        ASSERT_TRUE(started.ok()) << started.text;
        FeatureDeviceSettings deviceSettings;
        deviceSettings.noCache = true;
        deviceSettings.raiseTo = "";
        inProcess_.reset(new FeatureDevice(*session_));
        ASSERT_TRUE(inProcess_->Open(deviceSettings).ok());
        deviceSettings.startEvaluator = false;
        device_.reset(new FeatureDevice(*session_));
        ASSERT_TRUE(device_->Open(deviceSettings).ok());
    }
    // The Evaluator was built on a device and the devices on the session, so each goes before the
    // thing it was built on.
    void TearDown() override {
        evaluator_.reset();
        device_.reset();
        inProcess_.reset();
        session_.reset();
    }
    // Does not start the program: a test may call Start itself or go straight to a request, as the
    // cancel test does. The returned reference is good until the next Make or TearDown.
    Evaluator& Make(EvaluatorSettings settings = {}) {
        evaluator_.reset(new Evaluator(*device_, std::move(settings)));
        return *evaluator_;
    }

    std::unique_ptr<Session> session_;
    std::unique_ptr<FeatureDevice> inProcess_, device_;
    std::unique_ptr<Evaluator> evaluator_;
};

TEST_F(EvaluatorTest, AnswersAsTheOperationsInThisProcessDo) {
    Evaluator& evaluator = Make();
    ASSERT_TRUE(evaluator.Start().ok());
    // Every feature of the tree, as text and typed, and the walk streamed in the same order.
    std::vector<std::string> names, walked;
    // Keeps only features with a value, the same filter as the event handler below, so the two
    // lists can be compared name by name.
    FeatureTreeVisitor visitor;
    visitor.feature = [&](const FeatureTreeEntry& entry) {
        if (entry.hasValue) names.push_back(entry.feature.name());
    };
    WalkFeatureTree(*inProcess_, inProcess_->Find("Root"), true, visitor);
    // Without a lower bound, two walks that both found nothing would compare equal and the loop
    // below would check nothing.
    ASSERT_GT(names.size(), 20u);
    FeatureTreeEvents events;
    events.feature = [&](const FeatureTreeItem& item) {
        if (item.hasValue) walked.push_back(item.name);
    };
    ASSERT_TRUE(evaluator.Walk("Root", TreeValues::kText, ValueFormat(), events).ok());
    EXPECT_EQ(walked, names);
    for (const std::string& name : names) {
        std::string text, error;
        FeatureValue typed;
        const Feature feature = inProcess_->Find(name);
        const bool read = FeatureValueText(feature, ValueFormat(), &text, &error);
        const Result<std::string> answer = evaluator.ValueText(name, ValueFormat());
        EXPECT_EQ(answer.ok(), read) << name;
        // Compares the value where the read succeeds and the error text where it fails, so a
        // feature that cannot be read must fail with the same words on both sides.
        EXPECT_EQ(answer.ok() ? *answer : answer.status().text, read ? text : error) << name;
        ReadFeatureValue(feature, &typed, &error);
        FeatureValue value;
        evaluator.Value(name, &value);
        EXPECT_EQ(value.integer, typed.integer) << name;
        EXPECT_EQ(value.text, typed.text) << name;
        EXPECT_EQ(*evaluator.Find(name), feature.type()) << name;
    }
    // A save's lines, and a load of them that finds every value as the camera has it.
    std::vector<SavedValue> lines, here;
    SaveEvents saved;
    saved.value = [&](const std::string& name, const std::string& value) {
        // Numbers the lines from 1, taking the size before the new line is added.
        here.push_back({static_cast<int>(here.size() + 1), name, value});
    };
    SaveFeatures(*inProcess_, saved);
    SaveLineEvents save;
    save.value = [&](const std::string& name, const std::string& value) {
        lines.push_back({static_cast<int>(lines.size() + 1), name, value});
    };
    ASSERT_TRUE(evaluator.Save(save).ok());
    // Has to hold before the loop, which indexes both lists by the length of one.
    ASSERT_EQ(lines.size(), here.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].name + "=" + lines[i].value, here[i].name + "=" + here[i].value);
    const Result<LoadResult> loaded = evaluator.Load(lines, LoadEvents());
    ASSERT_TRUE(loaded.ok()) << loaded.status().text;
    EXPECT_TRUE(loaded->refusals.empty());
    // The lines were saved from this very camera, so each value is counted as the same and none is
    // written.
    EXPECT_EQ(loaded->written, 0u);
    EXPECT_EQ(loaded->same, loaded->values);
    // A missing feature names itself; the evaluator goes on.
    EXPECT_EQ(evaluator.Find("NoSuchFeature").status().text, "the camera has no feature 'NoSuchFeature'");
    // A request the camera cannot satisfy is an ordinary answer and must not end the program
    // behind the Evaluator.
    EXPECT_FALSE(evaluator.ended());
    EXPECT_TRUE(evaluator.running());
}

TEST_F(EvaluatorTest, ACancelFromAnySourceStopsTheRequestAndTheNextUnitGoesOn) {
    // Not the process's interruption: a token of this evaluator's own, as a
    // binding or a server sets it.
    int cancel = 0;
    EvaluatorSettings settings;
    // Captures the variable by reference, so the event handler can set it in the middle of a walk
    // and clear it later without making a new Evaluator.
    settings.cancelled = [&]() { return cancel; };
    Evaluator& evaluator = Make(settings);
    int listed = 0, total = 0;
    FeatureTreeEvents events;
    events.feature = [&](const FeatureTreeItem& item) {
        ++total;
        // A feature reported as interrupted counts towards the total but not as listed, which lets
        // the bounds below tell the two apart.
        if (item.interrupted) return;
        if (++listed == 3) cancel = 130;
    };
    // A cancelled walk still returns success; the stop shows only in the events.
    ASSERT_TRUE(evaluator.Walk("Root", TreeValues::kText, ValueFormat(), events).ok());
    // The full tree has more than 20 features with values, as the test before this one requires,
    // so fewer than 10 shows the walk was cut short.
    EXPECT_LT(listed, 10);
    EXPECT_LE(total, listed + 1);  // it stops at the feature it is at
    // The token belongs to this Evaluator, and the process-wide interruption must stay unset.
    EXPECT_EQ(InterruptStatus(), 0);
    EXPECT_FALSE(evaluator.ended());
    // The token is cleared before the next unit begins, and the same Evaluator then answers again
    // without a new Start.
    cancel = 0;
    evaluator.BeginUnit();
    const Result<std::string> width = evaluator.ValueText("Width", ValueFormat());
    ASSERT_TRUE(width.ok()) << width.status().text;
    EXPECT_EQ(*width, "4096");
}

TEST_F(EvaluatorTest, AnEvaluatorThatCannotStartSaysWhy) {
    EvaluatorSettings settings;
    // The path lies in the test's temporary folder and names no existing program, so the launch
    // fails with the system's text for a missing file.
    settings.program = testing::TempDir() + "no-such-evaluator";
    Evaluator& evaluator = Make(settings);
    const Status started = evaluator.Start();
    EXPECT_EQ(started.text, "cannot start the evaluator " + settings.program + ": No such file or directory");
    // A later request repeats the reason the start failed instead of giving an error of its own,
    // so a caller who ignored Start still learns the cause.
    EXPECT_EQ(evaluator.Find("Width").status().text, started.text);
    EXPECT_FALSE(evaluator.running());
}

}  // namespace
