#!/usr/bin/env python3
"""Applies each fault of a table to a copy of the tree and checks that its check fails.

    bench/can_it_fail.py [--table bench/can-it-fail.faults] [--keep] [NAME...]

The copy is made once (the tracked and the untracked files that git does not ignore, as they are
in the working tree), in a temporary folder with its own build; each fault is applied there, its
check run, and the files put back before the next. First every distinct check runs once on the
unchanged copy and must pass, so that a failure below is the fault's. A fault is caught when its
check exits non-zero and prints a line matching its `expect`; the table at the end gives each
fault's verdict and those lines. Exits 1 when a fault was missed, a check failed unchanged, or a
row no longer applies (its text is not in the file exactly once). Run by hand, not by CI: it
builds the copy and runs the checks in real time, some minutes.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile


def parse(path):
    faults, current = [], None
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            block = re.match(r"^\[([\w-]+)\]$", line)
            if block:
                current = {"name": block.group(1), "edits": [], "line": number}
                faults.append(current)
                continue
            key = re.match(r"^(\w+):(?: (.*))?$", line)
            if not key or current is None:
                raise SystemExit("%s:%d: not a table line: %s" % (path, number, line))
            name, value = key.group(1), (key.group(2) or "").rstrip()
            text = value.replace("\\n", "\n")
            if name == "file":
                current["file"] = value
            elif name == "find":
                current["edits"].append([current.get("file"), text, None])
            elif name == "replace":
                current["edits"][-1][2] = text
            elif name in ("what", "check", "expect"):
                current[name] = value
            else:
                raise SystemExit("%s:%d: unknown key %s" % (path, number, name))
    for fault in faults:
        for key in ("what", "check", "expect"):
            if key not in fault:
                raise SystemExit("%s: [%s] has no %s" % (path, fault["name"], key))
    return faults


def copy_tree(source, target):
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.split(b"\0")
    for name in (n.decode() for n in listed if n):
        origin = os.path.join(source, name)
        if not os.path.isfile(origin):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(origin, os.path.join(target, name))


def run(check, tree):
    env = dict(os.environ, ZELVAR_SKIP_INSTALL="1", ZELVAR_BENCH_JOBS=os.environ.get("ZELVAR_BENCH_JOBS", "6"))
    done = subprocess.run(["sh", "-c", check], cwd=tree, env=env, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--table", default=os.path.join(here, "can-it-fail.faults"))
    parser.add_argument("--keep", action="store_true", help="leave the copy of the tree in place")
    parser.add_argument("names", nargs="*")
    options = parser.parse_args()
    faults = [f for f in parse(options.table) if not options.names or f["name"] in options.names]
    source = subprocess.run(["git", "-C", here, "rev-parse", "--show-toplevel"], capture_output=True, text=True,
                            check=True).stdout.strip()
    tree = tempfile.mkdtemp(prefix="can-it-fail-")
    results = []
    try:
        copy_tree(source, tree)
        print("copy of the tree: %s" % tree, flush=True)
        for check in dict.fromkeys(f["check"] for f in faults):
            status, output = run(check, tree)
            print("unchanged: %s -> %d" % (check, status), flush=True)
            if status != 0:
                print(output[-3000:])
                raise SystemExit("can-it-fail: the check fails on the unchanged tree: %s" % check)
        for fault in faults:
            saved = {}
            stale = None
            for path, find, replace in fault["edits"]:
                full = os.path.join(tree, path)
                if not os.path.isfile(full):
                    stale = "%s is gone" % path
                    break
                if path not in saved:
                    with open(full) as f:
                        saved[path] = f.read()
                with open(full) as f:
                    text = f.read()
                if text.count(find) != 1:
                    stale = "the text to change occurs %d times in %s" % (text.count(find), path)
                    break
                with open(full, "w") as f:
                    f.write(text.replace(find, replace))
            if stale is None:
                status, output = run(fault["check"], tree)
                matches = [line.strip() for line in output.splitlines() if re.search(fault["expect"], line)]
                verdict = "caught" if status != 0 and matches else "MISSED"
                if verdict == "MISSED":
                    print(output[-3000:])
            else:
                verdict, matches = "STALE", [stale]
            for path, text in saved.items():
                with open(os.path.join(tree, path), "w") as f:
                    f.write(text)
            results.append((fault, verdict, matches))
            print("%s %s: %s" % (verdict, fault["name"], "; ".join(matches[:3])), flush=True)
    finally:
        if options.keep:
            print("kept: %s" % tree)
        else:
            shutil.rmtree(tree, ignore_errors=True)
    print()
    print("| Fault | What it stands for | Verdict | What failed |")
    print("|---|---|---|---|")
    for fault, verdict, matches in results:
        print("| %s | %s | %s | %s |" % (fault["name"], fault["what"], verdict,
                                        "<br>".join(m.replace("|", "/") for m in matches[:4])))
    return 0 if all(v == "caught" for _, v, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())
