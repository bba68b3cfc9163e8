// SPDX-License-Identifier: GPL-2.0-or-later
// CHDArchive: the archive object. It creates a container or opens one,
// keeps its header and its part files, writes blocks in sequence and reads
// them back, moving from part to part.
//
// Crash safety of writing: a part's header is rewritten only after every
// block it names has been flushed, and the part is flushed again after the
// header, so a container cut at any write still opens and reads up to the
// last part that was closed; what follows a cut is refused by its block
// signature or check value, never read as data.
//
// A container opened from a file is untrusted: the header's sizes are
// bounded (CheckHeader) before any area is read, block bodies are laid out
// within the file, and chunks decode only into the capacity their block
// header allows.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "polder/archlock.h"
#include "polder/archpart.h"
#include "polder/archprms.h"
#include "polder/basearchive.h"
#include "polder/blockdamage.h"
#include "polder/crc32sign.h"
#include "polder/imgchunk.h"
#include "polder/piececipher.h"

namespace polder {

class CHDArchive : public CBaseArchive {
 public:
  enum MOVE_ACTION : uint32_t {
    MOVE_WRITE_NEXT = 0,
    MOVE_WRITE_MEDIA_FULL = 1,
    MOVE_READ_PART = 2,
    MOVE_READ_NEXT = 3,
    MOVE_READ_NEXT_QUIET = 4,
  };

  CHDArchive();
  ~CHDArchive() override;

  // Creating and opening.
  JRV_STATUS CreateArchive(const archprms_* params, const IMGHDR* header, CBaseArchive* templ,
                           CBaseArchive* base);
  JRV_STATUS OpenArchive(const archprms_* params, IMGHDR** headerOut, CBaseArchive* base,
                         const ARCHIV_GUID* forbidden, uint32_t openMode) override;
  CNAFile* CreateFile(imgref_* ref, uint8_t requestCode, JRV_STATUS* error,
                      uint32_t openMode) override;

  // Blocks in sequence.
  JRV_STATUS SequenceReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                               uint32_t* countOut) override;
  JRV_STATUS SequenceWriteBlock(imgblk_* header, const uint8_t* bitmap, const uint8_t* data,
                                uint32_t* countOut) override;

  CBaseArchive* GetBaseArchive() override { return m_pBase; }
  JRV_STATUS ReadWriteSectorsFull(int32_t write, uint64_t sector, uint32_t count, uint8_t* buffer,
                                  uint32_t* countOut) override;
  JRV_STATUS ReadHeader(IMGHDR** out) override;
  JRV_STATUS DirectAccessInit() override;
  JRV_STATUS DirectAccessLoadQFM(CNAFile* file) override;
  JRV_STATUS DirectAccessSaveQFM(CNAFile* file) override;
  archprms_* GetArchParams() override { return m_Params.getParams(); }
  IMGHDR* GetRawHeader() override { return m_pHeader; }
  uint64_t GetImageGUID() override { return m_pHeader ? m_pHeader->Guid() : 0; }
  JRV_STATUS SetChild(CBaseArchive* increment) override;

  // The header.
  JRV_STATUS UpdateHeader(const IMGHDR* header);
  static JRV_STATUS FreeBuffer(void** buffer);
  static void* MakeBinaryCopy(const void* record, uint32_t length);

  // References.
  JRV_STATUS GetAltRef(imgref_* ref);
  static JRV_STATUS UpDirRef(imgref_* ref);
  static const char* getFileNameFromPath(const char* path);
  uint64_t naGetMediaFreeSpace(CNAFile* file, const imgref_* ref);

  // Parts.
  JRV_STATUS MoveToNextPart(MOVE_ACTION action, ArchPart* part, const imgref_* ref);
  JRV_STATUS CloseCurrentPart(imgref_* next);
  static JRV_STATUS naOpenFile(ArchPart* part, const char* name, uint32_t access);
  JRV_STATUS AddReference(IMGHDR* header, const imgref_* first, imgref_* next);
  static uint16_t GetTruncatedReferenceSize(const imgref_* ref);
  JRV_STATUS GetCallbackError() const { return m_CallbackError; }
  // The blocks that failed their check value since the last ClearDamage,
  // this archive's and those of the base it is read through.
  BlockDamage Damage() const {
    BlockDamage all = m_Damage;
    if (m_pBase && m_pBase != this) all.Add(m_pBase->Damage());
    return all;
  }
  void ClearDamage() {
    m_Damage = {};
    if (m_pBase && m_pBase != this) m_pBase->ClearDamage();
  }

  // Whole-archive services: deletion, sizes, the archived disk.
  JRV_STATUS DeleteArchive() override;
  uint64_t GetOverallArchiveSize() const;
  uint64_t GetFileSize() const;
  uint32_t GetOverallArchiveFiles() const { return static_cast<uint32_t>(m_Parts.Count()); }
  const uint8_t* GetDiskInfo();

  // Block writing and reading.
  JRV_STATUS WriteBlock(imgblk_* header, const uint8_t* bitmap, const uint8_t* extBitmap,
                        const uint8_t* data, uint32_t* countOut);
  JRV_STATUS ReadNextBlock(imgblk_* headerOut, uint8_t* data, uint32_t* countOut);
  void ResetSequenceReadWrite();
  uint64_t GetFirstBlockOffSet() const { return m_pHeader ? m_pHeader->header_size : 0; }
  bool IsFirstSequenceReadWrite() const;

  // Increments, called on the base with the increment attached as its
  // child: writing compares each cluster with the base's copy and stores
  // only what differs; reading completes the increment's blocks from the
  // base.
  JRV_STATUS IncrementWriteBlock(imgblk_* header, const uint8_t* bitmap, const uint8_t* data,
                                 uint32_t* countOut);
  JRV_STATUS IncrementReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                uint32_t* countOut);
  JRV_STATUS ov_IncrementReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                   uint32_t* countOut);
  size_t PartCount() const { return m_Parts.Count(); }
  // The file of the part the archive is at; null before one is open.
  CNAFile* GetCurrentFile() const { return CurrentFile(); }
  ArchPart* Part(size_t i) const { return m_Parts.At(i); }

 private:
  // Creating and opening, in phases.
  JRV_STATUS StampNewHeader(const IMGHDR* header, CBaseArchive* base);
  JRV_STATUS ReadFirstHeader(ArchPart* part);
  JRV_STATUS CheckPassword();
  JRV_STATUS AttachBase(CBaseArchive* base);
  JRV_STATUS OpenBaseFromReference(std::vector<uint8_t>* buffer);
  JRV_STATUS OpenPartFile(ArchPart* part, uint32_t disposition);
  void EncipherHandleArea(IMGHDR* header) const;
  // The keys of pieces: a new part's nonce, the nonces written into a
  // header with it, the place of a piece of the current part.
  bool PieceKeys() const { return m_bEncrypted && !m_Keys.IsLegacy(); }
  JRV_STATUS NewPartNonce(ArchPart* part);
  void StampPieceNonces(IMGHDR* header, const ArchPart* part) const;
  PiecePlace PlaceInPart(uint64_t offset) const;

  // Deleting: lists the part the current one names as its successor, kept
  // to the archive's own folder; JRV_E_END_OF_ARCHIVE when none is left.
  JRV_STATUS ListNextPartToDelete();
  // Whether the part a reference names is a symbolic link.
  bool IsLink(imgref_* ref);

  // Parts, in phases.
  JRV_STATUS MoveToNextPartToWrite(MOVE_ACTION action);
  JRV_STATUS MoveToReadPart(MOVE_ACTION action, ArchPart* target, const imgref_* ref);
  // The header's reference to the next part; null when it names none.
  const imgref_* NamedNextPart() const;
  ArchPart* KnownNextPart(const imgref_* ref) const;
  JRV_STATUS FindPartFile(MOVE_ACTION action, ArchPart* target, std::vector<uint8_t>* buffer,
                          std::unique_ptr<ArchPart>* made);
  bool AcceptPart(CNAFile* file, std::vector<uint8_t>* refArea, IMGHDR* fixed);
  JRV_STATUS PadPart(ArchPart* part);
  JRV_STATUS RewritePartHeader(ArchPart* part, imgref_* next);
  JRV_STATUS NeedsNewPart(const imgblk_& h, uint64_t storedBytes, MOVE_ACTION* action);
  int32_t Event(ArchEvent code, void* data, void* context = nullptr, void** out = nullptr,
                void* extra = nullptr);
  uint8_t OwnKind() const;

  // Blocks, in phases.
  JRV_STATUS WriteArchBlock(uint64_t* position, imgblk_* h, const uint8_t* bitmap,
                            const uint8_t* extBitmap, const uint8_t* data, bool pack);
  JRV_STATUS WriteEmptyArchBlock(uint64_t* position, uint64_t size);
  JRV_STATUS WriteData(const uint8_t* bytes, uint32_t length);
  JRV_STATUS WriteCompressedData(const uint8_t* bytes, uint32_t length);
  JRV_STATUS ReadNextBlockHeader();
  JRV_STATUS ReadBlockHeaderRaw(uint64_t position, imgblk_* out, uint64_t* step);
  JRV_STATUS GetBlockDataSize(const imgblk_& h, uint64_t* size);
  JRV_STATUS ReadCurrentBlockData(imgblk_* headerOut);
  JRV_STATUS TranslateCurrentBlockData(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                       uint32_t* countOut);
  JRV_STATUS ReadData(uint8_t* buffer, uint32_t length);
  JRV_STATUS ReadCompressedData(uint8_t* buffer, uint32_t capacity, uint32_t* lengthOut);
  JRV_STATUS ReadPiece(uint8_t* buffer, uint32_t capacity, bool chunk, uint32_t* lengthOut);
  // Direct access, in phases.
  JRV_STATUS DirectPreconditions() const;
  JRV_STATUS DirectAccessReady();
  JRV_STATUS IterateFragment(std::vector<uint8_t>* nextRef);
  JRV_STATUS LoadPartMap(CNAFile* file, ArchPart* part, bool wide);
  JRV_STATUS SavePartMap(CNAFile* file, const ArchPart& part, bool wide);
  JRV_STATUS ReadBlockEx(uint64_t sector, uint32_t count, uint64_t* rangeStart,
                         uint32_t* rangeCount);
  JRV_STATUS TranslateDataBlock(uint64_t sector, uint32_t count, uint8_t* buffer,
                                int32_t direction);
  JRV_STATUS ReadArchSect(uint64_t sector, uint32_t count, uint8_t* buffer);
  JRV_STATUS SequenceIncrementRead(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                   uint32_t* countOut);
  JRV_STATUS ReadDeltaSectors(uint64_t sector, uint64_t first, uint32_t count, uint8_t* buffer);
  JRV_STATUS ReadBaseSectors(uint64_t sector, uint32_t count, uint8_t* buffer);
  // Increments, in phases.
  JRV_STATUS LoadBaseFragment(ArchPart* part, const ImgBlock& fragment, const uint8_t** bitmapOut);
  JRV_STATUS ReadChainSectors(uint64_t first, uint64_t end, uint8_t fill, uint8_t** dataOut);
  JRV_STATUS DropChainEqualClusters(uint64_t start, uint64_t first, uint64_t end, uint32_t cs,
                                    const uint8_t* data, uint8_t* bitmap);
  JRV_STATUS WriteIncrementPiece(const imgblk_& caller, uint64_t first, uint64_t end,
                                 uint8_t pieceFlags2, const uint8_t* bitmap, const uint8_t* data,
                                 uint32_t* countOut);
  JRV_STATUS ReadWriteArchSectOne2One(int32_t direction, uint64_t sector, uint32_t count,
                                      uint8_t* buffer);
  CNAFile* CurrentFile() const { return m_pCurPart ? m_pCurPart->m_pFile : nullptr; }
  const char* Key() const;

  JRV_STATUS m_CallbackError = JRV_OK;
  ArchParams m_Params;
  bool m_bOpened = false;
  bool m_bDirectReady = false;
  bool m_bEncrypted = false;
  PieceCipher m_Keys;
  // The nonce the handle area in memory is enciphered under.
  uint8_t m_HandleNonce[kPieceNonceBytes] = {};
  bool m_bDirty = false;
  bool m_bCreated = false;
  IMGHDR* m_pHeader = nullptr;  // header_size bytes
  ArchPart* m_pCurPart = nullptr;
  ArchPart* m_pFirstPart = nullptr;
  ArchParts m_Parts;
  CHDArchive* m_pMirror = nullptr;
  imgblk_ m_CurBlock{};
  uint64_t m_CurBlockPos = ~uint64_t{0};
  uint64_t m_CurBlockStep = 0;
  std::vector<uint8_t> m_Pack;
  std::vector<uint8_t> m_Bitmap;
  std::vector<uint8_t> m_ExtBitmap;
  std::vector<uint8_t> m_Compress;
  std::vector<uint8_t> m_Cipher;
  uint32_t m_PayloadLength = 0;  // decoded payload bytes of the current block
  std::unique_ptr<CMutex> m_pMutex;
  std::unique_ptr<CCrc32Sign> m_pSigner;
  bool m_bIgnoreBadCrc = false;
  BlockDamage m_Damage;
  uint32_t m_ChunkHdrSize = kOldChunkHeaderBytes;
  uint32_t m_BufShift = 0;
  CHDArchive* m_pBase = nullptr;
  CHDArchive* m_pChild = nullptr;
  bool m_bOwnsBase = false;
  bool m_bReadSelf = false;
  std::vector<uint8_t> m_BaseBlock;  // one block of the base, unpacked
  std::vector<uint8_t> m_OutBitmap;  // the bitmap of one piece written into the increment
  // The base's sectors as its own chain resolves them, read twice over two
  // fills when an increment of an increment is compared.
  std::vector<uint8_t> m_ChainBlock;
  std::vector<uint8_t> m_DiskInfo;
};

// Copies `path` to `out` with everything from its last '.' replaced by
// `extension`; the index of that '.' plus 5, or 0 and an empty `out` when
// the path's file name has no '.' (a '.' of a folder name would name
// another file).
uint32_t FormatFilePathWithNewExtention(const char* path, const char* extension, std::string* out);

// The key blob of a header of a format from kVersionPieceKeys on.
inline PieceKeyBlob* KeyBlobOf(IMGHDR* header) {
  static_assert(sizeof header->key_blob == sizeof(PieceKeyBlob));
  return reinterpret_cast<PieceKeyBlob*>(header->key_blob);
}

// Increments from this format on are read block by block through their
// base; older ones are merged side by side with it.
inline constexpr uint32_t kMergedIncrementVersion = 0x20010;

// The record GetDiskInfo fills.
inline constexpr uint32_t kDiskInfoBytes = 17 + 512 + 1024;

// Whether `increment` may be attached to `base`: same sector size, buffer
// size and start sector, and (from the identifier format on) the base's
// identifier is the one the increment names.
bool IsPossibleToIncrement(const IMGHDR* base, const IMGHDR* increment);

// Location kinds 1 and 2: files the engine writes to optical media.
inline bool IsOpticalKind(uint8_t kind) { return kind == 1 || kind == 2; }

// Log2 as the fragment map needs it: the highest set bit, all ones for 0.
uint32_t Log2(uint32_t value);

}  // namespace polder
