// SPDX-License-Identifier: GPL-2.0-or-later
// One data file of the block dedup store: a DVHD image into which whole
// blocks are written by identifier and read back by their number, through
// the image's block controls.
#pragma once
#include <cstdint>
#include <string>

#include "compat/omvl/services/omvl_dedup.h"
#include "mirel/errorcodes.h"

namespace OMVL {
class ICryptIo;
}
namespace VIM {
class VimDisk;
}

namespace DEDUP {

// The compression kinds of the image library a data file may use.
enum class DedupCompression : uint8_t { none = 0, deflate = 1, lz4 = 2, rle = 3 };

struct DedupDataFileOptions {
  uint32_t blockSize = 0;
  DedupCompression compression = DedupCompression::lz4;
  // The most blocks a new file is to hold: its capacity.
  uint64_t blocksPerFile = 0;
  // An existing file is opened to take more blocks, else only read.
  bool forWriting = false;
  // The path is the connection text of a file inside a partition's
  // volume, which only the engine's file service can look at.
  bool onVolume = false;
};

class DedupDataFile {
 public:
  DedupDataFile() = default;
  ~DedupDataFile();
  DedupDataFile(const DedupDataFile&) = delete;
  DedupDataFile& operator=(const DedupDataFile&) = delete;

  // Opens an existing data file (never re-created: its blocks are in use).
  JRV_STATUS Open(const std::string& path, const DedupDataFileOptions& options);
  // Creates a new data file; an existing file of that name is refused.
  JRV_STATUS Create(const std::string& path, const DedupDataFileOptions& options);
  JRV_STATUS Close();
  bool IsOpen() const { return m_disk != nullptr; }
  const std::string& Path() const { return m_path; }

  // Stores `length` bytes of data under id; *number receives the block's
  // number in the file, from 0.
  JRV_STATUS Store(const OMVL::BlockID& id, const void* data, uint32_t length, uint64_t* number);
  // Reads block `number` (from 0) stored under id into out (room bytes).
  JRV_STATUS Read(const OMVL::BlockID& id, uint64_t number, void* out, uint32_t room);
  // The identifier of the block at `position` (from 0) and its number;
  // false when there is none.
  bool Enumerate(uint64_t position, OMVL::BlockID* id, uint64_t* number);

 private:
  JRV_STATUS Begin();
  VIM::VimDisk* m_disk = nullptr;
  OMVL::ICryptIo* m_ciphers = nullptr;
  std::string m_path;
  uint32_t m_blockSize = 0;
};

}  // namespace DEDUP
