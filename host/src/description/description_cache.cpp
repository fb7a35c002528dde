#include "zelvar/host/description_cache.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "camera_setup.h"
#include "zelvar/host/output_file.h"
#include "zelvar/host/platform.h"
#include "zelvar/host/temporary_file.h"

namespace zelvar::host {

namespace {

namespace fs = std::filesystem;

// Each entry starts with a line that names the XML ID it holds, the length
// of the description and a hash of what follows the line; the second line is
// the source of the camera's file (FormatSource), the description follows:
//   zelvar-clp description cache entry 2: LENGTH HASH XMLID
//   zip address=0x100000 length=0x5A3C crc32=0x... compressed=0x... uncompressed=0x...
// Entries of older versions have no source line and the header
//   zelvar-clp description cache entry: LENGTH HASH XMLID
// (the hash over the description); they are read with an empty source. An
// older version takes a new entry for a damaged one.
constexpr const char kHeader[] = "zelvar-clp description cache entry 2: ";
constexpr const char kOldHeader[] = "zelvar-clp description cache entry: ";
constexpr const char kSuffix[] = ".xml";
// What every version's header starts with: a file of an entry's name that
// starts so is the cache's, sound or damaged.
constexpr const char kHeaderStart[] = "zelvar-clp description cache entry";
constexpr size_t kNameBytes = 150;  // of the XML ID in the file name
constexpr size_t kHashDigits = 16;

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Whether the cache's file is a regular file: anything else (a symbolic
// link, a FIFO, a folder) is not the cache's and is neither read, replaced
// nor removed.
bool IsRegularEntry(const fs::path& path) {
    std::error_code code;
    return fs::symlink_status(path, code).type() == fs::file_type::regular && !code;
}

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Whether a file name has the form CacheFileName gives: NAME-HASH.xml, NAME
// of [A-Za-z0-9._-], HASH 16 hexadecimal digits.
bool IsEntryName(const std::string& name) {
    const size_t suffix = sizeof(kSuffix) - 1;
    if (name.size() < 1 + 1 + kHashDigits + suffix || name.size() > kNameBytes + 1 + kHashDigits + suffix) return false;
    if (name.compare(name.size() - suffix, suffix, kSuffix) != 0) return false;
    const size_t hash = name.size() - suffix - kHashDigits;
    if (name[hash - 1] != '-') return false;
    for (size_t i = hash; i < hash + kHashDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    for (size_t i = 0; i + 1 < hash; ++i) {
        if (!IsNameCharacter(name[i]) && name[i] != '_') return false;
    }
    return true;
}

enum class EntryFile { kEntry, kNotAnEntry, kUnreadable };

// Whether a file starts as an entry does, and with whole its bytes when it
// does; a file that does not is left unread past its first bytes.
EntryFile ReadEntryFile(const fs::path& path, std::string* data, bool whole = true) {
    FILE* file = OpenRegularFile(path.string());
    if (file == nullptr) return EntryFile::kUnreadable;
    std::string text;
    char buffer[65536];
    const size_t start = sizeof(kHeaderStart) - 1;
    size_t got = fread(buffer, 1, start, file);
    text.append(buffer, got);
    EntryFile kind = EntryFile::kEntry;
    if (got != start || text.compare(0, start, kHeaderStart) != 0) {
        kind = ferror(file) != 0 ? EntryFile::kUnreadable : EntryFile::kNotAnEntry;
    } else if (whole) {
        while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, got);
        if (ferror(file) != 0) kind = EntryFile::kUnreadable;
    }
    fclose(file);
    if (kind == EntryFile::kEntry) *data = std::move(text);
    return kind;
}

// Whether what is at an entry's path may be replaced or removed: nothing, or
// a regular file that starts as an entry does (sound or damaged). Anything
// else there is the user's and stays.
bool IsOursToReplace(const fs::path& path, std::string* why) {
    std::error_code code;
    const fs::file_type type = fs::symlink_status(path, code).type();
    if (type == fs::file_type::not_found) return true;
    if (type != fs::file_type::regular) {
        *why = path.string() + " is not a regular file; it is left as it is";
        return false;
    }
    std::string head;
    switch (ReadEntryFile(path, &head, false)) {
        case EntryFile::kEntry:
            return true;
        case EntryFile::kNotAnEntry:
            *why = path.string() + " is not a cache entry; it is left as it is";
            return false;
        case EntryFile::kUnreadable:
            break;
    }
    *why = path.string() + " cannot be read; it is left as it is";
    return false;
}

bool ReadWholeFile(const fs::path& path, std::string* text) {
    FILE* file = OpenRegularFile(path.string());
    if (file == nullptr) return false;
    std::string data;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, got);
    const bool ok = ferror(file) == 0;
    fclose(file);
    if (ok) *text = std::move(data);
    return ok;
}

// The entry's lines before the description; an empty source gives the
// older form, which ParseEntry still reads.
std::string HeaderOf(const std::string& xmlId, const std::string& source, const std::string& text) {
    const bool old = source.empty();
    const std::string hashed = old ? text : source + "\n" + text;
    char numbers[64];
    snprintf(numbers, sizeof(numbers), "%llu %016llx ", static_cast<unsigned long long>(text.size()),
             static_cast<unsigned long long>(Fnv1a(hashed)));
    return std::string(old ? kOldHeader : kHeader) + numbers + xmlId + "\n" + (old ? "" : source + "\n");
}

// Splits an entry into its XML ID, its source (empty for an older entry)
// and the description; false for an entry that is damaged (cut short,
// changed) or not an entry.
bool ParseEntry(const std::string& data, std::string* xmlId, std::string* text, std::string* source = nullptr) {
    const bool old = data.compare(0, sizeof(kOldHeader) - 1, kOldHeader) == 0;
    const size_t headerLength = old ? sizeof(kOldHeader) - 1 : sizeof(kHeader) - 1;
    if (!old && data.compare(0, headerLength, kHeader) != 0) return false;
    const size_t end = data.find('\n', headerLength);
    if (end == std::string::npos) return false;
    const std::string fields = data.substr(headerLength, end - headerLength);
    const size_t lengthEnd = fields.find(' ');
    const size_t hashEnd = lengthEnd == std::string::npos ? std::string::npos : fields.find(' ', lengthEnd + 1);
    if (hashEnd == std::string::npos) return false;
    *xmlId = fields.substr(hashEnd + 1);
    size_t bodyStart = end + 1;
    std::string sourceLine;
    if (!old) {
        const size_t sourceEnd = data.find('\n', bodyStart);
        if (sourceEnd == std::string::npos || sourceEnd == bodyStart) return false;
        sourceLine = data.substr(bodyStart, sourceEnd - bodyStart);
        bodyStart = sourceEnd + 1;
    }
    const std::string body = data.substr(bodyStart);
    if (HeaderOf(*xmlId, sourceLine, body) != data.substr(0, bodyStart)) return false;
    if (text != nullptr) *text = body;
    if (source != nullptr) *source = sourceLine;
    return true;
}

}  // namespace

bool CacheApplies(bool noCache, const zelvar::common::PortChoice& port, const zelvar::sim::CameraSetup& simCamera) {
    if (noCache) return false;
    if (port.kind != zelvar::common::PortChoice::Kind::kSim) return true;
    return simCamera.descriptionFile.empty() && simCamera.descriptionSize == 0 &&
           !(simCamera.plainDescription && simCamera.widthRegister != 0);
}

std::string DescriptionCacheFolder() {
    std::string base;
    if (GetEnvironment("ZELVAR_CLP_CACHE", &base) && !base.empty()) return base;
#ifdef _WIN32
    if (GetEnvironment("LOCALAPPDATA", &base) && !base.empty()) return (fs::path(base) / "zelvar-clp").string();
    return {};
#else
    if (GetEnvironment("XDG_CACHE_HOME", &base) && !base.empty() && base[0] == '/') {
        return (fs::path(base) / "zelvar-clp").string();
    }
    if (GetEnvironment("HOME", &base) && !base.empty()) return (fs::path(base) / ".cache" / "zelvar-clp").string();
    return {};
#endif
}

std::string CacheFileName(const std::string& xmlId) {
    std::string name;
    for (char c : xmlId) {
        name += IsNameCharacter(c) ? c : '_';
        if (name.size() >= kNameBytes) break;
    }
    char hash[24];
    snprintf(hash, sizeof(hash), "-%016llx", static_cast<unsigned long long>(Fnv1a(xmlId)));
    return name + hash + kSuffix;
}

bool CacheHasEntry(const std::string& xmlId) {
    const std::string folder = DescriptionCacheFolder();
    std::string head;
    return !folder.empty() && !xmlId.empty() &&
           ReadEntryFile(fs::path(folder) / CacheFileName(xmlId), &head, false) == EntryFile::kEntry;
}

bool ReadCachedDescription(const std::string& xmlId, std::string* text, std::string* source) {
    const std::string folder = DescriptionCacheFolder();
    if (folder.empty() || xmlId.empty()) return false;
    std::string data, storedId, storedText, storedSource;
    if (!ReadWholeFile(fs::path(folder) / CacheFileName(xmlId), &data)) return false;
    if (!ParseEntry(data, &storedId, &storedText, &storedSource) || storedId != xmlId) return false;
    *text = std::move(storedText);
    if (source != nullptr) *source = std::move(storedSource);
    return true;
}

bool WriteCachedDescription(const std::string& xmlId, const std::string& text, const std::string& source,
                            std::string* error) {
    const std::string folder = DescriptionCacheFolder();
    if (folder.empty()) {
        *error = "no cache folder (set XDG_CACHE_HOME or HOME)";
        return false;
    }
    if (xmlId.empty() || xmlId.find('\n') != std::string::npos) {
        *error = "the XML ID cannot key the cache";
        return false;
    }
    if (source.empty() || source.find('\n') != std::string::npos) {
        *error = "the description's source cannot go with it";
        return false;
    }
    if (!CreatePrivateFolder(folder, error)) return false;
    const fs::path path = fs::path(folder) / CacheFileName(xmlId);
    if (!IsOursToReplace(path, error)) return false;
    // Written beside the entry and renamed over it: readers see the old entry
    // or the new one, never part of one, and a forced exit removes the rest.
    const std::string target = path.string();
    const std::string entry = HeaderOf(xmlId, source, text) + text;
    Output output;
    return output.Open(target, error) && output.Write(entry.data(), entry.size(), error);
}

void RemoveCachedDescription(const std::string& xmlId) {
    const std::string folder = DescriptionCacheFolder();
    if (folder.empty()) return;
    const fs::path path = fs::path(folder) / CacheFileName(xmlId);
    std::error_code code;
    std::string why;
    if (IsOursToReplace(path, &why)) fs::remove(path, code);
}

namespace {

// The cache folder as it stands: false with *error when something else than a
// folder is there.
bool LocateFolder(std::string* folder, bool* exists, std::string* error) {
    *folder = DescriptionCacheFolder();
    *exists = false;
    if (folder->empty()) return true;
    switch (KindOfFile(*folder)) {
        case FileKind::kMissing:
            return true;
        case FileKind::kFolder:
            *exists = true;
            return true;
        case FileKind::kRegular:
        case FileKind::kOther:
            break;
    }
    *error = *folder + " is not a folder";
    return false;
}

}  // namespace

bool ListCachedDescriptions(CacheListing* listing, std::string* error) {
    *listing = CacheListing();
    if (!LocateFolder(&listing->folder, &listing->folderExists, error)) return false;
    if (!listing->folderExists) return true;
    std::error_code code;
    fs::directory_iterator item(listing->folder, code);
    for (; !code && item != fs::directory_iterator(); item.increment(code)) {
        const std::string name = item->path().filename().string();
        if (!IsEntryName(name)) continue;
        if (!IsRegularEntry(item->path())) {
            // At an entry's name, but not the cache's: listed as such, never read or cleared.
            listing->entries.push_back({"(not a regular file) " + name, item->path().string(), 0, false});
            continue;
        }
        std::string data, xmlId, text;
        if (ReadEntryFile(item->path(), &data) != EntryFile::kEntry) continue;
        if (!ParseEntry(data, &xmlId, &text) || CacheFileName(xmlId) != name) {
            // Damaged, or another XML ID's entry under this name (never served): listed and cleared by its name.
            listing->entries.push_back({"(damaged) " + name, item->path().string(), 0});
            continue;
        }
        listing->entries.push_back({xmlId, item->path().string(), static_cast<uint64_t>(text.size())});
    }
    if (code) {
        *error = "cannot read " + listing->folder + ": " + code.message();
        return false;
    }
    return true;
}

bool ClearCachedDescriptions(CacheClearing* clearing, std::string* error) {
    *clearing = CacheClearing();
    CacheListing listing;
    const bool listed = ListCachedDescriptions(&listing, error);
    clearing->folder = listing.folder;
    clearing->folderExists = listing.folderExists;
    if (!listed) return false;
    if (!listing.folderExists) return true;
    for (const CacheEntry& entry : listing.entries) {
        if (!entry.regular) continue;
        std::error_code code;
        if (!fs::remove(entry.path, code) || code) {
            *error = "cannot remove " + entry.path + (code ? ": " + code.message() : std::string());
            return false;
        }
        ++clearing->removed;
    }
    clearing->temporaryRemoved = static_cast<int>(RemoveStaleTemporaryFiles(listing.folder).size());
    return true;
}

}  // namespace zelvar::host
