/*
 * Keeps the register memory of a simulated camera and answers host reads and writes on it. The
 * constructor and the setters fill registers_ directly, without looking at the access rules;
 * ExecuteRead and ExecuteWrite are the paths that apply options_ and rules_. A write to a
 * self-clearing register puts an entry in running_, and later reads of that register count it down
 * until the register returns to zero. Entries in running_ refer to rules_ by index, so rules must
 * not be removed or reordered while a command runs.
 */
#include "sim_camera.h"

#include <stdio.h>
#include <string.h>

#include "sim_zip.h"

namespace zelvar::sim {

// Forwards to zelvar::common, as the next two do, so the simulator holds no rate table of its own.
// AcceptsBaudCode relies on a zero result for a code that has no link bit.
uint32_t LinkBitForCode(uint8_t cameraCode) { return zelvar::common::LinkBitOfCode(cameraCode); }

uint8_t CodeForLinkBit(uint32_t linkBit) { return zelvar::common::CameraCodeOf(linkBit); }

uint32_t BitsPerSecondForLinkBit(uint32_t linkBit) { return zelvar::common::BitsPerSecondOf(linkBit); }

// The size covers an 8-byte header followed by the text field, so 40 leaves 32 bytes of text and
// 244 leaves 236. The model name text therefore starts at 0x208, the address used in
// DefaultDescriptionXml.
IdentLayout LayoutOf(IdentRegister reg) {
    switch (reg) {
        case IdentRegister::ModelName:
            return {0x200, 40, 32};
        case IdentRegister::FirmwareVersion:
            return {0x400, 40, 32};
        case IdentRegister::DeviceId:
            return {0x500, 40, 32};
        case IdentRegister::FirmwareText:
            return {0x300, 244, 236};
    }
    return {0x200, 40, 32};
}

// Packs five version numbers of six bits each into the low word and the URL address into the high
// word. XML version 1.0.0 with schema 1.1 gives 1 | 1 << 18 | 1 << 24 = 0x01040001. The masks keep
// a number above 63 from spilling into its neighbour.
uint64_t EncodeManifestEntry(const ManifestEntryFields& e) {
    const uint32_t versions = (e.xmlMajor & 0x3Fu) | (e.xmlMinor & 0x3Fu) << 6 |
                              (e.xmlSubminor & 0x3Fu) << 12 | (e.schemaMajor & 0x3Fu) << 18 |
                              (e.schemaMinor & 0x3Fu) << 24;
    return static_cast<uint64_t>(e.urlAddress) << 32 | versions;
}

std::string MakeLocalUrl(std::string_view name, uint64_t address, uint64_t length) {
    // Two 64-bit values need at most 32 hex digits, plus two semicolons and the terminator: 35
    // characters.
    char numbers[48];
    // Both numbers are hexadecimal without a 0x prefix: address 0x8000 and length 300 give
    // ";8000;12C".
    snprintf(numbers, sizeof(numbers), ";%llX;%llX", static_cast<unsigned long long>(address),
             static_cast<unsigned long long>(length));
    std::string url = "local:///";
    url.append(name.data(), name.size());
    url += numbers;
    return url;
}

std::vector<uint8_t> ToBytes(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return std::vector<uint8_t>(bytes, bytes + text.size());
}

std::string DefaultDescriptionXml() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"RQ5\" VendorName=\"Zelvar\" ToolTip=\"RQ5 Camera Link camera\"\n"
           "    StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\"\n"
           "    SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\"\n"
           "    ProductGuid=\"6F1E2C4A-0B3D-4E5F-8A9B-1C2D3E4F5A6B\" VersionGuid=\"0A1B2C3D-4E5F-4061-8273-"
           "94A5B6C7D8E9\"\n"
           "    xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "  <Category Name=\"Root\"><pFeature>DeviceModelName</pFeature></Category>\n"
           "  <StringReg Name=\"DeviceModelName\"><Address>0x208</Address><Length>32</Length>"
           "<AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>\n"
           "  <Port Name=\"Device\"/>\n"
           "</RegisterDescription>\n";
}

Camera::Camera() {
    SetIdentHeader(IdentRegister::ModelName, 0x40000000, 32);
    SetIdentHeader(IdentRegister::FirmwareVersion, 0x40000000, 32);
    SetIdentHeader(IdentRegister::DeviceId, 0x40000000, 32);
    SetIdentHeader(IdentRegister::FirmwareText, 0x40000000, 236);
    SetModelName(kDefaultModelName);
    SetFirmwareVersion(kDefaultFirmwareVersion);
    SetDeviceId(kDefaultDeviceId);
    SetFirmwareText(kDefaultFirmwareText);

    // The block is cleared before its registers are set, as a later fill would wipe those inside
    // it.
    registers_.Fill(kBaudBlockAddress, 20, 0);
    SetBaudCode(0x0F);
    SetWord32(kBaudInfoAddress, 4);
    SetRateMask(0x100);

    InstallDescription(MakeZipArchive(kDefaultDescriptionEntry, DefaultDescriptionXml()),
                       kDefaultDescriptionName);
}

void Camera::SetBytes(uint64_t address, const std::vector<uint8_t>& bytes) {
    registers_.Write(address, bytes.data(), bytes.size());
}

void Camera::SetWord32(uint64_t address, uint32_t value) {
    // Shifts fix the byte order as little-endian whatever the host: 0x100 is stored as 00 01 00
    // 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    registers_.Write(address, bytes, 4);
}

uint32_t Camera::GetWord32(uint64_t address) const {
    uint8_t b[4];
    registers_.Read(address, b, 4);
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would reach the sign bit.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void Camera::SetIdentText(IdentRegister reg, std::string_view text) {
    const IdentLayout layout = LayoutOf(reg);
    // The zero-filled field erases the rest of a longer earlier text. Text that does not fit is
    // cut, and text that fills the field has no terminator, which is why IdentText also stops at
    // the field's end.
    std::vector<uint8_t> field(layout.size - 8, 0);
    memcpy(field.data(), text.data(), text.size() < field.size() ? text.size() : field.size());
    registers_.Write(layout.address + 8, field.data(), field.size());
}

void Camera::SetIdentHeader(IdentRegister reg, uint32_t word0, uint32_t word1) {
    const IdentLayout layout = LayoutOf(reg);
    SetWord32(layout.address, word0);
    SetWord32(layout.address + 4, word1);
}

std::string Camera::IdentText(IdentRegister reg) const {
    const IdentLayout layout = LayoutOf(reg);
    const std::vector<uint8_t> field = registers_.Read(layout.address + 8, layout.size - 8);
    size_t length = 0;
    while (length < field.size() && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field.data()), length);
}

// Updates baudCode_ and the register together. ExecuteWrite does not touch baudCode_; it reports
// an accepted code in its outcome instead.
void Camera::SetBaudCode(uint8_t code) {
    baudCode_ = code;
    SetWord32(kBaudCodeAddress, code);
}

bool Camera::AcceptsBaudCode(uint8_t code) const {
    const uint32_t bit = LinkBitForCode(code);
    return bit != 0 && (options_.acceptedRates & bit) != 0;
}

void Camera::SetManifest(const std::vector<ManifestEntryFields>& entries) {
    // Clearing the whole block first removes entries left from a longer manifest.
    registers_.Fill(kManifestAddress, kManifestSize, 0);
    SetManifestHeaderRaw(entries.size() & 0x3F);
    for (size_t i = 0; i < entries.size(); ++i) SetManifestEntryRaw(i, EncodeManifestEntry(entries[i]));
}

void Camera::SetManifestHeaderRaw(uint64_t header) {
    SetWord32(kManifestAddress, static_cast<uint32_t>(header));
    SetWord32(kManifestAddress + 4, static_cast<uint32_t>(header >> 32));
}

void Camera::SetManifestEntryRaw(size_t index, uint64_t word) {
    // Entries follow the 8-byte header. In a 255-byte block, entry 30 starts at offset 248 and
    // keeps seven bytes, while entry 31 would start at 256 and is dropped.
    const uint64_t address = kManifestAddress + 8 + 8 * static_cast<uint64_t>(index);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
    // Entries past the 255-byte block are cut at its end; the block never grows.
    const uint64_t blockEnd = kManifestAddress + kManifestSize;
    if (address >= blockEnd) return;
    const size_t room = static_cast<size_t>(blockEnd - address);
    registers_.Write(address, bytes, room < 8 ? room : 8);
}

void Camera::SetUrl(uint64_t address, std::string_view text) {
    // The slot is at least 256 bytes and always ends in a zero, so a short URL fully replaces a
    // longer one of up to 255 characters. A 300-character URL takes 301 bytes.
    std::vector<uint8_t> slot(text.size() + 1 > 256 ? text.size() + 1 : 256, 0);
    memcpy(slot.data(), text.data(), text.size());
    registers_.Write(address, slot.data(), slot.size());
}

void Camera::SetUrls(uint64_t urlAddress, std::string_view first, std::string_view second) {
    SetUrl(urlAddress, first);
    SetUrl(urlAddress + kSecondUrlOffset, second);
}

std::string Camera::InstallDescription(const std::vector<uint8_t>& file, std::string_view name,
                                       const DescriptionLayout& layout) {
    ManifestEntryFields entry = layout.versions;
    // The layout's URL address overrides whatever the versions entry carries, so the manifest
    // points to where SetUrls writes.
    entry.urlAddress = layout.urlAddress;
    SetManifest({entry});
    const std::string url = MakeLocalUrl(name, layout.fileAddress, file.size());
    if (layout.localUrlSecond) {
        SetUrls(layout.urlAddress, layout.otherUrl, url);
    } else {
        SetUrls(layout.urlAddress, url, layout.otherUrl);
    }
    // Must come before SetFile, or it would erase the file just stored.
    if (file.size() < 256) registers_.Fill(layout.fileAddress, 256, 0);
    SetFile(layout.fileAddress, file);
    return url;
}

namespace {

// Compares inclusive last addresses, so a range that touches the top of the address space does not
// wrap to zero; an access that would wrap is clamped. A 4-byte access at 0x10410 ends at 0x10413
// and misses a rule at 0x10414. The rule itself must not wrap.
bool Overlaps(uint64_t address, size_t size, const RegisterRule& rule) {
    if (size == 0 || rule.size == 0) return false;
    const uint64_t last = address + (size - 1) < address ? UINT64_MAX : address + (size - 1);
    const uint64_t ruleLast = rule.address + (rule.size - 1);
    return address <= ruleLast && rule.address <= last;
}

}  // namespace

bool Camera::ExecuteRead(uint64_t address, uint8_t* out, size_t size) {
    if (options_.nakUnmappedReads && !registers_.IsMapped(address, size)) return false;
    // Runs before the bytes are fetched, so the read that finishes a command already returns zero.
    // With busyReads 2, two reads see the written value and the third sees zero. A refused read
    // does not count.
    FinishCommands(address, size);
    registers_.Read(address, out, size);
    return true;
}

// A read of a running command's register: once it has been seen running busyReads times, the
// command is done and its register reads zero.
void Camera::FinishCommands(uint64_t address, size_t size) {
    for (size_t i = 0; i < running_.size();) {
        const RegisterRule& rule = rules_[running_[i].rule];
        if (!Overlaps(address, size, rule)) {
            ++i;
            continue;
        }
        if (running_[i].readsLeft > 0) {
            --running_[i].readsLeft;
            ++i;
            continue;
        }
        registers_.Fill(rule.address, rule.size, 0);
        // The index stays put, because the next entry has moved into this place.
        running_.erase(running_.begin() + static_cast<ptrdiff_t>(i));
    }
}

Camera::WriteOutcome Camera::ExecuteWrite(uint64_t address, const uint8_t* data, size_t size) {
    uint8_t newCode = 0;
    // The first test keeps the unsigned subtraction from wrapping. The code byte may lie anywhere
    // in a longer write: one that starts four bytes before it carries the code in data[4].
    if (address <= kBaudCodeAddress && size > kBaudCodeAddress - address) {
        const uint8_t code = data[kBaudCodeAddress - address];
        // A zero code is stored but requests no rate change. So is an unaccepted one, unless
        // nakUnknownBaudCode refuses the write.
        if (code != 0) {
            if (AcceptsBaudCode(code)) {
                newCode = code;
            } else if (options_.nakUnknownBaudCode) {
                return {false, 0};
            }
        }
    }
    // One overlapping byte refuses the whole write. All refusals come before the registers are
    // written, so a refused write changes nothing.
    for (const RegisterRule& rule : rules_) {
        if (rule.behaviour == RegisterBehaviour::ReadOnly && Overlaps(address, size, rule)) return {false, 0};
    }
    registers_.Write(address, data, size);
    for (size_t i = 0; i < rules_.size(); ++i) {
        const RegisterRule& rule = rules_[i];
        if (rule.behaviour != RegisterBehaviour::SelfClearing || !Overlaps(address, size, rule)) continue;
        bool known = false;
        for (RunningCommand& command : running_) {
            if (command.rule == i) {
                // Writing to a command that is still running restarts its count instead of adding
                // a second entry, which would be counted down separately.
                command.readsLeft = rule.busyReads;
                known = true;
            }
        }
        // With no busy reads the register is cleared at once, so the host never reads back the
        // value it wrote.
        if (rule.busyReads == 0) {
            registers_.Fill(rule.address, rule.size, 0);
        } else if (!known) {
            running_.push_back({i, rule.busyReads});
        }
    }
    return {true, newCode};
}

}  // namespace zelvar::sim
