// A serial device through termios: /dev/ttyUSB0, /dev/ttyS0, a pseudo-terminal.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <chrono>

#include "zelvar/host/port.h"

namespace zelvar::host {

namespace {

struct SpeedRow {
    uint32_t linkBit;
    speed_t speed;
};

const SpeedRow kSpeeds[8] = {
    {CLP_BAUD_9600, B9600},     {CLP_BAUD_19200, B19200},   {CLP_BAUD_38400, B38400},   {CLP_BAUD_57600, B57600},
    {CLP_BAUD_115200, B115200}, {CLP_BAUD_230400, B230400}, {CLP_BAUD_460800, B460800}, {CLP_BAUD_921600, B921600},
};

uint32_t LinkBitOfSpeed(speed_t speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.speed == speed) return row.linkBit;
    }
    return 0;
}

bool SpeedOfLinkBit(uint32_t linkBit, speed_t* speed) {
    for (const SpeedRow& row : kSpeeds) {
        if (row.linkBit == linkBit) {
            *speed = row.speed;
            return true;
        }
    }
    return false;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string ProcessName(long pid) {
    std::string name = "process " + std::to_string(pid);
    if (FILE* comm = fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
        char text[64] = {0};
        if (fgets(text, sizeof(text), comm) != nullptr) {
            std::string command = text;
            while (!command.empty() && command.back() == '\n') command.pop_back();
            if (!command.empty()) name = command + " (process " + std::to_string(pid) + ")";
        }
        fclose(comm);
    }
    return name;
}

// The programs other than this one that hold the device open, as "name
// (process N)"; empty when none is known (or /proc cannot tell).
std::string HoldersOf(const std::string& device) {
    char target[PATH_MAX];
    if (realpath(device.c_str(), target) == nullptr) return {};
    std::string holders;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return {};
    const long self = static_cast<long>(getpid());
    while (const struct dirent* process = readdir(processes)) {
        char* end = nullptr;
        const long pid = strtol(process->d_name, &end, 10);
        if (end == process->d_name || *end != '\0' || pid == self) continue;
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (const struct dirent* fd = readdir(fds)) {
            char link[PATH_MAX];
            const ssize_t length = readlink((fdFolder + "/" + fd->d_name).c_str(), link, sizeof(link) - 1);
            if (length > 0 && std::string(link, static_cast<size_t>(length)) == target) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        if (!holders.empty()) holders += ", ";
        holders += ProcessName(pid);
    }
    closedir(processes);
    return holders;
}

// The program holding the advisory lock on the open device, from /proc/locks;
// empty when it cannot tell.
std::string LockHolderOf(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return {};
    FILE* locks = fopen("/proc/locks", "r");
    if (locks == nullptr) return {};
    std::string holder;
    char line[256];
    while (holder.empty() && fgets(line, sizeof(line), locks) != nullptr) {
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%lu", kind, mode, access, &pid, &major, &minor, &inode) == 7 &&
            strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long>(info.st_ino) &&
            major == major(info.st_dev) && minor == minor(info.st_dev) && pid > 0) {
            holder = ProcessName(pid);
        }
    }
    fclose(locks);
    return holder;
}

class TermiosPort final : public Port {
public:
    TermiosPort(std::string device, int fd) : device_(std::move(device)), fd_(fd) {}
    ~TermiosPort() override {
#ifdef __linux__
        if (lowLatencySet_) {
            struct serial_struct serial;
            if (ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
                serial.flags &= ~ASYNC_LOW_LATENCY;
                ioctl(fd_, TIOCSSERIAL, &serial);
            }
        }
#endif
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }

    // USB serial adapters hold received bytes back by their latency timer;
    // low-latency mode hands them over at once. Refused by many drivers (and
    // meaningless on a pseudo-terminal): then nothing changes.
    void AskForLowLatency() {
#ifdef __linux__
        struct serial_struct serial;
        if (ioctl(fd_, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) return;
        serial.flags |= ASYNC_LOW_LATENCY;
        lowLatencySet_ = ioctl(fd_, TIOCSSERIAL, &serial) == 0;
#endif
    }

    // Raw 8N1 without flow control; learns which rates the OS accepts by
    // setting each and reading it back, then runs at the line's current rate
    // if it is one of them, else at 9600.
    bool Configure(std::string* error) {
        struct termios settings;
        if (tcgetattr(fd_, &settings) != 0) {
            *error = device_ + ": not a serial device (" + strerror(errno) + ")";
            return false;
        }
        const uint32_t current = LinkBitOfSpeed(cfgetospeed(&settings));
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        settings.c_iflag &= ~(IXON | IXOFF | IXANY);
        // Reads never wait inside the terminal driver: each returns what has
        // arrived, and poll wakes the tool the moment more comes, so a read
        // ends as soon as the bytes it needs are there (no inter-byte timer).
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        for (const SpeedRow& row : kSpeeds) {
            struct termios trial = settings;
            struct termios check;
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
        rate_ = (current & supported_) != 0 ? current : static_cast<uint32_t>(CLP_BAUD_9600);
        speed_t speed = B9600;
        SpeedOfLinkBit(rate_, &speed);
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        if (tcsetattr(fd_, TCSANOW, &settings) != 0) {
            *error = device_ + ": cannot configure the line (" + strerror(errno) + ")";
            return false;
        }
        tcflush(fd_, TCIOFLUSH);
        return true;
    }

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
            if (n < 0 && errno != EAGAIN && errno != EINTR) return Failed("read");
            const int wait = RemainingMs(deadline);
            if (wait == 0) break;
            struct pollfd poller = {fd_, POLLIN, 0};
            const int ready = poll(&poller, 1, wait);
            if (ready < 0 && errno != EINTR) return Failed("poll");
            if (ready > 0 && (poller.revents & POLLIN) == 0 && (poller.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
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
            const int wait = RemainingMs(deadline);
            if (wait == 0) {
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

    uint32_t OpeningRate() const override { return rate_; }

private:
    int32_t Failed(const char* what) {
        lastError_ = std::string(what) + " failed: " + strerror(errno);
        return kPortIoError;
    }

    std::string device_;
    int fd_;
    bool lowLatencySet_ = false;
    uint32_t supported_ = 0;
    uint32_t rate_ = 0;
    std::string lastError_;
};

}  // namespace

Result<std::unique_ptr<Port>> OpenOsSerialPort(const std::string& name) {
    // "ttyUSB0" names /dev/ttyUSB0 unless a file of that name is at hand.
    struct stat info;
    const std::string device =
        name.find('/') == std::string::npos && stat(name.c_str(), &info) != 0 ? "/dev/" + name : name;
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        std::string error = "cannot open " + device + ": " + strerror(reason);
        if (reason == EACCES || reason == EPERM) {
            error += " (your user needs read and write access to " + device +
                     "; on Debian, join the group that owns it, usually dialout: sudo adduser $USER dialout, "
                     "then log in again)";
        } else if (reason == EBUSY) {
            const std::string holders = HoldersOf(device);
            error += holders.empty() ? " (another program holds it exclusively)" : " (held by " + holders + ")";
        }
        return Status::Failed(error);
    }
    if (!isatty(fd)) {
        close(fd);
        return Status::Failed(device + " is not a serial device");
    }
    // The line is this program's alone while it runs: the advisory lock keeps
    // cooperating programs off, exclusive mode any other open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::string holder = LockHolderOf(fd);
        close(fd);
        return Status::Failed(device + " is in use by " + (holder.empty() ? std::string("another program") : holder));
    }
    ioctl(fd, TIOCEXCL);
    std::unique_ptr<TermiosPort> serial(new TermiosPort(device, fd));
    serial->AskForLowLatency();
    std::string error;
    if (!serial->Configure(&error)) return Status::Failed(error);
    return std::unique_ptr<Port>(std::move(serial));
}

}  // namespace zelvar::host
