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

// What hosts that read only the first folder of GENICAM_CLPROTOCOL miss of
// the driver found at location: empty when they see it, or when the driver
// was named with --library (a file chosen by hand, not an installed one).
std::string FirstFolderWarning(const DriverLocation& location);

struct DriverLinkRequest {
    std::string library;  // --library: the driver to link; empty to find it (the first folder passed over)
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
// the install's own CLProtocol folder needs no link (kInstalledThere).
Status LinkDriver(const DriverLinkRequest& request, DriverLinkReport* report);

}  // namespace zelvar::host

#endif
