#!/usr/bin/env python3
"""Writes the seed inputs of the configuration, area-list, command-line and
description-list fuzz targets into corpus/<target>/ (run from anywhere)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def patch(flags, offset, data=b""):
    return bytes([flags]) + struct.pack("<H", offset) + data


SEEDS = {
    "config": {
        "untouched": patch(0, 0),
        "old_version": patch(0, 61, struct.pack("<h", 150)),
        "long_data_path": patch(0, 155, b"\xff" + b"P" * 60),
        "many_nodes": patch(0, 59, struct.pack("<h", 250)),
        "upgrade_steps_due": patch(0, 6256, b"\x00" * 2) + b"\x00" * 100,
        "short_file": patch(1, 0, b"CONFIG"),
        "short_node_file": patch(3, 0, b"\x01" * 7),
        "node_bytes": patch(2, 3, b"\xff" * 16),
    },
    "arealist": {
        "untouched": patch(0, 0),
        "stale_index": patch(8, 0),
        "name_length": patch(0, 17 + 140, b"\xff"),
        "index_record": patch(2, 0, b"\xff\xff" + b"\x09ABCDEFGHI"),
        "empty_index": patch(3, 0),
        "empty_subboards": patch(5, 0),
        "subboard_header": patch(4, 2, b"\x00\x00\xff\xff\xff\x7f"),
        "stale_subboard_index": patch(12, 0),
    },
    "cmdline": {
        "add": b"GAMES\nA\n*.ZIP\n/F\nGreat new game",
        "update_with_file": b"GAMES\nU\nGAME1.ZIP\n/XD.TXT\n\"Quoted\x00A long line\r\nand another\r\n",
        "kill_switches": b"*\nK\n-p\n/Ojohn_doe\na.zip b.zip\n/D\n/N",
        "quotes": b"G*\nd\n\"\n\"a\nb\"\n\"\"\n\"x\"\nPLAIN.TXT",
        "balance": b"X\nB",
        "many_names": b"A\nA\n" + b"\n".join(b"F%02d.ZIP" % i for i in range(45)),
    },
    "desclists": {
        "files_bbs": b"GAME1.ZIP   The first game\r\n            | more\r\n-- sep\r\nGAME2.ZIP  Second\r\n",
        "descript_ion": b"game1.zip The first game\r\n\"long name.zip\" Second\x04\x01data\r\n",
        "control_z": b"A.ZIP One\r\n\x1a\x00\x01",
        "binary": b"A.ZIP \x00\x01\x02\r\n",
    },
    "tic": {
        "whole": b"Area GAMES\r\nFile NEWGAME.ZIP\r\nDesc A game\r\nLDesc more\r\nCrc 1A2B3C4D\r\n"
                 b"Size 1234\r\nReplaces NEWGAME?.ZIP\r\nOrigin 1:2/3\r\nPath 1:2/3 1700000000\r\n",
        "lf_lower": b"area games\nfile new.zip\ncrc 0\n",
        "path": b"Area GAMES\nFile ../../CONFIG.VT2\nCrc 0\n",
        "escapes": b"Area G\x1b[31m\nFile A.ZIP\nDesc \x07bell\x1b]0;title\x07\nCrc 0\n",
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
