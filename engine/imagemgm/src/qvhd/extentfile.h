// SPDX-License-Identifier: GPL-2.0-or-later
// The data file of a QVHD extent, split into part files of at most a
// maximum size: part 0 carries the file's own name, part n the name that
// create_next_qvhd_name forms. ExtentFile presents the parts as one byte
// range, each part counting with its actual size; a transfer never crosses
// a part's end, and a write that would cross the maximum size starts a new
// part instead. Parts are opened when used; at most the three most recently
// used stay open while another one is opened. The list of parts, with their
// sizes and times, is kept in a parts-info record "Qpi:" in the image's main
// file, so an image opens without opening its parts.
//
// A parts-info record is untrusted: its head, checksums and contents are
// checked, and its length is bounded by the main file before anything is
// allocated for it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/qvhd/qvhdblock.h"

namespace VIM {

#pragma pack(push, 1)
struct QvhdPartsInfoHead {
  QvhdRecordHead Head;  // "Qpi:", ordinal 1
  le::U32 ExtentIndex;
  le::U32 Zero;
  le::U64 PartCount;
  le::U32 EntryCount;
};
struct QvhdPartEntry {
  le::U64 Size;
  le::U64 FirstTime;
  le::U64 SecondTime;
};
#pragma pack(pop)
static_assert(sizeof(QvhdPartsInfoHead) == 52 && offsetof(QvhdPartsInfoHead, PartCount) == 40);
static_assert(sizeof(QvhdPartEntry) == 24);

inline constexpr char kQvhdPartsInfoSignature[4] = {'Q', 'p', 'i', ':'};
inline constexpr uint32_t kQvhdMaxParts = 10000000;

// The name of part `number` of the data file `path` (0: path itself); its
// length. With `out`, the name and a terminator are written there (length
// + 1 bytes). No path: 0.
uint32_t create_next_qvhd_name(const char* path, uint32_t number, char* out);

class CFilePart : public ImBase {
 public:
  CFilePart(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBase(mm, log) {}
  ~CFilePart() override;

  // path null: the stored one.
  uint32_t OpenCreate(OMVL::IFileIo* io, const char* path, uint32_t mode, uint32_t disposition);
  uint32_t Open() { return OpenCreate(m_io, nullptr, m_mode, OMVL::FILEIO_OPEN_EXISTING); }
  void Close();
  bool IsClosed() const { return m_file == nullptr; }
  uint32_t ReadBytes(uint64_t at, void* buffer, uint32_t length);
  uint32_t WriteBytes(uint64_t at, const void* buffer, uint32_t length);
  uint32_t SetSize(uint64_t size);
  void GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) const;
  // A closed part known from a parts-info record.
  uint32_t Describe(OMVL::IFileIo* io, const char* path, uint32_t mode, uint64_t size,
                    uint64_t first, uint64_t second);

  CFilePart* next = nullptr;
  CFilePart* prev = nullptr;
  uint64_t lastUse = 0;  // larger: more recently used
  char* m_path = nullptr;
  uint32_t m_mode = 0;
  uint32_t m_disposition = 0;
  OMVL::IFileIo* m_io = nullptr;
  OMVL::IFile* m_file = nullptr;
  uint64_t m_size = 0;
  uint64_t m_first = 0, m_second = 0;

 private:
  uint32_t StorePath(const char* path);
};

class ExtentFile : public ImBase, public ImFile {
 public:
  ExtentFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io)
      : ImBase(mm, log), m_io(io) {}
  ~ExtentFile() override;

  // OMVL::IFile
  uint32_t Close() override;
  uint32_t Flush() override;
  uint32_t GetSize(uint64_t* size) override;
  uint32_t SetSize(uint64_t) override { return 0; }
  uint32_t ReadBytes(uint64_t at, void* buffer, uint32_t length) override;
  // No buffer: the space is reserved, nothing is written.
  uint32_t WriteBytes(uint64_t at, const void* buffer, uint32_t length) override;
  uint32_t GetTimes(uint64_t* first, uint64_t* second, uint64_t* third) override;
  // ImFile
  uint32_t OpenParts(ImPartNamer namer, uint32_t* count) override;
  void DestroyParts(uint32_t count) override;
  uint32_t GetNumberOfParts() override { return m_count; }
  const char* GetPartPath(uint32_t index) override;
  uint32_t GetPartInfo(uint32_t index, VimFileInfo* info) override;
  uint64_t GetMaxPartSize(uint32_t) override { return m_maxPartSize; }
  void SetMaxPartSize(uint64_t size) override { m_maxPartSize = size; }
  void SetHelper(ImPartNamer namer) override;
  uint32_t GetMode() override { return m_mode; }
  uint32_t CalcNumberOfParts(uint64_t, uint64_t*) override { return 1; }
  void SetDeleteOnExit(bool on) override { m_deleteOnExit = on; }
  void TraceInfo() override;

  uint32_t OpenCreate(const char* path, uint32_t mode, uint32_t disposition, bool deferred);
  uint32_t ReadPartsInfo(OMVL::IFile* mainFile, uint32_t extentIndex, uint64_t position);
  uint32_t WritePartsInfo(OMVL::IFile* mainFile, uint32_t extentIndex, uint64_t* endPosition);
  // Takes the last part's size from the file when it grew past the size
  // the parts list gave it.
  uint32_t RefreshLastPartSize();
  // Whether the part holding position `at` really holds `length` bytes
  // from there: a part cut short after its size was recorded does not.
  uint32_t HoldsRange(uint64_t at, uint64_t length, bool* holds);

 private:
  void AddFilePart(CFilePart* part);
  uint32_t CreatePart();
  void DestroyFilePart();
  void DeleteFiles(const char* path, uint32_t first);
  void CloseAllParts();
  // The part holding position at, and the position inside it; null beyond
  // the last part's end.
  CFilePart* Map(uint64_t at, uint64_t* inPart) const;
  char* PartName(uint32_t number);
  void Touch(CFilePart* part) { part->lastUse = ++m_clock; }

  OMVL::IFileIo* m_io;
  ImPartNamer m_namer = nullptr;
  uint64_t m_maxPartSize = 0;
  bool m_deleteOnExit = false;
  uint32_t m_mode = 0;
  uint32_t m_disposition = 0;
  CFilePart* m_first = nullptr;
  CFilePart* m_last = nullptr;
  uint32_t m_count = 0;
  uint64_t m_clock = 0;
  uint32_t m_pendingDelete = 0xFFFFFFFFu;
};

uint32_t CreateExtentFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                          const char* path, uint32_t ignored, ImFile** out);
uint32_t OpenExtentFile(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* io,
                        const char* path, uint32_t mode, bool deferred, ImFile** out);

}  // namespace VIM
