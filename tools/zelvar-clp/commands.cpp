/*
 * Runs the commands that work directly on the CLProtocol driver: library details, result code
 * texts, camera probe, XML IDs, description download, and register reads and writes. Each command
 * checks its arguments first, then creates a Session and takes it only as far as it needs: driver,
 * port, probe, connect. The first step that fails ends the command, and its status becomes the
 * exit status. During long transfers the port counts the bytes, and an observer set on it feeds a
 * progress bar while the driver call blocks. Descriptions downloaded by one run can serve a later
 * one through the cache.
 */
#include "commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "camera_setup.h"
#include "console.h"
#include "description_cache.h"
#include "errors.h"
#include "platform.h"
#include "session.h"

namespace zclp {

namespace {

constexpr uint64_t kMaxTransfer = 64u * 1024 * 1024;   // one register read or write
constexpr uint64_t kProgressThreshold = 1024;          // transfers above this get a bar
// The largest buffer the driver may ask for; RunXml checks this before it allocates.
constexpr uint32_t kMaxDescription = 256u * 1024 * 1024;

// Returns the usage status so that a command can refuse its arguments in a single return
// statement.
int Usage(const Options& options, const std::string& text) {
    PrintError(text + " (see zelvar-clp " + options.command + " --help)");
    return kExitUsage;
}

// Up to a probed camera and, when asked, connected as hosts connect.
int StartSession(Session& session, bool requireSupported, bool connect) {
    // The order is fixed, since each step builds on the one before. A step runs only while status
    // is still kExitOk, so the caller gets the status of the first failure.
    int status = session.LoadDriver();
    if (status == kExitOk) status = session.OpenPort();
    if (status == kExitOk) status = session.Probe(requireSupported);
    if (status == kExitOk && connect) status = session.Connect();
    return status;
}

// The longest result is "0x", 16 digits and the terminator, 19 characters, which fits the buffer.
std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Takes the link's rate as a bit code, not as a number of bits per second. A code that
// BitsPerSecondOf maps to 0 is shown as "?".
std::string RateText(uint32_t linkBit) {
    const uint32_t bitsPerSecond = BitsPerSecondOf(linkBit);
    return bitsPerSecond != 0 ? std::to_string(bitsPerSecond) : std::string("?");
}

// Where the output of xml and read goes: a file opened before the transfer,
// so that a bad path fails before a long download, and removed again when
// the transfer fails; or standard output.
class Output {
public:
    // Write closes a file and clears file_, whatever its result. A file still open here therefore
    // never reached Write, because the command returned early, and the empty file is removed.
    ~Output() {
        if (file_ != nullptr && file_ != stdout) {
            fclose(file_);
            remove(path_.c_str());
        }
    }
    bool Open(const std::string& path, std::string* error) {
        path_ = path;
        if (path.empty() || path == "-") {
            // Without binary mode, Windows would expand each 0x0A byte into two and alter raw
            // register data.
            SetStdoutBinary();
            file_ = stdout;
            return true;
        }
        file_ = fopen(path.c_str(), "wb");
        if (file_ == nullptr) *error = "cannot write " + path + ": " + strerror(errno);
        return file_ != nullptr;
    }
    // Takes the whole content in one call: a file is closed here, so a second Write would have no
    // stream. The flush and the close are checked too, because a full disk may only show up when
    // buffered bytes leave the process.
    bool Write(const void* data, size_t size, std::string* error) {
        const bool written = fwrite(data, 1, size, file_) == size;
        const bool flushed = fflush(file_) == 0;
        if (file_ != stdout) {
            const bool closed = fclose(file_) == 0;
            file_ = nullptr;
            if (written && flushed && closed) return true;
        } else if (written && flushed) {
            return true;
        }
        *error = "cannot write " + Name() + ": " + strerror(errno);
        return false;
    }
    std::string Name() const { return path_.empty() || path_ == "-" ? "standard output" : path_; }

private:
    std::string path_;
    FILE* file_ = nullptr;
};

// Sets an environment variable for one call and puts back what was there.
class ScopedEnvironment {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the object; a
    // string literal does. hadValue_ tells a variable that was unset from one set to an empty
    // value, so that the destructor restores exactly that state.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        hadValue_ = GetEnvironment(name, &previous_);
        SetEnvironment(name, value.c_str());
    }
    ~ScopedEnvironment() {
        if (hadValue_) {
            SetEnvironment(name_, previous_.c_str());
        } else {
            UnsetEnvironment(name_);
        }
    }

private:
    const char* name_;
    bool hadValue_ = false;
    std::string previous_;
};

// Wire bytes of a chunked transfer: per frame of up to 255 bytes the ACK and
// the response frame's five bytes (read) or the command frame's (write).
uint64_t WireEstimate(uint64_t count, uint64_t perFrame) { return count + (count + 254) / 255 * perFrame; }

// All three arguments are rate bit codes. One rate is printed when the link never changed;
// otherwise the summary shows the rate before, the fastest during the transfer and the one after.
std::string LinkSummary(uint32_t before, uint32_t fastest, uint32_t after) {
    if (fastest == before && after == before) return RateText(before) + " bit/s";
    return RateText(before) + " -> " + RateText(fastest) + " -> " + RateText(after) + " bit/s";
}

}  // namespace

std::string HexDump(uint64_t address, const uint8_t* data, size_t size) {
    std::string text;
    // One width is chosen for the whole dump from its end address, so the columns line up. A dump
    // of 32 bytes from 0xFFFFFFF0 has its second row at 0x100000000, so both rows get 16 digits.
    const int width = address + size > 0xFFFFFFFFull ? 16 : 8;
    for (size_t offset = 0; offset < size; offset += 16) {
        char line[128];
        int used = snprintf(line, sizeof(line), "%0*llX ", width, static_cast<unsigned long long>(address + offset));
        std::string ascii;
        for (size_t i = 0; i < 16; ++i) {
            // The gap between the two groups of eight. It overwrites the terminator of the last
            // snprintf, and the snprintf that follows in this same pass writes a new one.
            if (i == 8) line[used++] = ' ';
            if (offset + i < size) {
                const uint8_t byte = data[offset + i];
                used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), " %02X", byte);
                ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
            } else {
                // As wide as one printed byte, so that the text column of a short last row starts
                // where it does in full rows.
                used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "   ");
            }
        }
        text += std::string(line, static_cast<size_t>(used)) + "  |" + ascii + "|\n";
    }
    return text;
}

// Only the driver library is loaded; no port is opened, so this works without a camera.
int RunInfo(const Options& options) {
    if (!options.args.empty()) return Usage(options, "info takes no arguments");
    Session session(options);
    const int status = session.LoadDriver();
    if (status != kExitOk) return status;
    std::string params;
    // Parameters other than the two labelled here are listed by number, printed as signed 32-bit
    // values.
    for (uint32_t id : session.supportedParams()) {
        if (!params.empty()) params += ", ";
        params += id == CLP_PARAM_LOG_LEVEL      ? "1 (log level)"
                  : id == CLP_PARAM_LOG_CALLBACK ? "2 (log callback)"
                                                 : std::to_string(static_cast<int32_t>(id));
    }
    std::string templates;
    for (const std::string& text : session.templates()) templates += (templates.empty() ? "" : ", ") + text;
    printf("library:              %s\n", session.location().path.c_str());
    printf("found:                %s\n", session.location().how.c_str());
    printf("CLProtocol version:   %u.%u\n", session.versionMajor(), session.versionMinor());
    printf("parameters:           %s\n", params.empty() ? "none" : params.c_str());
    printf("device ID templates:  %s\n", templates.empty() ? "none" : templates.c_str());
    return kExitOk;
}

int RunErrors(const Options& options) {
    if (options.args.size() > 1) return Usage(options, "errors takes at most one code");
    int32_t code = 0;
    // Parsed before the driver is loaded, so a mistyped code is reported as a usage error even
    // where no library can be found.
    if (!options.args.empty() && !ParseResultCode(options.args[0], &code)) {
        return Usage(options, "'" + options.args[0] + "' is not a result code");
    }
    Session session(options);
    const int status = session.LoadDriver();
    if (status != kExitOk) return status;
    std::string text;
    if (!options.args.empty()) {
        if (DriverErrorText(session.api(), code, &text)) {
            printf("%d  %s\n", code, text.c_str());
            return kExitOk;
        }
        // The driver has no text for this code. The tool's own meaning is added when it has one,
        // but the status is still a failure, so scripts can tell that the driver did not know the
        // code.
        const char* meaning = DriverCodeMeaning(code);
        printf("%d  (no text in the driver%s%s)\n", code, meaning != nullptr ? "; means: " : "",
               meaning != nullptr ? meaning : "");
        return kExitFailure;
    }
    // Without an argument, every code in these ranges is put to the driver and those without a
    // text are skipped. Both ends are included and the loop counts down: -10000 to -10099 is 100
    // codes.
    const int32_t ranges[][2] = {{-10000, -10099}, {-20100, -20199}, {-30200, -30299}};
    for (const auto& range : ranges) {
        for (int32_t value = range[0]; value >= range[1]; --value) {
            if (DriverErrorText(session.api(), value, &text)) printf("%d  %s\n", value, text.c_str());
        }
    }
    return kExitOk;
}

int RunProbe(const Options& options) {
    if (!options.args.empty()) return Usage(options, "probe takes no arguments");
    Session session(options);
    // Requires a supported camera but does not connect, so the rate printed below is the one in
    // use after the probe.
    const int status = StartSession(session, true, false);
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    uint32_t rates = 0;
    // A port that cannot list its rates does not fail the command; the line just ends after the
    // port's name.
    const bool haveRates = port.inner().GetSupportedBaudRates(&rates) == 0;
    printf("device ID:  %s\n", session.deviceId().c_str());
    printf("cookie:     %s\n", Hex(session.cookie()).c_str());
    printf("link:       %s bit/s\n", RateText(port.rate()).c_str());
    printf("port:       %s%s\n", port.inner().Name().c_str(),
           haveRates ? (" (" + DescribeRates(rates) + ")").c_str() : "");
    return kExitOk;
}

int RunXmlIds(const Options& options) {
    if (!options.args.empty()) return Usage(options, "xmlids takes no arguments");
    Session session(options);
    int status = StartSession(session, true, true);
    if (status != kExitOk) return status;
    std::vector<std::string> ids;
    const int32_t result = session.GetXmlIds(&ids);
    if (result != 0) return session.Fail("clpGetXMLIDs", result);
    for (const std::string& id : ids) printf("%s\n", id.c_str());
    return kExitOk;
}

int RunXml(const Options& options) {
    if (!options.args.empty()) return Usage(options, "xml takes no arguments");
    // Opened before the session starts. Each return below that comes before Write leaves the file
    // to Output's destructor, which removes it.
    Output output;
    std::string error;
    if (!output.Open(options.output, &error)) {
        PrintError(error);
        return kExitUsage;
    }
    Session session(options);
    // Unsupported cameras are let through: they skip the ID query, and the driver is asked for a
    // description with an empty XML ID.
    const int status = StartSession(session, false, true);
    if (status != kExitOk) return status;
    const DriverApi& api = session.api();
    TapPort& port = session.port();

    std::string xmlId;
    if (session.supported()) {
        std::vector<std::string> ids;
        const int32_t result = session.GetXmlIds(&ids);
        if (result == 0 && !ids.empty()) {
            // Only the first ID is used, both for the download and as the cache key.
            xmlId = ids.front();
            PrintStep("XML ID " + xmlId);
        } else if (result != 0) {
            PrintWarning("clpGetXMLIDs failed: " + session.Describe(result) + "; downloading the description anyway");
        }
    }

    // A description kept from an earlier download of this XML ID.
    std::string cached;
    // Without an XML ID there is no key to look up or store under, so the cache is bypassed even
    // where it would otherwise apply.
    const bool useCache = CacheApplies(options.genicam.noCache, options.port, options.sim.camera.descriptionFile,
                                       options.sim.camera.descriptionSize) &&
                          !xmlId.empty();
    // A hit saves only the download: the camera has already been probed and connected, because its
    // XML ID is needed to find the entry.
    if (useCache && ReadCachedDescription(xmlId, &cached)) {
        if (!output.Write(cached.data(), cached.size(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
        PrintNote("zelvar-clp: " + session.deviceId() + " | XML ID " + xmlId + " | " + std::to_string(cached.size()) +
                  " bytes from the cache -> " + output.Name());
        return kExitOk;
    }

    // The size first, as hosts ask: a null buffer and a size of 0.
    uint32_t needed = 0;
    // The expected answer is CLP_ERR_BUFFER_TOO_SMALL with the size in needed. Success is refused
    // as well, since it would leave no size to allocate.
    int32_t result = api.clpGetXMLDescription(&port, session.cookie(), xmlId.c_str(), nullptr, &needed, session.timeout());
    if (result != CLP_ERR_BUFFER_TOO_SMALL) {
        if (result == 0) {
            PrintError("clpGetXMLDescription answered the size query without a size");
            return kExitFailure;
        }
        return session.Fail("clpGetXMLDescription (size query)", result);
    }
    if (needed == 0 || needed > kMaxDescription) {
        PrintError("clpGetXMLDescription asks for a buffer of " + std::to_string(needed) + " bytes");
        return kExitFailure;
    }
    PrintStep("description needs " + std::to_string(needed) + " bytes");

    std::vector<char> buffer(needed, '\0');
    uint32_t size = needed;
    // The port's counters run on from the probe and connect steps, so the download's share is the
    // difference from these starting values. The fastest rate is reset for the same reason.
    const uint32_t rateBefore = port.rate();
    const uint64_t readBefore = port.bytesRead();
    port.ResetFastestRate();
    const auto started = std::chrono::steady_clock::now();
    {
        // Held by a pointer because the variable is set only on request. The enclosing block ends
        // right after the driver call, which puts the old value back before anything else runs.
        std::unique_ptr<ScopedEnvironment> raise;
        if (options.maxBaud) {
            PrintStep("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE=" + options.maxBaudValue);
            raise.reset(new ScopedEnvironment("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", options.maxBaudValue));
        }
        // The bar counts the bytes the port reads against the size the driver
        // asked for; once the first bytes of a ZIP file came by, against the
        // archive's length (each 255 bytes of it cost 261 bytes read: ACK and
        // a response frame).
        ProgressBar bar;
        bar.Start("description", needed);
        port.ResetZipEntry();
        bool estimated = false;
        // The lambda refers to bar and estimated, which die with this block, so the observer must
        // be cleared before the block ends.
        port.SetObserver([&]() {
            const uint64_t done = port.bytesRead() - readBefore;
            if (!estimated && port.zipEntryBytes() != 0) {
                estimated = true;
                // Done once, when the archive's length becomes known. With 600 bytes already read
                // and an archive of 25500, the total becomes 600 + 25500 * 261 / 255 = 26700.
                // Multiplying first keeps the integer division from losing the frame overhead.
                bar.SetTotal(done + port.zipEntryBytes() * 261 / 255);
            }
            bar.Update(done);
        });
        result = api.clpGetXMLDescription(&port, session.cookie(), xmlId.c_str(), buffer.data(), &size,
                                          session.timeout());
        port.SetObserver(nullptr);
        bar.Update(port.bytesRead() - readBefore);
        bar.Finish();
    }
    // Taken before the cache and the output are written, so the reported time leaves out disk
    // work.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (result != 0) return session.Fail("clpGetXMLDescription", result);

    // The description is text in a zero-filled buffer that may be larger than it. Its length ends
    // at the first zero byte, or at the buffer's end if there is none.
    const size_t length = strnlen(buffer.data(), buffer.size());
    // Stored before the output is written, so a failed write there does not cost another download.
    // A cache that cannot be written only gives a warning.
    if (useCache) {
        std::string cacheError;
        if (!WriteCachedDescription(xmlId, std::string(buffer.data(), length), &cacheError)) PrintWarning(cacheError);
    }
    if (!output.Write(buffer.data(), length, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    char time[32];
    snprintf(time, sizeof(time), "%.2f s", seconds);
    PrintNote("zelvar-clp: " + (session.supported() ? session.deviceId() : std::string("unsupported camera")) +
              " | XML ID " + (xmlId.empty() ? std::string("none") : xmlId) + " | " + std::to_string(length) +
              " bytes (" + std::to_string(port.bytesRead() - readBefore) + " on the wire) -> " + output.Name() +
              " | " + LinkSummary(rateBefore, port.fastestRate(), port.rate()) + " | " + time);
    return kExitOk;
}

int RunRead(const Options& options) {
    if (options.args.size() != 2) return Usage(options, "read needs ADDRESS and COUNT");
    uint64_t address = 0, count = 0;
    if (!ParseAddress(options.args[0], &address)) return Usage(options, "'" + options.args[0] + "' is not an address");
    // The upper limit also keeps the count within range for the buffer size and the signed length
    // passed to the driver.
    if (!zcamsim::ParseUnsigned(options.args[1], &count) || count == 0 || count > kMaxTransfer) {
        return Usage(options, "'" + options.args[1] + "' is not a byte count from 1 to " + std::to_string(kMaxTransfer));
    }
    Output output;
    std::string error;
    // Any --output value selects raw bytes, so "-" sends them to standard output; without the
    // option a hex dump is printed.
    const bool raw = !options.output.empty();
    if (raw && !output.Open(options.output, &error)) {
        PrintError(error);
        return kExitUsage;
    }
    Session session(options);
    const int status = StartSession(session, false, false);
    if (status != kExitOk) return status;
    TapPort& port = session.port();

    std::vector<uint8_t> data(static_cast<size_t>(count), 0);
    int32_t result;
    {
        ProgressBar bar;
        const uint64_t before = port.bytesRead();
        // Short reads never start the bar, yet Update and Finish below still run, so ProgressBar
        // has to accept both without a Start.
        if (count > kProgressThreshold) {
            // Six extra bytes per frame: 2048 bytes need 9 frames, so the bar's total is 2048 + 9
            // * 6 = 2102.
            bar.Start("read", WireEstimate(count, 6));
            port.SetObserver([&]() { bar.Update(port.bytesRead() - before); });
        }
        result = session.api().clpReadRegister(&port, session.cookie(), static_cast<int64_t>(address), data.data(),
                                               static_cast<int64_t>(count), session.timeout());
        port.SetObserver(nullptr);
        bar.Update(port.bytesRead() - before);
        bar.Finish();
    }
    // A failed read prints no data, so a partly filled buffer is never taken for register
    // contents.
    if (result != 0) {
        return session.Fail("reading " + std::to_string(count) + " bytes at " + Hex(address), result);
    }
    if (raw) {
        if (!output.Write(data.data(), data.size(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
    } else {
        fputs(HexDump(address, data.data(), data.size()).c_str(), stdout);
    }
    return kExitOk;
}

int RunWrite(const Options& options) {
    if (options.args.size() < 2) return Usage(options, "write needs ADDRESS and HEXBYTES");
    uint64_t address = 0;
    if (!ParseAddress(options.args[0], &address)) return Usage(options, "'" + options.args[0] + "' is not an address");
    std::vector<uint8_t> data;
    std::string error;
    // The bytes may be spread over several arguments; everything after the address is parsed as
    // one sequence.
    if (!ParseHexBytes(std::vector<std::string>(options.args.begin() + 1, options.args.end()), &data, &error)) {
        return Usage(options, error);
    }
    if (data.size() > kMaxTransfer) return Usage(options, "more than " + std::to_string(kMaxTransfer) + " bytes");
    Session session(options);
    const int status = StartSession(session, false, false);
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    const DriverApi& api = session.api();

    const uint32_t rateBefore = port.rate();
    int32_t result;
    {
        ProgressBar bar;
        const uint64_t before = port.bytesWritten();
        if (data.size() > kProgressThreshold) {
            // Counts bytes written, not read. With 13 extra bytes per frame, 2048 bytes in 9
            // frames give 2048 + 117 = 2165.
            bar.Start("write", WireEstimate(data.size(), 13));
            port.SetObserver([&]() { bar.Update(port.bytesWritten() - before); });
        }
        result = api.clpWriteRegister(&port, session.cookie(), static_cast<int64_t>(address), data.data(),
                                      static_cast<int64_t>(data.size()), session.timeout());
        port.SetObserver(nullptr);
        bar.Update(port.bytesWritten() - before);
        bar.Finish();
    }
    if (result != 0) {
        return session.Fail("writing " + std::to_string(data.size()) + " bytes at " + Hex(address), result);
    }
    std::string line = "wrote " + std::to_string(data.size()) + (data.size() == 1 ? " byte" : " bytes") + " at " +
                       Hex(address);
    // A register write can change the link's rate, so a difference from the rate before the call
    // is reported.
    if (port.rate() != rateBefore) line += "; link now " + RateText(port.rate()) + " bit/s";
    // Printed before the check below, so the user knows the write went through even when verifying
    // fails.
    printf("%s\n", line.c_str());

    // Reads the same range back over the same session and stops at the first difference. For a
    // write at 0x100, a mismatch at index 2 is reported at 0x102.
    if (options.verify) {
        std::vector<uint8_t> back(data.size(), 0);
        result = api.clpReadRegister(&port, session.cookie(), static_cast<int64_t>(address), back.data(),
                                     static_cast<int64_t>(back.size()), session.timeout());
        if (result != 0) return session.Fail("reading back", result);
        for (size_t i = 0; i < data.size(); ++i) {
            if (back[i] != data[i]) {
                char text[96];
                snprintf(text, sizeof(text), "verify: the byte at 0x%llX reads 0x%02X, written 0x%02X",
                         static_cast<unsigned long long>(address + i), back[i], data[i]);
                PrintError(text);
                return kExitFailure;
            }
        }
        printf("verified %s %s\n", std::to_string(data.size()).c_str(), data.size() == 1 ? "byte" : "bytes");
    }
    return kExitOk;
}

}  // namespace zclp
