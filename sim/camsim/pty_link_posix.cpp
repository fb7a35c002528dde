/*
 * Carries bytes between a pseudo-terminal and the simulated camera in a single-threaded poll loop.
 * Open prepares the pair and must succeed before Serve runs. What the host writes is read from the
 * master and passed to Heard, which feeds the camera's wire only when line and camera run at the
 * same rate, and each reply goes through Send back to the same master. The host's rate is read
 * from the terminal side's settings and kept in lineBit_, which WatchLine refreshes. Signals
 * become bytes in a pipe, so stopping is one more poll event and the destructor still gets to
 * clean up.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pty_link.h"
#include "sim_serial.h"
#include "sim_wire.h"

namespace zelvar::sim {

namespace {

// Read end first, write end second. It is global because a signal handler gets no context of its
// own, and it must be created before the handlers are installed.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write, which is allowed inside a signal handler. The byte's value means
// nothing; the loop only looks at whether the pipe is readable.
void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
}

// Pairs a link-rate bit with the termios constant for the same rate. The constants are system
// codes and cannot be assumed to equal the number of bits per second.
struct SpeedRow {
    uint32_t linkBit;
    speed_t speed;
};

// Searched in both directions, by SpeedOf and LineLinkBit, so each bit and each speed may appear
// only once. For example, 0x10 gives B115200 and B115200 gives 0x10.
const SpeedRow kSpeeds[8] = {
    {0x01, B9600}, {0x02, B19200}, {0x04, B38400}, {0x08, B57600},
    {0x10, B115200}, {0x20, B230400}, {0x40, B460800}, {0x80, B921600},
};

// A bit that is not in the table falls back to 9600 bit/s.
speed_t SpeedOf(uint32_t linkBit) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.linkBit == linkBit) return row.speed;
    }
    return B9600;
}

// The line rate the host has set on the terminal side; 0 for a rate the
// camera does not know.
uint32_t LineLinkBit(int terminal) {
    struct termios settings;
    // A failed query looks the same to callers as an unknown rate, and 0 matches no bit in the
    // table.
    if (tcgetattr(terminal, &settings) != 0) return 0;
    const speed_t speed = cfgetospeed(&settings);
    for (const SpeedRow& row : kSpeeds) {
        if (row.speed == speed) return row.linkBit;
    }
    return 0;
}

std::string RateText(uint32_t linkBit) {
    const uint32_t bitsPerSecond = zelvar::sim::BitsPerSecondForLinkBit(linkBit);
    return bitsPerSecond != 0 ? std::to_string(bitsPerSecond) + " bit/s" : std::string("an unknown rate");
}

// Messages go to standard error so that standard output carries nothing but the terminal's path,
// which a script can read from there.
void Say(const std::string& text) { fprintf(stderr, "zelvar-camsim: %s\n", text.c_str()); }

// Owns both descriptors and the symbolic link, but only borrows the camera and the settings, which
// must outlive it. Call Open once, and Serve only if Open returned 0.
class Server {
public:
    Server(zelvar::sim::Camera& camera, const LinkSettings& settings)
        : camera_(camera), wire_(camera), settings_(settings) {
        // The log is on only at the level where PrintFrames reads and clears it; below that,
        // PrintFrames returns before clearing.
        wire_.SetFrameLog(settings.verbosity >= 2);
    }
    // Also right after an Open that stopped halfway: descriptors still at -1 are skipped, and the
    // link is removed only if this object created it.
    ~Server() {
        if (!settings_.linkPath.empty() && linked_) unlink(settings_.linkPath.c_str());
        if (terminal_ >= 0) close(terminal_);
        if (master_ >= 0) close(master_);
    }

    // The link comes last, so it never points to a terminal that is not set up yet. A failure
    // returns at once and leaves the cleaning up to the destructor.
    int Open() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return Fail("cannot open a pseudo-terminal");
        char name[256];
        if (ptsname_r(master_, name, sizeof(name)) != 0) return Fail("cannot name the pseudo-terminal");
        path_ = name;
        // Without this, a write to a line whose buffer is full would block the whole loop, signals
        // included. The flags already set are kept.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Held open for the whole run: the line and its settings outlive each
        // host that opens and closes it, as a real serial line does.
        terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0) return Fail("cannot open " + path_);
        struct termios settings;
        if (tcgetattr(terminal_, &settings) != 0) return Fail("cannot read the terminal settings");
        // In its usual mode the terminal would echo the camera's answers back as if the host had
        // sent them, and would translate or act on some byte values. The protocol is binary, so
        // bytes must pass unchanged.
        cfmakeraw(&settings);
        // The line starts at the camera's own rate, so a host that leaves the rate alone is heard.
        cfsetispeed(&settings, SpeedOf(camera_.LinkBit()));
        cfsetospeed(&settings, SpeedOf(camera_.LinkBit()));
        if (tcsetattr(terminal_, TCSANOW, &settings) != 0) return Fail("cannot set the terminal settings");
        if (!settings_.linkPath.empty()) {
            struct stat info;
            // lstat looks at the link itself, so one left over from an earlier run is found even
            // if its terminal is gone. Anything other than a symbolic link stays, and symlink then
            // fails.
            if (lstat(settings_.linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(settings_.linkPath.c_str());
            if (symlink(path_.c_str(), settings_.linkPath.c_str()) != 0) return Fail("cannot create " + settings_.linkPath);
            linked_ = true;
        }
        lineBit_ = LineLinkBit(terminal_);
        return 0;
    }

    int Serve() {
        printf("%s\n", settings_.linkPath.empty() ? path_.c_str() : settings_.linkPath.c_str());
        // Standard output is block-buffered when it is a pipe, so without the flush a waiting
        // program would not see the path.
        fflush(stdout);
        // Ctrl-C reaches the program only in the foreground of its terminal.
        const bool foreground = isatty(STDIN_FILENO) == 1 && tcgetpgrp(STDIN_FILENO) == getpgrp();
        std::string stops = foreground ? "Ctrl-C" : "SIGTERM";
        if (settings_.watchStdin) stops += " or end of input";
        Say("camera " + camera_.IdentText(zelvar::sim::IdentRegister::ModelName) + " at " + RateText(camera_.LinkBit()) +
            " on " + path_ + (settings_.linkPath.empty() ? "" : " (" + settings_.linkPath + ")") + "; " + stops +
            " stops it");

        std::vector<uint8_t> buffer(4096);
        auto lastHeard = std::chrono::steady_clock::now();
        for (;;) {
            // Standard input is last so that leaving it out only takes a smaller count.
            struct pollfd fds[3] = {{master_, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            const nfds_t count = settings_.watchStdin ? 3 : 2;
            // Inside a frame the loop wakes every 5 ms to notice the 20 ms gap tested below: after
            // silence begins, the frame is dropped at about 25 ms. Otherwise 100 ms is enough to
            // notice a rate change without traffic.
            const int timeout = wire_.InFrame() ? 5 : 100;
            const int ready = poll(fds, count, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Fail("poll failed");
            }
            // Comes before the read so that bytes are judged by the rate just set. If a host
            // switches to 115200 and writes at once, lineBit_ is already 0x10 when Heard compares
            // it.
            WatchLine();
            if (fds[1].revents != 0) break;
            if (count == 3 && fds[2].revents != 0) {
                char scratch[256];
                // The input itself is thrown away, but it must be read, or poll would return at
                // once every time. Only its end or an error stops the camera.
                const ssize_t n = read(STDIN_FILENO, scratch, sizeof(scratch));
                if (n <= 0) break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const ssize_t n = read(master_, buffer.data(), buffer.size());
                if (n > 0) {
                    // Taken before Heard, which may sleep for a long time in real time.
                    lastHeard = std::chrono::steady_clock::now();
                    Heard(buffer.data(), static_cast<size_t>(n));
                    // In real time the last byte is heard when it has crossed the line.
                    if (settings_.realtime && rxFreeAt_ > lastHeard) lastHeard = rxFreeAt_;
                } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                    return Fail("reading the line failed");
                }
            } else if ((fds[0].revents & POLLHUP) != 0) {
                // Nobody but this program holds the line: wait for the next host.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // A frame cut short by a pause on the line is dropped, as the camera does after a gap.
            if (wire_.InFrame() && std::chrono::steady_clock::now() - lastHeard > std::chrono::milliseconds(20)) {
                wire_.LineIdle();
                PrintFrames();
            }
        }
        if (settings_.verbosity >= 1) {
            Say("stopped after " + std::to_string(wire_.FramesReceived()) + " frames");
        }
        return 0;
    }

private:
    // Call it directly after the failing call, while errno still belongs to it. The 1 it returns
    // becomes the exit status.
    int Fail(const std::string& what) {
        Say(what + ": " + strerror(errno));
        return 1;
    }

    // The rate is stored whatever the verbosity, because Heard and Send decide by lineBit_ whether
    // bytes get through.
    void WatchLine() {
        const uint32_t bit = LineLinkBit(terminal_);
        if (bit == lineBit_) return;
        lineBit_ = bit;
        if (settings_.verbosity >= 1) Say("line now at " + RateText(bit));
    }

    void Heard(const uint8_t* data, size_t size) {
        // In real time the host's bytes cross the line one after the other at its
        // rate, from when they were written (or when the line is free of the ones
        // before): byte i arrives (i + 1) byte times after that start, and an
        // answer starts after the byte that completed its command.
        const auto now = std::chrono::steady_clock::now();
        const auto begin = rxFreeAt_ > now ? rxFreeAt_ : now;
        const uint32_t bitsPerSecond = zelvar::sim::BitsPerSecondForLinkBit(lineBit_);
        auto arrival = [&](size_t i) {
            return begin + std::chrono::nanoseconds(zelvar::sim::WireTimeNs(i + 1, bitsPerSecond));
        };
        // Size must not be 0 here, which Serve ensures. Bytes at a wrong rate occupy the line too,
        // so this comes before the rate test.
        if (settings_.realtime) rxFreeAt_ = arrival(size - 1);
        if (lineBit_ != camera_.LinkBit()) {
            // Another rate than the camera's: it hears garbage and says nothing.
            wire_.LineNoise();
            if (settings_.verbosity >= 1) {
                Say("heard " + std::to_string(size) + " bytes at " + RateText(lineBit_) + " while running at " +
                    RateText(camera_.LinkBit()) + ": ignored");
            }
            return;
        }
        replies_.clear();
        wire_.Feed(data, size, replies_);
        PrintFrames();
        for (const zelvar::sim::CameraReply& reply : replies_) {
            // A time already past does not wait. With triggerByte 2, the answer starts three byte
            // times after begin.
            if (settings_.realtime) std::this_thread::sleep_until(arrival(reply.triggerByte));
            Send(reply);
        }
    }

    void Send(const zelvar::sim::CameraReply& reply) {
        if (settings_.realtime && reply.delayNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(reply.delayNs));
        // The host may have changed its rate while this side was sleeping, and the answer must
        // meet the line as it is now.
        WatchLine();
        // The reply brings its own rate, since Feed has already worked through the whole chunk and
        // the camera's current rate may be a later one.
        const uint32_t sendBit = zelvar::sim::LinkBitForCode(reply.rateCode);
        if (sendBit != lineBit_) {
            if (settings_.verbosity >= 1) Say("answer at " + RateText(sendBit) + " lost: the line runs at " + RateText(lineBit_));
        } else {
            if (settings_.realtime) {
                const uint64_t ns = zelvar::sim::WireTimeNs(reply.bytes.size(), zelvar::sim::BitsPerSecondForLinkBit(sendBit));
                std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
            }
            // A write may take only part: if 60 of 100 bytes go out, the next round offers the 40
            // from offset 60.
            size_t sent = 0;
            while (sent < reply.bytes.size()) {
                const ssize_t n = write(master_, reply.bytes.data() + sent, reply.bytes.size() - sent);
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    // Nobody reads the line and its buffer is full: the rest is lost.
                    if (settings_.verbosity >= 1) Say("line buffer full: answer dropped");
                    break;
                }
            }
        }
        if (reply.newRateCode != 0 && settings_.verbosity >= 1) {
            Say("camera now at " + RateText(zelvar::sim::LinkBitForCode(reply.newRateCode)));
        }
    }

    void PrintFrames() {
        if (settings_.verbosity < 2) return;
        for (const zelvar::sim::ReceivedFrame& frame : wire_.Frames()) Say(zelvar::sim::Describe(frame));
        wire_.ClearFrames();
    }

    zelvar::sim::Camera& camera_;
    zelvar::sim::CameraWire wire_;
    const LinkSettings& settings_;
    int master_ = -1;
    int terminal_ = -1;
    std::string path_;
    bool linked_ = false;
    // Link-rate bit last seen on the terminal side, 0 if unknown.
    uint32_t lineBit_ = 0;
    std::chrono::steady_clock::time_point rxFreeAt_;  // the host's last byte so far is heard then
    std::vector<zelvar::sim::CameraReply> replies_;
};

}  // namespace

// The pipe exists before the handlers, and the handlers before the link. A signal during Open
// therefore waits in the pipe and ends Serve at its first poll, and the destructor removes the
// link on return.
int ServePseudoTerminal(zelvar::sim::Camera& camera, const LinkSettings& settings) {
    if (pipe(g_signalPipe) != 0) {
        Say(std::string("cannot create a pipe: ") + strerror(errno));
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a closed output then fails with an error instead of ending the program before the
    // link is removed.
    signal(SIGPIPE, SIG_IGN);

    Server server(camera, settings);
    int status = server.Open();
    if (status == 0) status = server.Serve();
    return status;
}

}  // namespace zelvar::sim
