#!/usr/bin/env python3
"""Every script printed as its readers expect, end to end: text jobs in Arabic, Hebrew,
Devanagari and with combining marks sent over LPD to queues of the built-in printer, in
UTF-8 and in the Windows Hebrew and Arabic code pages.

Each PDF is read back twice. pdftotext must return the line's characters in their
logical order. The page rendered by pdftoppm must match, within a pixel tolerance, the
same line drawn by HarfBuzz's own hb-view in the same face at the same size (the face
pdffonts names, found again through fontconfig): both are rasterised by poppler, so a
correct page differs only where glyph positions round differently. The tolerance is
checked to reject the faults shaping mends: Arabic letters unjoined, Hebrew drawn left
to right, the Devanagari i-vowel after its consonant, a mark beside its letter.
"""
import os

from lpdharness import (send_raw_job, BUILTIN_PRINTER, Failure, RawClient, Server, case, check,
                        check_equal, control_file, hostname, need_tool, run, run_cases,
                        wait_for, write_config)

PDFTOTEXT = "/usr/bin/pdftotext"
PDFTOPPM = "/usr/bin/pdftoppm"
PDFFONTS = "/usr/bin/pdffonts"
HB_VIEW = "/usr/bin/hb-view"

EM = 71  # dots: the queues' font height S17 is an em of 71 dots at 600 dpi

# Each row: name, the line, the wrong renderings a reader would not accept (hb-view
# options and the text they draw).
SCRIPTS = [
    ("arabic", "مرحبا بالعالم",
     [("unjoined", ["--features=-init,-medi,-fina,-rlig,-calt,-liga"], "مرحبا بالعالم"),
      ("left to right", ["--direction=ltr"], "مرحبا بالعالم")]),
    ("hebrew", "שלום עולם",
     [("reversed", ["--direction=ltr"], "שלום עולם")]),
    ("devanagari", "क्षत्रिय हिन्दी",
     [("i-vowel after its consonant", ["--script=Latn"], "क्षत्रिय हिन्दी")]),
    ("marks", "cafe\u0301 nai\u0308ve n\u0303o",
     [("spacing marks", [], "cafe\u00b4 nai\u00a8ve n~o")]),
]

def send(port, queue, data, number):
    send_raw_job(port, queue, number, data, "script%d.txt" % number)


def pdfs(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".pdf"))


def print_job(srv, folder, queue, data, number):
    before = set(pdfs(folder))
    send(srv.port, queue, data, number)
    wait_for(lambda: len(set(pdfs(folder)) - before) == 1, 30, "the PDF of " + queue)
    return (set(pdfs(folder)) - before).pop()


# The direction marks pdftotext puts around a right-to-left line (U+202B ... U+202C).
BIDI_MARKS = dict.fromkeys([0x200E, 0x200F] + list(range(0x202A, 0x202F))
                           + list(range(0x2066, 0x206A)))


def text_of(pdf):
    p = run([PDFTOTEXT, "-enc", "UTF-8", pdf, "-"], timeout=30, check_rc=0)
    out = p.out if isinstance(p.out, str) else p.out.decode("utf-8")
    out = out.translate(BIDI_MARKS)
    return [l.strip() for l in out.splitlines() if l.strip()]


def faces_of(pdf):
    """The embedded faces' PostScript names, without their subset tags."""
    out = run([PDFFONTS, pdf], timeout=30, check_rc=0).out
    names = []
    for line in out.splitlines()[2:]:
        name = line.split()[0].split("+")[-1]
        if name not in names:
            names.append(name)
    return names


def face_file(ps_name):
    out = run(["fc-list", ":postscriptname=" + ps_name, "file"], timeout=30, check_rc=0).out
    files = [l.split(":")[0].strip() for l in out.splitlines() if l.strip()]
    if not files:
        raise Failure("no font file for %s" % ps_name)
    return sorted(files)[0]


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # P5 width height maxval
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:pos + width * height]


def ink(image, threshold=128):
    """The dark pixels of a grey image, as a set of (x, y) from their bounding box's top
    left corner, and the box's size."""
    width, height, pixels = image
    points = [(i % width, i // width) for i, v in enumerate(pixels) if v < threshold]
    if not points:
        return set(), (0, 0)
    x0 = min(p[0] for p in points)
    y0 = min(p[1] for p in points)
    x1 = max(p[0] for p in points)
    y1 = max(p[1] for p in points)
    return {(x - x0, y - y0) for x, y in points}, (x1 - x0 + 1, y1 - y0 + 1)


def render(ctx, pdf, dpi, name):
    base = ctx.path(name)
    run([PDFTOPPM, "-r", str(dpi), "-gray", "-singlefile", pdf, base], timeout=60, check_rc=0)
    return read_pgm(base + ".pgm")


def reference(ctx, face, text, options, name):
    """hb-view's drawing of the line, em EM points in a PDF, rendered at 72 dpi: an em of
    EM pixels, as the printed page at 600 dpi."""
    pdf = ctx.path(name + ".pdf")
    run([HB_VIEW, "--font-size=%d" % EM, "--margin=0", "-O", "pdf", "-o", pdf] + options
        + [face, text], timeout=30, check_rc=0)
    return render(ctx, pdf, 72, name)


def mismatch(a, b):
    """The share of ink pixels of either drawing with no ink of the other within one
    pixel; 1 when their boxes differ by more than two pixels either way."""
    (pa, sa), (pb, sb) = a, b
    if not pa or not pb or abs(sa[0] - sb[0]) > 2 or abs(sa[1] - sb[1]) > 2:
        return 1.0

    def near(p, other):
        x, y = p
        return any((x + dx, y + dy) in other for dx in (-1, 0, 1) for dy in (-1, 0, 1))

    lost = sum(1 for p in pa if not near(p, pb)) + sum(1 for p in pb if not near(p, pa))
    return lost / (len(pa) + len(pb))


TOLERANCE = 0.05  # of the ink: what rounding of glyph positions to whole dots costs


def check_rendering(ctx, pdf, name, face, text, wrongs):
    page = ink(render(ctx, pdf, 600, name + "-page"))
    right = mismatch(page, ink(reference(ctx, face, text, [], name + "-ref")))
    check(right <= TOLERANCE, "%s: the page differs from hb-view's drawing of %r by %.3f"
          % (name, text, right))
    for label, options, wrong_text in wrongs:
        wrong = mismatch(page, ink(reference(ctx, face, wrong_text, options,
                                             name + "-" + label.replace(" ", "-"))))
        check(wrong > TOLERANCE, "%s: the tolerance tells the page from a drawing %s (%.3f)"
              % (name, label, wrong))
        print("%s: differs from hb-view by %.3f, from a drawing %s by %.3f"
              % (name, right, label, wrong))
    return right


def setup(ctx, queues):
    for tool in (PDFTOTEXT, PDFTOPPM, PDFFONTS, HB_VIEW):
        need_tool(tool)
    folder = ctx.path("LPD-Output")
    srv = Server(ctx, ctx.port(), queues=tuple(q for q, _ in queues),
                 settings={"output_dir": folder})
    for queue, fields in queues:
        write_config(srv, queue, P=BUILTIN_PRINTER, S=17, **fields)
    srv.start()
    return srv, folder


@case(timeout=240)
def utf8_scripts_print_shaped(ctx):
    """One UTF-8 job a script: its text back in logical order, its page as hb-view
    draws the line in the face that printed it."""
    # Courier New is Liberation Mono, whose fixed pitch puts each glyph on a whole dot
    # as unshaped lines do: the marks are printed in a proportional face, placed where
    # HarfBuzz puts them, to be compared with hb-view.
    srv, folder = setup(ctx, [("utf8", {"U": 1}), ("sans", {"U": 1, "F": "DejaVu Sans"})])
    for n, (name, line, wrongs) in enumerate(SCRIPTS, 1):
        queue = "sans" if name == "marks" else "utf8"
        pdf = print_job(srv, folder, queue, (line + "\n").encode(), n)
        check_equal(text_of(pdf), [line], "%s: the text read back" % name)
        faces = faces_of(pdf)
        # The line's own face: the fallback face for the script, else the text font.
        face = face_file(faces[-1])
        check_rendering(ctx, pdf, name, face, line, wrongs)
    srv.stop()


@case(timeout=120)
def mixed_lines_in_visual_order(ctx):
    """Numbers and Latin inside right-to-left lines, a right-to-left run inside a Latin
    line: the words stand on the page in the order the bidirectional algorithm gives
    (pdftotext -bbox, left to right), a right-to-left line ends at the right edge of
    the printable area, and a Latin line with a right-to-left run reads back as typed
    (pdftotext -raw; poppler's own reordering of right-to-left lines with numbers or
    Latin in them is a guess of its own, so those are judged by their words' places)."""
    srv, folder = setup(ctx, [("utf8", {"U": 1})])
    # Each row: the line, its words left to right on the page.
    rows = [
        ("שלום 123 abc", ["abc", "123", "שלום"]),
        ("السعر 25 دولار", ["دولار", "25", "السعر"]),
        ("סך 1,234.50 ש\"ח", ["ש\"ח", "1,234.50", "סך"]),
        ("abc שלום def", ["abc", "שלום", "def"]),
        ("Price 25 שקל today", ["Price", "25", "שקל", "today"]),
    ]
    pdf = print_job(srv, folder, "utf8", ("\n".join(r[0] for r in rows) + "\n").encode(), 1)
    bbox = run([PDFTOTEXT, "-bbox", pdf, "-"], timeout=30, check_rc=0).out
    page_width = float(bbox.split('<page width="')[1].split('"')[0])
    words = []  # (line top, xMin, xMax, text), lines told apart by their baselines
    for line in bbox.splitlines():
        if "<word" not in line:
            continue
        attr = lambda name: float(line.split(name + '="')[1].split('"')[0])
        text = line.split(">")[1].split("<")[0].replace("&quot;", '"')
        words.append((attr("yMax"), attr("xMin"), attr("xMax"), text))
    lines = []
    for w in sorted(words):
        if lines and abs(lines[-1][0][0] - w[0]) < 3:
            lines[-1].append(w)
        else:
            lines.append([w])
    check_equal(len(lines), len(rows), "lines on the page: %r" % words)
    for (text, order), got in zip(rows, lines):
        got = sorted(got, key=lambda w: w[1])
        # A right-to-left word's characters come out as drawn, left to right.
        check_equal([sorted(w[3]) for w in got], [sorted(w) for w in order],
                    "%r: the words left to right: %r" % (text, [w[3] for w in got]))
        rtl = text[0] not in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
        if rtl:
            check(abs(got[-1][2] - (page_width - 0)) < page_width * 0.02,
                  "%r ends at the right edge: %r" % (text, got[-1]))
        else:
            check_equal(round(got[0][1] * 600 / 72), 100, "%r at the left margin" % text)
    raw = run([PDFTOTEXT, "-raw", "-enc", "UTF-8", pdf, "-"], timeout=30, check_rc=0).out
    raw = [l.strip() for l in raw.translate(BIDI_MARKS).splitlines() if l.strip()]
    for text, _ in rows[3:]:
        check(text in raw, "%r read back as typed: %r" % (text, raw))
    srv.stop()


@case(timeout=240)
def code_page_hebrew_and_arabic_print_shaped(ctx):
    """Hebrew and Arabic in their Windows code pages (the queue's character set 177 is
    Windows 1255, 178 Windows 1256; ISO 8859-8 has its letters where Windows 1255 does):
    a fallback face draws them, shaped, in logical order, where they printed as boxes."""
    rows = [
        ("hebrew", 177, "cp1255", "שלום עולם"),
        ("hebrew", 177, "iso8859_8", "שלום עולם"),
        ("arabic", 178, "cp1256", "مرحبا بالعالم"),
    ]
    wrongs = dict((name, w) for name, _, w in SCRIPTS)
    srv, folder = setup(ctx, [("hebrew", {"A": 177}), ("arabic", {"A": 178})])
    for n, (queue, _, codec, line) in enumerate(rows, 1):
        pdf = print_job(srv, folder, queue, (line + "\n").encode(codec), n)
        check_equal(text_of(pdf), [line], "%s: the text read back" % codec)
        face = face_file(faces_of(pdf)[-1])
        check_rendering(ctx, pdf, codec, face, line, wrongs[queue])
    srv.stop()


@case(timeout=240)
def cups_page_path_prints_the_same(ctx):
    """The same jobs on a page-mode queue of a private CUPS daemon: the PDF that reaches
    CUPS reads back and renders as the built-in printer's does."""
    from print_cups import CUPS_QUEUE, Cups
    for tool in (PDFTOTEXT, PDFTOPPM, PDFFONTS, HB_VIEW):
        need_tool(tool)
    cups = Cups(ctx)
    srv = Server(ctx, ctx.port(), queues=("utf8",))
    write_config(srv, "utf8", P=CUPS_QUEUE, R=0, U=1, S=17)
    srv.start()
    done = 0
    for n, (name, line, wrongs) in enumerate(SCRIPTS, 1):
        if name == "marks":
            continue  # (needs a proportional face: the built-in printer's case has it)
        send(srv.port, "utf8", (line + "\n").encode(), n)
        out = cups.wait_output(done + 1000)
        pdf = ctx.write("cups-%s.pdf" % name, out[done:])
        done = len(out)
        check(out[len(out) - len(open(pdf, "rb").read()):].startswith(b"%PDF-"),
              "%s: CUPS received a PDF" % name)
        check_equal(text_of(pdf), [line], "%s: the text read back" % name)
        check_rendering(ctx, pdf, "cups-" + name, face_file(faces_of(pdf)[-1]), line, wrongs)
    srv.stop()


if __name__ == "__main__":
    run_cases()
