// The simulated camera's GenICam description: read back with a small parser of its own, so that
// the checks look at the text the host gets, not at the generator's model.
#include "description/camera_description.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- A small XML reader: elements, attributes, leaf text, comments, the five entities ----------

struct Node {
    std::string tag;
    std::map<std::string, std::string> attributes;
    // Decoded text of an element without child elements. It stays empty when there are children,
    // because the reader accepts nothing but blanks between them.
    std::string text;
    std::vector<Node> children;

    // A missing attribute and an empty one both give an empty string.
    std::string Attr(const std::string& name) const {
        auto it = attributes.find(name);
        return it == attributes.end() ? std::string() : it->second;
    }
    // Returns the first child with that tag, or null. The pointer leads into the children vector,
    // so it holds as long as that vector is not changed.
    const Node* Child(const std::string& name) const {
        for (const Node& child : children)
            if (child.tag == name) return &child;
        return nullptr;
    }
    // A missing child reads as empty text, which Number() and Signed() in turn make 0.
    std::string ChildText(const std::string& name) const {
        const Node* child = Child(name);
        return child ? child->text : std::string();
    }
};

// Recursive descent over one string, with pos_ as the shared cursor. Every parsing step either
// moves pos_ past what it accepted or returns false through Fail(), and the callers then return at
// once. A Reader is good for a single Parse().
class Reader {
public:
    // Copies the text into s_, so a temporary string may be passed.
    explicit Reader(const std::string& xml) : s_(xml) {}

    // Parses the whole document. Besides well-formedness it checks the layout: every tag that
    // begins a line is indented by two spaces per open element.
    bool Parse(Node& root) {
        const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        if (s_.compare(0, declaration.size(), declaration) != 0) return Fail("no XML declaration");
        pos_ = declaration.size();
        if (!Element(root, 0)) return false;
        while (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
        if (pos_ != s_.size()) return Fail("text after the root element");
        return true;
    }

    // Holds the first problem and its offset after Parse() has returned false.
    std::string error;

private:
    // Returns false in every case so that callers can write "return Fail(...)". A later message
    // never replaces the first.
    bool Fail(const std::string& what) {
        if (error.empty()) error = what + " at offset " + std::to_string(pos_);
        return false;
    }

    // Walks back over spaces from at. The result is true when nothing else precedes it on its
    // line, and indent is then the number of spaces: "\n    <Value>" gives 4.
    bool AtLineStart(size_t at, size_t& indent) const {
        size_t i = at;
        while (i > 0 && s_[i - 1] == ' ') --i;
        indent = at - i;
        return i == 0 || s_[i - 1] == '\n';
    }

    // A tag that follows text or another tag on the same line passes unchecked, as the end tag in
    // "<Value>5</Value>" does. At depth 2 a tag that begins a line needs exactly 4 spaces.
    bool CheckIndent(size_t depth) {
        size_t indent = 0;
        if (AtLineStart(pos_, indent) && indent != 2 * depth) return Fail("bad indentation");
        return true;
    }

    static bool NameChar(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == ':' || c == '-' || c == '.';
    }

    // Returns an empty string and leaves pos_ where it is when no name starts here; the callers
    // turn that into an error.
    std::string Name() {
        const size_t start = pos_;
        while (pos_ < s_.size() && NameChar(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }

    // Accepts spaces and LF alone. A tab or CR inside a start tag therefore ends as "bad
    // attribute".
    void SkipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n')) ++pos_;
    }

    // Appends the decoded text to out. Decoded characters are not scanned again, so "&amp;lt;"
    // becomes "&lt;" and not "<". Numeric references such as "&#10;" fail as unknown entities.
    bool Decode(const std::string& raw, std::string& out) {
        static const std::pair<const char*, char> kEntities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (size_t i = 0; i < raw.size();) {
            if (raw[i] != '&') {
                if (raw[i] == '<') return Fail("'<' in text");
                out += raw[i++];
                continue;
            }
            bool known = false;
            for (const auto& entity : kEntities) {
                const size_t n = strlen(entity.first);
                if (raw.compare(i, n, entity.first) == 0) {
                    out += entity.second;
                    i += n;
                    known = true;
                    break;
                }
            }
            if (!known) return Fail("unknown entity");
        }
        return true;
    }

    // Expects pos_ on the '<' of a start tag and leaves it just behind the matching end tag, or
    // behind "/>". It calls itself for each child with depth + 1, which is what ties the
    // indentation check to the nesting.
    bool Element(Node& node, size_t depth) {
        if (pos_ >= s_.size() || s_[pos_] != '<') return Fail("element expected");
        if (!CheckIndent(depth)) return false;
        ++pos_;
        node.tag = Name();
        if (node.tag.empty()) return Fail("element name expected");
        for (;;) {
            SkipSpace();
            if (pos_ >= s_.size()) return Fail("unterminated start tag");
            if (s_.compare(pos_, 2, "/>") == 0) {
                pos_ += 2;
                return true;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            const std::string name = Name();
            // Testing pos_ + 1 against the size first keeps both character reads that follow
            // inside the string.
            if (name.empty() || pos_ + 1 >= s_.size() || s_[pos_] != '=' || s_[pos_ + 1] != '"')
                return Fail("bad attribute");
            pos_ += 2;
            // The next quote always ends the value, since a quote within it has to be written as
            // &quot;.
            const size_t end = s_.find('"', pos_);
            if (end == std::string::npos) return Fail("unterminated attribute");
            std::string value;
            if (!Decode(s_.substr(pos_, end - pos_), value)) return false;
            if (!node.attributes.emplace(name, value).second) return Fail("repeated attribute");
            pos_ = end + 1;
        }
        // Collects the text between child tags and comments. It is judged as a whole once the end
        // tag is found, so text split by a comment joins up again.
        std::string rawText;
        for (;;) {
            const size_t lt = s_.find('<', pos_);
            if (lt == std::string::npos) return Fail("unterminated element " + node.tag);
            rawText += s_.substr(pos_, lt - pos_);
            pos_ = lt;
            // Has to be tested before the last branch, which would take "<!--" for a child element
            // without a name. Comments are skipped without a look at their indentation.
            if (s_.compare(pos_, 4, "<!--") == 0) {
                const size_t end = s_.find("-->", pos_);
                if (end == std::string::npos) return Fail("unterminated comment");
                pos_ = end + 3;
            } else if (s_.compare(pos_, 2, "</") == 0) {
                if (!CheckIndent(depth)) return false;
                pos_ += 2;
                // The end tag must be closed directly after its name; a space before '>' is an
                // error.
                if (Name() != node.tag || pos_ >= s_.size() || s_[pos_] != '>')
                    return Fail("end tag does not match " + node.tag);
                ++pos_;
                break;
            } else {
                // The child is parsed in place. The reference from back() stays valid because the
                // recursion adds to the child's own children and not to this vector.
                node.children.emplace_back();
                if (!Element(node.children.back(), depth + 1)) return false;
            }
        }
        // Line breaks and indentation between children are dropped, while a leaf keeps its text
        // exactly, blanks included.
        const bool blank = rawText.find_first_not_of(" \n") == std::string::npos;
        if (!node.children.empty() && !blank) return Fail("mixed content in " + node.tag);
        if (node.children.empty()) return Decode(rawText, node.text);
        return true;
    }

    const std::string s_;
    size_t pos_ = 0;
};

// ---- The description read back ---------------------------------------------------------------

const std::set<std::string> kRegisterTags = {"IntReg", "MaskedIntReg", "FloatReg", "StringReg", "Register"};

// Base 0 takes the notation from the text: "0x208" is 520 and "32" is 32. Empty text gives 0.
uint64_t Number(const std::string& text) { return strtoull(text.c_str(), nullptr, 0); }
int64_t Signed(const std::string& text) { return strtoll(text.c_str(), nullptr, 0); }

// The parsed tree with an index by name and the register defaults beside it. The lookups build on
// each other: a feature leads to its register, the register and an index value to an address, and
// the address to bytes in the defaults. Load() must come first. The index points into root, so a
// copy would still point into the tree it was copied from.
struct Description {
    Node root;
    std::map<std::string, const Node*> nodes;  // by Name, enumeration entries excluded
    std::vector<zelvar::sim::RegisterDefault> defaults;

    // Parses xml and indexes its nodes; reports problems as test failures.
    void Load(const std::string& xml, std::vector<zelvar::sim::RegisterDefault> registerDefaults) {
        defaults = std::move(registerDefaults);
        Reader reader(xml);
        // A failed ASSERT leaves Load() but not its caller, so callers test HasFatalFailure()
        // before using the index.
        ASSERT_TRUE(reader.Parse(root)) << reader.error;
        ASSERT_EQ(root.tag, "RegisterDescription");
        // Pointers to the nodes are taken only now that parsing is over and root.children no
        // longer grows.
        for (const Node& node : root.children) {
            const std::string name = node.Attr("Name");
            ASSERT_FALSE(name.empty()) << node.tag;
            EXPECT_TRUE(nodes.emplace(name, &node).second) << "two nodes named " << name;
        }
    }

    // An unknown name is a test failure but not a crash: the caller gets an empty node, whose
    // lookups give empty text and 0.
    const Node& Get(const std::string& name) const {
        auto it = nodes.find(name);
        if (it == nodes.end()) {
            ADD_FAILURE() << "no node " << name;
            static const Node kEmpty;
            return kEmpty;
        }
        return *it->second;
    }

    // Values a selector takes: the entries of an enumeration, or Min to Max of an integer.
    std::vector<int64_t> ValuesOf(const std::string& selector) const {
        // A pIndex may name an enumeration's register instead of the enumeration. The loop below
        // then looks for the enumeration whose pValue is that register; if none is found, the tag
        // stays IntReg and the function reports a failure.
        const Node* found = &Get(selector);
        if (found->tag == "IntReg") {
            // An index on an enumeration's register: the enumeration's entries.
            for (const auto& named : nodes)
                if (named.second->tag == "Enumeration" && named.second->ChildText("pValue") == selector)
                    found = named.second;
        }
        const Node& node = *found;
        std::vector<int64_t> values;
        if (node.tag == "Enumeration") {
            for (const Node& child : node.children)
                if (child.tag == "EnumEntry") values.push_back(Signed(child.ChildText("Value")));
        } else if (node.tag == "Integer" && node.Child("Max")) {
            // Without Inc the step is 1: Min 0 and Max 3 give 0, 1, 2, 3. An Integer bounded by
            // pMax alone has no fixed list and falls through to the failure.
            const int64_t inc = node.Child("Inc") ? Signed(node.ChildText("Inc")) : 1;
            for (int64_t v = Signed(node.ChildText("Min")); v <= Signed(node.ChildText("Max")); v += inc)
                values.push_back(v);
        } else {
            ADD_FAILURE() << selector << " cannot select";
        }
        return values;
    }

    // The index values a register takes: one value 0 without pIndex.
    std::vector<int64_t> IndexValues(const Node& reg) const {
        const Node* index = reg.Child("pIndex");
        return index ? ValuesOf(index->text) : std::vector<int64_t>{0};
    }

    // Base address plus Offset times the index: base 0x1000, Offset 4 and index 3 give 0x100C. A
    // negative index wraps in unsigned arithmetic and so still lands below the base.
    uint64_t AddressAt(const Node& reg, int64_t indexValue) const {
        const Node* index = reg.Child("pIndex");
        const uint64_t step = index ? Number(index->Attr("Offset")) : 0;
        return Number(reg.ChildText("Address")) + step * static_cast<uint64_t>(indexValue);
    }

    // The defaults' bytes of [address, address + length); false when some byte has none.
    bool Bytes(uint64_t address, size_t length, std::vector<uint8_t>& out) const {
        out.assign(length, 0);
        // Each byte is looked up by itself, so a register may extend over two adjoining runs.
        for (size_t i = 0; i < length; ++i) {
            bool found = false;
            for (const zelvar::sim::RegisterDefault& run : defaults) {
                if (address + i >= run.address && address + i < run.address + run.bytes.size()) {
                    out[i] = run.bytes[address + i - run.address];
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        }
        return true;
    }

    // Default contents of an IntReg or MaskedIntReg at an index value.
    int64_t IntAt(const Node& reg, int64_t indexValue) const {
        const size_t length = Number(reg.ChildText("Length"));
        std::vector<uint8_t> bytes;
        // A missing default is reported without stopping; the bytes not found then count as 0.
        EXPECT_TRUE(Bytes(AddressAt(reg, indexValue), length, bytes)) << reg.Attr("Name");
        uint64_t raw = 0;
        // The lowest address holds the lowest byte: 00 10 00 00 gives 0x1000, which is 4096. Bytes
        // past the eighth would not fit in raw and are left out.
        for (size_t i = 0; i < bytes.size() && i < 8; ++i) raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        int bits = static_cast<int>(8 * length);
        if (reg.tag == "MaskedIntReg") {
            const int lsb = static_cast<int>(Number(reg.ChildText("LSB")));
            bits = static_cast<int>(Number(reg.ChildText("MSB"))) - lsb + 1;
            // Bits are counted from the least significant one: with raw 0xA5, LSB 4 and MSB 7, the
            // width is 4 and the field is 0xA. The width has to stay below 64 for the shift to be
            // defined.
            raw = (raw >> lsb) & ((uint64_t{1} << bits) - 1);
        }
        // Extends the sign to 64 bits: in an 8-bit register 0xFE has bit 7 set and becomes -2. A
        // full 64-bit value needs no extension, and shifting by 64 would be undefined.
        if (reg.ChildText("Sign") == "Signed" && bits < 64 && (raw >> (bits - 1)) & 1)
            raw |= ~uint64_t{0} << bits;
        return static_cast<int64_t>(raw);
    }

    // The register node behind a feature: pValue followed through converters.
    const Node& RegisterOf(const std::string& feature) const {
        // The walk ends at a register or at a node without pValue, so the result need not be a
        // register if a chain is broken. It relies on pValue links that never form a circle.
        const Node* node = &Get(feature);
        while (node->Child("pValue") && !kRegisterTags.count(node->tag))
            node = &Get(node->ChildText("pValue"));
        return *node;
    }

    // The current default value of an integer feature, its selector at its own default.
    int64_t Value(const std::string& feature) const {
        // Gives the raw register content; a converter on the way is passed through and its formula
        // is not applied. For an indexed register the selector's own default is found by the same
        // function, and that recursion ends at a register without pIndex.
        const Node& reg = RegisterOf(feature);
        const Node* index = reg.Child("pIndex");
        return IntAt(reg, index ? Value(index->text) : 0);
    }
};

// Has to be given the same minimumSize as Defaults() when the two are used together, so that text
// and defaults come from equal options.
std::string Build(size_t minimumSize) {
    zelvar::sim::DescriptionOptions options;
    options.minimumSize = minimumSize;
    return zelvar::sim::BuildCameraDescriptionXml(options);
}

std::vector<zelvar::sim::RegisterDefault> Defaults(size_t minimumSize) {
    zelvar::sim::DescriptionOptions options;
    options.minimumSize = minimumSize;
    return zelvar::sim::DescriptionRegisterDefaults(options);
}

// ---- Checks that hold for every size ----------------------------------------------------------

void CheckText(const std::string& xml) {
    size_t bad = 0;
    // The comparison works for either signedness of char: bytes above 0x7F are negative and fail
    // the first test, or are large and fail the second.
    for (char c : xml)
        if (c != '\n' && (c < 0x20 || c > 0x7E)) ++bad;
    EXPECT_EQ(bad, 0u) << "characters other than printable ASCII and LF";
    // A host tells a plain description by this text within its first 99 bytes.
    EXPECT_LE(xml.find("<RegisterDescription "), 78u);
}

// Every reference names a node, every node is reachable from Root or referenced, and every
// register sits on the port Device.
void CheckReferences(const Description& d) {
    std::set<std::string> referenced;
    // An explicit stack visits elements at every depth, so references inside enumeration entries
    // are checked too.
    std::vector<const Node*> stack;
    for (const Node& node : d.root.children) stack.push_back(&node);
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        for (const Node& child : node->children) {
            stack.push_back(&child);
            // A reference is recognised by its tag alone: a 'p' followed by a capital, as in
            // pValue or pFeature.
            if (child.tag.size() > 1 && child.tag[0] == 'p' &&
                isupper(static_cast<unsigned char>(child.tag[1]))) {
                EXPECT_TRUE(d.nodes.count(child.text))
                    << node->Attr("Name") << " " << child.tag << " names no node: '" << child.text << "'";
                referenced.insert(child.text);
            }
        }
    }
    std::set<std::string> reached;
    // Root counts as reached from the start, since no other node has to name it.
    std::vector<std::string> pending = {"Root"};
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        // Visiting each name once lets the walk end even if categories contain each other. Names
        // without a node are passed over here because the loop above has already reported them.
        if (!reached.insert(name).second || !d.nodes.count(name)) continue;
        for (const Node& child : d.Get(name).children)
            if (child.tag == "pFeature") pending.push_back(child.text);
    }
    for (const auto& entry : d.nodes) {
        EXPECT_TRUE(reached.count(entry.first) || referenced.count(entry.first))
            << entry.first << " is unused";
        if (kRegisterTags.count(entry.second->tag)) {
            EXPECT_EQ(entry.second->ChildText("pPort"), "Device") << entry.first;
        }
    }
    ASSERT_TRUE(d.nodes.count("Device"));
    EXPECT_EQ(d.Get("Device").tag, "Port");
}

// No node's value, range or state depends on itself: following the references a host evaluates
// (every p... element but a category's pFeature and a selector's pSelected) never comes back to
// where it started. Width and OffsetX, each bounded by the other, are the pair that could.
void CheckNoCycles(const Description& d) {
    // A name not seen yet gets 0 from operator[]. Meeting a 1 means that the walk has returned to
    // a node it is still working on.
    std::map<std::string, int> state;  // 1 on the current path, 2 done
    std::vector<std::string> path;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const std::string&)> visit = [&](const std::string& name) {
        // The reference survives the recursive calls, since inserting into a std::map does not
        // move its elements.
        int& mark = state[name];
        if (mark == 2) return;
        if (mark == 1) {
            std::string cycle;
            // Prints the path from the first occurrence of the name: with A, B, C on the path, a
            // visit to B reports "B -> C -> B".
            for (auto it = std::find(path.begin(), path.end(), name); it != path.end(); ++it)
                cycle += *it + " -> ";
            ADD_FAILURE() << "cycle " << cycle << name;
            return;
        }
        mark = 1;
        path.push_back(name);
        if (d.nodes.count(name)) {
            std::vector<const Node*> stack = {&d.Get(name)};
            while (!stack.empty()) {
                const Node* node = stack.back();
                stack.pop_back();
                for (const Node& child : node->children) {
                    // Entries have no index key of their own, so their references are followed as
                    // part of the enumeration.
                    if (child.tag == "EnumEntry") stack.push_back(&child);
                    const bool reference = child.tag.size() > 1 && child.tag[0] == 'p' &&
                                           isupper(static_cast<unsigned char>(child.tag[1]));
                    // pSelected leads from a selector to its features, whose registers may point
                    // back to it through pIndex. Following both directions would report a cycle
                    // where no value depends on itself.
                    if (reference && child.tag != "pFeature" && child.tag != "pSelected") visit(child.text);
                }
            }
        }
        path.pop_back();
        // Marked as done only after everything below it has been followed; a second path to this
        // node then returns at once and is not taken for a cycle.
        state[name] = 2;
    };
    for (const auto& entry : d.nodes) visit(entry.first);
}

// Register nodes lie in the feature block or on the camera's own registers, and the defaults
// cover every register the description names, at every index value.
void CheckRegisters(const Description& d) {
    // End of the previous run. Each run must start there or later, so adjoining runs pass, while
    // overlapping or unsorted ones fail.
    uint64_t end = 0;
    for (const zelvar::sim::RegisterDefault& run : d.defaults) {
        EXPECT_GE(run.address, end) << "runs overlap or are out of order";
        EXPECT_GE(run.address, zelvar::sim::kDescriptionRegisterBase);
        EXPECT_LE(run.address + run.bytes.size(), zelvar::sim::kDescriptionRegisterEnd);
        end = run.address + run.bytes.size();
    }
    const std::map<uint64_t, std::string> cameraOwn = {{0x208, "StringReg 32 RO"},
                                                       {0x308, "StringReg 236 RO"},
                                                       {0x408, "StringReg 32 RO"},
                                                       {0x508, "StringReg 32 RO"},
                                                       {0x704, "IntReg 4 RW"}};
    for (const auto& entry : d.nodes) {
        const Node& reg = *entry.second;
        if (!kRegisterTags.count(reg.tag)) continue;
        const std::string access = reg.ChildText("AccessMode");
        EXPECT_TRUE(access == "RO" || access == "RW" || access == "WO") << entry.first;
        // The other two kinds are plain byte sequences, for which a byte order has no meaning.
        if (reg.tag != "StringReg" && reg.tag != "Register") {
            EXPECT_EQ(reg.ChildText("Endianess"), "LittleEndian") << entry.first;
        }
        if (reg.tag == "IntReg" || reg.tag == "MaskedIntReg") {
            const std::string sign = reg.ChildText("Sign");
            EXPECT_TRUE(sign == "Signed" || sign == "Unsigned") << entry.first;
        }
        const uint64_t address = Number(reg.ChildText("Address"));
        const size_t length = Number(reg.ChildText("Length"));
        // A length of 0 would pass the default check below unnoticed, because Bytes() has nothing
        // to look up and returns true.
        ASSERT_GT(length, 0u) << entry.first;
        // Below the feature block a node must match one of the camera's own registers in kind,
        // length and access. The defaults cover the block alone, so the loop moves on before
        // looking for bytes.
        if (address < zelvar::sim::kDescriptionRegisterBase) {
            auto own = cameraOwn.find(address);
            ASSERT_NE(own, cameraOwn.end()) << entry.first << " at " << address;
            EXPECT_EQ(own->second, reg.tag + " " + std::to_string(length) + " " + access) << entry.first;
            EXPECT_FALSE(reg.Child("pIndex")) << entry.first;
            continue;
        }
        // Every index value is tried, so a default that covers only the first elements of an
        // indexed register is found out.
        for (int64_t index : d.IndexValues(reg)) {
            const uint64_t at = d.AddressAt(reg, index);
            EXPECT_LE(at + length, zelvar::sim::kDescriptionRegisterEnd) << entry.first;
            std::vector<uint8_t> bytes;
            EXPECT_TRUE(d.Bytes(at, length, bytes)) << entry.first << " index " << index << " has no default";
        }
    }
}

// Default values are valid for their features: enumeration values are entries, integers lie in
// their range and step, booleans are on or off.
void CheckDefaultValues(const Description& d) {
    for (const auto& entry : d.nodes) {
        const Node& feature = *entry.second;
        if (feature.tag != "Integer" && feature.tag != "Enumeration" && feature.tag != "Boolean") continue;
        // Takes a single step along pValue. Features that lead to a converter or another kind of
        // node are left out by the next test, since their range does not apply to the raw register
        // content.
        const Node& reg = d.Get(feature.ChildText("pValue"));
        if (reg.tag != "IntReg" && reg.tag != "MaskedIntReg") continue;
        // The camera's own registers have no bytes in the defaults, and IntAt() would report them
        // as missing.
        if (Number(reg.ChildText("Address")) < zelvar::sim::kDescriptionRegisterBase) continue;
        for (int64_t index : d.IndexValues(reg)) {
            const int64_t value = d.IntAt(reg, index);
            if (feature.tag == "Enumeration") {
                const std::vector<int64_t> values = d.ValuesOf(entry.first);
                EXPECT_NE(std::find(values.begin(), values.end(), value), values.end())
                    << entry.first << " index " << index << " holds " << value;
            } else if (feature.tag == "Boolean") {
                EXPECT_TRUE(value == Signed(feature.ChildText("OnValue")) ||
                            value == Signed(feature.ChildText("OffValue")))
                    << entry.first << " holds " << value;
            } else {
                const int64_t min = Signed(feature.ChildText("Min"));
                int64_t max = Signed(feature.ChildText("Max"));
                // A limit given by another Integer is taken at that feature's default value. A
                // limit computed by a formula is not evaluated, and the value is then not checked
                // at all.
                if (const Node* pMax = feature.Child("pMax")) {
                    if (d.Get(pMax->text).tag != "Integer") continue;  // a formula
                    max = d.Value(pMax->text);
                }
                EXPECT_GE(value, min) << entry.first << " index " << index;
                EXPECT_LE(value, max) << entry.first << " index " << index;
                // Steps count from Min and not from 0: with Min 16 and Inc 16, the value 4096
                // passes because 4080 is a multiple of 16. Inc must be present, as a missing one
                // reads as 0 and cannot divide.
                EXPECT_EQ((value - min) % Signed(feature.ChildText("Inc")), 0) << entry.first;
            }
        }
    }
}

TEST(CameraDescription, RootElementCarriesTheSchemaAndTheOptions) {
    zelvar::sim::DescriptionOptions options;
    options.modelName = "RQ5_4096M";
    options.majorVersion = 3;
    options.minorVersion = 4;
    options.subMinorVersion = 1;
    const std::string xml = zelvar::sim::BuildCameraDescriptionXml(options);
    Node root;
    Reader reader(xml);
    ASSERT_TRUE(reader.Parse(root)) << reader.error;
    const std::map<std::string, std::string> expected = {
        {"ModelName", "RQ5_4096M"},
        {"VendorName", "Zelvar"},
        {"StandardNameSpace", "None"},
        {"SchemaMajorVersion", "1"},
        {"SchemaMinorVersion", "1"},
        {"SchemaSubMinorVersion", "0"},
        {"MajorVersion", "3"},
        {"MinorVersion", "4"},
        {"SubMinorVersion", "1"},
        {"xmlns", "http://www.genicam.org/GenApi/Version_1_1"},
        {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
    for (const auto& attribute : expected)
        EXPECT_EQ(root.Attr(attribute.first), attribute.second) << attribute.first;
    // For these attributes it is enough that they are there and not empty.
    for (const char* name : {"ToolTip", "ProductGuid", "VersionGuid", "xsi:schemaLocation"})
        EXPECT_FALSE(root.Attr(name).empty()) << name;
    // rfind with position 0 can match at the start of the string alone, which makes it a prefix
    // test.
    EXPECT_EQ(root.Attr("xsi:schemaLocation").rfind("http://www.genicam.org/GenApi/Version_1_1 ", 0), 0u);

    // Another file version is another VersionGuid; the product stays the same.
    Node other;
    // The default options also carry another model name than RQ5_4096M, so ProductGuid has to be
    // independent of that too.
    Reader otherReader(zelvar::sim::BuildCameraDescriptionXml(zelvar::sim::DescriptionOptions()));
    ASSERT_TRUE(otherReader.Parse(other)) << otherReader.error;
    EXPECT_NE(other.Attr("VersionGuid"), root.Attr("VersionGuid"));
    EXPECT_EQ(other.Attr("ProductGuid"), root.Attr("ProductGuid"));
}

// The natural description, one below its size (no padding), and the sizes the benchmarks use:
// each is well-formed, consistent and covered by its defaults.
TEST(CameraDescription, EverySizeIsConsistentAndCoveredByDefaults) {
    const std::string natural = Build(0);
    // A request one byte below the natural size is the largest that must leave the text unchanged.
    for (size_t minimumSize : {size_t{0}, natural.size() - 1, size_t{300} * 1024, size_t{1024} * 1024}) {
        SCOPED_TRACE("minimumSize " + std::to_string(minimumSize));
        const std::string xml = Build(minimumSize);
        if (minimumSize < natural.size()) {
            EXPECT_EQ(xml, natural);
        } else {
            EXPECT_GE(xml.size(), minimumSize);
            // Padding may pass the request by less than 4096 bytes.
            EXPECT_LT(xml.size(), minimumSize + 4096) << "padding overshoots";
        }
        EXPECT_EQ(Build(minimumSize), xml) << "not deterministic";
        CheckText(xml);
        Description d;
        d.Load(xml, Defaults(minimumSize));
        // Stops if the text could not be loaded, since the checks below would only report
        // follow-up errors on an incomplete index.
        if (HasFatalFailure()) return;
        CheckReferences(d);
        CheckNoCycles(d);
        CheckRegisters(d);
        CheckDefaultValues(d);
    }
}

// The three tables give about 13 MB; larger requests are met with longer entry texts.
TEST(CameraDescription, RequestsBeyondTheTablesGrowTheTexts) {
    const size_t minimumSize = size_t{14} * 1024 * 1024;
    const std::string xml = Build(minimumSize);
    EXPECT_GE(xml.size(), minimumSize);
    // Longer texts grow the result in coarser steps, so an eighth is allowed on top: 14 MiB may
    // become at most just under 15.75 MiB.
    EXPECT_LT(xml.size(), minimumSize + minimumSize / 8);
    // The closing tag and its LF are 23 characters. Being the very end of the text, they show that
    // it was not cut off.
    EXPECT_EQ(xml.substr(xml.size() - 23), "</RegisterDescription>\n");
}

TEST(CameraDescription, CameraRegistersAndDefaultsAsAHostReadsThem) {
    Description d;
    d.Load(Build(0), Defaults(0));
    if (HasFatalFailure()) return;

    // Identification features read the text fields of the camera's identification registers.
    const struct {
        const char* feature;
        uint64_t address;
        size_t length;
    } identification[] = {{"DeviceModelName", 0x208, 32},
                          {"DeviceVersion", 0x408, 32},
                          {"DeviceID", 0x508, 32},
                          {"DeviceFirmwareVersion", 0x308, 236}};
    for (const auto& id : identification) {
        // These features are registers themselves, so the node is read directly and not through
        // RegisterOf().
        const Node& node = d.Get(id.feature);
        EXPECT_EQ(node.tag, "StringReg") << id.feature;
        // Compared as numbers, so it does not matter whether the description writes them in hex or
        // decimal.
        EXPECT_EQ(Number(node.ChildText("Address")), id.address) << id.feature;
        EXPECT_EQ(Number(node.ChildText("Length")), id.length) << id.feature;
        EXPECT_EQ(node.ChildText("AccessMode"), "RO") << id.feature;
    }

    // The serial rate: the camera's baud codes at register 0x704.
    const Node& baud = d.Get("DeviceSerialBaudRate");
    std::map<std::string, int64_t> codes;
    for (const Node& child : baud.children)
        if (child.tag == "EnumEntry") codes[child.Attr("Name")] = Signed(child.ChildText("Value"));
    const std::map<std::string, int64_t> expectedCodes = {
        {"Baud9600", 0x0F},   {"Baud19200", 0x11},  {"Baud38400", 0x12},  {"Baud57600", 0x13},
        {"Baud115200", 0x14}, {"Baud230400", 0x15}, {"Baud460800", 0x16}, {"Baud921600", 0x17}};
    // Comparing whole maps also catches a missing or an additional rate.
    EXPECT_EQ(codes, expectedCodes);
    EXPECT_EQ(Number(d.RegisterOf("DeviceSerialBaudRate").ChildText("Address")), 0x704u);

    // Values through the registers' defaults.
    EXPECT_EQ(d.Value("Width"), 4096);
    EXPECT_EQ(d.Value("Height"), 1);
    EXPECT_EQ(d.Value("SensorWidth"), 4096);
    EXPECT_EQ(d.Value("PixelFormat"), 0x01080001);     // Mono8
    EXPECT_EQ(d.Value("ExposureTime"), 50);            // microseconds, through the converter
    // The register holds the line period: 10000 steps of 10 ns are 100 microseconds, and that is
    // 10 kHz.
    EXPECT_EQ(d.Value("AcquisitionLineRate"), 10000);  // 10 ns steps: 10 kHz
    EXPECT_EQ(d.Value("EncoderDivider"), 1);           // a field of a shared register
    EXPECT_EQ(d.Value("EncoderSourceB"), 2);
    // Calls IntAt() with an index of its own choice, where Value() would look at the selector's
    // default entry.
    EXPECT_EQ(d.IntAt(d.RegisterOf("LUTValue"), 1234), 1234);  // identity table
    EXPECT_EQ(d.IntAt(d.RegisterOf("FFCGain"), 4095), 4096);   // unity gain
    for (const Node& child : d.Get("PixelFormat").children) {
        if (child.Attr("Name") == "Mono8") {
            EXPECT_EQ(Signed(child.ChildText("Value")), 0x01080001);
        }
    }

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(d.Bytes(Number(d.Get("DeviceVendorName").ChildText("Address")), 32, bytes));
    // Read as a C string, so one of the 32 bytes has to be the terminating zero.
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data()), "Zelvar");
    const Node& temperature = d.RegisterOf("DeviceTemperature");
    ASSERT_EQ(temperature.tag, "FloatReg");
    ASSERT_TRUE(d.Bytes(d.AddressAt(temperature, 0), 4, bytes));
    // Puts the float's bits together from the lowest byte up: 00 00 26 42 gives 0x42260000, which
    // is 41.5. The top byte is cast before the shift because as an int it could run into the sign
    // bit.
    const uint32_t bits = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    float celsius = 0;
    // Copying the bits gives the float without reading an integer through a float pointer, which
    // the language does not allow.
    memcpy(&celsius, &bits, 4);
    EXPECT_FLOAT_EQ(celsius, 41.5f);
}

}  // namespace
