// The fifteen exports of the GenICam CLProtocol function set, for programs
// that resolve them from the loaded library by their undecorated names.
#ifndef ZELVAR_COMMON_CLP_EXPORTS_H
#define ZELVAR_COMMON_CLP_EXPORTS_H

#include "ZelvarCLProtocol.h"

#define ZELVAR_FOR_EACH_CLP_EXPORT(X) \
    X(clpInitLib)                     \
    X(clpCloseLib)                    \
    X(clpGetParam)                    \
    X(clpSetParam)                    \
    X(clpIsParamSupported)            \
    X(clpGetCLProtocolVersion)        \
    X(clpGetErrorText)                \
    X(clpGetShortDeviceIDTemplates)   \
    X(clpProbeDevice)                 \
    X(clpGetXMLIDs)                   \
    X(clpGetXMLDescription)           \
    X(clpReadRegister)                \
    X(clpWriteRegister)               \
    X(clpContinueWriteRegister)       \
    X(clpDisconnect)

#endif
