#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""clang-tidy 14 with the tree's profile (.clang-tidy) over the sources a
build compiles.

  check_tidy.py <build>                 what changed since the branch left
                                        main (tools/changed_base.sh; on
                                        main, the last commit), committed
                                        or not
  check_tidy.py <build> --all           every source the build compiles
  check_tidy.py <build> FILE...         the given files

The whole tree takes the better part of an hour on two cores, so CI
(.ci/run) checks what changed, starting no source after --seconds (the
ones left are named; they do not fail the check). A changed header is checked through one
source that reads it (Ninja's dependency records), with the profile's
header filter. A source the build compiles in a unity batch (several
sources in one translation unit, cmake/Unity.cmake) is checked alone, with
its batch's flags. VX_BASE names another commit to compare with.
Exit status 1 when clang-tidy reports anything, 2 when it is missing.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_layers import read_ninja_deps, unity_members  # noqa: E402

SOURCES = ('.cpp', '.c')
DIAGNOSTIC = re.compile(r'^\S.*:\d+:\d+: (warning|error|note): ')
HEADERS = ('.h', '.hpp')


def git(root, *args):
    run = subprocess.run(['git', '-C', root] + list(args), capture_output=True, text=True)
    return run.stdout.split('\n') if run.returncode == 0 else None


def changed_files(root):
    """What changed since the base of tools/changed_base.sh (where the
    branch left main, or $VX_BASE), committed or not, and the files git
    does not track yet."""
    run = subprocess.run([os.path.join(HERE, 'changed_base.sh')], capture_output=True, text=True)
    if run.returncode != 0 or not run.stdout.strip():
        sys.stderr.write(run.stderr)
        raise SystemExit(2)
    base = run.stdout.strip()
    files = set(git(root, 'diff', '--name-only', '--diff-filter=d', base) or [])
    files |= set(git(root, 'ls-files', '--others', '--exclude-standard') or [])
    return sorted(f for f in files if f)


def alone(entries):
    """The compile commands with every unity batch replaced by its sources,
    each compiled with the batch's command: [(entry, its batch or None)]."""
    found = []
    for e in entries:
        path = os.path.normpath(os.path.join(e['directory'], e['file']))
        members = unity_members(path)
        if not members:
            found.append((e, None))
            continue
        for member in members:
            one = dict(e, file=member)
            if 'command' in e:
                one['command'] = e['command'].replace(e['file'], member)
            else:
                one['arguments'] = [member if a == e['file'] else a for a in e['arguments']]
            found.append((one, e))
    return found


def reads(entry, header, root):
    """Whether the source of entry reads header (the preprocessor's list of
    what it includes)."""
    words = entry['command'].split() if 'command' in entry else list(entry['arguments'])
    kept, skip = [], False
    for w in words:
        if skip:
            skip = False
        elif w in ('-o', '-MF', '-MT'):
            skip = True
        elif w not in ('-c', '-MD'):
            kept.append(w)
    run = subprocess.run(kept + ['-MM'], capture_output=True, text=True, cwd=entry['directory'])
    return any(os.path.normpath(os.path.join(entry['directory'], name)) == os.path.join(root, header)
               for name in run.stdout.replace('\\\n', ' ').split())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument('build')
    parser.add_argument('files', nargs='*')
    parser.add_argument('--all', action='store_true')
    parser.add_argument('--jobs', type=int, default=0)
    parser.add_argument('--seconds', type=int, default=0,
                        help='start no source after this many seconds (0: no limit)')
    args = parser.parse_intermixed_args(argv[1:])

    tidy = shutil.which('clang-tidy-14') or shutil.which('clang-tidy')
    if not tidy:
        print('check_tidy: clang-tidy 14 is missing (Debian package clang-tidy-14)',
              file=sys.stderr)
        return 2
    root = os.path.dirname(HERE)
    build = os.path.abspath(args.build)
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = alone(json.load(f))
    # clang-tidy reads the sources' commands from a database of its own.
    database = os.path.join(build, 'tidy')
    os.makedirs(database, exist_ok=True)
    with open(os.path.join(database, 'compile_commands.json'), 'w', encoding='utf-8') as f:
        json.dump([e for e, _ in entries], f, indent=0)

    def rel(path, base):
        return os.path.relpath(os.path.normpath(os.path.join(base, path)), root)

    compiled, batch_of = {}, {}
    for e, batch in entries:
        source = rel(e['file'], e['directory'])
        if not source.startswith('..') and source.endswith(SOURCES):
            compiled.setdefault(source, e)
            batch_of.setdefault(source, batch)
    compiled.pop('cmake/empty.cpp', None)  # the link check's stand-in

    if args.all:
        wanted = sorted(compiled)
    else:
        wanted = args.files or changed_files(root)
        headers = [f for f in wanted if f.endswith(HEADERS)]
        wanted = [f for f in wanted if f in compiled]
        if headers:
            # One source that reads each changed header, its own first. A
            # batch's record names what all of its sources read: the
            # preprocessor tells which of them reads the header.
            readers = {}
            deps = read_ninja_deps(os.path.join(build, '.ninja_deps'))
            for source, e in compiled.items():
                command = (batch_of[source] or e).get('command', '').split()
                out = command[command.index('-o') + 1] if '-o' in command else None
                for name in deps.get(out, []) if out else []:
                    readers.setdefault(rel(name, build), []).append(source)
            for h in headers:
                found = readers.get(h, [])
                stem = os.path.splitext(h)[0]
                own = [s for s in found if os.path.splitext(s)[0] == stem]
                for source in own + sorted(set(found) - set(own)):
                    if batch_of[source] is None or reads(compiled[source], h, root):
                        wanted.append(source)
                        break
        wanted = sorted(set(wanted))
    if not wanted:
        print('check_tidy: no changed sources')
        return 0

    jobs = args.jobs or len(os.sched_getaffinity(0))

    deadline = time.monotonic() + args.seconds if args.seconds > 0 else None

    def run(source):
        if deadline is not None and time.monotonic() > deadline:
            return source, None, ''
        r = subprocess.run([tidy, '-p', database, '--quiet', os.path.join(root, source)],
                           capture_output=True, text=True, cwd=root)
        return source, r.returncode, r.stdout

    # Each finding once, whichever source showed it (a header's findings
    # come with every source that reads it).
    blocks, failed, left = {}, [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for source, code, out in pool.map(run, wanted):
            if code is None:
                left.append(source)
                continue
            block = None
            for line in out.splitlines():
                if DIAGNOSTIC.match(line) and ': note: ' not in line:
                    block = blocks.setdefault(line, [line])
                    block.clear()
                    block.append(line)
                elif block is not None:
                    block.append(line)
            if code != 0 and not out.strip():
                failed.append(f'{source}: clang-tidy failed with status {code}')
    for block in blocks.values():
        print('\n'.join(block))
    for line in failed:
        print(line)
    print(f'check_tidy: {len(wanted) - len(left)} source(s), {len(blocks)} finding(s)',
          file=sys.stderr)
    if left:
        # Not a failure: CI's time is bounded, and the sources left are
        # checked by name (FILES=) or with the whole tree (make tidy-all).
        print(f'check_tidy: {len(left)} source(s) left unchecked after {args.seconds} s: '
              + ' '.join(left), file=sys.stderr)
    return 1 if blocks or failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
