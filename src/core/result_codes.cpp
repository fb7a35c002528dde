/*
 * Turns a numeric result code into a fixed English sentence by a linear search of a constant
 * table, which clpGetErrorText copies out to the host.
 */
#include "result_codes.h"

namespace zelvar {

// The bound is repeated in the header's declaration, so adding a row means changing both; a row
// too few would leave a zeroed one with null text.
const ErrorText ErrorTextTable[17] = {
    {CLP_ERR_NO_ACK, "Could not receive an ACK from camera."},
    {CLP_ERR_MISSING_BFS, "Missing BFS in frame."},
    {CLP_ERR_UNEXPECTED_OPCODE, "Unexpected opcode in frame."},
    {CLP_ERR_INVALID_DATA_LENGTH, "Invalid number of databytes in frame."},
    {CLP_ERR_MISSING_BCC, "Received frame is missing BCC."},
    {CLP_ERR_INVALID_BCC, "Transmission error. Received frame has invalid BCC."},
    {CLP_ERR_MISSING_BFE, "Received frame has no BFE."},
    {CLP_ERR_NAK, "Camera returned NAK."},
    {CLP_ERR_BAUD_NOT_DETECTED,
     "CLProtocol could not detect current baud rate of camera or no camera connected."},
    {CLP_ERR_INVALID_POINTER, "Invalid pointer passed to function."},
    {CLP_ERR_INVALID_PARAM, "Invalid param passed to function."},
    {CLP_ERR_INVALID_FRAME, "Received frame is not valid or BCC is invalid."},
    {CLP_ERR_BAUD_NOT_SUPPORTED, "Baud rate is not supported by camera."},
    {CLP_ERR_NOT_FOUND, "Entry or item not found."},
    {CLP_ERR_BAUD_SYNC_FAILED,
     "Could not sync port baud rate to camera baud rate. Camera reset may be required."},
    {CLP_ERR_INVALID_ACK, "Invalid ACK value received."},
    {CLP_ERR_CORRUPTED_XML, "Corrupted compressed xml data."},
};

// The text is a string literal: callers never free it, and no lock is needed.
const char* FindErrorText(int32_t code) {
    for (const ErrorText& row : ErrorTextTable) {
        if (row.code == code) return row.text;
    }
    // For a code without a row, clpGetErrorText turns this null into CLP_ERR_NOT_FOUND and leaves
    // the caller's size cell untouched.
    return nullptr;
}

}  // namespace zelvar
