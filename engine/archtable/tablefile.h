// SPDX-License-Identifier: GPL-2.0-or-later
// The database file as the archive table reads and writes it: reached by
// a location text and a file name, read line by line, written whole.
//
// The table knows nothing of where a location leads (a host folder, a
// partition reached through the file-system library, a place to search
// for): the engine, which knows the disks, installs the maker of its file
// object when it starts. Without one the table has no file to load or
// save.
#pragma once
#include <cstdint>
#include <memory>

namespace ArchiveDirectory {

class CTableFile {
 public:
  CTableFile() = default;
  CTableFile(const CTableFile&) = delete;
  CTableFile& operator=(const CTableFile&) = delete;
  virtual ~CTableFile() = default;

  virtual void setLocation(const char* text, bool resolved) = 0;
  virtual void setName(const char* text) = 0;
  // The location as it was resolved (a search turns into where it found).
  virtual const char* getLocation() const = 0;

  // 0, or one of the table's ADB_ codes.
  virtual int openForRead() = 0;
  virtual int openForWrite() = 0;
  // The next line into buffer, without its end; an empty buffer for a line
  // that does not fit or holds a control character.
  virtual char* readLine(char* buffer, int length) = 0;
  virtual bool atEnd() = 0;
  // The size of the file opened for reading; all ones before.
  virtual uint64_t fileSize() const = 0;
  virtual bool write(const char* text) = 0;
  // Flushes and closes; a file opened for writing then replaces the
  // database when every write succeeded. Always 0 for a read.
  virtual int close(uint64_t* mark) = 0;
  // The result of closing a written file: 0 replaced, ADB_OPEN_FAILED not.
  virtual int lastWriteResult() const = 0;
  // What tells one version of the file from the next (its write time).
  virtual uint64_t getModifyMark() = 0;
};

using TableFileMaker = std::unique_ptr<CTableFile> (*)();

void SetTableFileMaker(TableFileMaker maker);
// A new file object from the installed maker; null without one.
std::unique_ptr<CTableFile> MakeTableFile();

}  // namespace ArchiveDirectory
