// A serial device through termios: /dev/ttyUSB0, /dev/ttyS0, a pseudo-terminal.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "ports.h"

namespace zclp {

namespace {

// Pairs a link rate bit with its termios speed, so that both lookups and the probing in Configure
// work from one table.
struct SpeedRow {
    uint32_t linkBit;
    speed_t speed;
};

const SpeedRow kSpeeds[8] = {
    {CLP_BAUD_9600, B9600},     {CLP_BAUD_19200, B19200},   {CLP_BAUD_38400, B38400},   {CLP_BAUD_57600, B57600},
    {CLP_BAUD_115200, B115200}, {CLP_BAUD_230400, B230400}, {CLP_BAUD_460800, B460800}, {CLP_BAUD_921600, B921600},
};

// Gives 0 for a speed outside the table; Configure then finds no match in supported_ and falls
// back to 9600.
uint32_t LinkBitOfSpeed(speed_t speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.speed == speed) return row.linkBit;
    }
    return 0;
}

// Compares the whole value, so a mask combining several rates matches no row. *speed is left
// untouched on failure.
bool SpeedOfLinkBit(uint32_t linkBit, speed_t* speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.linkBit == linkBit) {
            *speed = row.speed;
            return true;
        }
    }
    return false;
}

// Rounds down to whole milliseconds and never goes below 0, which the read and write loops take as
// time expired.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Owns the descriptor from construction on and closes it when destroyed. Configure must succeed
// before the port is used, since it fills supported_ and sets the line up for the polling loops.
class TermiosPort final : public Port {
public:
    TermiosPort(std::string device, int fd) : device_(std::move(device)), fd_(fd) {}
    ~TermiosPort() override { close(fd_); }

    // Raw 8N1 without flow control; learns which rates the OS accepts by
    // setting each and reading it back, then runs at the line's current rate
    // if it is one of them, else at 9600.
    bool Configure(std::string* error) {
        struct termios settings;
        if (tcgetattr(fd_, &settings) != 0) {
            *error = device_ + ": not a serial device (" + strerror(errno) + ")";
            return false;
        }
        // Taken before the probing below, which changes the line's speed.
        const uint32_t current = LinkBitOfSpeed(cfgetospeed(&settings));
        cfmakeraw(&settings);
        // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD
        // enables the receiver.
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        settings.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With both at 0, read returns at once with whatever has arrived; the waiting is left to
        // poll.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        for (const SpeedRow& row : kSpeeds) {
            struct termios trial = settings;
            struct termios check;
            // tcsetattr reports success when it could make just some of the changes, so only
            // reading the speed back proves that the rate took effect.
            if (cfsetispeed(&trial, row.speed) == 0 && cfsetospeed(&trial, row.speed) == 0 &&
                tcsetattr(fd_, TCSANOW, &trial) == 0 && tcgetattr(fd_, &check) == 0 &&
                cfgetospeed(&check) == row.speed) {
                supported_ |= row.linkBit;
            }
        }
        if (supported_ == 0) {
            *error = device_ + ": the OS accepts none of the rates 9600 to 921600 bit/s";
            return false;
        }
        // A line found at an accepted 115200 stays there; one at 300 has no row, so current is 0
        // and 9600 is chosen.
        rate_ = (current & supported_) != 0 ? current : static_cast<uint32_t>(CLP_BAUD_9600);
        speed_t speed = B9600;
        SpeedOfLinkBit(rate_, &speed);
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
            *error = device_ + ": cannot configure the line (" + strerror(errno) + ")";
            return false;
        }
        // Drops input and output queued before this point, including anything received while the
        // rates were being tried.
        tcflush(fd_, TCIOFLUSH);
        return true;
    }

    // A timeout is not an error: if 10 bytes are wanted and 4 arrive in time, it returns 0 with
    // *count set to 4.
    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (buffer == nullptr || count == nullptr) return kPortBadArgument;
        const uint32_t wanted = *count;
        uint32_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < wanted) {
            const ssize_t n = read(fd_, buffer + got, wanted - got);
            if (n > 0) {
                got += static_cast<uint32_t>(n);
                continue;
            }
            // A result of 0 means no data yet, as EAGAIN does, and falls through to the wait.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return Failed("read");
            const int wait = RemainingMs(deadline);
            // Checked after the read, so a timeout of 0 still collects bytes already queued.
            if (wait == 0) break;
            struct pollfd poller = {fd_, POLLIN, 0};
            const int ready = poll(&poller, 1, wait);
            // A signal during the wait is no failure; the loop reads again and waits only for the
            // time left.
            if (ready < 0 && errno != EINTR) return Failed("poll");
            // A hang-up counts only when nothing is readable, so bytes that arrived before it are
            // still delivered.
            if (ready > 0 && (poller.revents & POLLIN) == 0 && (poller.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                // poll reports these conditions in revents, not errno, so Failed needs a value set
                // for its message.
                errno = EIO;
                return Failed("read");
            }
        }
        *count = got;
        return 0;
    }

    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (buffer == nullptr || count == nullptr) return kPortBadArgument;
        const uint32_t total = *count;
        uint32_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (sent < total) {
            const ssize_t n = write(fd_, buffer + sent, total - sent);
            if (n > 0) {
                sent += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return Failed("write");
            // The deadline covers the whole buffer and is not renewed by partial writes.
            const int wait = RemainingMs(deadline);
            if (wait == 0) {
                // Unlike a short read, a short write is an error; *count still tells how much the
                // OS accepted.
                lastError_ = "write timed out after " + std::to_string(sent) + " of " + std::to_string(total) + " bytes";
                *count = sent;
                return kPortIoError;
            }
            struct pollfd poller = {fd_, POLLOUT, 0};
            if (poll(&poller, 1, wait) < 0 && errno != EINTR) return Failed("poll");
        }
        *count = sent;
        return 0;
    }

    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override {
        if (rates == nullptr) return kPortBadArgument;
        *rates = supported_;
        return 0;
    }

    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        speed_t speed;
        // Accepts only a single rate that Configure saw take effect.
        if ((rate & supported_) == 0 || !SpeedOfLinkBit(rate, &speed)) return kPortRateNotSupported;
        struct termios settings;
        if (tcgetattr(fd_, &settings) != 0) return Failed("tcgetattr");
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        // Bytes still queued go out at the old rate first.
        if (tcsetattr(fd_, TCSADRAIN, &settings) != 0) return Failed("tcsetattr");
        rate_ = rate;
        return 0;
    }

    std::string Name() const override { return device_; }

    std::string ErrorText(int32_t code) const override { return SerialPortErrorText(device_, lastError_, code); }

    // Follows rate_, which a successful SetBaudRate changes; ask before any rate change to get the
    // one Configure chose.
    uint32_t OpeningRate() const override { return rate_; }

private:
    // Reads errno, so call it straight after the failing call, before anything else can change it.
    int32_t Failed(const char* what) {
        lastError_ = std::string(what) + " failed: " + strerror(errno);
        return kPortIoError;
    }

    std::string device_;
    int fd_;
    uint32_t supported_ = 0;
    uint32_t rate_ = 0;
    // Text of the latest failure, passed on by ErrorText; a later success does not clear it.
    std::string lastError_;
};

}  // namespace

// Returns 0 with *port set, 2 when the name does not lead to a serial device, and 1 when the
// device cannot be opened, locked or configured.
int OpenOsSerialPort(const std::string& name, std::unique_ptr<Port>* port, std::string* error) {
    // "ttyUSB0" names /dev/ttyUSB0 unless a file of that name is at hand.
    struct stat info;
    const std::string device =
        name.find('/') == std::string::npos && stat(name.c_str(), &info) != 0 ? "/dev/" + name : name;
    // O_NONBLOCK keeps open from waiting for a carrier and lets the poll loops enforce their
    // timeouts; O_NOCTTY keeps the line from becoming the program's controlling terminal.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved because building the message may change errno, and the return value depends on it.
        const int reason = errno;
        *error = "cannot open " + device + ": " + strerror(reason);
        return reason == ENOENT || reason == ENOTDIR || reason == EISDIR || reason == ENXIO || reason == ENODEV ? 2 : 1;
    }
    if (!isatty(fd)) {
        close(fd);
        *error = device + " is not a serial device";
        return 2;
    }
    // Advisory: keeps two cooperating programs off one line.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        *error = device + " is in use by another program";
        return 1;
    }
    // The port owns fd from here, so a failed Configure closes it, and with it the lock, on
    // return.
    std::unique_ptr<TermiosPort> serial(new TermiosPort(device, fd));
    if (!serial->Configure(error)) return 1;
    *port = std::move(serial);
    return 0;
}

}  // namespace zclp
