// SPDX-License-Identifier: GPL-2.0-or-later
// CNewArchive: an archive kept in the container library's format (the
// archive file and its split parts). It holds the open container, the base
// container of an increment (which the container itself opened and owns)
// and a copy of that base's reference, and it runs the archive interface
// over the container: creating it with the engine's header fields, opening
// it with the engine's callbacks and password, nested opens and closes,
// the header and its reference records, and the sequential block reads and
// writes with their transfer statistics.
//
// The password reaches the container as its first 13 characters (all the
// format holds); the parameter record that carried it is wiped after use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/stub1/arc/archive.h"

class CNAFile;
class CTimeStat;
namespace polder {
class CHDArchive;
struct archprms_;
}  // namespace polder

// Bit of the header's options word (offset 232): every block carries a
// CRC-32 of its data.
inline constexpr uint32_t ARCHDR_OPTION_BLOCK_CRC = 1u << 0;
// The engine's version tag, written at offset 8 of every header it creates.
inline constexpr uint32_t ARCHDR_ENGINE_TAG = 0xA1004244u;
// Bit of the header's flags byte: an archive of the old format, which
// cannot be read block by block.
inline constexpr uint8_t ARCHDR_FLAG_OLD_FORMAT = 1u << 6;

class CNewArchive : public CArchive {
 public:
  // Takes over the archive's backup index block (may be null).
  explicit CNewArchive(CStubMan* man = nullptr,
                       StubBackupInfoIndex::CBackupIndexBlock* index = nullptr);
  ~CNewArchive() override;
  CNewArchive(const CNewArchive&) = delete;
  CNewArchive& operator=(const CNewArchive&) = delete;

  bool Valid() const { return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_NEW_ARCHIVE; }
  static bool Valid(const CBaseObj* obj) {
    return obj && obj->Valid() && obj->GetObjType() == OBJ_TYPE_NEW_ARCHIVE;
  }

  // Creates a new container with `params` (its reference, part size,
  // compression level, callbacks and password). A given header gets the
  // engine's tag and, for a signed archive, the block-CRC option. `templ`
  // lends its part size and compression level when the record asks;
  // `base` makes the new container an increment of it. On success the
  // archive is open once and takes the parameters' reference; `handle`
  // receives the container (null after a failure).
  JRV_STATUS CreateArchive(const polder::archprms_* params, const polder::IMGHDR* header,
                           polder::CHDArchive* templ, polder::CHDArchive* base,
                           polder::CHDArchive** handle);

  JRV_STATUS Open(uint32_t mode, uint32_t libraryFlag) override;
  // Answers the open count after the call.
  JRV_STATUS Close(uint32_t all) override;
  uint32_t GetOpenCount() const { return m_openCount; }

  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override;
  // Reads the header afresh from the container into the kept copy.
  JRV_STATUS ReadHeader() override;
  const polder::IMGHDR* GetRawHeader() override;
  // Has the container replace its header and rewrite it.
  JRV_STATUS UpdateHeader(const polder::IMGHDR* header);
  // Adds a reference record as the first of the header's reference area;
  // one that finds no room there is dropped (and the answer is 0).
  JRV_STATUS AddReference(const polder::imgref_* ref);

  // `bitmap` is the block's cluster bitmap (null for a full block) and
  // `data` its clusters.
  JRV_STATUS SequenceWriteBlock(polder::imgblk_* block, const void* bitmap, const void* data,
                                _PROGRESS_RW_STATISTIC* statistic,
                                uint32_t* clustersWritten) override;
  // `bitmap` receives where the block's bitmap lies (null for a full
  // block); the clusters go to `buffer`. JRV_E_END_OF_ARCHIVE after the
  // last block.
  JRV_STATUS SequenceReadBlock(polder::imgblk_* block, void** bitmap, void* buffer,
                               _PROGRESS_RW_STATISTIC* statistic, uint32_t* count) override;
  JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) override;
  JRV_STATUS GetChildren(uint64_t** table, uint32_t* count, uint32_t keep) override;
  // Reads every block once; 0 or what was found wrong
  // (newarchive_integrity.cpp).
  JRV_STATUS CheckIntegrity() override;
  JRV_STATUS DamageVerdict(JRV_STATUS rc) override;
  // Marks the container as faulty after a failed backup.
  void SetArchiveErrorFlag();
  // With `deleteFiles` set, removes this archive's own files in its
  // folder (not its children's); clear, deletes the archive with its
  // children through the container and drops its database row
  // (newarchive_delete.cpp).
  JRV_STATUS DeleteArchive(uint32_t deleteFiles) override;
  // Bytes on disk of the archive with its children, and the number of its
  // files; neither reports errors (newarchive_size.cpp).
  uint64_t GetOverallSize(uint32_t mode) override;
  uint32_t GetOverallFiles() override;
  const polder::imgref_* GetBaseArchiveRef() override { return nullptr; }

  // The other partition archives of the same disk archive that a Windows
  // system restored from this one needs to start, as a zero-ended item
  // list (arcpartdeps.h) the caller frees with std::free; null: none.
  void* GetArcPartDependences() override;

  // The writer every backup uses: one block into `arc` with the user break
  // held off while it is written, the processed bytes counted when
  // `update` is set, and the percent of the expected bytes reported
  // within [low, high] when a running timer is given.
  static JRV_STATUS ArcStatWriteBlock(CArchive* arc, uint32_t sectorBytes, polder::imgblk_* block,
                                      const void* bitmap, const void* data,
                                      _PROGRESS_RW_STATISTIC* statistic, CTimeStat* timer,
                                      float low, float high, uint32_t update);

  // The part of the data a trial backup read that its container kept: the
  // current part file's size over the predicted size; 1.0 without a file,
  // with an empty one or with no predicted size (arcpredict.cpp).
  double GetPredictLevel() const;

  bool IsOldFormat();
  bool IsIncrement() const { return m_base != nullptr || m_baseRef != nullptr; }
  polder::CHDArchive* GetArchiveHandle() const { return m_container; }
  polder::CHDArchive* GetBaseArchiveHandle() const { return m_base; }
  // The part file the container is at; null without a container.
  CNAFile* GetFile() const;

  // The container parameters of this archive: its reference, the engine's
  // callbacks with the archive as their context and the password's first
  // 13 characters; no part limit or compression, which a creator adds.
  // The caller wipes the record after use.
  void FillContainerParams(polder::archprms_* params);

  // --- File map (newarchive_qfm.cpp) ---
  // Prepares random access to `container` (this archive's, or an
  // increment's base with the base's reference): the map beside the
  // archive, then the library copy, then the host's choice, else a rebuild
  // by reading the whole archive; a map found elsewhere is written back.
  JRV_STATUS DirectAccessInit(polder::CHDArchive* container, const polder::imgref_* ref);
  // An increment's base made ready for direct reads, so that what this
  // archive does not store resolves through it; nothing for a full archive.
  JRV_STATUS BaseDirectAccessInit();
  // Writes the container's map into the library and/or beside the archive;
  // always 0: a map that cannot be written is rebuilt next time.
  JRV_STATUS SaveQFM(polder::CHDArchive* container, const polder::imgref_* ref, bool library,
                     bool beside);
  // The library folder inside the engine's state folder; 0 with an empty
  // text when there is none.
  static int FormatQFMLibrPath(char* out, size_t room);
  // folder + "/%08x.qfm" of (low + (high << 16)) mod 2^32; 0 when it does
  // not fit.
  static int FormatQFMLibrFilePath(const char* folder, uint32_t low, uint32_t high, char* out,
                                   size_t room);
  // The library folder as FormatQFMLibrPath forms it, only when it exists
  // as a folder only this user can reach (nothing else there is the
  // engine's); 0 with an empty text otherwise.
  static int FormatPrivateQFMLibrPath(char* out, size_t room);

  // --- Old excludes file (newarchive_excludes.cpp) ---
  // `masks`, when given, is a PtrsList<MaskItem>: the file's paths are
  // appended to it as mask items (not recursive). Always 0: the text form
  // is LoadOldExcludesText's.
  uint32_t OldExcludesCompatibility_LoadExcludesFile(void* masks) override;
  // The file's paths as zero-terminated strings one after another, ending
  // with an empty string, in a block from the C heap (freed with free);
  // null without a reference or a file that could be read. Only relative
  // paths inside the volume are in it.
  char* LoadOldExcludesText();

 private:
  // Takes a header the container handed out as the kept copy and releases
  // the container's buffer.
  JRV_STATUS KeepContainerHeader(polder::IMGHDR** header);
  // Where an increment's base lies, after a successful open.
  void TakeBase();
  void DropContainer();
  void DropBaseRef();
  // The sector size of the kept header in bytes.
  uint32_t SectorBytes();
  // The phases of CheckIntegrity over the opened archive.
  JRV_STATUS PrepareIntegrityRead(_GET_ARCHIVE_INFO* info);
  uint64_t IntegrityProgressTotal(const _GET_ARCHIVE_INFO& info);
  JRV_STATUS ReadEveryBlock(uint64_t total);
  // The two forms of DeleteArchive.
  JRV_STATUS DeleteOwnFiles();
  JRV_STATUS DeleteWithChildren();
  // The parts of a chained archive beyond its first file: their total
  // size, their number in *files; false when they cannot be walked.
  bool ChainedParts(uint64_t* bytes, uint32_t* files);
  // Set while the archive's children are walked: a child list that leads
  // back to an archive already in the walk ends there.
  bool m_sizing = false;
  bool m_deleting = false;

  polder::CHDArchive* m_container = nullptr;
  polder::CHDArchive* m_base = nullptr;
  polder::imgref_* m_baseRef = nullptr;
};
