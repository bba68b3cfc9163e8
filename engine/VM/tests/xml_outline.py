#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Prints XML files' element trees as an outline, one element a line:
# one blank per level, the name, [attributes in document order] and
# =text when the element holds text. The configuration writers' tests
# compare it with the tree their format must have.
import sys
import xml.etree.ElementTree as ET


def walk(node, depth, out):
    line = " " * depth + node.tag
    if node.attrib:
        line += "[" + ",".join(k + "=" + v for k, v in node.attrib.items()) + "]"
    if node.text is not None and node.text.strip() != "":
        line += "=" + node.text
    out.append(line)
    for child in node:
        walk(child, depth + 1, out)


# Several files: their outlines one after the other, each closed by a form
# feed line (one interpreter start for a whole test).
for path in sys.argv[1:]:
    lines = []
    walk(ET.parse(path).getroot(), 0, lines)
    sys.stdout.buffer.write(("\n".join(lines) + "\n\f\n").encode("utf-8"))
