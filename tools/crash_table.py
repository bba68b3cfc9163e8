#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""TESTING.md's table of the crash sets, made from the build tree's tests.

  crash_table.py --build DIR                 prints the table
  crash_table.py --build DIR --check FILE    exit 1 when FILE's table differs
  crash_table.py --build DIR --write FILE    puts the table into FILE

The sets, what each cuts and how long it takes are in crash_sets.txt beside
this script; each set's test program and labels come from
`ctest --show-only=json-v1` over the build tree, so a label changed in a
CMakeLists.txt changes the table. A set whose test names match no test, or
a test labelled crash, crash-all or crash-flush that belongs to no set, is
an error: a set renamed or added must be named here too.

In FILE the table lies between the lines BEGIN and END below."""
import argparse
import fnmatch
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SETS_FILE = os.path.join(HERE, 'crash_sets.txt')
BEGIN = '<!-- crash table: made by tools/crash_table.py from tools/crash_sets.txt -->'
END = '<!-- end of crash table -->'
CRASH_LABELS = {'crash', 'crash-all', 'crash-flush'}


class SetsError(Exception):
    pass


def read_sets(path):
    """(suite names, exhaustive names, what it cuts, how long) per line."""
    sets = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line.strip() or line.startswith('#'):
                continue
            fields = [x.strip() for x in line.split(' | ')]
            if len(fields) != 4:
                raise SetsError('%s:%d: want 4 fields, found %d' % (path, number, len(fields)))
            suite, every, cuts, duration = fields
            sets.append((suite.split(), [] if every == '-' else every.split(), cuts,
                         '' if duration == '-' else duration))
    return sets


def program_of(command):
    """The test program or script a ctest command runs."""
    for arg in command:
        base = os.path.basename(arg)
        if base.endswith(('_tests', '.py')) and base != 'test_case.sh':
            return base
    return os.path.basename(command[0]) if command else ''


def read_tests(build):
    out = subprocess.run(['ctest', '--show-only=json-v1'], cwd=build, check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    tests = {}
    for test in json.loads(out)['tests']:
        labels = []
        for prop in test.get('properties', []):
            if prop['name'] == 'LABELS':
                labels = prop['value']
        tests[test['name']] = (program_of(test.get('command', [])), labels)
    return tests


def matching(patterns, tests, errors):
    names = []
    for pattern in patterns:
        found = [n for n in tests if fnmatch.fnmatchcase(n, pattern)]
        if not found:
            errors.append('no test is named %s' % pattern)
        names += found
    return names


def labels_cell(names, tests):
    labels = sorted({label for n in names for label in tests[n][1]})
    return ', '.join('`%s`' % x for x in labels) if labels else 'none'


def table(sets, tests):
    errors = []
    rows = [
        '| set (suite / exhaustive variant) | what it cuts | labels (suite / exhaustive) '
        '| how long |', '| --- | --- | --- | --- |'
    ]
    covered = set()
    for suite, every, cuts, duration in sets:
        suite_names = matching(suite, tests, errors)
        every_names = matching(every, tests, errors)
        covered.update(suite_names, every_names)
        programs = sorted({tests[n][0] for n in suite_names + every_names})
        names = ' '.join('`%s`' % p for p in suite)
        if every:
            names += ' / ' + ' '.join('`%s`' % p for p in every)
        labels = labels_cell(suite_names, tests)
        if every:
            labels += ' / ' + labels_cell(every_names, tests)
        rows.append('| %s (%s) | %s | %s | %s |' %
                    (names, ', '.join(programs), cuts, labels, duration or '–'))
    for name, (_, labels) in sorted(tests.items()):
        if CRASH_LABELS & set(labels) and name not in covered:
            errors.append('%s is labelled %s but belongs to no set in %s' %
                          (name, ', '.join(labels), os.path.basename(SETS_FILE)))
    if errors:
        raise SetsError('\n'.join(errors))
    return '\n'.join(rows) + '\n'


def split_file(text, path):
    begin, end = text.find(BEGIN + '\n'), text.find(END)
    if begin < 0 or end < begin:
        raise SetsError('%s has no table between\n%s\nand\n%s' % (path, BEGIN, END))
    start = begin + len(BEGIN) + 1
    return text[:start], text[start:end], text[end:]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', required=True, help='the build tree')
    group = ap.add_mutually_exclusive_group()
    group.add_argument('--check', metavar='FILE')
    group.add_argument('--write', metavar='FILE')
    args = ap.parse_args()
    try:
        made = table(read_sets(SETS_FILE), read_tests(args.build))
        path = args.check or args.write
        if not path:
            sys.stdout.write(made)
            return 0
        with open(path, encoding='utf-8') as f:
            head, old, tail = split_file(f.read(), path)
        if args.write:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(head + made + tail)
            return 0
        if old != made:
            import difflib
            sys.stdout.writelines(
                difflib.unified_diff(old.splitlines(True), made.splitlines(True),
                                     path + ' (as it is)', 'as the tests are'))
            print('%s: the crash table differs from the tests; run\n  tools/crash_table.py '
                  '--build BUILD --write %s' % (path, path))
            return 1
        return 0
    except SetsError as e:
        print('crash_table: %s' % e, file=sys.stderr)
        return 1


if __name__ == '__main__':
    sys.exit(main())
