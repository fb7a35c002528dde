// The serial devices of a Linux machine, from /dev and /sys.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "zelvar/host/serial_devices.h"

namespace zelvar::host {

namespace {

// A folder that cannot be opened gives an empty list, so a machine without /dev/serial/by-id needs
// no special case.
std::vector<std::string> Names(const char* folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder);
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".." along with hidden entries.
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;  // ttyS2 before ttyS10
    });
    return names;
}

// Gives the first line, up to 255 characters, without trailing spaces. An unreadable file and an
// empty one look the same to the caller.
std::string ReadLine(const std::string& path) {
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    char line[256] = "";
    if (fgets(line, sizeof(line), file) == nullptr) line[0] = '\0';
    fclose(file);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The USB adapter's maker and product as sysfs has them, or empty.
std::string UsbDescription(const std::string& name) {
    char resolved[PATH_MAX];
    const std::string device = "/sys/class/tty/" + name + "/device";
    // Resolves the links to the real device folder, so that cutting off the last component below
    // climbs the device tree.
    if (realpath(device.c_str(), resolved) == nullptr) return {};
    std::string path = resolved;
    // The product file belongs to the USB device, which lies above the tty's own folder: from
    // "1-2/1-2:1.0/ttyUSB0" it is found two steps up, in "1-2". The search looks in at most four
    // folders.
    for (int up = 0; up < 4 && path.size() > 5; ++up) {
        const std::string product = ReadLine(path + "/product");
        if (!product.empty()) {
            const std::string maker = ReadLine(path + "/manufacturer");
            return maker.empty() ? product : maker + " " + product;
        }
        path = path.substr(0, path.rfind('/'));
    }
    return {};
}

}  // namespace

// A USB adapter can appear twice, once as /dev/ttyUSB0 and once under its by-id name; the second
// entry's description shows the device it leads to.
std::vector<SerialDevice> ListSerialDevices() {
    std::vector<SerialDevice> devices;
    for (const std::string& name : Names("/dev")) {
        // The digit test leaves out other names that merely begin with ttyS.
        const bool uart = name.compare(0, 4, "ttyS") == 0 && name.size() > 4 && isdigit(static_cast<unsigned char>(name[4]));
        const bool usb = name.compare(0, 6, "ttyUSB") == 0 || name.compare(0, 6, "ttyACM") == 0;
        if (!uart && !usb) continue;
        // Built-in ports the kernel reserves without a UART behind them have type 0.
        if (uart && ReadLine("/sys/class/tty/" + name + "/type") == "0") continue;
        // A missing type file reads as empty, not "0", so the port must also have a device entry.
        if (uart && access(("/sys/class/tty/" + name + "/device").c_str(), F_OK) != 0) continue;
        devices.push_back({"/dev/" + name, usb ? UsbDescription(name) : std::string("built-in serial port")});
    }
    // Stable names of USB adapters, which say what the adapter is.
    for (const std::string& name : Names("/dev/serial/by-id")) {
        const std::string path = "/dev/serial/by-id/" + name;
        char resolved[PATH_MAX];
        // A link that cannot be resolved is still listed, described by its name alone.
        std::string target = realpath(path.c_str(), resolved) != nullptr ? resolved : "";
        devices.push_back({path, target.empty() ? name : name + " -> " + target});
    }
    return devices;
}

}  // namespace zelvar::host
