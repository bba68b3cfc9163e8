#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Counts the members of the model's and the manager's big classes.

CStubMan, CPartition, CDisk and CComputer must not grow: new work goes into
a class of its own beside them. This counts each class's declarations
(methods with constructors and destructors, fields, static members) from
clang's syntax tree of the class's header, compiled with the build's flags
(compile_commands.json), and compares them with the figures recorded in
CONTRIBUTING.md ("Member counts of the big classes"). A count above its
figure fails, and so does one below it until the figure is lowered to it
(as the folder ranks' pending list, the figures only fall and never leave
room to grow back).

    count_members.py SOURCE_DIR BUILD_DIR           check against the figures
    count_members.py SOURCE_DIR BUILD_DIR --print   print today's counts

Without clang++ the check cannot run: it is skipped (exit 77), except under
CI=true, where that fails.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# The class and the header that defines it.
CLASSES = [
    ("CStubMan", "engine/stub1/manager/stubman.h"),
    ("CPartition", "engine/stub1/model/part/part.h"),
    ("CDisk", "engine/stub1/model/disk/disk.h"),
    ("CComputer", "engine/stub1/model/comp.h"),
]
# The declarations that count as members; nested types, aliases, using
# declarations, friends and access labels do not.
MEMBER_KINDS = {
    "CXXMethodDecl",
    "CXXConstructorDecl",
    "CXXDestructorDecl",
    "CXXConversionDecl",
    "FunctionTemplateDecl",
    "FieldDecl",
    "VarDecl",
}
# The compiled file whose flags the headers get: one of the component's.
FLAGS_FROM = "/engine/stub1/"
SKIP = 77
SECTION = "Member counts of the big classes"


def build_flags(build_dir):
    """The include, define and language flags of a source of the component."""
    path = os.path.join(build_dir, "compile_commands.json")
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)
    for entry in entries:
        if FLAGS_FROM not in entry["file"]:
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        flags = []
        i = 1
        while i < len(args):
            a = args[i]
            if a in ("-I", "-isystem", "-D", "-include"):
                flags += [a, args[i + 1]]
                i += 2
                continue
            if a.startswith(("-I", "-D", "-std=", "-isystem")):
                flags.append(a)
            i += 1
        return flags, entry["directory"]
    raise SystemExit(f"{path}: no compiled file of {FLAGS_FROM.strip('/')}")


def json_objects(text):
    """The JSON objects clang prints one after another for a dump filter."""
    decoder = json.JSONDecoder()
    i = 0
    while True:
        i = text.find("{", i)
        if i < 0:
            return
        obj, i = decoder.raw_decode(text, i)
        yield obj


def count_class(clang, flags, cwd, source_dir, name, header):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as tu:
        tu.write(f'#include "{header}"\n')
    try:
        run = subprocess.run(
            [clang, *flags, "-I", source_dir, "-fsyntax-only", "-Wno-everything",
             "-Xclang", "-ast-dump=json", "-Xclang", f"-ast-dump-filter={name}", tu.name],
            cwd=cwd, capture_output=True, text=True, check=False)
    finally:
        os.unlink(tu.name)
    if run.returncode != 0:
        raise SystemExit(f"{header}: clang++ failed:\n{run.stderr}")
    definition = None
    for obj in json_objects(run.stdout):
        if (obj.get("kind") == "CXXRecordDecl" and obj.get("name") == name
                and obj.get("completeDefinition")):
            definition = obj
    if definition is None:
        raise SystemExit(f"{header}: no definition of class {name}")
    return sum(1 for d in definition.get("inner", [])
               if d.get("kind") in MEMBER_KINDS and not d.get("isImplicit"))


def recorded_figures(contributing):
    """The figures of CONTRIBUTING.md's table: | `Class` | figure |."""
    with open(contributing, encoding="utf-8") as f:
        text = f.read()
    start = text.find(SECTION)
    if start < 0:
        raise SystemExit(f"{contributing}: no section \"{SECTION}\"")
    figures = {}
    for m in re.finditer(r"^\| `(\w+)` +\| +(\d+) +\|", text[start:], re.M):
        figures.setdefault(m.group(1), int(m.group(2)))
    return figures


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, build_dir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    clang = shutil.which("clang++")
    if not clang:
        if os.environ.get("CI") == "true":
            print("count_members: clang++ is missing", file=sys.stderr)
            return 1
        print("count_members: no clang++, members not counted")
        return SKIP
    flags, cwd = build_flags(build_dir)
    with concurrent.futures.ThreadPoolExecutor(len(CLASSES)) as pool:
        counts = dict(zip((c for c, _ in CLASSES),
                          pool.map(lambda c: count_class(clang, flags, cwd, source_dir, *c),
                                   CLASSES)))
    if "--print" in argv:
        for name, count in counts.items():
            print(f"{name} {count}")
        return 0
    figures = recorded_figures(os.path.join(source_dir, "CONTRIBUTING.md"))
    failed = False
    for name, count in counts.items():
        if name not in figures:
            print(f"{name}: {count} members, and CONTRIBUTING.md records no figure")
            failed = True
        elif count > figures[name]:
            print(f"{name}: {count} members, more than the {figures[name]} recorded in "
                  "CONTRIBUTING.md: put the new work in a class of its own beside it")
            failed = True
        elif count < figures[name]:
            print(f"{name}: {count} members, fewer than the {figures[name]} recorded: "
                  "lower the figure in CONTRIBUTING.md to it")
            failed = True
        else:
            print(f"{name}: {count} members")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
