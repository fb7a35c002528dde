// A frame grabber's serial port through its Camera Link serial library.
//
// The driver reads the exact number of bytes it still expects and takes a
// short read as "nothing more came"; clSerialRead instead copies nothing on
// a timeout. The adapter turns that timeout into a successful read of what is
// there: everything through clSerialReadEx where the library has it, else
// the bytes clGetNumBytesAvail reports, else none.
#include "zelvar/common/cl_serial_api.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/port.h"

namespace zelvar::host {

namespace {

// Fallback names for LibraryErrorText; null for an unknown code, so the caller can tell that there
// is no name.
const char* ClErrorName(int32_t code) {
    switch (code) {
        case kClErrBufferTooSmall: return "buffer too small";
        case kClErrManufacturerDoesNotExist: return "manufacturer does not exist";
        case kClErrPortInUse: return "port in use";
        case kClErrTimeout: return "timeout";
        case kClErrInvalidIndex: return "invalid port index";
        case kClErrInvalidReference: return "invalid port reference";
        case kClErrErrorNotFound: return "error not found";
        case kClErrBaudRateNotSupported: return "baud rate not supported";
        case kClErrOutOfMemory: return "out of memory";
        case kClErrUnableToLoadLibrary: return "unable to load library";
        case kClErrFunctionNotFound: return "function not found";
        default: return nullptr;
    }
}

// Entry points looked up in the loaded library. OpenClSerialPort refuses a library without the
// first four; the others may stay null, and each use must test for that.
struct ClSerialApi {
    clSerialInitFn init = nullptr;
    clSerialReadFn read = nullptr;
    clSerialWriteFn write = nullptr;
    clSerialCloseFn close = nullptr;
    // Optional.
    clGetSupportedBaudRatesFn getRates = nullptr;
    clSetBaudRateFn setRate = nullptr;
    clSerialReadFn readEx = nullptr;
    clGetNumBytesAvailFn bytesAvailable = nullptr;
    clGetErrorTextFn errorText = nullptr;
};

// Owns both the library handle and the open port reference. The function pointers in api_ point
// into that library, so they are valid only while module_ stays loaded.
class ClSerialPort final : public Port {
public:
    ClSerialPort(std::string name, void* module, const ClSerialApi& api, void* ref)
        : name_(std::move(name)), module_(module), api_(api), ref_(ref) {}
    ~ClSerialPort() override {
        // The close function lives in the library, so the port must be closed before the library
        // is unloaded.
        api_.close(ref_);
        CloseModule(module_);
    }

    int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (buffer == nullptr || count == nullptr) return kPortBadArgument;
        const uint32_t wanted = *count;
        char* text = reinterpret_cast<char*>(buffer);
        if (api_.readEx != nullptr) {
            uint32_t got = wanted;
            const int32_t result = api_.readEx(ref_, text, &got, timeoutMs);
            // A timeout passes as success because the library has put the partial count in got:
            // with 16 wanted and 5 arrived, the caller gets 0 and a count of 5. A count above what
            // was asked cannot be true of this buffer and is reported as 0.
            if (result != kClOk && result != kClErrTimeout) return result;
            *count = got <= wanted ? got : 0;
            return 0;
        }
        // A copy goes to the library, so *count keeps the requested size until the outcome is
        // known.
        uint32_t got = wanted;
        const int32_t result = api_.read(ref_, text, &got, timeoutMs);
        if (result == kClOk) return 0;  // all requested bytes arrived
        if (result != kClErrTimeout) return result;
        *count = 0;
        uint32_t available = 0;
        if (api_.bytesAvailable != nullptr && api_.bytesAvailable(ref_, &available) == kClOk && available > 0) {
            // Asks for no more than is there, so the second read can finish with a zero timeout.
            // With 16 wanted, 5 available gives a read of 5; 20 available gives 16, and 4 stay for
            // the next call.
            const uint32_t take = available < wanted ? available : wanted;
            got = take;
            // If this read fails as well, *count stays 0 and the call still succeeds, which the
            // driver takes as silence on the line.
            if (api_.read(ref_, text, &got, 0) == kClOk) *count = take;
        }
        return 0;
    }

    int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) override {
        if (buffer == nullptr || count == nullptr) return kPortBadArgument;
        return api_.write(ref_, reinterpret_cast<char*>(buffer), count, timeoutMs);
    }

    int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) override {
        if (rates == nullptr) return kPortBadArgument;
        if (api_.getRates == nullptr) {
            *rates = CLP_BAUD_9600;  // a port without rate control runs at 9600 only
            return 0;
        }
        return api_.getRates(ref_, rates);
    }

    int32_t CLP_CALL SetBaudRate(uint32_t rate) override {
        // Matches GetSupportedBaudRates: without clSetBaudRate, asking for 9600 succeeds with
        // nothing to do, and other rates are refused.
        if (api_.setRate == nullptr) return rate == CLP_BAUD_9600 ? 0 : kClErrBaudRateNotSupported;
        return api_.setRate(ref_, rate);
    }

    std::string Name() const override { return name_; }

    std::string ErrorText(int32_t code) const override {
        // This code comes from the adapter's own checks, so the library is not asked about it.
        if (code == kPortBadArgument) return "null buffer or count passed to the port";
        return LibraryErrorText(api_, code);
    }

    // The Camera Link serial API cannot tell; the driver finds the rate.
    uint32_t OpeningRate() const override { return 0; }

    // Static, because OpenClSerialPort also needs it when clSerialInit failed and no port object
    // exists. The library's own text comes first, then the built-in name, then an empty string.
    static std::string LibraryErrorText(const ClSerialApi& api, int32_t code) {
        if (api.errorText != nullptr) {
            char text[512] = {0};
            uint32_t size = sizeof(text);
            // size goes in as the buffer's capacity. An empty text counts as no answer, and the
            // last byte is zeroed in case the library filled the whole buffer.
            if (api.errorText(code, text, &size) == kClOk && text[0] != '\0') {
                text[sizeof(text) - 1] = '\0';
                return std::string("Camera Link serial: ") + text;
            }
        }
        const char* name = ClErrorName(code);
        return name != nullptr ? std::string("Camera Link serial: ") + name : std::string();
    }

private:
    std::string name_;
    void* module_;
    ClSerialApi api_;
    void* ref_;
};

// Fn is deduced from the field passed in, so each symbol is cast to the type its field declares. A
// symbol that is not found leaves null.
template <typename Fn>
void Resolve(void* module, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(FindModuleSymbol(module, name));
}

}  // namespace

// Loads the library, looks up its functions, checks the required ones and opens the port, in that
// order. Each failure after loading unloads the library again; on success the new port takes over
// both library and reference.
Result<std::unique_ptr<Port>> OpenClSerialPort(const std::string& library, uint32_t index, std::string* detail) {
    std::string reason;
    void* module = OpenModule(library, &reason);
    if (module == nullptr) return Status::Failed("cannot load the Camera Link serial library " + library + ": " + reason);
    ClSerialApi api;
    Resolve(module, "clSerialInit", &api.init);
    Resolve(module, "clSerialRead", &api.read);
    Resolve(module, "clSerialWrite", &api.write);
    Resolve(module, "clSerialClose", &api.close);
    Resolve(module, "clGetSupportedBaudRates", &api.getRates);
    Resolve(module, "clSetBaudRate", &api.setRate);
    Resolve(module, "clSerialReadEx", &api.readEx);
    Resolve(module, "clGetNumBytesAvail", &api.bytesAvailable);
    Resolve(module, "clGetErrorText", &api.errorText);
    std::string missing;
    // Each name brings its own leading space, so the message reads "missing clSerialRead
    // clSerialClose".
    if (api.init == nullptr) missing += " clSerialInit";
    if (api.read == nullptr) missing += " clSerialRead";
    if (api.write == nullptr) missing += " clSerialWrite";
    if (api.close == nullptr) missing += " clSerialClose";
    if (!missing.empty()) {
        CloseModule(module);
        return Status::Failed(library + " is not a Camera Link serial library: missing" + missing);
    }
    void* ref = nullptr;
    const int32_t result = api.init(index, &ref);
    if (result != kClOk) {
        // The text has to be fetched before CloseModule, as clGetErrorText is code inside the
        // library.
        std::string text = ClSerialPort::LibraryErrorText(api, result);
        CloseModule(module);
        return Status::Failed("clSerialInit(" + std::to_string(index) + ") of " + library + " failed: " +
                              std::to_string(result) + (text.empty() ? "" : " (" + text + ")"));
    }
    // The choice follows the order ReadBytes uses: clSerialReadEx first, then the available count,
    // then plain reads.
    if (detail != nullptr) *detail = (std::string("Camera Link serial port ") + std::to_string(index) + " of " + library + ": reads through " +
              (api.readEx != nullptr        ? "clSerialReadEx"
               : api.bytesAvailable != nullptr ? "clSerialRead and clGetNumBytesAvail"
                                               : "clSerialRead") +
              (api.setRate != nullptr ? ", rates through clSetBaudRate" : ", 9600 bit/s only"));
    // From here the port's destructor closes the reference and unloads the library.
    return std::unique_ptr<Port>(new ClSerialPort("clser:" + library + ":" + std::to_string(index), module, api, ref));
}

}  // namespace zelvar::host
