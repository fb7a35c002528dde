// Many host threads at once on separate simulated cameras, while other
// threads change the log level and callback and the callback calls back into
// the library.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "description/camera_description.h"
#include "support/driver_fixture.h"

namespace {

// Both loggers add to this count from whichever thread is logging, so it must be atomic.
std::atomic<uint64_t> g_messages{0};
// Calls back into the library from inside a log call. A library that held a plain lock across the
// callback, and took it again in clpGetParam, would hang here.
void CLP_CALL ReenteringLogger(int32_t, const char*, va_list) {
    int32_t level = 0;
    clpGetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    ++g_messages;
}
void CLP_CALL QuietLogger(int32_t, const char*, va_list) { ++g_messages; }

TEST(Concurrency, HostThreadsAndSettingsChurn) {
    zelvar_test::ResetLibraryState();
    const int kWorkers = 8, kRounds = 6, kChurners = 2;
    zelvar::sim::DescriptionOptions options;
    options.minimumSize = 160 * 1024;
    const std::string xml = zelvar::sim::BuildCameraDescriptionXml(options);
    const std::vector<uint8_t> archive = zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml);
    const std::string expected = xml + "<!-- |ZelvarRQ5.xml| -->";

    ASSERT_EQ(0, clpInitLib(&ReenteringLogger, 300));
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<uint64_t> operations{0};
    std::mutex cookiesMutex;
    // Cookies of the cameras open right now. A cookie may come back after its disconnect, but two
    // open cameras must not share one.
    std::set<uint32_t> cookiesInUse;
    std::atomic<int> duplicates{0};

    std::vector<std::thread> churners;
    for (int c = 0; c < kChurners; ++c) {
        churners.emplace_back([&, c] {
            uint64_t i = 0;
            while (!stop) {
                int32_t level = (i % 3 == 0) ? 300 : (i % 3 == 1) ? 600 : 800;
                clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
                // Adding c makes the two churners choose opposite loggers at equal i, so the
                // callback keeps changing under the workers.
                clpLogCallback callback = (i + c) % 2 == 0 ? &ReenteringLogger : &QuietLogger;
                clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
                // The value read back is not compared, because the other churner may have set its
                // own callback in between.
                clpGetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
                ++i;
                std::this_thread::yield();
            }
        });
    }

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            zelvar::sim::SimSerial port;
            zelvar_test::RouteSleepsTo(&port);
            port.camera().SetBaudCode(w % 2 == 0 ? 0x14 : 0x17);
            port.camera().InstallDescription(archive, "ZelvarRQ5.zip");
            for (int round = 0; round < kRounds; ++round) {
                uint32_t cookie = 0, size = 256;
                char id[256];
                // Failures are counted and the round goes on; the total is checked once the
                // threads have joined.
                if (clpProbeDevice(&port, "Zelvar#RQ5", id, &size, &cookie, 500) != 0) ++failures;
                {
                    std::lock_guard<std::mutex> lock(cookiesMutex);
                    if (!cookiesInUse.insert(cookie).second) ++duplicates;
                }
                char ids[512];
                size = sizeof(ids);
                if (clpGetXMLIDs(&port, cookie, ids, &size, 500) != 0) ++failures;
                size = 0;
                // With no buffer and size 0 the call answers -10001 and stores the needed size,
                // which the next lines allocate.
                if (clpGetXMLDescription(&port, cookie, nullptr, nullptr, &size, 500) != -10001) ++failures;
                std::vector<char> buffer(size);
                if (clpGetXMLDescription(&port, cookie, nullptr, buffer.data(), &size, 500) != 0 ||
                    expected != buffer.data()) {
                    ++failures;
                }
                // The bytes and the address differ per worker: worker 3 in round 2 writes 03 02 5A
                // A5 at 0x10030.
                uint8_t value[4] = {uint8_t(w), uint8_t(round), 0x5A, 0xA5};
                uint8_t back[4] = {0};
                if (clpWriteRegister(&port, cookie, 0x10000 + 16 * w, value, 4, 500) != 0) ++failures;
                if (clpReadRegister(&port, cookie, 0x10000 + 16 * w, back, 4, 500) != 0 || memcmp(value, back, 4) != 0) {
                    ++failures;
                }
                {
                    std::lock_guard<std::mutex> lock(cookiesMutex);
                    // Must come before clpDisconnect: afterwards another worker could be given the
                    // same cookie and count a false duplicate.
                    cookiesInUse.erase(cookie);
                }
                clpDisconnect(cookie);
                // Probe, IDs, size query, download, write, read and disconnect: 8 workers * 6
                // rounds * 7 = 336 in the end.
                operations += 7;
            }
            // Ends the routing to port before port is destroyed at the end of the lambda.
            zelvar_test::RouteSleepsTo(nullptr);
        });
    }
    for (std::thread& worker : workers) worker.join();
    // Set after the workers have joined, so that the settings change during all of their rounds.
    stop = true;
    for (std::thread& churner : churners) churner.join();

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, duplicates.load());
    EXPECT_EQ(static_cast<uint64_t>(kWorkers * kRounds * 7), operations.load());
    EXPECT_GT(g_messages.load(), 0u);
    clpCloseLib();
    zelvar_test::ResetLibraryState();
}

}  // namespace
