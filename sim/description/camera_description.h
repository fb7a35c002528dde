// GenICam register description (GenApi schema 1.1) of a simulated RQ5 Camera Link camera, and the
// default contents of the registers it describes.
//
//   zelvar::sim::DescriptionOptions options;
//   options.minimumSize = 300 * 1024;                        // pad to at least 300 KB
//   std::string xml = zelvar::sim::BuildCameraDescriptionXml(options);
//   for (const zelvar::sim::RegisterDefault& d : zelvar::sim::DescriptionRegisterDefaults(options))
//       camera.SetBytes(d.address, d.bytes);                 // Width reads 4096, and so on
//   camera.InstallDescription(zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml), "ZelvarRQ5.zip");
//
// The description has the categories Root -> DeviceControl, ImageFormatControl, AcquisitionControl,
// AnalogControl, DigitalIOControl, EncoderControl, CounterAndTimerControl, TransportLayerControl,
// UserSetControl, LUTControl, FlatFieldCorrection and TestControl, with about 120 features and
// their register nodes, all on the port "Device", little-endian.
//
// Register map used by the description:
//   0x0208, 0x0308, 0x0408, 0x0508  identification text fields (DeviceModelName,
//                                   DeviceFirmwareVersion, DeviceVersion, DeviceID), read-only
//   0x0704                          camera baud code (DeviceSerialBaudRate)
//   0x10000 ... 0x13FFF             feature registers
//   0x14000 ... 0x17FFF             look-up table, 4096 entries of 32 bits
//   0x18000 ... 0x1BFFF             flat-field gain coefficients, 4096 entries of 32 bits
//   0x1C000 ... 0x1FFFF             flat-field offset coefficients, 4096 entries of 32 bits
// The identification registers and 0x704 belong to the camera model; DescriptionRegisterDefaults
// covers exactly the block 0x10000 ... 0x1FFFF.
//
// Output is ASCII with LF line ends and two-space indentation, and is the same for equal options.
#ifndef ZSIM_CAMERA_DESCRIPTION_H
#define ZSIM_CAMERA_DESCRIPTION_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zelvar::sim {

inline constexpr uint64_t kDescriptionRegisterBase = 0x10000;  // first byte of the feature block
inline constexpr uint64_t kDescriptionRegisterEnd = 0x20000;   // one past its last byte

struct DescriptionOptions {
    // The XML is padded until it holds at least this many bytes: with direct-access features
    // for the entries of the look-up table and the flat-field coefficient tables (up to 12288
    // of them), and beyond that with longer texts on those entries. 0, or anything below the
    // natural size (about 130 KB), gives the description without padding.
    size_t minimumSize = 0;
    std::string modelName = "RQ5";  // ModelName attribute of the root element
    // Version of the description file (MajorVersion, MinorVersion, SubMinorVersion attributes);
    // keep it equal to the manifest entry's XML file version.
    uint32_t majorVersion = 1;
    uint32_t minorVersion = 0;
    uint32_t subMinorVersion = 0;
    // The register of Width. A later firmware of the same model may move it without a new XML
    // file version: the description differs, its XML ID does not. Keep it 4-aligned within the
    // feature block and clear of the other registers (0x10444 is free).
    uint64_t widthAddress = 0x10410;
};

struct RegisterDefault {
    uint64_t address;
    std::vector<uint8_t> bytes;  // register contents, multi-byte values little-endian
};

// How the camera treats writes to a register of the feature block, as the description says.
struct RegisterAccessRule {
    uint64_t address;
    uint32_t length;
    bool readOnly;          // every node on it is read-only: the camera refuses writes (NAK)
    bool command;           // a command register: it clears itself when the command is done
    uint32_t busyReads;     // command: reads that still see it running (long-running commands)
};

// The description text, starting with the XML declaration and "<RegisterDescription ".
std::string BuildCameraDescriptionXml(const DescriptionOptions& options);

// Contents for every register of the feature block that the description built with the same
// options names, as contiguous non-overlapping runs in ascending address order. Values are
// plausible camera defaults: Width 4096, Height 1, PixelFormat Mono8, ExposureTime 50 us, an
// identity look-up table, unity flat-field gains.
std::vector<RegisterDefault> DescriptionRegisterDefaults(const DescriptionOptions& options);

// The read-only and command registers of the feature block, in ascending address order.
std::vector<RegisterAccessRule> DescriptionRegisterRules(const DescriptionOptions& options);

}  // namespace zelvar::sim

#endif  // ZSIM_CAMERA_DESCRIPTION_H
