#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The layer check on a small tree of its own: includes that point down or
stay inside a component pass; one that points up, one into another
component's tests and one into a folder of no component are refused."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check_layers.py')

TREE = {
    'low/a.h': '#pragma once\n',
    'low/a.cpp': '#include "low/a.h"\n#include "a.h"\n#include <vector>\n',
    'low/up.cpp': '#include "low/a.h"\n#include "high/b.h"\n',
    'low/tests/a_test.cpp': '#include "low/a.h"\n#include "low/tests/fixture.h"\n',
    'low/tests/fixture.h': '#pragma once\n',
    'high/b.h': '#pragma once\n#include "low/a.h"\n',
    'high/b.cpp': '#include "high/b.h"\n#include "low/tests/fixture.h"\n',
    'high/tests/b_test.cpp': '#include "high/b.h"\n#include "low/tests/fixture.h"\n',
    'high/tool.cpp': '#include "tools/helper.h"\n',
    'tools/helper.h': '#pragma once\n#include "high/b.h"\n',
}

MAP = """# folder: allowed
low: low
low/tests: low/tests low
high: high low
high/tests: high/tests high low low/tests
"""

EXPECTED = [
    'low/up.cpp:2: includes high/b.h (high)',
    'high/b.cpp:2: includes low/tests/fixture.h (low/tests)',
    'high/tool.cpp:1: includes tools/helper.h (no component)',
]


def main():
    with tempfile.TemporaryDirectory() as root:
        for path, text in TREE.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(text)
        layer_map = os.path.join(root, 'layers.txt')
        with open(layer_map, 'w') as f:
            f.write(MAP)
        run = subprocess.run([sys.executable, CHECK, root, layer_map], capture_output=True,
                             text=True)
        lines = [l for l in run.stderr.splitlines() if ': includes ' in l]
        ok = run.returncode == 1 and len(lines) == len(EXPECTED) and all(
            any(l.startswith(e) for l in lines) for e in EXPECTED)
        if not ok:
            print('exit status', run.returncode)
            print(run.stderr)
            return 1
        # Without the wrong includes the same tree passes.
        for path in ('low/up.cpp', 'high/b.cpp', 'high/tool.cpp'):
            os.remove(os.path.join(root, path))
        run = subprocess.run([sys.executable, CHECK, root, layer_map], capture_output=True,
                             text=True)
        if run.returncode != 0:
            print(run.stderr)
            return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
