// The simulated camera's description as a GenICam evaluator sees it: Aravis builds its node tree
// without a warning, every reference resolves, and every index is an integer node.
#include <arv.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "description/camera_description.h"

namespace {

// Standard error of this process while an object lives, for Aravis's own messages.
class CapturedStderr {
public:
    // Text already buffered for stderr is flushed first, so that it goes to the old target and not
    // into the capture. dup(2) keeps a second descriptor to that target, which Restore needs to
    // undo the redirection.
    CapturedStderr() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(2);
        if (file_ != nullptr) dup2(fileno(file_), 2);
    }
    ~CapturedStderr() { Restore(); }
    // Works once: saved_ becomes -1 after the first call, so a later call, such as the one from
    // the destructor, returns the text already gathered and leaves descriptor 2 alone.
    std::string Restore() {
        if (saved_ < 0) return text_;
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        if (file_ != nullptr) {
            // Descriptor 2 was a duplicate of this file's descriptor and shared its offset, so the
            // messages left the position at their end. Without the rewind, fread would find
            // nothing.
            rewind(file_);
            char buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof(buffer), file_)) > 0) text_.append(buffer, got);
            fclose(file_);
            file_ = nullptr;
        }
        return text_;
    }

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
    std::string text_;
};

// Problems in the node tree: references that name no node, indexes that are not integer nodes.
std::vector<std::string> TreeProblems(ArvGc* genicam) {
    // Element names as they stand in the XML, compared with the name of the node that a pIndex
    // links to.
    static const std::set<std::string> kIntegerNodes = {"Integer", "IntReg", "MaskedIntReg", "IntSwissKnife",
                                                        "IntConverter"};
    std::vector<std::string> problems;
    ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
    // Two levels are walked: the children of the root element, and the property children of those
    // that are feature nodes.
    for (ArvDomNode* node = arv_dom_node_get_first_child(ARV_DOM_NODE(root)); node != nullptr;
         node = arv_dom_node_get_next_sibling(node)) {
        if (!ARV_IS_GC_FEATURE_NODE(node)) continue;
        const std::string name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node));
        for (ArvDomNode* child = arv_dom_node_get_first_child(node); child != nullptr;
             child = arv_dom_node_get_next_sibling(child)) {
            if (!ARV_IS_GC_PROPERTY_NODE(child)) continue;
            ArvGcPropertyNode* property = ARV_GC_PROPERTY_NODE(child);
            const ArvGcPropertyNodeType type = arv_gc_property_node_get_node_type(property);
            // Relies on the order of Aravis's enumeration, where the reference types come after
            // this constant. The odd spelling is Aravis's own.
            if (type <= ARV_GC_PROPERTY_NODE_TYPE_P_UNKNONW) continue;  // a value, not a reference
            const std::string element = arv_dom_node_get_node_name(child);
            ArvGcNode* linked = arv_gc_property_node_get_linked_node(property);
            // An unresolved reference is recorded and left here, because the type check below
            // needs the linked node's name.
            if (linked == nullptr) {
                problems.push_back(name + ": " + element + " names no node");
                continue;
            }
            const std::string target = arv_dom_node_get_node_name(ARV_DOM_NODE(linked));
            if (type == ARV_GC_PROPERTY_NODE_TYPE_P_INDEX && !kIntegerNodes.count(target))
                problems.push_back(name + ": pIndex names a " + target);
        }
    }
    return problems;
}

// Owns one reference to the ArvGc and drops it on destruction. A copy would drop the same
// reference twice, so Load fills an object of the caller through a pointer.
struct Loaded {
    ArvGc* genicam = nullptr;
    std::string messages;
    ~Loaded() {
        if (genicam != nullptr) g_object_unref(genicam);
    }
};

void Load(const std::string& xml, Loaded* loaded) {
    arv_debug_enable("all:1");  // warnings of every part of Aravis
    CapturedStderr captured;
    // No device is passed, so this builds the node tree from the text alone. The capture surrounds
    // just this call, and Restore puts stderr back before the caller's assertions run.
    loaded->genicam = arv_gc_new(nullptr, xml.data(), xml.size());
    loaded->messages = captured.Restore();
}

TEST(DescriptionWithAravis, BuildsWithoutWarningsAndEveryReferenceResolves) {
    for (size_t size : {size_t{0}, size_t{300 * 1024}}) {
        SCOPED_TRACE(size);
        zelvar::sim::DescriptionOptions options;
        options.minimumSize = size;
        Loaded loaded;
        Load(zelvar::sim::BuildCameraDescriptionXml(options), &loaded);
        ASSERT_NE(loaded.genicam, nullptr);
        // Anything at all on stderr during the load fails here, whatever its level.
        EXPECT_EQ(loaded.messages, "");
        ASSERT_NE(arv_gc_get_node(loaded.genicam, "Root"), nullptr);
        EXPECT_EQ(TreeProblems(loaded.genicam), std::vector<std::string>());
    }
}

TEST(DescriptionWithAravis, AnIndexOnAnEnumerationIsReported) {
    // Value's pIndex resolves, but to the Enumeration Selector, so the node's kind is the one
    // problem. This shows that the empty list expected in the test above is not empty for want of
    // looking.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<RegisterDescription ModelName=\"T\" VendorName=\"T\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" "
        "SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
        "StandardNameSpace=\"None\" ProductGuid=\"0\" VersionGuid=\"0\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
        "<Category Name=\"Root\"><pFeature>Selector</pFeature><pFeature>Value</pFeature></Category>\n"
        "<Enumeration Name=\"Selector\"><EnumEntry Name=\"A\"><Value>0</Value></EnumEntry>"
        "<pValue>SelectorReg</pValue></Enumeration>\n"
        "<IntReg Name=\"SelectorReg\"><Address>0x0</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n"
        "<IntReg Name=\"Value\"><Address>0x4</Address><pIndex Offset=\"4\">Selector</pIndex><Length>4</Length>"
        "<AccessMode>RW</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign>"
        "<Endianess>LittleEndian</Endianess></IntReg>\n"
        "<Port Name=\"Device\"/>\n"
        "</RegisterDescription>\n";
    Loaded loaded;
    Load(xml, &loaded);
    ASSERT_NE(loaded.genicam, nullptr);
    EXPECT_EQ(TreeProblems(loaded.genicam), std::vector<std::string>{"Value: pIndex names a Enumeration"});
}

}  // namespace
