// SPDX-License-Identifier: GPL-2.0-or-later
// A zip archive as a volume that receives files: made empty on a block
// (a file), it takes folders and files one after the other and writes
// each as it comes, stored or deflated at the level it was opened with;
// Flush (and the unmount) lays down the central directory and the end
// records behind the last entry. The 64-bit records appear where an entry
// or the archive passes 4 GiB or the archive 65,535 entries. Names are
// UTF-8 and say so (bit 11). Entries are only ever added: an archive
// being written is no place to change or remove one.
//
// Entry names come from the volume's paths without the leading '/'; a
// path with an empty, "." or ".." part, or with a '\' (which extractors
// on Windows take for a separator), is refused, so no name of the archive
// reaches outside the folder it is extracted into.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/src/fsdriver.h"

namespace OMVL {
class CRWBlock;
}

namespace omvl::zip {

// The Init type of an archive made anew, and what its flags carry.
inline constexpr uint32_t kArchiveType = OMVL::VOLUME_TYPE_ZIP_ARCHIVE;
inline constexpr uint32_t kLevelMask = 0xF;
// A level above 9 stands for the best compression.
inline constexpr uint32_t kLevelBest = 15;

class ArchiveSink;
class EntryFile;

class ZipVolume final : public FsVolume {
 public:
  // level 0 stores; 1 to 9 deflate; 15 (or anything above 9) deflates best.
  ZipVolume(OMVL::CRWBlock* block, uint32_t level);
  ~ZipVolume() override;
  ZipVolume(const ZipVolume&) = delete;
  ZipVolume& operator=(const ZipVolume&) = delete;

  // The archive's comment (UTF-8, at most 65,535 bytes).
  uint32_t SetComment(const std::string& comment);

  uint32_t GetInfo(FsInfo* info) override;
  uint32_t Stat(const std::string& path, DirEntry* entry) override;
  uint32_t List(const std::string& folder, std::vector<DirEntry>* entries) override;
  uint32_t Open(const std::string& path, bool forWrite, std::unique_ptr<FsFile>* file) override;
  uint32_t SetAttributes(const std::string& path, uint32_t attributes) override;
  uint32_t SetTimes(const std::string& path, uint64_t create, uint64_t modify,
                    uint64_t access) override;
  uint32_t Flush() override;

  // What EntryFile reports when its entry is complete.
  struct Entry {
    std::string name;  // inside the archive; folders end with '/'
    bool folder = false;
    uint64_t localOffset = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint16_t method = 0;
    uint32_t attributes = 0;  // Windows attribute bits
    uint64_t modifyTime = 0;  // 100 ns since 1601
    bool open = false;        // data still being written
  };

 protected:
  uint32_t MakeNode(const std::string& path, bool folder, std::unique_ptr<FsFile>* file) override;

 private:
  friend class EntryFile;
  uint32_t WriteLocalHeader(Entry* entry);
  uint32_t FinishEntry(Entry* entry);
  uint32_t PatchTime(const Entry& entry);
  uint32_t WriteDirectory();
  Entry* Find(const std::string& path);
  bool FolderExists(const std::string& path) const;

  std::unique_ptr<ArchiveSink> m_sink;
  int m_level;  // zlib's: 0 stores
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::map<std::string, Entry*> m_byPath;  // volume path -> entry
  std::string m_comment;
  uint64_t m_dataEnd = 0;  // where the next entry goes
  bool m_writing = false;  // an entry's data is being written
  uint32_t m_failure = 0;  // the first write that failed: the archive is lost
};

}  // namespace omvl::zip
