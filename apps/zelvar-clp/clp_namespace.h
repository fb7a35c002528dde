// The command line's own namespace. It words what the host library does, so
// the library's names are seen in it unqualified.
#ifndef ZELVAR_CLP_CLP_NAMESPACE_H
#define ZELVAR_CLP_CLP_NAMESPACE_H

namespace zelvar::host {}

namespace zelvar::clp {
using namespace zelvar::host;
}  // namespace zelvar::clp

#endif
