#include "zelvar/host/result_text.h"

#include <vector>

namespace zelvar::host {

bool DriverErrorText(const DriverApi& api, int32_t code, std::string* text) {
    uint32_t size = 0;
    int32_t result = api.clpGetErrorText(code, nullptr, &size);
    if (result != CLP_ERR_BUFFER_TOO_SMALL && result != 0) return false;
    if (size == 0 || size > 65536) return false;
    std::vector<char> buffer(size, '\0');
    result = api.clpGetErrorText(code, buffer.data(), &size);
    if (result != 0 || size > buffer.size()) return false;
    buffer.back() = '\0';
    *text = buffer.data();
    return true;
}

const char* DriverCodeMeaning(int32_t code) {
    switch (code) {
        case CLP_ERR_BUFFER_TOO_SMALL: return "buffer too small";
        case CLP_ERR_NO_DATA: return "no data: the camera sent nothing";
        case CLP_ERR_BAUD_INFO_INVALID: return "the camera's baud-rate information is unusable";
        case CLP_ERR_OUT_OF_MEMORY: return "out of memory";
        case CLP_ERR_NULL_POINTER: return "a required pointer argument is null";
        case CLP_ERR_NOT_FIRST_OR_LAST: return "not the first initialisation, or not the last close";
        case CLP_ERR_NO_XML_DESCRIPTION: return "no XML description can be located or read";
        case CLP_ERR_INVALID_COOKIE: return "no such device, or the device is not identified";
        case CLP_ERR_PARAM_NOT_SUPPORTED: return "parameter not supported";
        default: return nullptr;
    }
}

std::string DescribeResult(const DriverApi& api, const Port* port, int32_t code) {
    std::string text;
    if (!DriverErrorText(api, code, &text)) {
        const char* meaning = DriverCodeMeaning(code);
        if (meaning != nullptr) text = meaning;
    }
    // A port's code is passed through the driver unchanged; its numbers may
    // coincide with the driver's, so both readings are given.
    const std::string portText = port != nullptr ? port->ErrorText(code) : std::string();
    if (!portText.empty()) text = text.empty() ? portText : text + "; as a port code: " + portText;
    if (text.empty()) text = "no text for this code";
    return std::to_string(code) + " (" + text + ")";
}

}  // namespace zelvar::host
