// A port object built the way a host written in another language or with
// another compiler builds it: a plain table of four functions that take the
// object as their first argument, with the exports' calling convention. On
// 32-bit Windows that is what __cdecl virtual calls look like (the object
// passed on the stack); a module that called its port any other way would
// hand these functions garbage.
#include <gtest/gtest.h>

#include <string>

#include "support/module_api.h"
#include "zsim.h"

namespace {

struct ForeignPort {
    const void* const* table;
    zelvar::sim::SimSerial* sim;
    int calls;
};

int32_t CLP_CALL ForeignRead(ForeignPort* self, uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    ++self->calls;
    return self->sim->ReadBytes(buffer, count, timeoutMs);
}
int32_t CLP_CALL ForeignWrite(ForeignPort* self, uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) {
    ++self->calls;
    return self->sim->WriteBytes(buffer, count, timeoutMs);
}
int32_t CLP_CALL ForeignRates(ForeignPort* self, uint32_t* rates) {
    ++self->calls;
    return self->sim->GetSupportedBaudRates(rates);
}
int32_t CLP_CALL ForeignSetRate(ForeignPort* self, uint32_t rate) {
    ++self->calls;
    return self->sim->SetBaudRate(rate);
}

const void* const kForeignTable[4] = {
    reinterpret_cast<const void*>(&ForeignRead),
    reinterpret_cast<const void*>(&ForeignWrite),
    reinterpret_cast<const void*>(&ForeignRates),
    reinterpret_cast<const void*>(&ForeignSetRate),
};

TEST(ForeignPort, ModuleCallsAPortOfAnotherMaker) {
    zelvar_test::ModuleApi api;
    std::string error;
    ASSERT_TRUE(api.Load(zelvar_test::ModulePath(), &error)) << error;
    zelvar::sim::SimSerial sim;
    sim.camera().SetBaudCode(0x14);
    ForeignPort port{kForeignTable, &sim, 0};
    ISerial* serial = reinterpret_cast<ISerial*>(&port);

    uint32_t cookie = 0, size = 128;
    char id[128];
    ASSERT_EQ(0, api.clpProbeDevice(serial, "Zelvar#RQ5", id, &size, &cookie, 500));
    EXPECT_STREQ("Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193", id);
    EXPECT_EQ(0x10u, sim.PortRate());
    uint8_t value[4] = {0};
    ASSERT_EQ(0, api.clpReadRegister(serial, cookie, 0x704, value, 4, 500));
    EXPECT_EQ(0x14, value[0]);
    EXPECT_GT(port.calls, 0);
    EXPECT_EQ(static_cast<uint64_t>(port.calls), sim.Calls().size());
    api.clpDisconnect(cookie);
    api.Unload();
}

}  // namespace
