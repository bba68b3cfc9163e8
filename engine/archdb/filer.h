// SPDX-License-Identifier: GPL-2.0-or-later
// Where the archive database file lies and how it is reached.
//
// A place is a location text plus a file name. Locations start with a
// scheme: "file://" a host path (a leading dot: the engine's current
// directory), "omvl://" a partition reached through the file-system
// library named by its disk and partition identifiers, "bk://" the hidden
// backup partition, "search://" somewhere to be searched for. Partition
// locators read:
//   omvl://hard<disk>/[diskguid<w0>.<w1>.<w2>.<w3>/ | diskmbrid<id>/]
//          (partstart<sector>/ | primary<n>/ | logical<n>/)<path>
//
// CFiler resolves a location to a partition and a path, then opens, reads
// line by line, writes and closes the file. A write never touches the
// existing file: it goes to a temporary file beside it, which replaces the
// old one only after every byte is written and flushed, so that a cut at
// any point leaves either the old file or the new one whole.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "compat/omvl/omvl_volume.h"
#include "engine/archtable/tablefile.h"

class CNAFile;
class CPartition;
class CStubMan;
struct ObjID_tag;

namespace ArchiveDirectory {

inline constexpr size_t kFilerTextRoom = 600;
inline constexpr char kDefaultLocation[] = "search://archive_db";
inline constexpr char kDefaultName[] = "archive.dir";
// Suffix of the file that a save writes before it replaces the database.
inline constexpr char kTempSuffix[] = ".tmp";

// Location texts.
int get_default_arcDB_location(char* out);
bool IsPrefixSearch(const char* text);
bool IsPrefixMounted(const char* text);
const char* SkipLocationPrefix(const char* text);
// The partition's locator followed by the path into out (at least 600
// bytes); its length, or 0 when none can be formed.
int FormatOMVLPath(CPartition* part, char* out, const char* path);
int correct_slashes_for_omvl(char* text);
// The database file's full place with a host path turned into a locator;
// the length plus one, or 0.
int ConvertPathToAbsoluteOMVLPath(char* out, const char* location, const char* name, CStubMan* man);

class CFiler final : public CTableFile {
 public:
  CFiler();
  ~CFiler() override;

  // Location side.
  void setLocation(const char* text, bool resolved) override;
  void setName(const char* text) override;
  const char* getLocation() const override { return m_location; }
  const char* getName() const { return m_name; }
  bool IsSearch() const;
  bool IsMounted() const;
  bool IsOmvl() const;
  bool IsBackupKist() const;
  bool IsSearching() const { return m_searching; }
  const char* SkipPrefix() const { return SkipLocationPrefix(m_location); }
  CPartition* GetVolume();
  bool GetObjId(ObjID_tag& id) const;
  bool FormatLocation(CPartition* part);
  // The path on the partition or the host into out (600 bytes); empty when
  // it would not fit.
  char* GetFilePath(char* out) const;
  bool IsRootLocation() const;
  static void EnsureUTF8(char* text);

  // File side: 0, ADB_NO_SUCH_FILE no such file on a partition through the
  // file-system library, ADB_NO_FILE_PATH, ADB_OPEN_FAILED any other failure.
  int openForRead() override;
  int openForWrite() override;
  bool SearchLocation(bool forWriting);
  char* readLine(char* buffer, int length) override;
  bool atEnd() override;
  // The size of the file opened for reading; all ones before.
  uint64_t fileSize() const override { return m_fileSize; }
  bool write(const char* text) override;
  // Flushes and closes; for a file opened for writing the written file
  // then replaces the database when every write succeeded, else it is
  // dropped and the database stays as it was. Always 0 for a read.
  int close(uint64_t* mark) override;
  // The result of closing a written file: 0 replaced, ADB_OPEN_FAILED not.
  int lastWriteResult() const override { return m_writeResult; }
  uint64_t getModifyMark() override;

 private:
  class NowSearching {
   public:
    explicit NowSearching(bool& flag) : m_flag(flag) { m_flag = true; }
    ~NowSearching() { m_flag = false; }

   private:
    bool& m_flag;
  };

  bool ThroughVolume() const { return IsOmvl() || IsBackupKist(); }
  int OpenHostForRead(const char* path);
  int OpenHostForWrite(const char* path);
  int OpenVolumeForRead(const char* path);
  int OpenVolumeForWrite(const char* path);
  int FinishOpenForRead();
  int FinishOpenForWrite(const char* path);
  int FinishWrite();
  void DropFile();
  bool TryCandidate(CPartition* part, bool forWriting);
  bool ProbeFile(CPartition* part, bool* isFile);

  char m_name[kFilerTextRoom];
  char m_location[kFilerTextRoom];
  CNAFile* m_file = nullptr;
  bool m_volumeBlockHeld = false;
  uint64_t m_fileSize = ~uint64_t{0};
  bool m_searching = false;
  CPartition* m_volume = nullptr;

  // A file opened for writing: its final path and the temporary beside it.
  bool m_writing = false;
  bool m_writeFailed = false;
  int m_writeResult = 0;
  char m_finalPath[kFilerTextRoom + 8];
  char m_tempPath[kFilerTextRoom + 8];
};

// Probes whether a path exists, on a partition through the file-system
// library or on the host.
class CPathSearcher {
 public:
  explicit CPathSearcher(const char* path);
  void setPath(const char* path);
  void setOMVL(CPartition* part) { m_volume = part; }
  bool find();
  bool is_file() const;
  bool is_omvl_search() const { return m_volume != nullptr; }
  bool omvl_find();
  bool omvl_is_file() const;

 private:
  char m_path[2048];
  CPartition* m_volume = nullptr;
  void* m_findHandle = nullptr;
  OMVL::FileInfo m_info{};
  struct stat m_stat {};
};

}  // namespace ArchiveDirectory
