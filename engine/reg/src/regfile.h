// SPDX-License-Identifier: GPL-2.0-or-later
// RegFile: the hive host over a hive file inside a volume (reached through
// the file-system library over the volume's RW block, never through a
// mount) or on the host. Reg_RegInit and Reg_RegClose open and close a
// hive in one step.
//
// Writing is crash-safe and never creates, deletes or renames a file, so
// that the hive keeps its identity (its security and attributes) and no
// step depends on the file system doing a rename at once. A flush first
// writes the new hive whole past the end of the file, its base block
// last, then a trailer naming it (RegRedoTrailer) with a checksum of it;
// only then is it copied over the hive in one write and the file cut back
// to the new hive. A crash before the trailer leaves the
// old hive with unused bytes after it; a crash after it leaves a trailer
// that the next open finds: a writable open copies the new hive again and
// cuts the file, a read-only open reads the new hive where it lies.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/reg/src/regapi.h"
#include "prim/byteorder.h"

class CNAFile;
namespace OMVL {
class CRWBlock;
}

#pragma pack(push, 1)
// The last bytes of a hive file while a write of it is under way.
struct RegRedoTrailer {
  uint8_t magic[8];     // "VXREGNEW"
  le::U64 imageOffset;  // where the new hive lies in the file; a multiple of 4,096
  le::U32 imageSize;    // its size: base block and bins
  le::U32 imageCrc;     // CRC-32 of the new hive
  le::U32 trailerCrc;   // CRC-32 of the bytes of the trailer before this field
};
#pragma pack(pop)
static_assert(sizeof(RegRedoTrailer) == 28);
static_assert(offsetof(RegRedoTrailer, imageSize) == 16 &&
              offsetof(RegRedoTrailer, trailerCrc) == 24);

class RegFile : public REGNT::RegApi {
 public:
  static constexpr uint32_t kPathRoom = 1024;

  RegFile() = default;
  RegFile(const RegFile&) = delete;
  RegFile& operator=(const RegFile&) = delete;
  virtual ~RegFile();

  // Opens the hive file at `path`, inside the volume on `block` or, with a
  // null block, on the host, and finishes a write that a crash cut short
  // (a read-only open only reads the new hive where it lies). 0 or the
  // file object's code.
  uint32_t Init(const char* path, OMVL::CRWBlock* block, bool readOnly = false);

  void* Malloc(uint32_t size) override;
  void Free(void* block) override;
  uint32_t Read(uint32_t offset, void* buffer, uint32_t size) override;
  uint32_t Write(uint32_t offset, const void* buffer, uint32_t size) override;
  uint32_t SetSize(uint32_t size) override;
  void Trace(uint32_t level, const char* format, ...) override
      __attribute__((format(printf, 3, 4)));
  uint32_t BeginWrite(uint32_t fileSize) override;
  uint32_t EndWrite(uint32_t failure) override;

 protected:
  // A new file object of the kind the hive lies on.
  virtual CNAFile* NewFile();

 private:
  bool ReadTrailer(uint64_t* imageOffset, uint32_t* imageSize);
  uint32_t ImageCrc(uint64_t offset, uint32_t size, uint32_t* crc);
  uint32_t CopyOver(uint64_t imageOffset, uint32_t imageSize);

  OMVL::CRWBlock* m_block = nullptr;
  CNAFile* m_file = nullptr;
  bool m_readOnly = false;
  char m_path[kPathRoom] = {};
  // A flush under way: the new hive goes to m_tail, its size m_size.
  bool m_writing = false;
  uint32_t Commit();
  void Abandon();
  uint64_t m_oldSize = 0;  // the file's length before the flush
  uint64_t m_tail = 0;
  uint32_t m_size = 0;
  // A flush wrote its trailer but its copy over the old hive failed: the
  // new hive in the tail is the only whole one until a flush succeeds.
  bool m_copyPending = false;
  // A read-only open of a hive whose write was cut short after its
  // trailer: the hive is read from m_tail.
  bool m_readTail = false;
  // The base block of the new hive, written to the tail last.
  uint8_t m_head[4096] = {};
};

// Opens the hive at `path` (on the volume of `block`, or on the host) and,
// when `hive` is given, the engine over it. A RegFile already in *file
// means the hive is open: 0, nothing done. The RegFile stays in *file also
// after a failure; callers always end with Reg_RegClose.
// Codes: JRV_E_BAD_PARAMETER without *file's place, JRV_E_NO_MEMORY,
// JRV_E_FILE_IO when the file does not open (JRV_E_JOURNAL_NOT_EMPTY passed
// through), JRV_E_SYSTEM when the engine refuses the hive.
uint32_t Reg_RegInit(RegFile** file, REGNT::HREG* hive, OMVL::CRWBlock* block, const char* path,
                     bool readOnly);
// Closes the engine (writing a changed, writable hive back) and then the
// file; either place may be null or empty. The write-back's result.
uint32_t Reg_RegClose(RegFile** file, REGNT::HREG* hive);
