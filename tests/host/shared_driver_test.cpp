// Sessions of one process share the driver: two cameras on two ports at
// once, also from two threads; each driver call sees its own session's
// parameters in the environment; another driver file is refused while the
// sessions hold one; the last session to close closes the driver.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_setup.h"
#include "sim_serial.h"
#include "support/module_api.h"
#include "zelvar/host/description_download.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/session.h"
#include "zelvar/host/shared_driver.h"

#ifdef ZELVAR_CAMSIM_PATH
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs several host sessions, or direct driver shares, in one process and checks what they have in
// common: the holder count, the loaded library and two environment variables. The fixture clears
// both variables and requires a count of zero around a test, so a share left open shows up in the
// test that left it. Session tests tell cameras apart by reading back their device IDs. Tests on
// direct shares put a witness port between driver and camera, which compares the environment with
// what the caller announced just before the call. Where ZELVAR_CAMSIM_PATH is defined, a further
// test pairs the in-process camera with a child process on a pseudo-terminal.
extern char** environ;
#endif

namespace {

using zelvar::host::Result;
using zelvar::host::Session;
using zelvar::host::SessionSettings;
using zelvar::host::SharedDriver;
using zelvar::host::Status;

// Both variables belong to the whole process, not to a thread, so calls from two sessions could
// see each other's values unless the shared driver keeps them apart.
constexpr char kHandleAll[] = "ZELVARCLPROTOCOL_HANDLE_ALL";
constexpr char kMaxBaudRate[] = "ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE";

// The device ID goes into the simulated camera itself, so reading it back over a session's port
// shows which camera answered.
SessionSettings SimulatedCamera(const std::string& deviceId) {
    SessionSettings settings;
    settings.library = zelvar_test::ModulePath();
    settings.sim.camera.deviceId = deviceId;
    return settings;
}

// The device ID text the camera keeps at 0x508, read through the driver.
std::string ReadDeviceId(Session& session) {
    // One byte more than the 32 read, and zeroed, so an ID that fills the whole register still
    // ends in a null.
    char text[33] = {0};
    const int32_t result = session.api().clpReadRegister(&session.port(), session.cookie(), 0x508,
                                                         reinterpret_cast<uint8_t*>(text), 32, session.timeout());
    // A failed read yields text such as "error -10001", which matches no expected ID and puts the
    // code into the failure message.
    return result == 0 ? std::string(text) : "error " + std::to_string(result);
}

// The result tells a variable that is unset from one that is set to empty text; the text alone
// could not.
bool EnvironmentHas(const char* name, std::string* value = nullptr) {
    std::string text;
    const bool set = zelvar::host::GetEnvironment(name, &text);
    if (value != nullptr) *value = text;
    return set;
}

// The holder count is static and outlives a test, so it is checked on both sides of the body.
class SharedDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        zelvar_test::SetEnvironment(kHandleAll, nullptr);
        zelvar_test::SetEnvironment(kMaxBaudRate, nullptr);
        // A fatal failure in SetUp skips the test body, so a test does not run on top of a share
        // that is still held.
        ASSERT_EQ(0, SharedDriver::Holders());
    }
    // Locals of the test body are destroyed before TearDown runs, so sessions declared there have
    // given back their shares by now.
    void TearDown() override { EXPECT_EQ(0, SharedDriver::Holders()); }
};

TEST_F(SharedDriverTest, TwoCamerasAtOnceAndTheLastClosesTheDriver) {
    // The test's own hold on the module keeps the driver's state across the
    // sessions' unloading: a clpInitLib of its own succeeds only once the
    // last session called clpCloseLib.
    zelvar_test::ModuleApi own;
    std::string error;
    ASSERT_TRUE(own.Load(zelvar_test::ModulePath(), &error)) << error;

    // Held by pointer so that the test picks the moment and order of closing; plain locals would
    // close in reverse order at the end of the scope.
    std::unique_ptr<Session> first(new Session(SimulatedCamera("CAM-FIRST")));
    std::unique_ptr<Session> second(new Session(SimulatedCamera("CAM-SECOND")));
    Status started = first->Start(true, true);
    ASSERT_TRUE(started.ok()) << started.text;
    started = second->Start(true, true);
    ASSERT_TRUE(started.ok()) << started.text;
    EXPECT_EQ(2, SharedDriver::Holders());
    EXPECT_NE(first->cookie(), second->cookie());
    // The reads alternate between the sessions, so a cookie or port mixed up after the other
    // session's call would return the wrong ID.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ("CAM-FIRST", ReadDeviceId(*first));
        EXPECT_EQ("CAM-SECOND", ReadDeviceId(*second));
    }
    const Result<std::vector<std::string>> ids = second->GetXmlIds();
    ASSERT_TRUE(ids.ok()) << ids.status().text;
    EXPECT_EQ(1u, ids->size());

    // The session that loaded the driver first goes first. The count falls from 2 to 1, and the
    // second session must still reach its camera, so the driver cannot depend on its first holder.
    first.reset();
    EXPECT_EQ(1, SharedDriver::Holders());
    EXPECT_EQ("CAM-SECOND", ReadDeviceId(*second));
    second.reset();
    EXPECT_EQ(0, SharedDriver::Holders());

    EXPECT_EQ(0, own.clpInitLib(nullptr, 800));
    EXPECT_EQ(0, own.clpCloseLib());
    own.Unload();
}

// Two states are tried: neither port nor driver, then an open port without a driver. The second
// shows that the port alone does not satisfy a probe.
TEST_F(SharedDriverTest, StepsBeforeTheDriverIsLoadedAreRefused) {
    Session session(SimulatedCamera("CAM-EARLY"));
    EXPECT_EQ(Status::Outcome::kBadRequest, session.Probe(true).outcome);
    EXPECT_EQ(Status::Outcome::kBadRequest, session.GetXmlIds().status().outcome);
    ASSERT_TRUE(session.OpenPort().ok());
    const Status probed = session.Probe(true);
    EXPECT_EQ(Status::Outcome::kBadRequest, probed.outcome);
    EXPECT_EQ("probing needs the driver loaded and the port open (LoadDriver, OpenPort)", probed.text);
    // Opening a port takes no share; the count stays 0 although the session has been used.
    EXPECT_EQ(0, SharedDriver::Holders());
}

TEST_F(SharedDriverTest, TwoCamerasFromTwoThreads) {
    // One camera raises the link for its download, the other does not; each
    // also reads and writes registers while the other works.
    struct Outcome {
        // Each thread fills its own Outcome, and the test thread reads them after the joins, so
        // the fields need no lock.
        std::string failure;
        uint32_t fastestRate = 0;
        std::string description;
    };
    // Counts the sessions that have finished starting, so that neither thread begins its rounds
    // while the other is still in Start.
    std::atomic<int> ready{0};
    const auto work = [&ready](const std::string& deviceId, const std::string& raiseTo, Outcome* outcome) {
        Session session(SimulatedCamera(deviceId));
        const Status started = session.Start(true, true);
        // Counted before the result is looked at: a thread whose start failed must still be
        // counted, or the other would spin in the loop below forever.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        if (!started.ok()) {
            outcome->failure = started.text;
            return;
        }
        // The loop ends after the first round that recorded a failure, so the text names the round
        // where things went wrong.
        for (int round = 0; round < 20 && outcome->failure.empty(); ++round) {
            const std::string read = ReadDeviceId(session);
            if (read != deviceId) outcome->failure = "read " + read + " in round " + std::to_string(round);
            // The first two bytes depend on the round and the camera: in round 5 CAM-ONE writes 5
            // and 'E', CAM-TWO writes 5 and 'O'. A write that reached the other camera, or a value
            // left from an earlier round, therefore fails the comparison.
            uint8_t value[8] = {static_cast<uint8_t>(round), static_cast<uint8_t>(deviceId.back()), 3, 4, 5, 6, 7, 8};
            uint8_t back[8] = {0};
            int32_t result = session.api().clpWriteRegister(&session.port(), session.cookie(), 0x14000, value, 8,
                                                            session.timeout());
            // The read back is skipped after a failed write, so the write's error is what counts
            // in the check below.
            if (result == 0) {
                result = session.api().clpReadRegister(&session.port(), session.cookie(), 0x14000, back, 8,
                                                       session.timeout());
            }
            if (result != 0 || memcmp(value, back, 8) != 0) outcome->failure = "register 0x14000 in round " + std::to_string(round);
        }
        // Forgets the rates seen so far, so that the value taken after the download speaks for the
        // download alone.
        session.port().ResetFastestRate();
        zelvar::host::DownloadRequest request;
        request.raiseTo = raiseTo;
        zelvar::host::DownloadedDescription downloaded;
        const Status status = zelvar::host::DownloadDescription(session, request, &downloaded);
        // An earlier failure from the rounds is kept, since it is nearer to the cause.
        if (!status.ok() && outcome->failure.empty()) outcome->failure = status.text;
        outcome->fastestRate = session.port().fastestRate();
        outcome->description = downloaded.text;
    };
    Outcome raised, plain;
    // The two calls differ in camera and raise: "max" must reach 921600, while the empty text asks
    // for no raise and must stay at 9600 even while the other thread's raise is under way.
    std::thread one(work, "CAM-ONE", "max", &raised);
    std::thread two(work, "CAM-TWO", "", &plain);
    one.join();
    two.join();
    EXPECT_EQ("", raised.failure);
    EXPECT_EQ("", plain.failure);
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_921600), raised.fastestRate);
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), plain.fastestRate);
    EXPECT_NE(std::string::npos, raised.description.find("<RegisterDescription"));
    // The same text over a raised and an unraised link shows that the change of rate lost or
    // altered nothing.
    EXPECT_EQ(raised.description, plain.description);
    // The raise was passed to the driver through this variable, so it must be gone once the
    // downloads are over.
    EXPECT_FALSE(EnvironmentHas(kMaxBaudRate));
}

// A port that notes, at every read the driver makes, whether the variable
// the call under way reads holds what the caller asked for.
class EnvironmentWitness final : public ISerial {
public:
    // ASSERT macros cannot be used in a constructor, because they return a value-less result from
    // the function; a failed setup is reported with EXPECT instead.
    EnvironmentWitness() {
        std::string error;
        EXPECT_TRUE(zelvar::sim::ApplySetup(zelvar::sim::CameraSetup(), camera_.camera(), &error)) << error;
        camera_.options().record = false;
    }
    // What the call under way should find: its variable (null: not looked
    // at) and the value (null: none set).
    void Expect(const char* variable, const char* value) {
        // The pointers are stored, not the text, so the strings must outlive the calls they
        // describe. The tests pass literals and the constants above.
        variable_ = variable;
        value_ = value;
    }
    // The check sits in the read because the driver reads the port during its call, while the
    // variable has to be in force. Looking after the call returned would be too late.
    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (variable_ != nullptr) {
            std::string found;
            const bool set = EnvironmentHas(variable_, &found);
            ++reads;
            // Wrong means set when it should be unset, the reverse, or set to another text. If a
            // variable is set while value_ is null, the first half is already true, so found is
            // not compared with a null pointer.
            if (set != (value_ != nullptr) || (set && found != value_)) {
                ++wrong;
                last = std::string(variable_) + (set ? "=" + found : " unset");
            }
        }
        return camera_.ReadBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        return camera_.WriteBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override { return camera_.GetSupportedBaudRates(rates); }
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        // A higher rate constant means a faster rate, 0x80 (921600) being above 0x10 (115200), so
        // the largest number is the fastest rate set. It is never reset, which matters to tests
        // that download twice.
        if (rate > fastest) fastest = rate;
        return camera_.SetBaudRate(rate);
    }

    // Plain counters: the thread using the port writes them, and the test reads them once that
    // thread is joined or on the same thread.
    int reads = 0, wrong = 0;
    uint32_t fastest = 0;
    std::string last;

private:
    zelvar::sim::SimSerial camera_;
    // Until Expect is called, the witness looks for the handle-all variable and expects it to be
    // unset.
    const char* variable_ = kHandleAll;
    const char* value_ = nullptr;
};

TEST_F(SharedDriverTest, EachCallSeesItsOwnParameters) {
    Result<std::unique_ptr<SharedDriver>> driver = SharedDriver::Open(zelvar_test::ModulePath(), nullptr, 800);
    ASSERT_TRUE(driver.ok()) << driver.status().text;
    // Refers to the object that driver owns, so it must not be used after driver is assigned again
    // below; both threads are joined by then.
    const SharedDriver& shared = **driver;
    // Probes with and without handle-all, downloads with and without a raise
    // (which cost the driver's wait after each rate change), on two threads.
    const auto work = [&shared](bool asking, EnvironmentWitness* port, std::string* failure) {
        for (int round = 0; round < 12 && failure->empty(); ++round) {
            // True in rounds 0 and 6, so a thread makes 12 probes but just 2 of the slow
            // downloads.
            const bool download = round % 6 == 0;
            char deviceId[512];
            uint32_t size = sizeof(deviceId);
            uint32_t cookie = 0;
            // Announced before the call, as the witness compares during it. The asking thread
            // expects "1" while the other expects no variable, although both probe at the same
            // time.
            port->Expect(kHandleAll, asking ? "1" : nullptr);
            int32_t result = shared.ProbeDevice(asking, port, "Zelvar#RQ5", deviceId, &size, &cookie, 500);
            if (result != 0) *failure = "probe: " + std::to_string(result);
            port->Expect(nullptr, nullptr);  // the size query reads neither variable
            uint32_t needed = 0;
            if (download && result == 0) {
                // With a null buffer the call reports the size needed and returns
                // CLP_ERR_BUFFER_TOO_SMALL, which is the expected result here, not a failure.
                result = shared.api().clpGetXMLDescription(port, cookie, nullptr, nullptr, &needed, 500);
                if (result != CLP_ERR_BUFFER_TOO_SMALL) *failure = "size: " + std::to_string(result);
                std::vector<char> text(needed);
                port->Expect(kMaxBaudRate, asking ? "max" : nullptr);
                result = shared.GetXmlDescription(asking ? "max" : "", port, cookie, nullptr, text.data(), &needed, 500);
                // Keeps a failure of the size query, which would otherwise be hidden by the
                // download error that follows from it.
                if (result != 0 && failure->empty()) *failure = "download: " + std::to_string(result);
            }
            shared.api().clpDisconnect(cookie);
        }
    };
    EnvironmentWitness asking, plain;
    std::string askingFailure, plainFailure;
    std::thread one(work, true, &asking, &askingFailure);
    std::thread two(work, false, &plain, &plainFailure);
    one.join();
    two.join();
    EXPECT_EQ("", askingFailure);
    EXPECT_EQ("", plainFailure);
    // Zero wrong reads would also hold if the witness had looked at nothing; the lower bound on
    // reads rules that out.
    EXPECT_GT(asking.reads, 100);
    EXPECT_GT(plain.reads, 100);
    EXPECT_EQ(0, asking.wrong) << asking.last;
    EXPECT_EQ(0, plain.wrong) << plain.last;
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_921600), asking.fastest);
    EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_9600), plain.fastest);

    // With the shares given back, the environment is the process's own again.
    driver = Status::Failed("closed");
    // The assignment above replaces the owned pointer with a status, which destroys the
    // SharedDriver and gives up its share before these checks.
    EXPECT_FALSE(EnvironmentHas(kHandleAll));
    EXPECT_FALSE(EnvironmentHas(kMaxBaudRate));
}

TEST_F(SharedDriverTest, WhatTheProcessSetStaysInEffectAndInPlace) {
    // Set before the driver is opened, so it stands for a value that came with the process.
    zelvar_test::SetEnvironment(kMaxBaudRate, "0x14");
    {
        // The share lives in an inner block, so it is given back before the variable is looked at
        // again below.
        Result<std::unique_ptr<SharedDriver>> driver = SharedDriver::Open(zelvar_test::ModulePath(), nullptr, 800);
        ASSERT_TRUE(driver.ok()) << driver.status().text;
        EnvironmentWitness port;
        char deviceId[512];
        uint32_t size = sizeof(deviceId);
        uint32_t cookie = 0;
        port.Expect(kHandleAll, "1");
        ASSERT_EQ(0, (*driver)->ProbeDevice(true, &port, "Zelvar#RQ5", deviceId, &size, &cookie, 500));
        port.Expect(nullptr, nullptr);
        uint32_t needed = 0;
        ASSERT_EQ(CLP_ERR_BUFFER_TOO_SMALL,
                  (*driver)->api().clpGetXMLDescription(&port, cookie, nullptr, nullptr, &needed, 500));
        std::vector<char> text(needed);
        // No raise asked for: the process's own value (115200) holds; then one asked for.
        port.Expect(kMaxBaudRate, "0x14");
        ASSERT_EQ(0, (*driver)->GetXmlDescription("", &port, cookie, nullptr, text.data(), &needed, 500));
        // The port was never asked for more than 115200, the rate of the code 0x14. This has to
        // come before the "max" download: fastest keeps the maximum, and 921600 would hide the
        // lower rate.
        EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_115200), port.fastest);
        port.Expect(kMaxBaudRate, "max");
        // The size goes in as the buffer's capacity and comes back as a length, so it is set to
        // the full capacity again before the second download.
        needed = static_cast<uint32_t>(text.size());
        ASSERT_EQ(0, (*driver)->GetXmlDescription("max", &port, cookie, nullptr, text.data(), &needed, 500));
        EXPECT_EQ(static_cast<uint32_t>(CLP_BAUD_921600), port.fastest);
        EXPECT_EQ(0, port.wrong) << port.last;
        (*driver)->api().clpDisconnect(cookie);
    }
    std::string value;
    // The "max" of the last download must have been taken back and the original text restored, not
    // merely the variable removed.
    EXPECT_TRUE(EnvironmentHas(kMaxBaudRate, &value));
    EXPECT_EQ("0x14", value);
    EXPECT_FALSE(EnvironmentHas(kHandleAll));
    zelvar_test::SetEnvironment(kMaxBaudRate, nullptr);
}

TEST_F(SharedDriverTest, AnotherDriverWaitsUntilTheSessionsClosed) {
    // A copy of the driver: another file, as a second installation would be.
    const std::string copy = testing::TempDir() + "shared_driver_copy_" + ZELVAR_MODULE_FILE_NAME;
    {
        // The inner block closes both streams, so the copy is flushed and complete before a
        // session tries to load it.
        std::ifstream from(zelvar_test::ModulePath(), std::ios::binary);
        std::ofstream to(copy, std::ios::binary);
        to << from.rdbuf();
        ASSERT_TRUE(to.good());
    }
    // Loading the driver is enough to take a share; this session needs no port to block the
    // others.
    std::unique_ptr<Session> holding(new Session(SimulatedCamera("CAM-A")));
    Status status = holding->LoadDriver();
    ASSERT_TRUE(status.ok()) << status.text;

    SessionSettings other = SimulatedCamera("CAM-B");
    other.library = copy;
    Session elsewhere(other);
    status = elsewhere.LoadDriver();
    EXPECT_EQ(Status::Outcome::kBadRequest, status.outcome);
    EXPECT_EQ("the sessions open in this process hold the driver " + zelvar_test::ModulePath() + "; " + copy +
                  " can be loaded once they are closed",
              status.text);

    SessionSettings louder = SimulatedCamera("CAM-C");
    // Same library file as the holder, so the threshold of 300 is the difference that gets this
    // session refused.
    louder.logThreshold = 300;
    Session logging(louder);
    status = logging.LoadDriver();
    EXPECT_EQ(Status::Outcome::kBadRequest, status.outcome);
    EXPECT_EQ("the sessions open in this process initialised the driver with another log callback or threshold; "
              "sessions open at the same time share them",
              status.text);
    // Both refused sessions leave the count at 1: a refusal takes no share.
    EXPECT_EQ(1, SharedDriver::Holders());

    holding.reset();
    // The session refused above is used again as it is, so a refusal must leave it able to start
    // once the holder is gone.
    status = elsewhere.Start(true, true);
    EXPECT_TRUE(status.ok()) << status.text;
    EXPECT_EQ("CAM-B", ReadDeviceId(elsewhere));
    // Closed by hand, so that the driver is let go before its file is removed.
    elsewhere.Close();
    remove(copy.c_str());
}

#ifdef ZELVAR_CAMSIM_PATH

// zelvar-camsim on a pseudo-terminal, stopped when its standard input closes.
class Camsim {
public:
    // Starts the child with its standard input and output on two pipes and waits for its first
    // output line, which is the terminal's path. Whatever fails on the way, path() stays empty,
    // and the test checks for that.
    Camsim() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The child must not keep the writing end of its own input: it would then never see the
        // input close, and the destructor would wait forever.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char program[] = ZELVAR_CAMSIM_PATH;
        char serial[] = "--serial";
        char id[] = "CAM-PTY";
        char* argv[] = {program, serial, id, nullptr};
        const bool spawned = posix_spawn(&pid_, program, &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // With the parent's copy closed, a child that exits without printing ends the read below
        // with end of file instead of blocking it.
        close(out[1]);
        input_ = in[1];
        // After a failed spawn the process ID is unspecified; -1 keeps the destructor from waiting
        // for it.
        if (!spawned) pid_ = -1;
        FILE* output = fdopen(out[0], "r");
        char line[256] = {0};
        if (output != nullptr && fgets(line, sizeof(line), output) != nullptr) path_ = line;
        if (output != nullptr) fclose(output);
        while (!path_.empty() && (path_.back() == '\n' || path_.back() == '\r')) path_.pop_back();
    }
    ~Camsim() {
        // The order matters: closing the input is what tells the child to stop, so waiting first
        // would block.
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& path() const { return path_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string path_;
};

TEST_F(SharedDriverTest, SimulatedCameraAndPseudoTerminalAtOnce) {
    // Declared before the sessions and so destroyed after them: the terminal stays alive until its
    // session has closed.
    Camsim camsim;
    ASSERT_FALSE(camsim.path().empty());
    SessionSettings onTerminal = SimulatedCamera("");
    // The port choice points the session at the child's terminal, so the ID it reads, CAM-PTY,
    // comes from the child's command line.
    onTerminal.port = zelvar::common::PortChoice::SerialDevice(camsim.path());
    Session inProcess(SimulatedCamera("CAM-SIM"));
    Session terminal(onTerminal);
    std::string terminalRead;
    std::thread reading([&] {
        const Status status = terminal.Start(true, true);
        // Holds either the ID or the text of the failed start, so one comparison after the join
        // covers both.
        terminalRead = status.ok() ? ReadDeviceId(terminal) : status.text;
    });
    Status status = inProcess.Start(true, true);
    ASSERT_TRUE(status.ok()) << status.text;
    const std::string simRead = ReadDeviceId(inProcess);
    reading.join();
    EXPECT_EQ("CAM-SIM", simRead);
    EXPECT_EQ("CAM-PTY", terminalRead);
}

#endif

}  // namespace
