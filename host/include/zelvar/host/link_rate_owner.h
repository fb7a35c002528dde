// The link rate a command found when it started, and the one way back to
// it. A command that may move the rate (a download at a raised rate, a write
// that covers the baud register, a selector loop that is cut short) holds
// one; after an interruption it puts camera and port back at that rate: the
// camera's code to its baud register, the port after the ACK, and a probe
// first when the two drifted apart. What it does is not itself cut off by
// the interruption. A forced exit meanwhile names the rate it guards.
#ifndef ZELVAR_HOST_LINK_RATE_OWNER_H
#define ZELVAR_HOST_LINK_RATE_OWNER_H

#include <stdint.h>

#include <string>

#include "zelvar/host/session.h"

namespace zelvar::host {

class LinkRateOwner {
public:
    // session: probed (and connected, where the command needs it).
    explicit LinkRateOwner(Session& session);
    LinkRateOwner(const LinkRateOwner&) = delete;
    LinkRateOwner& operator=(const LinkRateOwner&) = delete;
    // An interruption not yet answered by PutBack is answered here, unreported.
    ~LinkRateOwner();

    uint32_t rateBefore() const { return rateBefore_; }
    // After an interruption: camera and port back at rateBefore when the
    // rate may have moved (starting, when set, hears the rate it goes back
    // to before the first frame). Gives what became of them: "; camera and
    // port back at 115200 bit/s", or why not.
    std::string PutBack(bool rateMayHaveChanged, const std::function<void(uint32_t linkBit)>& starting = nullptr);

private:
    Session& session_;
    uint32_t rateBefore_;
    bool answered_ = false;
};

}  // namespace zelvar::host

#endif
