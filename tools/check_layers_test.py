#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The layer check on a small tree of its own, read the way it reads the
real one: first by the preprocessor alone, then from the records of a
Ninja build, then from those of a unity build (each component's sources
compiled as one translation unit). Upward includes in every form the compiler accepts (quoted,
in angle brackets, through a macro, after a comment, through a header of
the component's own), an include into another component's tests, one into
a folder of no component, an upward declared dependency, one on test code,
one between two components that a pattern ranks alike, a component
without a rank, and an include of a folder another component keeps private
(read directly, not through that component's own header, also when the
same file reaches it through that header as well) are all refused, each
where it is written (but a pair listed as pending, named beside the
header that reaches it), and so is a program's include of a file that the
shared library it links does not offer outside itself. Inside a
component that ranks its folders, an include of a higher folder is refused
where it is written, and so is a folder without a rank, while one of the
same line or a lower one passes, as do its tests and fuzz targets and a
pair listed as pending; a pending pair that no longer occurs is refused,
and the check prints the pairs as the list holds them. The same tree
without the wrong includes passes."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, 'check_layers.py')
sys.path.insert(0, HERE)
import check_layers  # noqa: E402

TREE = {
    'low/a.h': '#pragma once\nint low_a();\n',
    'low/a.cpp': '#include "low/a.h"\n#include "a.h"\n#include <cstdint>\nint low_a() { return 1; }\n',
    'low/quoted.cpp': '#include "low/a.h"\n#include "high/b.h"\n',
    'low/angle.cpp': '#include <high/b.h>\n',
    'low/macro.cpp': '#define HIGH_HEADER "high/b.h"\n#include HIGH_HEADER\n',
    'low/comment.cpp': '#include /* the high one */ "high/b.h"\n',
    # Only the header says it; the source that reads it through the header
    # is not blamed.
    'low/via.h': '#pragma once\n#include "high/b.h"\n',
    'low/via.cpp': '#include "low/via.h"\n',
    'low/tests/a_test.cpp': '#include "low/a.h"\n#include "low/tests/fixture.h"\n',
    'low/tests/fixture.h': '#pragma once\n',
    # low keeps src/ to itself and its tests; others read it through the
    # header low offers.
    'low/src/inner.h': '#pragma once\nint low_inner();\n',
    'low/offered.h': '#pragma once\n#include "low/src/inner.h"\n',
    'low/tests/inner_test.cpp': '#include "low/src/inner.h"\n',
    'high/offered.cpp': '#include "low/offered.h"\n',
    'high/inner.cpp': '#include "low/src/inner.h"\n',
    # Named directly beside the offered header that reaches it too, in
    # either order, by a path from the root or beside the file.
    'high/both.cpp': '#include "low/offered.h"\n#include "low/src/inner.h"\n',
    'high/first.cpp': '#include <low/src/inner.h>\n#include "low/offered.h"\n',
    'high/beside.cpp': '#include "low/offered.h"\n#include "../low/src/inner.h"\n',
    'high/b.h': '#pragma once\n#include "low/a.h"\n',
    'high/b.cpp': '#include "high/b.h"\n#include "low/tests/fixture.h"\n',
    'high/tests/b_test.cpp': '#include "high/b.h"\n#include "low/tests/fixture.h"\n',
    'high/tool.cpp': '#include "tools/helper.h"\n',
    # highlib, the shared library made of high, offers b.h alone to the
    # program above it; the program's tests read the rest.
    'high/internal.h': '#pragma once\n',
    'prog/ok.cpp': '#include "high/b.h"\n',
    'prog/wrong.cpp': '#include "high/b.h"\n#include "high/internal.h"\n',
    'prog/tests/p_test.cpp': '#include "high/internal.h"\n',
    'tools/helper.h': '#pragma once\n#include "high/b.h"\n',
    # stack ranks its folders: base, then model and model/part alike, then
    # ops, then top.
    'stack/base/rec.h': '#pragma once\n',
    'stack/model/part/p.h': '#pragma once\n#include "stack/base/rec.h"\n',
    'stack/model/m.cpp': '#include "stack/model/part/p.h"\n#include "../base/rec.h"\n',
    'stack/model/up.cpp': '#include "stack/model/part/p.h"\n#include "stack/ops/op.h"\n',
    # Only the header says it; the source that reads it through the header
    # is not blamed.
    'stack/model/viaup.h': '#pragma once\n#include "stack/ops/op.h"\n',
    'stack/model/via.cpp': '#include "stack/model/viaup.h"\n',
    'stack/ops/op.h': '#pragma once\n#include "stack/model/part/p.h"\n',
    'stack/ops/op.cpp': '#include "stack/ops/op.h"\n#include "stack/top/t.h"\n',
    'stack/top/t.h': '#pragma once\n#include "stack/ops/op.h"\n',
    'stack/loose/l.cpp': '#include "stack/base/rec.h"\n',
    'stack/tests/s_test.cpp': '#include "stack/top/t.h"\n',
    'stack/fuzz/f.cpp': '#include "stack/top/t.h"\n',
}

WRONG_FILES = ['low/quoted.cpp', 'low/angle.cpp', 'low/macro.cpp', 'low/comment.cpp', 'low/via.h',
               'high/b.cpp', 'high/tool.cpp', 'high/inner.cpp', 'high/both.cpp', 'high/first.cpp',
               'high/beside.cpp', 'prog/wrong.cpp', 'stack/model/up.cpp', 'stack/model/viaup.h',
               'stack/ops/op.cpp', 'stack/loose/l.cpp']

# The includes against stack's folder ranks, as the check prints them.
FOLDER_PAIRS = [('stack/model/up.cpp', 'stack/ops/op.h'),
                ('stack/model/viaup.h', 'stack/ops/op.h'),
                ('stack/ops/op.cpp', 'stack/top/t.h')]

EXPECTED_INCLUDES = [
    'low/quoted.cpp:2: includes high/b.h (high)',
    'low/angle.cpp:1: includes high/b.h (high)',
    'low/macro.cpp (through a macro): includes high/b.h (high)',
    'low/comment.cpp:1: includes high/b.h (high)',
    'low/via.h:2: includes high/b.h (high)',
    'high/b.cpp:2: includes low/tests/fixture.h (low/tests)',
    'high/tool.cpp:1: includes tools/helper.h (no component)',
    'high/inner.cpp:1: includes low/src/inner.h, which low keeps private',
    'high/both.cpp:2: includes low/src/inner.h, which low keeps private',
    'high/first.cpp:1: includes low/src/inner.h, which low keeps private',
    'high/beside.cpp:2: includes low/src/inner.h, which low keeps private',
    'prog/wrong.cpp:2: includes high/internal.h (high), which highlib does not offer',
    'stack/model/up.cpp:2: includes stack/ops/op.h, whose folder stack/ops ranks above '
    'stack/model',
    'stack/model/viaup.h:2: includes stack/ops/op.h, whose folder stack/ops ranks above '
    'stack/model',
    'stack/ops/op.cpp:2: includes stack/top/t.h, whose folder stack/top ranks above stack/ops',
    'stack/loose (stack) has no rank among its folders',
]


def layer_map(low_depends_on_high=False, low_links_tests=False, unranked=False, programs=False,
              pending_private=(), folder_pending=()):
    layers = [
        {'name': 'low', 'folder': 'low', 'private': ['low/src'],
         'depends': (['high'] if low_depends_on_high else [])
         + (['low_tests'] if low_links_tests else [])},
        {'name': 'low_tests', 'folder': 'low/tests', 'depends': ['low']},
        {'name': 'high', 'folder': 'high', 'depends': ['low', 'z']},
        {'name': 'high_tests', 'folder': 'high/tests', 'depends': ['high']},
        {'name': 'highlib', 'folder': '', 'parts': ['high'], 'offers': ['high/b.h']},
        {'name': 'prog', 'folder': 'prog', 'depends': ['highlib']},
        {'name': 'prog_tests', 'folder': 'prog/tests', 'depends': ['prog']},
        {'name': 'stack', 'folder': 'stack', 'depends': ['low'],
         'folder_ranks': [['base'], ['model', 'model/part'], ['ops'], ['top']]},
        {'name': 'stack_tests', 'folder': 'stack/tests', 'depends': ['stack']},
    ]
    if unranked:
        layers.append({'name': 'side', 'folder': 'side', 'depends': ['low']})
    ranks = [['low'], ['high', 'stack'], ['prog']]
    if programs:
        # Each folder under progs/ a component of the top rank: one may use
        # what lies below, not another of its rank.
        ranks.append(['progs/*'])
        layers += [{'name': 'a', 'folder': 'progs/a', 'depends': ['high']},
                   {'name': 'a_tests', 'folder': 'progs/a/tests', 'depends': ['a']},
                   {'name': 'b', 'folder': 'progs/b', 'depends': ['low', 'a']}]
    return {'ranks': ranks, 'layers': layers, 'pending_private': [list(p) for p in pending_private],
            'folder_pending': [list(p) for p in folder_pending]}


def write_tree(root, build, data):
    for path, text in TREE.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, 'layers.json'), 'w') as f:
        json.dump(data, f)


def run_check(root, build, *options):
    run = subprocess.run([sys.executable, CHECK, root, os.path.join(build, 'layers.json'),
                          '--build', build, *options], capture_output=True, text=True)
    if options:
        return run.returncode, run.stdout
    return run.returncode, [l for l in run.stderr.splitlines()
                            if ': includes ' in l or ' depends on ' in l or 'has no rank' in l
                            or 'VX_FOLDER_RANK_PENDING' in l]


def same_errors(lines, expected, what):
    missing = [e for e in expected if not any(l.startswith(e) for l in lines)]
    extra = [l for l in lines if not any(l.startswith(e) for e in expected)]
    if missing or extra:
        print(f'{what}: missing {missing}, unexpected {extra}')
        return False
    return True


def unity_files(root, build):
    """The tree's sources in one unity batch per folder, written as CMake
    writes them (Unity/unity_0_cxx.cxx, absolute includes): [(batch, its
    object)]."""
    folders = {}
    for p in sorted(TREE):
        if p.endswith('.cpp') and os.path.exists(os.path.join(root, p)):
            folders.setdefault(os.path.dirname(p), []).append(p)
    batches = []
    for folder, sources in sorted(folders.items()):
        path = os.path.join(build, folder.replace('/', '_'), 'Unity', 'unity_0_cxx.cxx')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write('/* generated by CMake */\n\n' + ''.join(
                f'#include "{os.path.join(root, s)}"\n\n' for s in sources))
        batches.append((path, folder.replace('/', '_') + '_unity.o'))
    return batches


def ninja_build(root, build, unity=False):
    """Compiles the tree's sources with Ninja, as CMake's build does:
    dependency records in .ninja_deps, commands in compile_commands.json;
    with unity, one batch per folder."""
    compiler = shutil.which('c++') or 'c++'
    if unity:
        compiled = unity_files(root, build)
    else:
        compiled = [(os.path.join(root, p), p.replace('/', '_') + '.o')
                    for p in TREE if p.endswith('.cpp')]
    lines = ['rule cxx',
             f'  command = {compiler} -std=c++20 -I{root} -MD -MF $out.d -c $in -o $out',
             '  deps = gcc', '  depfile = $out.d', '']
    commands = []
    for source, obj in compiled:
        lines.append(f'build {obj}: cxx {source}')
        commands.append({'directory': build, 'file': source,
                         'command': f'{compiler} -std=c++20 -I{root} -o {obj} -c {source}'})
    with open(os.path.join(build, 'build.ninja'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    with open(os.path.join(build, 'compile_commands.json'), 'w') as f:
        json.dump(commands, f)
    run = subprocess.run(['ninja', '-C', build], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return False
    # The records are there and name what the compiler read.
    if not os.path.exists(os.path.join(root, 'low/macro.cpp')):
        return True
    deps = check_layers.read_ninja_deps(os.path.join(build, '.ninja_deps'))
    record = deps.get('low_unity.o' if unity else 'low_macro.cpp.o', [])
    if not any(r.endswith('high/b.h') for r in record):
        print('no record of the macro include in .ninja_deps:', record)
        return False
    return True


def main():
    ok = True
    with tempfile.TemporaryDirectory() as top:
        root, build = os.path.join(top, 'src'), os.path.join(top, 'build')
        write_tree(root, build, layer_map())

        # The preprocessor alone, then the records of a Ninja build.
        status, lines = run_check(root, build)
        ok &= status == 1 and same_errors(lines, EXPECTED_INCLUDES, 'preprocessor')
        if not ninja_build(root, build):
            return 1
        os.remove(os.path.join(build, 'layers.cache.json'))
        status, lines = run_check(root, build)
        ok &= status == 1 and same_errors(lines, EXPECTED_INCLUDES, 'ninja records')

        # A unity build: each wrong include found in the batch that holds
        # it and named where it is written, as above.
        unity = os.path.join(top, 'build-unity')
        shutil.copytree(build, unity, ignore=shutil.ignore_patterns('.ninja*', '*.o', '*.d',
                                                                   'build.ninja', '*.json'))
        with open(os.path.join(unity, 'layers.json'), 'w') as f:
            json.dump(layer_map(), f)
        if not ninja_build(root, unity, unity=True):
            return 1
        status, lines = run_check(root, unity)
        ok &= status == 1 and same_errors(lines, EXPECTED_INCLUDES, 'unity records')

        # A private header listed as pending may be named beside the header
        # that reaches it; listed where nothing offered reaches it, it is
        # refused all the same.
        with open(os.path.join(build, 'layers.json'), 'w') as f:
            json.dump(layer_map(pending_private=[('high/both.cpp', 'low/src/inner.h'),
                                                 ('high/inner.cpp', 'low/src/inner.h')]), f)
        status, lines = run_check(root, build)
        ok &= status == 1 and same_errors(
            lines, [e for e in EXPECTED_INCLUDES if not e.startswith('high/both.cpp')], 'pending')

        # Against the folder ranks: a pair listed as pending passes; one
        # listed that no longer occurs (a same-line include, or none at
        # all) is refused.
        stale = [('stack/model/m.cpp', 'stack/model/part/p.h'), ('stack/top/t.h', 'stack/gone.h')]
        with open(os.path.join(build, 'layers.json'), 'w') as f:
            json.dump(layer_map(folder_pending=FOLDER_PAIRS[2:] + stale), f)
        status, lines = run_check(root, build)
        ok &= status == 1 and same_errors(
            lines, [e for e in EXPECTED_INCLUDES if not e.startswith('stack/ops/op.cpp')]
            + [f'{path}: listed with {target} in VX_FOLDER_RANK_PENDING' for path, target in stale],
            'folder pending')
        # The check prints the list as the tree has it, whatever is listed.
        status, printed = run_check(root, build, '--print-folder-pending')
        expected = 'set(VX_FOLDER_RANK_PENDING' + ''.join(
            f'\n  "{path} {target}"' for path, target in FOLDER_PAIRS) + '\n)\n'
        if status != 0 or printed != expected:
            print(f'the pending list printed: status {status}, {printed!r}, not {expected!r}')
            ok = False
        with open(os.path.join(build, 'layers.json'), 'w') as f:
            json.dump(layer_map(), f)

        # Without the wrong includes the same tree passes; the answers kept
        # for the files that are left still hold.
        for path in WRONG_FILES + ['low/via.cpp', 'stack/model/via.cpp']:
            os.remove(os.path.join(root, path))
        status, lines = run_check(root, build)
        if status != 0:
            print('a clean tree fails:', lines)
            ok = False
        # And so do its unity batches, and the batch of one wrong include
        # among clean sources is taken apart to find it.
        if not ninja_build(root, unity, unity=True):
            return 1
        os.remove(os.path.join(unity, 'layers.cache.json'))
        status, lines = run_check(root, unity)
        if status != 0:
            print('a clean unity build fails:', lines)
            ok = False
        # Its sources were read from the batches' records, not one by one.
        with open(os.path.join(unity, 'layers.cache.json')) as f:
            alone = [p for p in json.load(f) if p.endswith('.cpp')]
        if alone:
            print('sources of clean batches went through the preprocessor:', alone)
            ok = False
        with open(os.path.join(root, 'low/quoted.cpp'), 'w') as f:
            f.write(TREE['low/quoted.cpp'])
        if not ninja_build(root, unity, unity=True):
            return 1
        status, lines = run_check(root, unity)
        ok &= status == 1 and same_errors(lines, EXPECTED_INCLUDES[:1], 'one wrong source')
        os.remove(os.path.join(root, 'low/quoted.cpp'))

        # Declared dependencies: upward, on test code, without a rank.
        for data, expected in [
            (layer_map(low_depends_on_high=True),
             ['low (low) depends on high (high), which is not below it']),
            (layer_map(low_links_tests=True),
             ['low (low) depends on low_tests (low/tests), which is test code']),
            (layer_map(unranked=True), ['side (side) has no rank']),
            (layer_map(programs=True),
             ['progs/b (b) depends on a (progs/a), which is not below it']),
        ]:
            with open(os.path.join(build, 'layers.json'), 'w') as f:
                json.dump(data, f)
            for folder in ('side', 'progs/a', 'progs/b'):
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            status, lines = run_check(root, build)
            ok &= status == 1 and same_errors(lines, expected, expected[0])
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
