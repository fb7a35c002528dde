// The port the driver is handed: it forwards every call to the real port and
// keeps count of the bytes moved and of the link rates set, so that the tool
// can draw progress and report rates without looking inside the driver.
#ifndef ZELVAR_HOST_PORT_TAP_H
#define ZELVAR_HOST_PORT_TAP_H

#include <stdint.h>

#include <functional>

#include "zelvar/host/port.h"

namespace zelvar::host {

class TapPort final : public ISerial {
public:
    // onRate, when set, hears of every rate the port runs at, the first included.
    explicit TapPort(Port& inner, std::function<void(uint32_t linkBit)> onRate = nullptr);
    TapPort(const TapPort&) = delete;
    TapPort& operator=(const TapPort&) = delete;
    ~TapPort() = default;

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override;
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override;
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override;

    Port& inner() { return inner_; }
    const Port& inner() const { return inner_; }
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t bytesWritten() const { return bytesWritten_; }
    // The link-rate bit the port runs at (last set, or as opened); 0 when unknown.
    uint32_t rate() const { return rate_; }
    // The fastest rate set since the last ResetFastestRate (the current one included).
    uint32_t fastestRate() const { return fastest_; }
    void ResetFastestRate() { fastest_ = rate_; }
    // The length of the first ZIP entry (header, name, extra field and
    // compressed data) whose local header came by in a read response, or 0:
    // a description download is about that long on the wire.
    uint64_t zipEntryBytes() const { return zipEntryBytes_; }
    void ResetZipEntry() { zipEntryBytes_ = 0; }
    // The rates set (or opened at) since the last ResetRateRecord at which no
    // byte came back: where a detection found no camera.
    uint32_t silentRates() const { return tried_ & ~answered_; }
    void ResetRateRecord() { tried_ = rate_, answered_ = 0; }
    // Once the user interrupted the tool, every read and write fails with
    // kPortInterrupted, so that the driver stops at the next frame, and from
    // then on rate changes too, so that the port stays at the camera's rate;
    // while the tool puts the camera back, they pass again.
    void SetRestoring(bool restoring) { restoring_ = restoring; }
    // After an interruption cut a frame short, what the camera still sends of
    // its answer is read and dropped, once, before the first frame that puts
    // something back (call it while restoring).
    void DrainCutShortAnswer();
    // After an interruption was answered: reads, writes and rate changes
    // pass again, and the next interruption drains again.
    void ClearInterruption() { refused_ = drained_ = false; }
    // Called after every read and write that moved bytes.
    void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    int32_t Refuse() {
        refused_ = true;
        return kPortInterrupted;
    }

    Port& inner_;
    uint64_t bytesRead_ = 0;
    uint64_t bytesWritten_ = 0;
    uint32_t rate_;
    uint32_t fastest_;
    uint32_t tried_;
    uint32_t answered_ = 0;
    bool restoring_ = false;
    bool refused_ = false;
    bool drained_ = false;
    uint64_t zipEntryBytes_ = 0;
    std::function<void()> observer_;
    std::function<void(uint32_t)> onRate_;
};

}  // namespace zelvar::host

#endif
