// A serial device through the Win32 communications API: COM3, \\.\COM12.
#include <windows.h>

#include "zelvar/host/port.h"

namespace zelvar::host {

namespace {

std::string SystemMessage(DWORD code) {
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  sizeof(text), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    if (length == 0) return "error " + std::to_string(code);
    return std::string(text, length) + " (error " + std::to_string(code) + ")";
}

class CommPort final : public Port {
public:
    CommPort(std::string device, HANDLE handle) : device_(std::move(device)), handle_(handle) {}
    ~CommPort() override { CloseHandle(handle_); }

    // 8N1 without flow control; learns which rates the driver of the port
    // accepts by setting each, then runs at the current rate if it is one of
    // them, else at 9600.
    bool Configure(std::string* error) {
        DCB dcb;
        ZeroMemory(&dcb, sizeof(dcb));
        dcb.DCBlength = sizeof(dcb);
        if (!GetCommState(handle_, &dcb)) {
            *error = device_ + ": not a serial device (" + SystemMessage(GetLastError()) + ")";
            return false;
        }
        const DWORD current = dcb.BaudRate;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        for (const zelvar::common::LinkRate& row : zelvar::common::kLinkRates) {
            DCB trial = dcb;
            trial.BaudRate = row.bitsPerSecond;
            DCB check;
            ZeroMemory(&check, sizeof(check));
            check.DCBlength = sizeof(check);
            if (SetCommState(handle_, &trial) && GetCommState(handle_, &check) && check.BaudRate == trial.BaudRate) {
                supported_ |= row.linkBit;
            }
        }
        if (supported_ == 0) {
            *error = device_ + ": the port accepts none of the rates 9600 to 921600 bit/s";
            return false;
        }
        rate_ = CLP_BAUD_9600;
        if ((supported_ & LinkBitOf(current)) != 0) rate_ = LinkBitOf(current);
        dcb.BaudRate = BitsPerSecondOf(rate_);
        if (!SetCommState(handle_, &dcb)) {
            *error = device_ + ": cannot configure the line (" + SystemMessage(GetLastError()) + ")";
            return false;
        }
        SetupComm(handle_, 4096, 4096);
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return true;
    }

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (buffer == nullptr || count == nullptr) return kPortBadArgument;
        COMMTIMEOUTS timeouts = timeouts_;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        if (timeoutMs == 0) {
            timeouts.ReadIntervalTimeout = MAXDWORD;  // what has arrived, at once
            timeouts.ReadTotalTimeoutConstant = 0;
        } else {
            timeouts.ReadIntervalTimeout = 0;
            timeouts.ReadTotalTimeoutConstant = timeoutMs;  // all asked for, or what came in time
        }
        if (!UseTimeouts(timeouts)) return Failed("SetCommTimeouts");
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, *count, &got, nullptr)) return Failed("ReadFile");
        *count = got;
        return 0;
    }

    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (buffer == nullptr || count == nullptr) return kPortBadArgument;
        COMMTIMEOUTS timeouts = timeouts_;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = timeoutMs;
        if (!UseTimeouts(timeouts)) return Failed("SetCommTimeouts");
        DWORD sent = 0;
        if (!WriteFile(handle_, buffer, *count, &sent, nullptr)) return Failed("WriteFile");
        if (sent < *count) {
            lastError_ = "write timed out after " + std::to_string(sent) + " of " + std::to_string(*count) + " bytes";
            *count = sent;
            return kPortIoError;
        }
        return 0;
    }

    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override {
        if (rates == nullptr) return kPortBadArgument;
        *rates = supported_;
        return 0;
    }

    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        const uint32_t bitsPerSecond = BitsPerSecondOf(rate);
        if ((rate & supported_) == 0 || bitsPerSecond == 0) return kPortRateNotSupported;
        DCB dcb;
        ZeroMemory(&dcb, sizeof(dcb));
        dcb.DCBlength = sizeof(dcb);
        if (!GetCommState(handle_, &dcb)) return Failed("GetCommState");
        dcb.BaudRate = bitsPerSecond;
        if (!SetCommState(handle_, &dcb)) return Failed("SetCommState");
        rate_ = rate;
        return 0;
    }

    std::string Name() const override { return device_; }

    std::string ErrorText(int32_t code) const override { return SerialPortErrorText(device_, lastError_, code); }

    uint32_t OpeningRate() const override { return rate_; }

private:
    // Reads and writes mostly repeat the timeouts of the call before; the port's
    // driver is asked only when they change (a call into the kernel each time).
    bool UseTimeouts(const COMMTIMEOUTS& timeouts) {
        if (timeoutsKnown_ && SameTimeouts(timeouts, timeouts_)) return true;
        timeoutsKnown_ = false;
        if (!SetCommTimeouts(handle_, const_cast<COMMTIMEOUTS*>(&timeouts))) return false;
        timeouts_ = timeouts;
        timeoutsKnown_ = true;
        return true;
    }

    static bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
        return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
               a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
               a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
               a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
               a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
    }

    int32_t Failed(const char* what) {
        lastError_ = std::string(what) + " failed: " + SystemMessage(GetLastError());
        return kPortIoError;
    }

    std::string device_;
    HANDLE handle_;
    uint32_t supported_ = 0;
    uint32_t rate_ = 0;
    COMMTIMEOUTS timeouts_ = {0, 0, 0, 0, 0};
    bool timeoutsKnown_ = false;  // timeouts_ is what the port runs with
    std::string lastError_;
};

}  // namespace

Result<std::unique_ptr<Port>> OpenOsSerialPort(const std::string& device) {
    // COM10 and above open only in the device namespace; it works for COM1 to COM9 as well.
    const std::string path = device.compare(0, 4, "\\\\.\\") == 0 ? device : "\\\\.\\" + device;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD reason = GetLastError();
        if (reason == ERROR_ACCESS_DENIED || reason == ERROR_SHARING_VIOLATION) {
            return Status::Failed(device + " is in use by another program");
        }
        return Status::Failed("cannot open " + device + ": " + SystemMessage(reason));
    }
    std::unique_ptr<CommPort> serial(new CommPort(device, handle));
    std::string error;
    if (!serial->Configure(&error)) return Status::Failed(error);
    return std::unique_ptr<Port>(std::move(serial));
}

}  // namespace zelvar::host
