#!/usr/bin/env python3
"""End-to-end tests of where zelvar-clp finds the driver and of install-driver, with the tool
copied into an install tree of its own as `cmake --install` lays it out (PREFIX/bin,
PREFIX/CLProtocol/<platform folder>) and run with nothing of this machine's environment.

  install_e2e.py --clp PATH --driver PATH --platform-folder NAME --other-library PATH --work DIR
                 [--windows --emulator ARG ...] [TestClass ...]

--other-library is a library that is not a CLProtocol driver: another maker's file in the folder
a host reads. The options are every suite's (e2e_support); with --windows the programs are
Windows builds run through the emulator (wine).
"""

import ctypes
import filecmp
import os
import shutil
import unittest

import e2e_support
from e2e_support import CONFIG, ToolTestCase, native, run


class InstallTree(ToolTestCase):
    """A fresh PREFIX with the tool in bin/, and folders for drivers around it."""

    def setUp(self):
        self.prefix = os.path.join(CONFIG.work, self.id().split(".")[-1])
        shutil.rmtree(self.prefix, ignore_errors=True)
        self.bin = os.path.join(self.prefix, "bin")
        os.makedirs(self.bin)
        self.tool = os.path.join(self.bin, os.path.basename(CONFIG.clp))
        shutil.copy2(CONFIG.clp, self.tool)
        self.driver_name = os.path.basename(CONFIG.driver)

    def folder(self, name, with_driver):
        """PREFIX/NAME as a CLProtocol folder, with a copy of the driver in its platform folder or empty."""
        folder = os.path.join(self.prefix, name)
        os.makedirs(os.path.join(folder, CONFIG.platform_folder), exist_ok=True)
        if with_driver:
            shutil.copyfile(CONFIG.driver, self.driver_in(folder))
        return folder

    def driver_in(self, folder):
        return os.path.join(folder, CONFIG.platform_folder, self.driver_name)

    def clp(self, *args, listed=None):
        """The tool as a service or `ssh host command` starts it: no login shell's variables; with
        listed, GENICAM_CLPROTOCOL lists those folders."""
        env = {} if CONFIG.windows else {"PATH": "/usr/bin:/bin"}
        if listed is not None:
            env["GENICAM_CLPROTOCOL"] = (";" if CONFIG.windows else ":").join(native(f) for f in listed)
        # wine needs this machine's environment (its prefix, the display); the user's settings are left out.
        return run([self.tool] + list(args), env=env, cache=os.path.join(self.prefix, "cache"),
                   inherit=CONFIG.windows)


class SearchOrderTests(InstallTree):
    """--library, then each folder GENICAM_CLPROTOCOL lists, then the install's own CLProtocol
    folder (../CLProtocol from the tool), then beside the tool."""

    def test_each_rule_in_its_order(self):
        installed = os.path.join(self.prefix, "CLProtocol")
        listed = os.path.join(self.prefix, "listed")
        empty = os.path.join(self.prefix, "empty")
        beside = os.path.join(self.bin, self.driver_name)
        given = os.path.join(self.prefix, "given", self.driver_name)
        # (what is there, GENICAM_CLPROTOCOL, --library, the library loaded, the rule named)
        cases = [
            ({"installed", "beside"}, None, False, self.driver_in(installed), "installed with zelvar-clp"),
            ({"installed", "beside"}, [empty], False, self.driver_in(installed), "installed with zelvar-clp"),
            ({"listed", "installed", "beside"}, [empty, listed], False, self.driver_in(listed), "GENICAM_CLPROTOCOL"),
            ({"listed", "installed", "beside"}, [listed], True, given, "--library"),
            ({"beside"}, [empty], False, beside, "beside zelvar-clp"),
        ]
        for there, variable, library, loaded, rule in cases:
            with self.subTest(there=sorted(there), variable=variable, library=library):
                for path in (installed, listed, empty, os.path.dirname(given)):
                    shutil.rmtree(path, ignore_errors=True)
                if os.path.exists(beside):
                    os.remove(beside)
                self.folder("CLProtocol", "installed" in there)
                self.folder("listed", "listed" in there)
                self.folder("empty", False)
                os.makedirs(os.path.dirname(given))
                shutil.copyfile(CONFIG.driver, given)
                if "beside" in there:
                    shutil.copyfile(CONFIG.driver, beside)
                args = (["--library", native(given)] if library else []) + ["info"]
                out, _ = self.assertOk(self.clp(*args, listed=variable))
                self.assertIn("library:              %s\n" % native(loaded), out)
                self.assertIn("found:                %s\n" % rule, out)
                self.assertIn("device ID templates:  Zelvar#RQ5\n", out)

    def test_nothing_found_names_every_place_in_order(self):
        empty = self.folder("empty", False)
        result = self.clp("info", listed=[empty])
        _, err = self.assertFails(result, 1, "cannot find the driver %s; looked at:" % self.driver_name)
        places = [native(self.driver_in(empty)), native(self.driver_in(os.path.join(self.prefix, "CLProtocol"))),
                  native(os.path.join(self.bin, self.driver_name))]
        self.assertIn("".join("\n  %s" % place for place in places), err)


def host_reading_first_folder(listed):
    """What a host that reads only the first folder of GENICAM_CLPROTOCOL finds: each library of
    its platform folder loaded, and the CLProtocol drivers among them as (file name, version,
    device ID templates)."""
    # This Python stands in for the host: it loads only a driver of its own word size.
    with open(CONFIG.driver, "rb") as f:
        elf_class = f.read(5)[4:]
    if elf_class != (b"\x02" if ctypes.sizeof(ctypes.c_void_p) == 8 else b"\x01"):
        raise unittest.SkipTest("the host stand-in (this Python) cannot load a driver of another word size")
    platform = os.path.join(listed[0], CONFIG.platform_folder)
    drivers = []
    for name in sorted(os.listdir(platform)):
        try:
            library = ctypes.CDLL(os.path.join(platform, name))
        except OSError:
            continue
        if not hasattr(library, "clpGetCLProtocolVersion"):
            continue
        major, minor = ctypes.c_uint32(), ctypes.c_uint32()
        if library.clpGetCLProtocolVersion(ctypes.byref(major), ctypes.byref(minor)) != 0:
            continue
        text = ctypes.create_string_buffer(2048)
        size = ctypes.c_uint32(len(text))
        library.clpGetShortDeviceIDTemplates(text, ctypes.byref(size))
        drivers.append((name, "%d.%d" % (major.value, minor.value), text.value.decode()))
    return drivers


class InstallDriverTests(InstallTree):
    """install-driver and --remove with another maker's CLProtocol folder listed first, and the
    host that reads only that folder."""

    def setUp(self):
        super().setUp()
        self.installed = self.folder("CLProtocol", True)
        self.first = self.folder("other-maker", False)
        self.foreign = os.path.join(self.first, CONFIG.platform_folder, "libOtherMaker.so")
        shutil.copyfile(CONFIG.other_library, self.foreign)
        self.listed = [self.first, self.installed]
        self.link = self.driver_in(self.first)

    def test_links_into_the_first_folder_and_takes_only_that_link_away(self):
        out, err = self.assertOk(self.clp("info", listed=self.listed))
        self.assertIn("found:                GENICAM_CLPROTOCOL\n", out)
        self.assertIn("warning: the driver is in folder 2 of GENICAM_CLPROTOCOL (%s), not in its first (%s): "
                      "hosts that read only the first folder" % (self.installed, self.first), err)
        self.assertIn("zelvar-clp install-driver --into %s links it into %s/%s\n"
                      % (self.first, self.first, CONFIG.platform_folder), err)
        self.assertEqual(host_reading_first_folder(self.listed), [])

        out, _ = self.assertOk(self.clp("install-driver", listed=self.listed))
        self.assertEqual(out, "linked %s -> %s\nhosts that read %s load the driver from now on; install-driver "
                              "--remove takes the link away\n" % (self.link, self.driver_in(self.installed), self.first))
        self.assertEqual(os.readlink(self.link), self.driver_in(self.installed))
        self.assertEqual(host_reading_first_folder(self.listed), [(self.driver_name, "1.1", "Zelvar#RQ5")])
        out, err = self.assertOk(self.clp("info", listed=self.listed))
        self.assertIn("library:              %s\n" % self.link, out)
        self.assertNotIn("warning", err)

        out, _ = self.assertOk(self.clp("install-driver", listed=self.listed))
        self.assertIn("already links to %s; nothing changed" % self.driver_in(self.installed), out)

        out, _ = self.assertOk(self.clp("install-driver", "--remove", listed=self.listed))
        self.assertEqual(out, "removed the link %s -> %s\n" % (self.link, self.driver_in(self.installed)))
        self.assertFalse(os.path.lexists(self.link))
        self.assertTrue(filecmp.cmp(self.foreign, CONFIG.other_library, shallow=False))
        out, _ = self.assertOk(self.clp("install-driver", "--remove", listed=self.listed))
        self.assertEqual(out, "%s does not exist; nothing changed\n" % self.link)

    def test_a_file_it_did_not_make_stays(self):
        elsewhere = self.folder("elsewhere", True)
        cases = {
            "someone's own copy": lambda: shutil.copyfile(CONFIG.driver, self.link),
            "a link to another copy": lambda: os.symlink(self.driver_in(elsewhere), self.link),
        }
        for name, make in cases.items():
            with self.subTest(there=name):
                if os.path.lexists(self.link):
                    os.remove(self.link)
                make()
                before = (os.path.islink(self.link), os.readlink(self.link) if os.path.islink(self.link) else None)
                out, _ = self.assertFails(self.clp("install-driver", listed=self.listed), 1,
                                          "%s is there already" % self.link, "nothing changed")
                self.assertEqual(out, "")
                self.assertFails(self.clp("install-driver", "--remove", listed=self.listed), 1,
                                 "nothing changed; it is not a link zelvar-clp made")
                self.assertEqual((os.path.islink(self.link), os.readlink(self.link) if os.path.islink(self.link)
                                  else None), before)
                self.assertTrue(os.path.exists(self.link))

    def test_into_a_folder_and_wrong_requests(self):
        bare = os.path.join(self.prefix, "bare")
        os.makedirs(bare)
        out, _ = self.assertOk(self.clp("install-driver", "--into", bare, listed=self.listed))
        platform = os.path.join(bare, CONFIG.platform_folder)
        self.assertTrue(out.startswith("created %s\nlinked %s -> " % (platform, self.driver_in(bare))), out)
        self.assertEqual(host_reading_first_folder([bare]), [(self.driver_name, "1.1", "Zelvar#RQ5")])
        self.assertOk(self.clp("install-driver", "--into", bare, "--remove", listed=self.listed))
        self.assertEqual(os.listdir(platform), [])

        # The install's own folder needs no link.
        for args in ([], ["--remove"]):
            out, _ = self.assertOk(self.clp("install-driver", *args, listed=[self.installed, self.first]))
            self.assertEqual(out, "%s is the folder the driver is installed in (%s); nothing to link\n"
                             % (self.installed, self.driver_in(self.installed)))
            self.assertTrue(os.path.isfile(self.driver_in(self.installed)))
            self.assertFalse(os.path.islink(self.driver_in(self.installed)))

        missing = os.path.join(self.prefix, "missing")
        # (arguments, GENICAM_CLPROTOCOL, status, message)
        cases = [
            (["--into", missing], self.listed, 1, "%s is not a folder; nothing changed" % missing),
            ([], None, 2, "GENICAM_CLPROTOCOL lists no folder here (sudo does not pass it on): give --into FOLDER"),
            (["--into", ""], self.listed, 2, "--into needs a folder"),
            ([self.first], self.listed, 2, "install-driver takes no arguments"),
            (["--library", self.foreign], self.listed, 1, "%s is not a CLProtocol driver" % self.foreign),
        ]
        for args, listed, status, message in cases:
            with self.subTest(args=args):
                library = ["--library", args[1]] if args[:1] == ["--library"] else []
                rest = args[2:] if library else args
                out, _ = self.assertFails(self.clp(*library, "install-driver", *rest, listed=listed), status, message)
                self.assertEqual(out, "")
                self.assertFalse(os.path.lexists(self.link))
                self.assertFalse(os.path.exists(missing))

    def test_info_without_the_variable(self):
        _, err = self.assertOk(self.clp("info"))
        self.assertIn("warning: GENICAM_CLPROTOCOL lists no folder here: GenICam hosts started from this "
                      "environment find no CLProtocol driver; set GENICAM_CLPROTOCOL=%s" % self.installed, err)


if __name__ == "__main__":
    e2e_support.main("driver", "platform_folder", "other_library")
