// Cookies, reuse of entries, clpDisconnect, and entries used by several
// threads at once.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "device/device_table.h"
#include "support/driver_fixture.h"

namespace {

const char kTemplate[] = "Zelvar#RQ5";

class DeviceTableTest : public zelvar_test::DriverTest {
protected:
    uint32_t NewCookie() {
        uint32_t cookie = 0;
        EXPECT_EQ(0, clpProbeDevice(&port_, kTemplate, nullptr, nullptr, &cookie, 500));
        return cookie;
    }
    int32_t XmlIds(uint32_t cookie) {
        uint32_t size = 0;
        return clpGetXMLIDs(&port_, cookie, nullptr, &size, 500);
    }
};

TEST_F(DeviceTableTest, CookiesAndReuse) {
    const uint32_t first = NewCookie();
    const uint32_t second = NewCookie();
    EXPECT_EQ(0x7C3E0001u, first);
    EXPECT_EQ(0x7C3E0002u, second);
    EXPECT_EQ(2u, zelvar::GetDeviceTableSizeForTesting());

    EXPECT_EQ(-10001, XmlIds(first));  // in use, identified by its template
    EXPECT_EQ(0, clpDisconnect(first));
    EXPECT_EQ(-20103, XmlIds(first));
    const uint32_t third = NewCookie();
    EXPECT_EQ(0x7C3E0003u, third);  // a reused entry gets a new cookie
    EXPECT_EQ(2u, zelvar::GetDeviceTableSizeForTesting());
    EXPECT_EQ(-20103, XmlIds(first));

    // Entries 1 and 3 of 3 free: the first free one is taken.
    const uint32_t fourth = NewCookie();
    EXPECT_EQ(3u, zelvar::GetDeviceTableSizeForTesting());
    clpDisconnect(third);
    clpDisconnect(fourth);
    port_.ClearCalls();
    const uint32_t fifth = NewCookie();
    EXPECT_EQ(3u, zelvar::GetDeviceTableSizeForTesting());
    // The reused entry starts empty: the probe detects both rates again.
    EXPECT_EQ(2u, zelvar::sim::Filter(port_.Calls(), zelvar::sim::PortOp::GetSupportedBaudRates).size());
    EXPECT_EQ(-10001, XmlIds(fifth));
    EXPECT_EQ(-10001, XmlIds(second));
}

TEST_F(DeviceTableTest, DisconnectIsAlwaysZero) {
    const uint32_t cookie = NewCookie();
    EXPECT_EQ(0, clpDisconnect(0));
    EXPECT_EQ(0, clpDisconnect(0x12345678));
    EXPECT_EQ(0, clpDisconnect(cookie));
    EXPECT_EQ(0, clpDisconnect(cookie));
    EXPECT_EQ(1u, zelvar::GetDeviceTableSizeForTesting());
    // A lookup of 0 finds nothing although a free entry exists.
    uint32_t size = 0;
    EXPECT_EQ(-20103, clpGetXMLDescription(&port_, 0, nullptr, nullptr, &size, 500));
}

TEST_F(DeviceTableTest, CookieCounterWrapsPastZero) {
    zelvar::SetCookieCounterForTesting(0x83C20000u - 1);
    EXPECT_EQ(1u, NewCookie());
    EXPECT_EQ(2u, NewCookie());
    EXPECT_EQ(0x83C20002u, zelvar::GetCookieCounterForTesting());
    zelvar::SetCookieCounterForTesting(0xFFFFFFFFu);
    EXPECT_EQ(0x7C3E0000u, NewCookie());  // the counter wraps to 0
}

// An entry a call is using survives a disconnect from another thread: the
// cookie is gone at once, the fields are cleared when the call is done.
TEST_F(DeviceTableTest, DisconnectWhileInUse) {
    const uint32_t cookie = NewCookie();
    zelvar::DeviceEntry* entry = zelvar::FindDeviceEntry(cookie);
    ASSERT_NE(nullptr, entry);
    clpDisconnect(cookie);
    EXPECT_EQ(nullptr, zelvar::FindDeviceEntry(cookie));
    std::string id;
    ASSERT_TRUE(zelvar::GetShortDeviceID(entry, &id));
    EXPECT_EQ(kTemplate, id);  // still readable by the call that holds it
    const uint32_t other = NewCookie();
    EXPECT_EQ(2u, zelvar::GetDeviceTableSizeForTesting());  // the held entry was not handed out
    zelvar::ReleaseDeviceEntry(entry);
    EXPECT_TRUE(zelvar::IsShortDeviceIDEmpty(entry));
    clpDisconnect(other);
    EXPECT_EQ(0x7C3E0003u, NewCookie());
    EXPECT_EQ(2u, zelvar::GetDeviceTableSizeForTesting());
}

// Many threads probe separate cameras, read XML IDs and descriptions and
// disconnect, while the table grows and entries are reused.
TEST_F(DeviceTableTest, ManyThreadsOnSeparateCameras) {
    const int kThreads = 12, kRounds = 15;
    std::atomic<int> failures{0};
    std::mutex cookiesMutex;
    std::set<uint32_t> seen;
    std::atomic<int> duplicates{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            zelvar::sim::SimSerial port;
            port.camera().SetBaudCode(t % 2 == 0 ? 0x14 : 0x0F);
            zelvar_test::RouteSleepsTo(&port);
            for (int round = 0; round < kRounds; ++round) {
                uint32_t cookie = 0, size = 128;
                char id[128];
                if (clpProbeDevice(&port, kTemplate, id, &size, &cookie, 500) != 0) ++failures;
                {
                    std::lock_guard<std::mutex> lock(cookiesMutex);
                    if (!seen.insert(cookie).second) ++duplicates;
                }
                char ids[256];
                size = sizeof(ids);
                if (clpGetXMLIDs(&port, cookie, ids, &size, 500) != 0) ++failures;
                size = 0;
                if (clpGetXMLDescription(&port, cookie, nullptr, nullptr, &size, 500) != -10001) ++failures;
                std::vector<char> xml(size);
                if (clpGetXMLDescription(&port, cookie, nullptr, xml.data(), &size, 500) != 0) ++failures;
                if (strstr(xml.data(), "<RegisterDescription") == nullptr) ++failures;
                clpDisconnect(cookie);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    zelvar_test::RouteSleepsTo(&port_);
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, duplicates.load());
    EXPECT_LE(zelvar::GetDeviceTableSizeForTesting(), static_cast<size_t>(kThreads));
}

}  // namespace
