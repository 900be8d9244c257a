#!/usr/bin/env python3
"""Builds the OUI vendor table of the decode engine from the IEEE registry
listing (oui.txt): a little-endian blob the library embeds as it is.

Layout: "OUI1", record count, then per record {24-bit OUI as a number with
the first octet most significant, byte offset of its name}, sorted by OUI
(records of one OUI keep the registry's order), then the names as UTF-16LE
texts with a terminating zero, each distinct name once.
"""
import re
import struct
import sys

LINE = re.compile(r'^([0-9A-Fa-f]{2})-([0-9A-Fa-f]{2})-([0-9A-Fa-f]{2})\s+\(hex\)\s*(.*?)\s*$')


def main(source, target):
    records = []
    with open(source, encoding='utf-8', errors='replace') as listing:
        for line in listing:
            match = LINE.match(line)
            if match:
                oui = int(match.group(1) + match.group(2) + match.group(3), 16)
                records.append((oui, match.group(4)))
    records.sort(key=lambda record: record[0])
    names = bytearray()
    offsets = {}
    index = bytearray()
    for oui, name in records:
        if name not in offsets:
            offsets[name] = len(names)
            names += name.encode('utf-16-le') + b'\0\0'
        index += struct.pack('<II', oui, offsets[name])
    with open(target, 'wb') as out:
        out.write(b'OUI1' + struct.pack('<I', len(records)) + index + names)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
