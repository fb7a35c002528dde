#!/usr/bin/env python3
"""End-to-end tests of what zelvar-clp does to files beside its own: the description cache in a
folder that holds the user's files too, the temporary files that a killed run leaves and a later
run removes, a write refused by the file's permissions, and a failed write of standard output.

The programs run as a user runs them; the tests look at exit statuses, output and the folders.

  files_e2e.py --clp PATH --work DIR [--windows --emulator ARG ...] [TestClass ...]

The options are every suite's (e2e_support).
"""

import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import e2e_support
from e2e_support import CONFIG, ToolTestCase, clp, native, start

XML_ID = "SchemaVersion.1.1@Zelvar#RQ5#RQ5-4096M-CL#2.04.0317#%s@XMLVersion.1.0.0"
TEMPORARY_RE = re.compile(r"^\.(.+)\.zelvar-tmp-([A-Za-z0-9.-]+)-([1-9][0-9]*)-[A-Za-z0-9]{6}$")


def contents(folder):
    """{name: bytes, or the kind of what is not a regular file} of everything in folder."""
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        mode = os.lstat(path).st_mode
        if stat.S_ISREG(mode):
            with open(path, "rb") as f:
                found[name] = f.read()
        else:
            found[name] = "link" if stat.S_ISLNK(mode) else "folder" if stat.S_ISDIR(mode) else "other"
    return found


def entry_name(xml_id):
    """The cache's file name for an XML ID: the ID made of safe characters, its FNV-1a hash, .xml."""
    digest = 1469598103934665603
    for byte in xml_id.encode():
        digest = ((digest ^ byte) * 1099511628211) % (1 << 64)
    return re.sub(r"[^A-Za-z0-9.-]", "_", xml_id)[:150] + "-%016x.xml" % digest


def gone_pid():
    """The id of a process that has ended and been reaped."""
    for _ in range(20):
        child = subprocess.Popen(["true"])
        child.wait()
        try:
            os.kill(child.pid, 0)
        except ProcessLookupError:
            return child.pid
    raise AssertionError("no ended process id that stays free")


class FilesTestCase(ToolTestCase):
    def setUp(self):
        os.makedirs(CONFIG.work, exist_ok=True)
        self.folder = tempfile.mkdtemp(dir=CONFIG.work, prefix=self.id().split(".")[-1] + "-")
        self.cache = os.path.join(self.folder, "cache")

    def clp(self, *args, cache=None, **options):
        return clp("--port", "sim", *args, cache=cache or self.cache, **options)

    def xml(self, *options):
        """xml -o into the test's folder; its standard error."""
        return self.assertOk(self.clp(*options, "xml", "-o", native(os.path.join(self.folder, "d.xml"))))[1]

    def entries(self):
        return sorted(name for name in os.listdir(self.cache) if name.endswith(".xml") and name.startswith("Schema"))


class CacheOwnEntriesTests(FilesTestCase):
    """The cache lists, checks and removes only its own entries, in a folder the user shares with it."""

    def test_the_users_files_in_the_cache_folder_are_left_alone(self):
        os.makedirs(os.path.join(self.cache, "project"))
        foreign = {
            "mine.xml": b"<?xml version='1.0'?><mine/>\n",
            # Of an entry's name, but not an entry.
            "Mine-0123456789abcdef.xml": b"<?xml version='1.0'?><also-mine/>\n",
            "empty.xml": b"",
            "notes.txt": b"zelvar-clp description cache entry 2: not a name of the cache's\n",
            ".mine.xml.swp": b"\x00\x01",
            os.path.join("project", "a.xml"): b"<a/>\n",
        }
        for name, data in foreign.items():
            with open(os.path.join(self.cache, name), "wb") as f:
                f.write(data)
        _, err = self.assertOk(self.clp("xml", "-o", native(os.path.join(self.folder, "served.xml"))))
        self.assertEqual(len(self.entries()), 1, err + str(os.listdir(self.cache)))
        [entry] = self.entries()
        # A damaged entry of the cache's own: one byte changed past its header.
        damaged = entry[:-len("0123456789abcdef.xml")] + "fedcba9876543210.xml"
        with open(os.path.join(self.cache, entry), "rb") as f:
            data = bytearray(f.read())
        data[-100] ^= 0x20
        with open(os.path.join(self.cache, damaged), "wb") as f:
            f.write(bytes(data))
        before = contents(self.cache)

        out, err = self.assertOk(self.clp("cache", "list"))
        self.assertEqual([line.split("  ")[0] for line in sorted(out.splitlines())],
                         ["(damaged) " + damaged, XML_ID % "Z21A4K0193"])
        self.assertIn("zelvar-clp: 2 descriptions in %s\n" % native(self.cache), err)
        self.assertEqual(contents(self.cache), before)

        # The entry serves; the foreign files change nothing.
        _, err = self.assertOk(self.clp("xml", "-o", native(os.path.join(self.folder, "again.xml"))))
        self.assertIn("bytes from the cache", err)

        out, _ = self.assertOk(self.clp("cache", "clear"))
        self.assertEqual(out, "removed 2 descriptions from %s\n" % native(self.cache))
        left = contents(self.cache)
        self.assertEqual(left, {name: data for name, data in before.items() if name not in (entry, damaged)})
        for name, data in foreign.items():
            with open(os.path.join(self.cache, name), "rb") as f:
                self.assertEqual(f.read(), data, name)
        out, err = self.assertOk(self.clp("cache", "list"))
        self.assertEqual(out, "")
        self.assertIn("zelvar-clp: 0 descriptions in ", err)

    def test_a_file_of_the_users_at_an_entrys_name_stays(self):
        os.makedirs(self.cache)
        name = entry_name(XML_ID % "S9")
        path = os.path.join(self.cache, name)
        with open(path, "wb") as f:
            f.write(b"<?xml version='1.0'?><kept/>\n")
        for _ in range(2):
            err = self.xml("--sim-serial", "S9")
            self.assertNotIn("from the cache", err)
            self.assertNotIn("damaged", err)
            # Warnings print their text escaped, as they may carry the camera's words: a backslash doubled.
            self.assertIn("cannot cache the description: %s is not a cache entry; it is left as it is"
                          % native(path).replace("\\", "\\\\"), err)
        self.assertEqual(self.assertOk(self.clp("cache", "list"))[0], "")
        self.assertEqual(self.assertOk(self.clp("cache", "clear"))[0],
                         "removed 0 descriptions from %s\n" % native(self.cache))
        self.assertEqual(contents(self.cache), {name: b"<?xml version='1.0'?><kept/>\n"})

    def test_a_cache_path_that_is_not_a_folder(self):
        plain = os.path.join(self.folder, "plain-file")
        with open(plain, "wb") as f:
            f.write(b"the user's\n")
        missing = os.path.join(self.folder, "not-yet")
        cases = [
            # (cache path, status, standard output, standard error)
            (plain, 1, "", "zelvar-clp: cannot list the cache: %s is not a folder\n" % native(plain)),
            (missing, 0, "", "zelvar-clp: 0 descriptions in %s (no such folder yet)\n" % native(missing)),
        ]
        if not CONFIG.windows:
            fifo = os.path.join(self.folder, "fifo")
            os.mkfifo(fifo)
            cases.append((fifo, 1, "", "zelvar-clp: cannot list the cache: %s is not a folder\n" % fifo))
        for path, status, out, err in cases:
            for command in ("list", "clear"):
                with self.subTest(path=path, command=command):
                    got = self.clp("cache", command, cache=path, timeout=30)
                    if command == "clear":
                        if status == 0:
                            out = "removed 0 descriptions from %s (no such folder yet)\n" % native(path)
                            err = ""
                        else:
                            err = err.replace("cannot list", "cannot clear")
                    self.assertEqual(got, (status, out, err))
        with open(plain, "rb") as f:
            self.assertEqual(f.read(), b"the user's\n")
        self.assertFalse(os.path.exists(missing))

    def test_an_entry_under_another_xml_ids_name_is_not_served(self):
        # Two cameras of one description, their XML IDs apart by the serial number.
        for serial in ("S1", "S2"):
            err = self.xml("--sim-serial", serial)
            self.assertNotIn("from the cache", err)
        first, second = self.entries()
        self.assertIn("_S1_", first)
        # S2's entry copied over S1's: the camera's source matches it, its XML ID does not.
        shutil.copyfile(os.path.join(self.cache, second), os.path.join(self.cache, first))
        out, _ = self.assertOk(self.clp("cache", "list"))
        self.assertIn("(damaged) " + first + "  ", out)
        err = self.xml("--sim-serial", "S1")
        self.assertIn("the cached description of %s is damaged or does not parse; downloading it again"
                      % (XML_ID % "S1"), err)
        self.assertNotIn("from the cache", err)
        # Put right by the download: S1's own entry serves again.
        err = self.xml("--sim-serial", "S1")
        self.assertIn("bytes from the cache", err)

    def test_xml_ids_of_one_file_name_keep_their_entries(self):
        # "S/1" and "S_1" make the same file name but for its hash; the second camera's firmware
        # moved Width's register, so each must be served its own description.
        cameras = [("S/1", [], "0x10410"), ("S_1", ["--sim-width-register", "0x10444"], "0x10444")]
        for serial, options, _ in cameras:
            err = self.xml("--sim-serial", serial, *options)
            self.assertNotIn("from the cache", err)
        self.assertEqual(len(self.entries()), 2, self.entries())
        out, _ = self.assertOk(self.clp("cache", "list"))
        self.assertEqual(sorted(line.split("  ")[0] for line in out.splitlines()),
                         sorted(XML_ID % serial for serial, _, _ in cameras))
        for serial, options, address in cameras:
            with self.subTest(serial=serial):
                served = os.path.join(self.folder, "served.xml")
                _, err = self.assertOk(self.clp("--sim-serial", serial, *options, "xml", "-o", native(served)))
                self.assertIn("bytes from the cache", err)
                self.assertNotIn("warning", err)
                with open(served, "rb") as f:
                    text = f.read()
                width = re.search(rb'<IntReg Name="WidthReg">.*?<Address>(0x[0-9A-F]+)</Address>', text, re.S)
                self.assertEqual(width.group(1).decode(), address)


class StandardOutputTests(FilesTestCase):
    """A write of standard output that fails is a failure, and nothing says it succeeded."""

    def test_a_failed_write_of_standard_output_prints_no_success_note(self):
        if CONFIG.windows or not os.path.exists("/dev/full"):
            self.skipTest("needs /dev/full")
        cases = [
            # (command, what a success says on standard error)
            (["xml", "-o", "-"], "-> standard output"),    # downloaded (the first run fills the cache)
            (["xml", "-o", "-"], "-> standard output"),    # from the cache
            (["read", "0x200", "4", "-o", "-"], "read 4 bytes"),
            (["read", "0x200", "4"], "read 4 bytes"),      # the hex dump
            (["save", "-"], "saved to"),
        ]
        for command, success in cases:
            with self.subTest(command=command):
                status, out, err = self.clp(*command, stdout_path="/dev/full")
                self.assertEqual(status, 1, err)
                self.assertNotIn(success, err)
                # A feature command names its camera and port first; nothing else is said but the failure.
                lines = err.splitlines()
                if command[0] == "save":
                    self.assertRegex(lines.pop(0), r"^zelvar-clp: \S+ on sim$")
                self.assertEqual(lines, ["zelvar-clp: cannot write standard output: No space left on device"])
        self.assertEqual(len(self.entries()), 1)


class PermissionTests(FilesTestCase):
    """-o and save onto a file the user may not write, as a user without root's rights (Linux)."""

    def test_a_file_the_user_may_not_write_is_refused_and_left_as_it_was(self):
        if CONFIG.windows or os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user (root itself may write any file)")
        if shutil.which("setpriv") is None:
            self.skipTest("needs setpriv (util-linux)")
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
        # A folder anyone may write (not sticky: a rename there could replace another's file) and a cache.
        shared = os.path.join(self.folder, "shared")
        os.makedirs(shared)
        os.makedirs(self.cache)
        for path in (self.folder, shared, self.cache):
            os.chmod(path, 0o777)
        # A checkout in a folder other users cannot enter (a private home) is out of that user's reach.
        reach = subprocess.run(as_nobody + ["test", "-x", CONFIG.clp, "-a", "-w", shared], stdin=subprocess.DEVNULL)
        if reach.returncode != 0:
            self.skipTest("nobody cannot reach %s and %s: the checkout is in a folder other users cannot enter"
                          % (CONFIG.clp, shared))
        target = os.path.join(shared, "roots.xml")
        with open(target, "wb") as f:
            f.write(b"root's description\n")
        os.chmod(target, 0o644)
        before = os.stat(target)

        def run_as_nobody(*args):
            return self.clp(*args, wrapper=as_nobody)

        # As that user the tool runs and writes a file of its own: the refusals below are about the file.
        own = os.path.join(shared, "own.xml")
        self.assertOk(run_as_nobody("xml", "-o", own))
        self.assertEqual(os.stat(own).st_uid, 65534)
        for command in (["xml", "-o", target], ["read", "0x200", "4", "-o", target], ["save", target]):
            with self.subTest(command=command):
                self.assertFails(run_as_nobody(*command), 1, "cannot write %s: Permission denied" % target)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"root's description\n")
                after = os.stat(target)
                self.assertEqual((after.st_ino, after.st_uid, after.st_mode), (before.st_ino, 0, before.st_mode))
                self.assertEqual(sorted(os.listdir(shared)), ["own.xml", "roots.xml"])


class StaleTemporaryFileTests(FilesTestCase):
    """A run killed while it writes leaves its temporary file; a later write into the folder removes
    those whose process is gone, and nothing else (Linux)."""

    def setUp(self):
        super().setUp()
        if CONFIG.windows:
            self.skipTest("the tests make and end POSIX processes")
        self.out = os.path.join(self.folder, "out")
        os.makedirs(self.out)

    def kill_while_writing(self, target, *args):
        """Starts zelvar-clp, SIGKILLs it once its temporary file for target is there; returns that
        file's name."""
        folder, base = os.path.split(target)
        process = start([CONFIG.clp, "--port", "sim", "--sim-realtime"] + list(args), cache=self.cache)
        deadline = time.monotonic() + 60
        try:
            while True:
                made = [n for n in os.listdir(folder) if n.startswith("." + base + ".zelvar-tmp-")]
                if made or process.poll() is not None or time.monotonic() > deadline:
                    break
                time.sleep(0.02)
        finally:
            process.send_signal(signal.SIGKILL)
            err = process.finish(timeout=30)[2]
        self.assertEqual(len(made), 1, err)
        match = TEMPORARY_RE.match(made[0])
        self.assertIsNotNone(match, made[0])
        self.assertEqual(match.group(1), base)
        pid = int(match.group(3))
        if pid != process.pid:
            # A child of the run wrote it (save's evaluation process), which ends with the run.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            else:
                self.fail("process %d of %s still runs after the run was killed" % (pid, made[0]))
        self.host = match.group(2)
        return made[0]

    def look_alikes(self, folder):
        """Files that look like a dead run's temporary files but must stay; returns their contents."""
        dead = gone_pid()
        sleeper = subprocess.Popen(["sleep", "300"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        precious = os.path.join(self.folder, "precious.txt")
        with open(precious, "w") as f:
            f.write("the user's\n")
        host = self.host
        made = {
            ".a.xml.zelvar-tmp-%s-%d-Live01" % (host, sleeper.pid): "a running process's",
            ".a.xml.zelvar-tmp-%s-%d-Live02" % (host, os.getpid()): "this test's",
            ".a.xml.zelvar-tmp-other-%s-%d-Host01" % (host, dead): "another machine's",
            ".a.xml.zelvar-tmp-%s-%d-Short" % (host, dead): "random part too short",
            ".a.xml.zelvar-tmp-%s-0%d-Zero01" % (host, dead): "a leading zero",
            "a.xml.zelvar-tmp-%s-%d-NoDot1" % (host, dead): "no leading dot",
            ".a.xml.Ab3dEf": "an older version's form",
            ".zelvar-tmp-%s-%d-NoNam1" % (host, dead): "no target name",
        }
        for name, text in made.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        os.symlink(precious, os.path.join(folder, ".b.xml.zelvar-tmp-%s-%d-Link01" % (host, dead)))
        os.mkdir(os.path.join(folder, ".c.xml.zelvar-tmp-%s-%d-Fold01" % (host, dead)))
        if os.geteuid() == 0:
            others = os.path.join(folder, ".d.xml.zelvar-tmp-%s-%d-User01" % (host, dead))
            with open(others, "w") as f:
                f.write("another user's")
            os.chown(others, 65534, 65534)
        # A dead run's, of the tool's own form: removed.
        stale = ".e.xml.zelvar-tmp-%s-%d-Dead01" % (host, dead)
        with open(os.path.join(folder, stale), "w") as f:
            f.write("")
        kept = contents(folder)
        del kept[stale]
        return stale, kept

    def test_a_later_write_removes_what_a_killed_xml_left(self):
        target = os.path.join(self.out, "out.xml")
        left = self.kill_while_writing(target, "xml", "-o", target)
        self.assertEqual(os.path.getsize(os.path.join(self.out, left)), 0)
        self.assertFalse(os.path.exists(target))
        stale, kept = self.look_alikes(self.out)
        del kept[left]
        self.assertOk(self.clp("xml", "-o", target))
        now = contents(self.out)
        self.assertTrue(now.pop("out.xml").startswith(b"<?xml"))
        self.assertEqual(now, kept)

    def test_a_later_save_removes_what_a_killed_save_left(self):
        self.assertOk(self.clp("get", "Width"))  # the description in the cache: the killed run reads settings
        target = os.path.join(self.out, "settings.txt")
        left = self.kill_while_writing(target, "save", target)
        self.assertFalse(os.path.exists(target))
        _, err = self.assertOk(self.clp("save", target))
        self.assertIn("values saved to " + target, err)
        self.assertEqual(sorted(os.listdir(self.out)), ["settings.txt"])
        self.assertNotIn(left, os.listdir(self.out))

    def test_a_cache_write_and_cache_clear_remove_what_killed_cache_writes_left(self):
        # The temporary file of a cache write lives a moment only; a killed one is made as it names them.
        target = os.path.join(self.out, "probe.xml")
        self.kill_while_writing(target, "xml", "-o", target)
        entry_name = None
        for step in ("a cache write", "cache clear"):
            with self.subTest(step=step):
                os.makedirs(self.cache, exist_ok=True)
                for name in os.listdir(self.cache):
                    if os.path.isdir(os.path.join(self.cache, name)):
                        os.rmdir(os.path.join(self.cache, name))
                    else:
                        os.remove(os.path.join(self.cache, name))
                stale, kept = self.look_alikes(self.cache)
                if entry_name is not None:
                    entry_stale = ".%s.zelvar-tmp-%s-%d-Entry1" % (entry_name, self.host, gone_pid())
                    with open(os.path.join(self.cache, entry_stale), "w") as f:
                        f.write("zelvar-clp description cache entry 2: cut short")
                if step == "a cache write":
                    self.xml()
                    [entry_name] = self.entries()
                    now = contents(self.cache)
                    del now[entry_name]
                    self.assertEqual(now, kept)
                else:
                    out, _ = self.assertOk(self.clp("cache", "clear"))
                    self.assertEqual(out, "removed 0 descriptions from %s and 2 temporary files of runs that "
                                          "were stopped\n" % self.cache)
                    self.assertEqual(contents(self.cache), kept)


if __name__ == "__main__":
    e2e_support.main()
