// SPDX-License-Identifier: GPL-2.0-or-later
// The base file of the block dedup store: the map from every stored
// block's identifier to its place (the data file and the block's number in
// it), with the names of the data files. Read and written here as bytes;
// the file is replaced as a whole, so a cut save leaves the old base or
// the new one, never neither.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_dedup.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace DEDUP {

#pragma pack(push, 1)
// Where a stored block lies.
struct BlockData {
  le::U64 number;     // inside its data file, from 0 in the order written
  le::U32 one;        // always 1
  le::U32 fileIndex;  // in the base's list of data-file names
};

struct DedupBaseHeader {
  char tag[4];  // "DBF:"
  le::U32 version;
  uint8_t reserved1[128];
  le::U64 entries;
  le::U32 names;
  uint8_t reserved2[512];
};

struct DedupBaseEntry {
  OMVL::BlockID id;
  BlockData place;
};
#pragma pack(pop)
static_assert(sizeof(BlockData) == 16);

inline BlockData MakeBlockData(uint64_t number, uint32_t fileIndex) {
  BlockData place{};
  place.number = number;
  place.one = 1;
  place.fileIndex = fileIndex;
  return place;
}
static_assert(sizeof(DedupBaseHeader) == 660 && offsetof(DedupBaseHeader, entries) == 136 &&
              offsetof(DedupBaseHeader, names) == 144);
static_assert(sizeof(DedupBaseEntry) == 48);

inline constexpr char kDedupBaseTag[4] = {'D', 'B', 'F', ':'};
inline constexpr uint32_t kDedupBaseVersion = 0x20;
// The version lies in bits 4-23 of the version word.
inline constexpr uint32_t kDedupBaseVersionMask = 0x00FFFFF0;
inline constexpr size_t kDedupNameField = 1024;

// The map's order: all 32 bytes compared as bytes.
struct ltBlockID {
  bool operator()(const OMVL::BlockID& a, const OMVL::BlockID& b) const {
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
  }
};
using BlockMap = std::map<OMVL::BlockID, BlockData, ltBlockID>;

struct DedupBase {
  std::vector<std::string> names;  // file names only, no folder
  BlockMap blocks;
};

// A data-file name the base may hold: a plain file name that stays in the
// repository folder.
bool IsDedupDataFileName(const std::string& name);

// Told how far the entries of a base being read or written have come, in
// whole percent, each value once: of the file's bytes when reading, of the
// entries when writing. Null: nobody follows.
using DedupBaseProgress = void (*)(uint32_t percent);

// Reads a whole base file's bytes into base (which is cleared first).
// JRV_E_WRITE_FILE for a header or a name that is not all there or an
// entry stream that does not match the header's count, JRV_E_INCOMPATIBLE_DATA
// for a wrong tag or a name that is not a plain file name, JRV_E_BAD_VERSION
// for a wrong version, JRV_E_INTERNAL for an identifier met twice.
JRV_STATUS ParseDedupBase(const uint8_t* bytes, size_t size, DedupBase* base,
                          DedupBaseProgress progress = nullptr);
std::vector<uint8_t> SerializeDedupBase(const DedupBase& base,
                                        DedupBaseProgress progress = nullptr);

// The base file at path read whole and parsed; JRV_E_FILE_IO when the file
// cannot be opened (errno kept) or read.
JRV_STATUS LoadDedupBaseFile(const std::string& path, DedupBase* base,
                             DedupBaseProgress progress = nullptr);
// Writes the base under the temporary name (created new, never through a
// link, in the private folder beside path), flushes it to the disk and
// renames it over path, then flushes the folder. A failure removes the
// temporary file and leaves the old base as it was; JRV_E_FILE_IO when
// the temporary file cannot be made.
JRV_STATUS SaveDedupBaseFile(const std::string& path, const DedupBase& base,
                             DedupBaseProgress progress = nullptr);
// Whether a base could be saved at path: its private folder made or found
// private, and the temporary file made there and removed again.
JRV_STATUS ProbeDedupBaseFolder(const std::string& basePath);
// The private folder of the temporary file: the engine's own (0700, its
// user's) inside the base's folder, so on the base's file system.
std::string DedupBaseTempFolder(const std::string& basePath);
// The temporary file: "$dedup_base_tmp.bin" in that folder.
std::string DedupBaseTempPath(const std::string& basePath);

}  // namespace DEDUP
