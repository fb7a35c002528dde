// The driver where every host sees it. Hosts built on GenICam's reference
// CLProtocol module read only the first folder GENICAM_CLPROTOCOL lists; a
// package may not write into a folder another package owns, so the driver
// reaches that folder as a symbolic link the user asks for (zelvar-clp
// install-driver), and only that link is ever taken away again.
#ifndef ZELVAR_HOST_DRIVER_LINK_H
#define ZELVAR_HOST_DRIVER_LINK_H

#include <string>

#include "zelvar/host/driver.h"
#include "zelvar/host/status.h"

namespace zelvar::host {

// Whether hosts that read only the first folder of GENICAM_CLPROTOCOL (those
// built on GenICam's reference CLProtocol module) see the driver found at a
// location.
struct FirstFolderReach {
    enum class Kind {
        kSeen,              // in the first folder, or a file named by its path (chosen by hand, not installed)
        kNoFolderListed,    // GENICAM_CLPROTOCOL lists no folder: hosts started here find no driver at all
        kInNoListedFolder,  // in no folder GENICAM_CLPROTOCOL lists: no host sees it
        kInLaterFolder,     // in a folder GENICAM_CLPROTOCOL lists (location.listed), not in its first
    };
    Kind kind = Kind::kSeen;
    std::string firstFolder;          // the first folder GENICAM_CLPROTOCOL lists, else empty
    std::string firstPlatformFolder;  // its platform folder, where those hosts look
    bool linkable = false;            // LinkDriver can put the driver there on this platform
};
FirstFolderReach ReachOfFirstFolder(const DriverLocation& location);

struct DriverLinkRequest {
    std::string library;  // the driver to link; empty to find it (the first folder passed over)
    std::string into;     // the CLProtocol folder; empty for the first GENICAM_CLPROTOCOL lists
    bool remove = false;  // take the link away instead
};

struct DriverLinkReport {
    enum class Done { kLinked, kAlreadyLinked, kRemoved, kNoLink, kInstalledThere };
    Done done = Done::kNoLink;
    std::string link;           // INTO/<platform folder>/<driver file name>
    std::string target;         // the driver it leads to
    std::string folder;         // INTO
    bool createdFolder = false;  // the platform folder was made for the link
};

// Puts a symbolic link to the driver into the platform folder of the
// CLProtocol folder (made when missing), after checking the driver loads
// and has its exports; or, with remove, takes away the link this would make.
// A file of that name that is not that link is left as it is and refused;
// the install's own CLProtocol folder needs no link (kInstalledThere). Made
// on Linux; elsewhere the outcome is Status::Cause::kNotOnThisPlatform.
Status LinkDriver(const DriverLinkRequest& request, DriverLinkReport* report);

}  // namespace zelvar::host

#endif
