/*
 * Checks a camera's GenICam description and lists the nodes that cannot be used, each with the
 * rule that makes it so. Parser flattens the XML into a vector of nodes with their references and
 * notes bad lengths. CheckDescription then looks for duplicate names, lengths given by reference,
 * names that lead nowhere and reference cycles, in that order, and at last marks the nodes that
 * depend on a broken one. Nodes are known by their index in that vector throughout, and
 * Parser::Break keeps a node's first rule, so the order of the checks decides which message is
 * shown.
 */
#include "genicam/description_check.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <set>
#include <utility>

namespace zelvar::host {

namespace {

constexpr size_t kMaxShownName = 64;
constexpr size_t kMaxNamedCycle = 64;  // members of a larger cycle name one other member, not the whole path

// One reference from a node to another by name. The target is text until CheckDescription looks it
// up.
struct Reference {
    std::string kind;  // pValue, pOffset, ...
    std::string target;
};

struct Node {
    std::string name, type;
    std::vector<Reference> references;
    std::string rule;       // the first rule it breaks itself, or empty
    bool constant = false;  // an Integer of a Value and no pValue
    std::string value;
};

// A name as rules show it: printable ASCII, the rest as \xNN, cut at kMaxShownName.
std::string Shown(const std::string& name) {
    std::string shown;
    for (size_t i = 0; i < name.size(); ++i) {
        // Counts bytes read, not characters written: 64 unprintable bytes give 256 characters
        // before the dots, and a name of exactly 64 bytes gets no dots.
        if (i == kMaxShownName) return shown + "...";
        const unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

std::string Trimmed(const std::string& text) {
    const char* space = " \t\r\n";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string Text(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

std::string Content(xmlNode* element) {
    // libxml2 returns an allocated copy of the text of the element and its descendants, so it is
    // copied and freed here.
    xmlChar* content = xmlNodeGetContent(element);
    std::string text = Text(content);
    xmlFree(content);
    return Trimmed(text);
}

std::string Attribute(xmlNode* element, const char* name) {
    xmlChar* value = xmlGetProp(element, reinterpret_cast<const xmlChar*>(name));
    // A missing attribute gives an empty string. Unlike Content, this does not trim.
    std::string text = Text(value);
    xmlFree(value);
    return text;
}

bool NamedAsReference(const xmlChar* name) {
    // A 'p' followed by a capital: "pValue" is a reference, "port" is not. On "p" alone name[1] is
    // the final zero, so nothing past the end is read.
    return name != nullptr && name[0] == 'p' && name[1] >= 'A' && name[1] <= 'Z';
}

bool Is(xmlNode* element, const char* name) {
    return strcmp(reinterpret_cast<const char*>(element->name), name) == 0;
}

// References that evaluation does not follow: the tree, selection, cache
// invalidation and aliases for other tools.
bool Evaluated(const std::string& kind) {
    return kind != "pFeature" && kind != "pSelected" && kind != "pInvalidator" && kind != "pAlias" &&
           kind != "pCastAlias";
}

// A plain positive integer, decimal or 0x hex; false for anything else.
bool ParseLength(const std::string& text, uint64_t* value) {
    // "0x" without digits is too short to count as hex and then fails on the 'x' as a decimal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const uint64_t base = hex ? 16 : 10;
    if (text.empty()) return false;
    uint64_t number = 0;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tests before multiplying, as the product itself could wrap. At 1844674407370955161 in
        // decimal a further 5 just fits, giving UINT64_MAX, and a 6 is refused.
        if (number > (UINT64_MAX - digit) / base) return false;
        number = number * base + digit;
    }
    *value = number;
    // Zero is stored but still refused, since a register needs at least one byte.
    return number > 0;
}

// The longest Length a register node type takes; 0 for a type that is no register.
uint64_t MaxLength(const std::string& type) {
    if (type == "IntReg" || type == "MaskedIntReg" || type == "FloatReg" || type == "StructEntry")
        return kMaxIntegerRegisterBytes;
    if (type == "StringReg") return kMaxRegisterBytes;
    if (type == "Register") return INT64_MAX;  // longer than kMaxRegisterBytes: refused at the value
    return 0;
}

std::string LengthRule(const std::string& text, uint64_t max) {
    uint64_t length = 0;
    if (!ParseLength(text, &length)) return "Length '" + Shown(text) + "' is not a positive integer";
    // The text may go in without Shown: ParseLength has let only digits and hex characters
    // through.
    if (length > max) return "Length " + text + " is more than " + std::to_string(max) + " bytes";
    return {};
}

// Collects the nodes in document order. Nodes must run first, then CheckLengths with the finished
// name map; Break may be called at any point once the node exists.
class Parser {
public:
    std::vector<Node> nodes;

    void Nodes(xmlNode* parent) {
        for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            // A Group only bundles nodes, so its children are taken as if they stood in its place.
            if (Is(child, "Group")) {
                Nodes(child);
            } else if (Is(child, "StructReg")) {
                // The StructReg gets no node of its own; only its entries do.
                StructEntries(child);
            } else if (xmlHasProp(child, reinterpret_cast<const xmlChar*>("Name")) != nullptr) {
                Add(child, nullptr);
            }
        }
    }

private:
    // A StructReg's entries: registers of its address, length and port.
    void StructEntries(xmlNode* structReg) {
        for (xmlNode* child = structReg->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && Is(child, "StructEntry")) Add(child, structReg);
        }
    }

    void Add(xmlNode* element, xmlNode* structReg) {
        const size_t index = nodes.size();
        nodes.emplace_back();
        nodes[index].name = Attribute(element, "Name");
        nodes[index].type = reinterpret_cast<const char*>(element->name);
        // The shared properties go into the entry first and its own follow, under the same index.
        // A bad Length in the StructReg therefore breaks each of its entries, and that message
        // wins over the entry's own.
        if (structReg != nullptr) Properties(structReg, index);
        Properties(element, index);
    }

    void Properties(xmlNode* element, size_t index) {
        const bool enumeration = Is(element, "Enumeration");
        // Taken from the node's type, not the element's: while a StructReg is read for an entry,
        // the limit is that of StructEntry.
        const uint64_t max = MaxLength(nodes[index].type);
        for (xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (enumeration && Is(child, "EnumEntry")) {
                // Entries are named in their enumeration only (two enumerations may
                // both have an Off): their references are the enumeration's.
                Properties(child, index);
                continue;
            }
            if (NamedAsReference(child->name)) {
                const std::string kind = reinterpret_cast<const char*>(child->name);
                nodes[index].references.push_back({kind, Content(child)});
                // A reference element may carry further references as attributes, such as a
                // pOffset on a pIndex. They count as the node's own.
                for (xmlAttr* attribute = child->properties; attribute != nullptr;
                     attribute = attribute->next) {
                    if (!NamedAsReference(attribute->name)) continue;
                    nodes[index].references.push_back(
                        {reinterpret_cast<const char*>(attribute->name),
                         Trimmed(Attribute(child, reinterpret_cast<const char*>(attribute->name)))});
                }
                if (kind == "pLength" && max > 0)
                    lengths_.push_back({index, nodes[index].references.back().target});
            } else if (max > 0 && Is(child, "Length")) {
                // LengthRule returns an empty string for a good length, and Break with that leaves
                // the node unbroken.
                Break(index, LengthRule(Content(child), max));
            } else if (nodes[index].type == "Integer" && Is(child, "Value")) {
                // Says only that a Value was seen. A pValue may come before or after it, so
                // CheckLengths looks for one when the node is complete.
                nodes[index].constant = true;
                nodes[index].value = Content(child);
            }
        }
    }

public:
    void Break(size_t index, const std::string& rule) {
        // The first rule stays; later ones are dropped.
        if (nodes[index].rule.empty()) nodes[index].rule = rule;
    }

    // pLength: bounded when it names an Integer of a constant Value.
    void CheckLengths(const std::map<std::string, size_t>& byName) {
        // Runs after the whole document is read, because a length may be given by a node further
        // down.
        for (const auto& length : lengths_) {
            const size_t index = length.first;
            const auto found = byName.find(length.second);
            if (found == byName.end()) continue;  // unresolved: a rule of its own
            const Node& target = nodes[found->second];
            bool constant = target.constant;
            for (const Reference& reference : target.references)
                constant = constant && reference.kind != "pValue";
            if (!constant) {
                // A length that can change while the camera runs cannot be held against a limit
                // here, so it is refused.
                Break(index, "pLength " + Shown(length.second) + " is no Integer of a constant Value");
                continue;
            }
            // The number comes from the Integer, the limit from the register that uses it. A Value
            // of 0 in node L gives "pLength L: Length '0' is not a positive integer".
            const std::string rule = LengthRule(target.value, MaxLength(nodes[index].type));
            if (!rule.empty()) Break(index, "pLength " + Shown(length.second) + ": " + rule);
        }
    }

private:
    std::vector<std::pair<size_t, std::string>> lengths_;  // node, the name its pLength gives
};

// kind points into the Reference it was made from, so the nodes and their references must not be
// added to or moved while edges exist.
struct Edge {
    size_t to;
    const std::string* kind;
};

// Strongly connected components (Tarjan, without recursion: a description may chain any number of nodes).
std::vector<std::vector<size_t>> Components(const std::vector<std::vector<Edge>>& edges) {
    const size_t none = SIZE_MAX;
    const size_t count = edges.size();
    // order is the number a node gets when first reached. low is the smallest such number it is
    // known to reach among nodes still on the stack.
    std::vector<size_t> order(count, none), low(count, 0);
    std::vector<bool> onStack(count, false);
    std::vector<size_t> stack;
    std::vector<std::vector<size_t>> components;
    size_t next = 0;
    for (size_t start = 0; start < count; ++start) {
        if (order[start] != none) continue;
        // Stands in for the call stack: each entry is a node and how far its edges have been
        // followed.
        std::vector<std::pair<size_t, size_t>> work{{start, 0}};  // node, next edge
        order[start] = low[start] = next++;
        stack.push_back(start);
        onStack[start] = true;
        while (!work.empty()) {
            const size_t node = work.back().first;
            size_t& edge = work.back().second;
            if (edge < edges[node].size()) {
                // The position is advanced before work grows, as push_back may move the entries
                // and leave the reference edge dangling.
                const size_t to = edges[node][edge++].to;
                if (order[to] == none) {
                    order[to] = low[to] = next++;
                    stack.push_back(to);
                    onStack[to] = true;
                    work.push_back({to, 0});
                } else if (onStack[to] && order[to] < low[node]) {
                    // Only nodes still on the stack count. One already taken off belongs to a
                    // finished component and must not pull this node into it.
                    low[node] = order[to];
                }
                continue;
            }
            work.pop_back();
            // Hands the result back to the node this one was reached from, as a return from
            // recursion would.
            if (!work.empty() && low[node] < low[work.back().first]) low[work.back().first] = low[node];
            // A node that reaches nothing older heads its component, and the component is
            // everything from it upwards on the stack. With edges 0 to 1, 1 to 2 and 2 to 1,
            // low[2] and low[1] are both 1, so {2, 1} comes off first and {0} after it.
            if (low[node] != order[node]) continue;
            std::vector<size_t> component;
            size_t member;
            do {
                member = stack.back();
                stack.pop_back();
                onStack[member] = false;
                component.push_back(member);
            } while (member != node);
            components.push_back(std::move(component));
        }
    }
    return components;
}

// The shortest cycle from start back to it inside its component: "KIND cycle A -> B -> A".
std::string CycleRule(const std::vector<Node>& nodes, const std::vector<std::vector<Edge>>& edges,
                      const std::vector<size_t>& componentOf, size_t start) {
    std::map<size_t, std::pair<size_t, const std::string*>>
        from;  // node: the node before it, the kind of that edge
    // Breadth first, so the first edge found back to start closes a shortest cycle. start must lie
    // on a cycle: otherwise last stays unset and the walk back below has no path to follow.
    std::deque<size_t> queue{start};
    const std::string* firstKind = nullptr;
    size_t last = SIZE_MAX;
    while (!queue.empty() && last == SIZE_MAX) {
        const size_t node = queue.front();
        queue.pop_front();
        for (const Edge& edge : edges[node]) {
            // A path that leaves the component can never come back to start.
            if (componentOf[edge.to] != componentOf[start]) continue;
            if (edge.to == start) {
                last = node;
                // A node that refers to itself leaves the path empty, so the loop below cannot
                // supply the kind.
                if (node == start) firstKind = edge.kind;
                break;
            }
            if (from.count(edge.to) == 0) {
                from[edge.to] = {node, edge.kind};
                queue.push_back(edge.to);
            }
        }
    }
    std::vector<size_t> path;
    // Walks back from the end of the cycle, so the path is in reverse, and the step that comes
    // from start gives the kind. If A has a pValue to B and B a pOffset to A, A gets "pValue cycle
    // A -> B -> A" and B gets "pOffset cycle B -> A -> B".
    for (size_t node = last; node != start; node = from[node].first) {
        path.push_back(node);
        if (from[node].first == start) firstKind = from[node].second;
    }
    std::string rule = *firstKind + " cycle " + Shown(nodes[start].name);
    for (auto it = path.rbegin(); it != path.rend(); ++it) rule += " -> " + Shown(nodes[*it].name);
    return rule + " -> " + Shown(nodes[start].name);
}

// Frees the document on each way out of CheckDescription, the early returns included.
struct DocumentHolder {
    xmlDoc* document = nullptr;
    ~DocumentHolder() {
        if (document != nullptr) xmlFreeDoc(document);
    }
};

}  // namespace

std::string UnusableText(const std::string& name, const std::string& rule) {
    return name + " is unusable: " + rule;
}

DescriptionCheck CheckDescription(const std::string& text) {
    DescriptionCheck check;
    // xmlReadMemory takes the size as an int, so a longer text would reach it with a wrong size.
    if (text.size() > static_cast<size_t>(INT_MAX)) {
        check.error = "the description is too long to check";
        return check;
    }
    DocumentHolder holder;
    // The flags forbid fetching over the network and keep the parser from printing its messages;
    // the last error can still be read below.
    holder.document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "description.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNode* root = holder.document != nullptr ? xmlDocGetRootElement(holder.document) : nullptr;
    if (root == nullptr) {
        const xmlError* error = xmlGetLastError();
        check.error = "the description is not XML";
        // Trimmed because libxml2 ends its messages with a newline.
        if (error != nullptr && error->message != nullptr) check.error += ": " + Trimmed(error->message);
        return check;
    }
    if (!Is(root, "RegisterDescription")) {
        check.error = "the camera's description is not a GenICam register description";
        return check;
    }
    Parser parser;
    parser.Nodes(root);
    // The same vector that parser.Break writes to, so rules set there are seen here.
    std::vector<Node>& nodes = parser.nodes;

    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // insert keeps the first node of a name, and references to the name lead to that one. Both
        // it and the later one are broken, so their users become unusable too.
        const auto inserted = byName.insert({nodes[i].name, i});
        if (!inserted.second) {
            parser.Break(inserted.first->second, "more than one node is named " + Shown(nodes[i].name));
            parser.Break(i, "more than one node is named " + Shown(nodes[i].name));
        }
    }
    if (byName.count("Root") == 0) {
        // An early return like this leaves parsed unset and gives the reason in error; the list of
        // unusable nodes is still empty.
        check.error = "the camera's description has no Root category";
        return check;
    }
    parser.CheckLengths(byName);

    // edges lead from a node to those it needs, and users holds the same links reversed, for
    // spreading the damage at the end.
    std::vector<std::vector<Edge>> edges(nodes.size()), users(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (const Reference& reference : nodes[i].references) {
            const auto found = byName.find(reference.target);
            if (found == byName.end()) {
                parser.Break(i, reference.kind + " names no node: '" + Shown(reference.target) + "'");
                continue;
            }
            // Such a reference must name a node but makes no edge. A category that lists a broken
            // feature by pFeature therefore stays usable, and a selector and its features may
            // point at each other without forming a cycle.
            if (!Evaluated(reference.kind)) continue;
            edges[i].push_back({found->second, &reference.kind});
            users[found->second].push_back({i, &reference.kind});
        }
    }

    std::vector<size_t> componentOf(nodes.size());
    const std::vector<std::vector<size_t>> components = Components(edges);
    for (size_t c = 0; c < components.size(); ++c) {
        for (size_t member : components[c]) componentOf[member] = c;
    }
    for (const std::vector<size_t>& component : components) {
        const size_t first = component.front();
        bool selfEdge = false;
        for (const Edge& edge : edges[first]) selfEdge = selfEdge || edge.to == first;
        // A component of one node is a cycle only if the node refers to itself. This also keeps
        // CycleRule to nodes that lie on a cycle.
        if (component.size() == 1 && !selfEdge) continue;
        for (size_t k = 0; k < component.size(); ++k) {
            const size_t member = component[k];
            // Each full path costs a search and a text that can be as long as the cycle, so the
            // work for a large one would grow with the square of its size. In a cycle of 100
            // nodes, 64 get their path and the other 36 only the size and one name.
            parser.Break(member, k < kMaxNamedCycle
                                     ? CycleRule(nodes, edges, componentOf, member)
                                     : "in a reference cycle of " + std::to_string(component.size()) +
                                           " nodes with " + Shown(nodes[first].name));
        }
    }

    // Every user of an unusable node, breadth first from the nodes that break a rule themselves.
    std::vector<size_t> cause(nodes.size(), SIZE_MAX);
    std::deque<size_t> queue;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].rule.empty()) continue;
        cause[i] = i;
        queue.push_back(i);
    }
    while (!queue.empty()) {
        const size_t node = queue.front();
        queue.pop_front();
        for (const Edge& user : users[node]) {
            // A node already reached keeps its rule, its own or the nearest cause, which also ends
            // the walk where dependencies loop.
            if (cause[user.to] != SIZE_MAX) continue;
            cause[user.to] = cause[node];
            const size_t root = cause[node];
            // Quotes the rule of the original cause, not of the node between, so the text does not
            // nest deeper with each step. If A uses B, B uses C and C breaks rule R, B gets
            // "depends on C (C: R)" and A gets "depends on B (C: R)".
            nodes[user.to].rule = "depends on " + Shown(nodes[node].name) + " (" + Shown(nodes[root].name) +
                                  ": " + nodes[root].rule + ")";
            queue.push_back(user.to);
        }
    }
    // Reported in document order, once per node, so a duplicated name appears more than once.
    for (const Node& node : nodes) {
        if (!node.rule.empty()) check.unusable.push_back({node.name, node.rule});
    }
    // Means that the checks ran to the end, not that the nodes are all usable.
    check.parsed = true;
    return check;
}

}  // namespace zelvar::host
