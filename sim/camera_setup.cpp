/*
 * Turns named text options into a CameraSetup, and a CameraSetup into the state of a simulated
 * camera. The kOptions table answers how many values an option takes and produces the help text,
 * while SetOption checks and stores one value at a time. CheckSetup compares fields with each
 * other, so it belongs after the last option and before ApplySetup, which sets rates, noise,
 * identity and the served description. Functions that can fail return false and put the reason in
 * *error.
 */
#include "camera_setup.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "camera_description.h"
#include "zelvar/common/link_rates.h"
#include "zelvar/common/numbers.h"
#include "sim_zip.h"

namespace zelvar::sim {

namespace {

struct OptionInfo {
    const char* name;
    const char* value;  // null for a flag
    const char* help;
};

// Each name here needs a branch in SetOption, or the option is listed in the help and then refused
// as unknown. A line break in a help text is indented by OptionsHelp.
const OptionInfo kOptions[] = {
    {"baud", "RATE", "line rate the camera starts at, bit/s (default 9600)"},
    {"max-baud", "RATE", "fastest rate the camera offers, bit/s (default 921600)"},
    {"description", "FILE", "GenICam XML or ZIP file to serve (default: generated)"},
    {"description-size", "BYTES", "grow the generated description to at least this size"},
    {"plain", nullptr, "serve the XML description uncompressed instead of zipped"},
    {"width-register", "ADDRESS", "move Width's register in the generated description (same XML ID)"},
    {"model", "TEXT", "model name (register 0x200)"},
    {"firmware", "TEXT", "firmware version text (register 0x400)"},
    {"serial", "TEXT", "device id (register 0x500)"},
    {"line-noise", "N", "a noisy line: one byte in N the camera hears or sends\n"
                        "is lost or has a bit flipped, at places the seed fixes"},
    {"line-noise-seed", "SEED", "where the noise hits (default 1); the same seed and\n"
                                "traffic hit the same bytes"},
};

// Replaces *bytes with the whole file. After a read error *bytes may hold the part read so far, so
// use it only on true.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof(block), file)) > 0) bytes->insert(bytes->end(), block, block + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before fclose.
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

// Accepts both kinds of slash on every platform: "a/b.xml" and "a\b.xml" both give "b.xml".
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Returns 1 for an option with a value, 0 for a flag and -1 for an unknown name. The name comes
// without its leading dashes.
int OptionArity(const std::string& name) {
    for (const OptionInfo& option : kOptions) {
        if (name == option.name) return option.value != nullptr ? 1 : 0;
    }
    return -1;
}

// Checks each value by itself, so options may come in any order, and a repeated one replaces the
// earlier value. The flag "plain" ignores value.
bool SetOption(CameraSetup* setup, const std::string& name, const std::string& value, std::string* error) {
    if (name == "baud" || name == "max-baud") {
        const zelvar::common::LinkRate* rate = nullptr;
        if (!zelvar::common::ParseBitRate(value, &rate)) {
            *error = "--" + name + ": '" + value + "' is not a line rate (9600, 19200, 38400, 57600, 115200, 230400, "
                     "460800 or 921600)";
            return false;
        }
        (name == "baud" ? setup->baudRate : setup->maxBaudRate) = rate->bitsPerSecond;
    } else if (name == "description") {
        setup->descriptionFile = value;
    } else if (name == "description-size") {
        if (!zelvar::common::ParseUnsigned(value, &setup->descriptionSize) || setup->descriptionSize > 64u * 1024 * 1024) {
            *error = "--" + name + ": '" + value + "' is not a size in bytes (at most 64 MiB)";
            return false;
        }
    } else if (name == "width-register") {
        // A 4-byte register of the feature block other than the one Width has.
        uint64_t address = 0;
        // The last address allowed, 0x13FFC, is the 4-byte word that ends just below 0x14000.
        // 0x10002 is refused because it leaves 2 when divided by 4.
        if (!zelvar::common::ParseUnsigned(value, &address) || address < 0x10000 || address > 0x13FFC || address % 4 != 0) {
            *error = "--" + name + ": '" + value + "' is not a 4-aligned address from 0x10000 to 0x13FFC";
            return false;
        }
        // ApplySetup reads 0 as "not moved"; the lower bound above keeps an accepted address from
        // being mistaken for that.
        setup->widthRegister = address;
    } else if (name == "line-noise" || name == "line-noise-seed") {
        uint64_t number = 0;
        // Noise hits one byte in N, so N = 0 has no meaning and is refused; a seed of 0 is
        // accepted.
        if (!zelvar::common::ParseUnsigned(value, &number) || (name == "line-noise" && number == 0)) {
            *error = "--" + name + ": '" + value + "' is not " +
                     (name == "line-noise" ? "a count of bytes (1 or more)" : "a number");
            return false;
        }
        (name == "line-noise" ? setup->lineNoiseOneIn : setup->lineNoiseSeed) = number;
    } else if (name == "plain") {
        setup->plainDescription = true;
    } else if (name == "model") {
        setup->modelName = value;
    } else if (name == "firmware") {
        setup->firmwareVersion = value;
    } else if (name == "serial") {
        setup->deviceId = value;
    } else {
        *error = "unknown camera option --" + name;
        return false;
    }
    return true;
}

std::string OptionsHelp(const std::string& prefix) {
    std::string text;
    for (const OptionInfo& option : kOptions) {
        std::string left = "  --" + prefix + option.name;
        if (option.value != nullptr) left += std::string(" ") + option.value;
        // Help starts at column 30, with at least one space before it. "  --description-size
        // BYTES" has 26 characters and is padded; with the prefix "sim-" it has 30, so its help
        // moves to the next line.
        if (left.size() < 30) {
            left.resize(30, ' ');
        } else {
            left += "\n" + std::string(30, ' ');
        }
        std::string help = option.help;
        // The search resumes just after the break found, in the inserted spaces, so no line break
        // is handled twice.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            help.insert(at + 1, std::string(30, ' '));
        }
        text += left + help + "\n";
    }
    return text;
}

bool CheckSetup(const CameraSetup& setup, const std::string& prefix, std::string* error) {
    // Equal rates are allowed. SetOption can't make this check, because the other rate may still
    // change with a later option.
    if (setup.baudRate > setup.maxBaudRate) {
        *error = "--" + prefix + "baud " + std::to_string(setup.baudRate) + " is above --" + prefix + "max-baud " +
                 std::to_string(setup.maxBaudRate) + ": the camera cannot start faster than its fastest rate";
        return false;
    }
    return true;
}

// The rates, noise and identity are set before the description is read or packed, so on false the
// camera has already been changed in part. servedXml may be null.
bool ApplySetup(const CameraSetup& setup, zelvar::sim::Camera& camera, std::string* error, std::string* servedXml) {
    // Rate mask bit p names table row p - 1; the camera accepts every code up to its fastest rate.
    uint32_t maxRow = 0, accepted = 0;
    for (uint32_t row = 0; row < 8; ++row) {
        if (zelvar::sim::kBaudRates[row].bitsPerSecond <= setup.maxBaudRate) {
            // Keeps the last row that fits, which is the fastest only if the table's rates rise
            // from row to row.
            maxRow = row;
            accepted |= zelvar::sim::kBaudRates[row].linkBit;
        }
    }
    // The mask has the single bit of the fastest row, while accepted collects the bits of all rows
    // that fit. If the fastest is row 4, the mask is 1 << 5 = 0x20.
    camera.SetRateMask(1u << (maxRow + 1));
    camera.options().acceptedRates = accepted;
    camera.options().lineNoiseOneIn = setup.lineNoiseOneIn;
    camera.options().lineNoiseSeed = setup.lineNoiseSeed;
    for (const zelvar::sim::BaudRate& rate : zelvar::sim::kBaudRates) {
        if (rate.bitsPerSecond == setup.baudRate) camera.SetBaudCode(rate.cameraCode);
    }
    // Here and in the next two lines, an empty text leaves the camera's own value in place.
    if (!setup.modelName.empty()) camera.SetModelName(setup.modelName);
    if (!setup.firmwareVersion.empty()) camera.SetFirmwareVersion(setup.firmwareVersion);
    if (!setup.deviceId.empty()) camera.SetDeviceId(setup.deviceId);

    std::vector<uint8_t> file;
    std::string name;
    if (setup.descriptionFile.empty()) {
        zelvar::sim::DescriptionOptions options;
        options.minimumSize = static_cast<size_t>(setup.descriptionSize);
        if (setup.widthRegister != 0) options.widthAddress = setup.widthRegister;
        const std::string xml = zelvar::sim::BuildCameraDescriptionXml(options);
        // The XML, the register defaults and the access rules are built from the same options, so
        // a moved Width register moves in all of them. With a description file, neither defaults
        // nor rules are installed.
        for (const zelvar::sim::RegisterDefault& value : zelvar::sim::DescriptionRegisterDefaults(options)) {
            camera.SetBytes(value.address, value.bytes);
        }
        for (const zelvar::sim::RegisterAccessRule& rule : zelvar::sim::DescriptionRegisterRules(options)) {
            camera.AddRegisterRule({rule.address, rule.length,
                                    rule.readOnly ? zelvar::sim::RegisterBehaviour::ReadOnly
                                                  : zelvar::sim::RegisterBehaviour::SelfClearing,
                                    rule.busyReads});
        }
        file.assign(xml.begin(), xml.end());
        name = zelvar::sim::kDefaultDescriptionEntry;
    } else {
        if (!ReadFile(setup.descriptionFile, &file, error)) return false;
        name = BaseName(setup.descriptionFile);
    }
    // The content decides, not the file extension: a ZIP file that holds an entry starts with
    // these four bytes. The size check comes first because the file may be shorter.
    const bool isZip = file.size() >= 4 && file[0] == 'P' && file[1] == 'K' && file[2] == 3 && file[3] == 4;
    // A ZIP is not unpacked here, so the caller gets an empty text for it.
    if (servedXml != nullptr) servedXml->assign(isZip ? "" : std::string(file.begin(), file.end()));
    // A ZIP file is served as it is, whether or not plain was asked for; plain only keeps XML from
    // being packed.
    if (isZip || setup.plainDescription) {
        camera.InstallDescription(file, name);
    } else {
        const std::vector<uint8_t> archive = zelvar::sim::MakeZipArchive(name, file);
        // An empty archive is how a failed packing shows, since even a ZIP without entries has an
        // end record.
        if (archive.empty()) {
            *error = "cannot compress the description";
            return false;
        }
        // Only the last extension is replaced: "cam.v2.xml" is served as "cam.v2.zip" and "cam" as
        // "cam.zip". The entry inside the archive keeps the full name.
        const size_t dot = name.rfind('.');
        camera.InstallDescription(archive, (dot == std::string::npos ? name : name.substr(0, dot)) + ".zip");
    }
    return true;
}

}  // namespace zelvar::sim
