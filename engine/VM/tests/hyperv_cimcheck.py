#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Holds the CIM instances of Hyper-V declarations files to the class table
# (golden/hyperv_cim_classes.txt): every INSTANCE has exactly its class's
# properties in order, with their TYPE, array form and PROPAGATED mark, and
# the CIM-XML frame around them. Prints one "INSTANCE <class>" line per
# instance in document order, then "OK"; problems as "BAD ..." lines.
import sys
import xml.etree.ElementTree as ET


def load_classes(path):
    classes, current = {}, None
    for line in open(path, encoding="ascii"):
        if line.startswith("#") or not line.strip():
            continue
        words = line.split()
        if words[0] == "CLASS":
            current = classes.setdefault(words[1], [])
        else:
            current.append((words[0], words[1], words[2] == "array", words[3] == "propagated"))
    return classes


def check_instance(instance, classes, bad):
    name = instance.get("CLASSNAME")
    if list(instance.attrib) != ["CLASSNAME"] or name not in classes:
        bad.append(f"INSTANCE attributes {instance.attrib}")
        return name
    rows, props = classes[name], list(instance)
    if len(rows) != len(props):
        bad.append(f"{name}: {len(props)} properties, table has {len(rows)}")
    for (pname, ptype, array, propagated), prop in zip(rows, props):
        where = f"{name}.{pname}"
        if prop.tag != ("PROPERTY.ARRAY" if array else "PROPERTY"):
            bad.append(f"{where}: element {prop.tag}")
        if prop.get("NAME") != pname or prop.get("TYPE") != ptype:
            bad.append(f"{where}: NAME {prop.get('NAME')} TYPE {prop.get('TYPE')}")
        kids = list(prop)
        unset = not kids
        want = ["NAME", "PROPAGATED", "TYPE"] if unset and propagated else ["NAME", "TYPE"]
        if list(prop.attrib) != want:
            bad.append(f"{where}: attributes {list(prop.attrib)}, want {want}")
        if unset:
            if (prop.text or "") != "":
                bad.append(f"{where}: unset with text")
            continue
        if array:
            if len(kids) != 1 or kids[0].tag != "VALUE.ARRAY" or len(kids[0]) != 1 \
                    or kids[0][0].tag != "VALUE":
                bad.append(f"{where}: array value shape")
        elif len(kids) != 1 or kids[0].tag != "VALUE" or len(kids[0]) != 0:
            bad.append(f"{where}: value shape")
    return name


def main():
    classes = load_classes(sys.argv[1])
    bad = []
    for path in sys.argv[2:]:
        root = ET.parse(path).getroot()
        objects = [root] if root.tag == "VALUE.OBJECT" else list(root.iter("VALUE.OBJECT"))
        for obj in objects:
            if obj.attrib or len(obj) != 1 or obj[0].tag != "INSTANCE":
                bad.append(f"{path}: VALUE.OBJECT frame")
                continue
            print("INSTANCE", check_instance(obj[0], classes, bad))
    for line in bad:
        print("BAD", line)
    print("OK" if not bad else "FAILED")


main()
