// Simulated camera for tests, benchmarks and the simulator program.
//
// Layers:
//   Camera         (sim_camera.h)     register model: identification, baud block, manifest, URLs, file;
//                  RegisterSpace (sim_registers.h) holds its bytes.
//   CameraWire     (sim_wire.h)       frame protocol over a Camera, byte in / byte out, scripted faults.
//   SimSerial      (sim_serial.h)     the host's ISerial over both, with link rates, a virtual clock,
//                                     port faults and a record of every port call.
//   MakeZipArchive (sim_zip.h)        one-entry ZIP archives as cameras store descriptions.
//   kLinkProfiles  (link_profiles.h)  the link costs of a UART and of USB adapters.
//
// A test in a few lines:
//
//   zelvar::sim::SimSerial port;
//   port.camera().SetBaudCode(0x14);                 // camera at 115200 bit/s
//   port.camera().SetModelName("X#Y");
//   port.camera().InstallDescription(zelvar::sim::MakeZipArchive("desc.xml", xmlText), "desc.zip");
//   port.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Writes());
//   port.FailSetBaudRate(-42, CLP_BAUD_115200);
//   int32_t rc = clpProbeDevice(&port, ...);
//   EXPECT_EQ(zelvar::sim::Filter(port.Calls(), zelvar::sim::PortOp::SetBaudRate).size(), 2u);
//   port.AdvanceClock(500);                          // where the code under test sleeps
#ifndef ZSIM_ZSIM_H
#define ZSIM_ZSIM_H

#include "link_profiles.h"
#include "sim_camera.h"
#include "sim_registers.h"
#include "sim_serial.h"
#include "sim_wire.h"
#include "sim_zip.h"

#endif  // ZSIM_ZSIM_H
