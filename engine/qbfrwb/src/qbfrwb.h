// SPDX-License-Identifier: GPL-2.0-or-later
// A disk backup as one read-only disk: every sector inside an archive part
// is read from that part, every other sector (tables, boot records, gaps,
// the tail) from the layout's sparse store, which reads zeros where nothing
// was kept. The layout comes from a template file or is built from the
// archive set.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfpart.h"
#include "polder/archprms.h"

namespace QBF {

// The length of a password as the archives keep it.
inline constexpr uint32_t kPasswordSize = polder::kPasswordBytes;

class QbfRWBlock : public FDISK::CDiskRWBlock {
 public:
  virtual uint32_t GetNumberOfParts() = 0;
  // Clears `entry` and, for an index below the part count, copies that
  // part's entry (the part stays the disk's).
  virtual void GetPartLayout(uint32_t index, QbfArcLayout* entry) = 0;
  // Writes the disk's template (layout and store) into an open file.
  virtual uint32_t Export(OMVL::IFile* file) = 0;

 protected:
  ~QbfRWBlock() = default;
};

// What `Open` hands on to the archive parts.
struct QbfOpenOptions {
  uint32_t flags = 0;
  const uint8_t* password = nullptr;  // kPasswordSize bytes or null
  PasswordCallback callback = nullptr;
  void* context = nullptr;
  uint8_t* passwordOut = nullptr;  // kPasswordSize bytes or null
};

class QbfRWBlockImpl final : public QbfRWBlock {
 public:
  QbfRWBlockImpl(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files)
      : m_mm(mm), m_log(log), m_files(files) {}
  QbfRWBlockImpl(const QbfRWBlockImpl&) = delete;
  QbfRWBlockImpl& operator=(const QbfRWBlockImpl&) = delete;

  // With a template only the folder of `path` is used: the parts are
  // opened from there by the names the template gives. A failed open
  // leaves what the disk held.
  uint32_t Open(const char* path, OMVL::IFile* templateFile, const QbfOpenOptions& options);
  // Open's last step: takes over a store and a layout whose parts are
  // open, and drops what the disk held. On failure the caller keeps both.
  uint32_t Keep(QbfRW* store, QbfLayout* layout);

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override;
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override;
  uint32_t GetBlockSize() override { return static_cast<uint32_t>(m_blockSize); }
  void SetBlockSize(uint32_t size) override;
  uint64_t GetNumberOfBlocks() override;
  uint32_t Flush() override { return 0; }
  // A backup is never written: writes go to a difference image over it.
  bool IsReadOnly() const override { return true; }
  uint32_t GetSectorSize() const override { return m_layout ? m_layout->SectorSize : 512; }
  void Destroy() override;
  void SetReadWriteMode(bool readWrite) override { m_readWrite = readWrite; }
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void* in, uint32_t inLength, void* out,
                 uint32_t outLength, uint32_t* returned) override;
  uint32_t GetNumberOfParts() override { return m_layout ? m_layout->PartCount : 0; }
  void GetPartLayout(uint32_t index, QbfArcLayout* entry) override;
  uint32_t Export(OMVL::IFile* file) override;

  // Sectors of the disk (`SectorSize` bytes each), routed to the parts and
  // the store.
  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count);

 private:
  ~QbfRWBlockImpl() { Drop(m_store, m_layout, m_bounce); }
  uint32_t OpenFromTemplate(const char* path, OMVL::IFile* templateFile,
                            const QbfOpenOptions& options, QbfRW** store, QbfLayout** layout);
  uint32_t OpenFromArchives(const char* path, const QbfOpenOptions& options, QbfRW** store,
                            QbfLayout** layout);
  uint32_t OpenParts(const char* path, char* const* names, const QbfOpenOptions& options,
                     QbfLayout* layout);
  void Drop(QbfRW* store, QbfLayout* layout, uint8_t* bounce);
  uint32_t ReadPartial(uint64_t sector, uint32_t offset, uint8_t* dest, uint32_t length);

  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  OMVL::IFileIo* m_files;
  QbfRW* m_store = nullptr;
  QbfLayout* m_layout = nullptr;
  uint64_t m_blockSize = 512;
  bool m_readWrite = false;
  uint8_t* m_bounce = nullptr;  // one sector, for the partial ends of a read
};

// Opens an archive set (or, with `templateFile`, the parts a template
// names beside `path`) as a read-only disk; the caller ends it with
// Destroy.
uint32_t OpenQbf(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* files, const char* path,
                 OMVL::IFile* templateFile, const QbfOpenOptions& options, QbfRWBlock** disk);

}  // namespace QBF
