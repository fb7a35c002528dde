// Delivery of the camera's XML description into the host's buffer.
#ifndef ZELVAR_DESCRIPTION_DOWNLOAD_H
#define ZELVAR_DESCRIPTION_DOWNLOAD_H

#include <stdint.h>

#include "ZelvarCLProtocol.h"

namespace zelvar {

int32_t GetXMLDescription(ISerial* port, uint32_t cookie, char* buffer, uint32_t* size, uint32_t timeoutMs);

}  // namespace zelvar

#endif
