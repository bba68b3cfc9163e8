#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Finds status, question and action codes spelled as numbers.

Every engine status code has its name in mirel/errorcodes.h, every question
of the critical-answer callback in engine/api/questioncodes.h and every
action code in engine/api/actcodes.h; code elsewhere, tests included, names
them. A number that merely looks like a code (a size, a mask, a sector) is
no finding, so the check looks only where a code stands:

- a status: a hex number that is a code of the engine's error table
  (mirel/errors_table.cpp) on a line that compares with it, returns it,
  switches on it, expects it (EXPECT_EQ and friends) or names it in a
  constant;
- a question: a number that is a question code, given as the code of a
  question call (CallCritAns, CritAns, ExternCritAns, EmptyCritAns,
  DefaultAnswer), or a case label of callbacks::DefaultAnswer;
- an action: a number that is an action code, made into an ActCode or
  given as the code to stubAct (or a test's Act helper), or given to a
  constant that the file passes as that code.

The families' own headers and the tables keep the numbers. A code with two
names in its header fails too.

    check_bare_codes.py SOURCE_DIR   every tracked C and C++ file
"""
import bisect
import os
import re
import subprocess
import sys

# Where the numbers live: the names and the tables, and the headers of the
# other families whose codes share the error table's ranges.
OWNERS = {
    "mirel/errorcodes.h",
    "mirel/errors_table.cpp",
    "mirel/actcodes_table.cpp",
    "engine/api/questioncodes.h",
    "engine/api/actcodes.h",
    "compat/omvl/services/omvl_errors.h",
    "engine/api/imagemgm/vimerrors.h",
    "polder/cnafile.h",
}

STATUS_NUMBER = re.compile(r"\b0[xX]([1-9A-Fa-f][0-9A-Fa-f]{4,7})[uUlL]*\b")
# Numbers in a code's range that are no status, by file: what they are.
NOT_CODES = {
    "engine/VM/tests/hyperv_test.cpp": ({0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006},
                                        "the ids a machine's configuration gives its devices"),
    "engine/VM/tests/hv2012_tree_test.cpp": ({0x12003}, "a mask of device types"),
    "engine/stub1/dedup/dedupdatafile.cpp": ({0x10001}, "the store format's cipher id"),
    "engine/stub1/tests/actions/actfeatures_test.cpp": ({0x10001}, "a feature word"),
    "engine/stub1/tests/vdarcsupp/vdarcdb_test.cpp": (set(range(0x12000, 0x12005)), "seeds of GUIDs"),
    "engine/stub1/tests/vdrive/vddescription_test.cpp": ({0x10002}, "a container's cipher id"),
    # The text table's own look-up, asked by number as a host asks it.
    "mirel/tests/lookup_test.cpp": ({0x10001}, "the first row of the text table"),
    # libpolder passes the engine's range through unchanged, below the
    # engine's names.
    "polder/hdarchive.cpp": ({0x10001}, "the first of the engine's codes"),
    "polder/hdarchive_blocks.cpp": ({0x10001}, "the first of the engine's codes"),
    # The application sits above the host protocol only and never links
    # the engine's names: it reads what the helper daemon sent.
    "app/client/tests/daemon_question_test.cpp": ({0x10091}, "a status as the daemon sends it"),
}
STATUS_CONTEXT = re.compile(
    r"==|!=|\breturn\b|\bcase\b|\b(EXPECT|ASSERT)_(EQ|NE)\b|"
    r"\b(constexpr|const)\b[^=;]*=\s*0[xX]")
QUESTION_CALL = re.compile(
    r"\b(CallCritAns|CritAns|ExternCritAns|EmptyCritAns|DefaultAnswer)\(\s*(\d+)[uU]?\s*,")
CASE_LABEL = re.compile(r"^\s*case\s+(\d+)[uU]?\s*:")
ACTION_CAST = re.compile(
    r"(\bActCode\s*[({]\s*|static_cast<ActCode>\(\s*)(\d+)[uU]?\s*[)}]")
ACTION_CALL = re.compile(r"\b(stubAct|Act)\(\s*[^,()]+,\s*(\d+)[uU]?\s*[,)]")
CODE_CONSTANT_USE = re.compile(r"\b(?:stubAct|Act)\(\s*[^,()]+,\s*(k\w+)|\bCode\((k\w+)\)")
CONSTANT = re.compile(r"\b(k\w+)\s*=\s*(\d+)[uU]?\b(?!\.)")


def error_table(root):
    with open(os.path.join(root, "mirel/errors_table.cpp"), encoding="utf-8") as f:
        text = f.read()
    return {int(h, 16) for h in re.findall(r"^\s*\{0x([0-9A-Fa-f]+),", text, re.M)
            if int(h, 16) >= 0x10000}


def enum_values(root, path, enum, pattern):
    """The values of one enumeration of a header (from its opening line)."""
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read()
    start = text.index(enum)
    body = text[start:text.index("};", start)]
    return {int(v) for v in re.findall(pattern, body, re.M)}


def code_part(line):
    """The line without its comment and its string literals."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def findings(root, path, status, questions, actions):
    status = status - NOT_CODES.get(path, (set(), ""))[0]
    in_default_answer = False
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    text = "".join(lines)
    code_constants = {n for m in CODE_CONSTANT_USE.finditer(text) for n in m.groups() if n}
    # Only the lines where a pattern matches at all are read closely.
    patterns = [STATUS_NUMBER, QUESTION_CALL, ACTION_CAST, ACTION_CALL]
    if code_constants:
        patterns.append(CONSTANT)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))
    candidates = {bisect.bisect_right(starts, m.start())
                  for p in patterns for m in p.finditer(text)}
    for number, line in enumerate(lines, 1):
        if "DefaultAnswer(uint32_t" in line:
            in_default_answer = True
        elif in_default_answer and line.startswith("}"):
            in_default_answer = False
        if number not in candidates and not in_default_answer:
            continue
        code = code_part(line)
        why = None
        if STATUS_CONTEXT.search(code) and any(
                int(m.group(1), 16) in status for m in STATUS_NUMBER.finditer(code)):
            why = "a status code"
        elif any(int(m.group(2)) in questions for m in QUESTION_CALL.finditer(code)):
            why = "a question code"
        elif in_default_answer and (m := CASE_LABEL.match(code)) and int(m.group(1)) != 0:
            why = "a question code"
        elif any(int(m.group(2)) in actions for m in ACTION_CAST.finditer(code)):
            why = "an action code"
        elif any(int(m.group(2)) in actions for m in ACTION_CALL.finditer(code)):
            why = "an action code"
        elif any(m.group(1) in code_constants and int(m.group(2)) in actions
                 for m in CONSTANT.finditer(code)):
            why = "an action code"
        if why:
            yield f"{path}:{number}: {why} spelled as a number: {line.strip()}"


# The range marks of the status header, which share their values with codes.
RANGE_MARKS = {"JRV_E_FAMILY", "JRV_E_ARCHIVE_FAMILY", "JRV_E_FIRST", "JRV_E_LAST"}


def second_names(root, path, pattern):
    """Codes of a header that have more than one name."""
    with open(os.path.join(root, path), encoding="utf-8") as f:
        text = f.read()
    names = {}
    for name, value in re.findall(pattern, text):
        if name not in RANGE_MARKS:
            names.setdefault(int(value, 0), []).append(name)
    return [f"{path}: {hex(v)} has more than one name: {', '.join(n)}"
            for v, n in names.items() if len(n) > 1]


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else ".")
    status = error_table(root)
    questions = enum_values(root, "engine/api/questioncodes.h", "enum : uint32_t {",
                            r"\bCRITANS_\w+\s*=\s*(\d+)")
    actions = enum_values(root, "engine/api/actcodes.h", "enum class ActCode",
                          r"^\s+\w+\s*=\s*(\d+),")
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.c"], cwd=root, check=True,
                           capture_output=True, text=True).stdout.split()
    found = second_names(root, "mirel/errorcodes.h", r"\b(JRV_E_\w+)\s*=\s*(0x[0-9A-Fa-f]+)")
    found += second_names(root, "engine/api/questioncodes.h", r"\b(CRITANS_\w+)\s*=\s*(\d+)")
    for path in files:
        if path in OWNERS or not os.path.exists(os.path.join(root, path)):
            continue
        found += findings(root, path, status, questions, actions)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} codes spelled as numbers: name them (mirel/errorcodes.h, "
              "engine/api/questioncodes.h, engine/api/actcodes.h; a code without a name gets "
              "one there)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
