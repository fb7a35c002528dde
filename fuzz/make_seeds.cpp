// Writes the seed corpora of the fuzz targets from real simulator traffic.
//
//   make_seeds CORPUS_DIR
//   ZFUZZ_SEED_TRACE=<seed name> make_seeds CORPUS_DIR   (also prints that seed's port calls)
//
// For the camera target every scenario runs the fuzz session (camera_session.h)
// against the simulated camera, turns the port calls it recorded into answer
// records (fuzz_serial.h), and checks that FuzzSerial replaying the seed leads
// the driver through the same port calls before the file is written. The
// description seeds are the simulator's archives, the tool-made archives of
// tests/data and plain XML; the URL and manifest seeds are the URLs and the
// manifest block the simulated camera holds, and a few hand-picked texts; the
// feature seeds the simulator's description with its registers and small
// hostile descriptions.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "camera_description.h"
#include "camera_session.h"
#include "fuzz_serial.h"
#include "platform/platform.h"
#include "zsim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Header = std::vector<uint8_t>;

// Set once in main, before the first seed is made, and read only by WriteFile. Code that writes a
// seed earlier would build a path starting at "/".
std::string g_corpus;

// Builds CORPUS/target/seed-name and replaces a file of that name. The stream creates no
// directories, so the target's directory has to exist already. A failure ends the whole run with
// status 1, which leaves the seeds written before it in place.
void WriteFile(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string path = g_corpus + "/" + target + "/seed-" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here as well: the stream is then already in its failed state, and
    // write does nothing to clear it.
    if (!out) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
}

// Reads the whole file as raw bytes; an empty file gives an empty vector. A file that cannot be
// opened ends the run with status 1, so callers need not check the result.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        exit(1);
    }
    // istreambuf_iterator takes the characters unformatted. istream_iterator would skip whitespace
    // bytes and damage an archive.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- Camera sessions ------------------------------------------------------------------------

Header BaseHeader() {
    // Bytes not set below stay 0, and each scenario changes its own copy. The header is used
    // twice: DecodeSession turns it into the session's configuration, and the same bytes open the
    // seed file.
    Header h(zfuzz::kSessionHeaderSize, 0);
    h[2] = 0xFF;  // the simulated port supports every rate
    h[3] = 64;    // room for the default camera's device ID
    h[6] = 32;    // 512 ms
    return h;
}

// Sleep hook for the simulator run: a wait moves the simulated clock instead of holding up the
// process. The context must be the SimSerial itself, because the cast from void* checks nothing.
void AdvanceSimClock(uint32_t milliseconds, void* context) {
    static_cast<zelvar::sim::SimSerial*>(context)->AdvanceClock(milliseconds);
}

// Sleep hook for the replay, which has no simulated clock to move, so waits return at once.
void NoWait(uint32_t /*milliseconds*/, void* /*context*/) {}

// Turns one recorded read into an answer record: a lead byte, a count where the lead byte does not
// give it, then the data. A failed read is stored as the marker and the code byte alone, so bytes
// it may have delivered are dropped; SameCall leaves them out of its comparison for the same
// reason.
void AppendRead(Bytes& out, const zelvar::sim::PortCall& call) {
    if (call.result != 0) {
        out.push_back(zfuzz::kReadFail);
        out.push_back(zfuzz::ByteFromPortCode(call.result));
        return;
    }
    const uint32_t n = call.returned;
    // Tested before the literal counts, so a complete read takes one lead byte whatever its
    // length. The replay must then ask for the same number of bytes, which SameCall checks.
    if (n == call.asked) {
        out.push_back(zfuzz::kReadAll);
    } else if (n <= zfuzz::kMaxLiteralCount) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        // Counts above kMaxLiteralCount follow the marker in two bytes, low byte first: 300 is
        // 0x012C and is written as 0x2C, 0x01. This form carries counts up to 65535.
        out.push_back(zfuzz::kReadCount16);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
    }
    out.insert(out.end(), call.bytes.begin(), call.bytes.end());
}

// The answer records that make FuzzSerial answer as the simulator did.
Bytes AnswersFromCalls(const std::vector<zelvar::sim::PortCall>& calls, uint32_t defaultRates) {
    // Records are appended in call order, with nothing to say which call each one belongs to, so
    // the replay has to consume them in that same order. Reads get a record each; the other
    // operations get one only when their answer differs from the default. A successful write
    // therefore adds no bytes.
    Bytes out;
    for (const zelvar::sim::PortCall& call : calls) {
        switch (call.op) {
            case zelvar::sim::PortOp::Read:
                AppendRead(out, call);
                break;
            case zelvar::sim::PortOp::Write:
            case zelvar::sim::PortOp::SetBaudRate:
                if (call.result != 0) {
                    out.push_back(zfuzz::kFailMarker);
                    out.push_back(zfuzz::ByteFromPortCode(call.result));
                }
                break;
            case zelvar::sim::PortOp::GetSupportedBaudRates:
                // A failure takes precedence over the rates: the code is stored and the mask of
                // that call is ignored.
                if (call.result != 0) {
                    out.push_back(zfuzz::kFailMarker);
                    out.push_back(zfuzz::ByteFromPortCode(call.result));
                } else if (call.rates != defaultRates) {
                    // Only a mask that differs from the default is stored, and only its low eight
                    // bits. CameraSeed gives the simulator and the replay the same header byte as
                    // their mask, so an undisturbed query normally needs no record.
                    out.push_back(zfuzz::kRatesMarker);
                    out.push_back(static_cast<uint8_t>(call.rates));
                }
                break;
        }
    }
    return out;
}

// Compares one simulated call with the replayed call at the same position. What the driver asked
// for or sent must match in full. Result codes are not compared, and for a failed read or a failed
// rates query the delivered data is left out too, since the answer records do not carry it.
bool SameCall(const zelvar::sim::PortCall& sim, const zfuzz::FuzzPortCall& fuzz) {
    switch (sim.op) {
        case zelvar::sim::PortOp::Read:
            return fuzz.op == zfuzz::PortOp::Read && fuzz.asked == sim.asked &&
                   (sim.result != 0 || (fuzz.returned == sim.returned && fuzz.bytes == sim.bytes));
        case zelvar::sim::PortOp::Write:
            return fuzz.op == zfuzz::PortOp::Write && fuzz.bytes == sim.bytes;
        case zelvar::sim::PortOp::GetSupportedBaudRates:
            return fuzz.op == zfuzz::PortOp::GetSupportedBaudRates && (sim.result != 0 || fuzz.rate == sim.rates);
        case zelvar::sim::PortOp::SetBaudRate:
            return fuzz.op == zfuzz::PortOp::SetBaudRate && fuzz.rate == sim.rates;
    }
    // Reached only when sim.op is none of the listed operations; such a call counts as a
    // difference.
    return false;
}

// Makes one camera seed in two runs with the same configuration: first against the simulator,
// whose calls become answer records, then against FuzzSerial fed with those records. The file is
// written only when both runs made the same calls and all the records were used. The name serves
// as the file's suffix and as the value ZFUZZ_SEED_TRACE is matched against.
void CameraSeed(const std::string& name, const Header& header, const std::function<void(zelvar::sim::SimSerial&)>& setup) {
    const zfuzz::SessionConfig config = zfuzz::DecodeSession(header.data());

    zelvar::sim::SimSerial sim;
    // The same header byte is handed to FuzzSerial below as its default mask. If the two differed,
    // the driver could choose another rate in the replay and the call sequences would part.
    sim.SetSupportedRates(header[2]);
    // The scenario changes the simulator before the session starts, so matches such as Next()
    // count from the session's own traffic.
    setup(sim);
    zelvar::platform::SetSleepHook(AdvanceSimClock, &sim);
    zfuzz::RunSession(&sim, config);
    // Must come before the replay, or its waits would go on moving the simulator's clock. It also
    // removes the pointer to sim from the hook before this function returns and sim is destroyed.
    zelvar::platform::SetSleepHook(NoWait, nullptr);

    const Bytes answers = AnswersFromCalls(sim.Calls(), header[2]);
    zfuzz::FuzzSerial replay(answers.data(), answers.size(), header[2]);
    // Switched on before the session, because the comparison below needs the replay's list of
    // calls from its first entry.
    replay.SetRecording(true);
    zfuzz::RunSession(&replay, config);

    const std::vector<zelvar::sim::PortCall>& expected = sim.Calls();
    const std::vector<zfuzz::FuzzPortCall>& got = replay.Calls();
    bool same = expected.size() == got.size();
    // The sizes are compared first, so got[i] stays in range; the loop ends at the first call that
    // differs.
    for (size_t i = 0; same && i < expected.size(); ++i) same = SameCall(expected[i], got[i]);
    // Equal calls alone are not enough: bytes left over mean that the records encode more answers
    // than the session consumed.
    if (!same || replay.Remaining() != 0) {
        fprintf(stderr, "seed %s: the replay differs from the simulator (%zu calls vs %zu, %zu bytes left)\n%s",
                name.c_str(), expected.size(), got.size(), replay.Remaining(), zelvar::sim::Describe(expected).c_str());
        // Ends the run before WriteFile, so a seed that does not reproduce its scenario never
        // reaches the corpus.
        exit(1);
    }
    const char* trace = getenv("ZFUZZ_SEED_TRACE");  // a seed name: print its port calls
    if (trace != nullptr && name == trace) printf("%s", zelvar::sim::Describe(expected).c_str());
    // File layout: the session header, then the answer records directly after it. No length is
    // stored between them, as the header's size is fixed.
    Bytes file = header;
    file.insert(file.end(), answers.begin(), answers.end());
    WriteFile("fuzz_camera", name, file);
    printf("fuzz_camera/seed-%s: %zu port calls, %zu bytes\n", name.c_str(), expected.size(), file.size());
}

// Each CameraSeed call starts with a new simulator, so faults and camera changes do not carry over
// from one scenario to the next. Header changes do carry over inside a block, where several seeds
// share one h. dataDir is needed only for the ready-made archives.
void CameraSeeds(const std::string& dataDir) {
    using zelvar::sim::SimSerial;
    const auto none = [](SimSerial&) {};

    CameraSeed("zip_description", BaseHeader(), none);
    CameraSeed("camera_at_115200", BaseHeader(), [](SimSerial& s) { s.camera().SetBaudCode(0x14); });
    CameraSeed("camera_at_921600", BaseHeader(), [](SimSerial& s) { s.camera().SetBaudCode(0x17); });
    {
        Header h = BaseHeader();
        h[0] |= 0x02;  // raise to the maximum rate for the download
        CameraSeed("max_baud_download", h, none);
        // The choice sits in the top three bits of h[1]: 2 << 5 is 0x40. The maximum-rate flag in
        // h[0] stays set for all three seeds of this block.
        h[1] |= 2 << 5;  // "0x13"
        CameraSeed("max_baud_0x13", h, none);
        // Clears the top three bits, which takes back the choice made for the previous seed and
        // keeps the five flag bits below it.
        h[1] &= 0x1F;
        CameraSeed("max_baud_set_rate_fails", h,
                   [](SimSerial& s) { s.FailSetBaudRate(-5, CLP_BAUD_921600, zelvar::sim::CallMatch::Next()); });
    }
    {
        Header h = BaseHeader();
        h[0] |= 0x02;
        // 0x1F keeps the five lowest rate bits, 9600 to 115200, and drops the three above. The
        // camera already runs at 115200, so a request for the maximum rate finds nothing faster on
        // this port.
        h[2] = 0x1F;  // port up to 115200
        CameraSeed("limited_port_max_baud", h, [](SimSerial& s) { s.camera().SetBaudCode(0x14); });
    }
    CameraSeed("plain_description", BaseHeader(), [](SimSerial& s) {
        s.camera().InstallDescription(zelvar::sim::ToBytes(zelvar::sim::DefaultDescriptionXml()), "ZelvarRQ5.xml");
    });
    CameraSeed("local_url_second", BaseHeader(), [](SimSerial& s) {
        zelvar::sim::DescriptionLayout layout;
        layout.localUrlSecond = true;
        layout.otherUrl = "http://www.example.invalid/ZelvarRQ5.zip";
        s.camera().InstallDescription(zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", zelvar::sim::DefaultDescriptionXml()),
                                      "ZelvarRQ5.zip", layout);
    });
    // The archive is installed first, then the URL is replaced by one with a query behind the
    // length. Address and length come from the same layout and file, so the new URL still
    // describes the installed bytes.
    CameraSeed("url_with_query", BaseHeader(), [](SimSerial& s) {
        const zelvar::sim::DescriptionLayout layout;
        const Bytes file = zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", zelvar::sim::DefaultDescriptionXml());
        s.camera().InstallDescription(file, "ZelvarRQ5.zip", layout);
        s.camera().SetUrls(layout.urlAddress,
                           zelvar::sim::MakeLocalUrl("ZelvarRQ5.zip", layout.fileAddress, file.size()) + "?SchemaVersion=1.1.0",
                           "");
    });
    for (const char* archive : {"python_deflated.zip", "infozip_extra.zip", "infozip_max.zip"}) {
        const Bytes file = ReadFile(dataDir + "/" + archive);
        // The lambda holds references to the loop's variables. That works because CameraSeed calls
        // it before returning and does not keep it.
        CameraSeed(std::string("archive_") + archive, BaseHeader(),
                   [&](SimSerial& s) { s.camera().InstallDescription(file, archive); });
    }
    CameraSeed("unsupported_camera", BaseHeader(), [](SimSerial& s) {
        s.camera().SetIdentHeader(zelvar::sim::IdentRegister::FirmwareVersion, 0x3FFFFFFF, 32);
    });
    {
        Header h = BaseHeader();
        h[0] |= 0x01;
        CameraSeed("handle_all", h, [](SimSerial& s) {
            s.camera().SetIdentHeader(zelvar::sim::IdentRegister::DeviceId, 0x40000000, 40);
        });
    }
    {
        Header h = BaseHeader();
        h[0] |= 0x04 | 0x10;  // cookie-only probe, then a second probe
        CameraSeed("cookie_only_then_probe", h, none);
        // Added to the header of the previous seed, so both probes also run with the long
        // template.
        h[1] |= 0x08;  // long template
        CameraSeed("long_template", h, none);
    }
    {
        Header h = BaseHeader();
        h[3] = 8;  // too small: the session retries with the size answered
        h[0] |= 0x20;
        h[4] = 20;  // XML IDs buffer too small
        CameraSeed("small_buffers", h, none);
    }
    {
        Header h = BaseHeader();
        h[0] |= 0x40 | 0x80;  // XML buffer one byte short, description fetched twice
        h[5] = 0xFF;
        h[15] = 0x01;  // a null-buffer query with a large *size first
        CameraSeed("xml_buffer_one_short_twice", h, none);
    }
    {
        Header h = BaseHeader();
        h[1] |= 0x01 | 0x02 | 0x04;  // read and write before the XML calls
        h[7] = 0x00;                 // 0x704
        // h[12] and h[13] hold the access length, low byte first. One byte is accessed here, and
        // h[14] supplies its value.
        h[12] = 1;
        h[14] = 0x14;  // the camera and the port move to 115200
        CameraSeed("write_baud_register", h, none);
        // Only the value changes; address, length and the flags stay those of the seed above.
        h[14] = 0x10;  // no such code
        CameraSeed("write_unknown_baud_code", h, none);
    }
    {
        Header h = BaseHeader();
        h[1] |= 0x01 | 0x02;
        h[7] = 2 << 5;  // 0x9000
        // The low byte of the length: 0x58 + 0x02 * 256 = 88 + 512 = 600.
        h[12] = 0x58;
        h[13] = 0x02;  // 600 bytes: three frames
        h[14] = 0x00;
        CameraSeed("long_register_access", h, none);
        h[7] = 5 << 5;  // an 8-byte address
        h[8] = 0x10;
        h[11] = 0x01;
        h[12] = 4;
        // Has to be reset: with the 0x02 left from the previous seed the length would be 4 + 512 =
        // 516 instead of 4.
        h[13] = 0;
        CameraSeed("wide_address_access", h, none);
    }
    CameraSeed("nak_on_manifest", BaseHeader(), [](SimSerial& s) {
        s.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x9000));
    });
    CameraSeed("odd_ack_then_redetect", BaseHeader(), [](SimSerial& s) {
        s.AddFault(zelvar::sim::ReplyFault::AnswerByte(0x42), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x9000));
    });
    CameraSeed("split_response", BaseHeader(), [](SimSerial& s) {
        s.AddFault(zelvar::sim::ReplyFault::Split({1, 2, 3}), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x200));
        s.AddFault(zelvar::sim::ReplyFault::Split({1, 0, 4}), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x9000));
    });
    CameraSeed("response_faults", BaseHeader(), [](SimSerial& s) {
        s.AddFault(zelvar::sim::ReplyFault::BadBcc(), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x400));
    });
    CameraSeed("wrong_length_response", BaseHeader(), [](SimSerial& s) {
        s.AddFault(zelvar::sim::ReplyFault::WrongLength(2), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x9000));
    });
    CameraSeed("port_read_fails", BaseHeader(),
               [](SimSerial& s) { s.FailCall(zelvar::sim::PortOp::Read, -5, zelvar::sim::CallMatch::At(30)); });
    CameraSeed("supported_rates_fail", BaseHeader(), [](SimSerial& s) {
        // AnswersFromCalls stores this failure as a kFailMarker record. Without the record the
        // replay would answer the query with its default mask.
        s.FailCall(zelvar::sim::PortOp::GetSupportedBaudRates, -3, zelvar::sim::CallMatch::At(0));
        s.camera().SetBaudCode(0x15);
    });
    // Both entries point to the same URL and differ in the major XML version only, so the choice
    // between them rests on that field.
    CameraSeed("two_manifest_entries", BaseHeader(), [](SimSerial& s) {
        zelvar::sim::ManifestEntryFields first;
        first.urlAddress = zelvar::sim::DescriptionLayout().urlAddress;
        zelvar::sim::ManifestEntryFields second = first;
        second.xmlMajor = 2;
        s.camera().SetManifest({first, second});
    });
    CameraSeed("silent_camera", BaseHeader(), [](SimSerial& s) { s.camera().SetBaudCode(0x10); });
    CameraSeed("zip_long_entry_name", BaseHeader(), [](SimSerial& s) {
        // The entry name is 604 characters long, 600 times 'n' and ".xml", which is more than the
        // 512-byte name buffers used in UnpackSeeds.
        s.camera().InstallDescription(zelvar::sim::MakeZipArchive(std::string(600, 'n') + ".xml", zelvar::sim::DefaultDescriptionXml()),
                                      "long.zip");
    });
    CameraSeed("zip_size_too_large", BaseHeader(), [](SimSerial& s) {
        zelvar::sim::ZipOptions options;
        // Only 7 below the largest 32-bit value, so adding 8 or more to the stated size in 32 bits
        // wraps around to a small number.
        options.statedUncompressedSize = 0xFFFFFFF8u;
        s.camera().InstallDescription(
            zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", zelvar::sim::DefaultDescriptionXml(), options), "ZelvarRQ5.zip");
    });
    CameraSeed("url_length_huge", BaseHeader(), [](SimSerial& s) {
        const zelvar::sim::DescriptionLayout layout;
        // The address stays that of the installed file and only the length changes. 0xFFFFFFFFFFFF
        // is 2^48 - 1, which does not fit in 32 bits.
        s.camera().SetUrls(layout.urlAddress, zelvar::sim::MakeLocalUrl("ZelvarRQ5.zip", layout.fileAddress, 0xFFFFFFFFFFFFull),
                           "");
    });
    {
        Header h = BaseHeader();
        h[0] |= 0x02;
        CameraSeed("restore_fails", h, [](SimSerial& s) {
            // 0x704 is the baud register. Skip(1) lets the first write to it through, which raises
            // the rate, and refuses the next one, which would set the old rate again.
            s.AddFault(zelvar::sim::ReplyFault::Nak(), zelvar::sim::FrameMatch::Next().Writes().AtAddress(0x704).Skip(1));
        });
    }
    {
        Header h = BaseHeader();
        h[1] |= 0x01 | 0x04;  // a register read before the XML calls
        h[7] = 2 << 5;        // 0x9000
        h[12] = 2;
        CameraSeed("response_in_read_command_form", h, [](SimSerial& s) {
            s.AddFault(zelvar::sim::ReplyFault::ResponseOpcode(1), zelvar::sim::FrameMatch::Next().Reads().AtAddress(0x9000));
        });
        // The register read before the XML calls stays switched on from the seed above, now
        // without a fault on the line.
        h[15] = 0x02 | 0x04;  // null register buffer, unknown cookie
        CameraSeed("unknown_cookie_null_buffer", h, none);
    }
}

// ---- Description unpacking ------------------------------------------------------------------

// Header of fuzz_unpack: destination size, flags, size change, name buffer size, piece limit.
Bytes UnpackSeed(uint32_t destinationSize, uint8_t flags, int8_t change, uint32_t nameSize, uint8_t pieces,
                 const Bytes& file) {
    // Packs the eight header bytes. The fourth is shared: flags use the low four bits, and bits 8
    // and 9 of the name size go above them. With flags 0x02 and a name size of 512 (0x200) it
    // becomes 0x02 | 2 << 4 = 0x22, and the sixth byte is 0. The third byte is fixed at 0, so
    // destination sizes reach 65535 and name sizes 1023; higher bits are dropped. A change of -1
    // is stored as 0xFF.
    Bytes out = {static_cast<uint8_t>(destinationSize), static_cast<uint8_t>(destinationSize >> 8), 0,
                 static_cast<uint8_t>(flags | ((nameSize >> 8) & 0x03) << 4), static_cast<uint8_t>(change),
                 static_cast<uint8_t>(nameSize), pieces, 0};
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// Writes the archives, plain XML and raw stream that fuzz_unpack starts from, each behind an
// UnpackSeed header. Unlike the camera seeds, these are not replayed before they are written.
void UnpackSeeds(const std::string& dataDir) {
    const std::string xml = zelvar::sim::DefaultDescriptionXml();
    const Bytes plain = zelvar::sim::ToBytes(xml);
    // Seeds with this flag pass 0 as destination size and set the size through the change argument
    // instead: 0 for an exact fit, -1 for one byte less.
    const uint8_t exact = 0x02;
    WriteFile("fuzz_unpack", "sim_zip_exact", UnpackSeed(0, exact, 0, 512, 0, zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml)));
    WriteFile("fuzz_unpack", "sim_zip_one_short",
              UnpackSeed(0, exact, -1, 13, 7, zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml)));
    // "ZelvarRQ5.xml" has 13 characters, so a name buffer of 14 just holds it with its NUL, while
    // the 13 of the seed above is one too small.
    WriteFile("fuzz_unpack", "sim_zip_null_destination",
              UnpackSeed(4096, 0x01, 0, 14, 1, zelvar::sim::MakeZipArchive("ZelvarRQ5.xml", xml)));
    zelvar::sim::ZipOptions stored;
    // Method 0 in a ZIP archive means stored: the entry's data is the XML itself, without a
    // deflate stream.
    stored.method = 0;
    WriteFile("fuzz_unpack", "sim_zip_stored", UnpackSeed(4096, 0, 0, 64, 0, zelvar::sim::MakeZipArchive("a.xml", xml, stored)));
    zelvar::sim::ZipOptions flags3;
    flags3.flags = 3;
    flags3.level = 9;
    flags3.extra = {0x55, 0x54, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
    WriteFile("fuzz_unpack", "sim_zip_flags3_extra",
              UnpackSeed(0, exact, 0, 512, 3, zelvar::sim::MakeZipArchive("desc.xml", xml, flags3)));
    zelvar::sim::ZipOptions lying;
    // The largest 32-bit value: adding 1 in 32 bits, for instance for a terminating NUL, gives 0.
    lying.statedUncompressedSize = 0xFFFFFFFFu;
    WriteFile("fuzz_unpack", "sim_zip_size_wraps",
              UnpackSeed(2048, 0, 0, 512, 0, zelvar::sim::MakeZipArchive("desc.xml", xml, lying)));
    WriteFile("fuzz_unpack", "abc", UnpackSeed(16, 0, 0, 16, 0, zelvar::sim::MakeZipArchive("desc.xml", "abc")));
    // Plain XML has no archive entry and so no entry name; the name buffer size is 0 here and in
    // the next seed.
    WriteFile("fuzz_unpack", "plain_exact", UnpackSeed(0, exact, 0, 0, 0, plain));
    WriteFile("fuzz_unpack", "plain_one_short", UnpackSeed(0, exact, -1, 0, 0, plain));
    for (const char* archive :
         {"python_deflated.zip", "python_streamed.zip", "infozip_max.zip", "infozip_extra.zip", "infozip_fast.zip"}) {
        WriteFile("fuzz_unpack", std::string("archive_") + archive,
                  UnpackSeed(0, exact, 0, 512, 0, ReadFile(dataDir + "/" + archive)));
    }
    // A bare raw deflate stream: not a description, but InflateRawDeflate works on it.
    WriteFile("fuzz_unpack", "raw_deflate",
              UnpackSeed(2048, 0, 0, 0, 5, zelvar::sim::RawDeflate(plain.data(), plain.size(), 6)));
}

// ---- URLs and manifests ---------------------------------------------------------------------

void TextSeeds() {
    // A camera without a serial port is enough, because its memory is read directly and no session
    // runs. The same object is changed step by step below, so the order of the writes decides what
    // each seed holds.
    zelvar::sim::Camera camera;
    const zelvar::sim::DescriptionLayout layout;
    const std::vector<uint8_t> manifest = camera.GetBytes(zelvar::sim::kManifestAddress, zelvar::sim::kManifestSize);
    WriteFile("fuzz_url_manifest", "sim_manifest", manifest);
    const std::vector<uint8_t> url = camera.GetBytes(layout.urlAddress, 255);
    size_t urlLength = 0;
    while (urlLength < url.size() && url[urlLength] != 0) ++urlLength;
    // Only the text before the first NUL is kept, or all 255 bytes if there is none. The fuzz
    // target appends a NUL itself.
    WriteFile("fuzz_url_manifest", "sim_url", Bytes(url.begin(), url.begin() + static_cast<long>(urlLength)));

    zelvar::sim::ManifestEntryFields entry;
    entry.urlAddress = 0x9100;
    // Thirty is the most a 255-byte block can hold: 8 + 30 * 8 = 248 bytes.
    std::vector<zelvar::sim::ManifestEntryFields> thirty(30, entry);
    camera.SetManifest(thirty);
    WriteFile("fuzz_url_manifest", "manifest_30_entries", camera.GetBytes(zelvar::sim::kManifestAddress, zelvar::sim::kManifestSize));
    // The count is in the low six bits, so 0xC1 & 0x3F gives 1.
    camera.SetManifestHeaderRaw(0xC1);  // bits above the count set: one entry
    WriteFile("fuzz_url_manifest", "manifest_header_bits", camera.GetBytes(zelvar::sim::kManifestAddress, zelvar::sim::kManifestSize));
    // A count of 31 needs 8 + 31 * 8 = 256 bytes, one more than the block has, so the fuzz target
    // expects ConvertManifest to refuse it.
    camera.SetManifestHeaderRaw(31);
    WriteFile("fuzz_url_manifest", "manifest_31_entries", camera.GetBytes(zelvar::sim::kManifestAddress, zelvar::sim::kManifestSize));

    const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"url_upper_query", "LOCAL:ZelvarRQ5.zip;100000;2A3?SchemaVersion=1.1.0"},
        {"url_blanks_signs", "Local:///x;y.zip; 0x9100;\t-1A2B"},
        {"url_one_semicolon", "local:///desc.zip;9100"},
        {"url_not_hex", "local:///desc.zip;zz;10"},
        {"url_other_scheme", "file:///C:/desc.zip;9100;1A2B"},
        {"url_overflow", "local:x;1FFFFFFFFFFFFFFFFF;FFFFFFFFFFFFFFFF"},
        {"number_hex", "0x13"},
        {"number_decimal", "19"},
        {"number_octal", "023"},
        {"number_negative", "  -5"},
        {"number_overflow", "4294967296"},
    };
    for (const auto& t : texts) WriteFile("fuzz_url_manifest", t.name, zelvar::sim::ToBytes(t.text));
}


// ---- Descriptions and registers -------------------------------------------------------------

// A description of the nodes given, in the simulated camera's root element.
std::string Described(const std::string& nodes) {
    // Adds the Port named Device, which the pPort elements in the cases refer to, so the nodes
    // passed in must not define it again. The text is inserted without escaping and has to be
    // well-formed XML already.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"RQ5\" VendorName=\"Zelvar\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1\" "
           "VersionGuid=\"8E2D4B17-6A35-4F09-B1C8-000100000003\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
           nodes + "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
}

// Address and length are passed as text, so they may be decimal or hexadecimal as the XML allows.
// The fixed parts make an unsigned, little-endian, read-write register; a node that needs anything
// else, such as Gain below, is written out in full.
std::string IntReg(const std::string& name, const std::string& address, const std::string& length) {
    return "<IntReg Name=\"" + name + "\"><Address>" + address + "</Address><Length>" + length +
           "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
           "<Endianess>LittleEndian</Endianess></IntReg>\n";
}

// fuzz_features: the description, the marker, the register image (fuzz_features.cpp).
Bytes FeatureSeed(const std::string& xml, const Bytes& registers) {
    // Without registers the marker is left out too, and the seed is the description alone. The
    // marker includes its line breaks, so it begins on a new line even if the XML does not end
    // with one.
    Bytes out = zelvar::sim::ToBytes(xml);
    if (!registers.empty()) {
        const Bytes marker = zelvar::sim::ToBytes("\n==REGISTERS==\n");
        out.insert(out.end(), marker.begin(), marker.end());
        out.insert(out.end(), registers.begin(), registers.end());
    }
    return out;
}

void FeatureSeeds() {
    // The simulated camera's description and its feature block
    // (kDescriptionRegisterBase to kDescriptionRegisterEnd) with the values it
    // starts with: the image's size is the block's, so that every address in
    // the block maps to its own register.
    const zelvar::sim::DescriptionOptions options;
    // Registers without a default value stay 0.
    Bytes registers(zelvar::sim::kDescriptionRegisterEnd - zelvar::sim::kDescriptionRegisterBase, 0);
    for (const zelvar::sim::RegisterDefault& value : zelvar::sim::DescriptionRegisterDefaults(options)) {
        for (size_t i = 0; i < value.bytes.size(); ++i) {
            // The index is the camera address modulo the image size, not the offset from the
            // block's start. The block is contiguous and exactly as long as the image, so no two
            // of its addresses share an index.
            registers[(value.address + i) % registers.size()] = value.bytes[i];
        }
    }
    // Built from the same options as the register defaults above, so that the nodes and the
    // register values belong together.
    const std::string sim = zelvar::sim::BuildCameraDescriptionXml(options);
    // Sixteen bytes, enough for the four-byte registers at 0x0, 0x4, 0x8 and 0xC that the cases
    // use. Raw, with a length of 100, and the string registers are longer than the image.
    const Bytes small = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F};
    WriteFile("fuzz_features", "sim_description", FeatureSeed(sim, registers));
    WriteFile("fuzz_features", "sim_description_dead_link", FeatureSeed(sim, {}));
    // Each case has a Root category from which its nodes are reached. The first two hold loops: A
    // and B take their value from each other, and Sub lists itself. In IntRatio the divisor D-D is
    // 0 whatever the registers hold. Gain's address depends on another register: 0x4 plus 4 times
    // SelReg, so 0x8 when SelReg is 1.
    const struct {
        const char* name;
        std::string nodes;
    } cases[] = {
        {"pvalue_cycle",
         "<Category Name=\"Root\"><pFeature>A</pFeature><pFeature>Good</pFeature></Category>\n"
         "<Integer Name=\"A\"><pValue>B</pValue></Integer>\n<Integer Name=\"B\"><pValue>A</pValue></Integer>\n" +
             IntReg("Good", "0x4", "4")},
        {"category_holds_itself",
         "<Category Name=\"Root\"><pFeature>Sub</pFeature><pFeature>Good</pFeature></Category>\n"
         "<Category Name=\"Sub\"><pFeature>Sub</pFeature></Category>\n" +
             IntReg("Good", "0x0", "4")},
        {"huge_string_reg",
         "<Category Name=\"Root\"><pFeature>Name</pFeature><pFeature>Big</pFeature></Category>\n"
         "<StringReg Name=\"Name\"><Address>0x0</Address><Length>0xFFFFFFFFFFFF</Length><AccessMode>RO</AccessMode>"
         "<pPort>Device</pPort></StringReg>\n"
         "<StringReg Name=\"Big\"><Address>0x0</Address><Length>4096</Length><AccessMode>RW</AccessMode>"
         "<pPort>Device</pPort></StringReg>\n"},
        {"swissknife_division",
         "<Category Name=\"Root\"><pFeature>Ratio</pFeature><pFeature>IntRatio</pFeature></Category>\n" +
             IntReg("Den", "0x8", "4") + IntReg("Num", "0x0", "4") +
             "<SwissKnife Name=\"Ratio\"><pVariable Name=\"N\">Num</pVariable><pVariable Name=\"D\">Den</pVariable>"
             "<Formula>N/D+N%D</Formula></SwissKnife>\n"
             "<IntSwissKnife Name=\"IntRatio\"><pVariable Name=\"N\">Num</pVariable><pVariable Name=\"D\">Den</pVariable>"
             "<Formula>(N/(D-D))%(D-D)</Formula></IntSwissKnife>\n"},
        {"selector_and_enumeration",
         "<Category Name=\"Root\"><pFeature>Sel</pFeature><pFeature>Gain</pFeature><pFeature>Mode</pFeature>"
         "<pFeature>Go</pFeature><pFeature>Raw</pFeature></Category>\n"
         "<Enumeration Name=\"Sel\"><EnumEntry Name=\"One\"><Value>0</Value></EnumEntry><EnumEntry Name=\"Two\">"
         "<Value>1</Value></EnumEntry><pValue>SelReg</pValue><pSelected>Gain</pSelected></Enumeration>\n" +
             IntReg("SelReg", "0x0", "4") +
             "<IntReg Name=\"Gain\"><Address>0x4</Address><pIndex Offset=\"4\">SelReg</pIndex><Length>4</Length>"
             "<AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Signed</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
             "<Enumeration Name=\"Mode\"><EnumEntry Name=\"Off\"><Value>0</Value></EnumEntry><pValue>Masked</pValue>"
             "</Enumeration>\n"
             "<MaskedIntReg Name=\"Masked\"><Address>0xC</Address><Length>4</Length><AccessMode>RW</AccessMode>"
             "<pPort>Device</pPort><LSB>3</LSB><MSB>1</MSB><Endianess>LittleEndian</Endianess></MaskedIntReg>\n"
             "<Command Name=\"Go\"><pValue>SelReg</pValue><CommandValue>1</CommandValue></Command>\n"
             "<Register Name=\"Raw\"><Address>0x0</Address><Length>100</Length><AccessMode>RO</AccessMode>"
             "<pPort>Device</pPort></Register>\n"
             "<Float Name=\"Exposure\"><pValue>Conv</pValue><Unit>us</Unit></Float>\n"
             "<Converter Name=\"Conv\"><pVariable Name=\"R\">Gain</pVariable><FormulaTo>FROM*2</FormulaTo>"
             "<FormulaFrom>TO/2</FormulaFrom><pValue>SelReg</pValue></Converter>\n"},
    };
    // The simulator's description in pieces of a few dozen nodes each (a
    // reference into another piece is unresolved, which the check refuses),
    // with the first 4 KiB of the block: inputs small enough to mutate fast.
    const size_t first = sim.find("\n  <");
    const size_t end = sim.rfind("</RegisterDescription>");
    // Both offsets bound the splitting below. If the text lacks either mark, the pieces are
    // skipped and the other seeds are still written.
    if (first != std::string::npos && end != std::string::npos && first < end) {
        // A top-level node starts a line with two blanks and '<', not "</".
        const auto nextNode = [&](size_t from) {
            // Returns the position of the line break before the next top-level node. From there
            // the blanks are at +1 and +2, '<' at +3, and at +4 a '/' if it is a closing tag,
            // which still belongs to the current node. After the last node it returns end - 1, so
            // that the caller's next start is end and its loop stops.
            size_t at = sim.find("\n  <", from);
            while (at != std::string::npos && at < end && sim[at + 4] == '/') at = sim.find("\n  <", at + 1);
            return at == std::string::npos || at > end ? end - 1 : at;
        };
        std::vector<std::string> nodes;
        // at stands on the first character of a node's line, and the node is cut out with its line
        // break. next is never less than at, so each pass moves forward by at least one character.
        for (size_t at = first + 1; at < end;) {
            const size_t next = nextNode(at);
            nodes.push_back(sim.substr(at, next + 1 - at));
            at = next + 1;
        }
        // Needs a feature block of at least 0x1000 bytes, or the end iterator would lie beyond
        // registers.
        const Bytes block(registers.begin(), registers.begin() + 0x1000);
        const size_t kNodesPerPiece = 24;
        // Cuts the nodes into groups of 24, the last one possibly smaller: 50 nodes give pieces of
        // 24, 24 and 2, numbered 0 to 2.
        for (size_t i = 0; i < nodes.size(); i += kNodesPerPiece) {
            // Everything up to the first node, which is the opening of the root element with its
            // attributes. The matching end tag is added after the nodes.
            std::string piece = sim.substr(0, first + 1);
            std::string root = "  <Category Name=\"Root\">";  // the piece's nodes, for the walk
            for (size_t j = i; j < std::min(nodes.size(), i + kNodesPerPiece); ++j) {
                piece += nodes[j];
                // Takes the first Name attribute in the node's text, which is the node's own when
                // its opening tag carries one. The 6 skips Name=" itself. A node without a name
                // stays in the piece but is not listed in the category.
                const size_t name = nodes[j].find("Name=\"");
                const size_t close = name == std::string::npos ? name : nodes[j].find('"', name + 6);
                if (close != std::string::npos) root += "<pFeature>" + nodes[j].substr(name + 6, close - name - 6) + "</pFeature>";
            }
            // Only the later pieces get the category built here; piece 0 keeps the description's
            // opening nodes as they are.
            if (i != 0) piece += root + "</Category>\n";
            // The last piece already ends with this node, so the test keeps it from being added
            // twice. With 48 nodes, the piece starting at 24 gives 24 + 24 < 48, which is false.
            if (i + kNodesPerPiece < nodes.size()) piece += nodes.back();  // the port
            piece += "</RegisterDescription>\n";
            WriteFile("fuzz_features", "sim_piece_" + std::to_string(i / kNodesPerPiece), FeatureSeed(piece, block));
        }
    }
    // The hand-written cases share the small register image; Described adds the root element and
    // the port.
    for (const auto& c : cases) WriteFile("fuzz_features", c.name, FeatureSeed(Described(c.nodes), small));
}

}  // namespace

// Returns 2 for a wrong argument count and 0 when all seeds were written; a seed that fails ends
// the process with status 1 from inside the helpers.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    g_corpus = argv[1];
    // Installed before CameraSeeds, whose sessions are the first code to use the platform layer.
    // CameraSeed later replaces the sleep hook and leaves NoWait in place.
    zfuzz::InstallHostHooks();
    // ZELVAR_TEST_DATA_DIR is a macro the build has to define as the path of the test archives. A
    // missing archive ends the run in ReadFile.
    CameraSeeds(ZELVAR_TEST_DATA_DIR);
    UnpackSeeds(ZELVAR_TEST_DATA_DIR);
    TextSeeds();
    FeatureSeeds();
    unsetenv("ZELVARCLPROTOCOL_HANDLE_ALL");
    unsetenv("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE");
    return 0;
}
