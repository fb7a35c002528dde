// The log callback parameter (id 2) in both forms a host may hand it: the
// standard's record {id 0xeb6e1ca9, logger} and a cell holding the bare
// callback. A record whose id differs is read as a bare cell.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "core/library_state.h"
#include "core/log.h"

namespace {

std::vector<int32_t> g_levels;

void CLP_CALL RecordingLogger(int32_t level, const char*, va_list) { g_levels.push_back(level); }

class LogCallbackRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        zelvar::g_libraryState = {0, nullptr, -1};
        g_levels.clear();
    }
    void TearDown() override { zelvar::g_libraryState = {0, nullptr, 800}; }
};

clpLogCallback InstalledCallback() {
    clpLogCallback callback = &RecordingLogger;
    EXPECT_EQ(0, clpGetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback));
    return callback;
}

// The standard's layout: natural alignment, so the logger sits at offset 8 on
// 64-bit builds and at 4 on 32-bit ones.
TEST_F(LogCallbackRecordTest, RecordLayoutIsTheStandards) {
    EXPECT_EQ(0u, offsetof(clpLogCallbackRecord, id));
    EXPECT_EQ(sizeof(void*) == 8 ? 8u : 4u, offsetof(clpLogCallbackRecord, logger));
    EXPECT_EQ(0xeb6e1ca9u, CLP_LOG_CALLBACK_RECORD_ID);
}

TEST_F(LogCallbackRecordTest, RecordAndBareCellBothInstallTheLogger) {
    // The record: messages reach the logger; a get yields the bare callback.
    clpLogCallbackRecord record;
    memset(&record, 0, sizeof(record));
    record.id = CLP_LOG_CALLBACK_RECORD_ID;
    record.logger = &RecordingLogger;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    EXPECT_EQ(&RecordingLogger, InstalledCallback());
    EXPECT_TRUE(zelvar::LogMessage(600, "record %u", 1u));
    EXPECT_EQ(std::vector<int32_t>({600}), g_levels);

    // A record holding null silences the log.
    record.logger = nullptr;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    EXPECT_EQ(nullptr, InstalledCallback());
    EXPECT_FALSE(zelvar::LogMessage(600, "silent"));

    // The bare cell, as before.
    clpLogCallback bare = &RecordingLogger;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &bare));
    EXPECT_EQ(&RecordingLogger, InstalledCallback());
    EXPECT_TRUE(zelvar::LogMessage(300, "bare"));
    EXPECT_EQ(std::vector<int32_t>({600, 300}), g_levels);
}

TEST_F(LogCallbackRecordTest, RecordWithAnotherIdIsReadAsABareCell) {
    clpLogCallbackRecord record;
    memset(&record, 0, sizeof(record));
    record.id = CLP_LOG_CALLBACK_RECORD_ID ^ 1u;
    record.logger = &RecordingLogger;
    ASSERT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &record));
    // The callback is the cell's first pointer-sized bytes, not the logger.
    clpLogCallback expected = nullptr;
    memcpy(&expected, &record, sizeof(expected));
    const clpLogCallback installed = InstalledCallback();
    EXPECT_EQ(expected, installed);
    EXPECT_NE(&RecordingLogger, installed);
    clpLogCallback none = nullptr;  // never called: nothing logs before this
    EXPECT_EQ(0, clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &none));
}

}  // namespace
