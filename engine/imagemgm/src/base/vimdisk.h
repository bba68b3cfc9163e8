// SPDX-License-Identifier: GPL-2.0-or-later
// VimDisk: one opened or created virtual disk image, whatever its format.
// Callers never name a format class: they open or create an image through
// the entry points of im.h and work with this interface until Close, which
// ends the object. Positions and lengths are sectors of the image.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_compress.h"
#include "compat/omvl/services/omvl_crypt.h"
#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/imagemgm/vimerrors.h"
#include "prim/guid.h"

namespace OMVL {
class IInterface;
}

namespace VIM {

// Format codes, one bit each; a set of them ORed together is a format mask.
inline constexpr uint32_t VIM_FORMAT_RAW = 0x2;
inline constexpr uint32_t VIM_FORMAT_VMDK = 0x4;
inline constexpr uint32_t VIM_FORMAT_VHD = 0x8;
inline constexpr uint32_t VIM_FORMAT_HDD = 0x10;
inline constexpr uint32_t VIM_FORMAT_VDI = 0x20;
inline constexpr uint32_t VIM_FORMAT_QVHD = 0x80;
inline constexpr uint32_t VIM_FORMAT_DVHD = 0x100;
inline constexpr uint32_t VIM_FORMAT_VHDX = 0x200;
inline constexpr uint32_t VIM_FORMAT_ALL = 0xFFFFFFFF;

// Flags of OpenVimDisk, also passed on by Open and OpenParent; other bits
// travel unchanged.
inline constexpr uint32_t VIM_OPEN_READ_ONLY = 0x1;    // access 5; clears VIM_OPEN_RW_OR_RO
inline constexpr uint32_t VIM_OPEN_RW_OR_RO = 0x2;     // read-write, else read-only
inline constexpr uint32_t VIM_OPEN_RAW = 0x4;          // a raw image, without recognising a format
inline constexpr uint32_t VIM_OPEN_FORCE_RW = 0x8;     // read-write even with VIM_OPEN_READ_ONLY
inline constexpr uint32_t VIM_OPEN_SHARE_A = 0x40;     // adds access bit 0x4 of the file layer
inline constexpr uint32_t VIM_OPEN_SHARE_B = 0x80;     // adds access bit 0x8 of the file layer
inline constexpr uint32_t VIM_OPEN_NO_PARENT = 0x100;  // the caller attaches parents itself
// A log of changes left pending fails the open instead of being replayed.
inline constexpr uint32_t VIM_OPEN_NO_LOG_REPLAY = 0x400;
// The image was made for this run and counts for nothing until its maker
// records it (a backup's new container, named by its index only once it is
// closed): what a cut before that loses, no one relied on, so a format may
// hold back the table entries of new blocks until the image closes.
inline constexpr uint32_t VIM_OPEN_NEW_IMAGE = 0x800;

// Write flags of WriteEx and of every extent's Write.
inline constexpr uint32_t VIM_WRITE_RECORD = 0x1;  // enter newly allocated blocks in the tables
inline constexpr uint32_t VIM_WRITE_DATA = 0x2;    // write the data
// with VIM_WRITE_DATA: FinalizeWrite afterwards
inline constexpr uint32_t VIM_WRITE_FINALIZE = 0x4;
inline constexpr uint32_t VIM_WRITE_ALL = 0x7;

inline constexpr uint32_t VIM_SECTOR_SIZE = 512;

// Format properties; each format defines the layout of its own bytes (the
// VMDK layout is VmdkFormatInfo). The library core only copies it whole.
struct FormatInfo {
  uint8_t bytes[136];
};
static_assert(sizeof(FormatInfo) == 136);

// A range of a new image's sectors that one data extent is to hold.
struct VimExtentRange {
  uint64_t first;
  uint64_t count;
};

struct VimCreationInfo {
  uint64_t size;  // sectors
  FormatInfo formatInfo;
  // The data extents of a format that lays out several (QVHD), as many as
  // its format information counts, in disk order; null: one over the disk.
  const VimExtentRange* extentRanges;
};

struct VimInfo {
  uint32_t vendor;  // format code
  uint64_t size;    // sectors
  uint32_t sectorSize;
  uint32_t extentCount;
  uint64_t cylinders;
  uint32_t heads;
  uint32_t sectors;  // per track
  _GUID uuid;
  FormatInfo formatInfo;
};

// I/O control of every format: walks the image's own structures (not its
// parents'), with no input and a VimLayoutCheck as output. 0: sound;
// VIM_E_INVALID_IMAGE: damaged, the record says where first;
// VIM_E_NOT_SUPPORTED: the format has no such walk; other codes: the walk
// could not be made.
inline constexpr uint32_t VIM_IOCTL_CHECK_LAYOUT = 0x800010;

// Which structure of an image the layout check found damaged.
enum class VimLayoutPart : uint32_t {
  None = 0,
  Head = 1,    // a header, footer, identifier or region table
  Table = 2,   // a whole table (a grain table and its redundant copy differ)
  Entry = 3,   // one table entry: `entry` is its block or grain of the disk
  Log = 4,     // changes a log still holds
  Record = 5,  // a block record that lies past its file's end
};

struct VimLayoutCheck {
  VimLayoutPart part;
  uint64_t entry;  // the block (grain) number, for Table, Entry and Record
};

// Every format's walk ends on the first damage it finds: where, into the
// record, and the answer of a damaged image.
inline uint32_t VimLayoutDamage(VimLayoutCheck* check, VimLayoutPart part, uint64_t entry) {
  check->part = part;
  check->entry = entry;
  return VIM_E_INVALID_IMAGE;
}

struct VimExtentInfo {
  uint64_t size;       // sectors
  uint32_t blockSize;  // sectors per allocation block; 0 without blocks
};

// One part file of an image.
struct VimFileInfo {
  uint32_t mode;  // access flags: 0x1 read, 0x2 write
  uint64_t size;  // bytes
  uint64_t created;
  uint64_t written;
  uint64_t accessed;
};

// What the caller lends the library; copied into every disk made with it.
struct VimParam {
  OMVL::CMemoryManager* memoryManager;  // required
  OMVL::CLog* log;                      // may be null: nothing is logged
  OMVL::IFileIo* fileIo;                // required
  OMVL::ICompressIo* compressIo;        // may be null
  OMVL::ICryptIo* cryptIo;              // may be null
  // may be null; asked for the compression and cipher services of formats
  // that use them when the two members above are null
  OMVL::IInterface* interfaces;
};

class VimDisk {
 public:
  // Closes the image, its files and its parent chain, and ends the object.
  virtual uint32_t Close() = 0;
  virtual uint32_t Read(uint64_t sector, uint32_t count, void* buffer) = 0;
  virtual uint32_t Write(uint64_t sector, uint32_t count, void* data) = 0;
  virtual void GetInfo(VimInfo* info) = 0;
  virtual void GetExtentInfo(uint32_t index, VimExtentInfo* info) = 0;
  // Marks every file of the image and of its parent chain.
  virtual void DeleteOnClose(bool on) = 0;
  virtual bool IsReadOnly() = 0;
  virtual uint32_t IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                             uint32_t outputSize, uint32_t* returned) = 0;
  // The run of sectors from `sector` (at most count) sharing one allocation
  // state, asking up to `depth` parents about sectors this image lacks.
  virtual uint32_t GetAllocRange(uint64_t sector, uint64_t count, uint32_t depth,
                                 uint64_t* runLength, bool* allocated) = 0;
  virtual VimDisk* GetParent() = 0;
  // Attaches (null: detaches) without opening or closing anything.
  virtual void SetParent(VimDisk* parent) = 0;
  virtual uint32_t GetNumberOfParentPaths() = 0;
  virtual const char* GetParentPath(uint32_t index) = 0;
  virtual uint32_t OpenParent(uint32_t flags, VimDisk** out, const void* key,
                              uint32_t keyLength) = 0;
  // Rewrites the image's reference to its parent (null path: none).
  virtual uint32_t SetParentLink(const char* parentPath, VimDisk* parent) = 0;
  virtual uint32_t GetNumberOfFiles() = 0;
  virtual const char* GetFilePath(uint32_t part) = 0;
  virtual uint32_t GetFileInfo(uint32_t part, VimFileInfo* info) = 0;
  virtual uint32_t OpenForCommit() = 0;
  virtual uint32_t Commit() = 0;

 protected:
  ~VimDisk() = default;
};

}  // namespace VIM
