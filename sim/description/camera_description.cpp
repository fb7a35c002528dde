/*
 * Builds a GenICam register description of a simulated line-scan camera as an in-memory model and
 * turns that model into XML text, default register contents or register access rules. Builder's
 * methods append XML nodes to the model and, as they go, record default bytes and write behaviour
 * for registers inside the description's address block. BuildModel adds the fixed features,
 * renders them and, while the text is shorter than the requested minimum, adds one feature per
 * table entry. The public functions at the end each run BuildModel anew, so their results match
 * only when they get the same options. Nodes refer to one another by name, and a selector must be
 * added before a register that it indexes.
 */
#include "camera_description.h"

#include <string.h>

#include <map>
#include <utility>

namespace zelvar::sim {

namespace {

// ---- A minimal XML tree and its writer ----------------------------------------------------------

struct Element {
    // Written into the XML as it stands, without escaping, so it must already be a valid element
    // name.
    std::string tag;
    // Written in insertion order. Named puts the Name attribute first, and Builder::Push takes the
    // first attribute's value as the key of the node.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // leaf text; an element has either text or children
    // If both children and text were set, Render would write the children and drop the text. A
    // std::vector of the still incomplete Element is permitted since C++17.
    std::vector<Element> children;
};

// Sets no attributes; a caller that needs one, such as the Offset of a pIndex, appends it
// afterwards. With an empty text, Render writes a self-closing element.
Element Leaf(const std::string& tag, const std::string& text) {
    Element e;
    e.tag = tag;
    e.text = text;
    return e;
}

Element Named(const std::string& tag, const std::string& name) {
    Element e;
    e.tag = tag;
    e.attributes.emplace_back("Name", name);
    return e;
}

// Render uses this both for leaf text and for attribute values, which it encloses in double
// quotes, so the double quote is escaped too. Formulas depend on it: (ALL >> SEL) & 1 contains two
// greater-than signs and an ampersand, and a bare ampersand would make the XML malformed. Text
// that is already escaped would be escaped a second time.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
}

// Appends to out rather than returning a string, so the recursion over the children fills one
// buffer. Each level indents by two spaces and each element ends with a newline, which
// RenderedSize counts as well.
void Render(const Element& e, size_t depth, std::string& out) {
    out.append(2 * depth, ' ');
    out += '<';
    out += e.tag;
    for (const auto& attribute : e.attributes) {
        out += ' ';
        out += attribute.first;
        out += "=\"";
        AppendEscaped(out, attribute.second);
        out += '"';
    }
    if (e.children.empty() && e.text.empty()) {
        out += "/>\n";
        return;
    }
    // Leaf text stays on the same line as its tags, because added line breaks or indentation would
    // become part of the value that a parser reads.
    if (e.children.empty()) {
        out += '>';
        AppendEscaped(out, e.text);
    } else {
        out += ">\n";
        for (const Element& child : e.children) Render(child, depth + 1, out);
        // Only an element with children needs this indentation: its closing tag starts a new line,
        // while that of a leaf follows the text directly.
        out.append(2 * depth, ' ');
    }
    out += "</";
    out += e.tag;
    out += ">\n";
}

// Renders into a scratch string and measures it, so the count includes indentation, escapes and
// the final newline. A pFeature line for Width at depth 2 takes 4 spaces, 10 characters for the
// opening tag, 5 for the name, 11 for the closing tag and 1 newline, 31 bytes in all. The depth
// must be the one used in the final rendering, or the size estimate drifts.
size_t RenderedSize(const Element& e, size_t depth) {
    std::string text;
    Render(e, depth, text);
    return text.size();
}

// Pads to at least four digits and lets longer values grow: 0x208 becomes 0x0208, while 0x10000
// keeps its five digits. Header strips the first two characters again, so the prefix has to stay
// exactly two characters long.
std::string Hex(uint64_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    // The body runs once before the test, so that zero still yields a digit; it then pads to
    // 0x0000.
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return "0x" + digits;
}

// Takes int64_t so that both the signed limit -2147483648 and the unsigned 32-bit limit 4294967295
// print unchanged.
std::string Dec(int64_t value) { return std::to_string(value); }

// Gives table entry names a fixed width, 7 becoming 0007, so that sorting them as text gives
// numeric order. Four digits are enough for the highest table index, 4095.
std::string Pad4(size_t value) {
    std::string digits = std::to_string(value);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    return digits;
}

// "ExposureTime" -> "Exposure Time", "TLParamsLocked" -> "TL Params Locked", "DeviceID" -> "Device ID".
std::string DisplayNameOf(const std::string& name) {
    std::string out;
    if (name.find('_') != std::string::npos) {  // "Geometry_1X2_1Y" -> "Geometry 1X2 1Y"
        // A name with an underscore gets no further splitting. The rules below would turn 1X2 into
        // 1 X 2, because they break between digits and capitals.
        for (char c : name) out += c == '_' ? ' ' : c;
        return out;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i > 0) {
            const char prev = name[i - 1];
            const bool upper = c >= 'A' && c <= 'Z';
            const bool prevLower = prev >= 'a' && prev <= 'z';
            const bool prevUpper = prev >= 'A' && prev <= 'Z';
            const bool prevDigit = prev >= '0' && prev <= '9';
            // False for the last character, which keeps a trailing capital attached to the acronym
            // before it: the D of DeviceID stays with the I.
            const bool nextLower = i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
            const bool digit = c >= '0' && c <= '9';
            // A space goes before a capital that follows a small letter or a digit, before the
            // last capital of a run when a small letter comes next, and before the first digit of
            // a number. DeviceSFNCVersionMajor becomes Device SFNC Version Major, and Timer0End
            // becomes Timer 0 End.
            if ((upper && (prevLower || prevDigit)) || (upper && prevUpper && nextLower) ||
                (digit && !prevDigit))
                out += ' ';
        }
        out += c;
    }
    return out;
}

// ---- The description model ----------------------------------------------------------------------

const char* const kBeginner = "Beginner";
const char* const kExpert = "Expert";
const char* const kGuru = "Guru";
const char* const kInvisible = "Invisible";

// The text and links that AddBase writes for a feature or category. The pointer members are not
// owned, so they must point to strings that outlive the Doc, such as literals. A null isAvailable
// or isLocked leaves that element out; a feature that only needs a lock passes nullptr for
// isAvailable first, as Width does.
struct Doc {
    std::string toolTip;
    std::string description;
    const char* visibility;
    const char* isAvailable = nullptr;  // node whose value says whether the feature is available
    const char* isLocked = nullptr;     // node whose value locks the feature
};

// Describes where a value lives in the register space. Giving only the address, as in {0x10800},
// means a 4-byte unsigned register with RW access, no selector and default caching. The functions
// below take a Reg by value and return a changed copy, so they can be nested and never alter the
// Reg passed in.
struct Reg {
    uint64_t address;
    uint32_t length = 4;
    const char* access = "RW";
    // Names the selector feature, not its register; AddRegisterPart switches to the register where
    // that is needed. The pointer is not owned.
    const char* index = nullptr;  // selector whose value steps the address (pIndex)
    uint32_t offset = 0;          // bytes per step of the selector
    const char* cache = nullptr;  // Cachable, when not the default
    bool isSigned = false;
    // A negative lsb marks the whole register as the value. IntRegister tests only lsb, so the two
    // are set together through Bits.
    int lsb = -1;  // with msb: a bit field of a shared register (MaskedIntReg)
    int msb = -1;
    uint32_t pollingTime = 0;  // ms
};

Reg RO(Reg reg) {
    reg.access = "RO";
    return reg;
}

Reg WO(Reg reg) {
    reg.access = "WO";
    return reg;
}

// Makes the host read the register from the camera each time instead of reusing an earlier value,
// which is needed for registers that change without a write by the host, such as temperatures,
// status and counters.
Reg Volatile(Reg reg) {
    reg.cache = "NoCache";
    return reg;
}

// The register for selector value v then lies at address plus v times offset. With base 0x10880
// and offset 16, TriggerSelector value 2 gives 0x108A0. The step uses the selector's value, not
// its position in the list of entries.
Reg Indexed(Reg reg, const char* selector, uint32_t offset) {
    reg.index = selector;
    reg.offset = offset;
    return reg;
}

// Both bit numbers are inclusive, so Bits(config, 4, 7) is a field of four bits. The length stays
// that of the whole register, since fields of one register share all of its bytes.
Reg Bits(Reg reg, int lsb, int msb) {
    reg.lsb = lsb;
    reg.msb = msb;
    return reg;
}

Reg Signed(Reg reg) {
    reg.isSigned = true;
    return reg;
}

// One choice of an enumeration. The value is what the register holds, and it is also used as an
// address step when the enumeration serves as a selector.
struct Entry {
    const char* name;
    int64_t value;
    const char* toolTip;
};

// Binds a symbol used in a formula to the node whose value replaces it, so each name must match
// the spelling in the formula.
struct Variable {
    const char* name;
    const char* node;
};

// The range of the register behind a converted Float, and how the Float moves with it
// ("Increasing" or "Decreasing").
struct RawRange {
    int64_t min;
    int64_t max;
    const char* slope;
};

// Collects the XML nodes and the register data in one place, so that the text, the defaults and
// the access rules come from the same calls. The index maps hold positions rather than pointers,
// which stay right while the vectors grow because nothing is ever removed or reordered.
struct Model {
    std::vector<Element> categories;  // Root first
    std::vector<Element> nodes;       // features, each followed by its helper nodes
    std::map<std::string, size_t> categoryIndex;
    std::map<std::string, size_t> nodeIndex;
    // Feature name to the values it can take, in the order in which they were recorded.
    // ForEachAddress walks this list to find every address of an indexed register, and position i
    // in it pairs with defaults[i].
    std::map<std::string, std::vector<int64_t>> selectorValues;
    // The ordering by address matters: DescriptionRegisterDefaults joins neighbouring entries
    // simply by walking the map.
    std::map<uint64_t, std::vector<uint8_t>> defaults;  // register address -> contents
    struct Access {
        uint32_t length = 0;
        bool writable = false;
        bool command = false;
        // Takes effect only together with command; DescriptionRegisterRules passes it on for
        // command registers and for no others.
        uint32_t busyReads = 0;
    };
    std::map<uint64_t, Access> access;  // register address -> how the camera treats writes
};

// Writes the XML declaration and the opening tag of the root element by hand and leaves that
// element open; Render for the whole model writes the closing tag. The model name is escaped
// because it comes from the options.
std::string Header(const DescriptionOptions& options) {
    // The same three numbers also form the last 12 hex digits of the version GUID, four digits
    // each. Version 1.2.3 gives 0x100020003, whose prefix is cut off and whose digits are padded
    // to 000100020003. Only the low 16 bits of each number get in, so 65536 would look like 0
    // there.
    const std::string version =
        Dec(options.majorVersion) + "." + Dec(options.minorVersion) + "." + Dec(options.subMinorVersion);
    // The version GUID follows the file version so that a host's cache tells versions apart.
    std::string versionTail =
        Hex((static_cast<uint64_t>(options.majorVersion & 0xFFFF) << 32) |
            (static_cast<uint64_t>(options.minorVersion & 0xFFFF) << 16) | (options.subMinorVersion & 0xFFFF))
            .substr(2);
    while (versionTail.size() < 12) versionTail.insert(versionTail.begin(), '0');
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<RegisterDescription ModelName=\"";
    AppendEscaped(out, options.modelName);
    out += "\"\n";
    out += "  VendorName=\"Zelvar\"\n";
    out +=
        "  ToolTip=\"Zelvar RQ5 line-scan camera with Camera Link, register description " + version + "\"\n";
    out += "  StandardNameSpace=\"None\"\n";
    out += "  SchemaMajorVersion=\"1\"\n";
    out += "  SchemaMinorVersion=\"1\"\n";
    out += "  SchemaSubMinorVersion=\"0\"\n";
    out += "  MajorVersion=\"" + Dec(options.majorVersion) + "\"\n";
    out += "  MinorVersion=\"" + Dec(options.minorVersion) + "\"\n";
    out += "  SubMinorVersion=\"" + Dec(options.subMinorVersion) + "\"\n";
    out += "  ProductGuid=\"3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1\"\n";
    out += "  VersionGuid=\"8E2D4B17-6A35-4F09-B1C8-" + versionTail + "\"\n";
    out += "  xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"\n";
    out += "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n";
    out +=
        "  xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
        "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">\n";
    return out;
}

// The one port of the description. Its name must stay Device, since AddRegisterPart writes that
// name into the pPort of every register node.
Element PortNode() {
    Element port = Named("Port", "Device");
    port.children.push_back(
        Leaf("ToolTip", "Register space of the camera, reached through the serial link."));
    port.children.push_back(
        Leaf("Description",
             "All registers of this description lie in the camera's register space, which the "
             "host reads and writes with the camera's framed serial protocol over the Camera "
             "Link serial channel. Multi-byte registers are little-endian."));
    port.children.push_back(Leaf("Visibility", kInvisible));
    return port;
}

// Categories come first, then the features with their helpers, then the port. References between
// nodes are names, so a node may refer to one that appears later in the text, as Width does with
// WidthMaxAtOffsetX.
std::string Render(const Model& model, const DescriptionOptions& options) {
    std::string out = Header(options);
    for (const Element& category : model.categories) Render(category, 1, out);
    for (const Element& node : model.nodes) Render(node, 1, out);
    Render(PortNode(), 1, out);
    out += "</RegisterDescription>\n";
    return out;
}

// Adds nodes to a Model it does not own. Category or Use picks the category, and each feature
// method then lists its feature there, pushes the feature node and after it the helper nodes that
// hold its register. Helper names come from the feature name with a suffix such as Reg, Raw,
// Converter or Value, so feature names must not collide with those.
class Builder {
public:
    explicit Builder(Model& model) : model_(model) {}

    // A category below parent (empty: the root category itself); later features go into it.
    // Returns the bytes the category adds to the rendered description.
    size_t Category(const std::string& name, const std::string& parent, const Doc& doc) {
        Element category = Named("Category", name);
        AddBase(category, name, doc);
        // Measured while the category holds only its base elements. Those already force a separate
        // closing tag, so each pFeature line added later increases the text by exactly its own
        // length.
        size_t added = RenderedSize(category, 1);
        // Throws std::out_of_range when the parent has not been added, so Root has to come before
        // every other category.
        if (!parent.empty()) added += AddToCategory(parent, name);
        // The index is taken before push_back, when the size equals the position the new category
        // is about to get.
        model_.categoryIndex[name] = model_.categories.size();
        model_.categories.push_back(std::move(category));
        current_ = name;
        return added;
    }

    // Does not check the name; an unknown category only shows when the next feature is added and
    // the lookup throws.
    void Use(const std::string& category) { current_ = category; }

    // Size bookkeeping for padding: bytes rendered since the last call.
    size_t TakeAdded() {
        // Covers the nodes and pFeature lines added through Feature and Push. The bytes of a
        // category are returned by Category instead, and the pSelected lines written by Selects
        // are not counted.
        const size_t added = added_;
        added_ = 0;
        return added;
    }

    // Emits an Integer feature that points to a register node named with the suffix Reg. The
    // defaults hold either one value for every address or one per selector value, in the
    // selector's order; an empty list is not allowed, because element 0 is read. An inc of zero or
    // below would keep the loop over the range from ending.
    void Integer(const std::string& name, const Doc& doc, const Reg& reg, int64_t min, int64_t max,
                 int64_t inc, const std::vector<int64_t>& defaults, const char* unit = nullptr,
                 const char* representation = "Linear", const char* pMax = nullptr) {
        Element feature = Feature("Integer", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Reg"));
        feature.children.push_back(Leaf("Min", Dec(min)));
        // With pMax the upper limit comes from another node at run time, and max is used only for
        // the range test below. Width, for instance, passes 0, which yields an empty list of
        // values, so such a feature cannot step other registers.
        if (pMax) {
            feature.children.push_back(Leaf("pMax", pMax));
        } else {
            feature.children.push_back(Leaf("Max", Dec(max)));
        }
        feature.children.push_back(Leaf("Inc", Dec(inc)));
        if (unit) feature.children.push_back(Leaf("Unit", unit));
        feature.children.push_back(Leaf("Representation", representation));
        // Records the values of small ranges so that the feature can serve as a selector. The
        // limit just admits 0 to 4095, the 4096 table positions of LUTIndex and FFCPixelIndex. A
        // wider index would not be recorded, and ForEachAddress would throw on the first register
        // stepped by it.
        if (max - min <= 4095) {
            std::vector<int64_t>& values = model_.selectorValues[name];
            for (int64_t v = min; v <= max; v += inc) values.push_back(v);
        }
        // The feature goes in before its register, which keeps each feature followed by its helper
        // nodes.
        Push(std::move(feature));
        IntRegister(name + "Reg", name, reg, defaults);
    }

    // Works like Integer, but the values recorded for use as a selector are those of the entries,
    // in the order given. Per-selector defaults of other features follow that order, so reordering
    // a selector's entries means reordering those lists as well.
    void Enumeration(const std::string& name, const Doc& doc, const Reg& reg,
                     const std::vector<Entry>& entries, const std::vector<int64_t>& defaults) {
        Element feature = Feature("Enumeration", name, doc);
        std::vector<int64_t>& values = model_.selectorValues[name];
        for (const Entry& entry : entries) {
            Element e = Named("EnumEntry", entry.name);
            e.children.push_back(Leaf("ToolTip", entry.toolTip));
            e.children.push_back(Leaf("DisplayName", DisplayNameOf(entry.name)));
            e.children.push_back(Leaf("Value", Dec(entry.value)));
            feature.children.push_back(std::move(e));
            values.push_back(entry.value);
        }
        feature.children.push_back(Leaf("pValue", name + "Reg"));
        Push(std::move(feature));
        IntRegister(name + "Reg", name, reg, defaults);
    }

    // Records no selector values, so a Boolean cannot index a register; ForEachAddress would throw
    // for it.
    void Boolean(const std::string& name, const Doc& doc, const Reg& reg,
                 const std::vector<int64_t>& defaults) {
        Element feature = Feature("Boolean", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Reg"));
        feature.children.push_back(Leaf("OnValue", "1"));
        feature.children.push_back(Leaf("OffValue", "0"));
        Push(std::move(feature));
        IntRegister(name + "Reg", name, reg, defaults);
    }

    // A read-only Boolean computed by a formula over other nodes.
    void ComputedBoolean(const std::string& name, const Doc& doc, const std::vector<Variable>& variables,
                         const std::string& formula) {
        // The value comes from an IntSwissKnife instead of a register, so nothing is recorded
        // among the defaults or access rules.
        Element feature = Feature("Boolean", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Value"));
        feature.children.push_back(Leaf("OnValue", "1"));
        feature.children.push_back(Leaf("OffValue", "0"));
        Push(std::move(feature));
        SwissKnife(name + "Value", "Formula of " + name + ".", variables, formula, nullptr);
    }

    // The register reads back the command value while the command runs and 0 once it is done;
    // busyReads says for how many reads it stays running.
    void Command(const std::string& name, const Doc& doc, const Reg& reg, uint32_t busyReads = 0) {
        // Whatever access the caller passed, the register is described as RW and uncached, because
        // the host has to read it back to see whether the command has finished. A cached copy
        // would go on showing the written command value.
        Element feature = Feature("Command", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Reg"));
        feature.children.push_back(Leaf("CommandValue", "1"));
        Push(std::move(feature));
        Reg readable = Volatile(reg);
        readable.access = "RW";
        // NoteAccess reads these two members while IntRegister runs, which saves passing them
        // through every register call. The flag must be cleared afterwards, or later plain
        // registers would be recorded as commands.
        command_ = true;
        busyReads_ = busyReads;
        IntRegister(name + "Reg", name, readable, {0});
        command_ = false;
    }

    // The StringReg is the feature itself.
    void String(const std::string& name, const Doc& doc, const Reg& reg, const std::string& initial) {
        // A single node here is both feature and register, so there is no helper. As IntRegister
        // is not used, the access note and the default bytes are recorded by hand below.
        Element feature = Feature("StringReg", name, doc);
        AddRegisterPart(feature, reg);
        Push(std::move(feature));
        NoteAccess(reg);
        // The whole register is filled with zeros first, so a shorter text ends up
        // zero-terminated: RQ5 in a 32-byte register is followed by 29 zero bytes.
        std::vector<uint8_t> bytes(reg.length, 0);
        // Longer text is cut to the register length, and text that fills the register exactly
        // leaves no terminating zero.
        memcpy(bytes.data(), initial.data(), initial.size() < bytes.size() ? initial.size() : bytes.size());
        StoreBytes(reg.address, bytes);
    }

    // A Register node (raw bytes) as a feature; its contents come from the features that share it.
    void RawRegister(const std::string& name, const Doc& doc, const Reg& reg) {
        // Records neither access nor defaults. The block overlaps registers that other features
        // describe one entry at a time, and a second record under its start address would replace
        // the first entry's length and bytes.
        Element feature = Feature("Register", name, doc);
        AddRegisterPart(feature, reg);
        Push(std::move(feature));
    }

    // A Float on an IEEE 754 register of 4 or 8 bytes.
    void Float(const std::string& name, const Doc& doc, const Reg& reg, const char* min, const char* max,
               const char* unit, const std::vector<double>& defaults) {
        // The limits are passed as text and go into the XML unchanged, which keeps a form such as
        // 120.0 instead of a reprinted double. A null unit leaves the Unit element out, as for
        // Gamma.
        Element feature = Feature("Float", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Reg"));
        feature.children.push_back(Leaf("Min", min));
        feature.children.push_back(Leaf("Max", max));
        if (unit) feature.children.push_back(Leaf("Unit", unit));
        feature.children.push_back(Leaf("Representation", "Linear"));
        Push(std::move(feature));

        Element node = Helper("FloatReg", name + "Reg", name);
        AddRegisterPart(node, reg);
        node.children.push_back(Leaf("Endianess", "LittleEndian"));
        if (unit) node.children.push_back(Leaf("Unit", unit));
        Push(std::move(node));
        NoteAccess(reg);
        ForEachAddress(reg, [&](uint64_t address, size_t i) {
            // One default serves all addresses, otherwise position i is used. DeviceTemperature
            // passes 41.5 for Sensor and 36.25 for Mainboard.
            const double value = defaults[defaults.size() == 1 ? 0 : i];
            uint64_t bits = 0;
            // Any length other than 8 is stored as a 4-byte float. The bit pattern is copied into
            // an integer and StoreValue writes it low byte first, so the result does not depend on
            // the byte order of the machine: 1.0 is 0x3F800000 and is stored as 00 00 80 3F.
            if (reg.length == 8) {
                memcpy(&bits, &value, 8);
            } else {
                const float single = static_cast<float>(value);
                uint32_t bits32 = 0;
                memcpy(&bits32, &single, 4);
                bits = bits32;
            }
            StoreValue(address, reg.length, bits, false);
        });
    }

    // A Float on an integer register through a Converter: value = formulaFrom(TO), register =
    // formulaTo(FROM). With raw, the converter's target is an Integer with that range on the
    // register, so that the converter's own range is finite and the Float's Min and Max can be
    // read off it; the converter names its slope.
    void ConvertedFloat(const std::string& name, const Doc& doc, const Reg& reg, const char* min,
                        const char* max, const char* unit, const char* formulaFrom, const char* formulaTo,
                        const std::vector<int64_t>& rawDefaults, const char* inc = nullptr,
                        const RawRange* raw = nullptr) {
        // Chains a Float to a Converter to an integer node. Both formulas must be inverses of each
        // other, since the host applies formulaFrom when it reads and formulaTo when it writes.
        // The defaults are raw register values: a 64 for BlackLevel with TO / 16 means 4.0. The
        // unit must not be null, because it is always turned into a string.
        Element feature = Feature("Float", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Converter"));
        feature.children.push_back(Leaf("Min", min));
        feature.children.push_back(Leaf("Max", max));
        if (inc) feature.children.push_back(Leaf("Inc", inc));
        feature.children.push_back(Leaf("Unit", unit));
        feature.children.push_back(Leaf("Representation", "Linear"));
        Push(std::move(feature));

        Element converter = Helper("Converter", name + "Converter", name);
        converter.children.push_back(Leaf("FormulaTo", formulaTo));
        converter.children.push_back(Leaf("FormulaFrom", formulaFrom));
        // The converter's target is called Raw in both cases. Without a range that name is the
        // register itself; with one it is an Integer in between, and the register gets the suffix
        // RawReg.
        converter.children.push_back(Leaf("pValue", name + "Raw"));
        converter.children.push_back(Leaf("Unit", unit));
        if (raw) converter.children.push_back(Leaf("Slope", raw->slope));
        Push(std::move(converter));
        if (!raw) {
            IntRegister(name + "Raw", name, reg, rawDefaults);
            return;
        }
        Element integer = Helper("Integer", name + "Raw", name);
        integer.children.push_back(Leaf("pValue", name + "RawReg"));
        integer.children.push_back(Leaf("Min", Dec(raw->min)));
        integer.children.push_back(Leaf("Max", Dec(raw->max)));
        integer.children.push_back(Leaf("Inc", "1"));
        integer.children.push_back(Leaf("Representation", "Linear"));
        Push(std::move(integer));
        IntRegister(name + "RawReg", name, reg, rawDefaults);
    }

    // A read-only Integer computed by a formula over other nodes.
    void ComputedInteger(const std::string& name, const Doc& doc, const std::vector<Variable>& variables,
                         const std::string& formula, const char* unit) {
        // The feature has no Min, Max or Inc, and like ComputedBoolean it takes its value from a
        // formula node with the suffix Value. The unit goes on both nodes when it is given.
        Element feature = Feature("Integer", name, doc);
        feature.children.push_back(Leaf("pValue", name + "Value"));
        if (unit) feature.children.push_back(Leaf("Unit", unit));
        feature.children.push_back(Leaf("Representation", "PureNumber"));
        Push(std::move(feature));
        SwissKnife(name + "Value", "Formula of " + name + ".", variables, formula, unit);
    }

    // A helper IntSwissKnife, not listed in any category.
    void SwissKnife(const std::string& name, const std::string& toolTip,
                    const std::vector<Variable>& variables, const std::string& formula, const char* unit) {
        // Builds the node without Helper because the tooltip differs, and without Feature, so no
        // category lists it. The formula is written as plain C-like text; AppendEscaped takes care
        // of its special characters when it is rendered.
        Element node = Named("IntSwissKnife", name);
        node.children.push_back(Leaf("ToolTip", toolTip));
        node.children.push_back(Leaf("Visibility", kInvisible));
        for (const Variable& variable : variables) {
            Element v = Leaf("pVariable", variable.node);
            // The leaf text names the node to read, and the Name attribute gives the symbol that
            // stands for it in the formula.
            v.attributes.emplace_back("Name", variable.name);
            node.children.push_back(std::move(v));
        }
        node.children.push_back(Leaf("Formula", formula));
        if (unit) node.children.push_back(Leaf("Unit", unit));
        Push(std::move(node));
    }

    // The selector lists the features whose register it steps.
    void Selects(const std::string& selector, const std::vector<std::string>& features) {
        // Must follow the creation of the selector, as the lookup throws for an unknown name. The
        // names of the selected features are not checked. The reference stays valid because the
        // loop extends only this node's children, not the node list.
        Element& node = model_.nodes[model_.nodeIndex.at(selector)];
        for (const std::string& feature : features) node.children.push_back(Leaf("pSelected", feature));
    }

    size_t AddToCategory(const std::string& category, const std::string& feature) {
        Element line = Leaf("pFeature", feature);
        // Measured at depth 2, since a category is rendered at depth 1 and this line is its child.
        // Returning the size lets the caller decide whether to count it, as Category and Feature
        // do.
        const size_t added = RenderedSize(line, 2);
        model_.categories[model_.categoryIndex.at(category)].children.push_back(std::move(line));
        return added;
    }

private:
    // The order of these calls is the order of the elements in the XML.
    void AddBase(Element& e, const std::string& name, const Doc& doc) {
        e.children.push_back(Leaf("ToolTip", doc.toolTip));
        e.children.push_back(Leaf("Description", doc.description));
        e.children.push_back(Leaf("DisplayName", DisplayNameOf(name)));
        e.children.push_back(Leaf("Visibility", doc.visibility));
        if (doc.isAvailable) e.children.push_back(Leaf("pIsAvailable", doc.isAvailable));
        if (doc.isLocked) e.children.push_back(Leaf("pIsLocked", doc.isLocked));
    }

    // Lists the feature in the current category at once, although the node itself is completed and
    // pushed later by the caller. The features of a category therefore appear in the order in
    // which they are added.
    Element Feature(const char* tag, const std::string& name, const Doc& doc) {
        Element e = Named(tag, name);
        AddBase(e, name, doc);
        if (!current_.empty()) added_ += AddToCategory(current_, name);
        return e;
    }

    // Helper nodes are left out of the categories and marked Invisible, so a user sees the feature
    // but not the register behind it.
    Element Helper(const char* tag, const std::string& name, const std::string& owner) {
        Element e = Named(tag, name);
        e.children.push_back(Leaf("ToolTip", "Register of " + owner + "."));
        e.children.push_back(Leaf("Visibility", kInvisible));
        return e;
    }

    // Takes the finished element, since its size is measured here and children added later, such
    // as those of Selects, are not counted. Names must be unique: with a repeated name both nodes
    // would be written, while the index would point only to the later one.
    void Push(Element e) {
        added_ += RenderedSize(e, 1);
        model_.nodeIndex[e.attributes.front().second] = model_.nodes.size();
        model_.nodes.push_back(std::move(e));
    }

    // Writes the elements common to all register nodes. Address is the base for selector value 0;
    // the host adds the selector's value times Offset by itself.
    void AddRegisterPart(Element& e, const Reg& reg) {
        e.children.push_back(Leaf("Address", Hex(reg.address)));
        if (reg.index) {
            // An index must be an integer node: an enumeration selector steps the address
            // through its own integer register.
            std::string indexNode = reg.index;
            const auto selector = model_.nodeIndex.find(indexNode);
            // TriggerSelector is an enumeration, so registers that it steps refer to
            // TriggerSelectorReg. LUTIndex is an Integer and is named directly. The tag can only
            // be looked up if the selector has already been pushed.
            if (selector != model_.nodeIndex.end() && model_.nodes[selector->second].tag == "Enumeration")
                indexNode += "Reg";
            Element index = Leaf("pIndex", indexNode);
            index.attributes.emplace_back("Offset", Dec(reg.offset));
            e.children.push_back(std::move(index));
        }
        e.children.push_back(Leaf("Length", Dec(reg.length)));
        e.children.push_back(Leaf("AccessMode", reg.access));
        e.children.push_back(Leaf("pPort", "Device"));
        if (reg.cache) e.children.push_back(Leaf("Cachable", reg.cache));
        if (reg.pollingTime) e.children.push_back(Leaf("PollingTime", Dec(reg.pollingTime)));
    }

    // Emits the integer register node of a feature and records its access and default contents.
    // Noting the access first means that an unknown selector throws before a node for the register
    // has been added.
    void IntRegister(const std::string& name, const std::string& owner, const Reg& reg,
                     const std::vector<int64_t>& defaults) {
        NoteAccess(reg);
        const bool masked = reg.lsb >= 0;
        Element node = Helper(masked ? "MaskedIntReg" : "IntReg", name, owner);
        AddRegisterPart(node, reg);
        if (masked) {
            node.children.push_back(Leaf("LSB", Dec(reg.lsb)));
            node.children.push_back(Leaf("MSB", Dec(reg.msb)));
        }
        node.children.push_back(Leaf("Sign", reg.isSigned ? "Signed" : "Unsigned"));
        node.children.push_back(Leaf("Endianess", "LittleEndian"));
        Push(std::move(node));
        ForEachAddress(reg, [&](uint64_t address, size_t i) {
            // One default applies to every address, otherwise there must be one per selector
            // value. The cast keeps the two's complement bits of a negative value, so -1 in four
            // bytes would be stored as FF FF FF FF.
            uint64_t value = static_cast<uint64_t>(defaults[defaults.size() == 1 ? 0 : i]);
            if (masked) {
                const int width = reg.msb - reg.lsb + 1;
                // Cuts the default to the width of the field so that it cannot spill into
                // neighbouring fields. A width of 64 is left alone, because shifting a 64-bit
                // value by 64 is undefined.
                if (width < 64) value &= (uint64_t{1} << width) - 1;
                // Merging keeps the bits that earlier fields of the same register have stored.
                StoreValue(address, reg.length, value << reg.lsb, true);
            } else {
                StoreValue(address, reg.length, value, false);
            }
        });
    }

    // Calls f(address, i) for every address the register takes, i counting the selector's values.
    template <typename F>
    void ForEachAddress(const Reg& reg, F f) {
        // Without a selector there is one address and i is 0, so only the first default is used
        // even if a list holds more.
        if (!reg.index) {
            f(reg.address, 0);
            return;
        }
        // Throws std::out_of_range for a selector that has not been added or whose values were not
        // recorded. Values may have gaps, so the address uses the value itself while i only counts
        // positions.
        const std::vector<int64_t>& values = model_.selectorValues.at(reg.index);
        for (size_t i = 0; i < values.size(); ++i)
            f(reg.address + static_cast<uint64_t>(values[i]) * reg.offset, i);
    }

    void NoteAccess(const Reg& reg) {
        // WO counts as writable, like RW; only RO does not.
        const bool writable = strcmp(reg.access, "RO") != 0;
        ForEachAddress(reg, [&](uint64_t address, size_t) {
            if (!InBlock(address)) return;
            auto found = model_.access.find(address);
            if (found == model_.access.end()) {
                // The length and busyReads of the first feature at an address are kept; later
                // features can only add the writable and command flags.
                model_.access[address] = {reg.length, writable, command_, busyReads_};
            } else {
                // An address that several features share is writable as soon as one of them allows
                // writing. A read-only view of a register therefore does not block writes that
                // another feature needs.
                found->second.writable = found->second.writable || writable;
                found->second.command = found->second.command || command_;
            }
        });
    }

    // The end address is exclusive. A register outside the block still gets its XML nodes, but
    // neither a default nor an access rule.
    static bool InBlock(uint64_t address) {
        return address >= kDescriptionRegisterBase && address < kDescriptionRegisterEnd;
    }

    // Writes the value low byte first, to match the LittleEndian given in the register nodes. With
    // merge the bits are added to what is stored, which suits bit fields; without it the previous
    // contents are replaced. Merging only sets bits, so two fields that overlap would mix.
    void StoreValue(uint64_t address, uint32_t length, uint64_t value, bool merge) {
        if (!InBlock(address)) return;  // identification and baud registers are the camera's own
        std::vector<uint8_t>& bytes = model_.defaults[address];
        // A new map entry is an empty vector whose size differs from length, so the first field of
        // a register also starts from zeros.
        if (bytes.size() != length || !merge) bytes.assign(length, 0);
        // A register longer than eight bytes keeps zeros above the value, since a uint64_t has no
        // more bytes to give.
        for (uint32_t i = 0; i < length && i < 8; ++i) bytes[i] |= static_cast<uint8_t>(value >> (8 * i));
    }

    void StoreBytes(uint64_t address, const std::vector<uint8_t>& bytes) {
        if (InBlock(address)) model_.defaults[address] = bytes;
    }

    // Held by reference, so the Model must outlive the Builder.
    Model& model_;
    // The category that receives the next feature. It is empty in a new Builder, and Feature then
    // creates a node that no category lists.
    std::string current_;
    size_t added_ = 0;
    bool command_ = false;    // the register being added belongs to a command
    uint32_t busyReads_ = 0;
};

// ---- The camera's features -----------------------------------------------------------------------

const std::vector<Entry> kOffOnceContinuous = {
    {"Off", 0, "The automatic function is off; the value is set by hand."},
    {"Once", 1, "The value is adjusted once, then the function returns to Off."},
    {"Continuous", 2, "The value is adjusted all the time while acquisition runs."},
};

// Shared by TriggerActivation and TimerTriggerActivation; a changed value here changes both
// registers.
const std::vector<Entry> kActivations = {
    {"RisingEdge", 0, "Acts on the rising edge of the signal."},
    {"FallingEdge", 1, "Acts on the falling edge of the signal."},
    {"AnyEdge", 2, "Acts on both edges of the signal."},
    {"LevelHigh", 3, "Acts while the signal is high."},
    {"LevelLow", 4, "Acts while the signal is low."},
};

// Used both for the PixelFormat entries and, in the case of kMono8, for its default, which keeps
// the default equal to an existing entry.
const int64_t kMono8 = 0x01080001;
const int64_t kMono10 = 0x01100003;
const int64_t kMono12 = 0x01100005;

// Adds the texts and states that describe the device. Several strings sit at low addresses such as
// 0x208 and others from 0x10000 on; whether a default is recorded for them depends only on
// InBlock. Each later function of this kind follows the same pattern of one category first and
// then its features.
void AddDeviceControl(Builder& b) {
    b.Category(
        "DeviceControl", "Root",
        {"Identification and general control of the camera.",
         "Features that identify the camera (vendor, model, versions, serial number), report its state "
         "and reset it.",
         kBeginner});
    b.String(
        "DeviceVendorName",
        {"Name of the camera's manufacturer.",
         "Name of the manufacturer of the camera, as stored in the camera's non-volatile memory.", kBeginner},
        RO({0x10000, 32}), "Zelvar");
    b.String(
        "DeviceModelName",
        {"Model name of the camera.",
         "Model name of the camera, for example RQ5-4096M-CL: the sensor width in pixels, M for a monochrome "
         "sensor, and the interface. Read from the camera's model name identification register.",
         kBeginner},
        RO({0x208, 32}), "");
    b.String(
        "DeviceFamilyName",
        {"Product family of the camera.", "Name of the product family the camera belongs to.", kBeginner},
        RO({0x10020, 32}), "RQ5");
    b.String("DeviceManufacturerInfo",
             {"Additional information from the manufacturer.",
              "Free text from the manufacturer about this camera, such as the sensor type and the factory "
              "options.",
              kExpert},
             RO({0x10040, 64}), "RQ5 line-scan camera, 4096 pixels, Camera Link");
    b.String(
        "DeviceVersion",
        {"Version of the camera.",
         "Version of the camera as a whole, which changes with the firmware package installed. Read from the "
         "camera's version identification register.",
         kBeginner},
        RO({0x408, 32}), "");
    b.String(
        "DeviceFirmwareVersion",
        {"Version text of the camera's firmware.",
         "Full version text of the firmware running in the camera, with build date and the version of the "
         "FPGA configuration.",
         kBeginner},
        RO({0x308, 236}), "");
    b.String(
        "DeviceID",
        {"Serial number of the camera.",
         "Serial number of the camera, unique among all cameras of the manufacturer. Printed on the camera's "
         "label as well.",
         kBeginner},
        RO({0x508, 32}), "");
    // The register has 16 bytes, which leaves room for the 15 characters promised in the text and
    // a terminating zero.
    b.String("DeviceUserID",
             {"Name of the camera chosen by the user.",
              "A name for the camera that the user can choose, up to 15 characters, to tell several cameras "
              "of one "
              "system apart. Kept in non-volatile memory.",
              kBeginner},
             {0x10080, 16}, "");
    b.Enumeration(
        "DeviceScanType",
        {"Scan type of the sensor.",
         "Selects whether the camera delivers single lines (line-scan) or frames made of a fixed number "
         "of lines (area-scan). In area-scan mode Height gives the lines per frame.",
         kExpert},
        {0x10090},
        {{"Areascan", 0, "Frames of Height lines are delivered."},
         {"Linescan", 1, "Single lines are delivered, each started by a line trigger."}},
        {1});
    b.Enumeration("DeviceTemperatureSelector",
                  {"Selects the temperature sensor that DeviceTemperature reads.",
                   "Selects the place in the camera whose temperature DeviceTemperature reports.", kExpert},
                  {0x10094},
                  {{"Sensor", 0, "Temperature at the image sensor."},
                   {"Mainboard", 1, "Temperature at the main board next to the FPGA."}},
                  {0});
    // Two 4-byte floats, at 0x100A0 for Sensor and 0x100A4 for Mainboard. The selector above must
    // come first, because the register takes its addresses from the selector's entries.
    b.Float(
        "DeviceTemperature",
        {"Temperature of the selected sensor in degrees Celsius.",
         "Temperature at the place chosen by DeviceTemperatureSelector, in degrees Celsius, updated once a "
         "second. Above 75 degrees Celsius the camera reports an overheat status.",
         kExpert},
        Volatile(Indexed(RO({0x100A0}), "DeviceTemperatureSelector", 4)), "-40.0", "120.0", "C",
        {41.5, 36.25});
    b.Selects("DeviceTemperatureSelector", {"DeviceTemperature"});
    b.Integer("DeviceUptime",
              {"Time since the camera was powered up, in seconds.",
               "Seconds since the camera was last powered up or reset.", kGuru},
              Volatile(RO({0x10098})), 0, 4294967295LL, 1, {3600}, "s", "PureNumber");
    b.Enumeration("DeviceIndicatorMode",
                  {"Behaviour of the status LED on the back of the camera.",
                   "Chooses what the status LED on the rear panel shows.", kExpert},
                  {0x1009C},
                  {{"Inactive", 0, "The LED stays dark."},
                   {"Active", 1, "The LED shows power, acquisition and error states."},
                   {"ErrorStatus", 2, "The LED lights only when an error is present."}},
                  {1});
    b.Integer(
        "DeviceSFNCVersionMajor",
        {"Major version of the feature naming convention that the camera follows.",
         "Major version of the standard feature naming convention that the names of this description follow.",
         kGuru},
        RO({0x100B0}), 0, 255, 1, {1}, nullptr, "PureNumber");
    b.Integer(
        "DeviceSFNCVersionMinor",
        {"Minor version of the feature naming convention that the camera follows.",
         "Minor version of the standard feature naming convention that the names of this description follow.",
         kGuru},
        RO({0x100B4}), 0, 255, 1, {5}, nullptr, "PureNumber");
    b.Integer(
        "DeviceSFNCVersionSubMinor",
        {"Sub-minor version of the feature naming convention that the camera follows.",
         "Sub-minor version of the standard feature naming convention that the names of this description "
         "follow.",
         kGuru},
        RO({0x100B8}), 0, 255, 1, {0}, nullptr, "PureNumber");
    b.Command(
        "DeviceReset",
        {"Resets the camera.",
         "Resets the camera as a power cycle does. The camera stops answering for about two seconds and then "
         "starts at 9600 bit/s with the settings of the user set chosen by UserSetDefault.",
         kGuru},
        WO({0x100C0}));
}

// The address of Width comes from the options, while the other registers here have fixed
// addresses.
void AddImageFormatControl(Builder& b, uint64_t widthAddress) {
    b.Category(
        "ImageFormatControl", "Root",
        {"Size, position and pixel format of the image.",
         "Features that set the region of the sensor that is read out, binning and mirroring, and the format "
         "of the pixels delivered over Camera Link.",
         kBeginner});
    b.Integer("SensorWidth",
              {"Number of effective pixels of the sensor line.",
               "Number of effective pixels of the sensor in horizontal direction.", kExpert},
              RO({0x10400}), 4096, 4096, 1, {4096}, "px", "PureNumber");
    b.Integer("SensorHeight",
              {"Number of effective lines of the sensor.",
               "Number of effective sensor lines; a line-scan sensor has one.", kExpert},
              RO({0x10404}), 1, 1, 1, {1}, "px", "PureNumber");
    // Uncached because the camera changes it itself when binning changes. Width and OffsetX take
    // their limits from it, so a stale value would let the host offer settings that no longer fit.
    b.Integer(
        "WidthMax",
        {"Largest width that the current settings allow.",
         "Largest value of Width with the current binning; it shrinks when BinningHorizontal is raised.",
         kExpert},
        Volatile(RO({0x10408})), 16, 4096, 16, {4096}, "px", "PureNumber");
    b.Integer(
        "HeightMax",
        {"Largest number of lines per frame.",
         "Largest value of Height, the number of lines that make one frame in area-scan mode.", kExpert},
        RO({0x1040C}), 1, 65535, 1, {65535}, "px", "PureNumber");
    // The 0 given as the maximum never reaches the XML, since pMax names WidthMaxAtOffsetX. With
    // WidthMax 4096 and OffsetX 1024 that formula allows widths up to 3072.
    b.Integer(
        "Width",
        {"Width of the image in pixels.",
         "Number of pixels of each line delivered, in steps of 16. Together with OffsetX it sets the region "
         "of the sensor line that is read out; OffsetX plus Width cannot exceed WidthMax. Cannot be changed "
         "while TLParamsLocked is set.",
         kBeginner, nullptr, "TLParamsLocked"},
        {widthAddress}, 16, 0, 16, {4096}, "px", "Linear", "WidthMaxAtOffsetX");
    b.Integer(
        "Height",
        {"Number of lines per frame.",
         "Number of lines that make one frame. In line-scan mode the camera delivers single lines and Height "
         "is 1. Cannot be changed while TLParamsLocked is set.",
         kBeginner, nullptr, "TLParamsLocked"},
        {0x10414}, 1, 0, 1, {1}, "px", "Linear", "HeightMax");
    // OffsetX plus Width stays within WidthMax: each one's largest value is what the other leaves.
    // The formulas read the other one's register, not its feature: Width's range then does not
    // depend on OffsetX's range, which depends on Width's, and no evaluator sees a cycle.
    b.SwissKnife("WidthMaxAtOffsetX", "Largest width that the current offset allows.",
                 {{"WMAX", "WidthMax"}, {"OX", "OffsetXReg"}}, "WMAX - OX", "px");
    // At the default width of 4096 this gives 0, so the width has to be reduced before the region
    // can be moved; at a width of 1024 the offset may go up to 3072.
    b.SwissKnife("OffsetXMax", "Largest offset that the current width allows.",
                 {{"WMAX", "WidthMax"}, {"W", "WidthReg"}}, "WMAX - W", "px");
    b.Integer(
        "OffsetX",
        {"Horizontal offset of the region read out, in pixels.",
         "Position of the first pixel read out, counted from the left end of the sensor, in steps of 16. "
         "OffsetX plus Width cannot exceed WidthMax.",
         kBeginner},
        {0x10418}, 0, 0, 16, {0}, "px", "Linear", "OffsetXMax");
    b.Boolean(
        "ReverseX",
        {"Mirrors the line horizontally.",
         "Delivers the pixels of each line from right to left, for cameras mounted the other way round.",
         kExpert},
        {0x1041C}, {0});
    b.Boolean("ReverseY",
              {"Reverses the line order within a frame.",
               "In area-scan mode, delivers the lines of each frame in reverse order.", kExpert},
              {0x10420}, {0});
    b.Integer(
        "BinningHorizontal",
        {"Number of adjacent pixels combined horizontally.",
         "Number of neighbouring pixels that are combined into one, 1 (off), 2 or 4. WidthMax shrinks by the "
         "same factor.",
         kExpert, nullptr, "TLParamsLocked"},
        {0x10424}, 1, 4, 1, {1}, nullptr, "PureNumber");
    b.Enumeration("BinningHorizontalMode",
                  {"How binned pixels are combined.",
                   "Chooses whether horizontally binned pixels are added up or averaged.", kExpert},
                  {0x10428},
                  {{"Sum", 0, "The values of the binned pixels are added up."},
                   {"Average", 1, "The values of the binned pixels are averaged."}},
                  {1});
    b.Integer(
        "BinningVertical",
        {"Number of lines combined.",
         "Number of successive lines combined into one, 1 (off) or 2; halves the line rate at 2.", kExpert},
        {0x1042C}, 1, 2, 1, {1}, nullptr, "PureNumber");
    // The defaults of PixelSize and PixelDynamicRangeMax below, 8 bits and 255, belong to Mono8.
    // Changing the default format here means changing those two as well, or the register contents
    // contradict each other at start.
    b.Enumeration(
        "PixelFormat",
        {"Format of the pixels delivered.",
         "Format of the pixel data delivered over Camera Link. The sensor digitises with 12 bits; Mono8 and "
         "Mono10 deliver the upper bits. Cannot be changed while TLParamsLocked is set.",
         kBeginner, nullptr, "TLParamsLocked"},
        {0x10430},
        {{"Mono8", kMono8, "8 bits per pixel."},
         {"Mono10", kMono10, "10 bits per pixel in 16-bit containers."},
         {"Mono12", kMono12, "12 bits per pixel in 16-bit containers."}},
        {kMono8});
    b.Enumeration(
        "PixelSize",
        {"Number of bits per pixel delivered.",
         "Total number of bits that one pixel occupies in the data delivered, following PixelFormat.",
         kExpert},
        Volatile(RO({0x10434})), {{"Bpp8", 8, "8 bits per pixel."}, {"Bpp16", 16, "16 bits per pixel."}},
        {8});
    b.Enumeration("PixelColorFilter",
                  {"Color filter of the sensor.",
                   "Type of color filter on the sensor; the RQ5 M models have none.", kExpert},
                  RO({0x10438}), {{"None", 0, "No color filter."}}, {0});
    b.Integer("PixelDynamicRangeMin",
              {"Smallest value a pixel can take.",
               "Smallest value that a pixel of the current format can take.", kGuru},
              Volatile(RO({0x1043C})), 0, 65535, 1, {0}, nullptr, "PureNumber");
    b.Integer("PixelDynamicRangeMax",
              {"Largest value a pixel can take.",
               "Largest value that a pixel of the current format can take.", kGuru},
              Volatile(RO({0x10440})), 0, 65535, 1, {255}, nullptr, "PureNumber");
}

// The line period register counts 10 ns steps: 1250 (80 kHz) to 1000000 (100 Hz), and the Float's
// Min and Max are exactly 1e8 over those ends. A rate written becomes the nearest period, as the
// camera itself rounds. Hosts differ in how they turn a converter's result into an integer for its
// target, some rounding to the nearest and some truncating; FormulaTo therefore rounds by itself
// (half up, TRUNC of the value plus 0.5, the rate being positive) and hands on a whole number, which
// both ways leave as it is. Adding 0.5 alone would serve only the truncating hosts and put the
// rounding ones one step off.
const RawRange kLinePeriodRange = {1250, 1000000, "Decreasing"};

// Adds the acquisition, trigger and exposure features. Registers per trigger are laid out in
// blocks, one after the other, and the address arithmetic below depends on the number of registers
// and of triggers.
void AddAcquisitionControl(Builder& b) {
    b.Category(
        "AcquisitionControl", "Root",
        {"Acquisition, line rate, triggers and exposure.",
         "Features that start and stop the acquisition, set the line rate and the exposure, and configure "
         "the triggers that start lines, frames and exposures.",
         kBeginner});
    b.Enumeration(
        "AcquisitionMode",
        {"How many frames one AcquisitionStart acquires.",
         "Sets whether the camera acquires until AcquisitionStop, one frame, or AcquisitionFrameCount "
         "frames after AcquisitionStart.",
         kBeginner},
        {0x10800},
        {{"Continuous", 0, "Acquires until AcquisitionStop."},
         {"SingleFrame", 1, "Acquires one frame."},
         {"MultiFrame", 2, "Acquires AcquisitionFrameCount frames."}},
        {0});
    b.Command(
        "AcquisitionStart",
        {"Starts the acquisition.",
         "Starts the acquisition in the mode set by AcquisitionMode. Sets TLParamsLocked while running.",
         kBeginner},
        WO({0x10804}));
    b.Command("AcquisitionStop",
              {"Stops the acquisition at the end of the current frame.",
               "Stops the acquisition once the frame being acquired is complete.", kBeginner},
              WO({0x10808}));
    b.Command("AcquisitionAbort",
              {"Stops the acquisition at once.",
               "Stops the acquisition immediately; a frame being acquired is not completed.", kExpert},
              WO({0x1080C}));
    b.Integer(
        "AcquisitionFrameCount",
        {"Number of frames acquired in MultiFrame mode.",
         "Number of frames acquired after AcquisitionStart when AcquisitionMode is MultiFrame.", kBeginner},
        {0x10810}, 1, 65535, 1, {1}, nullptr, "Linear");
    // The register holds the period, so a higher rate means a smaller value. The default 10000 is
    // 10000 steps of 10 ns, or 100 microseconds, which reads as 10000 Hz. Writing 70000 Hz gives
    // 1428.57, plus 0.5 and truncated 1429, which reads back as about 69979.0 Hz.
    b.ConvertedFloat(
        "AcquisitionLineRate",
        {"Line rate of the free-running camera, in lines per second.",
         "Number of lines per second when the line trigger is off and AcquisitionLineRateEnable is set. "
         "The camera keeps the line period in steps of 10 ns, so the rate read back may differ slightly "
         "from the rate written.",
         kBeginner},
        {0x10814}, "100.0", "80000.0", "Hz", "100000000 / TO", "TRUNC(100000000 / FROM + 0.5)", {10000},
        nullptr, &kLinePeriodRange);
    b.Boolean(
        "AcquisitionLineRateEnable",
        {"Makes AcquisitionLineRate set the line rate.",
         "When set, the free-running camera acquires lines at AcquisitionLineRate; otherwise as fast as the "
         "exposure time allows.",
         kExpert},
        {0x10818}, {1});
    b.Float("AcquisitionFrameRate",
            {"Frame rate in area-scan mode, in frames per second.",
             "Number of frames per second when DeviceScanType is Areascan and the frame trigger is off.",
             kExpert},
            {0x1081C}, "1.0", "1000.0", "Hz", {50.0});
    b.Enumeration("AcquisitionStatusSelector",
                  {"Selects the status that AcquisitionStatus reports.",
                   "Selects the acquisition state that AcquisitionStatus reads.", kExpert},
                  {0x10820},
                  {{"AcquisitionActive", 0, "The acquisition is running."},
                   {"AcquisitionTriggerWait", 1, "The camera waits for an acquisition trigger."},
                   {"FrameActive", 2, "A frame is being acquired."},
                   {"LineTriggerWait", 3, "The camera waits for a line trigger."}},
                  {0});
    // One register per status, at 0x10830 to 0x1083C. TriggerSelector follows directly at 0x10840,
    // so a fifth status entry would land on it.
    b.Boolean("AcquisitionStatus",
              {"State chosen by AcquisitionStatusSelector.",
               "Reads whether the state chosen by AcquisitionStatusSelector is present.", kExpert},
              Volatile(Indexed(RO({0x10830}), "AcquisitionStatusSelector", 4)), {0});
    b.Selects("AcquisitionStatusSelector", {"AcquisitionStatus"});

    b.Enumeration("TriggerSelector",
                  {"Selects the trigger that the trigger features configure.",
                   "Selects the trigger that TriggerMode, TriggerSource, TriggerActivation, TriggerDelay and "
                   "TriggerSoftware act on.",
                   kBeginner},
                  {0x10840},
                  {{"LineStart", 0, "Starts the acquisition of one line."},
                   {"FrameStart", 1, "Starts the acquisition of one frame."},
                   {"ExposureStart", 2, "Starts the exposure."},
                   {"ExposureActive", 3, "Controls the length of the exposure."}},
                  {0});
    // Each trigger owns 16 bytes holding four registers: mode, source, activation and delay.
    // LineStart begins at 0x10880 and FrameStart at 0x10890. A further register per trigger would
    // run into the next trigger's mode unless the step grows.
    const Reg trigger = Indexed({0x10880}, "TriggerSelector", 16);
    Reg at = trigger;
    b.Enumeration(
        "TriggerMode",
        {"Turns the selected trigger on or off.",
         "When on, the event chosen by TriggerSelector waits for the signal chosen by TriggerSource.",
         kBeginner},
        at, {{"Off", 0, "The trigger is off; the camera runs freely."}, {"On", 1, "The trigger is on."}},
        {0});
    // Moves on to the next register of the block; the selector and the step stay in the copied
    // Reg. The order of the calls therefore fixes the layout.
    at.address += 4;
    // The default list has one value per trigger, in the order of TriggerSelector: LineStart
    // starts on CC1 and the others on Line0. A new selector entry needs a further value here,
    // because the lists are read by position without a bounds check.
    b.Enumeration(
        "TriggerSource",
        {"Signal that releases the selected trigger.",
         "Source of the signal for the trigger chosen by TriggerSelector: an input line, a Camera Link "
         "control line, software, a counter, a timer or the encoder.",
         kBeginner},
        at,
        {{"Line0", 0, "Input line 0."},
         {"Line1", 1, "Input line 1."},
         {"Line2", 2, "Line 2."},
         {"Line3", 3, "Line 3."},
         {"CC1", 4, "Camera Link control line CC1."},
         {"CC2", 5, "Camera Link control line CC2."},
         {"Software", 8, "The TriggerSoftware command."},
         {"Counter0End", 16, "The end of counter 0."},
         {"Timer0End", 20, "The end of timer 0."},
         {"Encoder0", 24, "The output of the shaft encoder interface."}},
        {4, 0, 0, 0});
    at.address += 4;
    // ExposureActive, the last of the four, starts with LevelHigh because it follows the length of
    // the signal, while the others start with RisingEdge.
    b.Enumeration(
        "TriggerActivation",
        {"Edge or level of the trigger signal that acts.",
         "Which edge or level of the trigger source releases the trigger chosen by TriggerSelector.",
         kExpert},
        at, kActivations, {0, 0, 0, 3});
    at.address += 4;
    // The register counts steps of 10 ns, so 2.5 microseconds is stored as 250.
    b.ConvertedFloat(
        "TriggerDelay",
        {"Delay between the trigger signal and its action, in microseconds.",
         "Time from the trigger signal to the start of the action, in microseconds, in steps of 10 ns.",
         kExpert},
        at, "0.0", "10000000.0", "us", "TO / 100", "FROM * 100", {0});
    // Has its own row of four registers from 0x108C0 to 0x108CC, stepped by 4 instead of 16. It
    // starts right where the four trigger blocks end, so a fifth trigger needs other addresses.
    b.Command(
        "TriggerSoftware",
        {"Releases the selected trigger by software.",
         "Releases the trigger chosen by TriggerSelector when its TriggerSource is Software.", kBeginner},
        Indexed(WO({0x108C0}), "TriggerSelector", 4));
    b.Selects("TriggerSelector",
              {"TriggerMode", "TriggerSource", "TriggerActivation", "TriggerDelay", "TriggerSoftware"});

    b.Enumeration(
        "ExposureMode",
        {"How the exposure time is set.",
         "Sets whether the exposure lasts ExposureTime or as long as the ExposureActive trigger signal.",
         kExpert},
        {0x108D0},
        {{"Off", 0, "The sensor is exposed for the whole line period."},
         {"Timed", 1, "The exposure lasts ExposureTime."},
         {"TriggerWidth", 2, "The exposure lasts as long as the trigger signal."}},
        {1});
    // Both formulas pass the number through, so the register counts whole microseconds and the
    // default is 50 microseconds.
    b.ConvertedFloat(
        "ExposureTime",
        {"Exposure time in microseconds.",
         "Exposure time of each line in microseconds when ExposureMode is Timed. It cannot be longer "
         "than the line period less 1.5 microseconds.",
         kBeginner},
        {0x108D4}, "2.0", "1000000.0", "us", "TO", "FROM", {50});
    b.Enumeration("ExposureAuto",
                  {"Automatic exposure control.",
                   "Lets the camera adjust ExposureTime to the scene brightness.", kBeginner},
                  {0x108D8}, kOffOnceContinuous, {0});
}

void AddAnalogControl(Builder& b) {
    b.Category("AnalogControl", "Root",
               {"Gain, black level and gamma.",
                "Features that amplify the sensor signal, set its black level and shape the response curve.",
                kBeginner});
    b.Enumeration(
        "GainSelector",
        {"Selects the gain that Gain sets.",
         "Selects which amplification stage Gain sets: all stages together, the analog or the digital one.",
         kBeginner},
        {0x10C00},
        {{"All", 0, "Analog and digital gain together."},
         {"AnalogAll", 1, "The analog gain of the sensor."},
         {"DigitalAll", 2, "The digital gain in the FPGA."}},
        {0});
    // A raw step of 1 is 0.01 dB, which is also the increment given to the host; the full range of
    // 24 dB is 2400. Each gain stage keeps its own register, at 0x10C10, 0x10C14 and 0x10C18.
    b.ConvertedFloat(
        "Gain",
        {"Gain in dB.", "Amplification of the stage chosen by GainSelector, in dB, in steps of 0.01 dB.",
         kBeginner},
        Indexed({0x10C10}, "GainSelector", 4), "0.0", "24.0", "dB", "TO / 100", "FROM * 100", {0}, "0.01");
    b.Selects("GainSelector", {"Gain"});
    b.Enumeration(
        "GainAuto",
        {"Automatic gain control.", "Lets the camera adjust the gain to the scene brightness.", kBeginner},
        {0x10C04}, kOffOnceContinuous, {0});
    b.Enumeration("BlackLevelSelector",
                  {"Selects the black level that BlackLevel sets.",
                   "Selects which black level BlackLevel sets.", kExpert},
                  {0x10C08}, {{"All", 0, "The black level of all pixels."}}, {0});
    // Although it belongs to a selector, the register is not indexed, as the selector has a single
    // entry. The default 64 is 4.0 gray values, and the upper limit of 64.0 is stored as 1024.
    b.ConvertedFloat(
        "BlackLevel",
        {"Black level in gray values.",
         "Offset added to every pixel, in gray values of the 12-bit sensor data, in steps of 1/16.", kExpert},
        {0x10C0C}, "0.0", "64.0", "DN", "TO / 16", "FROM * 16", {64});
    b.Selects("BlackLevelSelector", {"BlackLevel"});
    b.Float("Gamma",
            {"Gamma correction.",
             "Exponent of the gamma correction applied to every pixel; 1.0 turns it off.", kExpert},
            {0x10C20}, "0.25", "4.0", nullptr, {1.0});
    b.Integer(
        "DigitalShift",
        {"Shifts the pixel data to the left.",
         "Multiplies the pixel data by two to the power of this value before it is cut to the output format.",
         kExpert},
        {0x10C24}, 0, 4, 1, {0}, nullptr, "Linear");
}

// The per-line lists of defaults here have eight values, in the order of LineSelector: Line0 to
// Line3, then CC1 to CC4.
void AddDigitalIOControl(Builder& b) {
    b.Category(
        "DigitalIOControl", "Root",
        {"Input and output lines.",
         "Features that configure the camera's I/O lines and the Camera Link control lines CC1 to CC4.",
         kBeginner});
    b.Enumeration(
        "LineSelector",
        {"Selects the line that the line features configure.",
         "Selects the physical line that LineMode, LineInverter, LineSource, LineDebouncerTime, LineFormat "
         "and LineStatus act on.",
         kBeginner},
        {0x11000},
        {{"Line0", 0, "Opto-coupled input line 0."},
         {"Line1", 1, "Opto-coupled input line 1."},
         {"Line2", 2, "TTL line 2."},
         {"Line3", 3, "TTL line 3."},
         {"CC1", 4, "Camera Link control line CC1."},
         {"CC2", 5, "Camera Link control line CC2."},
         {"CC3", 6, "Camera Link control line CC3."},
         {"CC4", 7, "Camera Link control line CC4."}},
        {0});
    // Eight lines of 16 bytes fill 0x11040 to 0x110BF with mode, inverter, source and debounce
    // time. LineFormat no longer fits into the block, so it has its own row from 0x110C0, which
    // ends where UserOutputValue begins at 0x110E0.
    Reg at = Indexed({0x11040}, "LineSelector", 16);
    b.Enumeration(
        "LineMode",
        {"Direction of the selected line.", "Whether the selected line is an input or an output.", kBeginner},
        at, {{"Input", 0, "The line is an input."}, {"Output", 1, "The line is an output."}},
        {0, 0, 1, 1, 0, 0, 0, 0});
    at.address += 4;
    b.Boolean("LineInverter",
              {"Inverts the selected line.", "Inverts the electrical signal of the selected line.", kExpert},
              at, {0});
    at.address += 4;
    // Line2 starts with ExposureActive and Line3 with UserOutput0. These are the two lines whose
    // LineMode starts as Output, so the source has a meaning there.
    b.Enumeration("LineSource",
                  {"Signal put out on the selected output line.",
                   "The internal signal that drives the selected line when its LineMode is Output.", kExpert},
                  at,
                  {{"Off", 0, "The line stays low."},
                   {"ExposureActive", 1, "High while the sensor is exposed."},
                   {"FrameActive", 2, "High while a frame is acquired."},
                   {"LineActive", 3, "High while a line is read out."},
                   {"Timer0Active", 4, "High while timer 0 runs."},
                   {"Counter0Active", 5, "High while counter 0 counts."},
                   {"UserOutput0", 8, "The value of user output 0."},
                   {"UserOutput1", 9, "The value of user output 1."},
                   {"UserOutput2", 10, "The value of user output 2."},
                   {"UserOutput3", 11, "The value of user output 3."}},
                  {0, 0, 1, 8, 0, 0, 0, 0});
    at.address += 4;
    // Steps of 0.1 microseconds: the default 10 is 1 microsecond, and the upper limit of 5000.0 is
    // stored as 50000.
    b.ConvertedFloat(
        "LineDebouncerTime",
        {"Debounce time of the selected input line, in microseconds.",
         "Shortest time a level must last on the selected input line to count, in microseconds, in "
         "steps of 0.1 microseconds.",
         kExpert},
        at, "0.0", "5000.0", "us", "TO / 10", "FROM * 10", {10});
    b.Enumeration(
        "LineFormat",
        {"Electrical format of the selected line.", "Electrical interface of the selected line.", kExpert},
        Indexed(RO({0x110C0}), "LineSelector", 4),
        {{"TTL", 0, "TTL levels."},
         {"LVDS", 1, "Low-voltage differential signalling."},
         {"OptoCoupled", 2, "Opto-coupled input."},
         {"RS422", 3, "RS-422 differential levels."}},
        {2, 2, 0, 0, 1, 1, 1, 1});
    b.Integer("LineStatusAll",
              {"Levels of all lines as a bit field.",
               "Current levels of all lines, one bit per line: bit 0 is Line0, bit 7 is CC4.", kExpert},
              Volatile(RO({0x11004})), 0, 255, 1, {3}, nullptr, "HexNumber");
    b.ComputedBoolean(
        "LineStatus",
        {"Level of the selected line.", "Current level of the line chosen by LineSelector.", kExpert},
        {{"ALL", "LineStatusAll"}, {"SEL", "LineSelector"}}, "(ALL >> SEL) & 1");
    b.Selects("LineSelector",
              {"LineMode", "LineInverter", "LineSource", "LineDebouncerTime", "LineFormat", "LineStatus"});
    b.Enumeration("UserOutputSelector",
                  {"Selects the user output that UserOutputValue sets.",
                   "Selects the user output bit that UserOutputValue sets.", kExpert},
                  {0x11008},
                  {{"UserOutput0", 0, "User output 0."},
                   {"UserOutput1", 1, "User output 1."},
                   {"UserOutput2", 2, "User output 2."},
                   {"UserOutput3", 3, "User output 3."}},
                  {0});
    b.Boolean(
        "UserOutputValue",
        {"Value of the selected user output.",
         "Value of the user output chosen by UserOutputSelector, put out on every line whose LineSource is "
         "that output.",
         kExpert},
        Indexed({0x110E0}, "UserOutputSelector", 4), {0});
    b.Selects("UserOutputSelector", {"UserOutputValue"});
}

void AddEncoderControl(Builder& b) {
    b.Category(
        "EncoderControl", "Root",
        {"Shaft encoder interface.",
         "Features of the quadrature encoder interface that derives line triggers from the motion of a "
         "conveyor or a web.",
         kExpert});
    // Five features share this one 4-byte register as bit fields. Their defaults combine by OR: 1
    // for source A, 2 shifted by 4, 1 shifted by 12 and 1 shifted by 16 make 0x00011021, stored as
    // 21 10 01 00. New fields must use bits that are still free, such as 10 and 11.
    const Reg config = {0x11200};
    b.Enumeration(
        "EncoderSourceA",
        {"Line that carries encoder track A.", "Input line wired to track A of the encoder.", kExpert},
        Bits(config, 0, 3),
        {{"Off", 0, "Not connected."},
         {"Line0", 1, "Line 0."},
         {"Line1", 2, "Line 1."},
         {"Line2", 3, "Line 2."},
         {"Line3", 4, "Line 3."}},
        {1});
    b.Enumeration(
        "EncoderSourceB",
        {"Line that carries encoder track B.", "Input line wired to track B of the encoder.", kExpert},
        Bits(config, 4, 7),
        {{"Off", 0, "Not connected."},
         {"Line0", 1, "Line 0."},
         {"Line1", 2, "Line 1."},
         {"Line2", 3, "Line 2."},
         {"Line3", 4, "Line 3."}},
        {2});
    b.Enumeration(
        "EncoderMode",
        {"Counting mode of the encoder interface.",
         "Whether one position step is counted per full cycle of both tracks or per edge.", kExpert},
        Bits(config, 8, 9),
        {{"FourPhase", 0, "One step per full cycle of tracks A and B."},
         {"HighResolution", 1, "One step per edge of either track."}},
        {0});
    b.Enumeration("EncoderOutputMode",
                  {"When the encoder interface sends a pulse.",
                   "The motion that makes the encoder interface send a pulse to the trigger logic.", kExpert},
                  Bits(config, 12, 15),
                  {{"Off", 0, "No pulses."},
                   {"PositionUp", 1, "A pulse per step forward to a new position."},
                   {"PositionDown", 2, "A pulse per step backward to a new position."},
                   {"DirectionUp", 3, "A pulse per step forward."},
                   {"DirectionDown", 4, "A pulse per step backward."},
                   {"Motion", 5, "A pulse per step in either direction."}},
                  {1});
    // Occupies 16 bits, which is exactly enough for the maximum of 65535.
    b.Integer("EncoderDivider",
              {"Number of encoder steps per pulse.",
               "The encoder interface sends one pulse every this many steps.", kExpert},
              Bits(config, 16, 31), 1, 65535, 1, {1}, nullptr, "Linear");
    // Signed, so that moving backwards from 0 gives negative positions. The range is far too wide
    // to be recorded as selector values.
    b.Integer("EncoderValue",
              {"Current encoder position.", "Position counted by the encoder interface since the last reset.",
               kExpert},
              Volatile(Signed(RO({0x11204}))), -2147483648LL, 2147483647LL, 1, {0}, nullptr, "PureNumber");
    b.Command("EncoderReset", {"Sets the encoder position to 0.", "Sets EncoderValue to 0.", kExpert},
              WO({0x11208}));
}

void AddCounterAndTimerControl(Builder& b) {
    b.Category(
        "CounterAndTimerControl", "Root",
        {"Counters and timers.",
         "Features of the two event counters and the two timers that can drive output lines and triggers.",
         kExpert});
    b.Enumeration("CounterSelector",
                  {"Selects the counter that the counter features configure.",
                   "Selects the counter that the counter features act on.", kExpert},
                  {0x11400}, {{"Counter0", 0, "Counter 0."}, {"Counter1", 1, "Counter 1."}}, {0});
    // Seven registers of 4 bytes take 28 of the 32 bytes per counter, so one more fits before the
    // step has to grow. Counter0 begins at 0x11420 and Counter1 at 0x11440.
    Reg at = Indexed({0x11420}, "CounterSelector", 32);
    b.Enumeration("CounterEventSource",
                  {"Event that the selected counter counts.",
                   "The event that increments the selected counter.", kExpert},
                  at,
                  {{"Off", 0, "The counter is stopped."},
                   {"LineStart", 1, "Each line start."},
                   {"FrameStart", 2, "Each frame start."},
                   {"Line0", 8, "Edges on line 0."},
                   {"Line1", 9, "Edges on line 1."},
                   {"Encoder0", 16, "Pulses of the encoder interface."}},
                  {1, 0});
    at.address += 4;
    b.Enumeration("CounterEventActivation",
                  {"Edge of the event signal that counts.",
                   "Which edge of the event signal increments the counter.", kExpert},
                  at,
                  {{"RisingEdge", 0, "Rising edges."},
                   {"FallingEdge", 1, "Falling edges."},
                   {"AnyEdge", 2, "Both edges."}},
                  {0});
    at.address += 4;
    b.Enumeration("CounterResetSource",
                  {"Signal that resets the selected counter.",
                   "The signal that sets the selected counter to 0.", kExpert},
                  at,
                  {{"Off", 0, "Reset by CounterReset only."},
                   {"Software", 1, "The CounterReset command."},
                   {"FrameStart", 2, "Each frame start."},
                   {"Line0", 8, "Line 0."},
                   {"Line1", 9, "Line 1."}},
                  {0});
    at.address += 4;
    b.Integer("CounterDuration",
              {"Count at which the selected counter ends.",
               "Number of events after which the selected counter signals its end and stops.", kExpert},
              at, 1, 4294967295LL, 1, {1000}, nullptr, "Linear");
    at.address += 4;
    // Volatile, RO and WO return copies, so at itself stays a plain RW register and can simply be
    // moved on for the next feature.
    b.Integer(
        "CounterValue",
        {"Current value of the selected counter.", "Number of events counted since the last reset.", kExpert},
        Volatile(at), 0, 4294967295LL, 1, {0}, nullptr, "Linear");
    at.address += 4;
    b.Enumeration("CounterStatus",
                  {"State of the selected counter.", "Current state of the selected counter.", kExpert},
                  Volatile(RO(at)),
                  {{"CounterIdle", 0, "Not counting."},
                   {"CounterTriggerWait", 1, "Waiting for its start."},
                   {"CounterActive", 2, "Counting."},
                   {"CounterCompleted", 3, "Reached CounterDuration."},
                   {"CounterOverflow", 4, "Passed its largest value."}},
                  {0});
    at.address += 4;
    b.Command("CounterReset", {"Resets the selected counter.", "Sets the selected counter to 0.", kExpert},
              WO(at));
    b.Selects("CounterSelector", {"CounterEventSource", "CounterEventActivation", "CounterResetSource",
                                  "CounterDuration", "CounterValue", "CounterStatus", "CounterReset"});

    b.Enumeration("TimerSelector",
                  {"Selects the timer that the timer features configure.",
                   "Selects the timer that the timer features act on.", kExpert},
                  {0x11404}, {{"Timer0", 0, "Timer 0."}, {"Timer1", 1, "Timer 1."}}, {0});
    // The same variable now describes the timers; the assignment replaces both the address and the
    // selector. Six registers use 24 of the 32 bytes per timer.
    at = Indexed({0x11480}, "TimerSelector", 32);
    b.Enumeration(
        "TimerTriggerSource",
        {"Signal that starts the selected timer.", "The signal that starts the selected timer.", kExpert}, at,
        {{"Off", 0, "The timer is stopped."},
         {"LineStart", 1, "Each line start."},
         {"FrameStart", 2, "Each frame start."},
         {"ExposureStart", 3, "Each exposure start."},
         {"Line0", 8, "Line 0."},
         {"Line1", 9, "Line 1."},
         {"Counter0End", 16, "The end of counter 0."}},
        {3, 0});
    at.address += 4;
    b.Enumeration("TimerTriggerActivation",
                  {"Edge or level of the signal that starts the timer.",
                   "Which edge or level of the trigger signal starts the selected timer.", kExpert},
                  at, kActivations, {0});
    at.address += 4;
    // The default of 1000 steps of 10 ns is 10 microseconds and applies to both timers.
    b.ConvertedFloat(
        "TimerDuration",
        {"Duration of the selected timer, in microseconds.",
         "Time the selected timer's output stays active, in microseconds, in steps of 10 ns.", kExpert},
        at, "0.0", "10000000.0", "us", "TO / 100", "FROM * 100", {1000});
    at.address += 4;
    b.ConvertedFloat(
        "TimerDelay",
        {"Delay before the selected timer becomes active, in microseconds.",
         "Time from the trigger to the start of the timer's active phase, in microseconds.", kExpert},
        at, "0.0", "10000000.0", "us", "TO / 100", "FROM * 100", {0});
    at.address += 4;
    b.Enumeration("TimerStatus",
                  {"State of the selected timer.", "Current state of the selected timer.", kExpert},
                  Volatile(RO(at)),
                  {{"TimerIdle", 0, "Not running."},
                   {"TimerTriggerWait", 1, "Waiting for its trigger."},
                   {"TimerActive", 2, "Running."},
                   {"TimerCompleted", 3, "Finished."}},
                  {0});
    at.address += 4;
    b.Command("TimerReset",
              {"Resets the selected timer.", "Stops the selected timer and clears it.", kExpert}, WO(at));
    b.Selects("TimerSelector", {"TimerTriggerSource", "TimerTriggerActivation", "TimerDuration", "TimerDelay",
                                "TimerStatus", "TimerReset"});
}

void AddTransportLayerControl(Builder& b) {
    b.Category("TransportLayerControl", "Root",
               {"Camera Link interface.",
                "Features of the Camera Link interface: configuration, tap geometry, pixel clock and the "
                "rate of the "
                "serial channel.",
                kBeginner});
    // IntSwissKnife divides integers, so (PS + 7) / 8 rounds bits up to whole bytes: 8 gives 1 and
    // 16 gives 2. A line of 4096 pixels thus takes 4096 bytes in Mono8 and 8192 in Mono12.
    b.ComputedInteger(
        "PayloadSize",
        {"Number of bytes of one image.",
         "Number of bytes that one image (one line in line-scan mode) occupies, from Width, Height and "
         "PixelSize.",
         kExpert},
        {{"W", "Width"}, {"H", "Height"}, {"PS", "PixelSize"}}, "W * H * ((PS + 7) / 8)", "B");
    b.Enumeration("DeviceTapGeometry",
                  {"Tap geometry of the Camera Link output.",
                   "How the pixels of a line are spread over the Camera Link taps. Cannot be changed while "
                   "TLParamsLocked is set.",
                   kExpert, nullptr, "TLParamsLocked"},
                  {0x11800},
                  {{"Geometry_1X_1Y", 0, "One tap."},
                   {"Geometry_1X2_1Y", 1, "Two adjacent pixels per clock."},
                   {"Geometry_1X4_1Y", 2, "Four adjacent pixels per clock."},
                   {"Geometry_1X8_1Y", 3, "Eight adjacent pixels per clock."},
                   {"Geometry_1X10_1Y", 4, "Ten adjacent pixels per clock."}},
                  {1});
    b.Enumeration(
        "ClConfiguration",
        {"Camera Link configuration.",
         "Number of Camera Link connectors and taps in use. Cannot be changed while TLParamsLocked is set.",
         kExpert, nullptr, "TLParamsLocked"},
        {0x11804},
        {{"Base", 0, "Base configuration, one connector."},
         {"Medium", 1, "Medium configuration, two connectors."},
         {"Full", 2, "Full configuration, two connectors."},
         {"DualBase", 3, "Two base configurations."},
         {"EightyBit", 4, "80-bit configuration, two connectors."}},
        {0});
    b.Enumeration("ClTimeSlotsCount",
                  {"Number of time slots per pixel clock.",
                   "Number of time slots used to send one set of taps.", kGuru},
                  {0x11808},
                  {{"One", 1, "One time slot."}, {"Two", 2, "Two time slots."}, {"Three", 3, "Three."}}, {1});
    // The only Float stored as an 8-byte double; its length of 8 selects that path in Float.
    b.Float("DeviceClockFrequency",
            {"Camera Link pixel clock in Hz.", "Frequency of the Camera Link pixel clock.", kExpert},
            RO({0x11810, 8}), "20000000.0", "85000000.0", "Hz", {85000000.0});
    // Uncached, and its default matches the entry Baud9600. StoreValue records that default only
    // if the address lies in the description's block.
    b.Enumeration(
        "DeviceSerialBaudRate",
        {"Bit rate of the serial channel.",
         "Bit rate of the Camera Link serial channel. The camera answers at the new rate right after it "
         "acknowledged the write; the host's port must follow.",
         kGuru},
        Volatile({0x704}),
        {{"Baud9600", 0x0F, "9600 bit/s."},
         {"Baud19200", 0x11, "19200 bit/s."},
         {"Baud38400", 0x12, "38400 bit/s."},
         {"Baud57600", 0x13, "57600 bit/s."},
         {"Baud115200", 0x14, "115200 bit/s."},
         {"Baud230400", 0x15, "230400 bit/s."},
         {"Baud460800", 0x16, "460800 bit/s."},
         {"Baud921600", 0x17, "921600 bit/s."}},
        {0x0F});
    // The features that are locked during acquisition name this node in their Doc, and the name is
    // not checked when they are added. Renaming it means changing all of those places. It starts
    // at 0, which leaves them unlocked.
    b.Integer(
        "TLParamsLocked",
        {"Locks the features that change the image size and format.",
         "Set by the host while it acquires, so that features that change the payload cannot be changed.",
         kInvisible},
        {0x1180C}, 0, 1, 1, {0}, nullptr, "Boolean");
}

void AddUserSetControl(Builder& b) {
    b.Category(
        "UserSetControl", "Root",
        {"Saving and loading of settings.",
         "Features that save the current settings into one of three user sets and load them back, and choose "
         "the set loaded at power-up.",
         kBeginner});
    b.Enumeration("UserSetSelector",
                  {"Selects the user set to load or save.",
                   "Selects the set of settings that UserSetLoad and UserSetSave act on.", kBeginner},
                  {0x11C00},
                  {{"Default", 0, "The factory settings; read-only."},
                   {"UserSet1", 1, "User set 1."},
                   {"UserSet2", 2, "User set 2."},
                   {"UserSet3", 3, "User set 3."}},
                  {0});
    b.Command("UserSetLoad",
              {"Loads the selected user set.", "Loads the settings of the selected user set into the camera.",
               kBeginner},
              WO({0x11C04}));
    // Yields 0 for the Default set and 1 for sets 1 to 3, and UserSetSave uses it as its
    // availability. That works only while Default keeps the value 0.
    b.SwissKnife("UserSetSaveAvailable", "Whether the selected user set can be saved.",
                 {{"SEL", "UserSetSelector"}}, "SEL > 0", nullptr);
    b.Command(
        "UserSetSave",
        {"Saves the current settings into the selected user set.",
         "Saves the current settings into the selected user set. The Default set cannot be overwritten.",
         kBeginner, "UserSetSaveAvailable"},
        WO({0x11C08}));
    // Load and save have one register each instead of one per set. The selector lists them so that
    // a host knows that their effect depends on it.
    b.Selects("UserSetSelector", {"UserSetLoad", "UserSetSave"});
    b.Enumeration("UserSetDefault",
                  {"User set loaded at power-up.",
                   "The user set that the camera loads at power-up and after a reset.", kBeginner},
                  {0x11C0C},
                  {{"Default", 0, "The factory settings."},
                   {"UserSet1", 1, "User set 1."},
                   {"UserSet2", 2, "User set 2."},
                   {"UserSet3", 3, "User set 3."}},
                  {0});
}

// The three tables lie back to back: 4096 entries of 4 bytes are 0x4000 bytes, so each one ends
// where the next begins. More entries would make them overlap unless these addresses move too.
const uint64_t kLutTable = 0x14000;
const uint64_t kGainTable = 0x18000;
const uint64_t kOffsetTable = 0x1C000;
const size_t kTableEntries = 4096;

// Gives each table entry its own index as its value, so that the look-up table starts out changing
// nothing.
std::vector<int64_t> Identity(size_t count) {
    std::vector<int64_t> values(count);
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(i);
    return values;
}

void AddLUTControl(Builder& b) {
    b.Category(
        "LUTControl", "Root",
        {"Look-up table.",
         "Features of the look-up table that maps every 12-bit sensor value to an output value before the "
         "pixel format conversion.",
         kExpert});
    b.Enumeration(
        "LUTSelector",
        {"Selects the look-up table.", "Selects the look-up table that the LUT features act on.", kExpert},
        {0x12000}, {{"Luminance", 0, "The luminance table."}}, {0});
    b.Boolean(
        "LUTEnable",
        {"Turns the look-up table on.", "When set, every pixel passes through the look-up table.", kExpert},
        {0x12004}, {0});
    b.Integer(
        "LUTIndex",
        {"Entry of the look-up table that LUTValue accesses.",
         "Index of the entry that LUTValue reads and writes; it is the 12-bit sensor value that the entry "
         "maps.",
         kExpert},
        {0x12008}, 0, 4095, 1, {0}, nullptr, "Linear");
    // The list of defaults has 4096 values, one for each LUTIndex from 0 to 4095, and the last
    // entry lies at 0x17FFC. Both counts have to change together.
    b.Integer("LUTValue",
              {"Value of the selected look-up table entry.",
               "Output value for the sensor value LUTIndex, on the 12-bit scale.", kExpert},
              Indexed({kLutTable}, "LUTIndex", 4), 0, 4095, 1, Identity(kTableEntries), nullptr, "Linear");
    b.Selects("LUTIndex", {"LUTValue"});
    // The same memory as LUTValue, seen as one block of 16384 bytes; its contents come from the
    // defaults recorded there.
    b.RawRegister(
        "LUTValueAll",
        {"The whole look-up table as one block.",
         "All 4096 entries of the look-up table as 32-bit little-endian values, for fast upload.", kGuru},
        {kLutTable, static_cast<uint32_t>(4 * kTableEntries)});
    b.Selects("LUTSelector", {"LUTEnable", "LUTIndex", "LUTValue", "LUTValueAll"});
}

void AddFlatFieldCorrection(Builder& b) {
    b.Category(
        "FlatFieldCorrection", "Root",
        {"Flat-field correction.",
         "Features of the flat-field correction, which evens out the sensitivity of the pixels and the "
         "shading of lens and illumination with a gain and an offset per pixel.",
         kExpert});
    b.Boolean("FFCEnable",
              {"Turns the flat-field correction on.",
               "When set, every pixel is corrected with its coefficients.", kExpert},
              {0x12400}, {0});
    b.Enumeration(
        "FFCMode",
        {"Coefficients in use.", "Whether the factory coefficients or the user's are used.", kExpert},
        {0x12404},
        {{"Factory", 0, "The coefficients measured in the factory."},
         {"User", 1, "The coefficients from the last calibration or upload."}},
        {0});
    // The 2 keeps the command register reading as busy for two reads, so a polling host sees the
    // calibration running before it is reported as done.
    b.Command("FFCCalibrateDark",
              {"Measures the offsets with the lens covered.",
               "Acquires 256 lines with the lens covered and computes the offset coefficients.", kExpert},
              WO({0x12408}), 2);
    b.Command("FFCCalibrateBright",
              {"Measures the gains on a uniform bright target.",
               "Acquires 256 lines of a uniform target and computes the gain coefficients so that every "
               "pixel reaches "
               "FFCTargetValue.",
               kExpert},
              WO({0x1240C}), 2);
    b.Integer("FFCTargetValue",
              {"Gray value the bright calibration aims at.",
               "Gray value on the 12-bit scale that FFCCalibrateBright makes every pixel reach.", kExpert},
              {0x12410}, 0, 4095, 1, {3072}, nullptr, "Linear");
    b.Integer("FFCPixelIndex",
              {"Pixel whose coefficients FFCGain and FFCOffset access.",
               "Column of the sensor whose coefficients FFCGain and FFCOffset read and write.", kGuru},
              {0x12414}, 0, 4095, 1, {0}, nullptr, "Linear");
    // The single default of 4096 is used for all pixels and is a gain of 1. The largest value,
    // 65535, is a gain just below 16.
    b.Integer(
        "FFCGain",
        {"Gain coefficient of the selected pixel.",
         "Gain of the pixel chosen by FFCPixelIndex in units of 1/4096; 4096 leaves the pixel unchanged.",
         kGuru},
        Indexed({kGainTable}, "FFCPixelIndex", 4), 0, 65535, 1, {4096}, nullptr, "Linear");
    // Signed applies to the whole 32-bit register, not just to the 10 bits that -512 to 511 would
    // need.
    b.Integer(
        "FFCOffset",
        {"Offset coefficient of the selected pixel.",
         "Offset subtracted from the pixel chosen by FFCPixelIndex, in gray values of the 12-bit scale.",
         kGuru},
        Signed(Indexed({kOffsetTable}, "FFCPixelIndex", 4)), -512, 511, 1, {0}, nullptr, "Linear");
    b.Selects("FFCPixelIndex", {"FFCGain", "FFCOffset"});
    b.RawRegister("FFCGainAll",
                  {"All gain coefficients as one block.",
                   "The gain coefficients of all 4096 pixels as 32-bit little-endian values.", kGuru},
                  {kGainTable, static_cast<uint32_t>(4 * kTableEntries)});
    b.RawRegister(
        "FFCOffsetAll",
        {"All offset coefficients as one block.",
         "The offset coefficients of all 4096 pixels as signed 32-bit little-endian values.", kGuru},
        {kOffsetTable, static_cast<uint32_t>(4 * kTableEntries)});
}

void AddTestControl(Builder& b) {
    b.Category(
        "TestControl", "Root",
        {"Test patterns.",
         "Features that replace the sensor data by generated patterns, to check the Camera Link link and the "
         "frame grabber.",
         kExpert});
    b.Enumeration(
        "TestPattern",
        {"Test pattern delivered instead of the sensor data.",
         "Selects a generated pattern that replaces the sensor data; Off delivers the image.", kExpert},
        {0x12800},
        {{"Off", 0, "The sensor data."},
         {"GreyHorizontalRamp", 1, "A ramp from left to right."},
         {"GreyVerticalRamp", 2, "A ramp from line to line."},
         {"GreyHorizontalRampMoving", 3, "A ramp from left to right that moves by one pixel per line."},
         {"GreyDiagonalRamp", 4, "A diagonal ramp."},
         {"GreyDiagonalRampMoving", 5, "A diagonal ramp that moves."}},
        {0});
    b.Integer("TestPatternLevel",
              {"Highest gray value of the test pattern.",
               "Gray value on the 12-bit scale at which the test pattern's ramps restart at 0.", kGuru},
              {0x12804}, 1, 4095, 1, {4095}, nullptr, "Linear");
}

// Root has to come first, because the other categories add themselves to it. Apart from that, each
// function adds its own selectors before the registers they step, and links to nodes of other
// functions are plain names.
void BuildBase(Model& model, const DescriptionOptions& options) {
    Builder b(model);
    b.Category("Root", "",
               {"Features of the Zelvar RQ5 camera.", "All features of the camera, grouped by function.",
                kBeginner});
    AddDeviceControl(b);
    AddImageFormatControl(b, options.widthAddress);
    AddAcquisitionControl(b);
    AddAnalogControl(b);
    AddDigitalIOControl(b);
    AddEncoderControl(b);
    AddCounterAndTimerControl(b);
    AddTransportLayerControl(b);
    AddUserSetControl(b);
    AddLUTControl(b);
    AddFlatFieldCorrection(b);
    AddTestControl(b);
}

// ---- Padding: direct-access features for the table entries ---------------------------------------

const char* const kNotes[] = {
    "The value is kept in volatile memory until the settings are saved into a user set with UserSetSave.",
    "A change takes effect with the next line acquired; lines already being read out are not affected.",
    "Reading the entry while the acquisition runs returns the value in use for the current line.",
    "Loading the Default user set restores the factory value of this entry.",
    "Writing many entries is faster through the table's block register, which takes all of them at once.",
    "The entry is stored as a 32-bit little-endian word; the bits above the value's range read as zero.",
    "Values outside the range are refused by the camera with a negative acknowledge and leave the entry as "
    "it "
    "was.",
};
// Computed from the array, so notes can be added or removed without further changes; at present
// there are seven.
const size_t kNoteCount = sizeof(kNotes) / sizeof(kNotes[0]);

// Adds direct-access feature number n (counted over all three tables) with detail extra notes;
// returns the bytes added.
size_t AddPaddingEntry(Builder& b, size_t n, size_t detail) {
    // Numbers 0 to 4095 go to the look-up table, the next 4096 to the gains and the rest to the
    // offsets. Number 5000 is entry 904 of the gain table, FFCGainPixel0904 at 0x18E20. The
    // category of a table is created at its entry 0, so the numbers must be passed in rising order
    // from 0.
    const size_t table = n / kTableEntries;
    const size_t i = n % kTableEntries;
    const std::string index = std::to_string(i);
    size_t added = 0;
    std::string name;
    Doc doc{"", "", kGuru};
    Reg reg{0};
    int64_t min = 0, max = 0, initial = 0;
    if (table == 0) {
        if (i == 0)
            added += b.Category(
                "LUTValueEntries", "LUTControl",
                {"Every entry of the look-up table.",
                 "One feature per entry of the look-up table, for direct access without LUTIndex.", kGuru});
        name = "LUTValueEntry" + Pad4(i);
        doc.toolTip = "Output value of look-up table entry " + index + " (sensor value " + index + ").";
        doc.description =
            "Direct access to entry " + index + " of the luminance look-up table. A sensor value of " +
            index +
            " on the 12-bit scale is replaced by this value before the pixel is converted to the "
            "output pixel format. Writing it is the same as writing LUTValue with LUTIndex " +
            index + ".";
        reg = Reg{kLutTable + 4 * i};
        max = 4095;
        // The same default that LUTValue records for this address, as is 4096 for the gains and 0
        // for the offsets. These features write over the stored bytes, so if the two places
        // differed, the register contents would depend on how many entries were added.
        initial = static_cast<int64_t>(i);
        // Needed on every call, because the Builder starts without a category and the category of
        // a table is created only once. LUTControl and FlatFieldCorrection, the parents, have to
        // exist already.
        b.Use("LUTValueEntries");
    } else if (table == 1) {
        if (i == 0)
            added += b.Category(
                "FFCGainCoefficients", "FlatFieldCorrection",
                {"Every flat-field gain coefficient.",
                 "One feature per pixel for the gain coefficients of the flat-field correction.", kGuru});
        name = "FFCGainPixel" + Pad4(i);
        doc.toolTip = "Flat-field gain coefficient of pixel " + index + ".";
        doc.description =
            "Gain that the flat-field correction applies to pixel column " + index +
            ", in units of 1/4096: 4096 leaves the pixel unchanged, 8192 doubles it. Writing it is "
            "the same as writing FFCGain with FFCPixelIndex " +
            index + ".";
        reg = Reg{kGainTable + 4 * i};
        max = 65535;
        initial = 4096;
        b.Use("FFCGainCoefficients");
    } else {
        if (i == 0)
            added += b.Category(
                "FFCOffsetCoefficients", "FlatFieldCorrection",
                {"Every flat-field offset coefficient.",
                 "One feature per pixel for the offset coefficients of the flat-field correction.", kGuru});
        name = "FFCOffsetPixel" + Pad4(i);
        doc.toolTip = "Flat-field offset coefficient of pixel " + index + ".";
        doc.description =
            "Offset that the flat-field correction subtracts from pixel column " + index +
            " before the gain is applied, in gray values of the 12-bit scale. Writing it is the same "
            "as writing FFCOffset with FFCPixelIndex " +
            index + ".";
        reg = Signed(Reg{kOffsetTable + 4 * i});
        min = -512;
        max = 511;
        b.Use("FFCOffsetCoefficients");
    }
    // Starts at a different note for each entry, so neighbours get different texts. With detail 2,
    // entry 6 takes the last note and then the first. From detail 8 on, notes repeat within one
    // description.
    for (size_t k = 0; k < detail; ++k) {
        doc.description += ' ';
        doc.description += kNotes[(n + k) % kNoteCount];
    }
    // Discards any count left from earlier calls, so that the value returned covers only this
    // entry. A category created above is already in added.
    b.TakeAdded();
    b.Integer(name, doc, reg, min, max, 1, {initial}, nullptr, "Linear");
    return added + b.TakeAdded();
}

const size_t kPaddingCapacity = 3 * kTableEntries;

// Builds the model for the given options and, if xml is not null, also delivers the text.
// Rendering happens even without xml, because the length decides how many entries are added and so
// which nodes the model holds. Raising minimumSize adds whole entries until the text is long
// enough, so the result may exceed it.
Model BuildModel(const DescriptionOptions& options, std::string* xml) {
    // Each pass starts with a new Model, because adding the same entries twice would repeat their
    // names. Doubling the number of notes reaches a large minimum after few passes.
    for (size_t detail = 1;; detail *= 2) {
        Model model;
        BuildBase(model, options);
        std::string text = Render(model, options);
        if (text.size() >= options.minimumSize) {
            if (xml) *xml = std::move(text);
            return model;
        }
        size_t size = text.size();
        Builder b(model);
        // Adds up the size each entry reports instead of rendering the whole text after every one,
        // which would take far longer with up to 12288 entries.
        for (size_t n = 0; n < kPaddingCapacity && size < options.minimumSize; ++n)
            size += AddPaddingEntry(b, n, detail);
        if (size >= options.minimumSize) {
            text = Render(model, options);
            // The final length is checked on the real text, so that an error in the running count
            // leads to another pass and not to a text that is too short.
            if (text.size() >= options.minimumSize) {
                if (xml) *xml = std::move(text);
                return model;
            }
        }
        // All entries were not enough: start again with longer texts.
    }
}

}  // namespace

// Returns rules in rising address order, for command and read-only registers only; a register that
// can be written freely gets none. A register is read-only here only if no feature at its address
// allows writing.
std::vector<RegisterAccessRule> DescriptionRegisterRules(const DescriptionOptions& options) {
    const Model model = BuildModel(options, nullptr);
    std::vector<RegisterAccessRule> rules;
    for (const auto& reg : model.access) {
        const Model::Access& access = reg.second;
        // Tested before the writable flag, because command registers are recorded as writable. The
        // first flag of a rule stands for read-only and the second for a command, and only
        // commands carry a number of busy reads.
        if (access.command) {
            rules.push_back({reg.first, access.length, false, true, access.busyReads});
        } else if (!access.writable) {
            rules.push_back({reg.first, access.length, true, false, 0});
        }
    }
    return rules;
}

std::string BuildCameraDescriptionXml(const DescriptionOptions& options) {
    std::string xml;
    BuildModel(options, &xml);
    return xml;
}

// Joins the default bytes of registers that follow each other without a gap, which gives far fewer
// pieces than one per register. The three tables, for example, lie back to back, so with all of
// them in the block they end up in one run of at least 49152 bytes.
std::vector<RegisterDefault> DescriptionRegisterDefaults(const DescriptionOptions& options) {
    const Model model = BuildModel(options, nullptr);
    std::vector<RegisterDefault> runs;
    for (const auto& reg : model.defaults) {
        // Looks only at the previous run, which is enough because the map is sorted by address. A
        // gap of even one byte starts a new run, so addresses without a default are not filled in.
        if (!runs.empty() && runs.back().address + runs.back().bytes.size() == reg.first) {
            runs.back().bytes.insert(runs.back().bytes.end(), reg.second.begin(), reg.second.end());
        } else {
            runs.push_back({reg.first, reg.second});
        }
    }
    return runs;
}

}  // namespace zelvar::sim
