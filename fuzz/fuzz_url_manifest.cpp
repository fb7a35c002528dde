// URL parsing and manifest decoding.
//
// The whole input, copied into an allocation of exactly its length + 1 with
// a NUL at the end, is handed to IsLocalUrl, ParseLocalUrl and
// ParseUnsigned32AutoBase; its first 255 bytes (zero-padded) are the
// manifest block, in a 255-byte allocation, for ConvertManifest and the
// entry decoders; the first 8 + (length % 248) bytes are converted a second
// time as a block of that exact size. Results are compared with references
// worked out here from the C library and the manifest's bit layout.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "description/manifest.h"
#include "description/text_parse.h"
#include "fuzz_serial.h"
#include "guarded_buffer.h"

namespace {

const size_t kManifestBlockSize = 255;

void Expect(bool condition, const char* what, const char* text, uint64_t got, uint64_t expected) {
    if (condition) return;
    fprintf(stderr, "%s: got %#llx, expected %#llx for \"%s\"\n", what, static_cast<unsigned long long>(got),
            static_cast<unsigned long long>(expected), text != nullptr ? text : "");
    zfuzz::ReportFault(what);
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "0x" or "0X" with no hex digit after it, where a number starts at p: the C
// library's conversions may read it either as 0 followed by "x" or as a
// failed conversion, so such texts are not compared.
bool StartsWithBarePrefix(const char* p) {
    while (IsCSpace(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && !IsHexDigit(p[2]);
}

// ";%llx;%llx" from the second-to-last ';' of a local URL.
bool RefParseLocalUrl(const char* url, bool* comparable, uint64_t* address, uint64_t* length) {
    *comparable = true;
    if (strncasecmp(url, "local:", 6) != 0) return false;
    const char* p = url + strlen(url);
    int semicolons = 0;
    while (p > url) {
        --p;
        if (*p == ';' && ++semicolons == 2) break;
    }
    if (semicolons < 2) return false;
    const char* second = strchr(p + 1, ';');
    if (StartsWithBarePrefix(p + 1) || (second != nullptr && StartsWithBarePrefix(second + 1))) {
        *comparable = false;
        return false;
    }
    unsigned long long a = 0;
    unsigned long long b = 0;
    if (sscanf(p, ";%llx;%llx", &a, &b) != 2) return false;
    *address = a;
    *length = b;
    return true;
}

// wcstoul with base 0 where unsigned long has 32 bits: blanks, a sign, the
// base from the prefix; no digits give 0, a magnitude above 32 bits gives
// 0xFFFFFFFF, a minus sign negates.
bool RefParseUnsigned32(const char* text, uint32_t* value) {
    const char* p = text;
    while (IsCSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (IsCSpace(*p) || *p == '+' || *p == '-') {
        *value = 0;
        return true;
    }
    if (StartsWithBarePrefix(p)) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = strtoull(p, &end, 0);
    if (end == p) {
        *value = 0;
    } else if (errno == ERANGE || magnitude > 0xFFFFFFFFull) {
        *value = 0xFFFFFFFFu;
    } else {
        *value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                          : static_cast<uint32_t>(magnitude);
    }
    return true;
}

uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void ExpectEntry(const zelvar::ManifestEntry& e, uint64_t word, const char* what) {
    const uint32_t h = static_cast<uint32_t>(word >> 32);
    Expect(e.xmlVersionMajor == h >> 26 && e.xmlVersionMinor == ((h >> 20) & 0x3F) &&
               e.xmlVersionSubminor == ((h >> 14) & 0x3F) && e.schemaVersionMajor == ((h >> 8) & 0x3F) &&
               e.schemaVersionMinor == ((h >> 2) & 0x3F) && e.urlAddress == (word & 0xFFFFFFFFull),
           what, nullptr, word, 0);
}

// The converted word of a delivered entry word r.
uint64_t RefConvert(uint64_t r) {
    return (r & 0x3F) << 58 | ((r >> 6) & 0x3F) << 52 | ((r >> 12) & 0x3F) << 46 | ((r >> 18) & 0x3F) << 40 |
           ((r >> 24) & 0x3F) << 34 | ((r >> 30) & 3) << 32 | (r >> 32);
}

// Converts a block of `size` bytes and checks the result and the decoders.
void CheckManifest(const uint8_t* source, size_t size) {
    zfuzz::GuardedBuffer guarded(size);
    uint8_t* block = guarded.bytes();
    memcpy(block, source, size);
    const uint64_t count = source[0] & 0x3F;
    const bool fits = 8 + 8 * count <= size;
    const bool converted = zelvar::ConvertManifest(block, size);
    Expect(converted == fits, "ConvertManifest result", nullptr, converted, fits);
    if (!converted) {
        Expect(memcmp(block, source, size) == 0, "ConvertManifest changed a block it refused", nullptr, 1, 0);
    } else {
        Expect(Le64(block) == count << 58, "ConvertManifest header word", nullptr, Le64(block), count << 58);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t got = Le64(block + 8 + 8 * i);
            const uint64_t want = RefConvert(Le64(source + 8 + 8 * i));
            Expect(got == want, "ConvertManifest entry word", nullptr, got, want);
        }
        const size_t rest = static_cast<size_t>(8 + 8 * count);
        Expect(memcmp(block + rest, source + rest, size - rest) == 0, "ConvertManifest changed bytes after the entries",
               nullptr, rest, size);
    }
    // The decoders read a converted block; the 255-byte one is decoded in
    // either state, as its reads stay within it.
    if (converted || size == kManifestBlockSize) {
        const uint64_t entries = Le64(block) >> 58;
        Expect(zelvar::GetManifestEntryCount(block) == entries, "GetManifestEntryCount", nullptr,
               zelvar::GetManifestEntryCount(block), entries);
        for (uint64_t i = 0; i <= entries + 1 && i < 40; ++i) {
            zelvar::ManifestEntry e;
            memset(&e, 0, sizeof(e));
            const bool ok = zelvar::GetManifestEntry(block, i, &e);
            const bool want = i < entries && i < 30;
            Expect(ok == want, "GetManifestEntry result", nullptr, ok, i);
            if (ok) ExpectEntry(e, Le64(block + 8 + 8 * i), "GetManifestEntry fields");
        }
        zelvar::ManifestEntry first;
        memset(&first, 0, sizeof(first));
        const bool ok = zelvar::GetFirstManifestEntry(block, &first);
        Expect(ok == (entries != 0), "GetFirstManifestEntry result", nullptr, ok, entries);
        if (ok) ExpectEntry(first, Le64(block + 8), "GetFirstManifestEntry fields");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zfuzz::GuardedBuffer guardedText(size + 1);
    char* text = guardedText.text();
    if (size > 0) memcpy(text, data, size);
    text[size] = '\0';

    const bool local = zelvar::IsLocalUrl(text);
    Expect(local == (strncasecmp(text, "local:", 6) == 0), "IsLocalUrl", text, local, !local);

    uint64_t address = 0x1111;
    uint64_t length = 0x2222;
    const bool parsed = zelvar::ParseLocalUrl(text, &address, &length);
    bool comparable = true;
    uint64_t refAddress = 0;
    uint64_t refLength = 0;
    const bool refParsed = RefParseLocalUrl(text, &comparable, &refAddress, &refLength);
    if (comparable) {
        Expect(parsed == refParsed, "ParseLocalUrl result", text, parsed, refParsed);
        if (parsed) {
            Expect(address == refAddress, "ParseLocalUrl address", text, address, refAddress);
            Expect(length == refLength, "ParseLocalUrl length", text, length, refLength);
        }
    }
    if (!parsed) {
        Expect(address == 0x1111 && length == 0x2222, "ParseLocalUrl wrote on failure", text, address, length);
    }

    const uint32_t number = zelvar::ParseUnsigned32AutoBase(text);
    uint32_t refNumber = 0;
    if (RefParseUnsigned32(text, &refNumber)) {
        Expect(number == refNumber, "ParseUnsigned32AutoBase", text, number, refNumber);
    }

    uint8_t block[kManifestBlockSize];
    memset(block, 0, sizeof(block));
    memcpy(block, data, size < sizeof(block) ? size : sizeof(block));
    CheckManifest(block, kManifestBlockSize);
    CheckManifest(block, 8 + size % 248);
    return 0;
}
