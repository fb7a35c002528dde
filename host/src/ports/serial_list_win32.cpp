// The serial devices of a Windows machine: the COM ports the system knows.
#include <windows.h>

#include "zelvar/host/serial_devices.h"

namespace zelvar::host {

std::vector<SerialDevice> ListSerialDevices() {
    std::vector<SerialDevice> devices;
    char target[1024];
    for (int n = 1; n <= 256; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (QueryDosDeviceA(name.c_str(), target, sizeof(target)) != 0) devices.push_back({name, target});
    }
    return devices;
}

}  // namespace zelvar::host
