/*
 * Runs one host conversation against the driver's exported calls and reports a fault when an
 * answer breaks the size and buffer rules. DecodeSession turns sixteen input bytes into a
 * SessionConfig, and RunSession sets the environment, probes for a cookie and passes it to the XML
 * and register helpers before disconnecting. Sizes are both input and output, so the helpers keep
 * the size they gave and compare it with the one answered. RunSession does not install the hooks,
 * so InstallHostHooks has to run beforehand for log checking and immediate waits to apply.
 */
#include "camera_session.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_serial.h"
#include "guarded_buffer.h"
#include "platform/platform.h"

namespace zfuzz {

// DecodeSession indexes this with a three-bit value, 0 to 7, so all eight entries must stay
// filled: a missing one would be a null pointer handed to setenv.
const char* const kMaxBaudValues[8] = {
    "", "1", "0x13", "19", "0x16", "fast", "023", "12345678901234567",  // the last is too long: no raise
};

namespace {

// The '#' inside this text is part of the template. Probe expects a further '#' straight after the
// whole of it.
const char kTemplate[] = "Zelvar#RQ5";
const size_t kLongTemplateLength = 2000;
// Larger answered sizes are not allocated: the session stops the call there.
const uint32_t kMaxHostBuffer = 256u << 10;

// The numbers are printed first because ReportFault receives only the fixed text.
void Check(bool condition, const char* what, int32_t rc, uint32_t given, uint32_t answered) {
    if (condition) return;
    fprintf(stderr, "%s (rc=%d, size given %u, size answered %u)\n", what, static_cast<int>(rc), given, answered);
    ReportFault(what);
}

// Walks a format string in the dialect the driver's messages use on this
// platform (Microsoft conventions on Windows, glibc's elsewhere: the size
// prefixes of both are known) and takes every argument it names, so that an
// argument list that does not match its format, or a text argument that is
// not NUL-terminated within its object, is caught here.
void CLP_CALL CheckLogMessage(int32_t level, const char* format, va_list args) {
    if (level != CLP_LOG_ERROR && level != CLP_LOG_WARNING && level != CLP_LOG_INFO && level != CLP_LOG_TRACE) {
        fprintf(stderr, "log level %d\n", static_cast<int>(level));
        ReportFault("log message with a level the library does not use");
    }
    if (format == nullptr) ReportFault("log message without a format");
    // The walk consumes a copy, since taking arguments from args itself could leave the caller's
    // list advanced.
    va_list ap;
    va_copy(ap, args);
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
        // A '*' takes its own int ahead of the value, so skipping it would shift every later
        // argument. For "%-8.*s" the '-' and 8 are stepped over, the precision takes an int, and
        // only then does 's' take the text pointer.
        if (*p == '*') {
            (void)va_arg(ap, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                (void)va_arg(ap, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        enum { kInt, kShort, kInt64, kPointerSized, kLong, kWide } width = kInt;
        // The longer prefixes must be tested before the bare 'I': otherwise "%I64u" would stop at
        // '6' as an unknown conversion. As written, three characters are skipped and 'u' takes a
        // long long.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            width = kInt64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'I') {
            width = kPointerSized;
            ++p;
        } else if (p[0] == 'h') {
            // Short and char arguments are promoted to int when passed through "...", so both "h"
            // and "hh" end up reading an int.
            width = kShort;
            ++p;
            if (*p == 'h') ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            width = kInt64;
            p += 2;
        } else if (p[0] == 'z') {
            width = kPointerSized;
            ++p;
        } else if (p[0] == 'l') {
            width = kLong;  // a long integer; with s or c a wide text
            ++p;
        } else if (p[0] == 'w') {
            width = kWide;
            ++p;
        }
        switch (*p) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
                if (width == kInt64) {
                    (void)va_arg(ap, long long);
                } else if (width == kLong) {
                    (void)va_arg(ap, long);
                } else if (width == kPointerSized) {
                    (void)va_arg(ap, size_t);
                } else {
                    (void)va_arg(ap, int);
                }
                break;
            case 's': {
                if (width == kWide || width == kLong) ReportFault("log message with a wide text argument");
                const char* text = va_arg(ap, const char*);
                // A null text is accepted and not read.
                if (text != nullptr) (void)strlen(text);
                break;
            }
            case 'p':
                (void)va_arg(ap, void*);
                break;
            // Floating-point conversions such as %f also land here, because no case above takes a
            // double.
            default:
                fprintf(stderr, "format: %s\n", format);
                ReportFault("log message with a conversion the host does not know");
        }
    }
    va_end(ap);
}

void NoWait(uint32_t /*milliseconds*/, void* /*context*/) {}

// The long text is built on the first call, whichever template is asked for, and lives until the
// program ends, so the returned pointer stays valid. It reads "TTT#TTT..." with one '#' at index
// 3.
const char* TemplateText(bool longTemplate) {
    static const std::string longText = [] {
        std::string text(kLongTemplateLength, 'T');
        text[3] = '#';
        return text;
    }();
    return longTemplate ? longText.c_str() : kTemplate;
}

// Makes one probe call and checks its answer against the size given. A non-null buffer must hold
// exactly *size bytes on entry. With a null size there is nothing to compare, so the result is
// returned unchecked.
int32_t Probe(ISerial* port, const char* templateText, GuardedBuffer* buffer, uint32_t* size, uint32_t* cookie,
              uint32_t timeoutMs) {
    // Has to be read before the call, which may overwrite *size.
    const uint32_t given = size != nullptr ? *size : 0;
    const int32_t rc = clpProbeDevice(port, templateText, buffer != nullptr ? buffer->text() : nullptr, size, cookie,
                                      timeoutMs);
    if (size == nullptr) return rc;
    if (rc == CLP_ERR_BUFFER_TOO_SMALL) {
        Check(*size > given, "probe: -10001 without a larger size", rc, given, *size);
        Check(buffer == nullptr || buffer->Untouched(), "probe: -10001 but the buffer was written", rc, given,
              *size);
    } else if (rc == CLP_OK && buffer != nullptr) {
        // Success with size 0 means an unsupported camera; the buffer must then hold an empty
        // text, unless it has no bytes at all.
        if (*size == 0) {
            Check(buffer->size() == 0 || buffer->bytes()[0] == 0, "probe: unsupported camera, buffer not emptied",
                  rc, given, *size);
        } else {
            Check(*size <= given, "probe: success with a size above the one given", rc, given, *size);
            // The answered size counts the NUL: "Zelvar#RQ5#12" has 13 characters and must be
            // answered as 14.
            Check(buffer->TextLength() + 1 == *size, "probe: device ID length differs from the size answered", rc,
                  given, *size);
            const size_t templateLength = strlen(templateText);
            Check(memcmp(buffer->text(), templateText, templateLength) == 0 &&
                      buffer->text()[templateLength] == '#',
                  "probe: device ID does not start with the template and '#'", rc, given, *size);
        }
    }
    return rc;
}

// Makes one to four probes that share the same cookie variable, so a cookie set by an earlier
// probe is passed into the later ones.
void ProbeAll(ISerial* port, const SessionConfig& config, const char* templateText, uint32_t* cookie) {
    if (config.cookieOnlyProbe) Probe(port, templateText, nullptr, nullptr, cookie, config.timeoutMs);

    uint32_t size = config.deviceIdSize;
    int32_t rc = 0;
    {
        // The inner scope ends this buffer before any retry; size and rc outlive it because the
        // retry depends on both.
        GuardedBuffer buffer(config.deviceIdSize);
        rc = Probe(port, templateText, config.nullDeviceIdBuffer ? nullptr : &buffer, &size, cookie,
                   config.timeoutMs);
    }
    if (rc == CLP_ERR_BUFFER_TOO_SMALL && size <= kMaxHostBuffer) {
        GuardedBuffer exact(size);
        rc = Probe(port, templateText, &exact, &size, cookie, config.timeoutMs);
    }
    // The limit is tested again because size may still be an oversized answer that the retry above
    // declined.
    if (config.secondProbe && *cookie != 0 && size <= kMaxHostBuffer) {
        GuardedBuffer exact(size);
        Probe(port, templateText, &exact, &size, cookie, config.timeoutMs);
    }
}

// Asks for the size with a null buffer first, then fetches. Any first answer other than "too
// small" ends the call quietly, without a fault.
void GetXmlIds(ISerial* port, const SessionConfig& config, uint32_t cookie) {
    uint32_t size = 0;
    int32_t rc = clpGetXMLIDs(port, cookie, nullptr, &size, config.timeoutMs);
    if (rc != CLP_ERR_BUFFER_TOO_SMALL) return;
    // If 40 is answered but the input names 12, the fetch gets 12 bytes and a "too small" answer
    // must again name more than 12 and leave the buffer alone.
    const uint32_t given = config.xmlIdsSizeFromInput ? config.xmlIdsSize : size;
    if (given > kMaxHostBuffer) return;
    GuardedBuffer buffer(given);
    size = given;
    rc = clpGetXMLIDs(port, cookie, buffer.text(), &size, config.timeoutMs);
    if (rc == CLP_OK) {
        Check(size <= given, "XML IDs: success with a size above the one given", rc, given, size);
        Check(buffer.TextLength() + 1 == size, "XML IDs: text length differs from the size answered", rc, given,
              size);
    } else if (rc == CLP_ERR_BUFFER_TOO_SMALL) {
        Check(size > given, "XML IDs: -10001 without a larger size", rc, given, size);
        Check(buffer.Untouched(), "XML IDs: -10001 but the buffer was written", rc, given, size);
    }
}

void GetXmlDescription(ISerial* port, const SessionConfig& config, uint32_t cookie) {
    uint32_t size = 0;
    if (config.xmlLargeQuery) {
        // Claims the largest possible size with a null buffer; a successful call must leave that
        // value as it was. Other results are not checked.
        size = 0xFFFFFFFFu;
        const int32_t rc = clpGetXMLDescription(port, cookie, "", nullptr, &size, config.timeoutMs);
        if (rc == CLP_OK) Check(size == 0xFFFFFFFFu, "XML description: a sufficient query changed *size", rc,
                                0xFFFFFFFFu, size);
        size = 0;
    }
    int32_t rc = clpGetXMLDescription(port, cookie, "", nullptr, &size, config.timeoutMs);
    if (rc != CLP_ERR_BUFFER_TOO_SMALL) return;
    // The sum is signed and 64 bits wide so that it cannot wrap: an answer of 100 with a change of
    // -128 gives -28, which becomes 0. The limit check then ensures that the value fits in 32
    // bits.
    int64_t wanted = size;
    if (config.xmlSizeFromInput) wanted += config.xmlSizeChange;
    if (wanted < 0) wanted = 0;
    if (wanted > static_cast<int64_t>(kMaxHostBuffer)) return;
    const uint32_t given = static_cast<uint32_t>(wanted);
    GuardedBuffer buffer(given);
    size = given;
    rc = clpGetXMLDescription(port, cookie, "", buffer.text(), &size, config.timeoutMs);
    if (rc == CLP_ERR_BUFFER_TOO_SMALL) {
        Check(size > given, "XML description: -10001 without a larger size", rc, given, size);
        Check(buffer.Untouched(), "XML description: -10001 but the buffer was written", rc, given, size);
    } else if (rc == CLP_OK) {
        Check(size <= given, "XML description: success with a size above the one given", rc, given, size);
        // Looser than the XML IDs check: the text only has to end inside the buffer, and its
        // length is not compared with size.
        Check(buffer.TextLength() < buffer.size(), "XML description: text not NUL-terminated in the buffer", rc,
              given, size);
    }
}

// The results of both calls are ignored, so a failed read does not prevent the write.
void AccessRegisters(ISerial* port, const SessionConfig& config, uint32_t cookie) {
    if (config.registerRead) {
        GuardedBuffer buffer(config.registerLength);
        clpReadRegister(port, cookie, config.registerAddress, config.nullRegisterBuffer ? nullptr : buffer.bytes(),
                        config.registerLength, config.timeoutMs);
    }
    if (config.registerWrite) {
        GuardedBuffer data(config.registerLength);
        memset(data.bytes(), config.writeFill, data.size());
        clpWriteRegister(port, cookie, config.registerAddress, data.bytes(), config.registerLength,
                         config.timeoutMs);
    }
}

}  // namespace

int64_t RegisterAddress(uint8_t selector, uint32_t r) {
    // k is unsigned and 64 bits wide, 0 to 31, so mode 0 spans 0x6E5 to 0x704 and mode 6 spans
    // 0x700 to 0x71F.
    const uint64_t k = selector & 0x1F;
    switch (selector >> 5) {
        case 0:
            return static_cast<int64_t>(0x704 - k);
        case 1:
            return static_cast<int64_t>(r);
        case 2:
            return static_cast<int64_t>(0x9000 + k);
        case 3:
            // The inner cast makes the sign count: r = 0xFFFFFFFF gives -1 here but 4294967295 in
            // mode 1.
            return static_cast<int64_t>(static_cast<int32_t>(r));
        case 4:
            return static_cast<int64_t>((static_cast<uint64_t>(r) << 16) | k);
        case 5:
            // r fills both halves, so an r with its top bit set gives a negative address; k is not
            // used.
            return static_cast<int64_t>((static_cast<uint64_t>(r) << 32) | r);
        case 6:
            return static_cast<int64_t>(0x700 + k);
        default:
            return static_cast<int64_t>(INT64_MAX - k);
    }
}

// Every byte pattern decodes to a configuration, so no input is rejected. The array parameter is
// really a pointer, and the caller must supply all sixteen bytes.
SessionConfig DecodeSession(const uint8_t header[kSessionHeaderSize]) {
    SessionConfig c;
    c.handleAll = (header[0] & 0x01) != 0;
    c.useMaxBaud = (header[0] & 0x02) != 0;
    c.cookieOnlyProbe = (header[0] & 0x04) != 0;
    c.nullDeviceIdBuffer = (header[0] & 0x08) != 0;
    c.secondProbe = (header[0] & 0x10) != 0;
    c.xmlIdsSizeFromInput = (header[0] & 0x20) != 0;
    c.xmlSizeFromInput = (header[0] & 0x40) != 0;
    c.xmlTwice = (header[0] & 0x80) != 0;
    c.registerRead = (header[1] & 0x01) != 0;
    c.registerWrite = (header[1] & 0x02) != 0;
    c.registersFirst = (header[1] & 0x04) != 0;
    c.longTemplate = (header[1] & 0x08) != 0;
    c.nullPortAfterProbe = (header[1] & 0x10) != 0;
    c.maxBaudValue = kMaxBaudValues[header[1] >> 5];
    c.defaultRates = header[2];
    c.deviceIdSize = header[3];
    c.xmlIdsSize = header[4];
    // The cast to a signed byte allows shrinking: 0xFF means one byte less than the size answered.
    c.xmlSizeChange = static_cast<int8_t>(header[5]);
    // The largest timeout is 255 * 16 = 4080 ms.
    c.timeoutMs = static_cast<uint32_t>(header[6]) * 16u;
    // Each byte is widened before shifting so that the top one cannot run into the sign bit of an
    // int. Bytes 78 56 34 12 (hex) give 0x12345678.
    const uint32_t r = static_cast<uint32_t>(header[8]) | (static_cast<uint32_t>(header[9]) << 8) |
                       (static_cast<uint32_t>(header[10]) << 16) | (static_cast<uint32_t>(header[11]) << 24);
    c.registerAddress = RegisterAddress(header[7], r);
    // The mask keeps 11 bits: bytes 34 12 (hex) form 0x1234, which becomes 0x234, or 564.
    c.registerLength = (static_cast<uint32_t>(header[12]) | (static_cast<uint32_t>(header[13]) << 8)) & 0x7FFu;
    c.writeFill = header[14];
    c.xmlLargeQuery = (header[15] & 0x01) != 0;
    c.nullRegisterBuffer = (header[15] & 0x02) != 0;
    c.unknownCookie = (header[15] & 0x04) != 0;
    return c;
}

void InstallHostHooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    clpInitLib(CheckLogMessage, 0);
    zelvar::platform::SetSleepHook(NoWait, nullptr);
}

// The environment outlasts a session, so a variable that is not wanted is removed explicitly;
// otherwise the previous session's setting would carry over.
void ApplyEnvironment(const SessionConfig& config) {
    if (config.handleAll) {
        setenv("ZELVARCLPROTOCOL_HANDLE_ALL", "", 1);
    } else {
        unsetenv("ZELVARCLPROTOCOL_HANDLE_ALL");
    }
    if (config.useMaxBaud) {
        setenv("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", config.maxBaudValue, 1);
    } else {
        unsetenv("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE");
    }
}

void RunSession(ISerial* port, const SessionConfig& config) {
    ApplyEnvironment(config);
    const char* templateSource = TemplateText(config.longTemplate);
    // The template in an allocation of exactly its length and NUL.
    const size_t templateSize = strlen(templateSource) + 1;
    GuardedBuffer templateText(templateSize);
    memcpy(templateText.bytes(), templateSource, templateSize);

    // Must start at zero: a cookie still zero after probing means that no camera was found, and
    // the session ends without a disconnect.
    uint32_t cookie = 0;
    ProbeAll(port, config, templateText.text(), &cookie);
    if (cookie == 0) return;

    ISerial* later = config.nullPortAfterProbe ? nullptr : port;
    // The changed cookie goes only to the XML and register calls; the disconnect below uses the
    // real one, so the probed camera is still released.
    const uint32_t used = config.unknownCookie ? cookie + 1 : cookie;
    // This test and its opposite below ensure that register access happens at one of the two
    // places, never both.
    if (config.registersFirst) AccessRegisters(later, config, used);
    GetXmlIds(later, config, used);
    GetXmlDescription(later, config, used);
    if (config.xmlTwice) GetXmlDescription(later, config, used);
    if (!config.registersFirst) AccessRegisters(later, config, used);
    clpDisconnect(cookie);
}

}  // namespace zfuzz
