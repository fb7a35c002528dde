// Loading and unloading the module again and again, as hosts do for every
// template listing, probe and port object: each round starts fresh.
#include <gtest/gtest.h>

#include "support/module_api.h"
#include "zsim.h"

namespace {

TEST(Unload, TwoHundredRoundsWithAProbeEach) {
    zelvar::sim::SimSerial port;
    for (int round = 0; round < 200; ++round) {
        zelvar_test::ModuleApi api;
        std::string error;
        ASSERT_TRUE(api.Load(zelvar_test::ModulePath(), &error)) << error << " in round " << round;
        ASSERT_EQ(0, api.clpInitLib(nullptr, 300));
        uint32_t cookie = 0, size = 128;
        char id[128];
        ASSERT_EQ(0, api.clpProbeDevice(&port, "Zelvar#RQ5", id, &size, &cookie, 500)) << round;
        EXPECT_EQ(0x7C3E0001u, cookie) << round;
        // Left connected and initialised on purpose every other round: the
        // unload tears the device table down.
        if (round % 2 == 0) {
            api.clpDisconnect(cookie);
            api.clpCloseLib();
        }
        api.Unload();
    }
}

}  // namespace
