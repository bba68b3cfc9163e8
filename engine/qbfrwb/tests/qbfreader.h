// SPDX-License-Identifier: GPL-2.0-or-later
// An independent reader of the three file formats, in python: it checks
// every checksum, bound and trailer itself and prints what the file holds
// as JSON, so that the tests compare the files with what they wrote.
#pragma once
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace qbftest {

// Writes a python program to the test's directory and runs it once over a list of files, giving
// back its output as lines. In the program, data_records walks the checksummed records and serves
// both `data` and `template`, while twl walks the sized items and serves both `twl` and `link`. A
// record has a 9 byte head (tag, length, sum of those 8 bytes) and the footer has 512 bytes, so
// the smallest data file, an end record and a footer, has 521. A failed assert ends the reading of
// that file alone, and the loop goes on with the next.
inline const char* const kReaderScript = R"PY(
import json, struct, sys

def sum8(b, skip):
    return sum(x for i, x in enumerate(b) if i != skip) & 0xff

def data_records(b):
    assert len(b) >= 521, "too short"
    footer = b[-512:]
    assert footer[:4] == b"FBQD", "magic"
    assert footer[8] == sum8(footer, 8), "footer checksum"
    assert footer[9:13] == b"\0\0\0\0" and footer[13:] == bytes(499), "footer padding"
    end, pos, records = len(b) - 512, 0, []
    while True:
        tag, n = struct.unpack_from("<II", b, pos)
        assert b[pos + 8] == sum(b[pos:pos + 8]) & 0xff, "head checksum"
        assert pos + 9 + n <= end, "record past the data area"
        if tag == 0:
            assert n == 0 and pos + 9 == end, "end record not last"
            return struct.unpack_from("<I", footer, 4)[0], records
        records.append((tag, b[pos + 9:pos + 9 + n]))
        pos += 9 + n

def template(b):
    version, records = data_records(b)
    out = {"version": version, "chunks": [], "parts": [], "disk": None, "other": 0}
    for tag, d in records:
        if tag == 1:
            off, n = struct.unpack_from("<QI", d, 0)
            assert len(d) == 12 + n
            out["chunks"].append({"offset": off, "data": d[12:].hex()})
        elif tag == 4:
            size, start = struct.unpack_from("<QQ", d, 0)
            assert d[16:512] == bytes(496) and d[-1] == 0
            out["parts"].append({"size": size, "start": start, "name": d[512:-1].decode()})
        elif tag == 2:
            assert len(d) == 512 and d[32:40] == bytes(8) and d[80:] == bytes(432)
            f = struct.unpack_from("<IIQQII", d, 0)
            out["disk"] = {"flags": f[0], "sector_size": f[1], "total": f[2], "cylinders": f[3],
                           "heads": f[4], "sectors": f[5], "model": d[40:80].rstrip(b"\0").decode()}
        else:
            out["other"] += 1
    return out

def twl(b):
    assert len(b) >= 1024 and len(b) % 512 == 0, "size"
    footer = b[-512:]
    assert footer[:4] == b"TWLN" and footer[8] == sum8(footer, 8), "footer"
    pos, items = 0, []
    while True:
        size = struct.unpack_from("<I", b, pos)[0]
        if size == 0:
            break
        assert size >= 12 and pos + size <= len(b) - 512
        version, tag = struct.unpack_from("<II", b, pos + 4)
        items.append({"tag": tag, "version": version, "data": b[pos + 12:pos + size]})
        pos += size
    assert b[pos + 4:len(b) - 512] == bytes(len(b) - 512 - pos - 4), "padding"
    return {"list": pos + 4, "padding": len(b) - 512 - pos - 4, "items": items}

def link(b):
    out = twl(b)
    texts = {}
    for it in out["items"]:
        d = it["data"]
        if it["tag"] == 3:
            assert d[:4] == bytes(4) and d[-4:] == bytes(4)
            texts["abs_location"] = d[4:-5].decode()
        elif it["tag"] == 4:
            assert d[-4:] == bytes(4)
            texts["abs_meta"] = d[:-5].decode()
        elif it["tag"] in (1, 2):
            assert d[-1] == 0
            texts["rel_location" if it["tag"] == 1 else "rel_meta"] = d[:-1].decode()
    out["tags"] = [it["tag"] for it in out["items"]]
    out["texts"] = texts
    del out["items"]
    return out

def read(kind, path):
    b = open(path, "rb").read()
    if kind == "data":
        version, records = data_records(b)
        return {"version": version, "records": [[t, d.hex()] for t, d in records]}
    if kind == "template":
        return template(b)
    if kind == "twl":
        r = twl(b)
        r["items"] = [[it["tag"], it["version"], it["data"].hex()] for it in r["items"]]
        return r
    return link(b)

# One line of JSON per file named: python starts slowly, so one run reads
# all of a test's files.
args = sys.argv[1:]
for kind, path in zip(args[0::2], args[1::2]):
    try:
        print(json.dumps(read(kind, path), sort_keys=True))
    except Exception as e:
        print("refused: %r" % (e,))
)PY";

// What the reader prints, one line a file, about each {kind, path} (kind:
// data, template, twl, link); a failed check prints "refused: ...".
inline std::vector<std::string> ReadWithPython(
    const vxtest::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string script = dir.file("qbf_reader.py");
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before python starts.
  std::ofstream(script) << kReaderScript;
  // -S leaves out the site module, which shortens the start, and -E ignores PYTHON* variables, so
  // the caller's environment does not change the result.
  std::string command = "python3 -S -E " + vxtest::ShellQuote(script);
  // Arguments alternate between kind and path, which the script pairs up again by even and odd
  // position. The kind goes in unquoted and must be a plain word; one that the script does not
  // know is read as `link`.
  for (const auto& [kind, path] : files) command += " " + kind + " " + vxtest::ShellQuote(path);
  // Error texts join the output, so a python that does not start shows up in the lines that a test
  // compares. Keys are sorted in the JSON, so equal content gives equal text.
  const std::string out = vxtest::RunShell(command + " 2>&1");
  std::vector<std::string> lines;
  size_t start = 0;
  // Each turn cuts one line and steps over its newline: for "ab\ncd\n" the newline at 2 gives "ab"
  // and start 3, the one at 5 gives "cd" and start 6.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(out.substr(start, nl - start));
  // Keeps a last line without a newline. When the output ends in one, `start` equals the size and
  // no empty line is added.
  if (start < out.size()) lines.push_back(out.substr(start));
  return lines;
}

}  // namespace qbftest
