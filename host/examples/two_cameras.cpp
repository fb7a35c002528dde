// Two cameras at once, one session each, each on a thread of its own: two
// simulated cameras here; a serial device or a Camera Link serial library's
// port is one more PortChoice. The sessions share the driver the process
// loaded (found as zelvar-clp finds it; here the one beside the program).
#include <stdio.h>

#include <string>
#include <thread>

#include "zelvar/host/session.h"

namespace {

using zelvar::common::PortChoice;
using zelvar::host::Session;
using zelvar::host::SessionSettings;
using zelvar::host::Status;

// Probes and connects, then reads the camera's device ID text (0x508).
std::string Identify(const std::string& serial) {
    SessionSettings settings;
    settings.port = PortChoice::Sim();  // or PortChoice::SerialDevice("/dev/ttyUSB0")
    settings.sim.camera.deviceId = serial;
    settings.events.warning = [](const std::string& text) { fprintf(stderr, "warning: %s\n", text.c_str()); };
    Session session(settings);
    const Status started = session.Start(/*requireSupported=*/true, /*connect=*/true);
    if (!started.ok()) return "failed: " + started.text;
    char text[33] = {0};
    const int32_t result = session.api().clpReadRegister(&session.port(), session.cookie(), 0x508,
                                                         reinterpret_cast<uint8_t*>(text), 32, session.timeout());
    if (result != 0) return "failed: " + session.Failure("reading the device ID", result).text;
    return session.deviceId() + " says " + text;
}

}  // namespace

int main() {
    std::string first, second;
    std::thread one([&first] { first = Identify("CAM-1"); });
    std::thread two([&second] { second = Identify("CAM-2"); });
    one.join();
    two.join();
    printf("%s\n%s\n", first.c_str(), second.c_str());
    return first.compare(0, 7, "failed:") != 0 && second.compare(0, 7, "failed:") != 0 ? 0 : 1;
}
