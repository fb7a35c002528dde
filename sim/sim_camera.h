// Register model of a simulated camera: what the camera holds and how it executes one read or
// write command. No transport here; CameraWire (sim_wire.h) speaks the frame protocol over it.
//
//   zelvar::sim::Camera camera;                       // identified, supported camera at 9600 bit/s
//   camera.SetBaudCode(0x14);                  // runs at 115200 bit/s, 0x704 holds 0x14
//   camera.SetModelName("X#Y");
//   camera.SetIdentHeader(zelvar::sim::IdentRegister::DeviceId, 0x3FFFFFFF, 32);   // invalid header
//   camera.InstallDescription(zelvar::sim::MakeZipArchive("desc.xml", xml), "desc.zip");
//
// Defaults: identification of an RQ5 camera (header word 0 = 0x40000000, word 1 = text field size),
// baud block with 0x708 = 4 and rate mask 0x100 (up to 921600 bit/s), and a small zipped
// description laid out by InstallDescription with the default DescriptionLayout.
#ifndef ZSIM_SIM_CAMERA_H
#define ZSIM_SIM_CAMERA_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "sim_registers.h"
#include "zelvar/common/link_rates.h"

namespace zelvar::sim {

// ---- Link rates -------------------------------------------------------------------------------

// The camera's rate table (the tools' own, link_rates.h).
using BaudRate = zelvar::common::LinkRate;
inline constexpr const BaudRate (&kBaudRates)[8] = zelvar::common::kLinkRates;

// Lookups; each gives 0 when no row matches.
uint32_t LinkBitForCode(uint8_t cameraCode);
uint8_t CodeForLinkBit(uint32_t linkBit);
uint32_t BitsPerSecondForLinkBit(uint32_t linkBit);

// ---- Register map -----------------------------------------------------------------------------

inline constexpr uint64_t kBaudBlockAddress = zelvar::common::kBaudBlockRegister;  // five LE 32-bit words 0x700 ... 0x710
inline constexpr uint64_t kBaudCodeAddress = zelvar::common::kBaudCodeRegister;    // low byte: the camera baud code
inline constexpr uint64_t kBaudInfoAddress = zelvar::common::kBaudInfoRegister;    // must be >= 4 for a valid block
inline constexpr uint64_t kRateMaskAddress = zelvar::common::kRateMaskRegister;    // bit p names rate row p - 1
inline constexpr uint64_t kManifestAddress = 0x9000;
inline constexpr size_t kManifestSize = 255;
inline constexpr uint64_t kSecondUrlOffset = 0x200;

enum class IdentRegister { ModelName, FirmwareVersion, DeviceId, FirmwareText };

struct IdentLayout {
    uint64_t address;
    uint32_t size;      // header (8 bytes) + text field
    uint32_t textSize;  // the value a valid header word 1 holds
};

// 0x200 model name, 0x400 camera fw version, 0x500 camera device id, 0x300 firmware version text.
IdentLayout LayoutOf(IdentRegister reg);

// ---- Description --------------------------------------------------------------------------------

struct ManifestEntryFields {
    uint8_t xmlMajor = 1, xmlMinor = 0, xmlSubminor = 0;  // 6 bits each
    uint8_t schemaMajor = 1, schemaMinor = 1;             // 6 bits each
    uint32_t urlAddress = 0;
};

// The 64-bit entry word as the camera delivers it: versions from the low end, URL address in
// bits 32 to 63. Fields wider than 6 bits are cut to 6.
uint64_t EncodeManifestEntry(const ManifestEntryFields& entry);

struct DescriptionLayout {
    uint64_t fileAddress = 0x100000;  // room for a 1 MB file below any other register
    uint32_t urlAddress = 0x9100;     // first URL; the second is 0x200 further on
    ManifestEntryFields versions{};     // its urlAddress is replaced by urlAddress above
    bool localUrlSecond = false;      // put the local URL in the second slot
    std::string otherUrl;             // the other slot's text (empty by default)
};

// "local:///" name ";" address ";" length, both in upper-case hexadecimal without prefix.
std::string MakeLocalUrl(std::string_view name, uint64_t address, uint64_t length);

std::vector<uint8_t> ToBytes(std::string_view text);

// ---- The camera ---------------------------------------------------------------------------------

// How the camera treats writes to one register.
enum class RegisterBehaviour {
    ReadOnly,      // a write that touches it is refused (NAK), nothing stored
    SelfClearing,  // a command: reads back as written for busyReads reads, then as zero
};

struct RegisterRule {
    uint64_t address;
    uint32_t size;
    RegisterBehaviour behaviour;
    uint32_t busyReads = 0;  // SelfClearing: reads that still see the command running
};

struct CameraOptions {
    bool nakUnmappedReads = false;   // NAK a read that touches an unmapped byte (else it reads 0)
    bool nakUnknownBaudCode = true;  // NAK a write of an unknown code to 0x704 (else store, no switch)
    uint32_t acceptedRates = 0xFF;   // link-rate bits whose codes the camera accepts at 0x704
    uint64_t processingDelayNs = 0;  // from the last byte of a command to the first answer byte
    // A noisy line: each byte the camera hears or sends is hit with a chance of 1 in
    // lineNoiseOneIn (0: never); a hit byte is lost or has one bit flipped, half and half. The
    // hits follow from lineNoiseSeed alone, so a run with the same traffic repeats them.
    uint64_t lineNoiseOneIn = 0;
    uint64_t lineNoiseSeed = 1;
};

class Camera {
public:
    Camera();  // the default camera described above
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    RegisterSpace& registers() { return registers_; }
    const RegisterSpace& registers() const { return registers_; }
    CameraOptions& options() { return options_; }
    const CameraOptions& options() const { return options_; }

    // Removes every register: everything reads 0 (or NAKs, with nakUnmappedReads).
    void ClearRegisters() { registers_.Clear(); }
    void SetBytes(uint64_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> GetBytes(uint64_t address, size_t size) const {
        return registers_.Read(address, size);
    }
    void SetWord32(uint64_t address, uint32_t value);  // little-endian
    uint32_t GetWord32(uint64_t address) const;

    // Identification. The text is written zero-filled into the text field, cut to its size; the
    // header is left as it is. Sets of the header write both words.
    void SetIdentText(IdentRegister reg, std::string_view text);
    void SetIdentHeader(IdentRegister reg, uint32_t word0, uint32_t word1);
    std::string IdentText(IdentRegister reg) const;
    void SetModelName(std::string_view text) { SetIdentText(IdentRegister::ModelName, text); }
    void SetFirmwareVersion(std::string_view text) { SetIdentText(IdentRegister::FirmwareVersion, text); }
    void SetDeviceId(std::string_view text) { SetIdentText(IdentRegister::DeviceId, text); }
    void SetFirmwareText(std::string_view text) { SetIdentText(IdentRegister::FirmwareText, text); }

    // Baud rate. SetBaudCode makes the camera run at the code (whatever it is; a code without a
    // rate makes the camera deaf and mute) and stores it as the word at 0x704.
    void SetBaudCode(uint8_t code);
    uint8_t BaudCode() const { return baudCode_; }
    uint32_t LinkBit() const { return LinkBitForCode(baudCode_); }
    void SetBaudWord(uint64_t address, uint32_t value) { SetWord32(address, value); }  // 0x700..0x710
    void SetRateMask(uint32_t mask) { SetWord32(kRateMaskAddress, mask); }
    bool AcceptsBaudCode(uint8_t code) const;

    // Manifest at 0x9000: a count header and entries; the rest of the 255 bytes is zero.
    void SetManifest(const std::vector<ManifestEntryFields>& entries);
    void SetManifestHeaderRaw(uint64_t header);             // the whole 64-bit header word
    void SetManifestEntryRaw(size_t index, uint64_t word);  // entry word i at 0x9008 + 8 i
    // A NUL-terminated text at address in a zero-filled slot of at least 256 bytes.
    void SetUrl(uint64_t address, std::string_view text);
    void SetUrls(uint64_t urlAddress, std::string_view first, std::string_view second);
    void SetFile(uint64_t address, const std::vector<uint8_t>& bytes) { SetBytes(address, bytes); }
    // Lays out a one-entry manifest, the URL slots and the file; the file's region is mapped to
    // at least 256 bytes (zero padding) so a 255-byte sniff of a small file stays in mapped memory.
    // Returns the local URL.
    std::string InstallDescription(const std::vector<uint8_t>& file, std::string_view name,
                                   const DescriptionLayout& layout = DescriptionLayout());

    // Register behaviours beyond plain memory (none by default).
    void AddRegisterRule(const RegisterRule& rule) { rules_.push_back(rule); }
    void ClearRegisterRules() {
        rules_.clear();
        running_.clear();
    }
    const std::vector<RegisterRule>& RegisterRules() const { return rules_; }

    // Command execution, as the wire adapter uses it.
    // Read: false when the camera refuses (NAK); out receives size bytes otherwise. A read of a
    // command register counts towards the command's completion.
    bool ExecuteRead(uint64_t address, uint8_t* out, size_t size);
    struct WriteOutcome {
        bool accepted;        // false: NAK, nothing stored
        uint8_t newBaudCode;  // non-zero: switch to this code once the ACK is sent
    };
    WriteOutcome ExecuteWrite(uint64_t address, const uint8_t* data, size_t size);
    // The switch itself (the wire adapter calls it after composing the ACK).
    void SwitchBaudCode(uint8_t code) { baudCode_ = code; }

private:
    struct RunningCommand {
        size_t rule;             // index into rules_
        uint32_t readsLeft;      // reads that still see the command running
    };
    void FinishCommands(uint64_t address, size_t size);

    RegisterSpace registers_;
    CameraOptions options_;
    std::vector<RegisterRule> rules_;
    std::vector<RunningCommand> running_;
    uint8_t baudCode_ = 0x0F;
};

// Default identification texts.
inline constexpr const char* kDefaultModelName = "RQ5-4096M-CL";
inline constexpr const char* kDefaultFirmwareVersion = "2.04.0317";
inline constexpr const char* kDefaultDeviceId = "Z21A4K0193";
inline constexpr const char* kDefaultFirmwareText = "RQ5 FW 2.04.0317 build 2026-03-17 FPGA 1.12";
inline constexpr const char* kDefaultDescriptionName = "ZelvarRQ5.zip";
inline constexpr const char* kDefaultDescriptionEntry = "ZelvarRQ5.xml";

// The small XML description the default camera holds (plain text, before zipping).
std::string DefaultDescriptionXml();

}  // namespace zelvar::sim

#endif  // ZSIM_SIM_CAMERA_H
