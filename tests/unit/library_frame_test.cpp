// Library lifecycle, parameters, the log sink and the error texts.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "core/library_state.h"
#include "core/log.h"

namespace {

struct Captured {
    int32_t level;
    // Kept as the pointer received, so that a test can tell whether the caller's own format string
    // arrived.
    const char* format;
    std::string text;
};
// Filled without a lock, so CaptureCallback suits only tests that log from one thread; the
// threaded test uses a callback with atomics instead.
std::vector<Captured> g_captured;

void CLP_CALL CaptureCallback(int32_t level, const char* format, va_list args) {
    // The arguments can be read only while the callback runs, so the text is built here. Anything
    // past 255 characters is cut off and the result is still terminated.
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    g_captured.push_back({level, format, text});
}

// Gives the tests a valid address that differs from CaptureCallback.
void CLP_CALL OtherCallback(int32_t, const char*, va_list) {}

class LibraryFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library state is global to the process. Each test starts with no reference counted,
        // no callback and a threshold of 800.
        zelvar::g_libraryState = {0, nullptr, 800};
        g_captured.clear();
    }
    // Also covers tests that end with a reference open or stop at a failed assertion, so no
    // callback of theirs stays installed.
    void TearDown() override { zelvar::g_libraryState = {0, nullptr, 800}; }
};

// The host's cell for clpGetParam sits between guard bytes: the driver writes
// the cell's size (4 bytes for the level, a pointer for the callback) and
// nothing around it, whatever the width of a pointer.
template <typename Cell>
Cell GetParamGuarded(uint32_t id, Cell initial) {
    // A multiple of the area's alignment, so the cell behind the first guard is aligned as a real
    // variable would be.
    const size_t kGuard = 16;
    alignas(16) unsigned char area[kGuard + sizeof(Cell) + kGuard];
    memset(area, 0xA5, sizeof(area));
    // The starting value should differ from the expected one; otherwise a call that returns 0 and
    // writes nothing would go unnoticed.
    memcpy(area + kGuard, &initial, sizeof(Cell));
    EXPECT_EQ(0, clpGetParam(nullptr, id, 0, area + kGuard));
    for (size_t i = 0; i < sizeof(area); ++i) {
        // With a 4-byte cell the area has 36 bytes: 16 to 19 are the cell and the other 32 must
        // still hold the pattern.
        if (i >= kGuard && i < kGuard + sizeof(Cell)) continue;
        // The offset is made signed before subtracting, so the byte just before the cell is
        // reported as -1 and not as a huge number.
        EXPECT_EQ(0xA5, area[i]) << "parameter " << id << ": byte " << static_cast<long>(i) - static_cast<long>(kGuard)
                                 << " from the " << sizeof(Cell) << "-byte cell written";
    }
    Cell value;
    memcpy(&value, area + kGuard, sizeof(Cell));
    return value;
}

// Starts from OtherCallback and not null, so that a null result proves the driver wrote it.
clpLogCallback GetCallback() { return GetParamGuarded<clpLogCallback>(CLP_PARAM_LOG_CALLBACK, &OtherCallback); }

int32_t GetThreshold() { return GetParamGuarded<int32_t>(CLP_PARAM_LOG_LEVEL, 12345); }

// The count runs 1, 2, 1, 0 through the first two inits and closes. 0 is returned for the init
// that starts the library and the close that ends it; the calls in between get -10099.
TEST_F(LibraryFrameTest, InitAndCloseCountReferences) {
    EXPECT_EQ(0, clpInitLib(&CaptureCallback, 300));
    EXPECT_EQ(-10099, clpInitLib(&OtherCallback, 600));  // counted, changes nothing
    EXPECT_EQ(&CaptureCallback, GetCallback());
    EXPECT_EQ(300, GetThreshold());
    EXPECT_EQ(-10099, clpCloseLib());
    EXPECT_EQ(&CaptureCallback, GetCallback());
    EXPECT_EQ(0, clpCloseLib());
    EXPECT_EQ(nullptr, GetCallback());
    EXPECT_EQ(300, GetThreshold());  // the threshold survives the last close
    // A close with nothing open gets the same code as one that is not the last. It must not push
    // the count below zero, or the next init would no longer be a first one and its 700 would be
    // ignored.
    EXPECT_EQ(-10099, clpCloseLib());
    EXPECT_EQ(0, clpInitLib(nullptr, 700));  // a new first init
    EXPECT_EQ(700, GetThreshold());
}

TEST_F(LibraryFrameTest, ParametersWithoutInit) {
    EXPECT_EQ(800, GetThreshold());
    EXPECT_EQ(nullptr, GetCallback());

    clpLogCallback callback = &CaptureCallback;
    EXPECT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback));
    // At the starting threshold of 800 the message at level 300 would be dropped.
    int32_t level = -1;
    EXPECT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level));
    zelvar::LogMessage(300, "at once %u", 7u);
    ASSERT_EQ(1u, g_captured.size());
    EXPECT_EQ("at once 7", g_captured[0].text);

    // A recognisable pattern, to show that an unknown id leaves the host's cell alone.
    uint32_t cell = 0xA5A5A5A5u;
    EXPECT_EQ(-20105, clpGetParam(nullptr, 3, 0, &cell));
    EXPECT_EQ(0xA5A5A5A5u, cell);
    EXPECT_EQ(-20105, clpSetParam(nullptr, 0, 0, &cell));
    // The pointer is checked before the id: 3 is unknown, yet with a null cell it gives -10011 and
    // not -20105.
    for (uint32_t id : {1u, 2u, 3u}) {
        EXPECT_EQ(-10011, clpGetParam(nullptr, id, 0, nullptr));
        EXPECT_EQ(-10011, clpSetParam(nullptr, id, 0, nullptr));
    }
    // The supported ids form two pairs, 1 and 2 and the two highest 32-bit values; the refused
    // ones, 0, 3 and 0xFFFFFFFD, lie right beside them.
    for (uint32_t id : {1u, 2u, 0xFFFFFFFFu, 0xFFFFFFFEu}) EXPECT_EQ(0, clpIsParamSupported(id));
    for (uint32_t id : {0u, 3u, 0xFFFFFFFDu}) EXPECT_EQ(-20105, clpIsParamSupported(id));
}

// A message passes when its level is at least the threshold: 300 passes at 300, while 400 fails at
// 401. No level is exempt, as 700 failing at 701 shows. The row with the smallest int32_t and
// level -5 would go wrong if the two were subtracted, since the difference overflows.
TEST_F(LibraryFrameTest, ThresholdRule) {
    struct Case {
        int32_t threshold;
        int32_t level;
        bool passes;
    };
    const Case cases[] = {
        {800, 700, false}, {300, 300, true},  {300, 400, true}, {300, 600, true}, {300, 700, true},
        {600, 300, false}, {600, 600, true},  {600, 700, true}, {401, 400, false}, {701, 700, false},
        {-1, 300, true},   {-2147483647 - 1, -5, true},
    };
    clpInitLib(&CaptureCallback, 800);
    for (const Case& c : cases) {
        int32_t threshold = c.threshold;
        clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &threshold);
        g_captured.clear();
        // The return value and the number of captured calls are checked separately, so a message
        // reported as passed must also have reached the callback exactly once.
        EXPECT_EQ(c.passes, zelvar::LogMessage(c.level, "level %i", c.level))
            << c.threshold << " " << c.level;
        EXPECT_EQ(c.passes ? 1u : 0u, g_captured.size());
    }
    clpCloseLib();
    // The last row left the lowest possible threshold, and closing keeps it, so this message can
    // be refused only because the callback is gone.
    EXPECT_FALSE(zelvar::LogMessage(300, "no callback"));
}

TEST_F(LibraryFrameTest, CallbackGetsFormatUnformattedWithArguments) {
    static const char kFormat[] = "x=%u y=%i s=%s";
    clpInitLib(&CaptureCallback, 300);
    EXPECT_TRUE(zelvar::LogMessage(600, kFormat, 42u, -7, "abc"));
    ASSERT_EQ(1u, g_captured.size());
    // Compares addresses, not characters; an equal copy of the format would fail.
    EXPECT_EQ(kFormat, g_captured[0].format);  // the same pointer
    EXPECT_EQ(600, g_captured[0].level);
    EXPECT_EQ("x=42 y=-7 s=abc", g_captured[0].text);
}

// The log callback parameter (id 2) in both forms a host may hand it: the
// standard's record {id 0xeb6e1ca9, logger} and a cell holding the bare
// callback. A record whose id differs is read as a bare cell.
std::vector<int32_t> CapturedLevels() {
    // Levels come in order of arrival, counted from the start of the test unless the records were
    // cleared.
    std::vector<int32_t> levels;
    for (const Captured& record : g_captured) levels.push_back(record.level);
    return levels;
}

// The standard's layout: natural alignment, so the logger sits at offset 8 on
// 64-bit builds and at 4 on 32-bit ones.
TEST_F(LibraryFrameTest, LogCallbackRecordLayoutIsTheStandards) {
    EXPECT_EQ(0u, offsetof(clpLogCallbackRecord, id));
    EXPECT_EQ(sizeof(void*) == 8 ? 8u : 4u, offsetof(clpLogCallbackRecord, logger));
    // The number is written out so that a change to the header's constant fails here.
    EXPECT_EQ(0xeb6e1ca9u, CLP_LOG_CALLBACK_RECORD_ID);
}

TEST_F(LibraryFrameTest, LogCallbackRecordAndBareCellBothInstallTheLogger) {
    // Set directly so that the levels used below all pass and only the callback decides whether a
    // message gets through.
    zelvar::g_libraryState.logLevelThreshold = -1;
    // The record: messages reach the logger; a get yields the bare callback.
    clpLogCallbackRecord record;
    // Clears the padding as well, which on 64-bit builds lies between the id and the logger.
    memset(&record, 0, sizeof(record));
    record.id = CLP_LOG_CALLBACK_RECORD_ID;
    record.logger = &CaptureCallback;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    EXPECT_EQ(&CaptureCallback, GetCallback());
    EXPECT_TRUE(zelvar::LogMessage(600, "record %u", 1u));
    EXPECT_EQ(std::vector<int32_t>({600}), CapturedLevels());

    // A record holding null silences the log.
    record.logger = nullptr;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    EXPECT_EQ(nullptr, GetCallback());
    EXPECT_FALSE(zelvar::LogMessage(600, "silent"));

    // The bare cell, as before.
    clpLogCallback bare = &CaptureCallback;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &bare));
    EXPECT_EQ(&CaptureCallback, GetCallback());
    EXPECT_TRUE(zelvar::LogMessage(300, "bare"));
    // The 600 is left from the first message; the silenced one added nothing in between.
    EXPECT_EQ(std::vector<int32_t>({600, 300}), CapturedLevels());
}

TEST_F(LibraryFrameTest, LogCallbackRecordWithAnotherIdIsReadAsABareCell) {
    clpLogCallbackRecord record;
    // On 64-bit builds the padding after the id is part of the pointer-sized piece that gets
    // installed, so it needs a known value.
    memset(&record, 0, sizeof(record));
    // Flips just the lowest bit, giving 0xeb6e1ca8, so nearly matching the id is not enough.
    record.id = CLP_LOG_CALLBACK_RECORD_ID ^ 1u;
    record.logger = &CaptureCallback;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    // The callback is the cell's first pointer-sized bytes, not the logger.
    clpLogCallback expected = nullptr;
    memcpy(&expected, &record, sizeof(expected));
    const clpLogCallback installed = GetCallback();
    EXPECT_EQ(expected, installed);
    EXPECT_NE(&CaptureCallback, installed);
    clpLogCallback none = nullptr;  // never called: nothing logs before this
    // Removes the made-up address before anything can log through it.
    EXPECT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &none));
}

// The size argument works both ways: it brings the room available and returns the room needed. Too
// little room gives -10001 with the needed size and an untouched buffer.
TEST_F(LibraryFrameTest, ErrorTexts) {
    struct Row {
        int32_t code;
        const char* text;
    };
    const Row rows[] = {
        {-30201, "Could not receive an ACK from camera."},
        {-30202, "Missing BFS in frame."},
        {-30203, "Unexpected opcode in frame."},
        {-30204, "Invalid number of databytes in frame."},
        {-30205, "Received frame is missing BCC."},
        {-30206, "Transmission error. Received frame has invalid BCC."},
        {-30207, "Received frame has no BFE."},
        {-30208, "Camera returned NAK."},
        {-30209, "CLProtocol could not detect current baud rate of camera or no camera connected."},
        {-30210, "Invalid pointer passed to function."},
        {-30211, "Invalid param passed to function."},
        {-30212, "Received frame is not valid or BCC is invalid."},
        {-30213, "Baud rate is not supported by camera."},
        {-30214, "Entry or item not found."},
        {-30215, "Could not sync port baud rate to camera baud rate. Camera reset may be required."},
        {-30216, "Invalid ACK value received."},
        {-30217, "Corrupted compressed xml data."},
    };
    for (const Row& row : rows) {
        // The terminator counts: the 21 characters of the text for -30202 need a size of 22.
        const uint32_t needed = static_cast<uint32_t>(strlen(row.text)) + 1;
        uint32_t size = 0;
        EXPECT_EQ(-10001, clpGetErrorText(row.code, nullptr, &size)) << row.code;
        EXPECT_EQ(needed, size);
        char buffer[128];
        // The fill shows that a buffer one byte too small gets no partial text.
        memset(buffer, 'x', sizeof(buffer));
        size = needed - 1;
        EXPECT_EQ(-10001, clpGetErrorText(row.code, buffer, &size));
        EXPECT_EQ(needed, size);
        EXPECT_EQ('x', buffer[0]);
        size = needed;
        EXPECT_EQ(0, clpGetErrorText(row.code, nullptr, &size));  // size suffices: nothing copied
        // More room than needed is fine, and the size comes back reduced to what the text took.
        size = sizeof(buffer);
        EXPECT_EQ(0, clpGetErrorText(row.code, buffer, &size));
        EXPECT_STREQ(row.text, buffer);
        EXPECT_EQ(needed, size);
    }
    // The list has the neighbours on both sides of the range, -30200 and -30218, and also codes
    // that other library calls return, which have no text here. The size stays unchanged for all
    // of them.
    for (int32_t code : {0, -30200, -30218, -10001, -10004, -10008, -10009, -10011, -10099, -20102,
                         -20103, -20105, 1, -1}) {
        uint32_t size = 77;
        EXPECT_EQ(-30214, clpGetErrorText(code, nullptr, &size)) << code;
        EXPECT_EQ(77u, size);
    }
    // A null size gives -30210 here, while the template query answers -10011 to the same mistake.
    EXPECT_EQ(-30210, clpGetErrorText(-30201, nullptr, nullptr));
}

TEST_F(LibraryFrameTest, TemplatesVersionAndContinueWrite) {
    char buffer[16];
    memset(buffer, 'x', sizeof(buffer));
    // Ample room does not make up for the null buffer: this call still gives -10001, where
    // clpGetErrorText returns 0. The needed size is 11, ten characters and the terminator.
    uint32_t size = 100;
    EXPECT_EQ(-10001, clpGetShortDeviceIDTemplates(nullptr, &size));
    EXPECT_EQ(11u, size);
    size = 10;
    EXPECT_EQ(-10001, clpGetShortDeviceIDTemplates(buffer, &size));
    EXPECT_EQ(11u, size);
    EXPECT_EQ('x', buffer[0]);
    size = 11;
    EXPECT_EQ(0, clpGetShortDeviceIDTemplates(buffer, &size));
    EXPECT_STREQ("Zelvar#RQ5", buffer);
    EXPECT_EQ(-10011, clpGetShortDeviceIDTemplates(buffer, nullptr));

    uint32_t major = 0, minor = 7;
    // The minor version may be left out but the major may not, and a refused call leaves the other
    // output as it was.
    EXPECT_EQ(0, clpGetCLProtocolVersion(&major, nullptr));
    EXPECT_EQ(1u, major);
    EXPECT_EQ(-10011, clpGetCLProtocolVersion(nullptr, &minor));
    EXPECT_EQ(7u, minor);

    EXPECT_EQ(-10004, clpContinueWriteRegister(nullptr, 0, 0, 0));
    EXPECT_EQ(-10004, clpContinueWriteRegister(nullptr, 0x7C3E0001u, 1, 500));
}

// A callback that asks for the threshold from inside the log sink takes the
// library lock a second time on its own thread.
std::atomic<int> g_reentrantLevel{0};
// Writes back the threshold it has just read, so both the reading and the writing call are made
// from inside the sink while the state stays the same.
void CLP_CALL ReentrantCallback(int32_t, const char*, va_list) {
    int32_t level = 0;
    clpGetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    int32_t same = level;
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &same);
    g_reentrantLevel = level;
}

// With a lock that one thread cannot take twice, this test would hang instead of reporting a
// failure.
TEST_F(LibraryFrameTest, CallbackMayCallBackIntoTheLibrary) {
    clpInitLib(&ReentrantCallback, 300);
    EXPECT_TRUE(zelvar::LogMessage(600, "hello"));
    EXPECT_EQ(300, g_reentrantLevel.load());
    clpCloseLib();
}

std::atomic<int> g_concurrentCalls{0};
std::atomic<int> g_insideCallback{0};
std::atomic<bool> g_overlap{false};
void CLP_CALL CountingCallback(int32_t, const char*, va_list) {
    // fetch_add returns the count before the addition, so anything but zero means another thread
    // is still inside the callback.
    if (g_insideCallback.fetch_add(1) != 0) g_overlap = true;
    int32_t level = 0;
    // Calling into the library here lengthens the stay in the callback and checks that the nested
    // call does not let another thread in before this one leaves.
    clpGetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    ++g_concurrentCalls;
    g_insideCallback.fetch_sub(1);
}

TEST_F(LibraryFrameTest, ManyThreadsAtOnce) {
    // This outer reference keeps the count at 1 or more while the threads run. An inner close is
    // therefore never the last one and cannot remove the callback, which the exact total below
    // depends on.
    clpInitLib(&CountingCallback, 300);
    const int kThreads = 8, kRounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied, since the loop changes it while the threads run; the
        // constant kRounds needs no capture.
        threads.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                zelvar::LogMessage(600, "thread %i", t);
                clpInitLib(&CountingCallback, 300);
                clpCloseLib();
                // The same threshold as before, so the setter takes part in the contention without
                // causing a message to be dropped.
                int32_t level = 300;
                clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
                uint32_t size = 0;
                clpGetErrorText(-30201, nullptr, &size);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 8 threads with 500 rounds each must give 4000 calls; fewer would mean that a message was
    // lost.
    EXPECT_EQ(kThreads * kRounds, g_concurrentCalls.load());
    EXPECT_FALSE(g_overlap.load());  // the callback never runs on two threads at once
    EXPECT_EQ(0, clpCloseLib());     // the balanced init/close pairs left the count at 1
    EXPECT_EQ(nullptr, GetCallback());
}

}  // namespace
