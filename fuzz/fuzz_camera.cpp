// The camera as adversary: every byte the port delivers, every port failure
// and the host's choices come from the input (camera_session.h,
// fuzz_serial.h), driving probe, XML IDs, XML description and register
// access through the exports.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "camera_session.h"
#include "fuzz_serial.h"
#include "guarded_buffer.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    zfuzz::InstallHostHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[zfuzz::kSessionHeaderSize];
    memset(header, 0, sizeof(header));
    const size_t headerBytes = size < sizeof(header) ? size : sizeof(header);
    if (headerBytes > 0) memcpy(header, data, headerBytes);
    const zfuzz::SessionConfig config = zfuzz::DecodeSession(header);

    // The camera's side in an allocation of exactly its size.
    const size_t answerSize = size - headerBytes;
    zfuzz::GuardedBuffer answers(answerSize);
    if (answerSize > 0) memcpy(answers.bytes(), data + headerBytes, answerSize);
    zfuzz::FuzzSerial port(answers.bytes(), answerSize, config.defaultRates);
    zfuzz::RunSession(&port, config);
    return 0;
}
