// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the layout.ini reader and writer: the input is a
// layout.ini file. It is read into the settings record and written out
// again; that text, read and written once more, must come out the same
// (what the writer writes, the reader reads back whole).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mirel/settings/layoutini.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

const std::string& Folder() { return vxfuzz::FuzzFolder("layoutini-fuzz"); }

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < size;) {
    const ssize_t n = write(fd, data + at, size - at);
    ok = n > 0;
    at += ok ? static_cast<size_t>(n) : 0;
  }
  close(fd);
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  ReadSettingsFile(path.c_str(), 1 << 20, &text);
  return text;
}

// Reads `from` and writes what was read to `to`; false when the file holds
// no setting.
bool ReadAndWrite(const std::string& from, const std::string& to) {
  t_Layout layout;
  std::memset(&layout, 0, sizeof layout);
  if (LoadLayoutIni(from.c_str(), &layout) != 0) return false;
  if (SaveLayoutIni(to.c_str(), &layout) != 0) {
    std::fprintf(stderr, "layoutini_fuzz: a record that was read cannot be written\n");
    std::abort();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = Folder() + "/in.ini", out1 = Folder() + "/out1.ini",
                    out2 = Folder() + "/out2.ini";
  if (!WriteFile(in, data, size)) return 0;

  // The list the reader builds, on its own.
  __layout_list* list = nullptr;
  if (GetLayoutList(&list, in.c_str()) == 0) FreeLayoutList(&list);

  if (!ReadAndWrite(in, out1)) return 0;
  if (!ReadAndWrite(out1, out2)) {
    std::fprintf(stderr, "layoutini_fuzz: the written file holds no setting\n");
    std::abort();
  }
  const std::string first = ReadFile(out1), second = ReadFile(out2);
  if (first != second) {
    std::fprintf(
        stderr,
        "layoutini_fuzz: a written file reads back otherwise\n--- first\n%s\n--- second\n%s\n",
        first.c_str(), second.c_str());
    std::abort();
  }
  return 0;
}
