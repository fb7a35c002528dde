// Downloaded GenICam descriptions kept by the camera's XML ID, so that a
// feature command costs the probe and the register reads, not a download.
// $XDG_CACHE_HOME/zelvar-clp/ (default ~/.cache/zelvar-clp/), on Windows
// %LOCALAPPDATA%\zelvar-clp\; ZELVAR_CLP_CACHE names another folder. The
// folder is created for its owner only (0700); it may hold other files, which
// the cache leaves alone. One regular file per XML ID; writes are atomic (a
// temporary file renamed over the entry, see temporary_file.h). What stands
// at an entry's name but is not a regular file (a symbolic link, a FIFO, a
// folder), or is a file that does not start as an entry does, is never read,
// replaced or removed.
//
// An XML ID does not name one description: cameras of one model and file
// version may still differ, and a camera may claim another's ID. So each
// entry also keeps the source of the file it came from (the file's address
// and length from the camera's local URL; for a ZIP file its header's CRC-32
// and sizes), and a cached text is used only after the camera's source was
// read (three register reads) and found equal; otherwise it is downloaded
// again and the entry replaced. See description_cache_check.h.
#ifndef ZELVAR_HOST_DESCRIPTION_CACHE_H
#define ZELVAR_HOST_DESCRIPTION_CACHE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "zelvar/common/port_choice.h"

namespace zelvar::sim {
struct CameraSetup;
}  // namespace zelvar::sim

namespace zelvar::host {

// The cache folder; empty when neither variable gives one.
std::string DescriptionCacheFolder();

// The entry's file name for an XML ID: the ID with every character outside
// [A-Za-z0-9._-] replaced, plus a hash of the whole ID so that distinct IDs
// never share a file.
std::string CacheFileName(const std::string& xmlId);

// Whether a run with these settings reads and fills the cache: not with
// --no-cache, and not for the simulated camera serving a description of the
// user's choice (or a grown one) under its usual XML ID, nor a plain one with
// Width moved, which the check against the camera cannot tell from the usual
// one (same place, same length).
// simCamera: the simulated camera's set-up, read for the simulated camera only.
bool CacheApplies(bool noCache, const zelvar::common::PortChoice& port, const zelvar::sim::CameraSetup& simCamera);

// Whether the cache has an entry for xmlId (sound or damaged): a regular
// file at its name that starts as an entry does.
bool CacheHasEntry(const std::string& xmlId);
// The cached text for xmlId and, when given, the source it was stored with
// (empty for an entry of an older version, which kept none); false when there
// is none or it is damaged. Whether the text is still the camera's is for the
// caller to check (description_cache_check.h).
bool ReadCachedDescription(const std::string& xmlId, std::string* text, std::string* source = nullptr);
// Stores text for xmlId with its source (one line: FormatSource), creating
// the folder; false with *error on failure.
bool WriteCachedDescription(const std::string& xmlId, const std::string& text, const std::string& source,
                            std::string* error);
// Removes the entry for xmlId (a description that does not parse).
void RemoveCachedDescription(const std::string& xmlId);

// What the cache folder holds of the cache's own: its entries, recognised
// by their name (CacheFileName's form) and their first line (an entry's
// header, of this version or an older one). Anything else in the folder (the
// user's own files, a file of an entry's name that does not start as an
// entry does) is not the cache's: never listed, read, replaced or removed.
struct CacheEntry {
    std::string xmlId;  // or "(damaged) NAME", "(not a regular file) NAME"
    std::string path;
    uint64_t bytes = 0;
    bool regular = true;  // false: a symbolic link, FIFO or folder of an entry's name, which the cache leaves alone
};
struct CacheListing {
    std::string folder;         // empty: no cache folder (no variable gives one)
    bool folderExists = false;  // false: nothing cached yet
    std::vector<CacheEntry> entries;
};
// The entries of the cache folder, damaged ones (cut short, changed, or kept
// under another XML ID's name) as "(damaged) NAME"; false with *error when
// the folder is something else than a folder, or cannot be read.
bool ListCachedDescriptions(CacheListing* listing, std::string* error);

struct CacheClearing {
    std::string folder;
    bool folderExists = false;
    int removed = 0;            // entries, damaged ones included
    int temporaryRemoved = 0;   // temporary files of cache writes whose process is gone
};
// Removes every entry that is a regular file, and the temporary files that
// writes of runs since gone left (temporary_file.h); false with *error (and
// what was removed so far) when the folder cannot be listed or an entry
// cannot be removed.
bool ClearCachedDescriptions(CacheClearing* clearing, std::string* error);

}  // namespace zelvar::host

#endif
