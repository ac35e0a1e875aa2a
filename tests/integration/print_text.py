#!/usr/bin/env python3
"""Text jobs of today's hosts end to end: UTF-8 and Latin-1 files sent over LPD to page
queues of the built-in printer under each text encoding, read back from the PDF with
pdftotext, and a long line on a wrapping queue.

A queue without a `U` line prints each byte as a character of the font's code page, as
it always did; `U1` prints UTF-8; `U2` (new queues) chooses UTF-8 only for valid UTF-8
with characters beyond ASCII.  Characters the text font lacks (CJK here) come from a
fallback face, which pdffonts lists.
"""
import os
import shutil
import signal

from lpdharness import (send_raw_job, BUILTIN_PRINTER, Failure, RawClient, Server, case, check,
                        check_equal, control_file, hostname, need_tool, run, run_cases,
                        wait_for, write_config)

PDFTOTEXT = "/usr/bin/pdftotext"
PDFFONTS = "/usr/bin/pdffonts"

UTF8_TEXT = "Grüße aus Köln, café\nПривет, мир\n中文打印 テスト\n"
LATIN1_TEXT = "Grüße aus Köln, café\n"


def send(port, queue, data, number):
    send_raw_job(port, queue, number, data, "text%d.txt" % number)


def pdfs(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".pdf"))


def text_of(pdf, *options):
    p = run([PDFTOTEXT] + list(options) + ["-enc", "UTF-8", pdf, "-"], timeout=30, check_rc=0)
    return p.out if isinstance(p.out, str) else p.out.decode("utf-8")


@case(timeout=120)
def encodings_on_the_builtin_printer(ctx):
    """Each row: queue fields, the job's bytes, the text pdftotext reads back."""
    need_tool(PDFTOTEXT)
    need_tool(PDFFONTS)
    folder = ctx.path("LPD-Output")
    rows = [
        ("old", {}, UTF8_TEXT.encode(), None),  # no U line: the code page's characters
        ("utf8", {"U": 1}, UTF8_TEXT.encode(), UTF8_TEXT),
        ("auto", {"U": 2}, UTF8_TEXT.encode(), UTF8_TEXT),
        ("autolatin", {"U": 2}, LATIN1_TEXT.encode("latin-1"), LATIN1_TEXT),
        ("cplatin", {}, LATIN1_TEXT.encode("latin-1"), LATIN1_TEXT),
    ]
    srv = Server(ctx, ctx.port(), queues=tuple(r[0] for r in rows),
                 settings={"output_dir": folder})
    for queue, fields, _, _ in rows:
        write_config(srv, queue, P=BUILTIN_PRINTER, **fields)
    srv.start()
    for n, (queue, _, data, want) in enumerate(rows, 1):
        before = set(pdfs(folder))
        send(srv.port, queue, data, n)
        wait_for(lambda: len(set(pdfs(folder)) - before) == 1, 20, "the PDF of " + queue)
        pdf = (set(pdfs(folder)) - before).pop()
        got = text_of(pdf, "-layout")
        if want is None:
            # Each UTF-8 byte as a CP1252 character: the specified behaviour of queues
            # whose config file has no U line.
            check("GrÃ¼ÃŸe" in got, "%s: the bytes as CP1252 characters: %r" % (queue, got))
            check("Привет" not in got, "%s: no UTF-8 decoding: %r" % (queue, got))
            continue
        for line in want.splitlines():
            check(line in got, "%s: %r in the PDF's text %r" % (queue, line, got))
        if "中" in want:
            # The text font and the face that fontconfig gives for the CJK characters
            # (TrueType or CFF: Noto Sans CJK is CFF).
            fonts = run([PDFFONTS, pdf], timeout=30, check_rc=0).out
            faces = {l.split()[0].split("+")[-1] for l in fonts.splitlines()
                     if "CID TrueType" in l or "CID Type 0C" in l}
            check(len(faces) >= 2, "%s: a second face for the CJK characters: %s"
                  % (queue, fonts))


@case(timeout=120)
def long_lines_wrap_or_are_cut(ctx):
    """A 300-character line: N1 prints all of it over several lines inside the sheet;
    a queue without an N line draws it as one line, which the paper's edge cuts."""
    need_tool(PDFTOTEXT)
    folder = ctx.path("LPD-Output")
    line = "".join("w%03d" % i for i in range(75))  # 300 characters, no blanks
    srv = Server(ctx, ctx.port(), queues=("wrap", "cut"), settings={"output_dir": folder})
    write_config(srv, "wrap", P=BUILTIN_PRINTER, U=2, N=1)
    write_config(srv, "cut", P=BUILTIN_PRINTER)
    srv.start()
    for n, queue in enumerate(("wrap", "cut"), 1):
        before = set(pdfs(folder))
        send(srv.port, queue, (line + "\nafter\n").encode(), n)
        wait_for(lambda: len(set(pdfs(folder)) - before) == 1, 20, "the PDF of " + queue)
        pdf = (set(pdfs(folder)) - before).pop()
        got = [l.strip() for l in text_of(pdf, "-nopgbrk").splitlines() if l.strip()]
        if queue == "wrap":
            check(len(got) >= 4, "wrapped pieces and the next line: %r" % got)
            check_equal("".join(got[:-1]), line, "the wrapped pieces joined")
            check_equal(got[-1], "after", "the next line after the pieces")
        else:
            # pdftotext reads what lies on the sheet: the line up to the paper's edge.
            check_equal(len(got), 2, "one line, then the next: %r" % got)
            check(line.startswith(got[0]) and 40 < len(got[0]) < len(line),
                  "the line cut at the paper's edge: %r" % got[0])
            check_equal(got[1], "after", "the next line")


FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>%s</dir>
  <selectfont><rejectfont>%s</rejectfont></selectfont>
</fontconfig>
"""
CJK_FACE = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"


@case(timeout=120)
def font_installed_while_running_is_found_after_reload(ctx):
    """The machine's fonts without its CJK faces, and a font folder of the user's own:
    a job with CJK text prints them as gaps; the CJK face copied into the folder is
    used by the next job once SIGHUP has made the server read the fonts again."""
    need_tool(PDFTOTEXT)
    need_tool(PDFFONTS)
    if not os.path.exists(CJK_FACE):
        raise Failure("no CJK face %s: run scripts/install-deps.sh" % CJK_FACE)
    folder = ctx.path("LPD-Output")
    mine = ctx.path("my-fonts")
    os.makedirs(mine)
    cjk = run(["fc-list", ":charset=4e2d", "file"], timeout=30, check_rc=0).out
    globs = "".join("<glob>%s</glob>" % l.split(":")[0].strip()
                    for l in cjk.splitlines() if l.strip())
    conf = ctx.write("fonts.conf", (FONTS_CONF % (mine, globs)).encode())
    srv = Server(ctx, ctx.port(), queues=("utf8",), settings={"output_dir": folder})
    srv.env["FONTCONFIG_FILE"] = conf
    write_config(srv, "utf8", P=BUILTIN_PRINTER, U=1)
    srv.start()

    def job(n):
        before = set(pdfs(folder))
        send(srv.port, "utf8", "Grüße 中文 ok\n".encode(), n)
        wait_for(lambda: len(set(pdfs(folder)) - before) == 1, 20, "the PDF of job %d" % n)
        pdf = (set(pdfs(folder)) - before).pop()
        fonts = run([PDFFONTS, pdf], timeout=30, check_rc=0).out
        faces = {l.split()[0].split("+")[-1] for l in fonts.splitlines()
                 if "CID TrueType" in l}
        return text_of(pdf), faces

    text, faces = job(1)
    check("Grüße" in text and "ok" in text, "the text font's characters: %r" % text)
    check("中文" not in text, "no face for the CJK characters yet: %r" % text)
    check_equal(len(faces), 1, "the text font alone: %s" % faces)

    shutil.copy(CJK_FACE, mine)
    text, faces = job(2)
    check("中文" not in text, "the fonts are read again only at a reload: %r" % text)

    srv.proc.send_signal(signal.SIGHUP)
    wait_for(lambda: "Settings read again" in srv.stderr(), 10, "the reload")
    text, faces = job(3)
    check("Grüße 中文 ok" in text, "the CJK characters from the installed face: %r" % text)
    check_equal(len(faces), 2, "the text font and the installed face: %s" % faces)
    srv.stop()


if __name__ == "__main__":
    run_cases()
