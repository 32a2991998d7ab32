#!/usr/bin/env python3
"""Generates core/src/dcm/private_dict_data.inc, the source table of the private tag dictionary.

Sources:
1. pydicom's pydicom/_private_dict.py, read as *source text* with `ast`. Its dict literal may list a
   creator twice; importing the module would keep only the last block, so the literal is walked
   instead and every block is kept in source order.
2. DCMTK's private.dic as Debian's libdcmtk17 package installs it (/usr/share/libdcmtk17/private.dic;
   tools/setup.sh installs the package), for what pydicom lacks: a tag of a creator pydicom knows is
   added to that creator's last block (the one building keeps) when that block lacks the tag, and a
   creator pydicom does not know gets a block of its own after pydicom's. pydicom's entries are never
   changed. Lines look like (0009,"DCMTK_ANONYMIZER",00)<TAB>SQ<TAB>AnonymizerUIDMap<TAB>1<TAB>...;
   a group range (6001-o-60ff) gives its first group; a four-digit element is kept as written; the
   VR texts px and ox (OB or OW) give OB.
The platform's own "Morva" block is appended last.

Element keys become 32-bit tags written for block 10: 'ggggxxee' -> (gggg,10ee). Keys already
written with a block ('00290001', '00E11021') keep their literal tag; any other x digit (a
repeating group such as '60xxxx01', a whole block such as '001910xx') is written as 0.
VR texts naming more than one VR ('US or SS', 'OB_OW') keep the first.

Output, included by core/src/dcm/private_dict.cpp inside namespace morva::dcm:
  PRIVATE_TAG_ENTRIES    every entry, block after block
  PRIVATE_CREATOR_BLOCKS creator text and its entries, in source order
  PRIVATE_DICT_EXPECTED_CREATORS / _ENTRIES  what building the dictionary must give
                                             (later block replaces earlier; later entry
                                             with the same tag replaces earlier)

Usage: .venv/bin/python tools/gen_private_dict.py [output path]
"""

import ast
import os
import re
import subprocess
import sys

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cgen import c_string  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "core", "src", "dcm", "private_dict_data.inc")
COMMAND = ".venv/bin/python tools/gen_private_dict.py"
SOURCE = os.path.join(os.path.dirname(pydicom.__file__), "_private_dict.py")
TABLE_NAME = "private_dictionaries"
DCMTK_PACKAGE = "libdcmtk17"
DCMTK_SOURCE = "/usr/share/libdcmtk17/private.dic"
DCMTK_LINE_RE = re.compile(
    r'\(([0-9A-Fa-f]{4})(?:-[oe]-[0-9A-Fa-f]{4})?,"([^"]*)",([0-9A-Fa-f]{2}|[0-9A-Fa-f]{4})\)$'
)
DCMTK_VRS = {"px": "OB", "ox": "OB"}

# The platform's own block: (creator, [(tag, VR, name)]).
MORVA_BLOCK = ("Morva", [(0x00211000, "LO", "DICOM Send")])

VRS = set(
    "AE AS AT CS DA DS DT FD FL IS LO LT OB OD OF OL OV OW PN SH SL SQ SS ST SV TM UC UI UL UN UR US UT UV".split()
)
KEY_RE = re.compile(r"[0-9A-Fa-fXx]{8}")


def comment_text(text):
    # A backslash at the end of a // comment would splice the next line into it.
    return "".join(ch if 0x20 <= ord(ch) < 0x7F and ch != "\\" else "?" for ch in text)


def key_to_tag(key):
    if not KEY_RE.fullmatch(key):
        raise SystemExit(f"unexpected element key {key!r}")
    group, block, byte = key[:4], key[4:6], key[6:]
    if block in ("xx", "XX"):
        block = "10"
    return int((group + block + byte).replace("x", "0").replace("X", "0"), 16)


def first_vr(text):
    vr = re.split(r" or |_|/", text.strip())[0]
    if vr not in VRS:
        raise SystemExit(f"unexpected VR text {text!r}")
    return vr


def read_blocks(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), filename=path)
    table = None
    for node in tree.body:
        target = node.target if isinstance(node, ast.AnnAssign) else None
        if isinstance(node, ast.Assign) and len(node.targets) == 1:
            target = node.targets[0]
        if isinstance(target, ast.Name) and target.id == TABLE_NAME:
            table = node.value
    if not isinstance(table, ast.Dict):
        raise SystemExit(f"{path}: no dict literal named {TABLE_NAME}")
    blocks = []
    for key_node, value_node in zip(table.keys, table.values):
        creator = ast.literal_eval(key_node)
        if not isinstance(value_node, ast.Dict):
            raise SystemExit(f"{path}: block {creator!r} is not a dict literal")
        entries = []
        for k, v in zip(value_node.keys, value_node.values):
            key = ast.literal_eval(k)
            vr, _vm, name, _retired = ast.literal_eval(v)
            entries.append((key_to_tag(key), first_vr(vr), name))
        blocks.append((creator, entries))
    return blocks


def read_dcmtk(path):
    """Creator blocks of private.dic in first-appearance order: [(creator, [(tag, VR, name)])]."""
    if not os.path.exists(path):
        raise SystemExit(f"{path} is missing: install the Debian package {DCMTK_PACKAGE} (tools/setup.sh does)")
    blocks = {}
    with open(path, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            m = DCMTK_LINE_RE.match(fields[0]) if len(fields) >= 3 else None
            if not m:
                raise SystemExit(f"{path}:{number}: unexpected line {line!r}")
            group, creator, element = m.groups()
            if len(element) == 2:
                element = "10" + element
            vr = DCMTK_VRS.get(fields[1], fields[1])
            if vr not in VRS:
                raise SystemExit(f"{path}:{number}: unexpected VR {fields[1]!r}")
            blocks.setdefault(creator, []).append((int(group + element, 16), vr, fields[2]))
    return list(blocks.items())


def dcmtk_version():
    try:
        out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", DCMTK_PACKAGE], capture_output=True, text=True)
    except OSError:
        return "(version unknown)"
    return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else "(version unknown)"


def merge_dcmtk(pydicom_blocks, dcmtk_blocks):
    """pydicom's blocks with DCMTK's missing tags added, then DCMTK's creators pydicom lacks."""
    blocks = [(creator, list(entries)) for creator, entries in pydicom_blocks]
    last = {creator: i for i, (creator, _) in enumerate(blocks)}
    added_tags = 0
    new_blocks = []
    for creator, entries in dcmtk_blocks:
        if creator in last:
            kept = blocks[last[creator]][1]
            have = {tag for tag, _, _ in kept}
            for entry in entries:
                if entry[0] not in have:
                    kept.append(entry)
                    have.add(entry[0])
                    added_tags += 1
        else:
            new_blocks.append((creator, entries))
    return blocks + new_blocks, added_tags, new_blocks


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUT
    source_blocks = read_blocks(SOURCE)
    source_entries = sum(len(e) for _, e in source_blocks)
    dcmtk_blocks = read_dcmtk(DCMTK_SOURCE)
    dcmtk_entries = sum(len(e) for _, e in dcmtk_blocks)
    merged, added_tags, new_blocks = merge_dcmtk(source_blocks, dcmtk_blocks)
    new_entries = sum(len(e) for _, e in new_blocks)
    blocks = merged + [MORVA_BLOCK]

    # What building must give, computed the same way the C++ side builds it.
    built = {}
    for creator, entries in blocks:
        built[creator] = {tag: (vr, name) for tag, vr, name in entries}
    creator_counts = {}
    for creator, _ in blocks:
        creator_counts[creator] = creator_counts.get(creator, 0) + 1
    twice = sorted(c for c, n in creator_counts.items() if n > 1)
    total = sum(len(e) for _, e in blocks)
    built_entries = sum(len(m) for m in built.values())

    lines = [
        "// GENERATED BY tools/gen_private_dict.py; DO NOT EDIT",
        f"// Command: {COMMAND}",
        f"// Source: pydicom {pydicom.__version__} pydicom/_private_dict.py, read as source: "
        f"{len(source_blocks)} blocks, {source_entries} entries,",
        f"// {len(twice)} creators with more than one block;",
        f"// DCMTK private.dic of Debian {DCMTK_PACKAGE} {dcmtk_version()}: {len(dcmtk_blocks)} creators, "
        f"{dcmtk_entries} entries, of which {added_tags} tags",
        f"// added to pydicom's creators and {len(new_blocks)} new creators with {new_entries} entries;",
        "// plus the platform's own \"Morva\" block.",
        "// Included by private_dict.cpp inside namespace morva::dcm.",
        "",
        f"constexpr std::size_t PRIVATE_TAG_ENTRIES_SIZE = {total};",
        f"constexpr std::size_t PRIVATE_CREATOR_BLOCKS_SIZE = {len(blocks)};",
        f"constexpr std::size_t PRIVATE_DICT_EXPECTED_CREATORS = {len(built)};",
        f"constexpr std::size_t PRIVATE_DICT_EXPECTED_ENTRIES = {built_entries};",
        "",
        "constexpr PrivateTagEntry PRIVATE_TAG_ENTRIES[PRIVATE_TAG_ENTRIES_SIZE] = {",
    ]
    offsets = []
    offset = 0
    for creator, entries in blocks:
        offsets.append(offset)
        lines.append(f"    // {comment_text(creator)}")
        for tag, vr, name in entries:
            lines.append(f"    {{{c_string(name)}, 0x{tag:08X}, VR::{vr}}},")
        offset += len(entries)
    lines += [
        "};",
        "",
        "constexpr PrivateCreatorBlock PRIVATE_CREATOR_BLOCKS[PRIVATE_CREATOR_BLOCKS_SIZE] = {",
    ]
    for (creator, entries), off in zip(blocks, offsets):
        lines.append(f"    {{{c_string(creator)}, {{PRIVATE_TAG_ENTRIES + {off}, {len(entries)}}}}},")
    lines += ["};", ""]

    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    print(
        f"wrote {out_path}: source {len(source_blocks)} blocks, {source_entries} entries, "
        f"{len(twice)} creators with two or more blocks; with Morva {len(blocks)} blocks, {total} entries; "
        f"built {len(built)} creators, {built_entries} entries"
    )
    if twice:
        print("creators with more than one block:", ", ".join(twice))


if __name__ == "__main__":
    main()
