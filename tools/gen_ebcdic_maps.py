#!/usr/bin/env python3
"""Generates the distribution's EBCDIC mapping files (res/ebcdic/ebcdic52.*).

Each file maps every EBCDIC byte of one country's code page to the byte of the
single-byte code page the page path draws with (Windows-1252; Windows-1251 for
Russian). The code pages come from glibc's iconv, called through ctypes, so the
files say exactly what iconv on this system says.

    tools/gen_ebcdic_maps.py              # rewrite res/ebcdic/
    tools/gen_ebcdic_maps.py --out DIR    # write the files into DIR

Rules of the mapping:
- an EBCDIC byte that iconv decodes to a control character (C0, DEL, C1) maps to
  a blank (0x20): control codes of the data never reach the printer as bytes;
- a character the target code page lacks takes the substitute named in
  SUBSTITUTES, else "?".
Files are written in the form the program saves: the comment line
"# TN5250 ebcdic mapping file", a few more comment lines, then one line
"%2.2x %2.2x" per EBCDIC byte 00 to ff, with line feeds as line ends.
"""

import argparse
import ctypes
import ctypes.util
import os
import sys

# (file extension, country as the settings dialog names it, EBCDIC code page,
#  target code page)
COUNTRIES = [
    ("map", "US", "IBM037", "CP1252"),
    ("ita", "Italy", "IBM280", "CP1252"),
    ("ger", "Austria/Germany", "IBM273", "CP1252"),
    ("spa", "Spain", "IBM284", "CP1252"),
    ("fr", "French", "IBM297", "CP1252"),
    ("uk", "United Kingdom", "IBM285", "CP1252"),
    ("fin", "Finland/Sweden", "IBM278", "CP1252"),
    ("dk", "Danish/Norway", "IBM277", "CP1252"),
    ("ice", "Iceland", "IBM871", "CP1252"),
    ("rus", "Russian", "IBM1025", "CP1251"),
]

# Characters of the EBCDIC code pages that the target has not, and what prints
# in their place. IBM285 has an overline at 0xA1; Windows-1252 has the macron,
# the same mark in IBM's tables.
SUBSTITUTES = {
    0x203E: 0x00AF,  # OVERLINE -> MACRON
}

FALLBACK = ord("?")
BLANK = 0x20


class Iconv:
    """glibc iconv through ctypes: one conversion of a whole byte string."""

    def __init__(self):
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6", use_errno=True)
        self._open = libc.iconv_open
        self._open.restype = ctypes.c_void_p
        self._open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self._iconv = libc.iconv
        self._iconv.restype = ctypes.c_size_t
        self._iconv.argtypes = [
            ctypes.c_void_p,
            ctypes.POINTER(ctypes.c_void_p),
            ctypes.POINTER(ctypes.c_size_t),
            ctypes.POINTER(ctypes.c_void_p),
            ctypes.POINTER(ctypes.c_size_t),
        ]
        self._close = libc.iconv_close
        self._close.argtypes = [ctypes.c_void_p]

    def convert(self, data, from_code, to_code):
        """The converted bytes, or None when iconv cannot convert all of data."""
        cd = self._open(to_code.encode(), from_code.encode())
        if cd is None or cd == ctypes.c_void_p(-1).value:
            raise RuntimeError("iconv cannot convert %s to %s" % (from_code, to_code))
        try:
            inbuf = ctypes.create_string_buffer(data, len(data))
            outsize = 8 * len(data) + 16
            outbuf = ctypes.create_string_buffer(outsize)
            inptr = ctypes.c_void_p(ctypes.addressof(inbuf))
            outptr = ctypes.c_void_p(ctypes.addressof(outbuf))
            inleft = ctypes.c_size_t(len(data))
            outleft = ctypes.c_size_t(outsize)
            r = self._iconv(cd, ctypes.byref(inptr), ctypes.byref(inleft),
                            ctypes.byref(outptr), ctypes.byref(outleft))
            if r == ctypes.c_size_t(-1).value or inleft.value != 0:
                return None
            # Flush any shift state (none for these code pages, but cheap).
            r = self._iconv(cd, None, None, ctypes.byref(outptr), ctypes.byref(outleft))
            if r == ctypes.c_size_t(-1).value:
                return None
            return outbuf.raw[: outsize - outleft.value]
        finally:
            self._close(cd)


def is_control(code_point):
    return code_point < 0x20 or 0x7F <= code_point <= 0x9F


def build_table(iconv, ebcdic_code_page, target_code_page):
    """256 target bytes, index = EBCDIC byte."""
    table = []
    for e in range(256):
        utf32 = iconv.convert(bytes([e]), ebcdic_code_page, "UTF-32BE")
        if utf32 is None or len(utf32) != 4:
            table.append(FALLBACK)
            continue
        cp = int.from_bytes(utf32, "big")
        if is_control(cp):
            table.append(BLANK)
            continue
        cp = SUBSTITUTES.get(cp, cp)
        out = iconv.convert(cp.to_bytes(4, "big"), "UTF-32BE", target_code_page)
        table.append(out[0] if out is not None and len(out) == 1 else FALLBACK)
    return table


def file_text(country, ebcdic_code_page, target_code_page, table):
    target = {"CP1252": "Windows-1252", "CP1251": "Windows-1251"}.get(
        target_code_page, target_code_page)
    lines = [
        "# TN5250 ebcdic mapping file",
        "# %s: EBCDIC %s to %s (glibc iconv)" % (country, ebcdic_code_page, target),
        "# Made by tools/gen_ebcdic_maps.py; EBCDIC controls map to a blank.",
    ]
    lines += ["%2.2x %2.2x" % (e, a) for e, a in enumerate(table)]
    return "\n".join(lines) + "\n"


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "res", "ebcdic"),
                        help="directory to write the files into (default: res/ebcdic)")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    iconv = Iconv()
    for ext, country, ebcdic_cp, target_cp in COUNTRIES:
        text = file_text(country, ebcdic_cp, target_cp, build_table(iconv, ebcdic_cp, target_cp))
        with open(os.path.join(args.out, "ebcdic52." + ext), "w", encoding="ascii",
                  newline="\n") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
