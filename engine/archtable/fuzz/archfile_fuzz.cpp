// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the archive database file: the input is the file. A
// table loads it from a host folder; when it loads, the table saves its
// rows to a second folder, and that file must load back into the same
// rows. The table reaches its file through a host file object here (the
// engine's own reaches partitions too), reading lines with the table's own
// line reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefield.h"
#include "engine/archtable/tablefile.h"
#include "engine/archtable/tableline.h"
#include "polder/cnafile.h"
#include "testsupport/fuzz/fuzzfolder.h"

using namespace ArchiveDirectory;

namespace {

constexpr char kName[] = "arcdir";
constexpr char kHostScheme[] = "file://";

// The database file in a host folder ("file://<folder>"), written in place.
class HostTableFile final : public CTableFile {
 public:
  void setLocation(const char* text, bool) override { m_location = text ? text : ""; }
  void setName(const char* text) override { m_name = text ? text : ""; }
  const char* getLocation() const override { return m_location.c_str(); }

  int openForRead() override { return Open(NAFILE_OPEN_EXISTING, NAFILE_READ); }
  int openForWrite() override {
    m_writeResult = 0;
    return Open(NAFILE_CREATE_ALWAYS, NAFILE_WRITE);
  }
  char* readLine(char* buffer, int length) override {
    if (m_file) return ReadTableLine(*m_file, m_size, buffer, length);
    if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
    return buffer;
  }
  bool atEnd() override { return !m_file || m_file->GetFilePointer() >= m_size; }
  uint64_t fileSize() const override { return m_size; }
  bool write(const char* text) override {
    const bool ok =
        m_file && m_file->WriteFile(text, static_cast<uint32_t>(std::strlen(text))) == 0;
    if (!ok) m_writeResult = ADB_OPEN_FAILED;
    return ok;
  }
  int close(uint64_t* mark) override {
    if (mark) *mark = getModifyMark();
    if (m_file && m_file->CloseFile() != 0) m_writeResult = ADB_OPEN_FAILED;
    m_file.reset();
    return 0;
  }
  int lastWriteResult() const override { return m_writeResult; }
  uint64_t getModifyMark() override {
    uint64_t created = 0, accessed = 0, written = 0;
    return m_file && m_file->GetFileTimes(&created, &accessed, &written) == 0 ? written : 0;
  }

 private:
  int Open(uint32_t disposition, uint32_t access) {
    m_file.reset();
    m_size = ~uint64_t{0};
    if (m_location.rfind(kHostScheme, 0) != 0) return ADB_OPEN_FAILED;
    const std::string path = m_location.substr(sizeof kHostScheme - 1) + "/" + m_name;
    m_file.reset(CreateArcFile());
    if (!m_file || m_file->OpenCreateFile(path.c_str(), disposition, access, 0) != 0) {
      m_file.reset();
      return ADB_OPEN_FAILED;
    }
    m_size = m_file->GetFileSize();
    return 0;
  }

  std::string m_location, m_name;
  std::unique_ptr<CNAFile> m_file;
  uint64_t m_size = ~uint64_t{0};
  int m_writeResult = 0;
};

std::unique_ptr<CTableFile> MakeHostFile() { return std::make_unique<HostTableFile>(); }

// Two folders: the file the input is, and the file the table saves.
const std::string& Base() {
  static const std::string base = [] {
    const std::string b = vxfuzz::FuzzFolder("archfile-fuzz");
    SetTableFileMaker(&MakeHostFile);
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
