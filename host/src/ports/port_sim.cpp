// The simulated camera in this process: the driver talks to it through the
// simulator's ISerial, on its virtual clock (instant), or paced in real time.
#include <stdio.h>

#include <chrono>

#include "zelvar/host/port.h"
#include "sim_serial.h"

namespace zelvar::host {

namespace {

class SimPort final : public Port {
public:
    SimPort(bool realtime, const std::string& wireLog) : realtime_(realtime), wireLog_(wireLog) {
        serial_.options().record = false;
        serial_.wire().SetFrameLog(!wireLog.empty());
    }
    ~SimPort() override { WriteWireLog(); }

    zelvar::sim::SimSerial& serial() { return serial_; }

    void StartPacing() {
        if (!realtime_) return;
        serial_.SetRealTimePacing(true);
        wallStart_ = std::chrono::steady_clock::now();
        virtualStart_ = serial_.NowNs();
    }

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        CatchUp();
        return serial_.ReadBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        CatchUp();
        return serial_.WriteBytes(buffer, count, timeoutMs);
    }
    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override { return serial_.GetSupportedBaudRates(rates); }
    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        CatchUp();
        return serial_.SetBaudRate(rate);
    }

    std::string Name() const override { return "sim"; }
    std::string ErrorText(int32_t code) const override {
        if (code == zelvar::sim::kPortErrorUnsupportedRate) return "the simulated port does not run this rate";
        if (code == zelvar::sim::kPortErrorBadArgument) return "null buffer or count passed to the simulated port";
        return {};
    }
    uint32_t OpeningRate() const override { return serial_.PortRate(); }

private:
    void WriteWireLog() {
        if (wireLog_.empty()) return;
        FILE* file = fopen(wireLog_.c_str(), "w");
        if (file == nullptr) return;
        for (const zelvar::sim::ReceivedFrame& frame : serial_.wire().Frames()) fprintf(file, "%s\n", zelvar::sim::Describe(frame).c_str());
        fclose(file);
    }

    // With pacing, time the host spends between port calls (its own sleeps
    // included) passes on the simulated line as well.
    void CatchUp() {
        if (!realtime_) return;
        const uint64_t wall = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart_).count());
        const uint64_t simulated = serial_.NowNs() - virtualStart_;
        if (wall > simulated) serial_.AdvanceClockNs(wall - simulated);
    }

    zelvar::sim::SimSerial serial_;
    bool realtime_;
    std::string wireLog_;
    std::chrono::steady_clock::time_point wallStart_;
    uint64_t virtualStart_ = 0;
};

}  // namespace

Result<std::unique_ptr<Port>> OpenSimPort(const SimPortOptions& options) {
    std::unique_ptr<SimPort> sim(new SimPort(options.realtime, options.wireLog));
    std::string error;
    if (!zelvar::sim::CheckSetup(options.camera, "sim-", &error)) return Status::BadRequest(error);
    // A description file that cannot be read is a failure, not a wrong command line.
    if (!zelvar::sim::ApplySetup(options.camera, sim->serial().camera(), &error)) return Status::Failed(error);
    sim->StartPacing();
    return std::unique_ptr<Port>(std::move(sim));
}

}  // namespace zelvar::host
