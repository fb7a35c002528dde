/*
 * Carries out the info, errors, probe, xmlids, xml, read and write commands, each from its
 * arguments to an exit status. The first four hand a --json run to a JSON function before doing
 * anything else. The rest check their arguments, open an output file where one is used, and only
 * then start a Session, so that mistakes cost no camera traffic. After Start they take a
 * LinkRateOwner, which holds the rate to go back to, and call the driver. InterruptStatus is
 * looked at before the driver's result, because an interruption is reported through
 * FinishInterrupted and not as a driver error.
 */
#include "commands.h"

#include "json_commands.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "camera_setup.h"
#include "console.h"
#include "description_cache.h"
#include "description_download.h"
#include "link_rates.h"
#include "result_text.h"
#include "output_file.h"
#include "interruption.h"
#include "platform.h"
#include "link_rate_owner.h"
#include "session.h"
#include "session_setup.h"

namespace zclp {

namespace {

// RunRead and RunWrite both refuse more than this, 67108864 bytes, since each holds the whole
// transfer in memory.
constexpr uint64_t kMaxTransfer = 64u * 1024 * 1024;   // one register read or write
constexpr uint64_t kProgressThreshold = 1024;          // transfers above this get a bar

std::string Hex(uint64_t value) {
    // The longest result is 0x, sixteen digits and the terminating zero, 19 characters in all.
    char text[24];
    snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string RateText(uint32_t linkBit) {
    const uint32_t bitsPerSecond = BitsPerSecondOf(linkBit);
    return bitsPerSecond != 0 ? std::to_string(bitsPerSecond) : std::string("?");
}

// Wire bytes of a chunked transfer: per frame of up to 255 bytes the ACK and
// the response frame's five bytes (read) or the command frame's (write).
uint64_t WireEstimate(uint64_t count, uint64_t perFrame) { return count + (count + 254) / 255 * perFrame; }

// Gives one rate when the link never moved, otherwise the whole journey: 9600 before, 115200 at
// the fastest and 9600 after reads "9600 -> 115200 -> 9600 bit/s".
std::string LinkSummary(uint32_t before, uint32_t fastest, uint32_t after) {
    if (fastest == before && after == before) return RateText(before) + " bit/s";
    return RateText(before) + " -> " + RateText(fastest) + " -> " + RateText(after) + " bit/s";
}

std::string CountText(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// Refuses a transfer the driver cannot address: the last byte must lie at or
// below the last address (no wrap past the end).
bool CheckRange(const Invocation& invocation, uint64_t address, uint64_t count, int* status) {
    // Comparing count - 1 with the room left avoids computing address + count, which could wrap.
    // At the last address itself the room is 0, so a count of 1 passes and 2 is refused. The
    // address must already be at or below kLastAddress, or the subtraction on the right would
    // wrap.
    if (count - 1 <= kLastAddress - address) return true;
    *status = invocation.Usage(CountText(count, "byte") + " at " + Hex(address) + " run past the last address " +
                                 Hex(kLastAddress));
    return false;
}

std::string NotAnAddress(const std::string& text) {
    return "'" + text + "' is not an address (0 to " + Hex(kLastAddress) + ", decimal or 0x...)";
}

}  // namespace

int FinishInterrupted(LinkRateOwner& owner, bool rateMayHaveChanged, const std::string& outputFate) {
    // The rate is put back before the error is printed, so the message can say how that went; the
    // caller must therefore still have its session and port alive.
    std::string text = "interrupted" + owner.PutBack(rateMayHaveChanged, PrintNote);
    if (!outputFate.empty()) text += "; " + outputFate;
    PrintError(text);
    return InterruptStatus();
}

std::string HexDump(uint64_t address, const uint8_t* data, size_t size) {
    std::string text;
    // The width is chosen once from the end of the whole dump, so a dump that crosses the 32-bit
    // limit has sixteen digits on each line and its columns stay aligned.
    const int width = address + size > 0xFFFFFFFFull ? 16 : 8;
    for (size_t offset = 0; offset < size; offset += 16) {
        // A full line before the ASCII part needs at most 16 digits, a space, the middle gap and
        // 16 times 3 characters, 66 in all, so the buffer has room to spare.
        char line[128];
        int used = snprintf(line, sizeof(line), "%0*llX ", width, static_cast<unsigned long long>(address + offset));
        std::string ascii;
        for (size_t i = 0; i < 16; ++i) {
            // The extra space between the two groups of eight overwrites the terminating zero of
            // the last snprintf; the next snprintf starts right after it and terminates the line
            // again.
            if (i == 8) line[used++] = ' ';
            if (offset + i < size) {
                const uint8_t byte = data[offset + i];
                used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), " %02X", byte);
                ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
            } else {
                // Three spaces stand in for each byte missing from a short last line, as wide as "
                // %02X", so that its ASCII column starts where the others do. With 20 bytes, the
                // second line has 4 bytes and 12 such gaps.
                used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "   ");
            }
        }
        text += std::string(line, static_cast<size_t>(used)) + "  |" + ascii + "|\n";
    }
    return text;
}

int RunInfo(const Options& options, const Invocation& invocation) {
    if (options.json) return InfoJson(options, invocation);
    if (!invocation.args.empty()) return invocation.Usage("info takes no arguments");
    Session session(SettingsFor(options));
    // LoadDriver is enough here, where the other commands call Start: only facts about the library
    // and its templates are printed.
    const int status = ReportStatus(session.LoadDriver());
    if (status != kExitOk) return status;
    std::string params;
    for (uint32_t id : session.supportedParams()) {
        if (!params.empty()) params += ", ";
        // An ID without a name here is printed as a signed number, so 0xFFFFFFFF shows as -1.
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

int RunErrors(const Options& options, const Invocation& invocation) {
    if (options.json) return ErrorsJson(options, invocation);
    if (invocation.args.size() > 1) return invocation.Usage("errors takes at most one code");
    int32_t code = 0;
    // The code is parsed before the driver is loaded, so a mistyped one is a usage error even
    // where no driver can be found. Without an argument, code stays 0 and is not used.
    if (!invocation.args.empty() && !ParseResultCode(invocation.args[0], &code)) {
        return invocation.Usage("'" + invocation.args[0] + "' is not a result code");
    }
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.LoadDriver());
    if (status != kExitOk) return status;
    std::string text;
    if (!invocation.args.empty()) {
        if (DriverErrorText(session.api(), code, &text)) {
            printf("%d  %s\n", code, text.c_str());
            return kExitOk;
        }
        // DriverCodeMeaning may return null; both %s arguments then become empty strings, as a
        // null pointer must not reach printf. The line still goes to stdout, but the status is a
        // failure because the driver had no text.
        const char* meaning = DriverCodeMeaning(code);
        printf("%d  (no text in the driver%s%s)\n", code, meaning != nullptr ? "; means: " : "",
               meaning != nullptr ? meaning : "");
        return kExitFailure;
    }
    for (const auto& range : kDriverCodeRanges) {
        // range[0] is the upper end and the count goes down to range[1], both included: a range of
        // -5 and -7 would try -5, -6 and -7. Codes the driver has no text for are left out without
        // a word.
        for (int32_t value = range[0]; value >= range[1]; --value) {
            if (DriverErrorText(session.api(), value, &text)) printf("%d  %s\n", value, text.c_str());
        }
    }
    return kExitOk;
}

int RunProbe(const Options& options, const Invocation& invocation) {
    if (options.json) return ProbeJson(options, invocation);
    if (!invocation.args.empty()) return invocation.Usage("probe takes no arguments");
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.Start(true, false));
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    uint32_t rates = 0;
    // The supported rates are an extra: when the port does not give them, the port line is printed
    // without the brackets.
    const bool haveRates = port.inner().GetSupportedBaudRates(&rates) == 0;
    printf("device ID:  %s\n", session.deviceId().c_str());
    printf("cookie:     %s\n", Hex(session.cookie()).c_str());
    printf("link:       %s bit/s\n", RateText(port.rate()).c_str());
    printf("port:       %s%s\n", port.inner().Name().c_str(),
           haveRates ? (" (" + DescribeRates(rates) + ")").c_str() : "");
    return kExitOk;
}

int RunXmlIds(const Options& options, const Invocation& invocation) {
    if (options.json) return XmlIdsJson(options, invocation);
    if (!invocation.args.empty()) return invocation.Usage("xmlids takes no arguments");
    Session session(SettingsFor(options));
    int status = ReportStatus(session.Start(true, true));
    if (status != kExitOk) return status;
    std::vector<std::string> ids;
    const int32_t result = session.GetXmlIds(&ids);
    // A nonzero result ends the command here, whereas RunXml only warns about the same call and
    // goes on.
    if (result != 0) return ReportFailure(session, "clpGetXMLIDs", result);
    for (const std::string& id : ids) printf("%s\n", id.c_str());
    return kExitOk;
}

int RunXml(const Options& options, const Invocation& invocation) {
    // --max-baud [CODE]: the code handed to the driver ("max": the fastest
    // rate camera and port share) and the rate asked for (0: the fastest).
    const bool maxBaud = invocation.Has("--max-baud");
    std::string maxBaudValue = "max";
    uint32_t maxBaudLinkBit = 0;
    // Given without a CODE, --max-baud has an empty value, so the defaults stay: "max" for the
    // driver and 0, no particular rate, for the summary at the end.
    if (!invocation.Value("--max-baud").empty()) ParseMaxBaud(invocation.Value("--max-baud"), &maxBaudValue, &maxBaudLinkBit);
    if (!invocation.args.empty()) {
        return invocation.Usage("xml takes no arguments ('" + invocation.args[0] + "' is one)");
    }
    Output output;
    std::string error;
    const std::string outputPath = invocation.Has("--output") ? invocation.Value("--output") : std::string("-");
    // The output is opened before the session starts, so that a path that cannot be written is
    // found before a long download and not after it.
    if (!output.Open(outputPath, &error)) {
        PrintError(error);
        return kExitFailure;
    }
    Session session(SettingsFor(options));
    const int status = ReportStatus(session.Start(false, true));
    if (status != kExitOk) {
        // FateAfterFailure is empty when there is nothing to tell about the output, and the note
        // is then left out.
        if (!output.FateAfterFailure().empty()) PrintNote("zelvar-clp: " + output.FateAfterFailure());
        return status;
    }
    TapPort& port = session.port();
    LinkRateOwner owner(session);
    // Read before any download, this is the rate that the later checks and the summary compare
    // with.
    const uint32_t rateBefore = owner.rateBefore();

    std::string xmlId;
    // For an unsupported camera xmlId stays empty, which also rules out the cache; the download is
    // tried all the same.
    if (session.supported()) {
        std::vector<std::string> ids;
        const int32_t result = session.GetXmlIds(&ids);
        if (result == 0 && !ids.empty()) {
            // The first ID in the driver's list is the one used, for the cache as well as for the
            // download.
            xmlId = ids.front();
            PrintStep("XML ID " + xmlId);
        } else if (result != 0 && InterruptStatus() == 0) {
            PrintWarning("clpGetXMLIDs failed: " + session.Describe(result) + "; downloading the description anyway");
        }
    }

    // A description kept from an earlier download of this XML ID.
    std::string cached;
    // The XML ID is the key of the cache, so without one nothing can be looked up or kept.
    const bool useCache = CacheApplies(options.noCache, options.port, options.sim.camera.descriptionFile,
                                       options.sim.camera.descriptionSize) &&
                          !xmlId.empty();
    if (useCache && ReadCachedDescription(xmlId, &cached)) {
        // The length is taken before a newline may be added, so the note gives the size of the
        // kept description: 5000 bytes without a final newline go to stdout as 5001 and are still
        // reported as 5000.
        const size_t cachedLength = cached.size();
        if (output.toStdout() && !cached.empty() && cached.back() != '\n') cached.push_back('\n');
        if (!output.Write(cached.data(), cached.size(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
        PrintNote("zelvar-clp: " + session.deviceId() + " on " + port.inner().Name() + " | XML ID " + xmlId + " | " +
                  std::to_string(cachedLength) + " bytes from the cache -> " + output.Name());
        return kExitOk;
    }

    // The bar counts the bytes the port reads; its total shows once it is known.
    DownloadRequest request;
    request.xmlId = xmlId;
    // Without --max-baud raiseTo keeps its default, and the driver is not handed a code from here.
    if (maxBaud) request.raiseTo = maxBaudValue;
    DownloadedDescription download;
    Status downloaded;
    const auto started = std::chrono::steady_clock::now();
    {
        ProgressBar bar;
        bool shown = false;
        // The callback holds references to bar and shown, so request.progress must not be called
        // once this block has ended. The bar starts at the first report, so a download that fails
        // earlier draws none; a total of 0 means that it is not known yet.
        request.progress = [&](uint64_t done, uint64_t total) {
            if (!shown) bar.Start("description", 0);
            shown = true;
            if (total != 0) bar.SetTotal(total);
            bar.Update(done);
        };
        downloaded = DownloadDescription(session, request, &download);
        if (shown) {
            // The last report may lag behind the end of the download, so the final wire count is
            // set before the bar is closed.
            bar.Update(download.wireBytes);
            bar.Finish(downloaded.ok() && InterruptStatus() == 0);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Tested before downloaded.ok(), since an interrupted download would otherwise be reported as
    // a failed one. The rate counts as possibly changed only if the transfer had started and
    // either --max-baud was given or the port's rate already differs from rateBefore.
    if (InterruptStatus() != 0) {
        return FinishInterrupted(owner, download.transferStarted && (maxBaud || port.rate() != rateBefore),
                                 output.FateAfterFailure());
    }
    if (!downloaded.ok()) {
        const int failed = ReportStatus(downloaded);
        if (!output.FateAfterFailure().empty()) PrintNote("zelvar-clp: " + output.FateAfterFailure());
        return failed;
    }

    std::string& text = download.text;
    // The cache is written before the newline is added below, so it keeps the bytes as delivered.
    // Failing to write it costs only a warning, because the description itself is already here.
    if (useCache) {
        std::string cacheError;
        if (!WriteCachedDescription(xmlId, text, &cacheError)) PrintWarning(cacheError);
    }
    // On a terminal or in a pipe the text ends with a newline; a file gets the bytes as delivered.
    if (output.toStdout() && !text.empty() && text.back() != '\n') text.push_back('\n');
    if (!output.Write(text.data(), text.size(), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    char time[32];
    snprintf(time, sizeof(time), "%.2f s", seconds);
    std::string link = LinkSummary(rateBefore, port.fastestRate(), port.rate());
    // Link bits are compared as numbers, which relies on a higher bit standing for a faster rate.
    // With 921600 asked for and 115200 reached, the camera is named if the port lists 921600; if
    // the port does not list it, or cannot say, the port is named.
    if (maxBaudLinkBit != 0 && port.fastestRate() < maxBaudLinkBit) {
        uint32_t portRates = 0;
        const bool portRuns = port.inner().GetSupportedBaudRates(&portRates) == 0 &&
                              (portRates & maxBaudLinkBit) != 0;
        link += " (" + RateText(maxBaudLinkBit) + " asked for: capped by the " +
                (portRuns ? "camera" : "port") + ")";
    }
    PrintNote("zelvar-clp: " + (session.supported() ? session.deviceId() : std::string("unsupported camera")) +
              " on " + port.inner().Name() + " | XML ID " + (xmlId.empty() ? std::string("none") : xmlId) + " | " +
              std::to_string(text.size()) + " bytes (" + std::to_string(download.wireBytes) +
              " on the wire) -> " + output.Name() + " | " + link + " | " + time);
    return kExitOk;
}

int RunRead(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() < 2) return invocation.Usage("read needs ADDRESS and COUNT");
    if (invocation.args.size() > 2) {
        return invocation.Usage("too many arguments: read takes ADDRESS and COUNT ('" + invocation.args[2] + "' is one more)");
    }
    uint64_t address = 0, count = 0;
    if (!ParseAddress(invocation.args[0], &address)) return invocation.Usage(NotAnAddress(invocation.args[0]));
    // A count of 0 has to be refused here, because CheckRange subtracts 1 from it.
    if (!ztools::ParseUnsigned(invocation.args[1], &count) || count == 0 || count > kMaxTransfer) {
        return invocation.Usage("'" + invocation.args[1] + "' is not a byte count from 1 to " + std::to_string(kMaxTransfer));
    }
    int status = kExitOk;
    if (!CheckRange(invocation, address, count, &status)) return status;
    Output output;
    std::string error;
    const bool raw = invocation.Has("--output");
    if (raw && !output.Open(invocation.Value("--output"), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    Session session(SettingsFor(options));
    status = ReportStatus(session.Start(false, false));
    if (status != kExitOk) {
        if (raw && !output.FateAfterFailure().empty()) {
            PrintNote("zelvar-clp: " + output.FateAfterFailure());
        }
        return status;
    }
    TapPort& port = session.port();
    LinkRateOwner owner(session);

    // The whole transfer is collected before anything is output, so a read that fails or is
    // interrupted leaves no partial dump.
    std::vector<uint8_t> data(static_cast<size_t>(count), 0);
    int32_t result;
    {
        ProgressBar bar;
        // The port's counter may already have moved during Start; taking the difference makes the
        // bar begin at zero.
        const uint64_t before = port.bytesRead();
        if (count > kProgressThreshold) {
            // The total is in wire bytes, as the port counts them: reading 2048 bytes takes (2048
            // + 254) / 255 = 9 frames, so 2048 + 9 * 6 = 2102.
            bar.Start("read", WireEstimate(count, 6));
            port.SetObserver([&]() { bar.Update(port.bytesRead() - before); });
        }
        result = session.api().clpReadRegister(&port, session.cookie(), static_cast<int64_t>(address), data.data(),
                                               static_cast<int64_t>(count), session.timeout());
        // The observer refers to the local bar and must be removed before the bar goes out of
        // scope, or the port would call into a dead object on its next read. It is also cleared
        // when none was set.
        port.SetObserver(nullptr);
        bar.Update(port.bytesRead() - before);
        bar.Finish(result == 0 && InterruptStatus() == 0);
    }
    const std::string what = CountText(count, "byte") + " at " + Hex(address);
    // Reading does not switch the link rate, hence the false; RunWrite passes coversRate in the
    // same place.
    if (InterruptStatus() != 0) return FinishInterrupted(owner, false, raw ? output.FateAfterFailure() : "");
    if (result != 0) {
        const int failed = ReportFailure(session, "reading " + what + " on " + port.inner().Name(), result);
        if (raw && !output.FateAfterFailure().empty()) PrintNote("zelvar-clp: " + output.FateAfterFailure());
        return failed;
    }
    if (raw) {
        if (!output.Write(data.data(), data.size(), &error)) {
            PrintError(error);
            return kExitFailure;
        }
    } else {
        // The ASCII column may hold percent signs, which fputs prints as they are and printf would
        // take for formats.
        fputs(HexDump(address, data.data(), data.size()).c_str(), stdout);
    }
    PrintNote("zelvar-clp: read " + what + " on " + port.inner().Name() + (raw ? " -> " + output.Name() : ""));
    return kExitOk;
}

int RunWrite(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() < 2) return invocation.Usage("write needs ADDRESS and HEXBYTES");
    uint64_t address = 0;
    if (!ParseAddress(invocation.args[0], &address)) return invocation.Usage(NotAnAddress(invocation.args[0]));
    std::vector<uint8_t> data;
    std::string error;
    // Everything after the address belongs to the data, so the hex bytes may be spread over
    // several arguments.
    if (!ParseHexBytes(std::vector<std::string>(invocation.args.begin() + 1, invocation.args.end()), &data, &error)) {
        return invocation.Usage(error);
    }
    if (data.size() > kMaxTransfer) return invocation.Usage("more than " + std::to_string(kMaxTransfer) + " bytes");
    int status = kExitOk;
    if (!CheckRange(invocation, address, data.size(), &status)) return status;
    // A write that covers the baud register switches the camera's link rate.
    const bool coversRate = address <= ztools::kBaudCodeRegister && ztools::kBaudCodeRegister - address < data.size();
    // The register lies inside the data when its distance from the address is below the size: 8
    // bytes at 0x700 reach 0x704 as data[4], while 4 bytes there end just before it. coversRate
    // must be tested first, as it is what makes the index valid. The refusal comes before the
    // session starts, so nothing has been written.
    if (coversRate && data[static_cast<size_t>(ztools::kBaudCodeRegister - address)] == 0) {
        return invocation.Usage("0x00 is no camera baud code: the byte for register 0x704 must be 0x0F or 0x11 to 0x17");
    }
    Session session(SettingsFor(options));
    status = ReportStatus(session.Start(false, false));
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    const DriverApi& api = session.api();

    // Taken before the write, which may itself change the rate, so that an interruption can return
    // to the old one.
    LinkRateOwner owner(session);
    const uint32_t rateBefore = owner.rateBefore();
    int32_t result;
    {
        ProgressBar bar;
        const uint64_t before = port.bytesWritten();
        if (data.size() > kProgressThreshold) {
            // A write has more overhead in each frame than a read: 2048 bytes in 9 frames come to
            // 2048 + 9 * 13 = 2165 wire bytes.
            bar.Start("write", WireEstimate(data.size(), 13));
            port.SetObserver([&]() { bar.Update(port.bytesWritten() - before); });
        }
        result = api.clpWriteRegister(&port, session.cookie(), static_cast<int64_t>(address), data.data(),
                                      static_cast<int64_t>(data.size()), session.timeout());
        // As in RunRead, the observer has to go before the bar it refers to does.
        port.SetObserver(nullptr);
        bar.Update(port.bytesWritten() - before);
        bar.Finish(result == 0 && InterruptStatus() == 0);
    }
    const std::string what = CountText(data.size(), "byte") + " at " + Hex(address);
    if (InterruptStatus() != 0) return FinishInterrupted(owner, coversRate, "");
    if (result != 0) return ReportFailure(session, "writing " + what + " on " + port.inner().Name(), result);
    std::string line = "wrote " + what + " on " + port.inner().Name();
    // The link is mentioned when the rate register was written or the rate moved. A write that
    // covers the register but leaves the rate as it was says "link stays at"; other writes say
    // nothing of the link.
    if (coversRate || port.rate() != rateBefore) {
        line += port.rate() != rateBefore ? "; link now " + RateText(port.rate()) + " bit/s"
                                          : "; link stays at " + RateText(port.rate()) + " bit/s";
    }
    // Printed before the check below, so a failed --verify still leaves this line on stdout,
    // followed by the error.
    printf("%s\n", line.c_str());

    if (invocation.Has("--verify")) {
        // The same range is read into a second buffer of equal size, without a progress bar.
        std::vector<uint8_t> back(data.size(), 0);
        result = api.clpReadRegister(&port, session.cookie(), static_cast<int64_t>(address), back.data(),
                                     static_cast<int64_t>(back.size()), session.timeout());
        if (InterruptStatus() != 0) return FinishInterrupted(owner, false, "");
        if (result != 0) return ReportFailure(session, "reading back", result);
        for (size_t i = 0; i < data.size(); ++i) {
            // Stops at the first byte that differs and names its own address: a mismatch at index
            // 3 of a write to 0x700 is reported at 0x703.
            if (back[i] != data[i]) {
                char text[96];
                snprintf(text, sizeof(text), "verify: the byte at 0x%llX reads 0x%02X, written 0x%02X",
                         static_cast<unsigned long long>(address + i), back[i], data[i]);
                PrintError(text);
                return kExitFailure;
            }
        }
        printf("verified %s\n", CountText(data.size(), "byte").c_str());
    }
    return kExitOk;
}

}  // namespace zclp
