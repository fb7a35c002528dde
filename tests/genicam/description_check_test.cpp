// The description check on small hostile descriptions, one fault each, with
// a good node beside it that must stay usable; and the simulated camera's
// own description, which breaks no rule.
#include "genicam/description_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "description/camera_description.h"

namespace {

using zelvar::host::CheckDescription;
using zelvar::host::DescriptionCheck;

// Root lists Good and Bad, so the nodes passed in have to define a node named Bad. Good and the
// port Device are already there for them to refer to.
std::string Description(const std::string& nodes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"RQ5\" VendorName=\"Zelvar\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "<Category Name=\"Root\"><pFeature>Good</pFeature><pFeature>Bad</pFeature></Category>\n"
           "<IntReg Name=\"Good\"><Address>0x10000</Address><Length>4</Length><AccessMode>RW</AccessMode>"
           "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n"
           "<Port Name=\"Device\"/>\n" +
           nodes + "\n</RegisterDescription>\n";
}

// The text in more lands between Address and AccessMode and has to bring the length, as Length or
// pLength, along with any index or bit. The address 0x10004 follows directly on Good's four bytes
// at 0x10000.
std::string Reg(const std::string& type, const std::string& name, const std::string& more) {
    return "<" + type + " Name=\"" + name + "\"><Address>0x10004</Address>" + more +
           "<AccessMode>RW</AccessMode><pPort>Device</pPort></" + type + ">";
}

// Keyed by node name, so comparisons don't depend on the order in which the check reports nodes.
// If a name is reported twice, the later rule replaces the earlier one.
std::map<std::string, std::string> Unusable(const DescriptionCheck& check) {
    std::map<std::string, std::string> rules;
    for (const auto& node : check.unusable) rules[node.node] = node.rule;
    return rules;
}

// The whole map is compared, so a case also fails when a node it doesn't list, such as Good, is
// reported.
TEST(DescriptionCheck, EachHostileNodeIsNamedWithItsRuleAndItsNeighbourStaysUsable) {
    // Cycle texts start and end at the reported node, so the members of one cycle get different
    // texts. The word in front is the reference by which that node enters the cycle: with Bad ->
    // Where through pAddress and Where -> Bad through pVariable, Bad reports a pAddress cycle and
    // Where a pVariable cycle.
    const struct {
        // Printed when a case fails, as the loop below runs the whole table within one test.
        const char* what;
        // The lengths sit around the limits: 9 is one past the 8 bytes of an IntReg, and
        // 4294967295 is far past the 67108864 (64 * 1024 * 1024) of a StringReg.
        // 18446744073709551616 is 2^64, one more than uint64_t holds, so it is refused as no
        // integer instead of wrapping to 0.
        std::string nodes;
        // Node name to expected rule. A node that merely uses an unusable one names its direct
        // dependency first and the root cause in parentheses: Bad uses Mid, Mid uses Low, and Low
        // has Length -8, so Bad depends on Mid and yet quotes Low's rule. Bytes outside printable
        // ASCII in a quoted name appear as escapes, one for each byte, so the two UTF-8 bytes C3
        // A9 give two of them.
        std::map<std::string, std::string> unusable;
    } kCases[] = {
        {"pValue to itself",
         "<Integer Name=\"Bad\"><pValue>Bad</pValue></Integer>",
         {{"Bad", "pValue cycle Bad -> Bad"}}},
        {"two-node pValue cycle",
         "<Integer Name=\"Bad\"><pValue>Other</pValue></Integer><Integer "
         "Name=\"Other\"><pValue>Bad</pValue></Integer>",
         {{"Bad", "pValue cycle Bad -> Other -> Bad"}, {"Other", "pValue cycle Other -> Bad -> Other"}}},
        {"converter loop",
         "<Converter Name=\"Bad\"><pVariable Name=\"A\">Good</pVariable><FormulaTo>FROM</FormulaTo>"
         "<FormulaFrom>TO</FormulaFrom><pValue>Raw</pValue></Converter>"
         "<IntConverter "
         "Name=\"Raw\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Bad</pValue>"
         "</IntConverter>",
         {{"Bad", "pValue cycle Bad -> Raw -> Bad"}, {"Raw", "pValue cycle Raw -> Bad -> Raw"}}},
        {"Enumeration to itself",
         "<Enumeration Name=\"Bad\"><EnumEntry "
         "Name=\"On\"><Value>1</Value></EnumEntry><pValue>Bad</pValue></Enumeration>",
         {{"Bad", "pValue cycle Bad -> Bad"}}},
        {"Boolean to itself",
         "<Boolean Name=\"Bad\"><pValue>Bad</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>",
         {{"Bad", "pValue cycle Bad -> Bad"}}},
        {"String to itself",
         "<String Name=\"Bad\"><pValue>Bad</pValue></String>",
         {{"Bad", "pValue cycle Bad -> Bad"}}},
        {"pIndex to itself",
         Reg("IntReg", "Bad", "<pIndex>Bad</pIndex><Length>4</Length>"),
         {{"Bad", "pIndex cycle Bad -> Bad"}}},
        {"pOffset to itself",
         Reg("IntReg", "Bad", "<pIndex pOffset=\"Bad\">Good</pIndex><Length>4</Length>"),
         {{"Bad", "pOffset cycle Bad -> Bad"}}},
        {"pAddress cycle",
         Reg("IntReg", "Bad", "<pAddress>Where</pAddress><Length>4</Length>") +
             "<IntSwissKnife Name=\"Where\"><pVariable "
             "Name=\"R\">Bad</pVariable><Formula>R</Formula></IntSwissKnife>",
         {{"Bad", "pAddress cycle Bad -> Where -> Bad"}, {"Where", "pVariable cycle Where -> Bad -> Where"}}},
        {"SwissKnife pVariable cycle",
         "<SwissKnife Name=\"Bad\"><pVariable Name=\"A\">Good</pVariable><pVariable "
         "Name=\"B\">Bad</pVariable>"
         "<Formula>A+B</Formula></SwissKnife>",
         {{"Bad", "pVariable cycle Bad -> Bad"}}},
        {"pIsAvailable cycle",
         "<Integer Name=\"Bad\"><pIsAvailable>Bad</pIsAvailable><Value>1</Value></Integer>",
         {{"Bad", "pIsAvailable cycle Bad -> Bad"}}},
        {"unresolved reference",
         "<Integer Name=\"Bad\"><pValue>Nowhere</pValue></Integer>",
         {{"Bad", "pValue names no node: 'Nowhere'"}}},
        {"unresolved pSelected",
         "<Integer Name=\"Bad\"><pSelected>Nowhere</pSelected><Value>1</Value></Integer>",
         {{"Bad", "pSelected names no node: 'Nowhere'"}}},
        {"a name with control bytes",
         "<Integer Name=\"Bad\"><pValue>A&#x7F;\xC3\xA9</pValue></Integer>",
         {{"Bad", "pValue names no node: 'A\\x7F\\xC3\\xA9'"}}},
        {"IntReg Length -8",
         Reg("IntReg", "Bad", "<Length>-8</Length>"),
         {{"Bad", "Length '-8' is not a positive integer"}}},
        {"IntReg Length 0",
         Reg("IntReg", "Bad", "<Length>0</Length>"),
         {{"Bad", "Length '0' is not a positive integer"}}},
        {"IntReg Length 9",
         Reg("IntReg", "Bad", "<Length>9</Length>"),
         {{"Bad", "Length 9 is more than 8 bytes"}}},
        {"IntReg Length 2 GiB",
         Reg("IntReg", "Bad", "<Length>2147483648</Length>"),
         {{"Bad", "Length 2147483648 is more than 8 bytes"}}},
        {"MaskedIntReg Length of no number",
         Reg("MaskedIntReg", "Bad", "<Length>four</Length><Bit>0</Bit>"),
         {{"Bad", "Length 'four' is not a positive integer"}}},
        {"StringReg Length 4294967295",
         Reg("StringReg", "Bad", "<Length>4294967295</Length>"),
         {{"Bad", "Length 4294967295 is more than 67108864 bytes"}}},
        {"Register Length past uint64_t",
         Reg("Register", "Bad", "<Length>18446744073709551616</Length>"),
         {{"Bad", "Length '18446744073709551616' is not a positive integer"}}},
        {"pLength to a computed length",
         Reg("StringReg", "Bad", "<pLength>Size</pLength>") +
             "<Integer Name=\"Size\"><pValue>Good</pValue></Integer>",
         {{"Bad", "pLength Size is no Integer of a constant Value"}}},
        {"pLength to a constant too long",
         Reg("IntReg", "Bad", "<pLength>Size</pLength>") +
             "<Integer Name=\"Size\"><Value>16</Value></Integer>",
         {{"Bad", "pLength Size: Length 16 is more than 8 bytes"}}},
        {"two nodes of one name",
         "<Integer Name=\"Bad\"><Value>1</Value></Integer><Integer Name=\"Bad\"><Value>2</Value></Integer>",
         {{"Bad", "more than one node is named Bad"}}},
        {"StructEntry of a StructReg too long",
         "<StructReg Comment=\"s\"><Address>0x10008</Address><Length>16</Length><pPort>Device</pPort>"
         "<StructEntry Name=\"Bad\"><Bit>0</Bit></StructEntry></StructReg>",
         {{"Bad", "Length 16 is more than 8 bytes"}}},
        {"a user of an unusable node, and its user",
         "<Integer Name=\"Bad\"><pMax>Mid</pMax><Value>1</Value></Integer><Integer "
         "Name=\"Mid\"><pValue>Low</pValue></Integer>" +
             Reg("IntReg", "Low", "<Length>-8</Length>"),
         {{"Bad", "depends on Mid (Low: Length '-8' is not a positive integer)"},
          {"Mid", "depends on Low (Low: Length '-8' is not a positive integer)"},
          {"Low", "Length '-8' is not a positive integer"}}},
    };
    for (const auto& c : kCases) {
        const DescriptionCheck check = CheckDescription(Description(c.nodes));
        // A description that doesn't parse ends the whole test here, since its list of nodes would
        // say nothing. A wrong rule below is recorded and the next case still runs.
        ASSERT_TRUE(check.parsed) << c.what << ": " << check.error;
        EXPECT_EQ(Unusable(check), c.unusable) << c.what;
    }
}

// The counterpart of the table above: shapes close to its faults for which the check has to stay
// silent, so that a stricter rule can't quietly make good features unusable.
TEST(DescriptionCheck, WhatEvaluationDoesNotFollowOrCanBoundIsNoFault) {
    // Cycles through pFeature, pSelected and pInvalidator are accepted, unlike those through
    // pValue, pIndex or pVariable. For pSelected that goes for cycles alone: the table above still
    // expects a target that doesn't exist to be reported.
    const struct {
        const char* what;
        // Lengths may be hexadecimal with blanks around them: 0x8 is exactly the 8 bytes an IntReg
        // may have, and 0x40 gives a StringReg 64 bytes through a constant pLength. A Register of
        // 4294967296 bytes passes here, although a StringReg of 4294967295 doesn't. In the last
        // case B leads to A, A to Bad and Step, and Bad to Good and Step: Step is reached by two
        // paths, which is sharing and no cycle.
        std::string nodes;
    } kCases[] = {
        {"a category cycle",
         "<Category Name=\"Bad\"><pFeature>Root</pFeature><pFeature>Bad</pFeature></Category>"},
        {"a selector selecting itself",
         "<Integer Name=\"Bad\"><pSelected>Bad</pSelected><Value>1</Value></Integer>"},
        {"invalidators both ways",
         Reg("IntReg", "Bad", "<pInvalidator>Good</pInvalidator><Length>4</Length>") +
             "<Integer Name=\"Other\"><pInvalidator>Bad</pInvalidator><pValue>Bad</pValue></Integer>"},
        {"a hex Length of 8", Reg("IntReg", "Bad", "<Length> 0x8 </Length>")},
        {"a Register past the read limit, refused at its value",
         Reg("Register", "Bad", "<Length>4294967296</Length>")},
        {"pLength to a constant", Reg("StringReg", "Bad", "<pLength>Size</pLength>") +
                                      "<Integer Name=\"Size\"><Value>0x40</Value></Integer>"},
        {"a chain of converters and a pIndex with pOffset",
         Reg("IntReg", "Bad", "<pIndex pOffset=\"Step\">Good</pIndex><Length>4</Length>") +
             "<Integer Name=\"Step\"><Value>4</Value></Integer>"
             "<IntConverter Name=\"A\"><pVariable Name=\"X\">Step</pVariable><FormulaTo>FROM</FormulaTo>"
             "<FormulaFrom>TO</FormulaFrom><pValue>Bad</pValue></IntConverter>"
             "<Group Comment=\"g\"><Converter "
             "Name=\"B\"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom>"
             "<pValue>A</pValue></Converter></Group>"},
    };
    for (const auto& c : kCases) {
        const DescriptionCheck check = CheckDescription(Description(c.nodes));
        ASSERT_TRUE(check.parsed) << c.what << ": " << check.error;
        // The parentheses around the empty map are needed, because the comma in its template
        // arguments would otherwise split the macro's arguments.
        EXPECT_EQ(Unusable(check), (std::map<std::string, std::string>{})) << c.what;
    }
}

// A long chain into a cycle: the check itself keeps to a bounded stack.
TEST(DescriptionCheck, AChainOfAHundredThousandNodesIntoACycle) {
    // Bad is the entry to the chain Bad -> N0 -> N1 and so on up to N100000. A check that recursed
    // once for each node would need a stack about 100000 calls deep.
    std::string nodes = "<Integer Name=\"Bad\"><pValue>N0</pValue></Integer>";
    const int kCount = 100000;
    // Writes N0 to N99999, each naming its successor. The last of them names N100000, which is
    // added after the loop.
    for (int i = 0; i < kCount; ++i) {
        nodes += "<Integer Name=\"N" + std::to_string(i) + "\"><pValue>N" + std::to_string(i + 1) +
                 "</pValue></Integer>";
    }
    // N100000 names itself. It is the sole cycle, and the nodes before it are unusable just
    // because they lead there.
    nodes += "<Integer Name=\"N" + std::to_string(kCount) + "\"><pValue>N" + std::to_string(kCount) +
             "</pValue></Integer>";
    const DescriptionCheck check = CheckDescription(Description(nodes));
    ASSERT_TRUE(check.parsed) << check.error;
    const auto rules = Unusable(check);
    // 100000 nodes from the loop, plus Bad and N100000, make 100002.
    EXPECT_EQ(rules.size(), static_cast<size_t>(kCount + 2));
    // The text gives the next node and the cause at the far end, not the path between them, so its
    // length doesn't grow with the chain.
    EXPECT_EQ(rules.at("N0"), "depends on N1 (N100000: pValue cycle N100000 -> N100000)");
    // Good refers to nothing in the chain and has to stay out of the result.
    EXPECT_EQ(rules.count("Good"), 0u);
}

TEST(DescriptionCheck, TextThatIsNoXmlOrLoadsAnEntityIsRefused) {
    // Empty text and XML that ends inside an open element both count as not parsed.
    EXPECT_FALSE(CheckDescription("").parsed);
    EXPECT_FALSE(CheckDescription("<RegisterDescription><Integer Name=\"A\">").parsed);
    // XML, but no GenICam register description: another root element, or no Root category.
    EXPECT_EQ(CheckDescription("<Other><Category Name=\"Root\"/></Other>").error,
              "the camera's description is not a GenICam register description");
    // The root element is right here, so the check gets past the first message and stops at the
    // missing Root category. A category of another name doesn't stand in for it.
    EXPECT_EQ(CheckDescription("<RegisterDescription><Category Name=\"Top\"/></RegisterDescription>").error,
              "the camera's description has no Root category");
    // An external entity is neither loaded nor expanded into a reference.
    const DescriptionCheck check = CheckDescription(
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
        "<RegisterDescription><Category Name=\"Root\"/><Integer Name=\"A\"><pValue>&x;</pValue></Integer>"
        "</RegisterDescription>");
    // The entity declaration doesn't make the whole description fail. The reference that uses it
    // is reported as a fault of node A alone.
    ASSERT_TRUE(check.parsed) << check.error;
    // Has to be fatal, because the next line reads the first element, which an empty list doesn't
    // have.
    ASSERT_EQ(check.unusable.size(), 1u);
    EXPECT_EQ(check.unusable[0].rule, "pValue names no node: ''");
}

TEST(DescriptionCheck, TheSimulatedCamerasDescriptionBreaksNoRule) {
    // Default options, so this covers the description the simulated camera builds when nothing is
    // set.
    const DescriptionCheck check =
        CheckDescription(zelvar::sim::BuildCameraDescriptionXml(zelvar::sim::DescriptionOptions()));
    ASSERT_TRUE(check.parsed) << check.error;
    // One failure for each node with its rule, which tells more than a count or a comparison with
    // an empty list.
    for (const auto& node : check.unusable) ADD_FAILURE() << node.node << ": " << node.rule;
}

}  // namespace
