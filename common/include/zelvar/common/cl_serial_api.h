// The Camera Link serial API through which frame grabbers expose their serial
// ports: a library per grabber maker exporting these C functions (__cdecl on
// Windows, like the CLProtocol function set). Rates are the link-rate bits of
// ZelvarCLProtocol.h (0x01 = 9600 ... 0x80 = 921600); counts are 32-bit.
//
// clSerialRead returns only when all requested bytes arrived; on a timeout it
// copies nothing and answers kClErrTimeout. clSerialReadEx, where a library
// has it, returns what arrived within the timeout and sets *count to it.
#ifndef ZELVAR_CL_SERIAL_API_H
#define ZELVAR_CL_SERIAL_API_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

#define CL_SERIAL_CALL CLP_CALL

extern "C" {
typedef int32_t(CL_SERIAL_CALL* clSerialInitFn)(uint32_t serialIndex, void** serialRef);
typedef int32_t(CL_SERIAL_CALL* clSerialReadFn)(void* serialRef, char* buffer, uint32_t* count, uint32_t timeoutMs);
typedef int32_t(CL_SERIAL_CALL* clSerialWriteFn)(void* serialRef, char* buffer, uint32_t* count, uint32_t timeoutMs);
typedef void(CL_SERIAL_CALL* clSerialCloseFn)(void* serialRef);
typedef int32_t(CL_SERIAL_CALL* clGetSupportedBaudRatesFn)(void* serialRef, uint32_t* rates);
typedef int32_t(CL_SERIAL_CALL* clSetBaudRateFn)(void* serialRef, uint32_t rate);
typedef int32_t(CL_SERIAL_CALL* clGetNumBytesAvailFn)(void* serialRef, uint32_t* count);
typedef int32_t(CL_SERIAL_CALL* clGetErrorTextFn)(int32_t code, char* text, uint32_t* size);
typedef int32_t(CL_SERIAL_CALL* clGetNumSerialPortsFn)(uint32_t* numSerialPorts);
typedef int32_t(CL_SERIAL_CALL* clGetSerialPortIdentifierFn)(uint32_t serialIndex, char* portId, uint32_t* bufferSize);
}

// Result codes of the Camera Link serial API.
enum {
    kClOk = 0,
    kClErrBufferTooSmall = -10001,
    kClErrManufacturerDoesNotExist = -10002,
    kClErrPortInUse = -10003,
    kClErrTimeout = -10004,
    kClErrInvalidIndex = -10005,
    kClErrInvalidReference = -10006,
    kClErrErrorNotFound = -10007,
    kClErrBaudRateNotSupported = -10008,
    kClErrOutOfMemory = -10009,
    kClErrUnableToLoadLibrary = -10098,
    kClErrFunctionNotFound = -10099
};

#endif
