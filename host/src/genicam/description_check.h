// A check of a camera description's structure, made before the GenICam
// evaluator reads any node of it. The evaluator trusts the description: a
// node whose value leads back to itself loops or recurses without end, an
// integer register of a negative length aborts the program, a huge string
// register grows memory without end. The check finds the nodes that would
// do that, and every node that uses one of them; the host refuses to
// evaluate those nodes and says why.
//
// The rules, each naming a node in the text of its rule:
// - every reference (an element p... naming a node: pValue, pIndex and the
//   pOffset on it, pAddress, pVariable, pMin, pMax, pInc, pIsAvailable,
//   pIsImplemented, pIsLocked, pPort, pLength, pFeature, pSelected, ...)
//   names a node of the description, and each name is given to one node;
// - the references that evaluation follows (all but pFeature, pSelected,
//   pInvalidator, pAlias and pCastAlias) make no cycle; a category listing
//   itself through pFeature is no evaluation cycle (the tree walk bounds it);
// - a register's Length is a positive decimal or 0x hex integer: IntReg,
//   MaskedIntReg, FloatReg and StructReg 1 to kMaxIntegerRegisterBytes,
//   StringReg 1 to kMaxRegisterBytes, Register at least 1 (longer than
//   kMaxRegisterBytes its value is refused when read or written, see
//   kMaxRegisterReadBytes); a pLength must name an Integer of a constant
//   Value within the same bounds;
// - a node that evaluation leads (through those references) to a node that
//   breaks a rule breaks one too: it depends on an unusable node.
#ifndef ZELVAR_HOST_DESCRIPTION_CHECK_H
#define ZELVAR_HOST_DESCRIPTION_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zelvar::host {

inline constexpr uint64_t kMaxIntegerRegisterBytes = 8;
inline constexpr uint64_t kMaxRegisterBytes = 64u * 1024 * 1024;

// A node that must not be evaluated, and the rule it breaks
// ("ExposureRaw", "pValue cycle ExposureRaw -> ExposureRaw"). Names in the
// rule are shown with bytes outside printable ASCII as \xNN, at most 64 long.
struct UnusableNode {
    std::string node;
    std::string rule;
};

struct DescriptionCheck {
    // false: error tells why the text is no description (not XML, no
    // RegisterDescription root element, no node named Root).
    bool parsed = false;
    std::string error;
    std::vector<UnusableNode> unusable;  // in the order of the description
};

// The description's XML text, parsed without entities, DTDs or network.
DescriptionCheck CheckDescription(const std::string& text);

// "NAME is unusable: RULE"
std::string UnusableText(const std::string& name, const std::string& rule);

}  // namespace zelvar::host

#endif
