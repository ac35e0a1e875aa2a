#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz harnesses into tests/fuzz/corpus/<harness>/:
client sessions (good jobs and the hostile sessions the server must survive), control
files, queue configuration files, mapping files and SCS streams. Run it again after
changing a seed here; the files are checked in, except the long seeds (see LONG_SEED)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CORPUS = os.path.join(HERE, "corpus")


# Seeds above this size are not checked in: `make_corpus.py --long DIR` writes only them,
# into DIR/<harness>/, and scripts/fuzz.sh adds them to its scratch copy of the corpus.
LONG_SEED = 64 * 1024
LONG_ONLY = len(sys.argv) == 3 and sys.argv[1] == "--long"
if LONG_ONLY:
    CORPUS = sys.argv[2]


def write(harness, name, data):
    if (len(data) > LONG_SEED) != LONG_ONLY:
        return
    folder = os.path.join(CORPUS, harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- connection: pieces of a header byte (high bit: client 0 or 1; low 7 bits: the
# length, 0 for the rest of the input) and that many bytes.
def session(*steps):
    """steps: (client, bytes) pairs; each is cut into pieces of at most 127 bytes."""
    out = b""
    for client, data in steps:
        for at in range(0, len(data), 127):
            chunk = data[at:at + 127]
            out += bytes([client << 7 | len(chunk)]) + chunk
    return out


def cf(number, host=b"host", queue_files=None, extra=b""):
    body = b"H" + host + b"\nPuser\nJreport.txt\nNreport.txt\n"
    for name in queue_files or [b"dfA%03d" % number + host]:
        body += b"l" + name + b"\nU" + name + b"\n"
    return body + extra


def sub(code, data, name, end=b"\0"):
    return bytes([code]) + b"%d " % len(data) + name + b"\n" + data + end


CF1 = cf(1)
DF1 = b"Hello, printer.\nSecond line.\f"
JOB1 = sub(2, CF1, b"cfA001host") + sub(3, DF1, b"dfA001host")
sessions = {
    "job": [(0, b"\x02lp\n" + JOB1)],
    "job_data_first": [(0, b"\x02lp\n" + sub(3, DF1, b"dfA001host") + sub(2, CF1, b"cfA001host"))],
    "job_byte_pieces": [(0, bytes([c])) for c in b"\x02lp\n" + JOB1],
    "job_then_listings": [(0, b"\x02lp\n" + JOB1), (1, b"\x03lp\n"), (1, b"\x04lp user 1\n")],
    "count_2p63_cf": [(0, b"\x02lp\n\x029223372036854775807 cfA001h\nx")],
    "count_2p63_df": [(0, b"\x02lp\n\x039223372036854775807 dfA001h\nx")],
    "count_until_close_value": [(0, b"\x02lp\n" + sub(2, CF1, b"cfA001host") +
                                 b"\x03268435455 dfA001host\n" + DF1)],
    "count_zero_until_close": [(0, b"\x02lp\n" + sub(2, CF1, b"cfA001host") +
                                b"\x030 dfA001host\n" + DF1)],
    "count_without_byte_counting": [(0, b"\x02lp\n" + sub(2, CF1, b"cfA001host") +
                                     b"\x034000000000 dfA001host\n" + DF1)],
    "abort_after_files": [(0, b"\x02lp\n" + JOB1 + b"\x01\n")],
    "remove_during_transfer": [
        (0, b"\x02lp\n" + sub(2, cf(2), b"cfA002host") + b"\x03100 dfA002host\n" + b"a" * 10),
        (1, b"\x05lp root 2\n"),
        (1, b"\x02lp\n" + sub(2, cf(3), b"cfA003host") + b"\x0340 dfA003host\n"),
        (0, b"b" * 90 + b"\0"),
        (1, b"c" * 40 + b"\0"),
    ],
    "same_job_two_queues": [(0, b"\x02lp\n" + JOB1), (1, b"\x02anyqueue\n" + sub(2, CF1, b"cfA001host") +
                                                      sub(3, b"Other queue.\n", b"dfA001host"))],
    "crlf_queue_names": [(0, b"\x02lp\r\n" + JOB1), (1, b"\x03lp\r\n"), (1, b"\x04lp\r\n")],
    "name_config": [(0, b"\x02lp\n" + sub(3, b"PEvil\n", b"config") + sub(2, CF1, b"cfA001host"))],
    "name_status": [(0, b"\x02lp\n" + sub(3, b"2\n", b"status") + sub(2, b"Uconfig\n", b"status"))],
    "u_lines_config": [(0, b"\x02lp\n" + sub(2, cf(1, extra=b"Uconfig\nUstatus\nU../lp/config\n"),
                                             b"cfA001host") + sub(3, DF1, b"dfA001host"))],
    "nonzero_after_body": [(0, b"\x02lp\n" + sub(2, CF1, b"cfA001host", end=b"\x01") +
                            sub(3, DF1, b"dfA001host"))],
    "queue_name_space": [(0, b"\x02my queue\n" + JOB1), (1, b"\x03my queue\n"), (1, b"\x04lp  \n")],
    "queue_name_non_ascii": [(0, b"\x02k\xf6ln\n" + JOB1), (1, b"\x04k\xf6ln\n")],
    "remove_empty_agent": [(0, b"\x02lp\n" + sub(2, b"Hhost\nldfA001host\n", b"cfA001host")),
                           (1, b"\x05lp  1\n")],
    "print_waiting": [(0, b"\x01lp\n")],
    "data_only_then_drop": [(0, b"\x02lp\n" + sub(3, DF1, b"dfA009host")), (0, b"\x02lp\n\x03")],
}
for name, steps in sessions.items():
    write("connection", name, session(*steps))

# --- control files
controls = {
    "plain": CF1,
    "two_copies": cf(1, extra=b"ldfA001host\n"),
    "formats": b"Hhost\nPuser\nCclass\nLuser\nfdfA001host\npdfA002host\nodfA003host\n"
               b"UdfA001host\nUdfA002host\nNname\n",
    "unlink_outside": cf(1, extra=b"U../x\nU/etc/passwd\nUconfig\n"),
    "crlf": CF1.replace(b"\n", b"\r\n"),
    "long_line": b"Hhost\nJ" + b"x" * 300 + b"\nldfA001host\n",
    "no_newline": b"Hhost\nPuser\nldfA001host",
    "foreign_print_lines": cf(1, extra=b"lstatus\nlconfig\nldfA002host\nfdfA001other\n"),
    # Long inputs: a parse must cost their length once, not once per piece of a line.
    "long_line_1m": b"Hhost\nPuser\nJ" + b"x" * (1 << 20) + b"\nldfA001host\n",
    "long_line_without_end": b"ldfA001host\nN" + b"n" * (1 << 20),
    # Every 198-byte piece of the line starts with a print letter.
    "long_line_of_letters": b"ldfA001host\nN" + b"n" * 197 + (b"l" + b"x" * 197) * 5000 + b"\n",
    "just_over_the_limit": b"ldfA001host\nJ" + b"x" * (256 * 1024) + b"\n",
    "short_lines": b"ldfA001host\n" + b"N\nl\nU\nP\n" * 100000,
}
for name, data in controls.items():
    write("controlfile", name, data)

# --- queue configuration files, as the program writes them.
def config(fields, translation=None, eol=b"\n"):
    lines = [b"#Internal printer configuration file for Varnix W32 LPD"] + fields
    for i in range(256):
        out = (translation or {}).get(i, [i])
        lines.append(b"* %02x = " % i + b"".join(b"%02x " % v for v in out))
    return eol.join(lines) + eol


DEFAULTS = [b"PLaserJet", b"T70", b"L100", b"B70", b"FCourier New", b"S-17", b"W0", b"I0",
            b"A0", b"H0", b"C0", b"D", b"E0", b"G0", b"J0", b"K0", b"R0", b"M0", b"X0"]
write("queueconfig", "new_queue", config(DEFAULTS))
write("queueconfig", "new_queue_crlf", config(DEFAULTS, eol=b"\r\n"))
write("queueconfig", "translated", config(DEFAULTS[:-2] + [b"M1", b"X1"],
                                          {0x0A: [0x0D, 0x0A], 0x1A: [], 0x41: [0x61]}))
write("queueconfig", "edge_lines",
      b"PLaserJet\n* 0d = 0d 0a\n* 1a =\n* 100 = 41\n* 41 = 61 62 63 64 65 66\nA300\n"
      b"F" + b"x" * 100 + b"\nS-2147483649\nT 0x10\n*\n* -1 = 41\n")
# Long inputs: a parse must cost their length once.
write("queueconfig", "long_line_1m", config([b"P" + b"x" * (1 << 20)] + DEFAULTS[1:]))
write("queueconfig", "long_translation_line", b"* 41 = " + b"41 " * 400000 + b"\n")
write("queueconfig", "short_lines", b"T1\nP\n*\n\r\n" * 100000)

# --- mapping files: the distribution's, and the edge cases of the format.
for name in ["ebcdic52.map", "ebcdic52.ger", "ebcdic52.rus"]:
    with open(os.path.join(ROOT, "res", "ebcdic", name), "rb") as f:
        write("ebcdicmap", name, f.read())
write("ebcdicmap", "forms", b"# TN5250 ebcdic mapping file\nc1 41\nc1 A\nc1 a\nc1 4\n"
      b"1c1 41\nc1 141\n c1 41\n0xc1 0x41\nc1\n-1 41\nc1 \xe4\n" + b"#" * 100 + b"\nc2 42\n")

# --- SCS streams: the sheet's line count, a piece size, then the stream.
scs = {
    "hello": b"\xc8\x85\x93\x93\x96\x15",
    "positions": b"\x34\xc0\x0b\xc1\x34\xc8\x04\xc2\x34\xc4\x03\xc1\x25\x34\x4c\x03\xc1",
    "formats": b"\x2b\xc1\x03\x50\x40" + b"\xc1" * 100 + b"\x2b\xc2\x02\x42" + b"\x25" * 70,
    "parameters": b"\x2b\xd4\x04\x01\xc1\xc2\x2b\xfe\x05\x01\xc1\xc2\x2b\xc6\x04\x01\x02\x03\xc1"
                  b"\x2b\xd1\x06\x01\x02\x03\x04\x05\xc1",
    "transparent": b"\x35\x03\xc1\xc2\xc3\xc4\xc5\x35\x01\xc1\xc2\x03\x02\x1b\x45\xc1\x35\x00\xc1",
    "controls": b"\xc1\x19\xc2\x2b\x19\xc1\x03\x50\xc3\xc1\x0d\xc1\x16\xc1\x36\x05\xc2\x39\x0c\x3a"
                b"\xc1\x00\x09\x0a\x1a\x23\x6d\x01",
    "overstrike": b"\xc1\xc2\xc3\x0d\xc1\xc2\xc3\x15\xc1\x0d\xc1\x0d\xc1",
    "wide_positions": b"\x2b\xc1\x03\xff\x40\x34\xc0\xff\xc1\xc2\x34\xc4\xff\xc1\x34\x4c\xff\xc1",
    "cut_off_control": b"\xc1\x2b\xc1\x05\x50",
}
for name, data in scs.items():
    write("scsinterpreter", name, b"\x00\x07" + data)
write("scsinterpreter", "sheet_lines", b"\x05\x01" + b"\x2b\xc2\x02\x0a" + b"\xc1\x15" * 12)
