/*
 * Decides whether a cached description still belongs to the connected camera, and stores a newly
 * downloaded one. Both paths rest on the camera's source: a few register reads that lead from the
 * manifest through a URL slot to the first bytes of the file. The look-up compares that source
 * with the line kept beside the entry; the store checks the downloaded text against it before
 * writing. CacheLookup carries the source and the running cost from the first path to the second,
 * so one reading can serve both. In these two, only an interruption is returned as an error; other
 * trouble becomes a warning.
 */
#include "zelvar/host/description_cache_check.h"

#include <stdio.h>

#include "zelvar/host/description_cache.h"
#include "zelvar/host/interruption.h"

namespace zelvar::host {

namespace {

constexpr uint64_t kMaxRegisterAddress = 0x7FFFFFFFFFFFFFFFull;  // the driver takes a signed 64-bit address

// The longest result is "0x", 16 digits and the NUL, 19 characters, so 24 are enough.
std::string Hex(uint64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// One register read through the driver; counts it. Interrupted when the user
// interrupted, Failed with what was read when the driver refused.
class SourceReader {
public:
    // Notes the port's byte counters; the destructor adds what they grew by since, so the cost is
    // complete on early returns too. Session and cost must outlive the reader.
    SourceReader(Session& session, SourceCost* cost)
        : session_(session),
          cost_(cost),
          writtenBefore_(session.port().bytesWritten()),
          readBefore_(session.port().bytesRead()) {}
    ~SourceReader() {
        cost_->bytesWritten += session_.port().bytesWritten() - writtenBefore_;
        cost_->bytesRead += session_.port().bytesRead() - readBefore_;
    }
    // A copy would add the same bytes to the cost a second time when it is destroyed.
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    Status Read(const char* what, uint64_t address, uint8_t* buffer, uint32_t size) {
        if (InterruptStatus() != 0) return Status::Interrupted("interrupted");
        // Subtracting from the limit avoids the overflow that address + size could have near the
        // top of 64 bits.
        if (address > kMaxRegisterAddress - size) {
            return Status::Failed(std::string(what) + " lies at " + Hex(address) + ", past the register space");
        }
        // Rounds up to frames of 255 bytes: 255 bytes count as one, 256 as (256 + 254) / 255 = 2.
        // Counted before the call, so a refused read is included.
        cost_->frames += (size + 254) / 255;
        const int32_t result = session_.api().clpReadRegister(&session_.port(), session_.cookie(),
                                                               static_cast<int64_t>(address), buffer, size,
                                                               session_.timeout());
        // Asked again because the user may interrupt during the call; that outranks whatever code
        // the driver returned.
        if (InterruptStatus() != 0) return Status::Interrupted("interrupted");
        if (result != 0) {
            return Status::Failed("reading " + std::string(what) + " at " + Hex(address) + " failed: " +
                                  session_.Describe(result), result);
        }
        return Status::Ok();
    }

private:
    Session& session_;
    SourceCost* cost_;
    uint64_t writtenBefore_;
    uint64_t readBefore_;
};

// A URL slot: its first bytes, and the rest of its 255 only when no NUL ends
// the URL in them.
Status ReadUrl(SourceReader& reader, uint64_t address, uint8_t (&slot)[kSourceUrlBytes]) {
    Status status = reader.Read("the URL", address, slot, kSourceUrlFirstBytes);
    // Returns both a failed read and a URL that is already complete; in the second case the rest
    // of the slot keeps the caller's zeros.
    if (!status.ok() || UrlEnds(slot, kSourceUrlFirstBytes)) return status;
    return reader.Read("the URL", address + kSourceUrlFirstBytes, slot + kSourceUrlFirstBytes,
                       kSourceUrlBytes - kSourceUrlFirstBytes);
}

}  // namespace

// Each read needs the result of the one before: the manifest gives the URL's address, the URL
// gives the file's. The source is written only by the last step, while the cost is added on every
// return.
Status ReadDescriptionSource(Session& session, DescriptionSource* source, SourceCost* cost) {
    SourceReader reader(session, cost);
    uint8_t manifest[kSourceManifestBytes] = {};
    Status status = reader.Read("the manifest", kSourceManifestAddress, manifest, sizeof(manifest));
    if (!status.ok()) return status;
    uint64_t urlAddress = 0;
    std::string why;
    if (!DecodeManifestHead(manifest, sizeof(manifest), &urlAddress, &why)) return Status::Failed(why);

    uint64_t address = 0, length = 0;
    UrlKind kind = UrlKind::kNotLocal;
    // The second slot is read only when the first holds no local URL. A local URL that cannot be
    // parsed ends the loop and is reported, not hidden by the other slot.
    for (int slot = 0; slot < 2 && kind == UrlKind::kNotLocal; ++slot) {
        uint8_t url[kSourceUrlBytes] = {};
        status = ReadUrl(reader, urlAddress + slot * kSourceSecondUrlOffset, url);
        if (!status.ok()) return status;
        kind = DecodeUrl(url, sizeof(url), &address, &length);
    }
    if (kind == UrlKind::kNotLocal) return Status::Failed("the camera has no local URL");
    if (kind == UrlKind::kBadLocal) return Status::Failed("the local URL gives no address and length");

    uint8_t head[kSourceHeadBytes] = {};
    status = reader.Read("the description file", address, head, sizeof(head));
    if (!status.ok()) return status;
    if (!DecodeFileHead(head, sizeof(head), address, length, source, &why)) return Status::Failed(why);
    return Status::Ok();
}

// Checks the entry by itself first, so a missing or damaged one costs no camera traffic. The text
// is set only together with lookup->used; Ok without it means that the caller has to download.
Status LookUpCachedDescription(Session& session, const std::string& xmlId,
                               const std::function<bool(const std::string&)>& usable, const TextEvent& warning,
                               std::string* text, CacheLookup* lookup) {
    *lookup = CacheLookup();
    if (!CacheHasEntry(xmlId)) return Status::Ok();
    const auto tell = [&](const std::string& line) {
        if (warning) warning(line);
    };
    std::string cached, storedLine;
    if (!ReadCachedDescription(xmlId, &cached, &storedLine) || (usable && !usable(cached))) {
        tell("the cached description of " + xmlId + " is damaged or does not parse; downloading it again");
        // Removed because it is of no use whatever the camera offers. An entry that merely fails
        // to match the source further down is left in place.
        RemoveCachedDescription(xmlId);
        return Status::Ok();
    }
    const Status read = ReadDescriptionSource(session, &lookup->source, &lookup->cost);
    if (read.outcome == Status::Outcome::kInterrupted) return read;
    lookup->sourceRead = read.ok();
    std::string cause;
    DescriptionSource stored;
    // The order matters: the stored line is parsed only when there is one, and compared only when
    // it parsed. A cause left empty means that the sources are equal.
    if (!read.ok()) {
        cause = "the camera's source cannot be read: " + read.text;
    } else if (storedLine.empty()) {
        cause = "the entry was cached without the camera's source";
    } else if (!ParseSource(storedLine, &stored)) {
        cause = "the entry's source is unreadable";
    } else if (stored != lookup->source) {
        cause = "the camera offers a " + DescribeSource(lookup->source) + "; the entry came from a " +
                DescribeSource(stored);
    }
    if (!cause.empty()) {
        tell("the cached description of " + xmlId + " does not match the camera's (" + cause +
             "); downloading it again");
        return Status::Ok();
    }
    *text = std::move(cached);
    lookup->used = true;
    return Status::Ok();
}

// The description is already in hand, so failing to cache it is no error: the result is Ok with
// stored left false.
Status CacheDownloadedDescription(Session& session, const std::string& xmlId, const std::string& text,
                                  CacheLookup* lookup, const TextEvent& warning, bool* stored) {
    *stored = false;
    const auto tell = [&](const std::string& line) {
        if (warning) warning(line);
    };
    // After a look-up that read the source this costs no further frames; otherwise it is read now
    // and its cost added to the look-up's.
    if (!lookup->sourceRead) {
        const Status read = ReadDescriptionSource(session, &lookup->source, &lookup->cost);
        if (read.outcome == Status::Outcome::kInterrupted) return read;
        if (!read.ok()) {
            tell("cannot cache the description: the camera's source cannot be read: " + read.text);
            return Status::Ok();
        }
        lookup->sourceRead = true;
    }
    std::string why;
    // Without this check a text could be filed under a source it did not come from, and later
    // look-ups would accept it because the source matches.
    if (!TextMatchesSource(text, lookup->source, &why)) {
        tell("cannot cache the description: it is not the " + DescribeSource(lookup->source) + " (" + why + ")");
        return Status::Ok();
    }
    std::string error;
    if (!WriteCachedDescription(xmlId, text, FormatSource(lookup->source), &error)) {
        tell("cannot cache the description: " + error);
        return Status::Ok();
    }
    *stored = true;
    return Status::Ok();
}

std::string DescribeCost(const SourceCost& cost) {
    return std::to_string(cost.frames) + (cost.frames == 1 ? " frame, " : " frames, ") +
           std::to_string(cost.bytesWritten) + " bytes written, " + std::to_string(cost.bytesRead) + " read";
}

}  // namespace zelvar::host
