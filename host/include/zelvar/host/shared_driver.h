// The driver as this process holds it, shared by the sessions open in it.
//
// A GenICam host loads a CLProtocol driver for its session and initialises
// it with clpInitLib; the driver takes one initialisation at a time
// (another fails with -10099 until clpCloseLib). So the sessions of one
// process share it: the first to open loads it, asks for its version and
// parameters and initialises it with its log callback and threshold; the
// others take it as it is; the last to close calls clpCloseLib and unloads
// it. Two sessions on two ports then work at the same time, also from two
// threads.
//
// The driver reads two parameters from the process environment, and from
// nothing else: ZELVARCLPROTOCOL_HANDLE_ALL when a probe identifies a camera,
// ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE when a description is downloaded. The
// calls that read them go through ProbeDevice and GetXmlDescription below,
// which give the variable the caller's value for the length of the call:
// a call whose value differs from the one in place waits until no such call
// is under way, then the variable is changed; calls that agree run side by
// side. The environment changes only when a call asks for another value,
// never while the driver may be reading it, and what the process had is put
// back once the last session closed. A caller's "no value" leaves the
// process's own setting (a variable the user set) in effect, as the driver
// alone would.
#ifndef ZELVAR_HOST_SHARED_DRIVER_H
#define ZELVAR_HOST_SHARED_DRIVER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "zelvar/host/driver.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

// What the driver says of itself before it is initialised, asked once per loading.
struct DriverFacts {
    bool versionRead = false;
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    std::vector<uint32_t> supportedParams;  // of 1, 2, -1 and 3, those the driver supports, in that order
};

// One session's share of the driver.
class SharedDriver {
public:
    // A share of the driver at path (as FindDriver gave it): loaded and
    // initialised with logCallback and logThreshold when no session holds it.
    // Refused (kBadRequest) while the process holds another driver file, or
    // this one initialised with another callback or threshold. *facts, when
    // given, holds what was read of the driver, also when initialising failed.
    static Result<std::unique_ptr<SharedDriver>> Open(const std::string& path, clpLogCallback logCallback,
                                                      int32_t logThreshold, DriverFacts* facts = nullptr);
    // Gives the share back; the last one closes the driver (clpCloseLib),
    // unloads it and puts back the environment's parameters.
    ~SharedDriver();
    SharedDriver(const SharedDriver&) = delete;
    SharedDriver& operator=(const SharedDriver&) = delete;

    // Every call but the two below, which read the parameters.
    const DriverApi& api() const;
    const DriverFacts& facts() const;

    // clpProbeDevice with ZELVARCLPROTOCOL_HANDLE_ALL set when handleAll
    // (every camera that answers counts as supported).
    int32_t ProbeDevice(bool handleAll, ISerial* port, const char* deviceTemplate, char* deviceId, uint32_t* size,
                        uint32_t* cookie, uint32_t timeoutMs) const;
    // clpGetXMLDescription with ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE at
    // maxBaudRate ("max", or a camera baud code) when it is not empty.
    int32_t GetXmlDescription(const std::string& maxBaudRate, ISerial* port, uint32_t cookie, const char* xmlId,
                              char* buffer, uint32_t* size, uint32_t timeoutMs) const;

    // The sessions that hold the driver now; 0 when it is not loaded.
    static int Holders();

private:
    SharedDriver() = default;

    // Copies of what the loading read: a share's calls take no lock.
    DriverApi api_;
    DriverFacts facts_;
};

}  // namespace zelvar::host

#endif
