#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""CONTRIBUTING.md's lists of the layers against cmake/Ranks.cmake, the
lists the layer check holds the tree to: the same lines, bottom first, each
with the same folders. So are the ranks of the folders inside a component
(VX_FOLDER_RANKS_<target>).

  check_layers_doc.py <source root>

In CONTRIBUTING.md the list of the components is the indented block after
the paragraph of "## Layers" that names cmake/Ranks.cmake, and a
component's list of its folders the one after the paragraph that names its
VX_FOLDER_RANKS_<target>: one rank a line, its folders separated by commas
or spaces, a line ending in a comma going on in the next, remarks in
parentheses. Exit status 1 with the lines that differ, 0 when both say the
same."""
import re
import sys

RANKS_FILE = 'cmake/Ranks.cmake'
DOC_FILE = 'CONTRIBUTING.md'


def folder_rank_lists(text):
    """The names of the folder ranks set in the ranks file:
    VX_FOLDER_RANKS_<target>, in order."""
    return re.findall(r'^set\((VX_FOLDER_RANKS_\w+)', text, re.M)


def ranks_of_cmake(text, variable='VX_RANKS'):
    """The ranks of set(<variable> ...): one list of folders a quoted line."""
    m = re.search(r'set\(' + re.escape(variable) + r'\b(.*?)\n\)', text, re.S)
    if not m:
        return None
    ranks = []
    for line in m.group(1).splitlines():
        line = line.strip()
        if line.startswith('#'):
            continue
        for quoted in re.findall(r'"([^"]*)"', line):
            ranks.append(quoted.split())
    return ranks


def ranks_of_doc(text, marker=RANKS_FILE):
    """The ranks of the indented block after the paragraph of the Layers
    section that first names marker (the ranks file, or a list of folder
    ranks)."""
    section = re.search(r'^## Layers\n(.*?)(?=^## )', text, re.S | re.M)
    if not section:
        return None
    lines = section.group(1).split('\n')
    start = next((i for i, l in enumerate(lines) if marker in l), None)
    if start is None:
        return None
    while start < len(lines) and not lines[start].startswith('    '):
        start += 1
    block = []
    for line in lines[start:]:
        if line.strip() and not line.startswith('    '):
            break
        block.append(line)
    # Remarks may run over several lines.
    body = re.sub(r'\([^)]*\)', ' ', '\n'.join(block))
    ranks, pending = [], ''
    for line in body.split('\n'):
        line = line.strip()
        if not line:
            continue
        pending += ' ' + line
        if line.endswith(','):
            continue
        ranks.append([f for f in re.split(r'[,\s]+', pending) if f])
        pending = ''
    if pending.strip():
        ranks.append([f for f in re.split(r'[,\s]+', pending) if f])
    return ranks


def differences(cmake_ranks, doc_ranks, what=''):
    """Lines saying where the two lists differ ([] when they agree); what
    names the list when it is not the one of the components."""
    out = []
    for i in range(max(len(cmake_ranks), len(doc_ranks))):
        want = cmake_ranks[i] if i < len(cmake_ranks) else None
        have = doc_ranks[i] if i < len(doc_ranks) else None
        if want is not None and have is not None and sorted(want) == sorted(have):
            continue
        out.append(f'{what}rank {i + 1} from the bottom: {RANKS_FILE} has '
                   f'{" ".join(want) if want is not None else "no such line"}, {DOC_FILE} has '
                   f'{" ".join(have) if have is not None else "no such line"}')
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = argv[1]
    with open(f'{root}/{RANKS_FILE}', encoding='utf-8') as f:
        ranks_text = f.read()
    with open(f'{root}/{DOC_FILE}', encoding='utf-8') as f:
        doc_text = f.read()
    cmake_ranks = ranks_of_cmake(ranks_text)
    doc_ranks = ranks_of_doc(doc_text)
    if cmake_ranks is None:
        print(f'{RANKS_FILE}: no set(VX_RANKS ...)', file=sys.stderr)
        return 1
    if doc_ranks is None:
        print(f'{DOC_FILE}: no list of the layers in "## Layers"', file=sys.stderr)
        return 1
    found = differences(cmake_ranks, doc_ranks)
    for variable in folder_rank_lists(ranks_text):
        doc_folders = ranks_of_doc(doc_text, variable)
        if doc_folders is None:
            found.append(f'{DOC_FILE} has no list of {variable} in "## Layers"')
            continue
        found += differences(ranks_of_cmake(ranks_text, variable), doc_folders, f'{variable}: ')
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f'{DOC_FILE} lists the layers otherwise than {RANKS_FILE}: bring its list in '
              f'"## Layers" in line with the ranks', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
