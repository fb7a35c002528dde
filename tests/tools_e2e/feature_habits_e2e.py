#!/usr/bin/env python3
"""End-to-end tests of the habits GenICam users bring from arv-tool, in zelvar-clp's forms: an
enumeration's entries under features in arv-tool's columns, get --range, R[ADDRESS] in place of a
feature name, -t/--time, describe without a name; and the rules of set and of a chain that they
lean on (ranges and increments, entries by value, reads kept across a chain, a chain's stop).

The programs run as a user runs them, against the in-process simulated camera; the tests look at
exit statuses, output and the frames the camera received (--sim-wire-log).

  feature_habits_e2e.py --clp PATH --work DIR [TestClass ...]

The options are every suite's (e2e_support).
"""

import os
import re

import e2e_support
from e2e_support import native
from features_e2e import FeatureTestCase, good_and

WIDTH, HEIGHT, OFFSET_X = 0x10410, 0x10414, 0x10418  # the simulated camera's registers
SCRATCH = 0x10080  # a register of the feature block a small description may use freely


def small_description(nodes, listed):
    """A description of Root over Good and the features listed, with nodes, as the simulated camera serves it."""
    return good_and(listed) + nodes + "</RegisterDescription>\n"


# An integer from 1 in steps of 2 and a float up to 1.5, on plain registers; an enumeration whose
# second entry is not available now (its pIsAvailable reads 0) and whose third is not implemented.
RULES_NODES = """\
<Integer Name="Odd"><pValue>OddReg</pValue><Min>1</Min><Max>9</Max><Inc>2</Inc></Integer>
<IntReg Name="OddReg"><Address>0x10084</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Float Name="Level"><pValue>LevelReg</pValue><Min>0</Min><Max>1.5</Max></Float>
<FloatReg Name="LevelReg"><Address>0x10088</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
<Endianess>LittleEndian</Endianess></FloatReg>
<Enumeration Name="Mode"><EnumEntry Name="Plain"><Value>0</Value></EnumEntry>
<EnumEntry Name="Gated"><pIsAvailable>Good</pIsAvailable><Value>1</Value></EnumEntry>
<EnumEntry Name="Absent"><pIsImplemented>Good</pIsImplemented><Value>2</Value></EnumEntry>
<pValue>ModeReg</pValue></Enumeration>
<IntReg Name="ModeReg"><Address>0x1008C</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>
<Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
"""


class FeatureArvHabitTests(FeatureTestCase):
    """arv-tool's habits on the simulated camera, and the rules of set and of chains beneath them."""

    def small_camera(self):
        path = os.path.join(self.folder, "small.xml")
        with open(path, "w") as f:
            f.write(small_description(RULES_NODES, ["Odd", "Level", "Mode"]))
        return ["--sim-description", native(path)]

    def reads_of(self, address):
        return [f for f in self.frames() if f[:2] == ("read", address)]

    def test_features_lists_entries_in_arv_tools_columns(self):
        out, _ = self.assertOk(self.clp("features", "ImageFormatControl"))
        lines = out.splitlines()
        # arv-tool: a category's type in 12 columns, a feature's in 13 before its access, entries at the next level.
        self.assertEqual(lines[0], "Category    : 'ImageFormatControl'")
        at = lines.index("    Enumeration  : [RW] 'PixelFormat'")
        self.assertEqual(lines[at + 1:at + 4], ["        EnumEntry   : 'Mono8'", "        EnumEntry   : 'Mono10'",
                                                "        EnumEntry   : 'Mono12'"])
        self.assertIn("    Integer      : [RW] 'Width'", lines)
        # An entry not available now and one not implemented are marked; JSON carries the same.
        out, _ = self.assertOk(self.clp(*self.small_camera(), "features"))
        self.assertEqual(out, "Category    : 'Root'\n"
                              "    IntReg       : [RW] 'Good'\n"
                              "    Integer      : [RW] 'Odd'\n"
                              "    Float        : [RW] 'Level'\n"
                              "    Enumeration  : [RW] 'Mode'\n"
                              "        EnumEntry   : 'Plain'\n"
                              "        EnumEntry   : 'Gated' (not available)\n"
                              "        EnumEntry   : 'Absent' (not implemented)\n")
        tree = self.json_line(*self.small_camera(), "--json", "features")
        mode = [node for node in tree["features"] if node["name"] == "Mode"][0]
        self.assertEqual(mode["entries"], [
            {"name": "Plain", "value": 0, "implemented": True, "available": True},
            {"name": "Gated", "value": 1, "implemented": True, "available": False},
            {"name": "Absent", "value": 2, "implemented": False, "available": False}])
        self.assertNotIn("entries", tree["features"][0])
        tree = self.json_line("--json", "features", "ImageFormatControl")
        pixel = [node for node in tree["features"] if node["name"] == "PixelFormat"][0]
        self.assertEqual([(e["name"], e["value"]) for e in pixel["entries"]],
                         [("Mono8", 17301505), ("Mono10", 17825795), ("Mono12", 17825797)])

    def test_get_range_reads_the_range_only_when_asked(self):
        out, _ = self.assertOk(self.clp("get", "--range", "Width", "OffsetX", "Gain", "ExposureTime", "PixelFormat",
                                        "ReverseX"))
        self.assertEqual(out, "Width = 4096 min:16 max:4096 inc:16\n"
                              "OffsetX = 0 min:0 max:0 inc:16\n"
                              "Gain = 0 dB min:0 max:24 inc:0.01\n"
                              "ExposureTime = 50 us min:2 max:1000000\n"
                              "PixelFormat = Mono8 entries:Mono8,Mono10,Mono12\n"
                              "ReverseX = false\n")
        document = self.json_line("--json", "get", "--range", "Width", "ExposureTime", "PixelFormat", "ReverseX")
        self.assertEqual(document["features"], [
            {"name": "Width", "type": "Integer", "value": 4096, "unit": "px", "min": 16, "max": 4096, "increment": 16},
            {"name": "ExposureTime", "type": "Float", "value": 50, "unit": "us", "min": 2, "max": 1000000,
             "increment": None},
            {"name": "PixelFormat", "type": "Enumeration", "value": "Mono8", "entries": ["Mono8", "Mono10", "Mono12"]},
            {"name": "ReverseX", "type": "Boolean", "value": False}])
        # OffsetX's maximum is WidthMax less Width: its range reads Width's register, its value does not.
        self.assertOk(self.clp("get", "--range", "OffsetX"))
        self.assertEqual(len(self.reads_of(WIDTH)), 1, self.frames())
        out, _ = self.assertOk(self.clp("get", "OffsetX"))
        self.assertEqual(out, "OffsetX = 0\n")
        self.assertEqual(self.reads_of(WIDTH), [])
        self.assertEqual(len(self.reads_of(OFFSET_X)), 1)
        self.assertOk(self.clp("--json", "get", "OffsetX"))
        self.assertEqual(self.reads_of(WIDTH), [])

    def test_registers_stand_in_place_of_feature_names(self):
        cases = [(["get", "R[0x10410]"], "R[0x10410] = 4096\n"),
                 (["get", "R[66576]", "--hex"], "R[0x10410] = 0x1000\n"),
                 (["set", "R[0x10410]=0x800", "--", "get", "Width"], "R[0x10410] = 2048\nWidth = 2048\n"),
                 (["set", "Width=1024", "--", "get", "R[0x10410]"], "Width = 1024\nR[0x10410] = 1024\n")]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.assertOk(self.clp(*args))[0], expected)
        self.assertEqual(self.json_line("--json", "get", "R[0x10410]"),
                         {"features": [{"name": "R[0x10410]", "type": "DirectRegister", "value": 4096}]})
        out, _ = self.assertOk(self.clp("describe", "R[0x10410]"))
        self.assertIn("Type:         DirectRegister\n", out)
        self.assertIn("Register:     0x10410, 4 bytes\n", out)
        # A register read in a chain is kept as a feature's: Width after it is not read again.
        self.assertEqual(self.assertOk(self.clp("get", "R[0x10410]", "--", "get", "Width"))[0],
                         "R[0x10410] = 4096\nWidth = 4096\n")
        self.assertEqual(len(self.reads_of(WIDTH)), 1)
        # The last address whose four bytes the driver takes reaches the camera.
        self.assertOk(self.clp("get", "R[0x7FFFFFFFFFFFFFFC]"))
        self.assertIn(("read", 0x7FFFFFFFFFFFFFFC, 4), self.frames())
        batch = os.path.join(self.folder, "registers.txt")
        with open(batch, "w") as f:
            f.write("set R[0x10410]=512\nget --hex R[0x10410]\n")
        self.assertEqual(self.assertOk(self.clp("batch", batch))[0], "R[0x10410] = 512\nR[0x10410] = 0x200\n")

    def test_wrong_registers_are_refused_before_anything_is_written(self):
        cases = [(["get", "R[zz]"], "'R[zz]' is not R[ADDRESS], a register's address in brackets"),
                 (["get", "R[]"], "'R[]' is not R[ADDRESS]"),
                 (["get", "R[0x100"], "'R[0x100' is not R[ADDRESS]"),
                 (["get", "R[-4]"], "'R[-4]' is not R[ADDRESS]"),
                 (["get", "R[0x7FFFFFFFFFFFFFFD]"], "R[0x7FFFFFFFFFFFFFFD]: a 4-byte register there passes the last "
                                                    "address 0x7FFFFFFFFFFFFFFF"),
                 (["set", "Width=2048", "R[0x10410]=-1"], "R[0x10410]: '-1' is not a register value (0 to 4294967295"),
                 (["set", "Width=2048", "R[0x10410]=0x100000000"], "'0x100000000' is not a register value"),
                 (["set", "Width=2048", "R[0x10410]=ten"], "'ten' is not a register value"),
                 (["set", "Width=2048", "R[0x704]=0x17"], "R[0x704] is on the camera's link rate registers "
                                                          "(0x700 to 0x713): change the rate with baud; nothing set"),
                 (["set", "Width=2048", "R[0x6FE]=1"], "R[0x6FE] is on the camera's link rate registers"),
                 (["set", "R[0x1000000000000000]=1", "--", "describe", "R[]"], "'R[]' is not R[ADDRESS]"),
                 (["execute", "R[0x10410]"], "R[0x10410] is a register, not a feature: get, set and describe take it"),
                 (["features", "R[0x10410]"], "R[0x10410] is a register, not a feature")]
        for args, message in cases:
            with self.subTest(args=args):
                out, _ = self.assertFails(self.clp(*args), 1, message)
                if args[0] == "set" and "--" not in args:
                    self.assertEqual(self.writes(), [])
                    self.assertEqual(out, "")
        # The camera's own refusal (a read-only register) is the write's failure, named, and stops the set.
        out, _ = self.assertFails(self.clp("set", "R[0x10000]=1", "Width=2048"), 1,
                                  "setting R[0x10000] failed: writing 4 bytes at 0x10000 failed: -30208",
                                  "not set: Width")
        self.assertEqual(out, "")
        self.assertEqual(self.writes(), [("write", 0x10000, 4)])

    def test_time_reports_each_command_on_standard_error(self):
        batch = os.path.join(self.folder, "two.txt")
        with open(batch, "w") as f:
            f.write("get Width\nget Height\n")
        took = r"took \d+\.\d ms"
        cases = [(["-t", "get", "Width", "--", "get", "Height"],
                  ["connecting and the description " + took, "get " + took, "get " + took, "the run " + took]),
                 (["-q", "--time", "batch", batch],
                  ["connecting and the description " + took, re.escape(batch) + ":1: get " + took,
                   re.escape(batch) + ":2: get " + took, "the run " + took]),
                 (["--time", "read", "0x10410", "4"], ["read " + took])]
        for args, expected in cases:
            with self.subTest(args=args):
                out, err = self.assertOk(self.clp(*args))
                times = [line[len("zelvar-clp: "):] for line in err.splitlines() if " took " in line]
                self.assertEqual(len(times), len(expected), err)
                for line, pattern in zip(times, expected):
                    self.assertRegex(line, "^%s$" % pattern)
                self.assertNotIn("took", out)
        _, err = self.assertOk(self.clp("get", "Width"))
        self.assertNotIn(" took ", err)
        self.assertFails(self.clp("--time=1", "get", "Width"), 2, "--time takes no value")

    def test_describe_without_a_name_describes_every_feature_once(self):
        tree = self.json_line("--json", "features")
        names, stack = [], [tree]
        while stack:  # the tree's order: each node before its children
            node = stack.pop(0)
            if node["name"] not in names:
                names.append(node["name"])
            stack[0:0] = node.get("features", [])
        out, _ = self.assertOk(self.clp("describe"))
        blocks = out.split("\n\n")
        self.assertEqual([b.splitlines()[0] for b in blocks], ["Name:         " + n for n in names])
        self.assertEqual(blocks[names.index("Width")] + "\n", self.assertOk(self.clp("describe", "Width"))[0])
        document = self.json_line("--json", "describe")
        self.assertEqual([d["name"] for d in document["features"]], names)
        one = self.json_line("--json", "describe", "Width")
        self.assertEqual(document["features"][names.index("Width")], one)
        two = self.json_line("--json", "describe", "Width", "Gain")
        self.assertEqual([d["name"] for d in two["features"]], ["Width", "Gain"])
        self.assertFails(self.clp("describe", "Width", "NoSuchFeature"), 1, "the camera has no feature 'NoSuchFeature'")

    def test_set_holds_ranges_increments_and_entries(self):
        """The increment counts from Min; a float past its Max and an enumeration number that is no entry's value
        are refused with nothing written."""
        small = self.small_camera()
        cases = [("Odd=3", "Odd = 3\n", None), ("Odd=9", "Odd = 9\n", None), ("Odd=1", "Odd = 1\n", None),
                 ("Odd=2", None, "2 is not on the increment of Odd: 1 plus a multiple of 2"),
                 ("Odd=4", None, "4 is not on the increment of Odd: 1 plus a multiple of 2"),
                 ("Odd=11", None, "11 is out of range for Odd: 1 to 9"),
                 ("Odd=-1", None, "-1 is out of range for Odd: 1 to 9"),
                 ("Level=1.5", "Level = 1.5\n", None),
                 ("Level=1.6", None, "1.6 is out of range for Level: 0 to 1.5"),
                 ("Level=-0.1", None, "-0.1 is out of range for Level: 0 to 1.5"),
                 # Entries not available now, or not implemented, by value or by name.
                 ("Mode=1", None, "'1' is not an entry of Mode; entries: Plain"),
                 ("Mode=Absent", None, "'Absent' is not an entry of Mode; entries: Plain"),
                 ("Mode=0", "Mode = Plain\n", None)]
        for setting, shown, refusal in cases:
            with self.subTest(setting=setting):
                if shown is not None:
                    self.assertEqual(self.assertOk(self.clp(*small, "set", setting))[0], shown)
                    self.assertEqual(len(self.writes()), 1)
                else:
                    self.assertFails(self.clp(*small, "set", setting), 1, refusal)
                    self.assertEqual(self.writes(), [])
        for setting, refusal in (("Gain=24.01", "24.01 is out of range for Gain: 0 to 24 dB"),
                                 ("PixelFormat=12345", "'12345' is not an entry of PixelFormat; entries: Mono8, Mono10, "
                                                       "Mono12; nothing set")):
            with self.subTest(setting=setting):
                out, _ = self.assertFails(self.clp("set", setting), 1, refusal)
                self.assertEqual((out, self.writes()), ("", []))
        # An entry's value stands for the entry.
        self.assertEqual(self.assertOk(self.clp("set", "PixelFormat=17825797"))[0], "PixelFormat = Mono12\n")

    def test_a_chain_keeps_its_reads_until_a_write(self):
        cases = [(["get", "Width", "--", "get", "Width"], 1),
                 (["get", "Width", "--", "get", "Width", "Height", "--", "describe", "Width", "--", "get", "Width"], 1),
                 (["get", "Width", "--", "set", "ReverseX=true", "--", "get", "Width"], 2),
                 (["get", "Width", "--", "execute", "AcquisitionStart", "--", "get", "Width"], 2),
                 (["get", "Width"], 1)]
        for args, reads in cases:
            with self.subTest(args=args):
                self.assertOk(self.clp(*args))
                self.assertEqual(len(self.reads_of(WIDTH)), reads, self.frames())
        batch = os.path.join(self.folder, "twice.txt")
        with open(batch, "w") as f:
            f.write("get Width\nget Width\n")
        self.assertEqual(self.assertOk(self.clp("batch", batch))[0], "Width = 4096\nWidth = 4096\n")
        self.assertEqual(len(self.reads_of(WIDTH)), 1)

    def test_a_failing_step_ends_the_chain_without_keep_going(self):
        batch = os.path.join(self.folder, "stops.txt")
        with open(batch, "w") as f:
            f.write("get Width\nset Width=4001\nget Height\n")
        for args, why in ((["get", "Width", "--", "set", "Width=4001", "--", "get", "Height"], "4001 is not on the increment"),
                          (["get", "Width", "--", "get", "NoSuchFeature", "--", "get", "Height"],
                           "the camera has no feature 'NoSuchFeature'"),
                          (["batch", batch], "4001 is not on the increment")):
            with self.subTest(args=args):
                out, _ = self.assertFails(self.clp(*args), 1, why)
                self.assertEqual(out, "Width = 4096\n")
                self.assertEqual(self.reads_of(HEIGHT), [])
                out, _ = self.assertFails(self.clp("--keep-going", *args), 1, why)
                self.assertEqual(out, "Width = 4096\nHeight = 1\n")
                self.assertEqual(len(self.reads_of(HEIGHT)), 1)


if __name__ == "__main__":
    e2e_support.main()
