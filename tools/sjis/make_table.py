#!/usr/bin/env python3
"""Writes src/formats/sjis/sjis_table.cpp: the Unicode character of every two-byte Shift-JIS code
of the JIS X 0208 rows, as the common Windows code page maps it (Python's cp932 codec). Run by
hand when the table is to be made again; the build only compiles its output."""
import sys

def jis_to_sjis(row, cell):
    lead = (row + 1) // 2 + (0x70 if row <= 0x5E else 0xB0)
    if row % 2:
        trail = cell + (0x1F if cell <= 0x5F else 0x20)
    else:
        trail = cell + 0x7E
    return lead, trail

out = []
for row in range(0x21, 0x7F):
    for cell in range(0x21, 0x7F):
        lead, trail = jis_to_sjis(row, cell)
        try:
            c = bytes([lead, trail]).decode("cp932")
            out.append(ord(c) if len(c) == 1 else 0)
        except UnicodeDecodeError:
            out.append(0)
with open(sys.argv[1] if len(sys.argv) > 1 else "src/formats/sjis/sjis_table.cpp", "w") as f:
    f.write("// Made by tools/sjis/make_table.py: the character of each JIS X 0208 code, 0 for none.\n")
    f.write('#include "sjis/sjis.h"\n\nnamespace sjis {\n\n')
    f.write("const uint16_t kJisToUnicode[94 * 94] = {\n")
    for i in range(0, len(out), 12):
        f.write("    " + " ".join("0x%04X," % v for v in out[i:i + 12]) + "\n")
    f.write("};\n\n}  // namespace sjis\n")
