#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Reads a Hyper-V 2012 machine file with the standard XML parser and
# answers queries, one line each, so that the tests judge the file by an
# outside reader rather than by our own writer's word.
#   tags:PATH    the child element names of PATH, random GUIDs masked as G
#   text:PATH    the text of PATH ("<unset>" when the element has none)
#   child:N:PATH the text of PATH under the N-th child of the root (from 1)
#   attr:PATH@A  attribute A of PATH
#   count:PATH   how many elements PATH matches
#   vdevs        the manifest items as name/instance pairs, GUIDs masked
#   declared     whether the first device is named by the last manifest item
#   stem         the file name without ".xml"
#   masked       the whole file as UTF-8 text, random GUIDs masked, LF ends
import os
import re
import sys
import xml.etree.ElementTree as ET

# The IDE and floppy controllers' own GUIDs, fixed names in the file.
FIXED = {"83f8638b-8dca-4152-9eda-2ca8b33039b4", "8f0d2762-0b00-4e04-af4f-19010527cb93"}
GUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
TYPE_GUIDS = set()


def mask(text):
    keep = FIXED | TYPE_GUIDS
    return GUID.sub(lambda m: m.group(0) if m.group(0) in keep else "G", text)


def main():
    path = sys.argv[1]
    root = ET.parse(path).getroot()
    for dev in root.iter("device"):
        if dev.text:
            TYPE_GUIDS.add(dev.text)
    for q in sys.argv[2:]:
        kind, _, arg = q.partition(":")
        if kind == "tags":
            node = root if arg == "." else root.find(arg)
            print(" ".join(mask(c.tag) for c in node))
        elif kind == "text":
            node = root.find(arg)
            print("<missing>" if node is None else ("<unset>" if node.text is None else node.text))
        elif kind == "child":
            n, _, sub = arg.partition(":")
            node = root[int(n) - 1].find(sub)
            print("<missing>" if node is None else ("<unset>" if node.text is None else node.text))
        elif kind == "attr":
            p, _, a = arg.partition("@")
            print((root if p == "." else root.find(p)).get(a))
        elif kind == "count":
            print(len(root.findall(arg)))
        elif kind == "vdevs":
            print(" ".join(v.find("name").text + "=" + mask(v.find("instance").text)
                           for v in root.find("manifest") if v.tag.startswith("vdev")))
        elif kind == "declared":
            # whether the first device element is named by the last
            # manifest item's instance
            items = [v for v in root.find("manifest") if v.tag.startswith("vdev")]
            print(root[0].tag == "_" + items[-1].find("instance").text + "_")
        elif kind == "stem":
            print(os.path.basename(path)[:-4])
        elif kind == "masked":
            with open(path, "rb") as f:
                text = f.read().decode("utf-16")
            # Line ends are judged apart; the golden file keeps plain ones.
            sys.stdout.write(mask(text).replace("\r\n", "\n"))


main()
