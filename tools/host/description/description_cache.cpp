/*
 * Keeps description texts on disk, one file per XML ID, so that a text stored once can be fetched
 * again by its ID. The ID gives the file name, and a header line inside the file repeats the ID
 * next to the text's length and hash. A reader therefore checks both that the entry is whole and
 * that it belongs to the ID asked for. No state is held between calls: the folder is worked out
 * anew from the environment each time, and an empty folder name means there is no cache.
 */
#include "description_cache.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "output_file.h"
#include "platform.h"

namespace zclp {

namespace {

namespace fs = std::filesystem;

// Each entry starts with a line that names the XML ID it holds and the
// length and hash of the description after it:
//   zelvar-clp description cache entry: LENGTH HASH XMLID
constexpr const char kHeader[] = "zelvar-clp description cache entry: ";
constexpr const char kSuffix[] = ".xml";

// The result goes into both file names and entry headers, so changing a constant or the order of
// the two steps orphans or invalidates the entries already stored. The product wraps modulo 2^64,
// and reading bytes as unsigned char gives the same hash whether plain char is signed or not.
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

// A missing file gives false, so a first write may go ahead.
bool ExistsAsSomethingElse(const fs::path& path) {
    std::error_code code;
    const fs::file_type type = fs::symlink_status(path, code).type();
    return type != fs::file_type::not_found && type != fs::file_type::none && type != fs::file_type::regular;
}

bool ReadWholeFile(const fs::path& path, std::string* text) {
    FILE* file = OpenRegularFile(path.string());
    if (file == nullptr) return false;
    std::string data;
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After an error *text keeps its old value.
    const bool ok = ferror(file) == 0;
    fclose(file);
    if (ok) *text = std::move(data);
    return ok;
}

std::string HeaderOf(const std::string& xmlId, const std::string& text) {
    char numbers[64];
    snprintf(numbers, sizeof(numbers), "%llu %016llx ", static_cast<unsigned long long>(text.size()),
             static_cast<unsigned long long>(Fnv1a(text)));
    return std::string(kHeader) + numbers + xmlId + "\n";
}

// Splits an entry into its XML ID and the description; false for an entry
// that is damaged (cut short, changed) or not an entry.
bool ParseEntry(const std::string& data, std::string* xmlId, std::string* text) {
    const size_t headerLength = sizeof(kHeader) - 1;
    if (data.compare(0, headerLength, kHeader) != 0) return false;
    const size_t end = data.find('\n', headerLength);
    if (end == std::string::npos) return false;
    const std::string fields = data.substr(headerLength, end - headerLength);
    // With the fields "3 HASH X 1", the first space is at 1 and the one after the 16 hash digits
    // at 18, so the ID is "X 1": it may itself contain spaces.
    const size_t lengthEnd = fields.find(' ');
    const size_t hashEnd = lengthEnd == std::string::npos ? std::string::npos : fields.find(' ', lengthEnd + 1);
    if (hashEnd == std::string::npos) return false;
    *xmlId = fields.substr(hashEnd + 1);
    const std::string body = data.substr(end + 1);
    // Building the header again from the parsed ID and the body checks length, hash and exact
    // spelling in one comparison. The hash covers the body only, so a changed ID passes here and
    // is left to the caller to compare.
    if (HeaderOf(*xmlId, body) != data.substr(0, end + 1)) return false;
    if (text != nullptr) *text = body;
    return true;
}

}  // namespace

bool CacheApplies(bool noCache, const std::string& port, const std::string& simDescriptionFile,
                  uint64_t simDescriptionSize) {
    if (noCache) return false;
    // Entries are found by XML ID alone, so the "sim" port takes part only while neither a
    // description file nor a size is set for it.
    return port != "sim" || (simDescriptionFile.empty() && simDescriptionSize == 0);
}

std::string DescriptionCacheFolder() {
    std::string base;
    if (GetEnvironment("ZELVAR_CLP_CACHE", &base) && !base.empty()) return base;
#ifdef _WIN32
    if (GetEnvironment("LOCALAPPDATA", &base) && !base.empty()) return (fs::path(base) / "zelvar-clp").string();
    return {};
#else
    // A relative XDG_CACHE_HOME is passed over in favour of HOME, so the folder does not depend on
    // the working directory.
    if (GetEnvironment("XDG_CACHE_HOME", &base) && !base.empty() && base[0] == '/') {
        return (fs::path(base) / "zelvar-clp").string();
    }
    if (GetEnvironment("HOME", &base) && !base.empty()) return (fs::path(base) / ".cache" / "zelvar-clp").string();
    return {};
#endif
}

// "a/b" and "a_b" both give the readable part "a_b"; the hash of the full ID keeps them apart, as
// it does for IDs that differ only after the cut at 150 characters. A name has at most 150 + 17 +
// 4 = 171 characters.
std::string CacheFileName(const std::string& xmlId) {
    std::string name;
    for (char c : xmlId) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        name += plain ? c : '_';
        if (name.size() >= 150) break;
    }
    char hash[24];
    snprintf(hash, sizeof(hash), "-%016llx", static_cast<unsigned long long>(Fnv1a(xmlId)));
    return name + hash + kSuffix;
}

// Looks only at the file's type, so a damaged entry counts here although reading it fails.
bool CacheHasEntry(const std::string& xmlId) {
    const std::string folder = DescriptionCacheFolder();
    return !folder.empty() && !xmlId.empty() && IsRegularEntry(fs::path(folder) / CacheFileName(xmlId));
}

bool ReadCachedDescription(const std::string& xmlId, std::string* text) {
    const std::string folder = DescriptionCacheFolder();
    if (folder.empty() || xmlId.empty()) return false;
    std::string data, storedId;
    if (!ReadWholeFile(fs::path(folder) / CacheFileName(xmlId), &data)) return false;
    // *text is filled before the stored ID is compared, so it is meaningful only when the result
    // is true.
    return ParseEntry(data, &storedId, text) && storedId == xmlId;
}

bool WriteCachedDescription(const std::string& xmlId, const std::string& text, std::string* error) {
    const std::string folder = DescriptionCacheFolder();
    if (folder.empty()) {
        *error = "no cache folder (set XDG_CACHE_HOME or HOME)";
        return false;
    }
    // The header ends at the first newline, so an ID containing one could not be read back.
    if (xmlId.empty() || xmlId.find('\n') != std::string::npos) {
        *error = "the XML ID cannot key the cache";
        return false;
    }
    if (!CreatePrivateFolder(folder, error)) return false;
    const fs::path path = fs::path(folder) / CacheFileName(xmlId);
    if (ExistsAsSomethingElse(path)) {
        *error = path.string() + " is not a regular file; it is left as it is";
        return false;
    }
    // Written beside the entry and renamed over it: readers see the old entry
    // or the new one, never part of one, and a forced exit removes the rest.
    const std::string target = path.string();
    const std::string entry = HeaderOf(xmlId, text) + text;
    Output output;
    return output.Open(target, error) && output.Write(entry.data(), entry.size(), error);
}

void RemoveCachedDescription(const std::string& xmlId) {
    const std::string folder = DescriptionCacheFolder();
    if (folder.empty()) return;
    const fs::path path = fs::path(folder) / CacheFileName(xmlId);
    std::error_code code;
    // A missing entry is passed over, and a failed removal is not reported.
    if (IsRegularEntry(path)) fs::remove(path, code);
}

std::vector<CacheEntry> ListCachedDescriptions() {
    std::vector<CacheEntry> entries;
    const std::string folder = DescriptionCacheFolder();
    std::error_code code;
    if (folder.empty() || !fs::is_directory(folder, code)) return entries;
    for (const fs::directory_entry& item : fs::directory_iterator(folder, code)) {
        const std::string name = item.path().filename().string();
        // The size test comes first because it keeps the subtraction from wrapping; a file named
        // just ".xml" is skipped too.
        if (name.size() <= strlen(kSuffix) || name.compare(name.size() - strlen(kSuffix), strlen(kSuffix), kSuffix) != 0)
            continue;
        if (!IsRegularEntry(item.path())) {
            // Not the cache's: listed as such, never read or cleared.
            entries.push_back({"(not a regular file) " + name, item.path().string(), 0, false});
            continue;
        }
        std::string data, xmlId, text;
        // A file that cannot be read is left out of the list, and so is not cleared either.
        if (!ReadWholeFile(item.path(), &data)) continue;
        if (!ParseEntry(data, &xmlId, &text)) {
            // Damaged: listed (and cleared) by its file name.
            entries.push_back({"(damaged) " + name, item.path().string(), 0});
            continue;
        }
        entries.push_back({xmlId, item.path().string(), static_cast<uint64_t>(text.size())});
    }
    return entries;
}

int ClearCachedDescriptions(std::string* error) {
    int removed = 0;
    // The list is complete before the first removal, so deleting does not disturb a directory
    // walk.
    for (const CacheEntry& entry : ListCachedDescriptions()) {
        if (!entry.regular) continue;
        std::error_code code;
        // remove gives false without an error code when the file has already gone; that also ends
        // the run with -1, and the entries removed before it stay removed.
        if (!fs::remove(entry.path, code) || code) {
            *error = "cannot remove " + entry.path + (code ? ": " + code.message() : std::string());
            return -1;
        }
        ++removed;
    }
    return removed;
}

}  // namespace zclp
