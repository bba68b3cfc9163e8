// SPDX-License-Identifier: GPL-2.0-or-later
// The archive database's file for tests: a test engine has no place of its
// own to keep it, so the table is pointed at a host folder and saves there.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefile.h"
#include "engine/archtable/tableline.h"
#include "polder/cnafile.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace vdarcdbtest {

inline constexpr char kHostScheme[] = "file://";

// The database file in a host folder ("file://<folder>"), rewritten in
// place: the engine's own file object reaches partitions and lies above
// this test program.
class HostTableFile final : public ArchiveDirectory::CTableFile {
 public:
  void setLocation(const char* text, bool) override { location_ = text ? text : ""; }
  void setName(const char* text) override { name_ = text ? text : ""; }
  const char* getLocation() const override { return location_.c_str(); }
  int openForRead() override { return Open(NAFILE_OPEN_EXISTING, NAFILE_READ); }
  int openForWrite() override {
    writeResult_ = 0;
    return Open(NAFILE_CREATE_ALWAYS, NAFILE_WRITE);
  }
  char* readLine(char* buffer, int length) override {
    if (file_) return ArchiveDirectory::ReadTableLine(*file_, size_, buffer, length);
    if (buffer && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
    return buffer;
  }
  bool atEnd() override { return !file_ || file_->GetFilePointer() >= size_; }
  uint64_t fileSize() const override { return size_; }
  bool write(const char* text) override {
    const bool ok = file_ && file_->WriteFile(text, static_cast<uint32_t>(std::strlen(text))) == 0;
    if (!ok) writeResult_ = ArchiveDirectory::ADB_OPEN_FAILED;
    return ok;
  }
  int close(uint64_t* mark) override {
    if (mark) *mark = getModifyMark();
    if (file_ && file_->CloseFile() != 0) writeResult_ = ArchiveDirectory::ADB_OPEN_FAILED;
    file_.reset();
    return 0;
  }
  int lastWriteResult() const override { return writeResult_; }
  uint64_t getModifyMark() override {
    uint64_t created = 0, accessed = 0, written = 0;
    return file_ && file_->GetFileTimes(&created, &accessed, &written) == 0 ? written : 0;
  }

 private:
  int Open(uint32_t disposition, uint32_t access) {
    file_.reset();
    size_ = ~uint64_t{0};
    if (location_.rfind(kHostScheme, 0) != 0) return ArchiveDirectory::ADB_OPEN_FAILED;
    const std::string path = location_.substr(sizeof kHostScheme - 1) + "/" + name_;
    file_.reset(CreateArcFile());
    if (!file_ || file_->OpenCreateFile(path.c_str(), disposition, access, 0) != 0) {
      file_.reset();
      return ArchiveDirectory::ADB_OPEN_FAILED;
    }
    size_ = file_->GetFileSize();
    return 0;
  }

  std::string location_, name_;
  std::unique_ptr<CNAFile> file_;
  uint64_t size_ = ~uint64_t{0};
  int writeResult_ = 0;
};

inline std::unique_ptr<ArchiveDirectory::CTableFile> MakeHostFile() {
  return std::make_unique<HostTableFile>();
}

// The rows of a database file as Python's csv reader reads them
// (archivedb_reader.py): one column -> value map per row.
inline std::vector<std::map<std::string, std::string>> CsvRows(const std::string& file) {
  int code = -1;
  const std::string out =
      vxtest::RunShell("python3 " +
                           vxtest::ShellQuote(vxtest::SourceDir() +
                                              "/engine/stub1/tests/manager/archivedb_reader.py") +
                           " " + vxtest::ShellQuote(file),
                       &code);
  std::vector<std::map<std::string, std::string>> rows;
  if (code != 0) return rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--") {
      rows.emplace_back();
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !rows.empty())
      rows.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return rows;
}

}  // namespace vdarcdbtest
