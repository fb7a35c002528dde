// Prints what the driver makes of every input of an unpacking fuzz corpus, one
// line per outcome: each unpacking function's result and a hash of every byte
// of its output buffer (what it wrote and what it left alone), and
// clpGetXMLDescription on the simulated camera holding the input as its file:
// the result code, the size told, a hash of the host's buffer and every log
// message. The program is built twice, against the driver and against the
// unpacking as it was before inflation finished in one call
// (unpack_former.cpp); compare.cmake runs both and wants the same lines.
//
//   unpack_record CORPUS_DIR...
//
// An input is the fuzz target's: an 8-byte header (destination size, flags,
// name buffer size, piece limit; see fuzz/fuzz_unpack.cpp), then the file.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZelvarCLProtocol.h"
#include "description/unpack.h"
#include "platform/platform.h"
#include "sim_serial.h"

namespace {

const uint8_t kUntouched = 0xA5;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// FNV-1a over a buffer: enough to tell two outputs apart in a printout.
uint64_t Hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::vector<std::string> g_log;

// Log text without the addresses of this run's objects, which differ between
// two programs and two runs.
std::string WithoutPointers(std::string text) {
    for (size_t at = text.find("ISerial="); at != std::string::npos; at = text.find("ISerial=", at + 1)) {
        size_t end = at + 8;
        while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
        if (end < text.size() && (text[end] == 'x' || text[end] == 'X')) {
            ++end;
            while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
        }
        text.replace(at + 8, end - at - 8, "P");
    }
    return text;
}

void CLP_CALL Collect(int32_t level, const char* format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof(text), format, args);
    g_log.push_back(std::to_string(level) + " " + WithoutPointers(text));
}

void NoSleep(uint32_t, void*) {}

struct Input {
    std::string name;
    std::vector<uint8_t> file;
    uint64_t destinationSize = 0;
    bool nullDestination = false;
    uint64_t nameSize = 0;
    uint32_t pieceLimit = 0;
};

bool IsZip(const std::vector<uint8_t>& d) {
    return d.size() >= 30 && Le32(d.data()) == 0x04034B50u && Le16(d.data() + 4) >= 20 &&
           (Le16(d.data() + 6) & ~0x0007) == 0 && Le16(d.data() + 8) == 8;
}

// The fuzz target's reading of its header.
Input Decode(const std::string& name, const std::vector<uint8_t>& raw) {
    Input in;
    in.name = name;
    const uint8_t* h = raw.data();
    in.file.assign(raw.begin() + 8, raw.end());
    in.destinationSize = static_cast<uint64_t>(h[0]) | (static_cast<uint64_t>(h[1]) << 8);
    in.nullDestination = (h[3] & 0x01) != 0;
    if ((h[3] & 0x02) != 0) {
        const int64_t base = IsZip(in.file) ? static_cast<int64_t>(static_cast<uint32_t>(Le32(in.file.data() + 22) + 1u))
                                            : static_cast<int64_t>(in.file.size() + 1);
        int64_t wanted = base + static_cast<int8_t>(h[4]);
        if (wanted < 0) wanted = 0;
        if (wanted > 0xFFFF) wanted = 0xFFFF;
        in.destinationSize = static_cast<uint64_t>(wanted);
    }
    in.nameSize = h[5] | (static_cast<uint64_t>((h[3] >> 4) & 0x03) << 8);
    in.pieceLimit = h[6] == 0 ? 0x40000000u : h[6];
    return in;
}

void Line(const Input& in, const std::string& text) { printf("%s: %s\n", in.name.c_str(), text.c_str()); }

std::string Num(uint64_t v) { return std::to_string(v); }

void RecordFunctions(const Input& in) {
    const uint8_t* d = in.file.data();
    const uint64_t n = in.file.size();
    const uint64_t sniff = std::min<uint64_t>(n, 255);
    Line(in, "kind " + Num(zelvar::DetectDescriptionKind(d, n)) + " sniffed " +
                 Num(zelvar::DetectDescriptionKind(d, sniff)) + " zip " + Num(zelvar::IsZipLocalHeader(d, n)));

    std::vector<uint8_t> name(in.nameSize, kUntouched);
    uint32_t unpacked = 0x5A5A5A5A;
    const uint64_t info =
        zelvar::GetZipEntryInfo(d, n, reinterpret_cast<char*>(name.data()), in.nameSize, &unpacked);
    Line(in, "entry " + Num(info) + " size+1 " + Num(unpacked) + " name " + Num(Hash(name)));

    // The host's destinations of the header, and for an archive the sizes
    // around its own: one short, exact, one more.
    std::vector<uint64_t> sizes = {in.destinationSize};
    if (IsZip(in.file)) {
        const uint64_t plusOne = static_cast<uint32_t>(Le32(d + 22) + 1u);
        for (uint64_t s : {plusOne - 1, plusOne, plusOne + 1}) {
            if (s <= 0x100000) sizes.push_back(s);
        }
    }
    for (uint64_t size : sizes) {
        std::vector<uint8_t> out(size, kUntouched);
        char* destination = in.nullDestination ? nullptr : reinterpret_cast<char*>(out.data());
        const uint64_t inflated = zelvar::InflateZipEntry(d, n, destination, size);
        Line(in, "InflateZipEntry(" + Num(size) + ") " + Num(inflated) + " " + Num(Hash(out)));
        std::fill(out.begin(), out.end(), kUntouched);
        const uint64_t unpackedBytes = zelvar::UnpackDescription(d, n, destination, size);
        Line(in, "UnpackDescription(" + Num(size) + ") " + Num(unpackedBytes) + " " + Num(Hash(out)));
    }

    // The raw inflation on the input as it is and on the entry's data, at the
    // header's piece limit and at a few others.
    struct Stream {
        const char* what;
        const uint8_t* data;
        uint64_t length;
    };
    std::vector<Stream> streams = {{"input", d, n}};
    if (IsZip(in.file)) {
        const uint64_t offset = 30ull + Le16(d + 26) + Le16(d + 28);
        if (offset <= n) streams.push_back({"entry", d + offset, std::min<uint64_t>(Le32(d + 18), n - offset)});
    }
    for (const Stream& s : streams) {
        for (uint64_t capacity : sizes) {
            for (uint32_t piece : {in.pieceLimit, 1u, 7u, 0x40000000u}) {
                std::vector<uint8_t> out(capacity, kUntouched);
                uint64_t produced = 0;
                const bool ok = zelvar::InflateRawDeflate(s.data, s.length, out.data(), capacity, piece, &produced);
                Line(in, std::string("InflateRawDeflate(") + s.what + ", " + Num(capacity) + ", " + Num(piece) +
                             ") " + Num(ok) + " " + Num(produced) + " " + Num(Hash(out)));
            }
        }
    }
}

// clpGetXMLDescription with the file in the camera: the size query, then the
// buffer the driver asked for, one byte less and the header's size.
void RecordDriver(const Input& in) {
    zelvar::sim::SimSerial port;
    port.options().record = false;
    const bool zip = IsZip(in.file);
    port.camera().InstallDescription(in.file, zip ? "Corpus.zip" : "Corpus.xml");
    g_log.clear();
    char id[256];
    uint32_t idSize = sizeof(id);
    uint32_t cookie = 0;
    const int32_t probed = clpProbeDevice(&port, "Zelvar#RQ5", id, &idSize, &cookie, 1000);
    Line(in, "probe " + std::to_string(probed));
    uint32_t told = 0;
    const int32_t queried = clpGetXMLDescription(&port, cookie, nullptr, nullptr, &told, 1000);
    std::vector<uint32_t> sizes = {static_cast<uint32_t>(in.destinationSize)};
    if (told != 0 && told <= (1u << 20)) {
        sizes.push_back(told);
        sizes.push_back(told - 1);
    }
    Line(in, "size query " + std::to_string(queried) + " " + Num(told));
    for (uint32_t size : sizes) {
        std::vector<uint8_t> buffer(size, kUntouched);
        uint32_t cell = size;
        const int32_t rc = clpGetXMLDescription(&port, cookie, nullptr, reinterpret_cast<char*>(buffer.data()),
                                                &cell, 1000);
        Line(in, "clpGetXMLDescription(" + Num(size) + ") " + std::to_string(rc) + " size " + Num(cell) + " " +
                     Num(Hash(buffer)));
    }
    clpDisconnect(cookie);
    for (const std::string& message : g_log) Line(in, "log " + message);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: unpack_record CORPUS_DIR...\n");
        return 2;
    }
    zelvar::platform::SetSleepHook(&NoSleep, nullptr);
    clpInitLib(nullptr, 300);
    clpLogCallback callback = &Collect;
    int32_t level = 300;
    clpSetParam(nullptr, CLP_PARAM_LOG_CALLBACK, 0, &callback);
    clpSetParam(nullptr, CLP_PARAM_LOG_LEVEL, 0, &level);
    size_t inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            std::ifstream stream(path, std::ios::binary);
            const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
            if (raw.size() < 8) continue;
            const Input in = Decode(path.filename().string(), raw);
            RecordFunctions(in);
            RecordDriver(in);
            ++inputs;
        }
    }
    clpCloseLib();
    fprintf(stderr, "unpack_record: %zu inputs\n", inputs);
    return inputs != 0 ? 0 : 1;
}
