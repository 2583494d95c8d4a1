#!/usr/bin/env python3
"""Runs structformsinterop and parses every output with Python's json and
xml.etree modules: each must parse, and the values must be the samples'
(texts with their escapes and CDATA splits undone, 64-bit numbers whole)."""
import glob
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NAMES = ["plain", "tab\tquote\"back\\slash\r\nline", "caf\u00e9 \u20ac \U0001F600", "vt\x0bff\x0cbell\x07",
         "]]>cdata]]>end", ""]


def json_name(variant):
    # JSON drops the bell byte; everything else comes back.
    return NAMES[variant % 6].replace("\x07", "")


def xml_name(variant):
    # Tab, line feed and carriage return stay (a parser reads "\r\n" as
    # "\n"); other control bytes go.
    text = "".join(c for c in NAMES[variant % 6] if c >= " " or c in "\t\n\r")
    return text.replace("\r\n", "\n").replace("\r", "\n")


def check_json(path, variant, failures):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        doc = json.loads(raw.decode("utf-8"))
    except Exception as e:  # noqa: BLE001
        failures.append(f"{path}: {e}: {raw[:200]!r}")
        return
    big = (2 ** 62 + 1) * (-1 if variant % 2 else 1)
    expect = {
        "small": (variant * 37) & 0xff,
        "short": -32768 if variant % 2 else 32767,
        "count": -2147483648 if variant % 3 else 7,
        "big": str(big),
        "ratio": -0.5 if variant % 2 else 1.5,
        "name": json_name(variant),
        "at": {"x": 2, "y": -3},
        "rot": [0, 0.25, 0.5, 0.75],
    }
    for key, value in expect.items():
        if doc.get(key) != value:
            failures.append(f"{path}: {key} = {doc.get(key)!r}, expected {value!r}")
    if variant % 3 != 2:
        if doc.get("pairs") != [{"name": "a", "value": 1}, {"name": "b\"x", "value": 2}]:
            failures.append(f"{path}: pairs = {doc.get('pairs')!r}")
        if doc.get("calls") != [{"name": "f", "children": [{"name": "x"}, {"name": "1"}]}]:
            failures.append(f"{path}: calls = {doc.get('calls')!r}")


def check_xml(path, variant, rpc, failures, flags):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        root = ET.fromstring(raw)
    except Exception as e:  # noqa: BLE001
        failures.append(f"{path}: {e}: {raw[:300]!r}")
        return
    if rpc:
        members = {m.findtext("name"): m.find("value") for m in root.findall("member")}
        name = members.get("Name")
        got = name.findtext("string") if name is not None else None
        if (got or "") != xml_name(variant):
            failures.append(f"{path}: Name = {got!r}, expected {xml_name(variant)!r}")
        big = members.get("Big")
        want = str((2 ** 62 + 1) * (-1 if variant % 2 else 1))
        if big is None or big.findtext("i4") != want:
            failures.append(f"{path}: Big = {None if big is None else big.findtext('i4')!r}")
    else:
        tag = "Name" if root.tag == "Sample" else "name"
        got = root.findtext(tag)
        if got and flags & 0x400 and got.startswith("\n"):
            got = got[1:]  # the opening tag ended its line
        want = xml_name(variant)
        if (got or "") != want:
            failures.append(f"{path}: {tag} = {got!r}, expected {want!r}")


def main():
    emulator, program = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as out:
        cmd = ([emulator] if emulator else []) + [program, out]
        result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=100)
        if result.returncode != 0:
            print(result.stdout.decode(errors="replace"))
            print(f"program failed: {result.returncode}")
            return 1
        failures = []
        files = sorted(glob.glob(os.path.join(out, "*.txt")))
        if len(files) != 6 * 7:
            failures.append(f"{len(files)} files written")
        for path in files:
            kind, variant, flags = os.path.basename(path)[:-4].split("_")
            if kind == "json":
                check_json(path, int(variant), failures)
            else:
                check_xml(path, int(variant), kind == "xmlrpc", failures, int(flags))
        for f in failures:
            print(f)
        print(f"{len(files)} outputs, {len(failures)} failures")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
