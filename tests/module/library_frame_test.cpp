// The built module, loaded as a host loads it, answers the library-frame
// exports. Each test loads and unloads it, so it starts from fresh state.
#include <gtest/gtest.h>

#include <string.h>

#include "support/module_api.h"

namespace {

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(api_.Load(zelvar_test::ModulePath(), &error)) << error;
    }
    void TearDown() override { api_.Unload(); }
    zelvar_test::ModuleApi api_;
};

TEST_F(ModuleTest, ResolvesExportsAndAnswersLibraryFrame) {
    uint32_t major = 0, minor = 0;
    EXPECT_EQ(0, api_.clpGetCLProtocolVersion(&major, &minor));
    EXPECT_EQ(1u, major);
    EXPECT_EQ(1u, minor);

    char templates[64];
    uint32_t size = sizeof(templates);
    EXPECT_EQ(0, api_.clpGetShortDeviceIDTemplates(templates, &size));
    EXPECT_STREQ("Zelvar#RQ5", templates);
    EXPECT_EQ(11u, size);

    char text[128];
    size = sizeof(text);
    EXPECT_EQ(0, api_.clpGetErrorText(-30215, text, &size));
    EXPECT_STREQ("Could not sync port baud rate to camera baud rate. Camera reset may be required.", text);
    EXPECT_EQ(81u, size);

    EXPECT_EQ(0, api_.clpIsParamSupported(1));
    EXPECT_EQ(-20105, api_.clpIsParamSupported(3));
    EXPECT_EQ(-10004, api_.clpContinueWriteRegister(nullptr, 0, 0, 0));
}

TEST_F(ModuleTest, EveryLoadStartsFresh) {
    // Two rounds: each sees the state of a newly loaded library.
    for (int round = 0; round < 2; ++round) {
        int32_t level = 0;
        EXPECT_EQ(0, api_.clpGetParam(nullptr, 1, 0, &level));
        EXPECT_EQ(800, level);
        EXPECT_EQ(0, api_.clpInitLib(nullptr, 300));
        EXPECT_EQ(-10099, api_.clpInitLib(nullptr, 400));
        // Left initialised on purpose: the next load must not remember it.
        api_.Unload();
        std::string error;
        ASSERT_TRUE(api_.Load(zelvar_test::ModulePath(), &error)) << error;
    }
}

}  // namespace
