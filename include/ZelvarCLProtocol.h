/*
 * ZelvarCLProtocol: GenICam CLProtocol driver for Zelvar Camera Link cameras.
 *
 * Public interface for hosts: the serial port interface the host passes in,
 * the log callback, parameter ids, result codes and the exported function set.
 */
#ifndef ZELVAR_CLPROTOCOL_H
#define ZELVAR_CLPROTOCOL_H

#include <stdarg.h>
#include <stdint.h>

/* Calling convention of every export, of the log callback and of the four
 * ISerial operations. Hosts declare them __cdecl on Windows; on 32-bit x86
 * that also means a virtual call passes `this` on the stack. */
#if defined(_WIN32)
#define CLP_CALL __cdecl
#else
#define CLP_CALL
#endif

#ifdef __cplusplus

/* The host's serial port. Exactly four virtual operations in this slot order
 * and no virtual destructor, so the table matches the objects hosts pass. */
class ISerial {
public:
    /* In: *count bytes wanted; out: bytes placed in buffer (may be fewer, even 0). */
    virtual int32_t CLP_CALL ReadBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) = 0;
    /* Success means the whole buffer was sent. */
    virtual int32_t CLP_CALL WriteBytes(uint8_t* buffer, uint32_t* count, uint32_t timeoutMs) = 0;
    /* Out: set of link-rate bits (CLP_BAUD_*) the port can run. */
    virtual int32_t CLP_CALL GetSupportedBaudRates(uint32_t* rates) = 0;
    /* One link-rate bit. */
    virtual int32_t CLP_CALL SetBaudRate(uint32_t rate) = 0;

protected:
    ~ISerial() = default;
};

extern "C" {
#else
typedef struct ISerial ISerial;
#endif

/* Log callback: level, the format string unformatted and its argument list,
 * for the platform's own C runtime to format: Microsoft conventions on
 * Windows (%#I64x, %I64i, %Iu, %hs, %#p), glibc's on Linux (%#lx, %li, %zu,
 * %s, and pointers as %#.16lX). */
typedef void(CLP_CALL* clpLogCallback)(int32_t level, const char* format, va_list args);

/* Parameter ids of clpGetParam, clpSetParam and clpIsParamSupported. The
 * first argument of clpGetParam and clpSetParam is the port and the third the
 * cookie; only the device parameters (ids -1 and -2) read them. */
enum {
    CLP_PARAM_LOG_LEVEL = 1,            /* int32_t cell: the log level threshold */
    CLP_PARAM_LOG_CALLBACK = 2,         /* set: a clpLogCallbackRecord, or a cell holding a bare
                                         * clpLogCallback; get: the bare callback */
    CLP_PARAM_DEVICE_BAUD_RATE = -1,    /* uint32_t cell: the one link-rate bit camera and
                                         * port run at; set switches both */
    CLP_PARAM_SUPPORTED_BAUD_RATES = -2 /* uint32_t cell, get only: the link-rate bits that
                                         * camera and port both run */
};

/* The record form of the log callback parameter (id 2). */
#define CLP_LOG_CALLBACK_RECORD_ID 0xeb6e1ca9u
typedef struct clpLogCallbackRecord {
    uint32_t id; /* CLP_LOG_CALLBACK_RECORD_ID */
    clpLogCallback logger;
} clpLogCallbackRecord;

/* Log levels the library uses. */
enum {
    CLP_LOG_ERROR = 300,
    CLP_LOG_WARNING = 400,
    CLP_LOG_INFO = 600,
    CLP_LOG_TRACE = 700
};

/* Link-rate bits (Camera Link serial rate bits). */
enum {
    CLP_BAUD_9600 = 0x01,
    CLP_BAUD_19200 = 0x02,
    CLP_BAUD_38400 = 0x04,
    CLP_BAUD_57600 = 0x08,
    CLP_BAUD_115200 = 0x10,
    CLP_BAUD_230400 = 0x20,
    CLP_BAUD_460800 = 0x40,
    CLP_BAUD_921600 = 0x80
};

/* Result codes. 0 is success; codes of the host's ISerial are passed on unchanged. */
enum {
    CLP_OK = 0,
    CLP_ERR_BUFFER_TOO_SMALL = -10001,
    CLP_ERR_NO_DATA = -10004,
    CLP_ERR_BAUD_INFO_INVALID = -10008,
    CLP_ERR_OUT_OF_MEMORY = -10009,
    CLP_ERR_NULL_POINTER = -10011,
    CLP_ERR_NOT_FIRST_OR_LAST = -10099,
    CLP_ERR_NO_XML_DESCRIPTION = -20102,
    CLP_ERR_INVALID_COOKIE = -20103,
    CLP_ERR_PARAM_NOT_SUPPORTED = -20105,
    CLP_ERR_NO_ACK = -30201,
    CLP_ERR_MISSING_BFS = -30202,
    CLP_ERR_UNEXPECTED_OPCODE = -30203,
    CLP_ERR_INVALID_DATA_LENGTH = -30204,
    CLP_ERR_MISSING_BCC = -30205,
    CLP_ERR_INVALID_BCC = -30206,
    CLP_ERR_MISSING_BFE = -30207,
    CLP_ERR_NAK = -30208,
    CLP_ERR_BAUD_NOT_DETECTED = -30209,
    CLP_ERR_INVALID_POINTER = -30210,
    CLP_ERR_INVALID_PARAM = -30211,
    CLP_ERR_INVALID_FRAME = -30212,
    CLP_ERR_BAUD_NOT_SUPPORTED = -30213,
    CLP_ERR_NOT_FOUND = -30214,
    CLP_ERR_BAUD_SYNC_FAILED = -30215,
    CLP_ERR_INVALID_ACK = -30216,
    CLP_ERR_CORRUPTED_XML = -30217
};

/* The GenICam CLProtocol function set. Arguments documented as "not read" are
 * accepted and never looked at. */
int32_t CLP_CALL clpInitLib(clpLogCallback logCallback, int32_t logLevelThreshold);
int32_t CLP_CALL clpCloseLib(void);
int32_t CLP_CALL clpGetParam(ISerial* serial, uint32_t paramId, uint32_t cookie, void* value);
int32_t CLP_CALL clpSetParam(ISerial* serial, uint32_t paramId, uint32_t cookie, void* value);
int32_t CLP_CALL clpIsParamSupported(uint32_t paramId);
int32_t CLP_CALL clpGetCLProtocolVersion(uint32_t* versionMajor, uint32_t* versionMinor);
int32_t CLP_CALL clpGetErrorText(int32_t errorCode, char* errorText, uint32_t* errorTextSize);
int32_t CLP_CALL clpGetShortDeviceIDTemplates(char* templates, uint32_t* templatesSize);
int32_t CLP_CALL clpProbeDevice(ISerial* serial, const char* deviceIDTemplate, char* deviceID,
                                uint32_t* deviceIDSize, uint32_t* cookie, uint32_t timeoutMs);
int32_t CLP_CALL clpGetXMLIDs(ISerial* serial, uint32_t cookie, char* xmlIDs, uint32_t* xmlIDsSize,
                              uint32_t timeoutMs);
int32_t CLP_CALL clpGetXMLDescription(ISerial* serial, uint32_t cookie, const char* xmlID,
                                      char* xmlBuffer, uint32_t* xmlBufferSize, uint32_t timeoutMs);
int32_t CLP_CALL clpReadRegister(ISerial* serial, uint32_t cookie, int64_t address, uint8_t* buffer,
                                 int64_t count, uint32_t timeoutMs);
int32_t CLP_CALL clpWriteRegister(ISerial* serial, uint32_t cookie, int64_t address,
                                  const uint8_t* buffer, int64_t count, uint32_t timeoutMs);
int32_t CLP_CALL clpContinueWriteRegister(ISerial* serial, uint32_t cookie, int8_t continueWaiting,
                                          uint32_t timeoutMs);
int32_t CLP_CALL clpDisconnect(uint32_t cookie);

#ifdef __cplusplus
}
#endif

#endif /* ZELVAR_CLPROTOCOL_H */
