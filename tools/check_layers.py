#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The layer check: every #include "..." of a component's sources must name
a file of the component itself or of a component it depends on.

  check_layers.py <source root> <layer map>

The layer map (written by CMake, see cmake/Vantry.cmake) has one line per
component or test folder: "<folder>: <folders its sources may include>".
A source file belongs to the longest folder of the map that holds it; so
does an included file. Files outside every folder of the map (tools/, the
programs) are not checked, and including one from a component is an error.
Exit status 1 with one line per wrong include, 0 when all point down.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c', '.S')


def read_map(path):
    rules = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            folder, _, allowed = line.partition(':')
            rules[folder.strip()] = set(allowed.split())
    return rules


def owner(path, folders):
    """The longest folder of the map that holds path, or None."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def resolve(root, including, name):
    """The included file as a path from the root: next to the including
    file first, then from the root, as the compiler looks for it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name)
    return None


def check(root, rules):
    folders = list(rules)
    errors = []
    for folder in sorted(folders):
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, filename), root)
                if owner(path, folders) != folder:
                    continue  # a folder of its own in the map checks it
                errors.extend(check_file(root, path, folder, rules[folder], folders))
    return errors


def check_file(root, path, folder, allowed, folders):
    errors = []
    with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(root, path, m.group(1))
            if target is None:
                continue  # not a file of this tree
            target_owner = owner(target, folders)
            if target_owner == folder or target_owner in allowed:
                continue
            where = target_owner or 'no component'
            errors.append(f'{path}:{number}: includes {m.group(1)} ({where}), which {folder} '
                          f'does not depend on')
    return errors


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, layer_map = argv[1], argv[2]
    errors = check(root, read_map(layer_map))
    for e in errors:
        print(e, file=sys.stderr)
    if errors:
        print(f'{len(errors)} include(s) point up or across the layers: declare the dependency '
              f'in CMake (vx_component DEPENDS) if it points down, or move the code', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
