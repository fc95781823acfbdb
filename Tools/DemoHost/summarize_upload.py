#!/usr/bin/env python3
"""Prints a short readable summary of one uploaded payload whose files were unscrambled beside themselves
(NAME.kxt -> NAME.kxt.xml): the session header, the waypoints of each transcript and the machine's facts.

Usage: summarize_upload.py FOLDER MAPFILE
  FOLDER   the unpacked payload
  MAPFILE  the product's map file as plain text, to turn map-file ids back into names
"""
import collections
import glob
import os
import sys
import xml.etree.ElementTree as ElementTree

KINDS = {"waypoint": "_WAYPOINT", "state": "_STATE", "attrib": "_ATTRIBUTE"}


def read_map(path):
    names = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            fields = line.strip().split(",")
            if len(fields) >= 3 and fields[0].upper() in KINDS.values():
                names[(fields[0].upper(), fields[2])] = fields[1]
    return names


def name_of(element, names):
    return element.get("unreg_name") or names.get((KINDS[element.tag], element.get("id")), "id " + element.get("id"))


def facts_of(path, names):
    facts = collections.OrderedDict()
    for waypoint in ElementTree.parse(path).getroot().iter("waypoint"):
        for state in waypoint.iter("state"):
            for attrib in state.iter("attrib"):
                facts[(name_of(state, names), name_of(attrib, names))] = (attrib.text or "").strip()
    return facts


def main(folder, map_path):
    names = read_map(map_path)
    for header in sorted(glob.glob(os.path.join(folder, "*-H.kxt.xml"))):
        root = ElementTree.parse(header).getroot()
        mapfile = root.find("./header/mapfiles/mapfile")
        product = ElementTree.fromstring(root.findtext("./header/product")).iter("level")
        errors = [error.get("id") + " " + error.get("message") for error in root.iterfind("./header/errors/error")]
        print("  session %s" % root.get("session"))
        print("    map file %s, version %s; product %s" % (mapfile.get("id"), mapfile.get("version"),
                                                          " / ".join(level.get("id") for level in product)))
        print("    header errors: %s" % ("; ".join(errors) or "none"))
        session = os.path.basename(header)[:-len("-H.kxt.xml")]
        for transcript in sorted(glob.glob(os.path.join(folder, session + "-[0-9]*.kxt.xml"))):
            counts = collections.Counter(name_of(waypoint, names)
                                         for waypoint in ElementTree.parse(transcript).getroot().iter("waypoint"))
            print("    transcript %s: %d waypoints" % (os.path.basename(transcript)[:-4], sum(counts.values())))
            for name, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
                print("      %3d %s" % (count, name))
    for description in sorted(glob.glob(os.path.join(folder, "*-si.kxt.xml"))):
        facts = facts_of(description, names)

        def fact(state, attrib):
            return facts.get(("COMMON." + state, "COMMON." + attrib), "UNKNOWN")

        printers = [value for (state, name), value in facts.items()
                    if name.startswith("COMMON.INSTALLED_PRINTER") and value != "UNKNOWN"]
        displays = ["%sx%s" % (fact(state, "HORIZONTAL_RESOLUTION"), fact(state, "VERTICAL_RESOLUTION"))
                    for state in sorted({state[len("COMMON."):] for (state, _) in facts
                                         if state.startswith("COMMON.DISPLAY_INFO")})]
        disks = ["%s %s bytes" % (fact(state, "FILE_SYSTEM"), fact(state, "DRIVE_SIZE"))
                 for state in sorted({state[len("COMMON."):] for (state, _) in facts
                                      if state.startswith("COMMON.STORAGE_INFO")})]
        print("  this machine, as the payload describes it:")
        print("    system      %s %s on %s" % (fact("OS_INFO", "OS_NAME"), fact("OS_INFO", "OS_VERSION"),
                                                fact("OS_INFO", "OS_SYSTEM_TYPE")))
        print("    processor   %s, %s logical processors" % (fact("OS_INFO", "OS_PROCESSOR_1"),
                                                             fact("OS_INFO", "OS_NUMBER_OF_LOGICAL_CPU")))
        print("    memory      %s KiB" % fact("OS_INFO", "OS_TOTAL_MEMORY"))
        print("    displays    %s" % (", ".join(displays) or "none"))
        print("    printers    %s" % (", ".join(printers) or "none"))
        print("    disks       %s" % (", ".join(disks) or "none"))
        print("    browser     %s" % fact("INTERNET_INFO", "BROWSER"))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
