// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the archive database file: the input is the file. A
// table loads it from a host folder; when it loads, the table saves its
// rows to a second folder, and that file must load back into the same
// rows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/archdb/archtable.h"
#include "engine/archdb/tablefield.h"
#include "testsupport/fuzz/fuzzfolder.h"

using namespace ArchiveDirectory;

namespace {

constexpr char kName[] = "arcdir";

// Two folders: the file the input is, and the file the table saves.
const std::string& Base() {
  static const std::string base = [] {
    const std::string b = vxfuzz::FuzzFolder("archfile-fuzz");
    mkdir((b + "/in").c_str(), 0700);
    mkdir((b + "/out").c_str(), 0700);
    return b;
  }();
  return base;
}

std::vector<std::vector<std::string>> RowsOf(const CArchiveTable& table) {
  std::vector<std::vector<std::string>> rows;
  for (const CTableRow& r : table.Rows()) {
    std::vector<std::string> fields;
    for (int i = 0; i < kFieldCount; ++i) {
      const char* text = r.fieldAsString(i);
      fields.emplace_back(text ? text : "");
    }
    rows.push_back(std::move(fields));
  }
  return rows;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "archfile_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = Base() + "/in", out = Base() + "/out";
  {
    const int fd = open((in + "/" + kName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    const bool whole = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (!whole) return 0;
  }
  unlink((out + "/" + kName).c_str());

  CArchiveTable first;
  first.setLocation(("file://" + in).c_str());
  first.setName(kName);
  if (first.load() != ADB_OK) return 0;
  first.setLocation(("file://" + out).c_str());
  if (first.save() != ADB_OK) Fail("a loaded table cannot be saved");

  CArchiveTable again;
  again.setLocation(("file://" + out).c_str());
  again.setName(kName);
  if (again.load() != ADB_OK) Fail("a saved file does not load");
  if (RowsOf(first) != RowsOf(again)) Fail("a saved file loads other rows");
  return 0;
}
