/*
 * Converts a port between the user's text and a typed PortChoice. ParsePortChoice tries sim first,
 * then the clser: prefix, and takes what is left as a serial device without checking that it
 * exists. It resets the choice before parsing, so after a failure the choice reads as the
 * simulated camera and callers must test the result.
 */
#include "zelvar/common/port_choice.h"

#include <utility>

#include "zelvar/common/numbers.h"

namespace zelvar::common {

namespace {

// An array, not a pointer, so that sizeof gives 7 with the ending NUL; the uses below subtract 1
// to get the prefix length.
const char kClSerialPrefix[] = "clser:";

bool IsDecimal(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// COM3: for COM3, any case of the letters.
bool IsComWithColon(const std::string& text) {
    // The shortest form is COM, one digit and the colon; the length test also keeps the three
    // reads below in range.
    if (text.size() < 5 || text.back() != ':') return false;
    for (size_t i = 0; i < 3; ++i) {
        if ((text[i] | 0x20) != "com"[i]) return false;
    }
    return IsDecimal(text.substr(3, text.size() - 4));
}

bool ParseClSerial(const std::string& text, PortChoice* choice, std::string* error) {
    std::string library = text.substr(sizeof(kClSerialPrefix) - 1);
    uint32_t index = 0;
    // Only a colon after the path's last separator can start the index: a
    // drive letter's (C:\..., C:/...) and a folder's do not.
    const size_t colon = library.rfind(':');
    // In /opt/a.so:2 the separator is at 4 and the colon at 9, so the index is 2. In C:\x\a.dll
    // the colon at 1 comes before the separator at 4, so the whole text is the path.
    const size_t separator = library.find_last_of("/\\");
    if (colon != std::string::npos && (separator == std::string::npos || colon > separator)) {
        const std::string indexText = library.substr(colon + 1);
        if (indexText.empty()) {
            *error = "--port " + text +
                     ": the port index after the last ':' is empty (give clser:LIBRARY or clser:LIBRARY:INDEX)";
            return false;
        }
        if (!IsDecimal(indexText)) {
            *error = "--port " + text + ": the port index '" + indexText + "' is not a number";
            return false;
        }
        // Only digits reach this call, so failure means a value above 4294967295.
        if (!ParseUnsigned32(indexText, &index)) {
            *error = "--port " + text + ": the port index is out of range";
            return false;
        }
        library.resize(colon);
    }
    // Tested after the index is cut off, so clser::3 is caught too.
    if (library.empty()) {
        *error = "--port clser: needs the path of a Camera Link serial library";
        return false;
    }
    *choice = PortChoice::ClSerial(library, index);
    return true;
}

}  // namespace

PortChoice PortChoice::SerialDevice(std::string device) {
    PortChoice choice;
    choice.kind = Kind::kSerialDevice;
    choice.device = std::move(device);
    return choice;
}

PortChoice PortChoice::ClSerial(std::string library, uint32_t index) {
    PortChoice choice;
    choice.kind = Kind::kClSerial;
    choice.library = std::move(library);
    choice.index = index;
    return choice;
}

bool ParsePortChoice(const std::string& text, PortChoice* choice, std::string* error) {
    *choice = PortChoice();
    if (text.empty()) {
        *error = "--port needs sim, a serial device or clser:LIBRARY[:INDEX]";
        return false;
    }
    if (text == "sim") return true;
    // Without this test these spellings would be taken for serial device names.
    if (text == "SIM" || text == "Sim" || text == "sim:" || text == "SIM:") {
        *error = "--port " + text + ": no such port; the simulated camera is --port sim";
        return false;
    }
    if (text.compare(0, sizeof(kClSerialPrefix) - 1, kClSerialPrefix) == 0) return ParseClSerial(text, choice, error);
    *choice = PortChoice::SerialDevice(IsComWithColon(text) ? text.substr(0, text.size() - 1) : text);
    return true;
}

std::string PortChoiceText(const PortChoice& choice) {
    switch (choice.kind) {
        case PortChoice::Kind::kSim: return "sim";
        case PortChoice::Kind::kSerialDevice: return choice.device;
        // The index is written even when it is 0; otherwise a library path that itself ends in :3
        // would read back as port 3.
        case PortChoice::Kind::kClSerial: return kClSerialPrefix + choice.library + ":" + std::to_string(choice.index);
    }
    return {};
}

}  // namespace zelvar::common
