// --port as the tools read it: what each spelling opens, and the spellings
// refused before anything is opened.
#include <gtest/gtest.h>

#include "zelvar/common/port_choice.h"

namespace {

using Kind = zelvar::common::PortChoice::Kind;

// Only the exact word sim is the simulated camera and only the clser: prefix names a library; the
// other texts here are serial devices. One colon after a COM number is dropped. In a clser text
// the last colon starts an index unless a path follows it, as after a drive letter or in a
// directory named a:b: "clser:C:/fg/clser.dll:1" gives library C:/fg/clser.dll and index 1.
TEST(ToolPortChoice, WhatEachSpellingOpens) {
    struct Case {
        const char* text;
        Kind kind;
        // Empty for the kinds that do not use it, as is library below; the loop checks both for
        // each row, so a path stored in the wrong field fails.
        const char* device;
        const char* library;
        // Also 0 where the text gives no index, so a library named alone means its first port.
        uint32_t index;
    };
    const Case cases[] = {
        {"sim", Kind::kSim, "", "", 0},
        {"/dev/ttyUSB0", Kind::kSerialDevice, "/dev/ttyUSB0", "", 0},
        {"/tmp/odd:name/tty", Kind::kSerialDevice, "/tmp/odd:name/tty", "", 0},
        {"COM3", Kind::kSerialDevice, "COM3", "", 0},
        {"COM3:", Kind::kSerialDevice, "COM3", "", 0},
        {"com12:", Kind::kSerialDevice, "com12", "", 0},
        {"COM:", Kind::kSerialDevice, "COM:", "", 0},      // no number: a device as given
        {"COM3::", Kind::kSerialDevice, "COM3::", "", 0},
        {"\\\\.\\COM12", Kind::kSerialDevice, "\\\\.\\COM12", "", 0},
        {"simulator", Kind::kSerialDevice, "simulator", "", 0},
        {"clser:libclser.so", Kind::kClSerial, "", "libclser.so", 0},
        {"clser:libclser.so:3", Kind::kClSerial, "", "libclser.so", 3},
        {"clser:libclser.so:007", Kind::kClSerial, "", "libclser.so", 7},
        {"clser:/opt/fg/lib/libclser.so:4294967295", Kind::kClSerial, "", "/opt/fg/lib/libclser.so", 4294967295u},
        {"clser:/mnt/a:b/libclser.so", Kind::kClSerial, "", "/mnt/a:b/libclser.so", 0},
        {"clser:/mnt/a:b/libclser.so:1", Kind::kClSerial, "", "/mnt/a:b/libclser.so", 1},
        {"clser:C:\\Program Files\\FG\\clser.dll", Kind::kClSerial, "", "C:\\Program Files\\FG\\clser.dll", 0},
        {"clser:C:\\Program Files\\FG\\clser.dll:2", Kind::kClSerial, "", "C:\\Program Files\\FG\\clser.dll", 2},
        {"clser:C:/fg/clser.dll", Kind::kClSerial, "", "C:/fg/clser.dll", 0},
        {"clser:C:/fg/clser.dll:1", Kind::kClSerial, "", "C:/fg/clser.dll", 1},
        {"clser:d:\\clser.dll:5", Kind::kClSerial, "", "d:\\clser.dll", 5},
        {"clser:clser.dll:0", Kind::kClSerial, "", "clser.dll", 0},
    };
    for (const Case& c : cases) {
        zelvar::common::PortChoice choice;
        // No row expects 99, so a parser that leaves the index alone when the text has none, as
        // for sim or "clser:libclser.so", fails the last check.
        choice.index = 99;
        std::string error;
        // Stops the test on a refusal, since the fields compared below have a meaning only after a
        // successful parse.
        ASSERT_TRUE(zelvar::common::ParsePortChoice(c.text, &choice, &error)) << c.text << ": " << error;
        EXPECT_EQ(c.kind, choice.kind) << c.text;
        EXPECT_EQ(c.device, choice.device) << c.text;
        EXPECT_EQ(c.library, choice.library) << c.text;
        EXPECT_EQ(c.index, choice.index) << c.text;
    }
}

// The ports command lists a library's ports as clser:LIBRARY:INDEX; each
// must name that port again.
TEST(ToolPortChoice, ListedClSerialPortsReadBack) {
    // Three of the four libraries hold a colon of their own, so only the last colon of the built
    // text may be taken as the one before the index.
    for (const std::string library : {"libclser.so", "/opt/a:b/libclser.so", "C:\\FG\\clser.dll", "C:/FG/clser.dll"}) {
        // Index 0 is written out as well, although leaving it out would name the same port.
        for (uint32_t index : {0u, 1u, 255u}) {
            const std::string text = "clser:" + library + ":" + std::to_string(index);
            zelvar::common::PortChoice choice;
            std::string error;
            ASSERT_TRUE(zelvar::common::ParsePortChoice(text, &choice, &error)) << text << ": " << error;
            EXPECT_EQ(Kind::kClSerial, choice.kind) << text;
            EXPECT_EQ(library, choice.library) << text;
            EXPECT_EQ(index, choice.index) << text;
        }
    }
}

// The text a choice is named by in messages and records reads back as the
// same choice, whatever spelling it was read from.
TEST(ToolPortChoice, TextReadsBackAsTheSameChoice) {
    // Several of these are not the form PortChoiceText writes: "COM3:" is held as device COM3 and
    // named without the colon, and "clser:libclser.so" is named with its index, 0.
    for (const char* text : {"sim", "/dev/ttyUSB0", "/tmp/odd:name/tty", "COM3:", "com12:", "COM3::", "\\\\.\\COM12",
                             "simulator", "clser:libclser.so", "clser:/mnt/a:b/libclser.so", "clser:C:\\FG\\clser.dll",
                             "clser:C:/fg/clser.dll:1", "clser:libclser.so:007"}) {
        zelvar::common::PortChoice choice;
        std::string error;
        ASSERT_TRUE(zelvar::common::ParsePortChoice(text, &choice, &error)) << text << ": " << error;
        // A fresh object for the second parse, so that nothing from the first can make the two
        // look equal.
        zelvar::common::PortChoice again;
        const std::string named = zelvar::common::PortChoiceText(choice);
        ASSERT_TRUE(zelvar::common::ParsePortChoice(named, &again, &error)) << text << " named " << named << ": " << error;
        // The choices are compared and not the texts, because the name may differ from the
        // spelling that was read.
        EXPECT_TRUE(again == choice) << text << " named " << named;
    }
    // The index is written even when it is 0. Without it, a library path that itself ends in a
    // colon and a number, such as "lib:3", would read back as library lib with index 3;
    // "clser:lib:3:0" keeps the two apart.
    EXPECT_EQ("clser:libclser.so:0", zelvar::common::PortChoiceText(zelvar::common::PortChoice::ClSerial("libclser.so")));
    EXPECT_EQ("COM3", zelvar::common::PortChoiceText(zelvar::common::PortChoice::SerialDevice("COM3")));
}

// Near misses of sim get an error of their own and are not opened as serial devices, although
// "simulator" is one. Messages repeat the text as typed and then add a colon, which is why "sim:"
// shows up with two. The missing library is reported ahead of the index: "clser::2" says nothing
// about the 2.
TEST(ToolPortChoice, Refusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The index is decimal only, so 0x1 is refused here although the tools' general number parser
    // takes it. Too large is kept apart from not a number: 4294967296 is the first value past 32
    // bits, and the 23-digit row, which does not fit 64 bits either, must still be called out of
    // range.
    const Case cases[] = {
        {"", "--port needs sim, a serial device or clser:LIBRARY[:INDEX]"},
        {"SIM", "--port SIM: no such port; the simulated camera is --port sim"},
        {"Sim", "--port Sim: no such port; the simulated camera is --port sim"},
        {"sim:", "--port sim:: no such port; the simulated camera is --port sim"},
        {"SIM:", "--port SIM:: no such port; the simulated camera is --port sim"},
        {"clser:", "--port clser: needs the path of a Camera Link serial library"},
        {"clser::2", "--port clser: needs the path of a Camera Link serial library"},
        {"clser:libclser.so:",
         "--port clser:libclser.so:: the port index after the last ':' is empty (give clser:LIBRARY or "
         "clser:LIBRARY:INDEX)"},
        {"clser:C:\\FG\\clser.dll:",
         "--port clser:C:\\FG\\clser.dll:: the port index after the last ':' is empty (give clser:LIBRARY or "
         "clser:LIBRARY:INDEX)"},
        {"clser:libclser.so:x", "--port clser:libclser.so:x: the port index 'x' is not a number"},
        {"clser:libclser.so:-1", "--port clser:libclser.so:-1: the port index '-1' is not a number"},
        {"clser:libclser.so:0x1", "--port clser:libclser.so:0x1: the port index '0x1' is not a number"},
        {"clser:libclser.so: 1", "--port clser:libclser.so: 1: the port index ' 1' is not a number"},
        {"clser:libclser.so:4294967296", "--port clser:libclser.so:4294967296: the port index is out of range"},
        {"clser:libclser.so:99999999999999999999999",
         "--port clser:libclser.so:99999999999999999999999: the port index is out of range"},
    };
    for (const Case& c : cases) {
        zelvar::common::PortChoice choice;
        std::string error;
        EXPECT_FALSE(zelvar::common::ParsePortChoice(c.text, &choice, &error)) << c.text;
        // The whole message is compared, so these rows also fix the hint on how to spell a port
        // correctly.
        EXPECT_EQ(c.error, error) << c.text;
    }
}

}  // namespace
