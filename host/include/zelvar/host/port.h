// The serial ports the tool can hand to the driver: the simulated camera in
// this process, an OS serial port (termios, Win32 communications API), and a
// frame grabber's Camera Link serial library.
#ifndef ZELVAR_HOST_PORT_H
#define ZELVAR_HOST_PORT_H

#include <stdint.h>

#include <memory>
#include <string>

#include "ZelvarCLProtocol.h"
#include "camera_setup.h"
#include "zelvar/common/link_rates.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

// Failure codes of the tool's own ports, passed through the driver unchanged.
inline constexpr int32_t kPortIoError = -39001;          // the OS refused a read or write
inline constexpr int32_t kPortRateNotSupported = -39002;  // SetBaudRate: not a rate this port runs
inline constexpr int32_t kPortBadArgument = -39003;       // null buffer or count
inline constexpr int32_t kPortInterrupted = -39004;       // the user interrupted the tool (Ctrl-C, SIGTERM)

// Link-rate bit to bit/s and back, and the text of a set of them (link_rates.h).
using zelvar::common::BitsPerSecondOf;
using zelvar::common::LinkBitOf;
using zelvar::common::DescribeRates;
// The text of a serial device port's own failure code, empty for other codes.
std::string SerialPortErrorText(const std::string& device, const std::string& lastError, int32_t code);

class Port : public ISerial {
public:
    virtual ~Port() = default;
    // How the user named the port, for messages.
    virtual std::string Name() const = 0;
    // A text for a failure code this port returned, empty when the code is not the port's.
    virtual std::string ErrorText(int32_t code) const = 0;
    // The link-rate bit the port runs at when opened; 0 when it cannot tell.
    virtual uint32_t OpeningRate() const = 0;
};

struct SimPortOptions {
    zelvar::sim::CameraSetup camera;
    bool realtime = false;  // pace the simulated link at its rate
    std::string wireLog;    // when set, every frame the camera received is listed in this file at the end
};

// Opening a port gives the port, or why not: Status::Outcome::kBadRequest
// when its options are wrong, kFailed when it cannot be opened (missing,
// busy, denied, not a port).
Result<std::unique_ptr<Port>> OpenSimPort(const SimPortOptions& options);
// device: /dev/ttyUSB0, COM3, ...
Result<std::unique_ptr<Port>> OpenOsSerialPort(const std::string& device);
// library: path of the Camera Link serial library; index: its port number.
// *detail, when given, says how the port reads.
Result<std::unique_ptr<Port>> OpenClSerialPort(const std::string& library, uint32_t index,
                                               std::string* detail = nullptr);

}  // namespace zelvar::host

#endif
