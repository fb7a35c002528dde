#!/usr/bin/env python3
"""End-to-end tests of zelvar-clp's feature commands (features, get, set, execute, describe,
several commands on one connection, the description cache), and every command of its command
table: help, JSON form, chains and batch lines, and README.md's tables of them.

The programs run as a user runs them; the tests look at exit statuses, output, the cache
folder and the record of the frames the simulated camera received (--sim-wire-log).

  features_e2e.py --clp PATH [--camsim PATH] --work DIR [--windows --emulator ARG ...] [TestClass ...]
"""

import argparse
import json
import os
import subprocess
import signal
import re
import shutil
import sys
import tempfile
import time
import unittest
import zlib

import e2e_support
from e2e_support import ToolTestCase, run_program, windows_path

CONFIG = argparse.Namespace()

# The description file of the simulated camera lies at 0x100000 (see the simulator's layout).
DESCRIPTION_FILE = 0x100000
# The cache's check reads the manifest's first entry, the URL's first 64 bytes and the file's header.
CHECK_FRAMES = [("read", 0x9000, 16), ("read", 0x9100, 64), ("read", DESCRIPTION_FILE, 30)]
CHECK_HEAD = CHECK_FRAMES[-1]
FRAME_RE = re.compile(r"#\d+ (read|write) address=0x([0-9A-F]+) length=(\d+)")


def native(path):
    """A path as the program under test takes it."""
    return windows_path(path) if CONFIG.windows else os.path.abspath(path)


def run(args, env=None, timeout=120, stdout_path=None):
    command = list(CONFIG.emulator) + [str(a) for a in args]
    full_env = dict(os.environ)
    full_env.pop("ZELVARCLPROTOCOL_USE_MAX_BAUD_RATE", None)
    full_env.pop("GENICAM_CLPROTOCOL", None)
    full_env.pop("ZELVAR_PORT", None)
    full_env.update(env or {})
    return run_program(command, env=full_env, timeout=timeout, stdout_path=stdout_path)


def save_text(values, device_id="Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193", end=True):
    """A save file of (name, escaped value) pairs as save writes one, its end line counted and checked."""
    body = "".join("%s=%s\n" % pair for pair in values)
    head = "# zelvar-clp save of %s\n# names and values escaped: \\\\ \\t \\n \\r \\xHH\n" % device_id
    tail = "# end: %d values, crc32 %08x\n" % (len(values), zlib.crc32(body.encode())) if end else ""
    return head + body + tail


class FeatureTestCase(ToolTestCase):
    def setUp(self):
        os.makedirs(CONFIG.work, exist_ok=True)
        self.folder = tempfile.mkdtemp(dir=CONFIG.work, prefix=self.id().split(".")[-1] + "-")
        self.cache = os.path.join(self.folder, "cache")
        self.wire = os.path.join(self.folder, "wire.log")

    def clp(self, *args, port="sim", stdout_path=None):
        """zelvar-clp with a private cache; on the simulated camera its frames go to self.wire."""
        options = ["--port", port]
        if port == "sim":
            options += ["--sim-wire-log", self.wire]
        return run([CONFIG.clp] + options + list(args), env={"XDG_CACHE_HOME": self.cache}, stdout_path=stdout_path)

    def json_line(self, *args, port="sim"):
        """The document a --json run printed, read from its bytes: one line of strict UTF-8."""
        path = os.path.join(self.folder, "stdout.json")
        status, _, err = self.clp(*args, port=port, stdout_path=path)
        self.assertEqual(status, 0, err)
        with open(path, "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\n") and raw.count(b"\n") == 1, raw)
        return json.loads(raw.decode("utf-8"))

    def frames(self):
        """(operation, address, length) of every frame the camera received in the last run."""
        with open(self.wire) as f:
            return [(m.group(1), int(m.group(2), 16), int(m.group(3))) for m in map(FRAME_RE.search, f) if m]

    def writes(self):
        return [f for f in self.frames() if f[0] == "write"]

    def description_frames(self):
        """The reads of the description file past the cache's check of its first 30 bytes: a download."""
        return [f for f in self.frames() if f[0] == "read" and f[1] >= DESCRIPTION_FILE and f != CHECK_HEAD]


class FeatureSimTests(FeatureTestCase):
    """The feature commands against the in-process simulated camera, through the driver."""

    def test_get_one_feature_of_every_node_type(self):
        cases = [
            ("DeviceModelName", "RQ5-4096M-CL"),   # StringReg on an identification register
            ("Width", "4096"),                     # Integer on an IntReg
            ("EncoderDivider", "1"),               # Integer on a MaskedIntReg
            ("OffsetXMax", "0"),                   # IntSwissKnife
            ("PixelFormat", "Mono8"),              # Enumeration, by entry name
            ("ReverseX", "false"),                 # Boolean on an IntReg
            ("LineStatus", "true"),                # Boolean on a formula over a selector
            ("DeviceTemperature", "41.5 C"),       # Float on a FloatReg, with its unit
            ("ExposureTime", "50 us"),             # Float through a Converter
            ("LineStatusAll", "3"),                # Integer, volatile
        ]
        out, _ = self.assertOk(self.clp("get", *[name for name, _ in cases]))
        self.assertEqual(out, "".join("%s = %s\n" % case for case in cases))
        out, _ = self.assertOk(self.clp("get", "--hex", "Width", "PixelFormat"))
        self.assertEqual(out, "Width = 0x1000\nPixelFormat = Mono8\n")
        # A Register node: its bytes in hex (the identity look-up table, 4096 little-endian words).
        out, _ = self.assertOk(self.clp("get", "LUTValueAll"))
        self.assertTrue(out.startswith("LUTValueAll = 00000000010000000200000003000000"), out[:80])
        self.assertEqual(len(out), len("LUTValueAll = \n") + 2 * 4 * 4096)
        self.assertFails(self.clp("get", "AcquisitionStart"), 1, "AcquisitionStart is a command: run it with execute")

    def test_converters_onto_integers_round_to_the_nearest(self):
        # GenICam rounds a converted value onto an integer register to the nearest integer
        # (halves away from zero); truncating would store 28 for 0.29 dB (0.29 * 100 is 28.999...).
        cases = [("Gain", "0.29", "29", "0.29 dB"), ("Gain", "24", "2400", "24 dB"), ("Gain", "0", "0", "0 dB"),
                 ("ExposureTime", "100.7", "101", "101 us"), ("ExposureTime", "100.5", "101", "101 us"),
                 ("ExposureTime", "100.4", "100", "100 us"), ("ExposureTime", "1000000", "1000000", "1000000 us"),
                 ("TriggerDelay", "2.6", "260", "2.6 us"), ("LineDebouncerTime", "0.7", "7", "0.7 us")]
        for name, value, raw, shown in cases:
            with self.subTest(name=name, value=value):
                out, _ = self.assertOk(self.clp("set", "%s=%s" % (name, value), "--", "get", name + "Raw", name))
                self.assertEqual(out, "%s = %s\n%sRaw = %s\n%s = %s\n" % (name, shown, name, raw, name, shown))
        for setting, text in (("Gain=-0.01", "-0.01 is out of range for Gain: 0 to 24 dB"),
                              ("ExposureTime=1000000.4", "1000000.4 is out of range for ExposureTime")):
            with self.subTest(setting=setting):
                self.assertFails(self.clp("set", setting), 1, text)
                self.assertEqual([f for f in self.frames() if f[0] == "write"], [])

    def test_describe_tells_locks_and_float_increments(self):
        out, _ = self.assertOk(self.clp("set", "TLParamsLocked=1", "--", "describe", "Width", "--", "describe", "Gain",
                                        "--", "set", "TLParamsLocked=0", "--", "describe", "Width"))
        parts = out.split("Name:         ")
        self.assertIn("Access:       RO (locked by TLParamsLocked)\n", parts[1])
        self.assertIn("Increment:    0.01\n", parts[2])
        self.assertIn("Access:       RW\n", parts[3])
        cases = [(["describe", "Width"], "Width", "RW", False, 16),
                 (["describe", "Gain"], "Gain", "RW", False, 0.01),
                 (["describe", "ExposureTime"], "ExposureTime", "RW", False, None)]
        for args, name, access, locked, increment in cases:
            with self.subTest(args=args):
                path = os.path.join(self.folder, "describe.json")
                status, _, err = self.clp(*args, "--json", stdout_path=path)
                self.assertEqual(status, 0, err)
                with open(path) as f:
                    d = json.loads(f.read().splitlines()[-1])
                self.assertEqual((d["name"], d["access"], d["locked"], d["increment"]), (name, access, locked, increment))

    def test_set_reads_back_every_type(self):
        out, _ = self.assertOk(self.clp("set", "Width=2048", "PixelFormat=Mono12", "TestPattern=1", "ReverseX=true",
                                        "Gain=6.5", "DeviceUserID=line3", "EncoderDivider=7",
                                        "--", "get", "Width", "PixelFormat", "TestPattern", "ReverseX", "Gain",
                                        "DeviceUserID", "EncoderDivider", "EncoderMode"))
        values = ("Width = 2048\nPixelFormat = Mono12\nTestPattern = GreyHorizontalRamp\nReverseX = true\n"
                  "Gain = 6.5 dB\nDeviceUserID = line3\nEncoderDivider = 7\n")
        # Set prints each value read back, get reads them again; the bit field's neighbour is kept.
        self.assertEqual(out, values + values + "EncoderMode = " + out.rsplit("EncoderMode = ", 1)[1])
        writes = [f for f in self.frames() if f[0] == "write"]
        self.assertIn(("write", 0x10410, 4), writes)  # Width
        self.assertIn(("write", 0x10C10, 4), writes)  # Gain, selector All

    def test_refusals_name_the_reason(self):
        cases = [
            (["set", "Width=2050"], "2050 is not on the increment of Width: 16 plus a multiple of 16"),
            (["set", "Width=9000"], "9000 is out of range for Width: 16 to 4096"),
            (["set", "ExposureTime=0.5"], "0.5 is out of range for ExposureTime: 2 to 1000000 us"),
            (["set", "Gain=6.555"], "6.555 is not on the increment of Gain: 0 plus a multiple of 0.01"),
            (["set", "PixelFormat=RGB8"], "'RGB8' is not an entry of PixelFormat; entries: Mono8, Mono10, Mono12"),
            (["set", "ReverseX=maybe"], "'maybe' is not a boolean for ReverseX"),
            (["set", "DeviceVendorName=x"], "DeviceVendorName is read-only"),
            (["set", "TLParamsLocked=1", "--", "set", "Width=1024"], "Width is not writable now: locked by TLParamsLocked"),
            (["set", "UserSetSelector=Default", "--", "execute", "UserSetSave"], "UserSetSave is not available now"),
            (["set", "AcquisitionStart=1"], "AcquisitionStart is a command: run it with execute"),
            (["get", "NoSuchFeature"], "the camera has no feature 'NoSuchFeature'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(self.clp(*args), 1, message)
        # The camera itself refuses a write to a read-only register.
        self.assertFails(self.clp("write", "0x10000", "41"), 1, "-30208")

    def test_ranges_hold_at_their_edges(self):
        """OffsetX plus Width within WidthMax (4096), the line rate within 100 to 80000 Hz: the edge itself is
        taken, one step past it is refused before anything reaches the camera's register."""
        registers = {"Width": 0x10410, "OffsetX": 0x10418, "AcquisitionLineRate": 0x10814,
                     "AcquisitionLineRateConverter": 0x10814, "AcquisitionLineRateRaw": 0x10814}
        # (sets in order, the last one probed; what the probe prints, or its refusal)
        cases = [
            (["Width=2048", "OffsetX=2048"], "OffsetX = 2048", None),
            (["Width=2048", "OffsetX=2064"], None, "2064 is out of range for OffsetX: 0 to 2048"),
            (["Width=2048", "OffsetX=2032", "Width=2064"], "Width = 2064", None),
            (["Width=2048", "OffsetX=2032", "Width=2080"], None, "2080 is out of range for Width: 16 to 2064"),
            (["Width=2048", "OffsetX=2032", "Width=4096"], None, "4096 is out of range for Width: 16 to 2064"),
            (["Width=16", "OffsetX=4080"], "OffsetX = 4080", None),
            (["Width=16", "OffsetX=4080", "Width=32"], None, "32 is out of range for Width: 16 to 16"),
            (["Width=16", "OffsetX=4096"], None, "4096 is out of range for OffsetX: 0 to 4080"),
            (["AcquisitionLineRate=100"], "AcquisitionLineRate = 100 Hz\nAcquisitionLineRateRaw = 1000000", None),
            (["AcquisitionLineRate=80000"], "AcquisitionLineRate = 80000 Hz\nAcquisitionLineRateRaw = 1250", None),
            (["AcquisitionLineRate=99.999"], None, "99.999 is out of range for AcquisitionLineRate: 100 to 80000 Hz"),
            (["AcquisitionLineRate=80000.01"], None, "80000.01 is out of range for AcquisitionLineRate: 100 to 80000 Hz"),
            (["AcquisitionLineRate=-2.25"], None, "-2.25 is out of range for AcquisitionLineRate: 100 to 80000 Hz"),
            (["AcquisitionLineRate=0"], None, "0 is out of range for AcquisitionLineRate: 100 to 80000 Hz"),
            (["AcquisitionLineRateConverter=-2.25"], None,
             "-2.25 is out of range for AcquisitionLineRateConverter: 100 to 80000 Hz"),
            (["AcquisitionLineRateRaw=1249"], None, "1249 is out of range for AcquisitionLineRateRaw: 1250 to 1000000"),
            (["AcquisitionLineRateRaw=1000001"], None,
             "1000001 is out of range for AcquisitionLineRateRaw: 1250 to 1000000"),
            # The period is the nearest 10 ns step: 29999.985 steps become 30000, 1250.0125 become 1250.
            (["AcquisitionLineRate=3333.335"], "AcquisitionLineRate = 3333.333333 Hz\nAcquisitionLineRateRaw = 30000",
             None),
            (["AcquisitionLineRate=79999"], "AcquisitionLineRate = 80000 Hz\nAcquisitionLineRateRaw = 1250", None),
        ]
        for sets, shown, refusal in cases:
            with self.subTest(sets=sets):
                probe = sets[-1].split("=")[0]
                args = []
                for assignment in sets:
                    args += ["set", assignment, "--"]
                if probe.startswith("AcquisitionLineRate"):
                    args += ["get", "AcquisitionLineRateRaw"]  # the period the camera holds
                else:
                    args.pop()
                result = self.clp(*args)
                address = registers[probe]
                earlier = sum(1 for s in sets[:-1] if registers[s.split("=")[0]] == address)
                writes = [f for f in self.frames() if f == ("write", address, 4)]
                if refusal:
                    self.assertFails(result, 1, refusal)
                    self.assertEqual(len(writes), earlier, "a refused value reached the camera")
                else:
                    out, _ = self.assertOk(result)
                    self.assertTrue(out.endswith(shown + "\n"), out)
                    self.assertEqual(len(writes), earlier + 1)

    def test_selector_changes_the_register_read(self):
        out, _ = self.assertOk(self.clp("get", "DeviceTemperature", "--", "set", "DeviceTemperatureSelector=Mainboard",
                                        "--", "get", "DeviceTemperature"))
        self.assertEqual(out, "DeviceTemperature = 41.5 C\nDeviceTemperatureSelector = Mainboard\n"
                              "DeviceTemperature = 36.25 C\n")
        reads = [f[1] for f in self.frames() if f[0] == "read" and f[1] in (0x100A0, 0x100A4)]
        self.assertEqual(reads, [0x100A0, 0x100A4])
        # A register the description lets cache: each selector value still reads its own address.
        out, _ = self.assertOk(self.clp("set", "TriggerSelector=LineStart", "TriggerMode=On", "--",
                                        "set", "TriggerSelector=FrameStart", "--", "get", "TriggerMode", "--",
                                        "set", "TriggerSelector=LineStart", "--", "get", "TriggerMode"))
        self.assertEqual(out.splitlines()[-3:], ["TriggerMode = Off", "TriggerSelector = LineStart", "TriggerMode = On"])
        self.assertIn(("read", 0x10890, 4), self.frames())

    def test_execute_waits_for_completion(self):
        out, _ = self.assertOk(self.clp("execute", "FFCCalibrateDark"))
        self.assertEqual(out, "FFCCalibrateDark done (3 polls)\n")
        command = [f[0] for f in self.frames() if f[1] == 0x12408]
        self.assertEqual(command, ["write", "read", "read", "read"])
        self.assertEqual(self.assertOk(self.clp("execute", "AcquisitionStart"))[0], "AcquisitionStart done (1 poll)\n")
        self.assertFails(self.clp("execute", "Width"), 1, "Width is not a command")

    def test_features_lists_the_tree_and_reads_only_what_is_available(self):
        out, _ = self.assertOk(self.clp("features"))
        lines = out.splitlines()
        self.assertEqual(lines[0], "Category    : 'Root'")
        self.assertIn("    Category    : 'ImageFormatControl'", lines)
        self.assertIn("        Integer      : [RW] 'Width'", lines)
        out, _ = self.assertOk(self.clp("features", "--values", "UserSetControl"))
        self.assertIn("    Command     : 'UserSetSave' (not available)\n", out)
        self.assertIn("    Enumeration  : [RW] 'UserSetSelector' = Default\n", out)
        out, _ = self.assertOk(self.clp("features", "--values"))
        self.assertIn("        Float        : [RW] 'ExposureTime' = 50 us\n", out)
        self.assertNotIn("cannot be read", out)

    def test_json_output_parses(self):
        out, _ = self.assertFails(self.clp("get", "--json", "Width", "ExposureTime", "PixelFormat", "ReverseX",
                                           "DeviceModelName", "NoSuchFeature"), 1,
                                  "the camera has no feature 'NoSuchFeature'")
        self.assertEqual(json.loads(out), {"features": [
            {"name": "Width", "type": "Integer", "value": 4096, "unit": "px"},
            {"name": "ExposureTime", "type": "Float", "value": 50, "unit": "us"},
            {"name": "PixelFormat", "type": "Enumeration", "value": "Mono8"},
            {"name": "ReverseX", "type": "Boolean", "value": False},
            {"name": "DeviceModelName", "type": "StringReg", "value": "RQ5-4096M-CL"},
            {"name": "NoSuchFeature", "error": "the camera has no feature 'NoSuchFeature'"}]})
        out, _ = self.assertOk(self.clp("features", "--json", "--values"))
        tree = json.loads(out)
        self.assertEqual((tree["name"], tree["type"]), ("Root", "Category"))
        flat = {}
        stack = [tree]
        while stack:
            node = stack.pop()
            flat[node["name"]] = node
            stack.extend(node.get("features", []))
        self.assertEqual(flat["Gain"]["value"], 0)
        self.assertEqual(flat["UserSetSave"]["available"], False)
        self.assertNotIn("value", flat["UserSetSave"])
        out, _ = self.assertOk(self.clp("describe", "--json", "TriggerMode"))
        described = json.loads(out)
        self.assertEqual(described["register"], {"address": 0x10880, "length": 4, "node": "TriggerModeReg",
                                                 "index": "TriggerSelectorReg"})
        self.assertEqual(described["selectedBy"], ["TriggerSelector"])
        self.assertEqual([e["name"] for e in described["entries"]], ["Off", "On"])

    def test_json_of_the_driver_commands(self):
        probe = json.loads(self.assertOk(self.clp("probe", "--json"))[0])
        self.assertEqual(probe["deviceId"], "Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193")
        self.assertEqual((probe["rate"], probe["port"], probe["portRates"][-1]), (9600, "sim", 921600))
        ids = json.loads(self.assertOk(self.clp("xmlids", "--json"))[0])
        self.assertEqual(ids, {"xmlIds": ["SchemaVersion.1.1@Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193"
                                          "@XMLVersion.1.0.0"]})
        info = json.loads(self.assertOk(run([CONFIG.clp, "info", "--json"]))[0])
        self.assertEqual(info["deviceIdTemplates"], ["Zelvar#RQ5"])
        self.assertEqual(info["clprotocolVersion"]["major"], 1)
        errors = json.loads(self.assertOk(run([CONFIG.clp, "errors", "--json", "-30209"]))[0])
        self.assertEqual(errors["errors"][0]["code"], -30209)
        self.assertIn("baud rate", errors["errors"][0]["text"])

    def test_describe(self):
        out, _ = self.assertOk(self.clp("describe", "DeviceTemperature"))
        for line in ("Type:         Float", "Access:       RO", "Range:        -40 to 120", "Unit:         C",
                     "Register:     0x100A0, 4 bytes (DeviceTemperatureReg), indexed by DeviceTemperatureSelectorReg",
                     "Selected by:  DeviceTemperatureSelector"):
            self.assertIn(line + "\n", out)
        out, _ = self.assertOk(self.clp("describe", "PixelFormat"))
        self.assertIn("Entries:      Mono8 (17301505), Mono10 (17825795), Mono12 (17825797)\n", out)
        self.assertIn("Locked by:    TLParamsLocked\n", out)

    def test_cache_spares_the_download_and_replaces_a_corrupt_entry(self):
        self.assertOk(self.clp("get", "Width"))
        self.assertGreater(len(self.description_frames()), 20)
        self.assertOk(self.clp("get", "Width"))
        self.assertEqual(self.description_frames(), [])
        out, _ = self.assertOk(self.clp("cache", "list"))
        entry = out.split()[-1]
        self.assertTrue(out.startswith("SchemaVersion.1.1@Zelvar#RQ5#RQ5-4096M-CL#"), out)
        # --no-cache downloads again and leaves the entry as it is.
        before = os.stat(entry).st_mtime_ns
        self.assertOk(self.clp("--no-cache", "get", "Width"))
        self.assertGreater(len(self.description_frames()), 20)
        self.assertEqual(os.stat(entry).st_mtime_ns, before)
        # A damaged entry is downloaded afresh and replaced.
        with open(entry, "r+b") as f:
            f.seek(200)
            f.write(b"<<<garbage")
            f.truncate(4000)
        _, err = self.assertOk(self.clp("get", "Width"))
        self.assertIn("is damaged or does not parse; downloading it again", err)
        self.assertGreater(len(self.description_frames()), 20)
        self.assertOk(self.clp("get", "Width"))
        self.assertEqual(self.description_frames(), [])
        # xml serves the cached text, byte for byte what the driver delivered.
        first, second = os.path.join(self.folder, "first.xml"), os.path.join(self.folder, "second.xml")
        self.assertOk(self.clp("--no-cache", "xml", "-o", first))
        _, err = self.assertOk(self.clp("xml", "-o", second))
        self.assertIn("bytes from the cache", err)
        self.assertEqual(self.description_frames(), [])
        with open(first, "rb") as a, open(second, "rb") as b:
            self.assertEqual(a.read(), b.read())
        # One byte changed: xml downloads again and puts a sound entry back.
        with open(entry, "r+b") as f:
            f.seek(-40, os.SEEK_END)
            f.write(b"X")
        _, err = self.assertOk(self.clp("xml", "-o", second))
        self.assertNotIn("from the cache", err)
        self.assertGreater(len(self.description_frames()), 20)
        self.assertIn("from the cache", self.assertOk(self.clp("xml", "-o", second))[1])
        out, _ = self.assertOk(self.clp("cache", "clear"))
        self.assertTrue(out.startswith("removed 1 description"), out)
        self.assertEqual(os.listdir(os.path.dirname(entry)), [])

    def cache_entries(self):
        folder = os.path.join(self.cache, "zelvar-clp")
        return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]

    def assertChecked(self):
        """The last run read the camera's description source and downloaded nothing."""
        frames = self.frames()
        at = frames.index(CHECK_FRAMES[0])
        self.assertEqual(frames[at:at + len(CHECK_FRAMES)], CHECK_FRAMES)
        self.assertEqual(self.description_frames(), [])

    def test_a_camera_of_the_same_xml_id_is_served_its_own_description(self):
        # Two cameras of one model and file version, so of one XML ID; the second one's firmware
        # moved Width's register. Each run is served the description of the camera it talks to.
        moved = ["--sim-width-register", "0x10444"]
        mismatch = ("the cached description of SchemaVersion.1.1@Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193"
                    "@XMLVersion.1.0.0 does not match the camera's (the camera offers a ZIP file at 0x100000, ")
        self.assertOk(self.clp("get", "Width"))
        [entry] = self.cache_entries()
        with open(entry, "rb") as f:
            first = f.read()
        out, err = self.assertOk(self.clp(*moved, "describe", "Width"))
        self.assertIn("Register:     0x10444, 4 bytes (WidthReg)", out)
        self.assertIn(mismatch, err)
        self.assertIn("); downloading it again", err)
        self.assertGreater(len(self.description_frames()), 20)
        # The entry is replaced: the moved camera's next run takes it from the cache and writes its own register.
        self.assertEqual(self.cache_entries(), [entry])
        with open(entry, "rb") as f:
            self.assertNotEqual(f.read(), first)
        out, err = self.assertOk(self.clp(*moved, "set", "Width=2048"))
        self.assertNotIn("does not match", err)
        self.assertChecked()
        writes = [f for f in self.frames() if f[0] == "write"]
        self.assertIn(("write", 0x10444, 4), writes)
        self.assertNotIn(("write", 0x10410, 4), writes)
        # xml checks the entry too.
        served = os.path.join(self.folder, "served.xml")
        _, err = self.assertOk(self.clp("xml", "-o", served))
        self.assertIn(mismatch, err)
        self.assertNotIn("from the cache", err)
        with open(served) as f:
            self.assertIn("<Address>0x10410</Address>", f.read())
        # The first camera has its own entry back; its unchanged second run uses it without a download.
        out, err = self.assertOk(self.clp("describe", "Width"))
        self.assertIn("Register:     0x10410, 4 bytes (WidthReg)", out)
        self.assertNotIn("does not match", err)
        self.assertChecked()
        self.assertIn("bytes from the cache", self.assertOk(self.clp("xml", "-o", served))[1])
        self.assertChecked()

    def test_an_entry_without_its_source_is_downloaded_again(self):
        # An entry an older version wrote: no source line, the older header.
        self.assertOk(self.clp("get", "Width"))
        [entry] = self.cache_entries()
        with open(entry, "rb") as f:
            header, _, text = f.read().split(b"\n", 2)
        xml_id = header.split(b": ", 1)[1].split(b" ", 2)[2]
        digest = 1469598103934665603
        for byte in text:
            digest = ((digest ^ byte) * 1099511628211) % (1 << 64)
        with open(entry, "wb") as f:
            f.write(b"zelvar-clp description cache entry: %d %016x %s\n" % (len(text), digest, xml_id) + text)
        out, _ = self.assertOk(self.clp("cache", "list"))
        self.assertTrue(out.startswith(xml_id.decode() + "  "), out)
        _, err = self.assertOk(self.clp("get", "Width"))
        self.assertIn("does not match the camera's (the entry was cached without the camera's source); "
                      "downloading it again", err)
        self.assertGreater(len(self.description_frames()), 20)
        with open(entry, "rb") as f:
            self.assertTrue(f.read().startswith(b"zelvar-clp description cache entry 2: "))
        self.assertOk(self.clp("get", "Width"))
        self.assertChecked()

    def test_save_and_load_restore_a_changed_camera(self):
        saved = os.path.join(self.folder, "camera.txt")
        out, err = self.assertOk(self.clp("save", saved, "--",
                                        "set", "Width=1024", "PixelFormat=Mono10", "TriggerSelector=FrameStart",
                                        "TriggerMode=On", "TriggerSelector=LineStart", "--",
                                        "load", saved, "--",
                                        "get", "Width", "PixelFormat", "TriggerSelector", "--",
                                        "set", "TriggerSelector=FrameStart", "--", "get", "TriggerMode"))
        # The three values that differ are written, nothing else.
        self.assertRegex(err, r"loaded (\d+) of \1 values from .* \(3 written, \d+ as the camera had them\)")
        self.assertTrue(out.endswith("Width = 4096\nPixelFormat = Mono8\nTriggerSelector = LineStart\n"
                                     "TriggerSelector = FrameStart\nTriggerMode = Off\n"), out)
        with open(saved) as f:
            text = f.read()
        lines = [line for line in text.splitlines() if not line.startswith("#")]
        # Description order, no read-only features or commands, selectors before what they select.
        self.assertLess(lines.index("Width=4096"), lines.index("PixelFormat=Mono8"))
        self.assertNotIn("DeviceVendorName=Zelvar", lines)
        self.assertFalse([line for line in lines if line.startswith("AcquisitionStart=")])
        at = lines.index("TriggerSelector=FrameStart")
        self.assertEqual(lines[at + 1], "TriggerMode=Off")
        self.assertEqual(lines[at - 2:at], ["TriggerSelector=LineStart", "TriggerMode=Off"])
        # Never the link rate, a lock or a running count; the end line counts and checks the values.
        for name in ("DeviceSerialBaudRate", "TLParamsLocked", "CounterValue"):
            self.assertFalse([line for line in lines if line.startswith(name + "=")], name)
        body = "".join(line + "\n" for line in lines)
        self.assertTrue(text.endswith("# end: %d values, crc32 %08x\n" % (len(lines), zlib.crc32(body.encode()))))

    def test_round_trips_in_the_walkthroughs_states_write_nothing(self):
        # The README's walkthrough: as connected, after its set, and locked at its end. A save then a
        # load on the unchanged camera puts not one write frame on the wire, locked or not.
        states = [
            ("as connected", []),
            ("after the walkthrough's set", ["Width=2048", "PixelFormat=Mono12", "ExposureTime=120.5",
                                             "TriggerSelector=FrameStart", "TriggerMode=On"]),
            ("locked", ["Width=2048", "PixelFormat=Mono12", "TLParamsLocked=1"]),
        ]
        for label, values in states:
            with self.subTest(state=label):
                saved = os.path.join(self.folder, "state.txt")
                before = ["set"] + values + ["--"] if values else []
                self.assertOk(self.clp(*before, "save", saved))
                setting = self.writes()[:0]
                if values:
                    self.assertOk(self.clp("set", *values))
                    setting = self.writes()
                out, err = self.assertOk(self.clp(*before, "load", saved, "--", "get", "TLParamsLocked", "Width"))
                self.assertRegex(err, r"loaded (\d+) of \1 values from .* \(0 written, \1 as the camera had them\)")
                self.assertEqual(self.writes(), setting)
        # A value that differs for a locked feature refuses the whole load before any write.
        self.assertOk(self.clp("save", saved))
        status, _, err = self.clp("set", "Width=1024", "TLParamsLocked=1", "--", "load", saved)
        self.assertEqual(status, 1, err)
        self.assertIn(":7: Width is not writable now: locked by TLParamsLocked; the file has 4096, the camera 1024; "
                      "nothing loaded", err)
        self.assertEqual(self.writes(), [("write", 0x10410, 4), ("write", 0x1180C, 4)])

    def test_hand_edited_files_load_and_damaged_ones_are_refused_before_any_write(self):
        values = [("Width", "2048"), ("TriggerSelector", "FrameStart"), ("TriggerMode", "On"),
                  ("TriggerSelector", "LineStart"), ("DeviceUserID", "a\\x23b\\x20"), ("ExposureTime", "50")]
        good = save_text(values)
        path = os.path.join(self.folder, "edited.txt")
        # What the file changes: Width, TriggerMode of FrameStart, DeviceUserID; the selector stays put.
        changes = [("write", 0x10410, 4), ("write", 0x10890, 4), ("write", 0x10080, 16)]

        def load(data, *options):
            with open(path, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
            return self.clp("load", path, *options, "--", "get", "DeviceUserID")

        edited = [
            ("as saved", good),
            ("blanks around =", good.replace("Width=2048", "  Width =\t2048 ")),
            ("comments", good.replace("TriggerMode=On\n", "# on at frame start\nTriggerMode=On  # was Off\n")),
            ("a byte order mark", "\ufeff" + good),
            ("CRLF", good.replace("\n", "\r\n")),
        ]
        for label, data in edited:
            with self.subTest(edited=label):
                out, err = self.assertOk(load(data))
                self.assertIn("(3 written, 3 as the camera had them)", err)
                self.assertTrue(out.endswith("DeviceUserID = a#b \n"), out)
                self.assertEqual(self.writes(), changes)
        body_end = good.index("# end:")
        damaged = [("cut after %d bytes" % cut, good[:cut], "has no end line") for cut in
                   sorted({good.index("\n", at) + 1 for at in range(body_end)} | {body_end - 3})]
        damaged.append(("cut in the end line", good[:body_end + 9], ":9: the end line is damaged: '# end: 6'"))
        other_model = save_text(values, "Zelvar#RQ5#RQ5-2048C-CL#2.04.0317#Z21A4K0193")
        damaged += [
            ("a changed value", good.replace("ExposureTime=50", "ExposureTime=5"), "was changed or damaged"),
            ("a wrong checksum", good[:-9] + "00000000\n", "was changed or damaged"),
            ("a value after the end line", good + "Width=1024\n", ":10: a value after the end line"),
            ("another model", other_model,
             "another camera model: Zelvar#RQ5#RQ5-2048C-CL (Zelvar#RQ5#RQ5-2048C-CL#2.04.0317#Z21A4K0193), "
             "this camera is Zelvar#RQ5#RQ5-4096M-CL"),
            ("no header", "\n".join(good.split("\n")[1:]), "has no header"),
            ("a feature of no camera", save_text(values + [("NoSuchFeature", "1")]),
             ":9: the camera has no feature 'NoSuchFeature'"),
            ("a value not of its type", save_text(values + [("PixelFormat", "bad")]),
             ":9: 'bad' is not an entry of PixelFormat"),
            ("not FEATURE=VALUE", save_text(values + [("", "5")]), ":9: '=5' is not FEATURE=VALUE"),
            ("a damaged end line", good.replace("crc32", "crc"), ":9: the end line is damaged"),
        ]
        for label, data, message in damaged:
            with self.subTest(damaged=label):
                status, out, err = load(data)
                self.assertEqual(status, 1, err)
                self.assertIn(message, err)
                self.assertIn("nothing loaded", err)
                self.assertEqual(self.writes(), [])
        # FILE:LINE once in a message.
        status, _, err = load(save_text(values + [("PixelFormat", "bad")]))
        self.assertEqual(err.count(path + ":9:"), 1, err)
        # --force loads what lacks only an end line or is of another model, after the same checks.
        for label, data in (("cut", good[:body_end]), ("another model", other_model)):
            with self.subTest(force=label):
                out, err = self.assertOk(load(data, "--force"))
                self.assertIn("(--force)", err)
                self.assertEqual(self.writes(), changes)
        self.assertFails(load(save_text(values + [("PixelFormat", "bad")], end=False), "--force"), 1,
                         "'bad' is not an entry of PixelFormat")
        # A folder is no file to load or run.
        for command in ("load", "batch"):
            with self.subTest(folder=command):
                self.assertFails(self.clp(command, self.folder), 1, self.folder)
        self.assertIn("is a folder", self.clp("load", self.folder)[2])

    def test_a_save_written_before_escaping_loads_as_its_lines_stand(self):
        # Only a file that says its values are escaped has them unescaped: a backslash in an older
        # save is the value's own. Such a file has no end line: load says so, and --force loads it.
        # get prints the value escaped: a backslash as \\, a line end as \n.
        for mark, value in (("", "a\\\\x41\\\\nb"), ("# names and values escaped: \\\\ \\t \\n \\r \\xHH\n", "aA\\nb")):
            with self.subTest(mark=mark):
                saved = os.path.join(self.folder, "old.txt")
                with open(saved, "w") as f:
                    f.write("# zelvar-clp save of Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193\n" + mark +
                            "DeviceUserID=a\\x41\\nb\nDeviceSerialBaudRate=Baud9600\nTLParamsLocked=1\n")
                self.assertFails(self.clp("load", saved), 1, "has no end line", "saved by an earlier zelvar-clp",
                                 "--force")
                out, err = self.assertOk(self.clp("load", "--force", saved, "--", "get", "DeviceUserID", "TLParamsLocked"))
                self.assertEqual(out.splitlines()[-2:], ["DeviceUserID = " + value, "TLParamsLocked = 0"])
                # Neither the link rate nor the lock is loaded.
                self.assertIn("DeviceSerialBaudRate is not loaded: it is the link rate", err)
                self.assertIn("TLParamsLocked is not loaded: it locks other features", err)
                self.assertEqual([f[1] for f in self.writes()], [0x10080])

    def test_set_checks_every_value_before_it_writes(self):
        self.assertFails(self.clp("set", "Width=1024", "PixelFormat=bad", "Height=5"), 1,
                         "'bad' is not an entry of PixelFormat; entries: Mono8, Mono10, Mono12; nothing set")
        self.assertEqual(self.writes(), [])
        self.assertFails(self.clp("set", "Width=1024", "NoSuchFeature=1"), 1, "the camera has no feature 'NoSuchFeature'")
        self.assertEqual(self.writes(), [])
        # A range that an earlier value moves is the write's to tell: what was not written is named.
        out, err = self.assertFails(self.clp("set", "Width=1024", "OffsetX=5000", "Height=5"), 1,
                                    "5000 is out of range for OffsetX: 0 to 3072; not set: Height")
        self.assertEqual(out, "Width = 1024\n")

    def test_a_camera_cannot_steer_the_cache_path(self):
        # The XML ID comes from the camera; its entry stays a plain file in the cache folder.
        self.assertOk(self.clp("--sim-serial", "../../../escape/x", "get", "Width"))
        folder = os.path.join(self.cache, "zelvar-clp")
        names = os.listdir(folder)
        self.assertEqual(len(names), 1)
        self.assertTrue(os.path.isfile(os.path.join(folder, names[0])))
        self.assertNotIn("/", names[0])
        self.assertEqual(sorted(os.listdir(self.cache)), ["zelvar-clp"])

    def test_the_cache_folder_is_private_and_leaves_what_is_not_its_file(self):
        self.cache = os.path.join(self.folder, "new", "cache")
        self.assertOk(self.clp("get", "Width"))
        folder = os.path.join(self.cache, "zelvar-clp")
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        [entry] = os.listdir(folder)
        # The camera's own entry made a FIFO (a read of it would never end), a link to someone
        # else's file, a folder: none is read, replaced or removed.
        path = os.path.join(folder, entry)
        outside = os.path.join(self.folder, "precious.xml")
        with open(outside, "w") as f:
            f.write("not the cache's")
        os.remove(path)
        os.mkfifo(path)
        os.symlink(outside, os.path.join(folder, "link.xml"))
        os.mkdir(os.path.join(folder, "folder.xml"))
        _, err = self.assertOk(self.clp("get", "Width"))
        self.assertGreater(len(self.description_frames()), 20)
        self.assertIn("is not a regular file; it is left as it is", err)
        out, err = self.assertOk(self.clp("cache", "list"))
        self.assertIn("zelvar-clp: 0 descriptions in ", err)
        # What stands at the entry's name is shown; the others are not of the cache's names.
        self.assertEqual([line.split("  ")[0] for line in out.splitlines()], ["(not a regular file) " + entry])
        out, _ = self.assertOk(self.clp("cache", "clear"))
        self.assertTrue(out.startswith("removed 0 descriptions"), out)
        self.assertEqual(sorted(os.listdir(folder)), sorted([entry, "folder.xml", "link.xml"]))
        with open(outside) as f:
            self.assertEqual(f.read(), "not the cache's")
        self.assertTrue(os.path.islink(os.path.join(folder, "link.xml")))

    def test_several_commands_probe_once(self):
        batch = os.path.join(self.folder, "commands.txt")
        with open(batch, "w") as f:
            f.write("# a comment\nget Width\n\nset Width=4001   # not on the increment\nget Height\n")
        self.assertFails(self.clp("batch", batch), 1, "4001 is not on the increment")
        out, _ = self.assertFails(self.clp("batch", batch, "--keep-going"), 1, "4001 is not on the increment")
        self.assertEqual(out, "Width = 4096\nHeight = 1\n")
        # A file that cannot be read fails the run (1), as any operation does.
        missing = os.path.join(self.folder, "no-such-file.txt")
        for command in ("batch", "load"):
            self.assertFails(self.clp(command, missing), 1, "cannot read " + missing)
        # One probe: the identification register is read once for the whole run.
        out, _ = self.assertOk(self.clp("get", "Width", "--", "set", "Width=1024", "--", "get", "Width"))
        self.assertEqual(out, "Width = 4096\nWidth = 1024\nWidth = 1024\n")
        probes = [f for f in self.frames() if f[:2] == ("read", 0x200)]
        self.assertEqual(len(probes), 1, self.frames()[:12])

    def test_bad_arguments(self):
        for args, message in ((["set", "Width"], "'Width' is not FEATURE=VALUE"),
                              (["get", "--values", "Width"], "--values applies to features only"),
                              (["cache", "drop"], "cache needs list or clear"),
                              (["read", "0", "4", "--json"], "--json does not apply to the read command"),
                              (["probe", "--no-cache"], "--no-cache does not apply to the probe command"),
                              (["get", "Width", "--", "read", "0", "4"], "'read' cannot follow --"),
                              (["probe", "--", "get", "Width"], "probe does not chain with --"),
                              (["help", "get", "Width"], "help takes at most one COMMAND"),
                              (["--json", "get", "Width", "--", "set", "Width=2048"],
                               "--json does not apply to the set command")):
            with self.subTest(args=args):
                self.assertFails(self.clp(*args), 2, message)

    def test_batch_lines_are_command_lines(self):
        """Each line is one command parsed as on the command line, its own options included; what is wrong
        with a line is a usage error naming FILE:LINE, found before the camera is touched."""
        batch = os.path.join(self.folder, "lines.txt")
        with open(batch, "w") as f:
            f.write("get --hex Width\nget Height\n")
        out, _ = self.assertOk(self.clp("batch", batch))
        self.assertEqual(out, "Width = 0x1000\nHeight = 1\n")
        for line, message in (("get --values Width", "--values does not apply to the get command"),
                              ("get Width -- get Height", "one command a line"),
                              ("probe", "'probe' is not a feature command"),
                              ("get --json Width", "--json is an option of the whole run"),
                              ("frobnicate", "unknown command 'frobnicate'")):
            with self.subTest(line=line):
                with open(batch, "w") as f:
                    f.write("get Width\n" + line + "\n")
                if os.path.exists(self.wire):
                    os.remove(self.wire)
                out, _ = self.assertFails(self.clp("batch", batch), 2, batch + ":2: ")
                self.assertEqual(out, "")
                self.assertFalse(os.path.exists(self.wire) and self.frames(),
                                 "the camera was reached before the file was checked")
        with open(batch, "w") as f:
            f.write("get Width\nset Width=2048\n")
        self.assertFails(self.clp("--json", "batch", batch), 2, batch + ":2: --json does not apply to the set command")


    def test_baud(self):
        out, _ = self.assertOk(self.clp("baud"))
        self.assertEqual(out, "current:  9600 bit/s\n"
                              "fastest:  921600 bit/s (camera up to 921600 bit/s)\n"
                              "port:     sim (9600 to 921600 bit/s)\n")
        out, _ = self.assertOk(self.clp("--sim-max-baud", "115200", "baud", "--json"))
        self.assertEqual(json.loads(out), {"port": "sim", "current": 9600, "fastest": 115200,
                                           "cameraRates": [9600, 19200, 38400, 57600, 115200],
                                           "portRates": [9600, 19200, 38400, 57600, 115200, 230400, 460800,
                                                         921600]})
        # A rate in bit/s, or the camera's baud code for it, as --max-baud takes them.
        for rate in ("230400", "0x15"):
            with self.subTest(rate=rate):
                self.assertEqual(self.assertOk(self.clp("baud", rate))[0], "link now 230400 bit/s on sim\n")
                self.assertIn(("write", 0x704, 1), self.frames())
        self.assertFails(self.clp("--sim-max-baud", "115200", "baud", "460800"), 1,
                         "460800 bit/s is not a rate both camera (up to 115200) and port")
        self.assertFails(self.clp("baud", "1234"), 2, "'1234' is not a camera baud code (0x0F, 0x11")

    def test_ports_of_a_camera_link_serial_library(self):
        port = "clser:" + CONFIG.clser
        out, _ = self.assertOk(run([CONFIG.clp, "--port", port, "ports"], env={"ZELVAR_CLSER_SIM_PORTS": "2"}))
        self.assertEqual(out, "%s:0  (clser-sim port 0)\n%s:1  (clser-sim port 1)\n" % (port, port))
        out, _ = self.assertOk(run([CONFIG.clp, "--port", port + ":0", "ports", "--probe", "--json"]))
        self.assertEqual(json.loads(out), {"ports": [{"port": port + ":0", "description": "clser-sim port 0",
                                                      "deviceId": "Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193",
                                                      "problem": None}]})


HOSTILE_HEAD = """<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="RQ5" VendorName="Zelvar" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="3C7A5E21-9B40-4D8F-A612-5E0B7C94D2A1" VersionGuid="8E2D4B17-6A35-4F09-B1C8-000100000001"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
"""


def string_reg(name, address, length, port="Device"):
    return ("<StringReg Name=\"%s\"><Address>0x%X</Address><Length>%d</Length><AccessMode>RO</AccessMode>"
            "<pPort>%s</pPort></StringReg>\n" % (name, address, length, port))


def int_reg(name, address):
    return ("<IntReg Name=\"%s\"><Address>0x%X</Address><Length>4</Length><AccessMode>RW</AccessMode>"
            "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n"
            % (name, address))


def register(name, address, length):
    return ("<Register Name=\"%s\"><Address>0x%X</Address><Length>%d</Length><AccessMode>RO</AccessMode>"
            "<pPort>Device</pPort></Register>\n" % (name, address, length))


def good_and(listed):
    """The head of a small description: Root listing Good (a plain register) and the features listed."""
    return ('<?xml version="1.0" encoding="utf-8"?>\n<RegisterDescription ModelName="RQ5" VendorName="Zelvar"'
            ' StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"'
            ' MajorVersion="1" MinorVersion="0" SubMinorVersion="0"'
            ' xmlns="http://www.genicam.org/GenApi/Version_1_1">\n'
            '<Category Name="Root"><pFeature>Good</pFeature>%s</Category>\n'
            '<IntReg Name="Good"><Address>0x10080</Address><Length>4</Length><AccessMode>RW</AccessMode>'
            '<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n'
            '<Port Name="Device"/>\n' % "".join("<pFeature>%s</pFeature>" % name for name in listed))


class FeatureHostileCameraTests(FeatureTestCase):
    """A camera whose description and strings are made to crash or fool the tool: every text form
    prints them escaped, a failed read prints nothing of its buffer, nothing too long is read."""

    def describe_camera(self, *nodes):
        """A description of Root over nodes, served by the simulated camera; its option list."""
        names = re.findall(r'^<\w+ Name="(\w+)"', "\n".join(nodes), re.M)
        path = os.path.join(self.folder, "hostile.xml")
        with open(path, "w") as f:
            f.write(HOSTILE_HEAD + "<Category Name=\"Root\">%s</Category>\n" % "".join(
                "<pFeature>%s</pFeature>" % n for n in names) + "".join(nodes) + "<Port Name=\"Device\"/>\n"
                    "</RegisterDescription>\n")
        return ["--sim-description", native(path)]

    def raw(self, *args):
        """(status, standard output as bytes, standard error) of a run."""
        path = os.path.join(self.folder, "stdout.bin")
        status, _, err = self.clp(*[os.fsdecode(a) if isinstance(a, bytes) else a for a in args], stdout_path=path)
        with open(path, "rb") as f:
            return status, f.read(), err

    def test_a_failed_string_read_prints_nothing_of_its_buffer(self):
        # The evaluator cannot read a StringReg whose port is no port; the buffer it hands back has
        # no end. The feature is named as failed and not one byte of that buffer is printed.
        camera = self.describe_camera(string_reg("Lost", 0x10080, 64, port="Model"),
                                      string_reg("Model", 0x208, 32))
        status, out, err = self.raw(*camera, "get", "Lost", "Model")
        self.assertEqual((status, out), (1, b"Model = RQ5-4096M-CL\n"), err)
        self.assertIn("zelvar-clp: Lost: ", err)
        status, out, err = self.raw(*camera, "features", "--values")
        self.assertEqual((status, out), (1, b"Category    : 'Root'\n    StringReg    : [RO] 'Lost' (cannot be read)\n"
                                            b"    StringReg    : [RO] 'Model' = RQ5-4096M-CL\n"), err)

    def test_save_refuses_selectors_that_multiply_past_its_bound_before_setting_one(self):
        # Two selectors of 65536 values each over one feature: 2^32 combinations, each a write.
        def selector(name, address, values=65536):
            return ("<Integer Name=\"%s\"><pSelected>Target</pSelected><pValue>%sReg</pValue><Min>0</Min>"
                    "<Max>%d</Max></Integer>\n" % (name, name, values - 1) + int_reg(name + "Reg", address))
        camera = self.describe_camera(selector("SelectorA", 0x10080), selector("SelectorB", 0x10084),
                                      int_reg("Target", 0x10088))
        saved = os.path.join(self.folder, "many.txt")
        status, out, err = self.raw(*camera, "save", saved)
        self.assertEqual(status, 1, err)
        self.assertIn("the description's selectors make more than 100000 values to save; nothing saved", err)
        self.assertFalse(os.path.exists(saved))
        self.assertEqual([f for f in self.frames() if f[0] == "write"], [])
        # One selector of 10000 values (20001 lines) stays within the bound and is saved, then put back.
        camera = self.describe_camera(selector("SelectorA", 0x10080, 10000), int_reg("Target", 0x10088))
        status, out, err = self.raw(*camera, "save", saved)
        self.assertEqual(status, 0, err)
        with open(saved) as f:
            lines = [line for line in f if not line.startswith("#")]
        self.assertEqual(sum(1 for line in lines if line.startswith("Target=")), 10000)
        self.assertEqual(lines[-1], "SelectorA=0\n")

    def test_values_longer_than_the_print_limit_are_refused_unread(self):
        limit = 64 * 1024
        camera = self.describe_camera(
            string_reg("LongText", 0x200000, limit + 1), register("LongBytes", 0x300000, limit + 1),
            string_reg("EdgeText", DESCRIPTION_FILE, limit), register("WideBytes", 0x10080, 17),
            "<Integer Name=\"Chatty\"><ToolTip>%s</ToolTip><Value>1</Value></Integer>\n" % ("x" * (limit + 1)))
        far = lambda: [f for f in self.frames() if f[0] == "read" and f[1] >= 0x200000]
        for name, length in (("LongText", limit + 1), ("LongBytes", limit + 1)):
            with self.subTest(name=name):
                status, out, err = self.raw(*camera, "get", name)
                self.assertEqual((status, out), (1, b""), err)
                self.assertIn("%s is %d bytes long, more than the %d bytes printed" % (name, length, limit), err)
                self.assertEqual(far(), [])
        # At the limit the value is read; the camera's zipped description starts "PK\3\4\x14\0".
        status, out, err = self.raw(*camera, "get", "EdgeText", "WideBytes")
        self.assertEqual((status, out), (0, b"EdgeText = PK\\x03\\x04\\x14\n"
                                            b"WideBytes = " + b"00" * 17 + b"\n"), err)
        # The tree lists every value it can print, names a long one and reads none of them.
        status, out, err = self.raw(*camera, "features", "--values")
        self.assertEqual(status, 1, err)
        self.assertIn(b"    StringReg    : [RO] 'LongText' (cannot be read)\n", out)
        self.assertIn(b"    Register     : [RO] 'LongBytes' = (65537 bytes)\n", out)
        self.assertIn(b"    Register     : [RO] 'WideBytes' = (17 bytes)\n", out)
        self.assertIn("LongText is 65537 bytes long", err)
        self.assertEqual(far(), [])
        status, out, err = self.raw(*camera, "describe", "Chatty")
        self.assertEqual((status, out), (1, b""), err)
        self.assertIn("Chatty's Tool tip is 65537 bytes long, more than the 65536 bytes printed", err)

    def test_camera_strings_reach_the_terminal_escaped(self):
        serial = b"\x1b]0;pwned\x07\xff"
        user = b"\x1b[2J\nok\t\\\xc2\x9b\xe2\x82"  # DeviceUserID holds 16 bytes
        shown_serial = b"\\x1b]0;pwned\\x07\\xff"
        shown_user = b"\\x1b[2J\\nok\\t\\\\\\xc2\\x9b\\xe2\\x82"
        device_id = b"Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#" + shown_serial
        camera = ["--sim-serial", os.fsdecode(serial)]
        saved = os.path.join(self.folder, "camera.txt")
        status, out, err = self.raw(*camera, "set", b"DeviceUserID=" + user, "--", "get", "DeviceUserID", "DeviceID",
                                    "--", "features", "DeviceControl", "--values", "--", "save", saved)
        self.assertEqual(status, 0, err)
        lines = out.split(b"\n")
        self.assertEqual(lines[:3], [b"DeviceUserID = " + shown_user, b"DeviceUserID = " + shown_user,
                                     b"DeviceID = " + shown_serial])
        self.assertIn(b"    StringReg    : [RW] 'DeviceUserID' = " + shown_user, lines)
        self.assertFalse([b for b in out if b < 0x20 and b != 0x0A], out)
        # The save keeps the value on its line; load puts back the very bytes.
        with open(saved, "rb") as f:
            text = f.read()
        self.assertTrue(text.startswith(b"# zelvar-clp save of " + device_id + b"\n"), text[:200])
        self.assertIn(b"\nDeviceUserID=" + shown_user + b"\n", text)
        again = os.path.join(self.folder, "again.txt")
        status, out, err = self.raw(*camera, "set", "DeviceUserID=other", "--", "load", saved, "--", "save", again)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, b"DeviceUserID = other\n")
        self.assertRegex(err, r"loaded (\d+) of \1 values from ")
        # -q quiets the summaries of save and load alike.
        status, out, err = self.raw(*camera, "-q", "load", saved, "--", "save", again)
        self.assertEqual((status, out, err), (0, b"", ""))
        with open(again, "rb") as f:
            self.assertEqual(f.read(), text)
        cases = [
            (["probe"], lambda out: out.split(b"\n")[0], b"device ID:  " + device_id),
            (["xmlids"], lambda out: out, b"SchemaVersion.1.1@" + device_id + b"@XMLVersion.1.0.0\n"),
        ]
        for args, pick, expected in cases:
            with self.subTest(args=args):
                status, out, err = self.raw(*camera, *args)
                self.assertEqual((status, pick(out)), (0, expected), err)
        # The XML ID in the cache and in xml's summary line.
        self.assertOk(self.clp(*camera, "xml", "-o", os.path.join(self.folder, "d.xml")))
        status, out, err = self.raw("cache", "list")
        self.assertTrue(out.startswith(b"SchemaVersion.1.1@" + device_id + b"@XMLVersion.1.0.0  "), out)
        _, err = self.assertOk(self.clp(*camera, "xml", "-o", os.path.join(self.folder, "d.xml")))
        self.assertIn("zelvar-clp: " + device_id.decode() + " on ", err)
        self.assertNotIn("\x1b", err)


    def test_hostile_descriptions_name_the_unusable_node(self):
        # One hostile node a description, beside a good one: no command loops, recurses or aborts
        # on it, each one that names it exits 1 with its rule, the good node works as before.
        head = good_and(["Bad"])

        def reg(kind, more):
            return ('<%s Name="Bad"><Address>0x10084</Address>%s<AccessMode>RW</AccessMode><pPort>Device</pPort>'
                    '</%s>' % (kind, more, kind))

        cases = [
            ('<Integer Name="Bad"><pValue>Bad</pValue></Integer>', "pValue cycle Bad -> Bad"),
            ('<Integer Name="Bad"><pValue>B</pValue></Integer><Integer Name="B"><pValue>Bad</pValue></Integer>',
             "pValue cycle Bad -> B -> Bad"),
            ('<Converter Name="Bad"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>Bad</pValue>'
             '</Converter>', "pValue cycle Bad -> Bad"),
            ('<Enumeration Name="Bad"><EnumEntry Name="On"><Value>1</Value></EnumEntry><pValue>Bad</pValue>'
             '</Enumeration>', "pValue cycle Bad -> Bad"),
            ('<Boolean Name="Bad"><pValue>Bad</pValue></Boolean>', "pValue cycle Bad -> Bad"),
            ('<String Name="Bad"><pValue>Bad</pValue></String>', "pValue cycle Bad -> Bad"),
            (reg("IntReg", "<pIndex>Bad</pIndex><Length>4</Length>"), "pIndex cycle Bad -> Bad"),
            (reg("IntReg", '<pIndex pOffset="Bad">Good</pIndex><Length>4</Length>'), "pOffset cycle Bad -> Bad"),
            (reg("IntReg", "<pAddress>Bad</pAddress><Length>4</Length>"), "pAddress cycle Bad -> Bad"),
            ('<IntSwissKnife Name="Bad"><pVariable Name="X">Bad</pVariable><Formula>X</Formula></IntSwissKnife>',
             "pVariable cycle Bad -> Bad"),
            ('<Integer Name="Bad"><pValue>Nowhere</pValue></Integer>', "pValue names no node: 'Nowhere'"),
            (reg("IntReg", "<Length>-8</Length>"), "Length '-8' is not a positive integer"),
            (reg("IntReg", "<Length>0</Length>"), "Length '0' is not a positive integer"),
            (reg("IntReg", "<Length>9</Length>"), "Length 9 is more than 8 bytes"),
            (reg("IntReg", "<Length>2147483648</Length>"), "Length 2147483648 is more than 8 bytes"),
            (reg("StringReg", "<Length>4294967295</Length>"), "Length 4294967295 is more than 67108864 bytes"),
        ]
        env = {"XDG_CACHE_HOME": self.cache}
        for number, (nodes, rule) in enumerate(cases):
            with self.subTest(nodes=nodes):
                path = os.path.join(self.folder, "hostile%d.xml" % number)
                with open(path, "w") as f:
                    f.write(head + nodes + "\n</RegisterDescription>\n")
                saved = os.path.join(self.folder, "saved%d.txt" % number)

                def clp(*args):
                    # A few seconds: a loop fails the case instead of holding the suite.
                    result = run([CONFIG.clp, "--port", "sim", "--sim-description", native(path)] + list(args),
                                 env=env, timeout=20)
                    self.assertIn(result[0], (0, 1), "%s: status %d\n%s" % (args, result[0], result[2]))
                    return result

                _, out, _ = clp("features", "--values")
                self.assertIn("'Bad' (unusable: %s)" % rule, out)
                self.assertRegex(out, r"'Good' = \d+")
                _, out, _ = clp("features", "--values", "--json")
                tree = json.loads(out)
                self.assertEqual([f.get("error") for f in tree["features"] if f["name"] == "Bad"], [rule])
                self.assertFails(clp("get", "Bad"), 1, "Bad is unusable: " + rule)
                self.assertFails(clp("describe", "Bad"), 1, "Bad is unusable: " + rule)
                self.assertOk(clp("get", "Good"))
                self.assertOk(clp("save", native(saved)))
                with open(saved) as f:
                    lines = [line for line in f.read().splitlines() if not line.startswith("#")]
                self.assertEqual([line.split("=")[0] for line in lines], ["Good"])


# Nodes that pass the structure check and still trap or hang the evaluator at run time: the
# minimum integer divided by -1 (SIGFPE), and 64 formulas each reading the one below twice
# (2^64 evaluations).
TRAPPING_NODE = ('<Integer Name="Least"><Value>-9223372036854775808</Value></Integer>'
                 '<IntSwissKnife Name="Bad"><pVariable Name="A">Least</pVariable><pVariable Name="B">Good</pVariable>'
                 '<Formula>A / (B - B - 1)</Formula></IntSwissKnife>')
ENDLESS_NODE = "".join('<IntSwissKnife Name="K%d"><pVariable Name="A">%s</pVariable><pVariable Name="B">%s</pVariable>'
                       '<Formula>A + B</Formula></IntSwissKnife>' % (i, below, below)
                       for i, below in ((i, "Good" if i == 0 else "K%d" % (i - 1)) for i in range(64))) + \
    '<Integer Name="Bad"><pValue>K63</pValue></Integer>'


def division_traps(program):
    """Whether program is an x86-64 ELF file, whose 64-bit integer division traps on overflow."""
    with open(program, "rb") as f:
        header = f.read(20)
    return header[:4] == b"\x7fELF" and int.from_bytes(header[18:20], "little") == 62


class FeatureEvaluationTests(FeatureTestCase):
    """The GenICam evaluation runs apart from the process that holds the port: a formula that traps,
    an evaluation that never ends, an exhausted memory limit or an interruption inside the evaluator
    end the command with exit 1 (or the interruption's status) naming the feature, and the camera is
    left as it was."""

    def description(self, nodes, name="hostile.xml", listed=("Bad",)):
        """A description of Good and nodes, Root listing Good and the features listed; its path."""
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(good_and(listed) + nodes + "\n</RegisterDescription>\n")
        return path

    def clp_env(self, env, *args, **options):
        return run([CONFIG.clp] + list(args), env=dict({"XDG_CACHE_HOME": self.cache}, **env), timeout=60, **options)

    def test_save_keeps_only_the_streamable_features_a_description_marks(self):
        # A description that marks features Streamable says what it persists: those alone are saved;
        # one that marks none has every writable feature saved (the simulated camera's case).
        def reg(name, address, streamable):
            return ('<IntReg Name="%s"><Address>0x%X</Address><Length>4</Length><AccessMode>RW</AccessMode>'
                    '%s<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>'
                    % (name, address, "<Streamable>%s</Streamable>" % streamable if streamable else ""))
        cases = [((("Kept", "Yes"), ("Dropped", "No"), ("Unmarked", None)), ["Kept"]),
                 ((("Kept", None), ("Dropped", "No"), ("Unmarked", None)), ["Good", "Kept", "Unmarked"])]
        for number, (marks, saved_names) in enumerate(cases):
            with self.subTest(marks=marks):
                nodes = "".join(reg(name, 0x10090 + 4 * i, mark) for i, (name, mark) in enumerate(marks))
                path = self.description(nodes, "streamable%d.xml" % number, listed=[name for name, _ in marks])
                saved = os.path.join(self.folder, "saved%d.txt" % number)
                self.assertEqual(self.clp_env({}, "--port", "sim", "--sim-description", native(path), "save",
                                              native(saved))[0], 0)
                with open(saved) as f:
                    names = [line.split("=")[0] for line in f.read().splitlines() if not line.startswith("#")]
                self.assertEqual(names, saved_names)

    def test_a_trap_or_an_endless_evaluation_ends_the_command_naming_the_feature(self):
        cases = [
            ("endless", ENDLESS_NODE, {"ZELVAR_CLP_EVALUATION_SECONDS": "1"},
             "evaluating Bad did not finish within 1 s without a register access; it was ended"),
        ]
        # The 64-bit division traps only on x86-64; 32-bit x86 and ARM compute it without a trap.
        if division_traps(CONFIG.clp):
            cases.insert(0, ("trap", TRAPPING_NODE, {}, "evaluating Bad crashed (SIGFPE)"))
        for label, nodes, env, text in cases:
            camera = ["--port", "sim", "--sim-wire-log", self.wire, "--sim-description", native(self.description(nodes))]
            for command in (["get", "Bad"], ["get", "Bad", "--json"], ["features", "--values"],
                            ["get", "Good", "--", "get", "Bad"]):
                with self.subTest(case=label, command=command):
                    status, out, err = self.clp_env(env, *camera, *command)
                    self.assertEqual(status, 1, err)
                    self.assertIn("zelvar-clp: " + text, err)
                    # What was printed before stays printed.
                    if command[0] == "features":
                        self.assertIn("'Good' = 0\n", out)
                    if "--" in command:
                        self.assertEqual(out, "Good = 0\n")
            with self.subTest(case=label, command="get Good"):
                self.assertEqual(self.clp_env(env, *camera, "get", "Good")[:2], (0, "Good = 0\n"))

    def test_an_exhausted_memory_limit_ends_the_command(self):
        # A save reads a writable register whole: its megabyte is more than the evaluator may have.
        path = self.description('<Register Name="Bad"><Address>0x200000</Address><Length>1048576</Length>'
                                '<AccessMode>RW</AccessMode><pPort>Device</pPort></Register>')
        saved = os.path.join(self.folder, "saved.txt")
        status, out, err = self.clp_env({"ZELVAR_CLP_EVALUATION_MEMORY_MB": "1"}, "--port", "sim",
                                        "--sim-description", native(path), "save", native(saved))
        if status == 0:
            self.skipTest("this build sets no memory limit (a sanitizer build)")
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn("zelvar-clp: evaluating Bad ran out of its memory limit (1 MiB)", err)
        self.assertFalse(os.path.exists(saved))
        cases = [("ZELVAR_CLP_EVALUATION_MEMORY_MB", value, "is not a number of MiB") for value in ("x", "-1", "1e9")] + \
                [("ZELVAR_CLP_EVALUATION_SECONDS", value, "is not a number of seconds") for value in ("0", "x", "nan")]
        for name, value, text in cases:
            with self.subTest(name=name, value=value):
                status, _, err = self.clp_env({name: value}, "--port", "sim", "get", "Width")
                self.assertEqual(status, 2, err)
                self.assertIn("zelvar-clp: %s %s" % (name, text), err)

    def test_an_interruption_inside_the_evaluator_ends_it_with_nothing_more_on_the_wire(self):
        path = self.description(ENDLESS_NODE)
        for number, sent in ((130, signal.SIGINT), (143, signal.SIGTERM)):
            with self.subTest(signal=sent):
                camsim = Camsim(self.folder, "-vv", "--baud", "115200", "--description", path)
                try:
                    frames = lambda: camsim.log_text().count(" bcc: ")
                    process = subprocess.Popen(
                        [CONFIG.clp, "--port", camsim.path, "get", "Good", "Bad"], stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, universal_newlines=True,
                        env=dict(os.environ, XDG_CACHE_HOME=self.cache, ZELVAR_CLP_EVALUATION_SECONDS="600"))
                    # Good is printed once its read is done; from then on the evaluator only computes.
                    self.assertEqual(process.stdout.readline(), "Good = 0\n")
                    time.sleep(0.3)
                    before = frames()
                    process.send_signal(sent)
                    out, err = process.communicate(timeout=60)
                    self.assertEqual(process.returncode, number, err)
                    self.assertIn("zelvar-clp: evaluating Bad was ended at the interruption", err)
                    self.assertIn("camera and port still at 115200 bit/s", err)
                    self.assertEqual(frames(), before)
                finally:
                    camsim.stop()

    def test_a_load_that_crashes_puts_back_what_it_wrote(self):
        if not division_traps(CONFIG.clp):
            self.skipTest("the 64-bit division of the smallest integer by -1 traps only on x86-64")
        # The load writes Picker=3 (the camera has 1); Target's availability then divides the smallest
        # integer by Picker - 4, which traps: the child dies between two writes, and Picker goes back.
        nodes = ('<IntReg Name="Picker"><Address>0x10088</Address><Length>4</Length><AccessMode>RW</AccessMode>'
                 '<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>'
                 '<Integer Name="Least"><Value>-9223372036854775808</Value></Integer>'
                 '<IntSwissKnife Name="Trap"><pVariable Name="A">Least</pVariable><pVariable Name="P">Picker'
                 '</pVariable><Formula>A / (P - 4)</Formula></IntSwissKnife>'
                 '<Integer Name="Target"><pIsAvailable>Trap</pIsAvailable><pValue>Good</pValue></Integer>')
        path = self.description(nodes, listed=("Picker", "Target"))
        values = os.path.join(self.folder, "values.txt")
        with open(values, "w") as f:
            f.write("Picker=3\nTarget=5\n")
        camsim = Camsim(self.folder, "--baud", "115200", "--description", path)
        try:
            port = camsim.path
            self.assertOk(self.clp("set", "Picker=1", port=port))
            status, _, err = self.clp("load", values, "--force", port=port)
            self.assertEqual(status, 1, err)
            self.assertIn("zelvar-clp: evaluating Target crashed (SIGFPE); the registers the command had written were "
                          "put back (1)", err)
            self.assertEqual(self.assertOk(self.clp("get", "Picker", "Target", port=port))[0],
                             "Picker = 1\nTarget = 0\n")
        finally:
            camsim.stop()

    def test_a_save_that_crashes_puts_its_selectors_back(self):
        if not division_traps(CONFIG.clp):
            self.skipTest("the 64-bit division of the smallest integer by -1 traps only on x86-64")
        # A selector over Target whose availability traps at its third value: the save dies inside
        # the selector's loop, and the selector goes back to the value it had before the save.
        nodes = ('<Integer Name="Picker"><pSelected>Target</pSelected><pValue>PickerReg</pValue><Min>0</Min>'
                 '<Max>3</Max></Integer>'
                 '<IntReg Name="PickerReg"><Address>0x10088</Address><Length>4</Length><AccessMode>RW</AccessMode>'
                 '<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>'
                 '<Integer Name="Least"><Value>-9223372036854775808</Value></Integer>'
                 '<IntSwissKnife Name="Trap"><pVariable Name="A">Least</pVariable><pVariable Name="P">PickerReg'
                 '</pVariable><Formula>A / (P - 3)</Formula></IntSwissKnife>'
                 '<Integer Name="Target"><pIsAvailable>Trap</pIsAvailable><pValue>Good</pValue></Integer>')
        path = self.description(nodes, listed=("Picker", "Target"))
        camsim = Camsim(self.folder, "--baud", "115200", "--description", path)
        try:
            port = camsim.path
            self.assertOk(self.clp("set", "Picker=1", port=port))
            saved = os.path.join(self.folder, "saved.txt")
            status, _, err = self.clp("save", saved, port=port)
            self.assertEqual(status, 1, err)
            self.assertIn("zelvar-clp: evaluating Target crashed (SIGFPE); the registers the command had written were put back "
                          "(1)", err)
            self.assertFalse(os.path.exists(saved))
            self.assertEqual(self.assertOk(self.clp("get", "Picker", port=port))[0], "Picker = 1\n")
        finally:
            camsim.stop()


def Camsim(folder, *options):
    return e2e_support.Camsim(CONFIG.camsim, os.path.join(folder, "camsim.log"), *options)

class FeaturePtyTests(FeatureTestCase):
    """Over real serial I/O: zelvar-camsim on a pseudo-terminal keeps its state between runs."""

    def test_set_then_get(self):
        camsim = Camsim(self.folder, "--baud", "115200")
        try:
            self.assertTrue(camsim.path, "zelvar-camsim printed no terminal")
            out, _ = self.assertOk(self.clp("set", "Width=1024", "PixelFormat=Mono10", port=camsim.path))
            self.assertEqual(out, "Width = 1024\nPixelFormat = Mono10\n")
            out, _ = self.assertOk(self.clp("get", "Width", "PixelFormat", port=camsim.path))
            self.assertEqual(out, "Width = 1024\nPixelFormat = Mono10\n")
        finally:
            camsim.stop()

    def test_an_uncached_description_is_downloaded_at_the_fastest_rate(self):
        # A feature command that must download the description raises the link rate for it (the
        # camera and port put back after it), with one call to the driver: the URL is read once,
        # not again for a separate size query. --camera-rate keeps the camera's rate, --max-baud
        # chooses one; a cached description needs no download and no raise.
        cases = [([], ["camera now at 921600 bit/s", "camera now at 115200 bit/s"]),
                 (["--camera-rate"], []),
                 (["--max-baud", "230400"], ["camera now at 230400 bit/s", "camera now at 115200 bit/s"]),
                 (["--max-baud", "0x17"], ["camera now at 921600 bit/s", "camera now at 115200 bit/s"])]
        for options, changes in cases:
            with self.subTest(options=options):
                shutil.rmtree(self.cache, ignore_errors=True)
                camsim = Camsim(self.folder, "-vv", "--baud", "115200")
                try:
                    out, _ = self.assertOk(self.clp("get", "Width", *options, port=camsim.path))
                    self.assertEqual(out, "Width = 4096\n")
                    self.assertOk(self.clp("get", "Width", *options, port=camsim.path))  # from the cache
                finally:
                    log = camsim.stop()
                self.assertEqual(re.findall(r"camera now at \d+ bit/s", log), changes)
                self.assertEqual(log.count("read address=0x9100 length=255 "), 1, log)
        self.assertFails(self.clp("get", "Width", "--camera-rate", "--", "get", "Height", "--max-baud"), 2,
                         "the commands ask for different download rates")
        self.assertFails(self.clp("get", "Width", "--camera-rate", "--max-baud"), 2,
                         "--max-baud and --camera-rate exclude each other")
        self.assertFails(self.clp("get", "Width", "--max-baud", "1234"), 2, "--max-baud: '1234' is not")

    def test_an_interrupted_listing_stops_with_one_line(self):
        # SIGTERM in the middle of features --values: the listing stops at the feature it is at,
        # with no line for the read the signal cut short and one line on what was put back.
        camsim = Camsim(self.folder, "--realtime", "--baud", "9600")
        try:
            self.assertOk(self.clp("get", "Width", port=camsim.path))  # the description in the cache
            process = subprocess.Popen([CONFIG.clp, "--port", camsim.path, "features", "--values"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                       universal_newlines=True, env=dict(os.environ, XDG_CACHE_HOME=self.cache))
            first = [process.stdout.readline() for _ in range(10)]
            process.send_signal(signal.SIGTERM)
            out, err = process.communicate(timeout=60)
            # The line that names camera and port, then the interruption's one line.
            self.assertEqual((process.returncode, err), (143, "zelvar-clp: Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193 "
                                                              "on %s\nzelvar-clp: interrupted; camera and port still "
                                                              "at 9600 bit/s\n" % camsim.path))
            self.assertNotIn("cannot be read", "".join(first) + out)
            self.assertNotIn("TestPatternLevel", out)  # the last feature: the listing stopped before it
        finally:
            camsim.stop()

    def test_values_the_camera_should_not_hold_are_camera_faults(self):
        # A boolean register holding neither its on nor its off value, an enumeration register holding
        # no entry's value: no value is made up for them; get, JSON and save name the fault.
        camsim = Camsim(self.folder, "--baud", "115200")
        try:
            port = camsim.path
            cases = [("ReverseX", "0x1041C", "05000000", 5,
                      "ReverseX holds 5, neither its on value 1 nor its off value 0 (a camera fault)"),
                     ("PixelFormat", "0x10430", "00000000", 0,
                      "PixelFormat holds 0, which is no entry of it (a camera fault); entries: Mono8, Mono10, Mono12")]
            for name, address, raw_bytes, raw, text in cases:
                with self.subTest(name=name):
                    self.assertOk(self.clp("write", address, raw_bytes, port=port))
                    self.assertFails(self.clp("get", name, port=port), 1, "zelvar-clp: " + text)
                    status, out, err = self.clp("get", name, "--json", port=port)
                    self.assertEqual(status, 1, err)
                    self.assertEqual(json.loads(out)["features"],
                                     [{"name": name, "type": "Boolean" if raw else "Enumeration", "value": None,
                                       "raw": raw, "error": text}])
                    saved = os.path.join(self.folder, "faulty.txt")
                    status, _, err = self.clp("save", saved, port=port)
                    self.assertEqual(status, 1, err)
                    self.assertIn(text, err)
                    self.assertOk(self.clp("write", address, "00000000" if raw else "01000801", port=port))
            # A lock, in JSON, on a camera that keeps it between runs.
            self.assertOk(self.clp("set", "TLParamsLocked=1", port=port))
            d = self.json_line("describe", "Width", "--json", port=port)
            self.assertEqual((d["access"], d["locked"], d["lockedBy"]), ("RO", True, "TLParamsLocked"))
            out, _ = self.assertOk(self.clp("features", "ImageFormatControl", port=port))
            self.assertIn("    Integer      : [RO] 'Width' (locked by TLParamsLocked)\n", out)
            self.assertIn("    Integer      : [RO] 'WidthMax'\n", out)
            tree = self.json_line("features", "ImageFormatControl", "--json", port=port)
            access = {f["name"]: (f["access"], f["lockedBy"]) for f in tree["features"]}
            self.assertEqual((access["Width"], access["WidthMax"], access["OffsetX"]),
                             (("RO", "TLParamsLocked"), ("RO", None), ("RW", None)))
            self.assertOk(self.clp("set", "TLParamsLocked=0", port=port))
        finally:
            camsim.stop()

    def test_an_interrupted_save_puts_the_selectors_back(self):
        # The selectors a save moves go back to what they were, also when Ctrl-C cuts the save short
        # in the middle of a selector's values: the camera keeps its state between runs.
        camsim = Camsim(self.folder, "--realtime", "--baud", "115200")
        selectors = ("LineSelector", "LUTIndex", "TriggerSelector", "DeviceTemperatureSelector")
        try:
            port = camsim.path
            self.assertOk(self.clp("set", "LUTIndex=7", port=port))  # and the description in the cache
            before, _ = self.assertOk(self.clp("get", *selectors, port=port))
            process = subprocess.Popen([CONFIG.clp, "--port", port, "save", os.path.join(self.folder, "cut.txt")],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                       env=dict(os.environ, XDG_CACHE_HOME=self.cache))
            time.sleep(2)  # well into the selectors' loops, far from the end
            process.send_signal(signal.SIGINT)
            _, err = process.communicate(timeout=60)
            self.assertEqual(process.returncode, 130, err)
            self.assertFalse(os.path.exists(os.path.join(self.folder, "cut.txt")))
            after, _ = self.assertOk(self.clp("get", *selectors, port=port))
            self.assertEqual(after, before)
        finally:
            camsim.stop()

    def test_an_interrupted_save_or_load_leaves_the_camera_and_the_file_as_they_were(self):
        # The load has thousands of values to write (a look-up table that differs in every entry); an
        # interruption at any point of the check or of the writes leaves the camera as it was before.
        camsim = Camsim(self.folder, "-vv", "--realtime", "--baud", "115200")
        state = ("LUTValueAll", "Width", "LUTIndex", "TriggerSelector", "LineSelector", "TestPattern")
        writes = lambda: camsim.log_text().count(" write address=")
        try:
            port = camsim.path
            saved = os.path.join(self.folder, "saved.txt")
            self.assertOk(self.clp("save", saved, port=port))
            with open(saved, "rb") as f:
                kept = f.read()
            inverted = "".join("%08x" % int.from_bytes((4095 - i).to_bytes(4, "little"), "big") for i in range(4096))
            self.assertOk(self.clp("set", "LUTValueAll=" + inverted, "Width=1024", "LUTIndex=9", port=port))
            before, _ = self.assertOk(self.clp("get", *state, port=port))
            # When: seconds into the run, or once the load has written that many registers.
            cases = [("save", signal.SIGINT, 1.0), ("save", signal.SIGTERM, 3.0),
                     ("load", signal.SIGINT, 1.0), ("load", signal.SIGTERM, 100)]
            for command, sent, when in cases:
                with self.subTest(command=command, signal=sent, when=when):
                    start = writes()
                    process = subprocess.Popen([CONFIG.clp, "--port", port, command, saved], stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, universal_newlines=True,
                                               env=dict(os.environ, XDG_CACHE_HOME=self.cache))
                    if isinstance(when, float):
                        time.sleep(when)
                    else:
                        deadline = time.time() + 120
                        while writes() - start < when and time.time() < deadline and process.poll() is None:
                            time.sleep(0.05)
                    process.send_signal(sent)
                    out, err = process.communicate(timeout=120)
                    self.assertEqual(process.returncode, 130 if sent == signal.SIGINT else 143, out + err)
                    if command == "load" and isinstance(when, float):
                        self.assertIn("load interrupted before it wrote a value; the camera is as it was", err)
                        self.assertEqual(writes(), start)
                    elif command == "load":
                        self.assertRegex(err, r"load interrupted after writing \d+ of the values that differ "
                                              r"\(\d+ of \d+ values as the file has them\); \d+ registers put back")
                    self.assertNotIn("loaded", out + err)
                    with open(saved, "rb") as f:
                        self.assertEqual(f.read(), kept)
                    after, _ = self.assertOk(self.clp("get", *state, port=port))
                    self.assertEqual(after, before)
        finally:
            camsim.stop()

    def test_json_of_camera_texts_that_are_not_utf8(self):
        # The camera's serial number (in its device ID and XML ID) and the user ID it was given are bytes
        # that are not UTF-8: each command's line is UTF-8 all the same, each bad byte U+FFFD.
        serial, user = b"\xff\xfeZ\xe2\x82", b"\xfe\xff\xc0A"
        camsim = Camsim(self.folder, "--baud", "115200", "--serial", os.fsdecode(serial))
        try:
            port = camsim.path
            self.assertOk(self.clp("write", "0x10080", (user + b"\0").hex(), port=port))
            serial_text, user_text = "\ufffd\ufffdZ\ufffd", "\ufffd\ufffd\ufffdA"
            self.assertEqual((serial.decode("utf-8", "replace"), user.decode("utf-8", "replace")),
                             (serial_text, user_text))
            device_id = "Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#" + serial_text
            control = lambda d: {f["name"]: f.get("value") for f in d["features"]}
            cases = [
                (["probe"], lambda d: d["deviceId"], device_id),
                (["xmlids"], lambda d: d["xmlIds"], ["SchemaVersion.1.1@" + device_id + "@XMLVersion.1.0.0"]),
                (["ports", "--probe"], lambda d: d["ports"][0]["deviceId"], device_id),
                (["get", "DeviceID", "DeviceUserID"], lambda d: [f["value"] for f in d["features"]],
                 [serial_text, user_text]),
                (["features", "DeviceControl", "--values"],
                 lambda d: (control(d)["DeviceID"], control(d)["DeviceUserID"]), (serial_text, user_text)),
            ]
            for args, pick, expected in cases:
                with self.subTest(args=args):
                    self.assertEqual(pick(self.json_line(*args, "--json", port=port)), expected)
        finally:
            camsim.stop()

    def test_ports_probe_prints_the_device_id_escaped(self):
        camsim = Camsim(self.folder, "--baud", "115200", "--serial", os.fsdecode(b"\x1b[2J\xff"))
        try:
            path = os.path.join(self.folder, "ports.txt")
            status, _, err = self.clp("ports", "--probe", port=camsim.path, stdout_path=path)
            self.assertEqual(status, 0, err)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), os.fsencode(camsim.path) +
                                 b"  Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#\\x1b[2J\\xff\n")
        finally:
            camsim.stop()

    def test_ports_probes_a_pseudo_terminal(self):
        camsim = Camsim(self.folder, "--baud", "57600")
        try:
            out, _ = self.assertOk(self.clp("ports", "--probe", port=camsim.path))
            self.assertEqual(out, camsim.path + "  Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#Z21A4K0193\n")
            self.assertEqual(self.assertOk(self.clp("baud", port=camsim.path))[0].splitlines()[0],
                             "current:  57600 bit/s")
        finally:
            camsim.stop()
        # Nothing answers any more.
        out, _ = self.assertOk(self.clp("ports", "--probe", port=camsim.path))
        self.assertTrue(out.startswith(camsim.path + "  "), out)
        self.assertNotIn("Zelvar#", out)


class FeatureUnavailableTests(FeatureTestCase):
    """Windows builds have no GenICam evaluator: feature commands say so, the rest works."""

    def test_feature_commands_exit_2(self):
        for command in (["get", "Width"], ["features"], ["save", "x.txt"]):
            with self.subTest(command=command):
                self.assertFails(run([CONFIG.clp] + command), 2, "needs the GenICam evaluator (Aravis)")
        self.assertOk(run([CONFIG.clp, "probe"]))
        self.assertOk(run([CONFIG.clp, "ports"]))
        # The cache serves xml here too.
        env = {"ZELVAR_CLP_CACHE": windows_path(self.cache)}
        self.assertOk(run([CONFIG.clp, "xml", "-o", windows_path(os.path.join(self.folder, "d.xml"))],
                          env=env))
        out, _ = self.assertOk(run([CONFIG.clp, "cache", "list"], env=env))
        self.assertTrue(out.startswith("SchemaVersion.1.1@Zelvar#RQ5#"), out)
        # A damaged entry is downloaded again and replaced.
        entry = os.path.join(self.cache, os.listdir(self.cache)[0])
        with open(entry, "r+b") as f:
            f.seek(-40, os.SEEK_END)
            f.write(b"X")
        _, err = self.assertOk(run([CONFIG.clp, "xml", "-o", "NUL"], env=env))
        self.assertNotIn("from the cache", err)
        _, err = self.assertOk(run([CONFIG.clp, "xml", "-o", "NUL"], env=env))
        self.assertIn("from the cache", err)



# What each command of the table runs with in CommandTableTests; "{dir}/NAME" is a file in a fresh folder
# of the run, which holds RUN_INPUTS. A command new to the table fails the tests until it is added here.
COMMAND_ARGUMENTS = {
    "probe": [],
    "xmlids": [],
    "xml": ["-o", "{dir}/description.xml", "--max-baud"],
    "read": ["0x200", "24"],
    "write": ["0x10080", "de:ad", "--verify"],
    "features": ["--values", "UserSetControl"],
    "get": ["Width", "DeviceTemperature", "--hex"],
    "set": ["Width=1024", "PixelFormat=Mono10", "--hex"],
    "execute": ["FFCCalibrateDark"],
    "describe": ["PixelFormat"],
    "save": ["{dir}/saved.txt"],
    "load": ["{dir}/load.txt"],
    "batch": ["{dir}/lines.txt"],
    "shell": [],  # with standard input empty: the session starts and ends
    "cache": ["list"],
    "baud": [],
    "ports": [],
    "errors": ["-30215"],
    "info": [],
    "install-driver": ["--into", "{dir}/"],
    "help": ["get"],
}
# lines.txt holds commands with a JSON form only, so that batch runs with --json too.
RUN_INPUTS = {"load.txt": save_text([("Width", "2048"), ("ReverseX", "true")]),
              "lines.txt": "get Width --hex\n\ndescribe Width   # its documentation\n"}
BATCH_LINE_COMMANDS = 2
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "manual.md")


def documented_keys(keys):
    """(required, optional) top-level names of a documented JSON object such as
    '{"name", "unit"?, "entries": [{"name", "value"}]}'; None for a description in words."""
    if not keys or not keys.startswith("{"):
        return None
    parts, depth, current = [], 0, ""
    for ch in keys[1:-1]:
        depth += (ch in "{[") - (ch in "}]")
        if ch == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += ch
    parts.append(current)
    required, optional = set(), set()
    for part in parts:
        match = re.match(r'\s*"(\w+)"(\?)?', part)
        (optional if match.group(2) else required).add(match.group(1))
    return required, optional


def readme_section(text, title):
    """The text under a heading of README.md up to the next heading."""
    match = re.search(r"^#+ %s\n(.*?)(?=^#+ )" % re.escape(title), text, re.M | re.S)
    if match is None:
        raise AssertionError("README.md has no section '%s'" % title)
    return match.group(1)


class CommandTableTests(FeatureTestCase):
    """Every command of zelvar-clp's table (--json help) as a user runs it: its help, the JSON rule,
    chained on one connection and as a batch line. Builds without the GenICam evaluator (Windows)
    refuse the commands that need it."""

    def setUp(self):
        super().setUp()
        self.evaluator = not CONFIG.windows
        self.runs = 0
        out, _ = self.assertOk(self.tool("--json", "help"))
        self.assertEqual(out.count("\n"), 1, out)
        self.table = {row["name"]: row for row in json.loads(out)["commands"]}
        self.assertEqual(sorted(self.table), sorted(COMMAND_ARGUMENTS),
                         "commands of the table without arguments here, or arguments of a command gone")

    def tool(self, *args):
        return run([CONFIG.clp] + list(args), env={"ZELVAR_CLP_CACHE": native(self.cache)})

    def run_folder(self):
        """A fresh folder holding RUN_INPUTS."""
        self.runs += 1
        folder = os.path.join(self.folder, "run-%d" % self.runs)
        os.makedirs(folder)
        for name, text in RUN_INPUTS.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        return folder

    def arguments(self, name, folder):
        return [native(os.path.join(folder, a[len("{dir}/"):])) if a.startswith("{dir}/") else a
                for a in COMMAND_ARGUMENTS[name]]

    def run_in_folder(self, before, name, after=(), batch_line=False):
        """Runs before + [name and its arguments] + after in a fresh folder; with batch_line, the command
        is the line of a batch file run by before + ["batch", FILE]. Returns (status, stdout with the
        folder written {dir}, stderr, the folder's files afterwards)."""
        folder = self.run_folder()
        command = [name] + self.arguments(name, folder)
        if batch_line:
            line_file = os.path.join(self.folder, "line-%d.txt" % self.runs)
            with open(line_file, "w") as f:
                f.write(" ".join(command) + "\n")
            command = ["batch", native(line_file)]
        status, out, err = self.tool(*before, *command, *after)
        files = {}
        for entry in sorted(os.listdir(folder)):
            if os.path.isdir(os.path.join(folder, entry)):
                continue
            with open(os.path.join(folder, entry), "rb") as f:
                files[entry] = f.read()
        return status, out.replace(native(folder), "{dir}"), err, files

    def unavailable(self, *names):
        return not self.evaluator and any(self.table[n]["needsEvaluator"] for n in names)

    def linux_only(self, name):
        """install-driver links the driver on Linux; Windows builds send to install.cmd."""
        return CONFIG.windows and name == "install-driver"

    def assertJsonLines(self, out, count):
        lines = out.split("\n")
        self.assertEqual(lines[-1], "", "the last document ends its line: %r" % out[-80:])
        self.assertEqual(len(lines) - 1, count, out)
        return [json.loads(line) for line in lines[:-1]]

    def test_every_command_has_its_help(self):
        general, _ = self.assertOk(self.tool("--help"))
        for name, row in self.table.items():
            with self.subTest(command=name):
                out, _ = self.assertOk(self.tool(name, "--help"))
                self.assertTrue(out.startswith("usage: zelvar-clp [OPTIONS] %s\n" % row["synopsis"]), out[:200])
                self.assertEqual(self.assertOk(self.tool("help", name))[0], out)
                self.assertRegex(general, r"(?m)^  %s +%s$" % (re.escape(row["synopsis"]), re.escape(row["summary"])))
                one, _ = self.assertOk(self.tool("--json", "help", name))
                self.assertEqual(self.assertJsonLines(one, 1), [{"commands": [row]}])

    def test_json_form_or_refusal(self):
        for name, row in self.table.items():
            with self.subTest(command=name):
                status, out, err, _ = self.run_in_folder(["--json"], name)
                if not row["json"]:
                    self.assertFails((status, out, err), 2, "--json does not apply to the %s command" % name)
                    self.assertEqual(out, "")
                elif self.unavailable(name):
                    self.assertFails((status, out, err), 2, "needs the GenICam evaluator")
                else:
                    self.assertOk((status, out, err))
                    documents = self.assertJsonLines(out, {"batch": BATCH_LINE_COMMANDS, "shell": 0}.get(name, 1))
                    keys = documented_keys(row["jsonKeys"])
                    self.assertTrue(keys or name in ("batch", "shell"), "no keys documented for %s" % name)
                    if keys:
                        required, optional = keys
                        self.assertLessEqual(required, set(documents[0]), out)
                        self.assertLessEqual(set(documents[0]), required | optional, out)

    def test_chained_and_batch_line_print_as_alone(self):
        prefix = ["get", "Width", "--"]
        if not self.unavailable("get"):
            alone_prefix = self.assertOk(self.tool("get", "Width"))[0]
            alone_prefix_json = self.assertOk(self.tool("--json", "get", "Width"))[0]
        for name, row in self.table.items():
            with self.subTest(command=name):
                alone = self.run_in_folder([], name)
                if self.linux_only(name):
                    self.assertFails(alone[:3], 2, "on Windows, install.cmd places it")
                elif self.unavailable(name):
                    self.assertFails(alone[:3], 2, "needs the GenICam evaluator")
                else:
                    self.assertOk(alone[:3])
                chained = self.run_in_folder(prefix, name)
                batched = self.run_in_folder([], name, batch_line=True)
                if not row["chainable"]:
                    self.assertFails(chained[:3], 2, "'%s' cannot follow --" % name)
                    self.assertFails(batched[:3], 2, "is not a feature command" if self.evaluator
                                     else "needs the GenICam evaluator")
                    continue
                if self.unavailable("get", "batch", name):
                    self.assertFails(chained[:3], 2, "needs the GenICam evaluator")
                    self.assertFails(batched[:3], 2, "needs the GenICam evaluator")
                    continue
                # The same output and the same files as alone; the options stay with their command.
                self.assertEqual((chained[0], chained[1], chained[3]), (0, alone_prefix + alone[1], alone[3]),
                                 chained[2])
                self.assertEqual((batched[0], batched[1], batched[3]), (0, alone[1], alone[3]), batched[2])
                if row["json"]:
                    alone_json = self.run_in_folder(["--json"], name)[1]
                    chained_json = self.run_in_folder(["--json"] + prefix, name)[1]
                    batched_json = self.run_in_folder(["--json"], name, batch_line=True)[1]
                    self.assertEqual(self.assertJsonLines(chained_json, 2),
                                     self.assertJsonLines(alone_prefix_json + alone_json, 2))
                    self.assertEqual(self.assertJsonLines(batched_json, 1), self.assertJsonLines(alone_json, 1))

    def test_readme_names_every_command_and_each_json_form(self):
        with open(README) as f:
            text = f.read()
        # The rows of every "| Command | What it does |" table: `save FILE` / `load FILE` names two.
        tables = re.findall(r"^\| Command \| What it does \|\n\| --- \| --- \|\n((?:\|.*\n)+)", text, re.M)
        self.assertEqual(len(tables), 2, "the command tables of README.md")
        named = set()
        for rows in tables:
            for row in rows.splitlines():
                cells = re.findall(r"`([^`]+)`", row.split(" | ")[0])
                self.assertTrue(cells, row)
                named.update(cell.split()[0] for cell in cells)
        self.assertEqual(sorted(named), sorted(self.table), "commands of README.md's tables")
        section = readme_section(text, "JSON output")
        listed = re.findall(r"`(\w+)`", section[:section.index(" prints ")])
        with_json = sorted(name for name, row in self.table.items() if row["json"])
        self.assertEqual(sorted(listed), with_json, "the commands README.md says have --json")
        # One entry a command, with the keys the command's help documents.
        entries = dict(re.findall(r"^- `(\w+)`: (.*?)(?=^- |^$)", section, re.M | re.S))
        self.assertEqual(sorted(entries), with_json, "the JSON entries of README.md")
        for name in with_json:
            keys = self.table[name]["jsonKeys"]
            if keys.startswith("{"):
                with self.subTest(command=name):
                    shown = re.search(r"`(\{[^`]*\})`", entries[name])
                    self.assertIsNotNone(shown, entries[name])
                    self.assertEqual(re.sub(r"\s+", "", shown.group(1)), re.sub(r"\s+", "", keys))

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clp", required=True)
    parser.add_argument("--camsim")
    parser.add_argument("--clser")
    parser.add_argument("--work", required=True)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--emulator", action="append", default=[])
    known, rest = parser.parse_known_args()
    CONFIG.__dict__.update(vars(known))
    shutil.rmtree(CONFIG.work, ignore_errors=True)
    os.makedirs(CONFIG.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
