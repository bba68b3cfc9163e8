#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the manual as a PDF file from its text.

    make_manual.py TEXT PDF

The text is paragraphs separated by blank lines; a line starting with "# "
is the title, "## " a heading. The PDF is A4, Helvetica in the standard
encoding (the text must be ASCII), one text object per page.
"""
import sys

PAGE_W, PAGE_H = 595, 842
MARGIN = 64
SIZES = {"title": 22, "heading": 14, "body": 11}
LEADING = {"title": 30, "heading": 20, "body": 15}
FONTS = {"title": "F2", "heading": "F2", "body": "F1"}
# Helvetica's advance widths (1/1000 em) of the ASCII characters 32-126.
WIDTHS = [278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
          556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
          722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
          278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
          556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584]
# Bold is wider; measuring with 1.08 times the regular widths keeps
# headings inside the margin.
BOLD = 1.08


def width(text, size, bold):
    w = sum(WIDTHS[ord(c) - 32] for c in text) * size / 1000.0
    return w * BOLD if bold else w


def wrap(text, size, bold):
    lines, line = [], ""
    for word in text.split():
        candidate = word if not line else line + " " + word
        if width(candidate, size, bold) <= PAGE_W - 2 * MARGIN or not line:
            line = candidate
        else:
            lines.append(line)
            line = word
    if line:
        lines.append(line)
    return lines


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def layout(source):
    """Pages, each a list of (kind, x, y, text)."""
    pages, page, y = [], [], PAGE_H - MARGIN
    for block in source.split("\n\n"):
        block = block.strip()
        if not block:
            continue
        kind = "title" if block.startswith("# ") else "heading" if block.startswith("## ") else "body"
        text = block.lstrip("# ").replace("\n", " ")
        lines = wrap(text, SIZES[kind], kind != "body")
        space = LEADING[kind] * (len(lines) + (1 if kind != "body" else 0.6))
        if y - space < MARGIN or (kind == "heading" and y - space - 3 * LEADING["body"] < MARGIN):
            pages.append(page)
            page, y = [], PAGE_H - MARGIN
        if kind == "heading" and page:
            y -= LEADING["body"] * 0.6
        for line in lines:
            y -= LEADING[kind]
            page.append((kind, MARGIN, y, line))
        y -= LEADING["body"] * 0.6
    if page:
        pages.append(page)
    return pages


def write_pdf(pages, out):
    objects = []  # bodies, object n at index n-1

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    tree = add(None)
    regular = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    bold = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    kids = []
    for number, page in enumerate(pages, 1):
        ops = ["BT"]
        for kind, x, y, text in page:
            ops.append("/%s %d Tf 1 0 0 1 %.1f %.1f Tm (%s) Tj" % (FONTS[kind], SIZES[kind], x, y, escape(text)))
        ops.append("/F1 9 Tf 1 0 0 1 %.1f %.1f Tm (%d) Tj" % (PAGE_W / 2 - 3, MARGIN / 2, number))
        ops.append("ET")
        stream = "\n".join(ops).encode("ascii")
        content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        kids.append(add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                         "/Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> >> >>"
                         % (tree, PAGE_W, PAGE_H, content, regular, bold)).encode("ascii")))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % tree
    objects[tree - 1] = ("<< /Type /Pages /Kids [%s] /Count %d >>"
                         % (" ".join("%d 0 R" % k for k in kids), len(kids))).encode("ascii")
    data = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(data))
        data += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        data += b"%010d 00000 n \n" % offset
    data += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    out.write(bytes(data))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_manual.py TEXT PDF")
    with open(sys.argv[1], encoding="ascii") as f:
        source = f.read()
    pages = layout(source)
    tmp = sys.argv[2] + ".new"
    with open(tmp, "wb") as out:
        write_pdf(pages, out)
    import os
    os.replace(tmp, sys.argv[2])


if __name__ == "__main__":
    main()
