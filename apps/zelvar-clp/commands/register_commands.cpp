// read and write: camera registers by address, through the driver.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "zelvar/host/link_rate_owner.h"
#include "zelvar/common/link_rates.h"
#include "zelvar/common/numbers.h"
#include "zelvar/host/output_file.h"
#include "command_support.h"
#include "commands.h"
#include "console.h"
#include "zelvar/host/interruption.h"
#include "zelvar/host/session.h"
#include "session_setup.h"

#include "clp_namespace.h"

namespace zelvar::clp {

namespace {

constexpr uint64_t kMaxTransfer = 64u * 1024 * 1024;   // one register read or write
constexpr uint64_t kProgressThreshold = 1024;          // transfers above this get a bar

// Total for the progress bar: the payload plus perFrame extra bytes for each started block of 255.
// Adding 254 before dividing rounds up, so 255 bytes count as one block and 256 as two; a read of
// 2048 bytes with perFrame 6 makes 2048 + 9 * 6 = 2102.
uint64_t WireEstimate(uint64_t count, uint64_t perFrame) { return count + (count + 254) / 255 * perFrame; }

// Sets *status only when it refuses, so callers start with kExitOk and return *status on false. It
// needs an address no higher than kLastAddress and a count of at least 1: with 0, count - 1 wraps
// to the largest value.
bool CheckRange(const Invocation& invocation, uint64_t address, uint64_t count, int* status) {
    // Compares distances instead of computing address + count, which could wrap around. One byte
    // at kLastAddress gives 0 <= 0 and passes; two bytes there give 1 <= 0 and are refused.
    if (count - 1 <= kLastAddress - address) return true;
    *status = invocation.Usage(CountText(count, "byte") + " at " + Hex(address) + " run past the last address " +
                                 Hex(kLastAddress));
    return false;
}

std::string NotAnAddress(const std::string& text) {
    return "'" + text + "' is not an address (0 to " + Hex(kLastAddress) + ", decimal or 0x...)";
}

}  // namespace

// Builds lines of 16 bytes: address, hex in two groups of eight, then the same bytes as text
// between bars. A size of 0 gives an empty string.
std::string HexDump(uint64_t address, const uint8_t* data, size_t size) {
    std::string text;
    // Chosen once for the whole dump, so the columns stay aligned even when the addresses pass the
    // 32-bit limit partway.
    const int width = address + size > 0xFFFFFFFFull ? 16 : 8;
    for (size_t offset = 0; offset < size; offset += 16) {
        // The longest line needs 16 address digits, a space, the middle gap and 16 times three
        // characters: 66 in all, well inside the buffer.
        char line[128];
        int used = snprintf(line, sizeof(line), "%0*llX ", width, static_cast<unsigned long long>(address + offset));
        std::string ascii;
        for (size_t i = 0; i < 16; ++i) {
            // Overwrites the terminator left by the previous snprintf; the next one writes a new
            // terminator after it, so used must be advanced here too.
            if (i == 8) line[used++] = ' ';
            if (offset + i < size) {
                const uint8_t byte = data[offset + i];
                used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), " %02X", byte);
                // Bytes outside 0x20 to 0x7E become dots, so register contents cannot send control
                // characters to the terminal.
                ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
            } else {
                // Three blanks match the width of " %02X", which keeps the text column of a short
                // last line in place.
                used += snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "   ");
            }
        }
        text += std::string(line, static_cast<size_t>(used)) + "  |" + ascii + "|\n";
    }
    return text;
}

// Checks the arguments, then opens the output file, and only then starts the session, so a
// mistyped count or an unusable file name is reported before the camera is touched.
int RunRead(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() < 2) return invocation.Usage("read needs ADDRESS and COUNT");
    if (invocation.args.size() > 2) {
        return invocation.Usage("too many arguments: read takes ADDRESS and COUNT ('" + invocation.args[2] + "' is one more)");
    }
    uint64_t address = 0, count = 0;
    if (!ParseAddress(invocation.args[0], &address)) return invocation.Usage(NotAnAddress(invocation.args[0]));
    // The upper limit also bounds the buffer allocated below and keeps the casts to size_t and
    // int64_t within range.
    if (!zelvar::common::ParseUnsigned(invocation.args[1], &count) || count == 0 || count > kMaxTransfer) {
        return invocation.Usage("'" + invocation.args[1] + "' is not a byte count from 1 to " + std::to_string(kMaxTransfer));
    }
    int status = kExitOk;
    if (!CheckRange(invocation, address, count, &status)) return status;
    Output output;
    std::string error;
    const bool raw = invocation.Has(Opt::kOutput);
    if (raw && !output.Open(invocation.Value(Opt::kOutput), &error)) {
        PrintError(error);
        return kExitFailure;
    }
    CommandSession use(options);
    // Neither a supported camera nor a connection is asked for: registers are reached by address
    // alone. In a shell this returns kExitOk at once, as the shared session is already started.
    status = use.Start(false, false);
    Session& session = use.session();
    if (status != kExitOk) {
        if (raw && !output.FateAfterFailure().empty()) {
            PrintNote("zelvar-clp: " + output.FateAfterFailure());
        }
        return status;
    }
    TapPort& port = session.port();
    LinkRateOwner owner(session);

    std::vector<uint8_t> data(static_cast<size_t>(count), 0);
    int32_t result;
    {
        ProgressBar bar;
        // The port's counter keeps running over the session, so the bar shows the difference from
        // this starting value.
        const uint64_t before = port.bytesRead();
        if (count > kProgressThreshold) {
            bar.Start("read", WireEstimate(count, 6));
            port.SetObserver([&]() { bar.Update(port.bytesRead() - before); });
        }
        result = session.api().clpReadRegister(&port, session.cookie(), static_cast<int64_t>(address), data.data(),
                                               static_cast<int64_t>(count), session.timeout());
        // The observer holds references to bar and before, which end with this block; left in
        // place, it would use them after they are gone at the next traffic on the port.
        port.SetObserver(nullptr);
        bar.Update(port.bytesRead() - before);
        bar.Finish(result == 0 && InterruptStatus() == 0);
    }
    const std::string what = CountText(count, "byte") + " at " + Hex(address);
    // Tested before result, because an interruption can also make the driver call fail, and that
    // should not be reported as a failed read.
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
        const std::string dump = HexDump(address, data.data(), data.size());
        // Cleared so that the message below names a cause only if this output set one, not a
        // leftover from an earlier call.
        errno = 0;
        // stdout may be buffered, so fwrite can succeed although the data never arrives; the flush
        // brings such an error out while the exit status can still reflect it.
        if (fwrite(dump.data(), 1, dump.size(), stdout) != dump.size() || fflush(stdout) != 0) {
            // A full disk or a reader that went away: no success note, and said once.
            PrintError(std::string("cannot write standard output") + (errno != 0 ? ": " + std::string(strerror(errno)) : ""));
            clearerr(stdout);
            return kExitFailure;
        }
    }
    PrintNote("zelvar-clp: read " + what + " on " + port.inner().Name() + (raw ? " -> " + output.Name() : ""));
    return kExitOk;
}

// Refuses bad input before a session starts, writes the bytes in one driver call, reports the link
// rate where it matters, and with the verify option reads the same range back.
int RunWrite(const Options& options, const Invocation& invocation) {
    if (invocation.args.size() < 2) return invocation.Usage("write needs ADDRESS and HEXBYTES");
    uint64_t address = 0;
    if (!ParseAddress(invocation.args[0], &address)) return invocation.Usage(NotAnAddress(invocation.args[0]));
    std::vector<uint8_t> data;
    std::string error;
    // All arguments after the address are handed over together, so the bytes may be spread over
    // several words.
    if (!ParseHexBytes(std::vector<std::string>(invocation.args.begin() + 1, invocation.args.end()), &data, &error)) {
        return invocation.Usage(error);
    }
    if (data.size() > kMaxTransfer) return invocation.Usage("more than " + std::to_string(kMaxTransfer) + " bytes");
    int status = kExitOk;
    if (!CheckRange(invocation, address, data.size(), &status)) return status;
    // A write that covers the baud register switches the camera's link rate.
    const bool coversRate = address <= zelvar::common::kBaudCodeRegister && zelvar::common::kBaudCodeRegister - address < data.size();
    // The index is valid only because coversRate has shown that the register lies inside the data.
    // Eight bytes written at 0x700 put data[4] into register 0x704, so that byte is the one
    // tested.
    if (coversRate && data[static_cast<size_t>(zelvar::common::kBaudCodeRegister - address)] == 0) {
        return invocation.Usage("0x00 is no camera baud code: the byte for register 0x704 must be 0x0F or 0x11 to 0x17");
    }
    CommandSession use(options);
    status = use.Start(false, false);
    Session& session = use.session();
    if (status != kExitOk) return status;
    TapPort& port = session.port();
    const DriverApi& api = session.api();

    LinkRateOwner owner(session);
    // Kept from before the transfer, as port.rate() may give another value once the write is done.
    const uint32_t rateBefore = owner.rateBefore();
    int32_t result;
    {
        ProgressBar bar;
        const uint64_t before = port.bytesWritten();
        if (data.size() > kProgressThreshold) {
            bar.Start("write", WireEstimate(data.size(), 13));
            port.SetObserver([&]() { bar.Update(port.bytesWritten() - before); });
        }
        result = api.clpWriteRegister(&port, session.cookie(), static_cast<int64_t>(address), data.data(),
                                      static_cast<int64_t>(data.size()), session.timeout());
        // As in RunRead, the observer must go before bar and before leave scope.
        port.SetObserver(nullptr);
        bar.Update(port.bytesWritten() - before);
        bar.Finish(result == 0 && InterruptStatus() == 0);
    }
    const std::string what = CountText(data.size(), "byte") + " at " + Hex(address);
    // A write over the baud register may have moved the link before it was cut short, so
    // coversRate is passed on where reads pass false.
    if (InterruptStatus() != 0) return FinishInterrupted(owner, coversRate, "");
    if (result != 0) return ReportFailure(session, "writing " + what + " on " + port.inner().Name(), result);
    std::string line = "wrote " + what + " on " + port.inner().Name();
    // The rate is also told when the baud register was written but nothing changed, as when the
    // byte is the code already in use: then the line says the link stays.
    if (coversRate || port.rate() != rateBefore) {
        line += port.rate() != rateBefore ? "; link now " + RateText(port.rate()) + " bit/s"
                                          : "; link stays at " + RateText(port.rate()) + " bit/s";
    }
    // Printed ahead of the verification, so the user knows the write went out even if the
    // read-back fails or differs.
    printf("%s\n", line.c_str());

    if (invocation.Has(Opt::kVerify)) {
        std::vector<uint8_t> back(data.size(), 0);
        result = api.clpReadRegister(&port, session.cookie(), static_cast<int64_t>(address), back.data(),
                                     static_cast<int64_t>(back.size()), session.timeout());
        if (InterruptStatus() != 0) return FinishInterrupted(owner, false, "");
        if (result != 0) return ReportFailure(session, "reading back", result);
        // Stops at the first difference and names its address and both values; later differences
        // are not listed.
        for (size_t i = 0; i < data.size(); ++i) {
            if (back[i] != data[i]) {
                // The text comes to at most 63 characters with a 16-digit address, so it is not
                // cut.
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

}  // namespace zelvar::clp
