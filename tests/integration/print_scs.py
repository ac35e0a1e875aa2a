#!/usr/bin/env python3
"""AS/400 print data end to end: SCS streams in EBCDIC, sent by a real LPD client
(CUPS's lpd backend) to queues with `X1`, printed by `lpd --headless`.

  - raw: a queue on a private cupsd's raw queue; the CUPS output file holds exactly
    the ASCII printer text the SCS controls and the mapping file give;
  - pages: a queue on the built-in printer; the PDF's text, read back with
    pdftotext -bbox, stands at the columns and lines the controls chose, and an
    overstruck word reads once and is drawn in the bold font;
  - every country: for each mapping file in res/ebcdic, a server loading that file
    prints that country's own characters on both paths (the built-in printer: PDF
    pages and .prn bytes);
  - traffic log: the dump of the received data shows the converted characters in
    its EBCDIC column, and the raw path logs every byte it writes.

The EBCDIC bytes are made by glibc's iconv (the `iconv` program), the source the
mapping files were generated from; the expected text is the Unicode that went in,
so a wrong entry of a mapping file, a wrong code page on the page path or a wrong
control shows as a difference.  The raw case needs root and cupsd (else skipped).
"""
import os
import re
import subprocess
import unicodedata

import lpdharness
from lpdharness import Failure, Server, case, check, check_equal, need_tool, run, run_cases

# print_cups.py's helpers (config file writer, private cupsd, PDF line reader), without
# its cases: importing it registers them, and they are print_cups's to run.
_OWN_CASES = dict(lpdharness.CASES)
from print_cups import BACKEND, BUILTIN_PRINTER, CUPS_QUEUE, Cups, pdf_lines, write_config  # noqa: E402

lpdharness.CASES.clear()
lpdharness.CASES.update(_OWN_CASES)

PDFTOTEXT = "/usr/bin/pdftotext"
PDFFONTS = "/usr/bin/pdffonts"

# SCS controls.
NL = b"\x15"    # new line: LF CR on the raw path
LF = b"\x25"    # line feed
FF = b"\x0c"    # form feed
CR = b"\x0d"    # carriage return
BS = b"\x16"    # backspace
HT = b"\x05"    # tab
DROP = b"\x19"  # dropped in every state


def ahp(column):
    """Absolute horizontal position: the next character at `column` (1 = first)."""
    return b"\x34\xc0" + bytes([column])


def rhp(n):
    """Relative horizontal position: n - 1 columns on."""
    return b"\x34\xc8" + bytes([n])


def avp(line):
    """Absolute vertical position: the next character on `line` (1 = first)."""
    return b"\x34\xc4" + bytes([line])


def shf(width):
    """Set horizontal format: line width in columns (length 3, so one byte more follows)."""
    return b"\x2b\xc1\x03" + bytes([width]) + b"\x40"


def svf(lines):
    """Set vertical format: lines per page."""
    return b"\x2b\xc2\x02" + bytes([lines])


def iconv(text, to_code):
    """text in the code page `to_code`, converted by glibc's iconv."""
    p = subprocess.run(["iconv", "-f", "UTF-8", "-t", to_code], input=text.encode("utf-8"),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    if p.returncode != 0:
        raise Failure("iconv -t %s cannot convert %r: %s" % (to_code, text, p.stderr.decode()))
    return p.stdout


# The mapping files: extension, EBCDIC code page, code page of the mapped bytes, the
# queue's character set (`A`) for that code page, and a line of the country's own
# characters (those its code page places where the others have something else).
COUNTRIES = [
    ("map", "IBM037", "CP1252", 0, "US: ¢ ¬ ¦ | ! [ ] { } ^ ~ \\ ± µ §"),
    ("ita", "IBM280", "CP1252", 0, "Italia: à è é ì ò ù ç £ § ° [ ] { } # @"),
    ("ger", "IBM273", "CP1252", 0, "Deutsch: Ä Ö Ü ä ö ü ß § { } [ ] @ ~"),
    ("spa", "IBM284", "CP1252", 0, "España: Ñ ñ ¿ ¡ á é í ó ú ¨ [ ] # ¬"),
    ("fr", "IBM297", "CP1252", 0, "Français: à â ç é è ê ë î ï ô ù û £ § µ °"),
    ("uk", "IBM285", "CP1252", 0, "Britain: £5 $3 ¬ ¦ [ ] { } # @ ~"),
    ("fin", "IBM278", "CP1252", 0, "Suomi/Sverige: Å Ä Ö å ä ö É é Ü ü § #"),
    ("dk", "IBM277", "CP1252", 0, "Danmark/Norge: Æ Ø Å æ ø å ¤ # @ ¦"),
    ("ice", "IBM871", "CP1252", 0, "Ísland: Þ þ Ð ð Æ æ Ö ö Ý ý Á á"),
    ("rus", "IBM1025", "CP1251", 204, "Россия: Привет, Москва! Ёё Ъъ Щщ Жж Юю Яя"),
]


def map_file(ctx, ext):
    return os.path.join(ctx.source, "res", "ebcdic", "ebcdic52." + ext)


def send_with_backend(ctx, port, queue, data, title):
    """One job through CUPS's lpd backend, a real LPD client."""
    need_tool(BACKEND)
    path = ctx.write(title + ".scs", data)
    env = {"DEVICE_URI": "lpd://127.0.0.1:%d/%s?snmp=no" % (port, queue),
           "PATH": "/usr/bin:/bin", "CUPS_SERVERBIN": "/usr/lib/cups", "TMPDIR": ctx.tmp}
    p = run([BACKEND, "1", "joe", title, "1", "", path], timeout=60, env=env, cwd=ctx.tmp)
    check_equal(p.returncode, 0, "lpd backend exit code (stderr %s)" % p.err[-2000:])


def wait_printed(srv, queues, timeout=20):
    """Waits until the job sent to each queue has printed: its row says Completed, or
    the clean-up has already removed it from the spool (the backend returned, so the
    server had stored it)."""
    def printed(rows):
        for q in queues:
            stored = [n for n in os.listdir(srv.queue_dir(q)) if n.startswith("cf")]
            mine = [r for r in rows if r["queue"] == q]
            if stored and not (mine and all(r["state"] == "Completed" for r in mine)):
                return False
        return True
    srv.wait_rows(printed, timeout, "the jobs of %s to print" % ", ".join(queues))


def output_files(folder, ext):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(ext))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def builtin_queue(srv, queue, raw, charset=0):
    write_config(srv, queue, P=BUILTIN_PRINTER, R=1 if raw else 0, X=1, A=charset)


# A translation table that would show if it were applied to SCS data, to the EBCDIC
# bytes or to the text made of them: line feeds become CR LF, and both the ASCII and
# the EBCDIC "B" become "X".
TRANSLATION = {0x0A: "0d 0a", 0x42: "58", 0xC2: "58"}


def with_translation(srv, queue):
    """Switches the queue's translation on (M1) with TRANSLATION in its table."""
    path = os.path.join(srv.queue_dir(queue), "config")
    with open(path) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line == "M0":
            lines[i] = "M1"
        for code, out in TRANSLATION.items():
            if line == "* %02x = %02x " % (code, code):
                lines[i] = "* %02x = %s " % (code, out)
    with open(path, "w") as f:
        f.write("\n".join(lines))
    check("M1" in lines and all("* %02x = %s " % kv in lines for kv in TRANSLATION.items()),
          "translation lines in %s" % path)


# ---------------------------------------------------------------------------
# Raw path through CUPS.

def raw_stream():
    """(SCS stream, the printer text it must give) under the US file (IBM037)."""
    e = lambda text: iconv(text, "IBM037")  # noqa: E731
    pieces = [
        # New line: LF then CR.
        (e("Hello") + NL, b"Hello\n\r"),
        # Absolute horizontal position 11: blanks up to column 10.
        (e("Name:") + ahp(11) + e("Value") + NL, b"Name:     Value\n\r"),
        # Relative position 4 (three blanks), then a tab from column 5 to 9.
        (e("A") + rhp(4) + e("B") + HT + e("C") + NL, b"A   B    C\n\r"),
        # 0x19 is dropped; transparent data (count 3) is dropped whole, as is a format
        # control with its parameters; the underscore prints.
        (e("X") + DROP + e("Y") + b"\x35\x03\x1b\x45\x01" + e("Z")
         + b"\x2b\xd1\x06\x01\x02\x03\x04\x05" + e("snake_case") + NL, b"XYZsnake_case\n\r"),
        # Carriage return and backspace reach the printer as CR and BS.
        (e("over") + CR + e("OVER") + NL, b"over\rOVER\n\r"),
        (e("ab") + BS + e("c") + NL, b"ab\bc\n\r"),
        # Absolute vertical position 10 from line 7 (index 6): three line feeds.
        (avp(10) + e("line ten") + LF, b"\n\n\nline ten\n"),
        # A line feed keeps the column.
        (e("Bob") + LF + e("B") + NL, b"Bob\nB\n\r"),
        (FF, b"\f"),
        # Page length 3 and line width 20: the 30 characters wrap without added bytes,
        # and the new line that reaches line 3 is a form feed instead.
        (svf(3) + e("Page 2") + NL, b"Page 2\n\r"),
        (shf(20) + e("abcdefghijklmnopqrstuvwxyz0123") + NL,
         b"abcdefghijklmnopqrstuvwxyz0123\f"),
        (e("end") + NL, b"end\n\r"),
    ]
    return b"".join(p for p, _ in pieces), b"".join(w for _, w in pieces)


@case(timeout=120)
def raw_scs_through_cups(ctx):
    """An SCS job from CUPS's lpd backend to a raw SCS queue on a CUPS raw queue: CUPS
    receives the ASCII printer text, byte for byte."""
    need_tool(BACKEND)
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port(), queues=("as400",),
                 settings={"ebcdic_name": map_file(ctx, "map")})
    write_config(srv, "as400", P=CUPS_QUEUE, R=1, X=1)
    with_translation(srv, "as400")  # not applied to SCS data
    srv.start()
    data, want = raw_stream()
    send_with_backend(ctx, srv.port, "as400", data, "scs-raw")
    out = cups.wait_output(len(want))
    check_equal(out, want, "bytes CUPS received")
    wait_printed(srv, ["as400"])
    srv.stop()


# ---------------------------------------------------------------------------
# Page path on the built-in printer.

def word_boxes(pdf):
    """[(page, text, xMin, yMin, xMax)] of every word pdftotext -bbox finds."""
    out = run([PDFTOTEXT, "-bbox", pdf, "-"], timeout=30, check_rc=0).out
    words = []
    for n, page in enumerate(out.split("<page ")[1:]):
        for x0, y0, x1, w in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" '
                                        r'xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>', page):
            words.append((n, w, float(x0), float(y0), float(x1)))
    return words


def fonts_of(pdf):
    """The font names pdffonts lists."""
    out = run([PDFFONTS, pdf], timeout=30, check_rc=0).out.splitlines()[2:]
    return [line.split()[0] for line in out if line.strip()]


PAGE_LINES = ["SCS page report", "Name: Value", "Total BOLD", "after bold"]


def page_stream():
    e = lambda text: iconv(text, "IBM037")  # noqa: E731
    return (e("SCS page report") + NL
            + e("Name:") + ahp(11) + e("Value") + NL
            # "BOLD" printed again on the same spot: the second time in bold.
            + e("Total BOLD") + CR + ahp(7) + e("BOLD") + NL
            + e("after bold") + NL
            + avp(10) + e("line ten") + NL
            + FF + e("second page") + NL
            # Two lines per page: the page after "more" is full, so the next character
            # starts page 3; there a line width of 10 wraps the 15 characters.
            + svf(2) + e("more") + NL
            + shf(10) + e("abcdefghijKLMNO") + NL
            # Form feeds at the end add no empty page.
            + FF + FF)


@case(timeout=60)
def scs_pages_on_the_builtin_printer(ctx):
    """SCS data on a page queue of the built-in printer: the PDF holds each line at its
    line and column, in order; the overstruck word reads once and is drawn in bold."""
    need_tool(PDFTOTEXT)
    need_tool(PDFFONTS)
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), queues=("as400",),
                 settings={"output_dir": folder, "ebcdic_name": map_file(ctx, "map")})
    builtin_queue(srv, "as400", raw=False)
    with_translation(srv, "as400")  # not applied to SCS data
    srv.start()
    send_with_backend(ctx, srv.port, "as400", page_stream(), "scs-pages")
    wait_printed(srv, ["as400"])
    pdfs = output_files(folder, ".pdf")
    check_equal(len(pdfs), 1, "PDF files written")
    pages = pdf_lines(pdfs[0])
    check_equal([[t for t, _, _ in p] for p in pages],
                [PAGE_LINES + ["line ten"], ["second page", "more"], ["abcdefghij", "KLMNO"]],
                "lines of each page in order (trailing form feeds add no page)")

    ys = [y for _, _, y in pages[0]]
    step = ys[1] - ys[0]
    check(step > 1, "lines go down the page: %r" % ys)
    for i, y in enumerate(ys[:len(PAGE_LINES)]):
        check(abs(y - (ys[0] + i * step)) < 0.3, "line %d at y=%.2f, want one line height "
              "(%.2f) below the one before: %r" % (i, y, step, ys))
    check(abs(ys[-1] - (ys[0] + 9 * step)) < 0.3,
          "the absolute vertical position puts 'line ten' on line 10: %r" % ys)
    for n, page in enumerate(pages[1:], 2):
        check(abs(page[0][2] - ys[0]) < 0.1 and abs(page[1][2] - (ys[0] + step)) < 0.3,
              "page %d's lines are its first two: %r" % (n, page))
    xs = [x for p in pages for _, x, _ in p]
    check(max(xs) - min(xs) < 0.3, "every line starts at the left margin: %r" % xs)

    words = word_boxes(pdfs[0])
    first = [w for w in words if w[1] == "SCS"][0]
    column = (first[4] - first[2]) / 3
    value = [w for w in words if w[1] == "Value"][0]
    check(abs(value[2] - (first[2] + 10 * column)) < 0.3,
          "'Value' at column 10: x=%.2f, want %.2f" % (value[2], first[2] + 10 * column))
    bold = [w for w in words if w[1] == "BOLD"]
    check_equal(len(bold), 1, "words 'BOLD' pdftotext reads (drawn twice on one spot)")
    check(abs(bold[0][2] - (first[2] + 6 * column)) < 0.3, "'BOLD' at column 6: %r" % (bold,))
    fonts = fonts_of(pdfs[0])
    check(any("Bold" in f for f in fonts) and any("Bold" not in f for f in fonts),
          "the PDF uses a regular and a bold font: %r" % fonts)
    srv.stop()


# ---------------------------------------------------------------------------
# Every country's mapping file, on both paths.

# Every byte from 0x40 up prints in the text state; the raw job carries them all.
ALL_PRINTABLE = bytes(range(0x40, 0x100))


def expected_raw(ebcdic, target, codes):
    """What each EBCDIC byte prints as on the raw path: its character in the target
    code page as iconv converts it; a byte iconv reads as a control character prints as
    a blank, and IBM285's overline as the macron."""
    p = subprocess.run(["iconv", "-f", ebcdic, "-t", "UTF-8"], input=bytes(codes),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    chars = p.stdout.decode("utf-8")
    check(p.returncode == 0 and len(chars) == len(codes), "iconv -f %s: %r" % (ebcdic, chars))
    shown = "".join(" " if unicodedata.category(c) == "Cc" else "\u00af" if c == "\u203e" else c
                    for c in chars)
    return iconv(shown, target)


def pdf_text_lines(pdf):
    """The text lines of the first page as pdftotext -raw reads them, without the
    blanks at their ends (which pdftotext does not keep)."""
    out = run([PDFTOTEXT, "-raw", pdf, "-"], timeout=30, check_rc=0).out
    return [line.strip(" \u00a0") for line in out.split("\f")[0].split("\n") if line]


def country_case(ext, ebcdic, target, charset, national):
    def run_country(ctx):
        need_tool(PDFTOTEXT)
        lines = [national, "ebcdic52.%s via %s" % (ext, ebcdic)]
        rows = [ALL_PRINTABLE[i:i + 64] for i in range(0, len(ALL_PRINTABLE), 64)]
        data = b"".join(iconv(t, ebcdic) + NL for t in lines) + b"".join(r + NL for r in rows)
        want = [iconv(t, target) for t in lines] + [expected_raw(ebcdic, target, r) for r in rows]
        folder = ctx.path("LPD-Output")
        srv = Server(ctx, ctx.port(), queues=("pages", "raw"),
                     settings={"output_dir": folder, "ebcdic_name": map_file(ctx, ext)})
        builtin_queue(srv, "pages", raw=False, charset=charset)
        builtin_queue(srv, "raw", raw=True)
        srv.start()
        send_with_backend(ctx, srv.port, "pages", data, "pages-" + ext)
        send_with_backend(ctx, srv.port, "raw", data, "raw-" + ext)
        wait_printed(srv, ["pages", "raw"])

        prns = output_files(folder, ".prn")
        check_equal(len(prns), 1, ".prn files written")
        got = read(prns[0])
        want_raw = b"".join(w + b"\n\r" for w in want)
        if got != want_raw:
            raise Failure("raw output under ebcdic52.%s:\n got  %r\n want %r\n as text %r"
                          "\n differing bytes (output index, got, want): %r"
                          % (ext, got, want_raw, got.decode(target.lower(), "replace"),
                             [(i, a, b) for i, (a, b) in enumerate(zip(got, want_raw)) if a != b]))

        pdfs = output_files(folder, ".pdf")
        check_equal(len(pdfs), 1, "PDF files written")
        # The page path draws the mapped bytes in the queue's code page (A): Unicode
        # as iconv reads the target code page.
        want_text = [w.decode(target.lower()).strip(" \u00a0") for w in want]
        check_equal(pdf_text_lines(pdfs[0]), want_text,
                    "text pdftotext reads under ebcdic52.%s" % ext)
        check_equal([t for t, _, _ in pdf_lines(pdfs[0])[0][:len(lines)]], lines,
                    "the national lines, word by word, under ebcdic52.%s" % ext)
        srv.stop()

    run_country.__name__ = "country_" + ext
    run_country.__doc__ = ("ebcdic52.%s (%s): national characters on the page and raw paths"
                           % (ext, ebcdic))
    return case(timeout=60)(run_country)


for _country in COUNTRIES:
    country_case(*_country)


# ---------------------------------------------------------------------------
# Traffic log.

def dumps(log, tag):
    """[(bytes, EBCDIC column, text column)] of every dump with the direction tag `tag`."""
    out = []
    cur = None
    for line in log.split(b"\n"):
        if re.match(rb"^(HOST|LPD) 1\.0 -- \d\d:\d\d:\d\d\.\d+$", line):
            cur = (bytearray(), bytearray(), bytearray()) if line.startswith(tag + b" ") else None
            if cur is not None:
                out.append(cur)
            continue
        if not line or line.startswith(b"-- "):
            cur = None
            continue
        if cur is None:
            continue
        hexpart = line[:48]
        n = len(hexpart.split())
        check(n >= 1 and line[48:52] == b"    ", "malformed dump line %r" % line)
        cur[0].extend(bytes.fromhex(hexpart.decode()))
        cur[1].extend(line[52:52 + n])
        check_equal(line[52 + n:56 + n], b"    ", "separator after the EBCDIC column")
        cur[2].extend(line[56 + n:])
        check_equal(len(line), 56 + 2 * n, "length of dump line %r" % line)
    return [(bytes(b), bytes(c), bytes(t)) for b, c, t in out]


@case(timeout=60)
def traffic_log_shows_the_ebcdic_column(ctx):
    """log_enable=1 under the German file: the dump of the received SCS data shows
    its characters converted in the EBCDIC column, and the raw path logs each byte
    it writes with its column and line."""
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), queues=("as400",), log=True,
                 settings={"output_dir": folder, "ebcdic_name": map_file(ctx, "ger")})
    builtin_queue(srv, "as400", raw=True)
    srv.start()
    text = "Grüße aus Köln: {Maß} [Öl] @ÄÜ"
    data = iconv(text, "IBM273") + NL + iconv("zwei", "IBM273") + NL
    send_with_backend(ctx, srv.port, "as400", data, "scs-log")
    wait_printed(srv, ["as400"])
    srv.stop()
    log = read(srv.logname)

    # All bytes received, in order, with their EBCDIC column, whatever the reads were.
    host = dumps(log, b"HOST")
    got = b"".join(b for b, _, _ in host)
    column = b"".join(c for _, c, _ in host)
    check_equal(b"".join(t for _, _, t in host),
                bytes(b if b >= 32 else ord(".") for b in got), "text column of the dumps")
    check(data in got, "the data file's bytes among the bytes received: %r" % got)
    at = got.index(data)
    # Each control maps to a blank in the file, so NL shows as a blank, not '.'.
    want = (iconv(text, "CP1252") + b" " + b"zwei" + b" ")
    check_equal(column[at:at + len(data)], want, "EBCDIC column of the data file's bytes")

    values = re.findall(rb"^-- \d\d:\d\d:\d\d\.\d+ \(x=(\d+),y=(\d+), value ([0-9a-f]{2})\)$",
                        log, re.M)
    printed = read(output_files(folder, ".prn")[0])
    want_out = iconv(text, "CP1252") + b"\n\r" + b"zwei\n\r"
    check_equal(printed, want_out, "raw output")
    check_equal(bytes(int(v, 16) for _, _, v in values), want_out, "bytes the log says were sent")
    n = len(iconv(text, "CP1252"))
    check_equal([(int(x), int(y)) for x, y, _ in values[:2]], [(0, 0), (1, 0)],
                "position of the first two characters")
    check_equal([(int(x), int(y)) for x, y, _ in values[n:n + 2]], [(0, 1), (0, 1)],
                "position logged with the LF CR of the new line")


if __name__ == "__main__":
    run_cases()
