// The one description flow on the simulated camera: the frames it costs in
// each state of the cache, read from the camera's own record of the frames it
// received; the tries a noisy line needs, each from the rate the flow found;
// and an interruption, after which nothing more is tried.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelvar/host/description_download.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/link_rate_owner.h"
#include "zelvar/host/obtain_description.h"
#include "zelvar/host/session.h"
#include "zelvar/common/link_rates.h"
#include "support/module_api.h"

namespace {

using namespace zelvar::host;

// A frame as the camera's record names it, without its number:
// "read address=0x9100 length=255 bcc: ACK".
std::vector<std::string> ReadFrames(const std::string& path) {
    std::vector<std::string> frames;
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return frames;
    char line[256];
    while (fgets(line, sizeof(line), file) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const size_t space = text.find(' ');
        if (space != std::string::npos) text = text.substr(space + 1);
        // The rate the camera heard the frame at is left out: a raise shows as the
        // write of the baud register before it (BeforeTheRaise).
        const size_t at = text.find(" at ");
        const size_t unit = at == std::string::npos ? at : text.find(" bit/s", at);
        if (unit != std::string::npos) text.erase(at, unit + 6 - at);
        frames.push_back(text);
    }
    fclose(file);
    return frames;
}

bool IsRateWrite(const std::string& frame) { return frame.rfind("write address=0x704 ", 0) == 0; }

struct Flow {
    uint64_t noiseSeed = 0;  // 0: a clean line
    uint32_t retries = 0;
    bool owner = true;
    bool noCache = false;
    std::string raiseTo = "max";
    // Called at each step the observer hears; may request an interruption.
    std::function<void(const std::string& event)> hear;
};

struct Outcome {
    bool started = false;  // the probe and the connection got through
    Status status;
    ObtainedDescription got;
    std::vector<std::string> events;
    std::vector<DescriptionRetry> retries;
    std::vector<std::string> frames;  // after the session started: the flow's
    uint32_t rateBefore = 0, portRate = 0;  // link-rate bits
    uint8_t cameraCode = 0;                  // the camera's baud register afterwards
};

// The camera and its port at the rate the flow found.
void ExpectLeftAsFound(const Outcome& outcome) {
    EXPECT_EQ(outcome.portRate, outcome.rateBefore);
    EXPECT_EQ(outcome.cameraCode, zelvar::common::CameraCodeOf(outcome.rateBefore));
}

class ObtainDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A cache folder of each test's own: ctest runs them side by side.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = testing::TempDir() + "obtain_description_" + name;
        std::filesystem::remove_all(folder_);
        setenv("ZELVAR_CLP_CACHE", (folder_ + "/cache").c_str(), 1);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        ClearInterruptRequests();
        unsetenv("ZELVAR_CLP_CACHE");
        std::filesystem::remove_all(folder_);
    }

    SessionSettings Settings(const Flow& flow, const std::string& wireLog) const {
        SessionSettings settings;
        settings.library = zelvar_test::ModulePath();
        settings.rememberRate = false;
        settings.sim.wireLog = wireLog;
        if (flow.noiseSeed != 0) {
            settings.sim.camera.lineNoiseOneIn = 100000;
            settings.sim.camera.lineNoiseSeed = flow.noiseSeed;
        }
        return settings;
    }

    Outcome Run(const Flow& flow) {
        Outcome outcome;
        const std::string log = folder_ + "/wire.txt";
        {
            Session session(Settings(flow, log));
            if (!session.Start(true, true).ok()) return outcome;
            outcome.started = true;
            LinkRateOwner owner(session);
            DescriptionRequest request;
            request.noCache = flow.noCache;
            request.raiseTo = flow.raiseTo;
            request.retries = flow.retries;
            request.rateOwner = flow.owner ? &owner : nullptr;
            const auto hear = [&](const std::string& event) {
                outcome.events.push_back(event);
                if (flow.hear) flow.hear(event);
            };
            DescriptionObserver& observer = request.observer;
            observer.xmlId = [&](const std::string&) { hear("xml id"); };
            observer.xmlIdsFailed = [&](int32_t) { hear("xml ids failed"); };
            observer.cacheUsed = [&](const std::string&, const SourceCost&) { hear("cache used"); };
            observer.cacheWarning = [&](const std::string& text) { hear("warning: " + text); };
            observer.progress = [&](uint64_t, uint64_t) {
                if (outcome.events.empty() || outcome.events.back() != "progress") hear("progress");
            };
            observer.downloadEnded = [&](bool completed) { hear(completed ? "completed" : "not completed"); };
            observer.retrying = [&](const DescriptionRetry& retry) {
                outcome.retries.push_back(retry);
                hear("retrying");
            };
            observer.stored = [&](const std::string&) { hear("stored"); };
            outcome.status = ObtainDescription(session, request, &outcome.got);
            if (InterruptStatus() != 0) {
                owner.PutBack(outcome.got.rateMayHaveMoved);
                ClearInterruptRequests();
                session.RecoverFromInterruption();
            }
            // Where the camera is left: its baud register, read back (again, should the line spoil a read).
            outcome.rateBefore = owner.rateBefore();
            outcome.portRate = session.port().rate();
            for (int attempt = 0; attempt < 3 && outcome.cameraCode == 0; ++attempt) {
                uint8_t code = 0;
                if (session.api().clpReadRegister(&session.port(), session.cookie(), 0x704, &code, 1,
                                                  session.timeout()) == 0) {
                    outcome.cameraCode = code;
                }
            }
        }
        // The session's own frames (probe, connection) come first: as many as a session that only starts makes.
        {
            Session session(Settings(flow, folder_ + "/start.txt"));
            (void)session.Start(true, true);
        }
        const size_t startFrames = ReadFrames(folder_ + "/start.txt").size();
        const std::vector<std::string> all = ReadFrames(log);
        // Less the read of the baud register above.
        if (all.size() > startFrames) outcome.frames.assign(all.begin() + startFrames, all.end() - 1);
        return outcome;
    }

    std::string folder_;
};

// The frames before the raise of the link rate, and whether there is one.
std::vector<std::string> BeforeTheRaise(const std::vector<std::string>& frames, bool* raised) {
    std::vector<std::string> before;
    *raised = false;
    for (const std::string& frame : frames) {
        if (IsRateWrite(frame)) {
            *raised = true;
            break;
        }
        before.push_back(frame);
    }
    return before;
}

TEST_F(ObtainDescriptionTest, EachStateOfTheCacheCostsItsOwnFramesAndNoSizeQuery) {
    // Uncached: the XML ID (the manifest), the source (three short frames), then the transfer's
    // own reads of the URL slot and the file's first frame at the camera's rate, the raise, the
    // file at the raised rate. No second pair of long reads: that would be a size query.
    const Outcome downloaded = Run(Flow());
    ASSERT_TRUE(downloaded.started);
    ASSERT_TRUE(downloaded.status.ok()) << downloaded.status.text;
    EXPECT_FALSE(downloaded.got.fromCache);
    EXPECT_TRUE(downloaded.got.stored);
    EXPECT_EQ(downloaded.got.tries, 1u);
    EXPECT_FALSE(downloaded.got.rateMayHaveMoved);
    bool raised = false;
    const std::vector<std::string> expected = {
        "read address=0x9000 length=255 bcc: ACK",    // clpGetXMLIDs: the manifest
        "read address=0x9000 length=16 bcc: ACK",     // the source: the manifest's first entry,
        "read address=0x9100 length=64 bcc: ACK",     //   the local URL,
        "read address=0x100000 length=30 bcc: ACK",   //   the ZIP file's header
        "read address=0x9100 length=255 bcc: ACK",    // the transfer: the URL,
        "read address=0x100000 length=255 bcc: ACK",  //   the file's first frame
    };
    EXPECT_EQ(BeforeTheRaise(downloaded.frames, &raised), expected);
    EXPECT_TRUE(raised);
    EXPECT_EQ(downloaded.events,
              (std::vector<std::string>{"xml id", "progress", "completed", "stored"}));
    ASSERT_GT(downloaded.got.text.size(), 1000u);
    ExpectLeftAsFound(downloaded);

    // Cached: the XML ID and the source; the entry matches, so nothing else.
    const Outcome cached = Run(Flow());
    ASSERT_TRUE(cached.status.ok()) << cached.status.text;
    EXPECT_TRUE(cached.got.fromCache);
    EXPECT_EQ(cached.got.text, downloaded.got.text);
    EXPECT_EQ(cached.got.checkCost.frames, 3u);
    EXPECT_EQ(cached.frames, std::vector<std::string>(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(cached.events, (std::vector<std::string>{"xml id", "cache used"}));

    // Without the cache: the same frames as uncached, and the same text; the entry stays as it was.
    const Outcome fresh = Run([] {
        Flow flow;
        flow.noCache = true;
        return flow;
    }());
    ASSERT_TRUE(fresh.status.ok()) << fresh.status.text;
    EXPECT_EQ(fresh.frames, downloaded.frames);
    EXPECT_EQ(fresh.got.text, downloaded.got.text);
    EXPECT_FALSE(fresh.got.stored);

    // At the camera's rate: the same reads, and no write to the baud register at all.
    const Outcome unraised = Run([] {
        Flow flow;
        flow.noCache = true;
        flow.raiseTo.clear();
        return flow;
    }());
    ASSERT_TRUE(unraised.status.ok()) << unraised.status.text;
    EXPECT_EQ(BeforeTheRaise(unraised.frames, &raised).size(), unraised.frames.size());
    EXPECT_FALSE(raised);
    EXPECT_EQ(unraised.got.text, downloaded.got.text);
}

TEST_F(ObtainDescriptionTest, ATrySpoiledByANoisyLineIsMadeAgainFromTheRateItFound) {
    const std::string clean = Run([] {
        Flow flow;
        flow.noCache = true;
        return flow;
    }()).got.text;
    ASSERT_FALSE(clean.empty());
    // The first seed whose line spoils the first try of the download (and not the probe).
    Outcome once;
    uint64_t seed = 0;
    for (uint64_t candidate = 1; candidate <= 400 && seed == 0; ++candidate) {
        Flow flow;
        flow.noCache = true;
        flow.noiseSeed = candidate;
        once = Run(flow);
        if (once.started && once.got.tries == 1 && WorthRetrying(once.status)) seed = candidate;
    }
    ASSERT_NE(seed, 0u) << "no seed of 400 spoils the download";
    // Without retries: that failure, one try, the camera left at its rate.
    EXPECT_EQ(once.status.outcome, Status::Outcome::kFailed);
    EXPECT_TRUE(once.retries.empty());

    Flow flow;
    flow.noCache = true;
    flow.noiseSeed = seed;
    flow.retries = 20;
    const Outcome retried = Run(flow);
    ASSERT_TRUE(retried.status.ok()) << "seed " << seed << ": " << retried.status.text;
    EXPECT_EQ(retried.got.text, clean);
    ASSERT_GE(retried.got.tries, 2u);
    ASSERT_EQ(retried.retries.size(), retried.got.tries - 1);
    // The line is the same until the first try fails: so is the failure.
    EXPECT_EQ(retried.retries[0].failed.code, once.status.code);
    EXPECT_EQ(retried.retries[0].failed.text, once.status.text);
    for (size_t i = 0; i < retried.retries.size(); ++i) {
        const DescriptionRetry& retry = retried.retries[i];
        EXPECT_EQ(retry.attempt, i + 1);
        EXPECT_EQ(retry.attempts, 21u);
        EXPECT_TRUE(WorthRetrying(retry.failed)) << retry.failed.text;
        // Each next try starts from the rate the flow found, put back when it had moved.
        EXPECT_NE(retry.putBack.find(" at 9600 bit/s"), std::string::npos) << retry.putBack;
    }
    ExpectLeftAsFound(retried);

    // No owner of the link rate to put it back: no second try, whatever the count.
    flow.owner = false;
    const Outcome unowned = Run(flow);
    EXPECT_EQ(unowned.got.tries, 1u);
    EXPECT_EQ(unowned.status.text, once.status.text);
    EXPECT_TRUE(unowned.retries.empty());
}

TEST_F(ObtainDescriptionTest, AnInterruptionEndsTheTriesAndNamesTheRateItMayHaveLeft) {
    // During the raised transfer: no further try, however many were allowed, and the
    // camera may be at the raised rate.
    Flow flow;
    flow.noCache = true;
    flow.retries = 5;
    flow.hear = [](const std::string& event) {
        if (event == "progress") RequestInterrupt(130);
    };
    const Outcome cut = Run(flow);
    ASSERT_TRUE(cut.started);
    EXPECT_EQ(cut.status.outcome, Status::Outcome::kInterrupted) << cut.status.text;
    EXPECT_EQ(cut.got.tries, 1u);
    EXPECT_TRUE(cut.retries.empty());
    EXPECT_TRUE(cut.got.rateMayHaveMoved);
    EXPECT_TRUE(cut.got.text.empty());
    ExpectLeftAsFound(cut);

    // At the XML ID: nothing more goes to the camera, and nothing is stored.
    flow.noCache = false;
    flow.hear = [](const std::string& event) {
        if (event == "xml id") RequestInterrupt(143);
    };
    const Outcome early = Run(flow);
    EXPECT_EQ(early.status.outcome, Status::Outcome::kInterrupted) << early.status.text;
    EXPECT_EQ(early.got.tries, 0u);
    EXPECT_FALSE(early.got.rateMayHaveMoved);
    EXPECT_EQ(early.frames, std::vector<std::string>{"read address=0x9000 length=255 bcc: ACK"});
    EXPECT_FALSE(Run(Flow()).got.fromCache);
}

}  // namespace
