#!/usr/bin/env python3
"""Every include runs down the floors, never up or sideways into another
library's insides (docs/architecture.md):

    include/          the driver's public header: anyone may include it
    src/              the driver: api > description > device > protocol > core > platform
    common/           the tools' ground floor
    sim/              the simulated camera: common below it
    host/             the host library: sim and common below it; its public
                      headers (include/zelvar/host/) include no private one
    apps/             the programs: the host library's public headers, not its insides

Inside the host library the areas are floors too:
    genicam > description, install > session > files > ports > driver > core > platform

Usage: check_includes.py SOURCE_DIR. Prints each include that breaks a rule
and exits 1; exits 0 when there is none."""
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..'))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

DRIVER_FLOORS = ['platform', 'core', 'protocol', 'device', 'description', 'api']
HOST_FLOORS = {'platform': 0, 'core': 1, 'driver': 2, 'ports': 3, 'files': 4, 'session': 5,
               'description': 6, 'install': 6, 'genicam': 7}
# The floor of each public header of the host library: the area of the code it declares.
HOST_PUBLIC = {
    'platform.h': 'platform', 'status.h': 'core', 'interruption.h': 'core',
    'driver.h': 'driver', 'port.h': 'ports', 'port_tap.h': 'ports', 'serial_devices.h': 'ports',
    'output_file.h': 'files', 'temporary_file.h': 'files', 'save_file.h': 'files',
    'result_text.h': 'session', 'session.h': 'session', 'link_rate_owner.h': 'session',
    'link_rate_record.h': 'session', 'shared_driver.h': 'session',
    'description_cache.h': 'description', 'description_cache_check.h': 'description',
    'description_download.h': 'description', 'description_source.h': 'description',
    'obtain_description.h': 'description',
    'driver_link.h': 'install',
}
# What the host library takes of the driver's insides: its decoding of the
# local URL and the ZIP header (linked from zelvar_core).
HOST_TAKES_FROM_DRIVER = {'src/description/text_parse.h', 'src/description/unpack.h'}
# Where each part looks for a quoted include after the including file's folder.
SEARCH = ['include', 'common/include', 'host/include', 'host/src', 'sim', 'sim/description', 'src',
          'apps/zelvar-clp', 'apps/zelvar-clp/commands', 'apps/zelvar-clp/input', 'apps/zelvar-clp/output',
          'apps/zelvar-clp/platform', 'tests', 'fuzz', 'bench']


def part_of(rel):
    return rel.split('/', 1)[0]


def host_floor(rel):
    parts = rel.split('/')
    if parts[1] == 'src':
        return HOST_FLOORS.get(parts[2])
    if parts[1] == 'include':
        return HOST_FLOORS.get(HOST_PUBLIC.get(parts[-1], 'genicam'))
    return None


def resolve(including, name):
    here = os.path.dirname(including)
    for folder in [here] + [os.path.join(ROOT, s) for s in SEARCH]:
        path = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(path):
            return os.path.relpath(path, ROOT).replace(os.sep, '/')
    return None


def broken(rel, target):
    """Why rel may not include target, or None."""
    src, dst = part_of(rel), part_of(target)
    if dst == 'include':
        return None
    if src in ('tests', 'fuzz', 'bench'):
        return None
    if src == 'src':
        if dst != 'src':
            return 'the driver includes only itself'
        a, b = rel.split('/')[1], target.split('/')[1]
        if a in DRIVER_FLOORS and b in DRIVER_FLOORS and DRIVER_FLOORS.index(b) > DRIVER_FLOORS.index(a):
            return 'src/%s is below src/%s' % (a, b)
        return None
    allowed = {'common': {'common'}, 'sim': {'sim', 'common'}, 'host': {'host', 'sim', 'common'},
               'apps': {'apps', 'host', 'sim', 'common'}}.get(src)
    if allowed is None:
        return None
    if src == 'host' and target in HOST_TAKES_FROM_DRIVER:
        return None
    if dst not in allowed:
        return '%s/ is below %s/' % (src, dst)
    if dst == 'host' and target.startswith('host/src/') and not rel.startswith('host/src/'):
        return "the host library's insides are its own"
    if src == 'host' and dst == 'host':
        a, b = host_floor(rel), host_floor(target)
        if a is not None and b is not None and b > a:
            return "%s is above %s in the host library" % (target, rel)
    if src == 'apps' and dst == 'apps' and rel.split('/')[1] != target.split('/')[1]:
        return 'each program is its own'
    return None


def main():
    faults = []
    for folder in ['src', 'common', 'sim', 'host', 'apps']:
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                if not name.endswith(('.h', '.c', '.cpp')):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, ROOT).replace(os.sep, '/')
                with open(path, encoding='utf-8') as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    target = resolve(path, included)
                    if target is None:
                        continue  # generated, or the system's
                    why = broken(rel, target)
                    if why:
                        faults.append('%s includes "%s": %s' % (rel, included, why))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
