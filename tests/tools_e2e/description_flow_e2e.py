#!/usr/bin/env python3
"""End-to-end tests of the one way xml and the feature commands get the camera's description: the
XML ID, the cache's entry once checked against the camera, else the download (without a separate
size query, made again when a noisy line spoiled it), then the entry stored.

The programs run as a user runs them, against the in-process simulated camera; the tests look at
exit statuses, output and the frames the camera received (--sim-wire-log).

  description_flow_e2e.py --clp PATH --work DIR [TestClass ...]
"""

import os
import re
import shutil
import tempfile

import e2e_support
from e2e_support import CONFIG, ToolTestCase

# "#12 read address=0x9000 length=16 at 9600 bit/s bcc: ACK": the frame without its number and the
# rate it was heard at (a raise shows as the write of the baud register before it).
FRAME_RE = re.compile(r"^#\d+ (.*?)(?: at \d+ bit/s)?( bcc: .*)?$")
RATE_WRITE = "write address=0x704 length=1"
WIDTH_READ = "read address=0x10410 length=4 bcc: ACK"
URL_SLOT, FILE_START = "read address=0x9100 length=255 bcc: ACK", "read address=0x100000 length=255 bcc: ACK"
# On a line that loses or damages one byte in 100000, with this seed the first two raised downloads
# fail (a NAK, then a response frame with a bad BCC) and the third succeeds; the frames before the
# download are the same for xml and a feature command, and so is the line.
NOISE = ["--no-cache", "--sim-line-noise", "100000", "--sim-line-noise-seed", "8311"]
NAK = "clpGetXMLDescription failed: -30208 (Camera returned NAK.)"
BAD_BCC = "clpGetXMLDescription failed: -30212 (Received frame is not valid or BCC is invalid.)"
TRIES = ["zelvar-clp: try 1 of 3: %s; camera and port still at 9600 bit/s; trying again" % NAK,
         "zelvar-clp: try 2 of 3: %s; camera and port still at 9600 bit/s; trying again" % BAD_BCC]


class DescriptionFlowTests(ToolTestCase):
    """xml and the feature commands on one description flow."""

    def setUp(self):
        os.makedirs(CONFIG.work, exist_ok=True)
        self.folder = tempfile.mkdtemp(dir=CONFIG.work, prefix=self.id().split(".")[-1] + "-")
        self.cache = os.path.join(self.folder, "cache")
        self.runs = 0

    def clp(self, *args):
        return e2e_support.clp("--port", "sim", *[str(a) for a in args], cache=self.cache)

    def frames(self, *args):
        """Runs zelvar-clp with args; (its standard error, the frames the camera received, without their numbers)."""
        self.runs += 1
        log = os.path.join(self.folder, "wire-%d.txt" % self.runs)
        _, err = self.assertOk(self.clp("--sim-wire-log", log, *args))
        with open(log) as f:
            return err, ["".join(part or "" for part in FRAME_RE.match(line).groups()) for line in f.read().splitlines()]

    def xml(self, *options):
        return self.frames(*options, "xml", "--max-baud", "-o", os.path.join(self.folder, "d.xml"))

    def get_width(self, *options):
        return self.frames(*options, "get", "Width", "--max-baud")

    def test_xml_and_get_cost_the_same_frames_in_each_state_of_the_cache(self):
        # Uncached: before the raise of the link rate, the URL slot and the file's first frame are read
        # once, by the transfer itself; a separate size query would read both once more.
        _, downloaded = self.xml()
        before = downloaded[:next(i for i, frame in enumerate(downloaded) if frame.startswith(RATE_WRITE))]
        self.assertEqual((before.count(URL_SLOT), before.count(FILE_START)), (1, 1), downloaded)
        shutil.rmtree(self.cache)
        _, got = self.get_width()
        # get reads Width where xml writes its file; the frames before are the same.
        self.assertEqual(got, downloaded + [WIDTH_READ])

        # Cached (get stored the entry): the XML ID and the three frames of the check, both the same.
        err, cached = self.xml("-vv")
        self.assertIn("the cached description checked against the camera: 3 frames", err)
        self.assertNotIn(RATE_WRITE, "\n".join(cached))
        self.assertEqual(cached, downloaded[:downloaded.index(URL_SLOT)])
        err, got = self.get_width("-vv")
        self.assertIn("from the cache (checked against the camera: 3 frames", err)
        self.assertEqual(got, cached + [WIDTH_READ])

        # Without the cache: the uncached frames again.
        _, fresh = self.xml("--no-cache")
        self.assertEqual(fresh, downloaded)
        _, fresh = self.get_width("--no-cache")
        self.assertEqual(fresh, downloaded + [WIDTH_READ])
        # The entry xml stores is the one get uses.
        shutil.rmtree(self.cache)
        self.xml()
        _, got = self.get_width()
        self.assertEqual(got, cached + [WIDTH_READ])

    def test_each_command_moves_exactly_the_frames_the_protocol_needs(self):
        # Frame by frame, with the rate the camera heard each at, for get Width uncached and cached
        # and xml --max-baud: a size query put back (two long reads more), a cache never read (the
        # whole transfer again) or any frame more, less or moved shows here.
        def read(address, length, rate=9600):
            return "read address=0x%X length=%d at %d bit/s bcc: ACK" % (address, length, rate)

        def rate_write(rate):
            return "write address=0x704 length=1 at %d bit/s bcc: ACK" % rate

        def whole(*args):
            self.runs += 1
            log = os.path.join(self.folder, "exact-%d.txt" % self.runs)
            self.assertOk(self.clp("--sim-wire-log", log, *args))
            with open(log) as f:
                return [re.sub(r"^#\d+ ", "", line) for line in f.read().splitlines()]

        # Where the camera keeps its description: its URL ("local:///NAME;ADDRESS;LENGTH", hex).
        url = os.path.join(self.folder, "url.bin")
        self.assertOk(self.clp("read", "0x9100", "64", "-o", url))
        with open(url, "rb") as f:
            found = re.search(rb";([0-9A-Fa-f]+);([0-9A-Fa-f]+)", f.read())
        address, length = int(found.group(1), 16), int(found.group(2), 16)

        # The probe: the rate detection (0x208), the baud block, the identification; the XML ID
        # (the manifest); the source the cache is checked against and the download sized by.
        probe = [read(0x208, 1), read(0x700, 20), read(0x200, 40), read(0x400, 40), read(0x500, 40), read(0x300, 244)]
        start = probe + [read(0x9000, 255), read(0x9000, 16), read(0x9100, 64), read(address, 30)]
        # The driver's download: the URL and the file's first frame, the raise, the file in frames
        # of 255 bytes at the raised rate, the rate put back.
        transfer = [read(address + at, min(255, length - at), 921600) for at in range(0, length, 255)]
        download = [read(0x9100, 255), read(address, 255), rate_write(9600)] + transfer + [rate_write(921600)]
        width = [read(0x10410, 4)]

        self.assertEqual(whole("get", "Width", "--max-baud"), start + download + width)
        self.assertEqual(whole("get", "Width", "--max-baud"), start + width)
        self.assertEqual(whole("--no-cache", "xml", "--max-baud", "-o", os.path.join(self.folder, "e.xml")),
                         start + download)

    def test_a_feature_command_makes_a_spoiled_download_again(self):
        get = ["get", "Width", "--max-baud"]
        self.assertFails(self.clp(*NOISE, *get, "--retries", "0"), 1, NAK)
        self.assertFails(self.clp(*NOISE, *get, "--retries", "1"), 1, BAD_BCC)
        out, err = self.assertOk(self.clp(*NOISE, *get))
        self.assertEqual(out, "Width = 4096\n")
        self.assertNotIn("trying again", err)  # -v reports the tries
        # On the same line, xml and get fail the same tries and report them alike.
        for command in (get, ["xml", "--max-baud", "-o", os.path.join(self.folder, "n.xml")]):
            with self.subTest(command=command[0]):
                err, frames = self.frames(*NOISE, "-v", *command)
                self.assertEqual([line for line in err.splitlines() if line.endswith("; trying again")], TRIES, err)
                # Each try raised the rate and had it restored: a raise and a restore each, all acknowledged.
                writes = [frame for frame in frames if frame.startswith(RATE_WRITE)]
                self.assertEqual(writes, [RATE_WRITE + " bcc: ACK"] * 6, frames)

    def test_the_tries_are_one_count_for_the_whole_chain(self):
        # One description for every command of a chain, so their counts must agree; each is checked.
        self.assertFails(self.clp("get", "Width", "--retries", "1", "--", "get", "Height", "--retries", "3"), 2,
                         "the commands ask for different numbers of download tries (--retries)")
        self.assertFails(self.clp("get", "Width", "--retries", "21"), 2,
                         "--retries: '21' is not a count of tries from 0 to 20")
        out, _ = self.assertOk(self.clp("get", "Width", "--retries", "3", "--", "get", "Height", "--retries", "3"))
        self.assertEqual(out, "Width = 4096\nHeight = 1\n")
        self.assertFails(self.clp("xmlids", "--retries", "1"), 2, "--retries")


if __name__ == "__main__":
    e2e_support.main()
