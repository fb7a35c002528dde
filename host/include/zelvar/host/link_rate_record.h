// The link rate zelvar-clp last left a camera at, one small file per port in
// a folder of the user's (beside the description cache), so that a later run
// that finds the camera at another rate can say so: another program, a
// forced exit or a SIGKILL moved it. The record is a hint and nothing more:
// a record that cannot be read is no record, one that cannot be written is
// skipped, and nothing here waits (a FIFO in its place is left alone).
#ifndef ZELVAR_HOST_LINK_RATE_RECORD_H
#define ZELVAR_HOST_LINK_RATE_RECORD_H

#include <stdint.h>

#include <string>

#include "zelvar/common/port_choice.h"

namespace zelvar::host {

class LinkRateRecord {
public:
    // folder: where the records live (empty: none is kept); port: a serial
    // device or a Camera Link serial library's port (the simulated camera
    // starts afresh in every run and has none).
    LinkRateRecord(std::string folder, const zelvar::common::PortChoice& port);

    // The link-rate bit last left for this camera (its device ID) on this
    // port; 0 when there is no readable record of it.
    uint32_t Recall(const std::string& deviceId) const;
    // Records linkBit for the camera; failures are ignored.
    void Remember(uint32_t linkBit, const std::string& deviceId) const;

private:
    std::string folder_;
    std::string key_;   // the port, a device by the file it resolves to
    std::string path_;
};

}  // namespace zelvar::host

#endif
