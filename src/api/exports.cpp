// The exported GenICam CLProtocol function set. Nine functions are complete
// here (the device parameters of clpGetParam and clpSetParam excepted); the
// others hand their arguments unchanged to the operation that does the work.
#include <stddef.h>
#include <string.h>

#include <new>

#include "ZelvarCLProtocol.h"
#include "core/library_state.h"
#include "core/result_codes.h"
#include "description/download.h"
#include "description/manifest.h"
#include "device/device_table.h"
#include "device/link_rate.h"
#include "device/probe.h"
#include "platform/platform.h"
#include "protocol/register_access.h"

using zelvar::g_libraryState;
using zelvar::LibraryLock;

namespace {

const char kShortDeviceIDTemplate[] = "Zelvar#RQ5";
const uint32_t kShortDeviceIDTemplateSize = sizeof(kShortDeviceIDTemplate);

// What an export answers when the host's port or log callback throws
// something other than std::bad_alloc through the library: the code of a
// port operation that delivered nothing (documented in docs/integrators.md).
const int32_t kHostExceptionResult = CLP_ERR_NO_DATA;

// The boundary of every export that calls the host's objects. Whatever the
// body holds (device references, a raised link rate, the download buffer) is
// released or restored by its owners while the exception passes; here it
// only becomes a result code, since none may reach the host.
template <typename Body>
int32_t AtBoundary(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return CLP_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return kHostExceptionResult;
    }
}

// The log callback cell of clpSetParam: the standard's record, whose first
// 32-bit word is its id, or a cell holding the bare callback. A bare callback
// whose address happens to begin with the id is no practical case: the
// standard chose the id to tell the record apart.
clpLogCallback ReadLogCallbackCell(const void* value) {
    uint32_t id = 0;
    memcpy(&id, value, sizeof(id));
    clpLogCallback logger = nullptr;
    if (id == CLP_LOG_CALLBACK_RECORD_ID) {
        memcpy(&logger, static_cast<const char*>(value) + offsetof(clpLogCallbackRecord, logger),
               sizeof(logger));
    } else {
        memcpy(&logger, value, sizeof(logger));
    }
    return logger;
}

// The parameters of clpGetParam, clpSetParam and clpIsParamSupported. A
// library setting lives in g_libraryState and its handlers run under
// LibraryLock; a device parameter reaches the camera through the host's port,
// so its handlers run at the boundary and never under the lock.
enum class ParamKind { kLibrarySetting, kDeviceParameter };

// `value` is the caller's cell, never null.
using ParamGetter = int32_t (*)(ISerial* serial, uint32_t cookie, void* value);
using ParamSetter = int32_t (*)(ISerial* serial, uint32_t cookie, const void* value);

int32_t GetLogLevel(ISerial* /*serial*/, uint32_t /*cookie*/, void* value) {
    memcpy(value, &g_libraryState.logLevelThreshold, sizeof(int32_t));
    return CLP_OK;
}

int32_t SetLogLevel(ISerial* /*serial*/, uint32_t /*cookie*/, const void* value) {
    memcpy(&g_libraryState.logLevelThreshold, value, sizeof(int32_t));
    return CLP_OK;
}

int32_t GetLogCallback(ISerial* /*serial*/, uint32_t /*cookie*/, void* value) {
    memcpy(value, &g_libraryState.logCallback, sizeof(clpLogCallback));
    return CLP_OK;
}

int32_t SetLogCallback(ISerial* /*serial*/, uint32_t /*cookie*/, const void* value) {
    g_libraryState.logCallback = ReadLogCallbackCell(value);
    return CLP_OK;
}

// The rate cell is written only when the read succeeded.
int32_t DeliverRateCell(int32_t result, const uint32_t* rates, void* value) {
    if (result == CLP_OK) memcpy(value, rates, sizeof(*rates));
    return result;
}

int32_t GetDeviceBaudRateParam(ISerial* /*serial*/, uint32_t cookie, void* value) {
    uint32_t rate = 0;
    return DeliverRateCell(zelvar::GetDeviceBaudRate(cookie, &rate), &rate, value);
}

int32_t SetDeviceBaudRateParam(ISerial* serial, uint32_t cookie, const void* value) {
    uint32_t rate = 0;
    memcpy(&rate, value, sizeof(rate));
    return zelvar::SetDeviceBaudRate(serial, cookie, rate);
}

int32_t GetSupportedBaudRatesParam(ISerial* serial, uint32_t cookie, void* value) {
    uint32_t rates = 0;
    return DeliverRateCell(zelvar::GetSupportedDeviceBaudRates(serial, cookie, &rates), &rates, value);
}

// A null handler: the parameter cannot be read, or set, that way (it is still
// supported).
struct ParamEntry {
    int32_t id;
    ParamKind kind;
    ParamGetter get;
    ParamSetter set;
};

const ParamEntry kParams[] = {
    {CLP_PARAM_LOG_LEVEL, ParamKind::kLibrarySetting, &GetLogLevel, &SetLogLevel},
    {CLP_PARAM_LOG_CALLBACK, ParamKind::kLibrarySetting, &GetLogCallback, &SetLogCallback},
    {CLP_PARAM_DEVICE_BAUD_RATE, ParamKind::kDeviceParameter, &GetDeviceBaudRateParam,
     &SetDeviceBaudRateParam},
    // Read only.
    {CLP_PARAM_SUPPORTED_BAUD_RATES, ParamKind::kDeviceParameter, &GetSupportedBaudRatesParam, nullptr},
};

const ParamEntry* FindParam(uint32_t paramId) {
    for (const ParamEntry& param : kParams) {
        if (param.id == static_cast<int32_t>(paramId)) return &param;
    }
    return nullptr;
}

// Runs a parameter's handler where its kind says: at the boundary for a device
// parameter, under LibraryLock for a library setting.
template <typename Call>
int32_t RunParamHandler(ParamKind kind, Call call) {
    if (kind == ParamKind::kDeviceParameter) return AtBoundary(call);
    LibraryLock lock;
    return call();
}

}  // namespace

extern "C" {

ZELVAR_EXPORT int32_t CLP_CALL clpInitLib(clpLogCallback logCallback, int32_t logLevelThreshold) {
    LibraryLock lock;
    int32_t result = CLP_ERR_NOT_FIRST_OR_LAST;
    if (g_libraryState.initCount == 0) {
        g_libraryState.logCallback = logCallback;
        g_libraryState.logLevelThreshold = logLevelThreshold;
        result = CLP_OK;
    }
    ++g_libraryState.initCount;
    return result;
}

ZELVAR_EXPORT int32_t CLP_CALL clpCloseLib(void) {
    LibraryLock lock;
    if (g_libraryState.initCount == 0) return CLP_ERR_NOT_FIRST_OR_LAST;
    --g_libraryState.initCount;
    if (g_libraryState.initCount != 0) return CLP_ERR_NOT_FIRST_OR_LAST;
    g_libraryState.logCallback = nullptr;
    return CLP_OK;
}

ZELVAR_EXPORT int32_t CLP_CALL clpGetParam(ISerial* serial, uint32_t paramId, uint32_t cookie, void* value) {
    if (value == nullptr) return CLP_ERR_NULL_POINTER;
    const ParamEntry* param = FindParam(paramId);
    if (param == nullptr || param->get == nullptr) return CLP_ERR_PARAM_NOT_SUPPORTED;
    return RunParamHandler(param->kind, [&] { return param->get(serial, cookie, value); });
}

ZELVAR_EXPORT int32_t CLP_CALL clpSetParam(ISerial* serial, uint32_t paramId, uint32_t cookie, void* value) {
    if (value == nullptr) return CLP_ERR_NULL_POINTER;
    const ParamEntry* param = FindParam(paramId);
    if (param == nullptr || param->set == nullptr) return CLP_ERR_PARAM_NOT_SUPPORTED;
    return RunParamHandler(param->kind, [&] { return param->set(serial, cookie, value); });
}

ZELVAR_EXPORT int32_t CLP_CALL clpIsParamSupported(uint32_t paramId) {
    return FindParam(paramId) != nullptr ? CLP_OK : CLP_ERR_PARAM_NOT_SUPPORTED;
}

ZELVAR_EXPORT int32_t CLP_CALL clpGetCLProtocolVersion(uint32_t* versionMajor,
                                                       uint32_t* versionMinor) {
    if (versionMajor == nullptr) return CLP_ERR_NULL_POINTER;
    *versionMajor = 1;
    if (versionMinor != nullptr) *versionMinor = 1;
    return CLP_OK;
}

ZELVAR_EXPORT int32_t CLP_CALL clpGetErrorText(int32_t errorCode, char* errorText,
                                               uint32_t* errorTextSize) {
    if (errorTextSize == nullptr) return CLP_ERR_INVALID_POINTER;
    const char* text = zelvar::FindErrorText(errorCode);
    if (text == nullptr) return CLP_ERR_NOT_FOUND;
    const uint32_t given = *errorTextSize;
    const uint32_t needed = static_cast<uint32_t>(strlen(text)) + 1;
    *errorTextSize = needed;
    if (needed > given) return CLP_ERR_BUFFER_TOO_SMALL;
    if (errorText != nullptr) memcpy(errorText, text, needed);
    return CLP_OK;
}

ZELVAR_EXPORT int32_t CLP_CALL clpGetShortDeviceIDTemplates(char* templates,
                                                            uint32_t* templatesSize) {
    if (templatesSize == nullptr) return CLP_ERR_NULL_POINTER;
    const uint32_t given = *templatesSize;
    *templatesSize = kShortDeviceIDTemplateSize;
    if (templates == nullptr || given < kShortDeviceIDTemplateSize) return CLP_ERR_BUFFER_TOO_SMALL;
    memcpy(templates, kShortDeviceIDTemplate, kShortDeviceIDTemplateSize);
    return CLP_OK;
}

ZELVAR_EXPORT int32_t CLP_CALL clpContinueWriteRegister(ISerial* /*serial*/, uint32_t /*cookie*/,
                                                        int8_t /*continueWaiting*/,
                                                        uint32_t /*timeoutMs*/) {
    return CLP_ERR_NO_DATA;
}

// The forwarding exports hand their arguments on unchanged, each behind the
// same boundary.
ZELVAR_EXPORT int32_t CLP_CALL clpProbeDevice(ISerial* serial, const char* deviceIDTemplate, char* deviceID,
                                              uint32_t* deviceIDSize, uint32_t* cookie, uint32_t timeoutMs) {
    return AtBoundary([&] {
        return zelvar::ProbeDevice(serial, deviceIDTemplate, deviceID, deviceIDSize, cookie, timeoutMs);
    });
}

ZELVAR_EXPORT int32_t CLP_CALL clpGetXMLIDs(ISerial* serial, uint32_t cookie, char* xmlIDs, uint32_t* xmlIDsSize,
                                            uint32_t timeoutMs) {
    return AtBoundary([&] { return zelvar::GetXMLIDs(serial, cookie, xmlIDs, xmlIDsSize, timeoutMs); });
}

ZELVAR_EXPORT int32_t CLP_CALL clpGetXMLDescription(ISerial* serial, uint32_t cookie, const char* /*xmlID*/,
                                                    char* xmlBuffer, uint32_t* xmlBufferSize, uint32_t timeoutMs) {
    return AtBoundary(
        [&] { return zelvar::GetXMLDescription(serial, cookie, xmlBuffer, xmlBufferSize, timeoutMs); });
}

ZELVAR_EXPORT int32_t CLP_CALL clpReadRegister(ISerial* serial, uint32_t cookie, int64_t address, uint8_t* buffer,
                                               int64_t count, uint32_t timeoutMs) {
    return AtBoundary(
        [&] { return zelvar::ReadRegister(serial, cookie, address, buffer, count, timeoutMs); });
}

ZELVAR_EXPORT int32_t CLP_CALL clpWriteRegister(ISerial* serial, uint32_t cookie, int64_t address,
                                                const uint8_t* buffer, int64_t count, uint32_t timeoutMs) {
    return AtBoundary(
        [&] { return zelvar::WriteRegister(serial, cookie, address, buffer, count, timeoutMs); });
}

ZELVAR_EXPORT int32_t CLP_CALL clpDisconnect(uint32_t cookie) {
    zelvar::DisconnectDeviceEntry(cookie);
    return CLP_OK;
}

}  // extern "C"
