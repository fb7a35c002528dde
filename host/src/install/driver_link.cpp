/*
 * Puts a symbolic link to the driver library into the platform subfolder of a CLProtocol folder,
 * or takes it out again, and tells how the first listed folder relates to the place where a driver
 * was found. Linking settles the folder, then the target, then looks at what already sits at the
 * link's path, and touches the disk last. The report is filled along the way, so a refused call
 * can still carry the folder, target and link known by then. On Windows linking is answered with a
 * refusal.
 */
#include "zelvar/host/driver_link.h"

#include <vector>

#include "zelvar/host/platform.h"

#ifndef _WIN32
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelvar::host {

#ifdef _WIN32
constexpr bool kLinksDrivers = false;  // the installer places the driver
#else
constexpr bool kLinksDrivers = true;
#endif

// Kind and both folder fields keep their defaults when the driver came from a given path or from
// the first listed folder. With listed == 2 the kind is kInLaterFolder; a driver found outside the
// list gives kInNoListedFolder.
FirstFolderReach ReachOfFirstFolder(const DriverLocation& location) {
    FirstFolderReach reach;
    reach.linkable = kLinksDrivers;
    if (location.found == DriverFound::kGivenPath) return reach;
    if (location.found == DriverFound::kListedFolder && location.listed == 0) return reach;
    const std::vector<std::string> listed = ListedFolders();
    if (listed.empty()) {
        reach.kind = FirstFolderReach::Kind::kNoFolderListed;
        return reach;
    }
    reach.firstFolder = listed.front();
    reach.firstPlatformFolder = listed.front() + PathSeparator() + PlatformFolderName();
    reach.kind = location.found == DriverFound::kListedFolder ? FirstFolderReach::Kind::kInLaterFolder
                                                              : FirstFolderReach::Kind::kInNoListedFolder;
    return reach;
}

#ifdef _WIN32

// Leaves the report untouched.
Status LinkDriver(const DriverLinkRequest&, DriverLinkReport*) {
    return Status::BadRequest("the driver is linked into a CLProtocol folder on Linux only")
        .Because(Status::Cause::kNotOnThisPlatform);
}

#else

namespace {

// readlink writes no terminating zero, so the returned length bounds the copy. On failure the
// target string stays as it was.
bool ReadLink(const std::string& path, std::string* target) {
    char text[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), text, sizeof(text) - 1);
    if (length < 0) return false;
    target->assign(text, static_cast<size_t>(length));
    return true;
}

Status Refused(const std::string& text, const std::string& hint) {
    Status status = Status::Failed(text);
    status.hint = hint;
    return status;
}

// A folder that only its owner may change.
Status OwnersOnly(const std::string& text) {
    return Refused(text, "run it as the folder's owner").Because(Status::Cause::kFolderOwnerNeeded);
}

}  // namespace

// The report must not be null; it is reset first, so nothing from an earlier call survives.
Status LinkDriver(const DriverLinkRequest& request, DriverLinkReport* report) {
    *report = DriverLinkReport();
    std::string into = request.into;
    if (into.empty()) {
        const std::vector<std::string> listed = ListedFolders();
        if (listed.empty()) {
            return Status::BadRequest("GENICAM_CLPROTOCOL lists no folder here (sudo does not pass it on)")
                .Because(Status::Cause::kNoFolderChosen);
        }
        into = listed.front();
    }
    report->folder = into;
    // Resolved paths are compared, so another spelling of the installed folder matches too. This
    // also answers a remove request, and a named library skips it.
    if (request.library.empty() && SameFolder(ResolvedPath(into), ResolvedPath(InstalledFolder()))) {
        report->link = DriverPathIn(into);
        report->done = DriverLinkReport::Done::kInstalledThere;
        return Status::Ok();
    }
    if (KindOfFile(into) != FileKind::kFolder) {
        return Refused(into + " is not a folder; nothing changed",
                       "give the CLProtocol folder a host reads, the one that holds or is to hold " +
                           std::string(PlatformFolderName()));
    }

    // The driver the link leads to: found as zelvar-clp finds it, that folder passed over.
    DriverLocation location;
    std::vector<std::string> searched;
    // Removal needs the driver found as well, since the link's text is compared with this target.
    if (!FindDriver(request.library, &location, &searched, into)) {
        std::string text = "cannot find the driver " + std::string(DriverFileName()) + " to link; looked at:";
        for (const std::string& place : searched) text += "\n  " + place;
        return Status::Failed(text + "\nnothing changed").Because(Status::Cause::kLinkTargetNotFound);
    }
    report->target = ResolvedPath(location.path);
    // The system reads a relative link target from the link's own folder, not the working
    // directory. Run in /opt/a, lib/x becomes /opt/a/lib/x.
    if (!report->target.empty() && report->target[0] != '/') {
        char here[PATH_MAX];
        if (getcwd(here, sizeof(here)) != nullptr) report->target = std::string(here) + "/" + report->target;
    }

    const std::string platform = into + (into.back() == '/' ? "" : "/") + PlatformFolderName();
    report->link = platform + "/" + DriverFileName();
    struct stat info;
    // lstat looks at the link itself, so a link whose target is gone still counts as present.
    const bool present = lstat(report->link.c_str(), &info) == 0;
    std::string leadsTo;
    const bool isLink = present && S_ISLNK(info.st_mode) && ReadLink(report->link, &leadsTo);
    const std::string keep = "nothing changed; it is not a link zelvar-clp made to " + report->target;

    if (request.remove) {
        if (!present) {
            report->done = DriverLinkReport::Done::kNoLink;
            return Status::Ok();
        }
        if (!isLink) return Refused(report->link + " is a file, not a link; " + keep, "");
        // The comparison is by text: a link reaching the same file through another spelling is
        // left alone.
        if (leadsTo != report->target) {
            return Refused(report->link + " is a link to " + leadsTo + "; " + keep, "");
        }
        // Only the link goes; the platform folder stays, even if now empty.
        if (unlink(report->link.c_str()) != 0) {
            return OwnersOnly("cannot remove " + report->link + ": " + strerror(errno));
        }
        report->done = DriverLinkReport::Done::kRemoved;
        return Status::Ok();
    }

    if (present) {
        if (isLink && leadsTo == report->target) {
            report->done = DriverLinkReport::Done::kAlreadyLinked;
            return Status::Ok();
        }
        const std::string what = isLink ? "a link to " + leadsTo : std::string("a file of its own");
        return Refused(report->link + " is there already, " + what + "; nothing changed",
                       "hosts that read " + into + " load that one; remove it yourself if it is not wanted");
    }
    // A host loads every library of the folder: only a driver goes there.
    Driver driver;
    std::string error;
    // A trial load, done before the first change to the disk, so a library that fails it leaves no
    // folder or link behind.
    if (driver.Load(report->target, &error) != Driver::LoadResult::kLoaded) {
        return Status::Failed(error + "; nothing changed");
    }
    driver.Unload();
    // Only this last level is created, as the folder above was checked earlier.
    if (KindOfFile(platform) == FileKind::kMissing) {
        if (mkdir(platform.c_str(), 0755) != 0) {
            return OwnersOnly("cannot create " + platform + ": " + strerror(errno) + "; nothing changed");
        }
        report->createdFolder = true;
    } else if (KindOfFile(platform) != FileKind::kFolder) {
        return Refused(platform + " is not a folder; nothing changed", "");
    }
    if (symlink(report->target.c_str(), report->link.c_str()) != 0) {
        // Copied before rmdir, which may overwrite errno.
        const std::string reason = strerror(errno);
        // Undoes only a folder made by this call; rmdir refuses one that is no longer empty.
        if (report->createdFolder) rmdir(platform.c_str());
        return OwnersOnly("cannot create " + report->link + ": " + reason + "; nothing changed");
    }
    report->done = DriverLinkReport::Done::kLinked;
    return Status::Ok();
}

#endif

}  // namespace zelvar::host
