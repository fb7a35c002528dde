// A Camera Link serial library for tests: each port is a simulated camera.
// It keeps the API's rules: clSerialRead returns only when all requested
// bytes are there and copies nothing on a timeout (the bytes stay queued),
// a port that runs at another rate than the camera hears garbage and gets no
// answer. Built twice: with clSerialRead and clGetNumBytesAvail only, and
// (CLSER_SIM_READ_EX) with clSerialReadEx as well.
//
// Environment:
//   ZELVAR_CLSER_SIM_CAMERA   camera options, blank-separated, as zelvar-camsim
//                             takes them: "--baud 115200 --description d.xml"
//   ZELVAR_CLSER_SIM_PORTS    number of ports (default 1)
//   ZELVAR_CLSER_SIM_RATES    the rates the ports run, as link-rate bits (default 0xFF)
//   ZELVAR_CLSER_SIM_TRACE    when set, every call is reported on stderr
//
// Timeouts cost no time: the camera answers at once or never.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "camera_setup.h"
#include "zelvar/common/cl_serial_api.h"
#include "sim_camera.h"
#include "sim_wire.h"

namespace {

// What a serialRef points to, from clSerialInit until clSerialClose. Each has its own camera, so
// opening the same index twice gives two independent ones.
struct SimPort {
    zelvar::sim::Camera camera;
    // Built from the camera above, which therefore has to stay declared before it.
    zelvar::sim::CameraWire wire{camera};
    // The host's side of the line, as a link-rate bit. It starts at 9600 bit/s even if the camera
    // options say otherwise: with "--baud 115200" the host gets no answer until it has set that
    // rate.
    uint32_t rate = CLP_BAUD_9600;
    std::deque<uint8_t> received;  // bytes the camera sent that the host has not read
    uint32_t index = 0;
};

// Looked up at every call, so tracing can be switched while the program runs. A variable set to an
// empty text counts as set.
bool Tracing() { return getenv("ZELVAR_CLSER_SIM_TRACE") != nullptr; }

// A null port is printed as port 0. A typical line is "clser-sim: clSerialRead(port 0, 16 bytes,
// 100 ms)".
void Trace(const char* call, const SimPort* port, const std::string& text) {
    if (!Tracing()) return;
    fprintf(stderr, "clser-sim: %s(port %u%s%s)\n", call, port != nullptr ? port->index : 0u, text.empty() ? "" : ", ",
            text.c_str());
}

// Splits the variable into words, then applies them in order and builds the camera. On false the
// reason is already on stderr and the caller still owns the port.
bool Configure(SimPort* port) {
    zelvar::sim::CameraSetup setup;
    const char* options = getenv("ZELVAR_CLSER_SIM_CAMERA");
    std::vector<std::string> words;
    if (options != nullptr) {
        std::string word;
        // The end of the text is handled like a blank so that the last word is stored too.
        // Repeated blanks add no empty words, and there is no quoting, so a value cannot contain a
        // blank.
        for (const char* c = options;; ++c) {
            if (*c == '\0' || *c == ' ') {
                if (!word.empty()) words.push_back(word);
                word.clear();
                if (*c == '\0') break;
            } else {
                word += *c;
            }
        }
    }
    std::string error;
    for (size_t i = 0; i < words.size(); ++i) {
        // The leading dashes may be left out: "baud 115200" works like "--baud 115200".
        const std::string name = words[i].compare(0, 2, "--") == 0 ? words[i].substr(2) : words[i];
        const int arity = zelvar::sim::OptionArity(name);
        std::string value;
        if (arity < 0 || (arity == 1 && i + 1 >= words.size())) {
            fprintf(stderr, "clser-sim: ZELVAR_CLSER_SIM_CAMERA: bad option %s\n", words[i].c_str());
            return false;
        }
        // Moves the index past the value so that it is not taken for the next option.
        if (arity == 1) value = words[++i];
        if (!zelvar::sim::SetOption(&setup, name, value, &error)) {
            fprintf(stderr, "clser-sim: ZELVAR_CLSER_SIM_CAMERA: %s\n", error.c_str());
            return false;
        }
    }
    if (!zelvar::sim::ApplySetup(setup, port->camera, &error)) {
        fprintf(stderr, "clser-sim: %s\n", error.c_str());
        return false;
    }
    // Nothing in this library reads the frame log.
    port->wire.SetFrameLog(false);
    return true;
}

// Read anew at each call. A text that does not start with a number gives 0, and then no index is
// valid.
uint32_t PortCount() {
    const char* text = getenv("ZELVAR_CLSER_SIM_PORTS");
    return text != nullptr ? static_cast<uint32_t>(strtoul(text, nullptr, 10)) : 1u;
}

// Base 0 accepts several notations, so "0x1F" and "31" mean the same. Bits above the low eight are
// cut off: "0x1FF" becomes 0xFF.
uint32_t PortRates() {
    const char* text = getenv("ZELVAR_CLSER_SIM_RATES");
    return text != nullptr ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) & 0xFFu : 0xFFu;
}

// Takes count bytes off the queue into buffer.
void Take(SimPort* port, char* buffer, uint32_t count) {
    // The caller must have checked that count bytes are queued, since front and pop_front are
    // undefined on an empty queue.
    for (uint32_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<char>(port->received.front());
        port->received.pop_front();
    }
}

}  // namespace

extern "C" {

int32_t CL_SERIAL_CALL clGetNumSerialPorts(uint32_t* numSerialPorts) {
    if (numSerialPorts == nullptr) return kClErrInvalidReference;
    *numSerialPorts = PortCount();
    return kClOk;
}

// "clser-sim port N", as a grabber names its ports.
int32_t CL_SERIAL_CALL clGetSerialPortIdentifier(uint32_t serialIndex, char* portId, uint32_t* bufferSize) {
    if (bufferSize == nullptr) return kClErrInvalidReference;
    if (serialIndex >= PortCount()) return kClErrInvalidIndex;
    const std::string id = "clser-sim port " + std::to_string(serialIndex);
    // A caller can ask for the size first by passing a null portId. For port 0 the name has 16
    // characters, so it gets 17, with the closing zero, and the same number again when the copy
    // succeeds.
    if (portId == nullptr || *bufferSize < id.size() + 1) {
        *bufferSize = static_cast<uint32_t>(id.size() + 1);
        return kClErrBufferTooSmall;
    }
    memcpy(portId, id.c_str(), id.size() + 1);
    *bufferSize = static_cast<uint32_t>(id.size() + 1);
    return kClOk;
}

// Stores a reference only on success. After any error the caller has nothing to close.
int32_t CL_SERIAL_CALL clSerialInit(uint32_t serialIndex, void** serialRef) {
    if (serialRef == nullptr) return kClErrInvalidReference;
    if (serialIndex >= PortCount()) {
        Trace("clSerialInit", nullptr, "index " + std::to_string(serialIndex) + ": no such port");
        return kClErrInvalidIndex;
    }
    SimPort* port = new SimPort;
    port->index = serialIndex;
    // The API code cannot say which option was wrong; that is told on stderr.
    if (!Configure(port)) {
        delete port;
        return kClErrInvalidReference;
    }
    *serialRef = port;
    Trace("clSerialInit", port, "");
    return kClOk;
}

// The camera runs inside this call, so its answers are already queued when it returns. The timeout
// is only traced, and *count stays as it was: all bytes count as written.
int32_t CL_SERIAL_CALL clSerialWrite(void* serialRef, char* buffer, uint32_t* count, uint32_t timeoutMs) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    if (port == nullptr) return kClErrInvalidReference;
    if (buffer == nullptr || count == nullptr) return kClErrBufferTooSmall;
    Trace("clSerialWrite", port, std::to_string(*count) + " bytes, " + std::to_string(timeoutMs) + " ms");
    if (port->rate != port->camera.LinkBit()) {
        port->wire.LineNoise();  // the camera hears garbage
        // Still a success, because a sender cannot tell that the other end runs at a different
        // rate. The host notices only when no answer comes.
        return kClOk;
    }
    std::vector<zelvar::sim::CameraReply> replies;
    port->wire.Feed(reinterpret_cast<const uint8_t*>(buffer), *count, replies);
    for (const zelvar::sim::CameraReply& reply : replies) {
        // An answer sent at another rate than the port's is lost.
        if (zelvar::sim::LinkBitForCode(reply.rateCode) != port->rate) continue;
        // Added behind what is still unread, so answers to several writes are read in the order
        // they came.
        port->received.insert(port->received.end(), reply.bytes.begin(), reply.bytes.end());
    }
    return kClOk;
}

int32_t CL_SERIAL_CALL clSerialRead(void* serialRef, char* buffer, uint32_t* count, uint32_t timeoutMs) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    if (port == nullptr) return kClErrInvalidReference;
    if (buffer == nullptr || count == nullptr) return kClErrBufferTooSmall;
    Trace("clSerialRead", port, std::to_string(*count) + " bytes, " + std::to_string(timeoutMs) + " ms");
    // All or nothing: with 10 bytes queued, a request for 16 times out and leaves all 10, and a
    // following request for 10 succeeds. A request for 0 bytes succeeds even with an empty queue.
    if (port->received.size() < *count) {
        // No real time passes here, so the wire has to be told that the host waited in vain, which
        // stands for a pause on the line.
        port->wire.LineIdle();
        return kClErrTimeout;  // nothing copied; what arrived stays queued
    }
    Take(port, buffer, *count);
    return kClOk;
}

#if defined(CLSER_SIM_READ_EX)
// Unlike clSerialRead it hands over what there is: with 10 bytes queued and 16 wanted, it copies
// 10, sets *count to 10 and returns success.
int32_t CL_SERIAL_CALL clSerialReadEx(void* serialRef, char* buffer, uint32_t* count, uint32_t timeoutMs) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    if (port == nullptr) return kClErrInvalidReference;
    if (buffer == nullptr || count == nullptr) return kClErrBufferTooSmall;
    Trace("clSerialReadEx", port, std::to_string(*count) + " bytes, " + std::to_string(timeoutMs) + " ms");
    // Kept aside because *count is overwritten with the number delivered before the last two tests
    // need the request.
    const uint32_t wanted = *count;
    const uint32_t got = port->received.size() < wanted ? static_cast<uint32_t>(port->received.size()) : wanted;
    Take(port, buffer, got);
    *count = got;
    if (got < wanted) port->wire.LineIdle();
    // Only a request that got nothing at all is a timeout; asking for 0 bytes is not.
    return got == 0 && wanted > 0 ? kClErrTimeout : kClOk;
}
#endif

int32_t CL_SERIAL_CALL clGetNumBytesAvail(void* serialRef, uint32_t* count) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    if (port == nullptr) return kClErrInvalidReference;
    // A missing output pointer gives the same code as a missing buffer in the other calls.
    if (count == nullptr) return kClErrBufferTooSmall;
    *count = static_cast<uint32_t>(port->received.size());
    Trace("clGetNumBytesAvail", port, std::to_string(*count) + " bytes");
    return kClOk;
}

// Tells what the port can do, not the camera, whose fastest rate is a separate option.
int32_t CL_SERIAL_CALL clGetSupportedBaudRates(void* serialRef, uint32_t* rates) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    if (port == nullptr) return kClErrInvalidReference;
    if (rates == nullptr) return kClErrBufferTooSmall;
    *rates = PortRates();
    Trace("clGetSupportedBaudRates", port, "");
    return kClOk;
}

int32_t CL_SERIAL_CALL clSetBaudRate(void* serialRef, uint32_t rate) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    if (port == nullptr) return kClErrInvalidReference;
    Trace("clSetBaudRate", port, std::to_string(zelvar::sim::BitsPerSecondForLinkBit(rate)) + " bit/s");
    // The first test refuses values that stand for no rate, the second those this port is not
    // allowed. With ZELVAR_CLSER_SIM_RATES at 0x01, 0x10 is refused because 0x10 & 0x01 is 0, and
    // the port keeps its old rate.
    if (zelvar::sim::BitsPerSecondForLinkBit(rate) == 0 || (rate & PortRates()) == 0) return kClErrBaudRateNotSupported;
    // Changes the host's side only; the camera keeps its rate until a command switches it. Bytes
    // already received stay readable.
    port->rate = rate;
    port->wire.LineNoise();
    return kClOk;
}

void CL_SERIAL_CALL clSerialClose(void* serialRef) {
    SimPort* port = static_cast<SimPort*>(serialRef);
    // Must come before the delete, since it reads the port's index. A null reference is harmless:
    // it is traced as port 0, and deleting null does nothing.
    Trace("clSerialClose", port, "");
    delete port;
}

// Needs no port, so it can also explain why clSerialInit failed. The code is looked up first: an
// unknown one, success included, gives kClErrErrorNotFound whatever the other arguments are.
int32_t CL_SERIAL_CALL clGetErrorText(int32_t code, char* text, uint32_t* size) {
    const char* message = nullptr;
    switch (code) {
        case kClErrTimeout: message = "Timeout: not all requested bytes arrived."; break;
        case kClErrInvalidIndex: message = "No serial port with this index."; break;
        case kClErrInvalidReference: message = "Invalid serial port reference."; break;
        case kClErrBaudRateNotSupported: message = "Baud rate not supported by the port."; break;
        case kClErrBufferTooSmall: message = "Buffer too small or missing."; break;
        default: return kClErrErrorNotFound;
    }
    if (size == nullptr) return kClErrBufferTooSmall;
    // Counts the closing zero: "Buffer too small or missing." has 28 characters and needs 29
    // bytes. With a null text or too little room, only this size is handed back.
    const uint32_t needed = static_cast<uint32_t>(strlen(message)) + 1;
    if (text == nullptr || *size < needed) {
        *size = needed;
        return kClErrBufferTooSmall;
    }
    memcpy(text, message, needed);
    *size = needed;
    return kClOk;
}

}  // extern "C"
