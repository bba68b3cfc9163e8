// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/qvhddisk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimservices.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/qvhd/imextentdummy.h"
#include "engine/imagemgm/src/qvhd/imextentqvhd.h"

namespace VIM {
namespace {
#define VIM_SOURCE "qvhddisk"
// Size of the head every record starts with. ReadDiskInfo subtracts it from RecordSize to find how
// much data a record can hold.
constexpr uint32_t kDiskHead = sizeof(QvhdRecordHead);
// Size of the disk info record before a key blob is added, and of the comment record. Twice this
// value is the largest disk info record that ReadDiskInfo accepts.
constexpr uint32_t kRecordFixed = 4096;
// Bytes WriteDiskComment may fill, terminator included. With the head before it the text stays
// well inside the kRecordFixed bytes of the comment record.
constexpr uint32_t kCommentRoom = 2048;
constexpr uint32_t kDefaultBlockSize = 524288;
constexpr uint64_t kDefaultPartSize = 67108864;
// Smallest disk in sectors, not bytes: 8 MiB with 512-byte sectors.
constexpr uint64_t kMinSectors = 16384;
// Capacity of ParentPath in UTF-16 units. A path may fill it completely and then has no
// terminating zero, which OpenParentPath allows for.
constexpr uint32_t kMaxParentUnits = 512;
// CloseInternal commits and writes only when m_mode has this value. CreateInternal sets it as well
// as an open of a writable file.
constexpr uint32_t kModeWrite = 3;
constexpr uint32_t kModeRead = 5;
constexpr uint32_t kAllocRangeOutputRoom = 12;
// Build identification written after "\nSvn brunch: ".
constexpr char kBuildIdentification[] = "vantryx/imagemgm qvhd";

// Rounds up to a multiple of 4096: 0 stays 0, 1 gives 4096, 4096 stays, 4097 gives 8192.
uint32_t DiskRoundUp4K(uint64_t n) { return static_cast<uint32_t>((n + 4095) / 4096 * 4096); }

// True for an extent that holds blocks; a dummy reports block size 0. A slot must pass this test
// before it is cast to ImExtentQvhd.
bool IsData(ImExtent* e) { return e && e->GetBlockSize() != 0; }

}  // namespace

// The geometry follows from the sector count alone; the format info has no part in it.
void GetQVHDGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack) {
  CalculateLBAGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

// Turns a count of 100 ns ticks since 1601 into "YYYY.MM.DD hh:mm" in UTC. The constant
// 11644473600 is the seconds from 1601 to 1970, so 116444736000000000 gives "1970.01.01 00:00".
// The text is 16 characters and a terminator, so the caller's buffer needs 17 bytes.
void AsciiTime(uint64_t fileTime, char* text) {
  const auto s = static_cast<uint32_t>(fileTime / 10000000 - 11644473600ull);
  uint32_t days = s / 86400;
  const uint32_t daySeconds = s % 86400;
  uint32_t year = 1970;
  // Century years are leap years only when divisible by 400: 2000 is one, 2100 is not.
  auto leap = [](uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (days >= (leap(year) ? 366u : 365u)) days -= leap(year++) ? 366 : 365;
  static constexpr uint32_t kMonths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t month = 0;
  // From here days counts from 0 within the year. Day 59 of a leap year loses 31 for January, and
  // the remaining 28 is below February's 29, giving 29 February; in a common year 28 is not below
  // 28, so it becomes 1 March.
  while (month < 11) {
    const uint32_t length = kMonths[month] + (month == 1 && leap(year) ? 1 : 0);
    if (days < length) break;
    days -= length;
    ++month;
  }
  // The modulo holds the year to four digits, so the text cannot outgrow the 17 bytes.
  std::snprintf(text, 17, "%04u.%02u.%02u %02u:%02u", year % 10000, month + 1, days + 1,
                daySeconds / 3600, daySeconds / 60 % 60);
}

// Splits a size into whole GiB and the whole MiB left over; the rest is dropped. 1610612736 bytes
// give "1 GB, 512 MB". The longest result is 23 characters and a terminator, which the caller's
// buffer must hold.
void AsciiNumber(uint64_t bytes, char* text) {
  std::sprintf(text, "%llu GB, %llu MB", static_cast<unsigned long long>(bytes >> 30),
               static_cast<unsigned long long>((bytes & ((1ull << 30) - 1)) >> 20));
}

// Only the services are fetched here. The compressor and the cipher are made from them later, by
// MakeCompressor and MakeCipher, when the image names a type for them.
ImDiskQvhd::ImDiskQvhd(VimParam* param)
    : ImDisk(param),
      m_memory(param->memoryManager),
      m_compressIo(CompressionService(*param)),
      m_cryptIo(CipherService(*param)) {}

// Gives back the record, the pass phrase and the two providers. Extents and the main file are not
// touched here: CloseInternal releases those, and the extents were handed the providers' pointers.
ImDiskQvhd::~ImDiskQvhd() {
  if (m_record) m_memory->Free(m_record);
  if (m_passPhrase) {
    std::memset(m_passPhrase, 0, m_passPhraseLength);
    m_memory->Free(m_passPhrase);
  }
  if (m_compressor) m_compressor->Destroy();
  if (m_cipher) m_cipher->Destroy();
}

// ---- Properties ----

uint64_t ImDiskQvhd::GetExtentSize(uint32_t index) {
  // An index without an extent counts as size 0, not as an error.
  ImExtent* e = GetExtent(index);
  return e ? e->GetCapacity() : 0;
}

// Fills the untyped bytes of FormatInfo with a QvhdFormatInfo, the same layout CreateInternal
// reads from there. All of info is cleared first, so bytes past the structure are zero. Before a
// disk info record exists only Flags carries a value.
void ImDiskQvhd::GetFormatInfo(FormatInfo* info, bool) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  QvhdFormatInfo f{};
  if (!m_record) {
    f.Flags = 2;
  } else {
    const QVHD_DiskInfo& d = *Info();
    std::memcpy(f.Guid, d.Guid, 16);
    f.MaxPartSize = d.MaxPartSize;
    f.SectorSize = d.SectorSize;
    f.BlockSize = d.BlockSize;
    f.Flags = d.Flags;
    f.MediaType = d.MediaType;
    f.FormatValue = d.FormatValue;
    f.AppVer = d.AppVer;
    std::memcpy(f.Label, d.Label, sizeof f.Label);
    f.CompressType = d.CompressType;
    f.CompressLevel = d.CompressLevel;
    f.CryptType = d.CryptType;
    f.ExtentCount = d.ExtentCount;
  }
  std::memcpy(info->bytes, &f, sizeof f);
}

// All three results are zero until a disk info record is loaded or built.
void ImDiskQvhd::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  cylinders = 0;
  heads = sectors = 0;
  if (m_record) CalculateLBAGeometry(Info()->TotalSectors, cylinders, heads, sectors);
}

// 512 stands in until a record exists, the same default CreateInternal takes for a sector size of
// 0.
uint32_t ImDiskQvhd::GetSectorSize() { return m_record ? uint32_t{Info()->SectorSize} : 512; }

void ImDiskQvhd::GetUuid(_GUID* uuid) {
  if (!uuid) return;
  std::memset(uuid, 0, sizeof *uuid);
  if (m_record) std::memcpy(uuid, Info()->Guid, 16);
}

// Counts extent slots, dummies included, so it matches the index range of GetFileEx rather than
// the number of files on disk.
uint32_t ImDiskQvhd::GetNumberOfFilesEx() { return m_extentCount + (m_mainFile ? 1 : 0); }

// With a main file, index 0 is that file and index k + 1 is extent k; without one, index k is
// extent k. An index past the extents gives null.
ImFile* ImDiskQvhd::GetFileEx(uint32_t index) {
  if (m_mainFile) {
    if (index == 0) return m_mainFile;
    --index;
  }
  ImExtent* e = GetExtent(index);
  return e ? e->GetFile() : nullptr;
}

// ---- Services ----

uint32_t ImDiskQvhd::KeepPassPhrase(const void* key, uint32_t keyLength) {
  if (!key || keyLength == 0) return 0;  // none: nothing enciphered opens or is made
  // The object keeps its own copy with an explicit length, no terminator being added. This has to
  // run before MakeCipher, which refuses to go on without a phrase.
  m_passPhrase = static_cast<uint8_t*>(m_memory->Malloc(keyLength));
  if (!m_passPhrase) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  std::memcpy(m_passPhrase, key, keyLength);
  m_passPhraseLength = keyLength;
  return 0;
}

// Type and level come from the disk info or the creation request. If the level is refused, the
// provider already made stays in m_compressor and the destructor destroys it.
uint32_t ImDiskQvhd::MakeCompressor(uint32_t type, uint32_t level) {
  if (!m_compressIo || m_compressIo->CreateProvider(type, &m_compressor) != 0 || !m_compressor)
    return VIM_FAIL(Log(), VIM_E_NO_COMPRESSION);
  if (m_compressor->SetCompressLevel(level) != 0) return VIM_FAIL(Log(), VIM_E_NO_COMPRESSION);
  return 0;
}

// Makes the provider but loads no key: an open follows with SetBlobKey, a creation with GenKey. An
// unavailable cipher type and an absent pass phrase both give VIM_E_WRONG_KEY.
uint32_t ImDiskQvhd::MakeCipher(uint32_t type) {
  if (!m_cryptIo || m_cryptIo->CreateProvider(type, &m_cipher) != 0 || !m_cipher)
    return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  // No built-in pass phrase: without the caller's, nothing is enciphered.
  if (!m_passPhrase) return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  return 0;
}

// ---- Open ----

uint32_t ImDiskQvhd::ReadDiskInfo(ImFile* file) {
  // Too short to hold a head, or another head: not a QVHD image, and the
  // next format is tried.
  uint64_t fileSize = 0;
  QvhdRecordHead head{};
  if (file->GetSize(&fileSize) != 0 || fileSize < kDiskHead ||
      file->ReadBytes(0, &head, kDiskHead) != 0 ||
      std::memcmp(head.Signature, kQvhdDiskInfoSignature, 4) != 0 || head.Ordinal != 1)
    return VIM_E_UNKNOWN_FORMAT;
  // The order matters: RecordSize is first known to reach the key blob's place, so taking the head
  // size from it cannot wrap. A record of 4096 bytes may claim at most 4064 bytes of data. The
  // upper limit of 8192 also bounds the allocation below.
  if (head.RecordSize < kQvhdKeyBlobAt || head.DataLength < kQvhdDiskInfoData ||
      head.DataLength > head.RecordSize - kDiskHead || head.RecordSize > kRecordFixed * 2 ||
      fileSize < head.RecordSize)
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  // The size is the stored one, not a constant, because a key blob can make the record larger.
  // OpenExtents starts its walk at this offset, and a close rewrites this many bytes.
  m_recordSize = head.RecordSize;
  m_record = static_cast<uint8_t*>(AllocZeroed(m_memory, m_recordSize));
  if (!m_record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (uint32_t rc = file->ReadBytes(0, m_record, m_recordSize)) return VIM_FAIL(Log(), rc);
  // A creation never completed by a close left the head checksum all ones.
  if (!CheckBlockCrc(m_record, m_recordSize, true)) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  const QVHD_DiskInfo& d = *Info();
  if (d.Version == 0) return VIM_FAIL(Log(), VIM_E_FORMAT_REFUSAL);
  // The blob has to fit in the data that follows the fixed disk info. OpenInternal later hands
  // KeyBlobLength bytes at kQvhdKeyBlobAt to the cipher and relies on this bound.
  if (d.KeyBlobLength > d.Head.DataLength - kQvhdDiskInfoData || !CheckSectorSize(d.SectorSize) ||
      !CheckBlockSize(d.BlockSize))
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  return 0;
}

// Resolves the stored parent path, which is relative to this image's own file, and passes the full
// path to AddParentPath. Each conversion runs twice: once without a buffer for the length, then
// into a buffer one byte larger, whose zero fill terminates the text.
uint32_t ImDiskQvhd::OpenParentPath(const char* basePath) {
  const QVHD_DiskInfo& d = *Info();
  char16_t units[kMaxParentUnits];
  for (uint32_t i = 0; i < kMaxParentUnits; ++i) units[i] = d.ParentPath[i];
  // When no zero is found, std::find returns the end and count is 512, so a path that fills the
  // field is taken whole.
  const uint32_t count = std::find(units, units + kMaxParentUnits, 0) - units;
  const uint32_t bytes = utf162utf8(units, count, nullptr, 0, true);
  auto* rel = static_cast<char*>(AllocZeroed(m_memory, uint64_t{bytes} + 1));
  if (!rel) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  utf162utf8(units, count, rel, bytes, true);
  const uint32_t length = relpath2full(rel, basePath, nullptr, 0, true, '/');
  auto* full = static_cast<char*>(AllocZeroed(m_memory, uint64_t{length} + 1));
  uint32_t rc = full ? 0 : VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  if (rc == 0) {
    relpath2full(rel, basePath, full, length, true, '/');
    rc = AddParentPath(full);
  }
  m_memory->Free(rel);
  if (full) m_memory->Free(full);
  return rc;
}

// Sets m_end, the offset in the main file where the next record goes.
uint32_t ImDiskQvhd::FindChainEnd(ImFile* file) {
  // After a close the chain ends in its close record. Records appended by
  // an image that was cut off before its close lie past the stored end:
  // new records then go after everything the file holds.
  m_end = Info()->EndOfChain;
  // The close record lies at EndOfChain itself, and m_end is left pointing at it, so the first
  // record appended in this session overwrites it. An EndOfChain of 0 means no close has stored
  // one yet.
  QvhdRecordHead head{};
  if (m_end != 0 && file->ReadBytes(m_end, &head, kDiskHead) == 0 &&
      std::memcmp(head.Signature, kQvhdCloseSignature, 4) == 0)
    return 0;
  uint64_t size = 0;
  if (uint32_t rc = file->GetSize(&size)) return VIM_FAIL(Log(), rc);
  m_end = std::max<uint64_t>(m_end, DiskRoundUp4K(size));
  return 0;
}

// Fills the gap from sector first up to, but not including, end, so that the slots cover the disk
// without holes.
uint32_t ImDiskQvhd::AddDummy(uint64_t first, uint64_t end) {
  // The call raises m_extentCount, so the new slot is m_extentCount - 1 afterwards.
  if (uint32_t rc = ReallocateExtents(m_extentCount + 1)) return rc;
  auto* dummy = new (m_memory) ImExtentDummy(Log(), m_memory, this);
  if (!dummy) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  (void)dummy->Create(first, end - first);
  m_extents[m_extentCount - 1] = dummy;
  return 0;
}

// Walks the records after the disk info up to the first extent record, then opens the data extents
// in disk order and puts dummies in the gaps. With 400 sectors and extents at 0-99 and 200-299,
// the slots become data, dummy 100-199, data, dummy 300-399.
uint32_t ImDiskQvhd::OpenExtents(ImFile* file, uint32_t mode) {
  uint64_t position = m_recordSize;
  uint64_t size = 0;
  if (uint32_t rc = file->GetSize(&size)) return VIM_FAIL(Log(), rc);
  for (;;) {
    QvhdRecordHead head{};
    if (uint32_t rc = file->ReadBytes(position, &head, kDiskHead)) return VIM_FAIL(Log(), rc);
    if (std::memcmp(head.Signature, kQvhdExtentInfoSignature, 4) == 0) break;
    // A record of size 0 would never let the walk advance.
    if (head.RecordSize == 0 || position + head.RecordSize >= size)
      return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
    // Steps over records that are not extent records, such as the comment. With a 4096-byte disk
    // info record and a 4096-byte comment, the extents are found at 8192. The test above keeps
    // position below the file size.
    position += head.RecordSize;
  }
  const QVHD_DiskInfo& d = *Info();
  // Checked before the loop, since the count comes from the file and decides how many extents are
  // allocated.
  if (d.ExtentCount == 0 || d.ExtentCount > kQvhdMaxExtents)
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  m_extentCount = 0;
  uint64_t running = 0;
  for (uint32_t k = 0; k < d.ExtentCount; ++k) {
    auto* extent =
        new (m_memory) ImExtentQvhd(Log(), m_memory, this, m_param.fileIo, m_compressor, m_cipher);
    if (!extent) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    // position and m_end go in by address and are shared by all extents in turn. Until the extent
    // is stored in its slot it belongs to this function, so each failure path must close it.
    if (uint32_t rc = extent->Open(file, &position, k, mode, Info(), &m_end)) {
      (void)extent->Close(true);
      return VIM_FAIL(Log(), rc);
    }
    const uint64_t first = extent->GetExtentOffset();
    // running is the end of the previous extent. An extent that starts before it overlaps or is
    // out of order, and one that ends past TotalSectors lies outside the disk.
    uint32_t rc = first < running || first + extent->GetCapacity() > d.TotalSectors
                      ? VIM_FAIL(Log(), VIM_E_INVALID_IMAGE)
                      : 0;
    // The dummy takes its slot before the extent does, which keeps the slots sorted by first
    // sector.
    if (rc == 0 && first != running) rc = AddDummy(running, first);
    if (rc == 0) rc = ReallocateExtents(m_extentCount + 1);
    if (rc) {
      (void)extent->Close(true);
      return rc;
    }
    m_extents[m_extentCount - 1] = extent;
    running = first + extent->GetCapacity();
  }
  if (running != d.TotalSectors) return AddDummy(running, d.TotalSectors);
  return 0;
}

// The steps depend on each other: the disk info names the parent, the compressor and the cipher;
// the pass phrase must be kept before the cipher is made; and both providers must exist before the
// extents, which receive them.
uint32_t ImDiskQvhd::OpenInternal(ImFile* file, uint32_t, const void* key, uint32_t keyLength) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (uint32_t rc = ReadDiskInfo(file)) return rc;
  if (uint32_t rc = KeepPassPhrase(key, keyLength)) return rc;
  const QVHD_DiskInfo& d = *Info();
  if (d.ParentPath[0] != 0)
    if (uint32_t rc = OpenParentPath(file->GetPartPath(0))) return rc;
  if (d.CompressType != 0)
    if (uint32_t rc = MakeCompressor(d.CompressType, d.CompressLevel)) return rc;
  if (d.CryptType != 0) {
    // The blob is opened with the pass phrase and gives the cipher its data key. A blob that does
    // not open ends the whole open with VIM_E_WRONG_KEY, before any extent is read.
    if (uint32_t rc = MakeCipher(d.CryptType)) return rc;
    if (d.KeyBlobLength != 0 &&
        m_cipher->SetBlobKey(m_passPhrase, m_passPhraseLength, m_record + kQvhdKeyBlobAt,
                             d.KeyBlobLength) != 0)
      return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  }
  const uint32_t mode = (file->GetMode() & OMVL::FILEIO_WRITE) ? kModeWrite : kModeRead;
  VIM_TRACE(Log(), "Qvhd::OpenInternal flags 0x%x mode 0x%x\n", static_cast<uint32_t>(d.Flags),
            mode);
  if (uint32_t rc = FindChainEnd(file)) return rc;
  if (uint32_t rc = OpenExtents(file, mode)) return rc;
  m_mode = mode;
  // Taken over last. While m_mainFile is unset, CloseInternal neither writes to the file nor
  // closes it, so a failed open leaves it to the caller.
  m_mainFile = file;
  return 0;
}

// ---- Create ----

uint32_t ImDiskQvhd::StoreParentPath(const char* parentPath, const char* ownPath) {
  // Stores the path from this image to its parent with "./" in front. The buffer has 3 bytes more
  // than the relative path: two for the prefix and one for the terminator.
  const uint32_t length = fullpath2rel(parentPath, ownPath, nullptr, 0, false, '/');
  auto* rel = static_cast<char*>(AllocZeroed(m_memory, uint64_t{length} + 3));
  if (!rel) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  rel[0] = '.';
  rel[1] = '/';
  fullpath2rel(parentPath, ownPath, rel + 2, length, false, '/');
  const uint32_t units = utf82utf16(rel, length + 2, nullptr, 0, true);
  // Exactly 512 units are accepted and then fill the field without a terminating zero. The length
  // is known before ParentPath is touched, so a path that is too long leaves the old one in place.
  uint32_t rc = units > kMaxParentUnits ? VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT) : 0;
  if (rc == 0) {
    // The array starts zeroed and is copied whole, which clears the tail of a longer path stored
    // before. "./base.img" takes 10 units and the other 502 become 0.
    char16_t stored[kMaxParentUnits] = {};
    utf82utf16(rel, length + 2, stored, kMaxParentUnits, true);
    QVHD_DiskInfo& d = *Info();
    for (uint32_t i = 0; i < kMaxParentUnits; ++i) d.ParentPath[i] = stored[i];
  }
  m_memory->Free(rel);
  return rc;
}

// Writes a readable summary of the image into buffer and returns its length without the
// terminator. Nothing is written when there is no room or no disk info.
uint32_t ImDiskQvhd::WriteDiskComment(char* buffer, uint32_t room) {
  if (!buffer || room == 0 || !m_record) return 0;
  const QVHD_DiskInfo& d = *Info();
  char size[64], time[17];
  AsciiNumber(uint64_t{d.TotalSectors} * d.SectorSize, size);
  AsciiTime(d.CreationTime, time);
  const char* path = m_mainFile ? m_mainFile->GetPartPath(0) : nullptr;
  // A long path is cut to the room; the text stays terminated.
  const int n = std::snprintf(
      buffer, room,
      "\nArchive info:\nDisk size: %s\nBlock size: 0x%08x\nCompression type: 0x%08x\nCrypt type: "
      "0x%08x\nCreation time_t: %s\nSvn brunch: %s\nDisk path: %s\n.",
      size, static_cast<uint32_t>(d.BlockSize), static_cast<uint32_t>(d.CompressType),
      static_cast<uint32_t>(d.CryptType), time, kBuildIdentification, path ? path : "");
  // snprintf returns the length the full text would need, not what it stored. With room for 2048
  // and a text of 3000 characters, the result is 2047.
  return n < 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(n), room - 1);
}

// Appends the comment record at m_end. Its checksum fields stay 0, which CheckBlockCrc takes as
// none stored, and its DataLength stays 0 as well.
uint32_t ImDiskQvhd::WriteComment() {
  auto* record = static_cast<uint8_t*>(AllocZeroed(m_memory, kRecordFixed));
  if (!record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  auto* head = reinterpret_cast<QvhdRecordHead*>(record);
  std::memcpy(head->Signature, kQvhdCommentSignature, 4);
  head->RecordSize = kRecordFixed;
  head->Ordinal = 1;
  WriteDiskComment(reinterpret_cast<char*>(record + kDiskHead), kCommentRoom);
  // The file grows before the write, and m_end moves only when both have succeeded, so after a
  // failure it still names the start of the unfinished record.
  uint32_t rc = m_mainFile->SetSize(m_end + kRecordFixed);
  if (rc == 0) rc = m_mainFile->WriteBytes(m_end, record, kRecordFixed);
  m_memory->Free(record);
  if (rc) return VIM_FAIL(Log(), rc);
  m_end += kRecordFixed;
  return 0;
}

// Builds the disk info in memory, checks the request against it, then makes the main file, writes
// the disk info and the comment, and creates the extents behind them. Bad arguments are refused
// before any file exists; later failures rely on the delete-on-exit mark.
uint32_t ImDiskQvhd::CreateInternal(const char* path, uint32_t, const void* key, uint32_t keyLength,
                                    ImDisk* parent, const char* parentPath, VimCreationInfo* info) {
  if (!path || !info) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  QvhdFormatInfo f{};
  std::memcpy(&f, info->formatInfo.bytes, sizeof f);
  uint64_t size = info->size;

  m_recordSize = kRecordFixed;
  m_record = static_cast<uint8_t*>(AllocZeroed(m_memory, m_recordSize));
  if (!m_record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  const uint32_t sectorSize = f.SectorSize == 0 ? 512 : uint32_t{f.SectorSize};
  const uint32_t blockSize = f.BlockSize == 0 ? kDefaultBlockSize : uint32_t{f.BlockSize};
  const uint64_t partSize = f.MaxPartSize == 0 ? kDefaultPartSize : uint64_t{f.MaxPartSize};
  // A part must hold at least 64 KiB and two whole blocks. The default block of 524288 bytes
  // therefore needs parts of 1048576 bytes or more.
  if (!CheckSectorSize(sectorSize) || !CheckBlockSize(blockSize) || blockSize < sectorSize ||
      partSize < 65536 || partSize < 2 * uint64_t{blockSize})
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Size 0 is accepted only with a parent, whose size is taken further down. Any other size must
  // reach kMinSectors.
  if ((size == 0 && !parent) || (size != 0 && size < kMinSectors))
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);

  QVHD_DiskInfo* d = Info();
  d->Head.DataLength = kQvhdDiskInfoData;
  d->Head.RecordSize = kRecordFixed;
  d->SectorSize = sectorSize;
  d->BlockSize = blockSize;
  d->MaxPartSize = partSize;
  d->TotalSectors = size;
  d->FormatValue = f.FormatValue;
  d->AppVer = f.AppVer;
  std::memcpy(d->Guid, f.Guid, 16);
  std::memcpy(d->Label, f.Label, sizeof d->Label);
  if (parent) {
    const char* from = parentPath ? parentPath : parent->GetFilePath(0);
    if (!from) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    if (uint32_t rc = StoreParentPath(from, path)) return rc;
    VimInfo pi{};
    parent->GetInfo(&pi);
    std::memcpy(d->ParentGuid, &pi.uuid, 16);
    // The child takes size and sector size from its parent, whatever the caller asked for. Neither
    // value has passed the checks above, so both are tested again here.
    d->TotalSectors = size = pi.size;
    d->SectorSize = pi.sectorSize;
    if (!CheckSectorSize(d->SectorSize) || size < kMinSectors)
      return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  }
  // The ranges are judged against the final size, a parent's when there
  // is one, before any file is made.
  ExtentPlan plan{};
  if (uint32_t rc = PlanExtents(f.ExtentCount, info->extentRanges, size, parent != nullptr, &plan))
    return rc;
  d->ExtentCount = plan.count;
  if (f.CompressType != 0) {
    if (uint32_t rc = MakeCompressor(f.CompressType, f.CompressLevel)) return rc;
    d->CompressType = f.CompressType;
    d->CompressLevel = f.CompressLevel;
  }
  // Has to come before MakeCipher below, which fails when no phrase was kept.
  if (uint32_t rc = KeepPassPhrase(key, keyLength)) return rc;

  ImFile* file = nullptr;
  if (uint32_t rc = CreateVimFileEx(m_memory, Log(), m_param.fileIo, path, 0, &file)) return rc;
  // Stored at once, so that from here on CloseInternal finds and closes the file if a later step
  // fails.
  m_mainFile = file;
  m_mainFile->SetDeleteOnExit(true);  // until the image is whole
  uint64_t created = 0, modified = 0;
  if (uint32_t rc = m_mainFile->GetTimes(&created, &modified, nullptr)) return VIM_FAIL(Log(), rc);
  VIM_TRACE(Log(), "md_time 0x%llx\n", static_cast<unsigned long long>(modified));

  if (f.CryptType != 0) {
    if (uint32_t rc = MakeCipher(f.CryptType)) return rc;
    // The data key is new and random; the blob holds it wrapped under the
    // pass phrase.
    uint32_t blob = 0;
    if (m_cipher->GenKey(m_passPhrase, m_passPhraseLength, 0, static_cast<uint32_t>(modified)) !=
            0 ||
        m_cipher->GetBlobKey(nullptr, 0, &blob) != 0 || blob == 0 || blob > kQvhdMaxKeyBlob)
      return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
    // The blob lies behind the fixed part, so the record is moved to a larger, zeroed buffer in 4
    // KiB steps. Everything up to kQvhdKeyBlobAt is carried over.
    const uint32_t grown = DiskRoundUp4K(uint64_t{kQvhdKeyBlobAt} + blob);
    auto* record = static_cast<uint8_t*>(AllocZeroed(m_memory, grown));
    if (!record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    std::memcpy(record, m_record, kQvhdKeyBlobAt);
    m_memory->Free(m_record);
    m_record = record;
    m_recordSize = grown;
    // d pointed into the record just freed and must be fetched again before its next use.
    d = Info();
    uint32_t got = 0;
    // The blob has to come out at exactly the length first reported, because the record was sized
    // for it and KeyBlobLength stores that number.
    if (m_cipher->GetBlobKey(m_record + kQvhdKeyBlobAt, blob, &got) != 0 || got != blob)
      return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
    d->CryptType = f.CryptType;
    d->KeyBlobLength = blob;
    // DataLength takes in the blob, so the data checksum covers it and the KeyBlobLength test in
    // ReadDiskInfo passes.
    d->Head.DataLength = kQvhdDiskInfoData + blob;
    d->Head.RecordSize = grown;
  }
  d->CreationTime = created;
  // Keeps the three lowest bits only: a request of 0x0A is stored as 0x02.
  d->Flags = f.Flags & 7;
  d->MediaType = f.MediaType;
  // A child must not carry its parent's id, so an equal one is replaced. Without a parent
  // ParentGuid is all zero, and the comparison then also catches an id the caller left empty.
  const bool noGuid = safe_memchk(d->Guid, 0, 8) || std::memcmp(d->Guid, d->ParentGuid, 16) == 0;
  if (noGuid && !new_id(d->Guid, true)) return VIM_FAIL(Log(), VIM_E_IO);
  std::memcpy(d->Head.Signature, kQvhdDiskInfoSignature, 4);
  d->Head.Ordinal = 1;
  d->Version = 1;
  std::memcpy(d->BuildTag, kQvhdBuildTag, sizeof kQvhdBuildTag);
  // Comes after the last field is set, since both checksums cover the finished record.
  CalcBlockCrc(m_record, true);
  // All ones and not 0, because CheckBlockCrc reads 0 as no checksum and would let the unfinished
  // image open.
  d->Head.HeadChecksum = 0xFFFFFFFFu;  // not valid until the first close
  // Makes CloseInternal rewrite the disk info with a real head checksum and add the close record.
  m_changed = true;
  if (uint32_t rc = m_mainFile->SetSize(m_recordSize)) return VIM_FAIL(Log(), rc);
  if (uint32_t rc = m_mainFile->WriteBytes(0, m_record, m_recordSize)) return VIM_FAIL(Log(), rc);
  // Appending starts right behind the disk info: the comment comes first, then the records of the
  // extents.
  m_end = m_recordSize;
  if (uint32_t rc = WriteComment()) return rc;

  if (uint32_t rc = CreateExtents(plan, blockSize, partSize)) return rc;
  // Set only after the extents exist, since CloseInternal takes this mode as leave to flush them
  // and write the final records.
  m_mode = kModeWrite;
  // The image is whole: its files stay.
  m_mainFile->SetDeleteOnExit(false);
  for (uint32_t i = 0; i < m_extentCount; ++i)
    if (ImFile* data = m_extents[i] ? m_extents[i]->GetFile() : nullptr)
      data->SetDeleteOnExit(false);
  return 0;
}

// Checks the requested ranges and points plan at them without copying, so the caller's array must
// live until CreateExtents is done. The single default range is kept in the member m_wholeDisk for
// the same reason.
uint32_t ImDiskQvhd::PlanExtents(uint32_t count, const VimExtentRange* ranges, uint64_t size,
                                 bool hasParent, ExtentPlan* plan) {
  m_wholeDisk = {0, size};
  // One extent over the whole disk is used when no count is given, and also when a child is
  // created with a count but no ranges.
  if (count == 0 || (!ranges && hasParent)) {
    plan->ranges = &m_wholeDisk;
    plan->count = 1;
    return 0;
  }
  if (!ranges || count > kQvhdMaxExtents) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // In disk order, apart or touching, each inside the disk and not empty.
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const VimExtentRange& r = ranges[i];
    // first is compared with size before the subtraction, which therefore cannot wrap, and count
    // is compared with the remainder so that no sum can overflow. With size 20000, {0, 8000} and
    // {8000, 4000} pass and set end to 12000; a next range starting at 11000 is refused.
    if (r.count == 0 || r.first < end || r.first > size || r.count > size - r.first)
      return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    end = r.first + r.count;
  }
  plan->ranges = ranges;
  plan->count = count;
  return 0;
}

// Makes the data extents of a checked plan in disk order and fills the gaps before, between and
// after them with dummies, giving the same slot layout that OpenExtents builds.
uint32_t ImDiskQvhd::CreateExtents(const ExtentPlan& plan, uint32_t blockSize, uint64_t partSize) {
  const QVHD_DiskInfo& d = *Info();
  uint64_t running = 0;
  for (uint32_t i = 0; i < plan.count; ++i) {
    const VimExtentRange& r = plan.ranges[i];
    if (r.first != running)
      if (uint32_t rc = AddDummy(running, r.first)) return rc;
    QVHD_ExtentInfo e{};
    e.FirstSector = r.first;
    e.Capacity = r.count;
    // Numbers the data extents only. Where a dummy comes first, this differs from the extent's
    // slot in m_extents.
    e.ExtentIndex = i;
    e.SectorSize = d.SectorSize;
    e.BlockSize = blockSize;
    e.MaxPartSize = partSize;
    e.ExtentFlags = d.Flags;
    e.EntriesPerRecord = kQvhdEntriesPerIndexRecord;
    auto* extent =
        new (m_memory) ImExtentQvhd(Log(), m_memory, this, m_param.fileIo, m_compressor, m_cipher);
    if (!extent) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    // Extents made so far are closed by the disk's close; their files are
    // still marked to go with it.
    uint32_t rc = extent->Create(m_mainFile, &m_end, &e, Info());
    // The slot is made only after Create has succeeded. If either step fails, the extent is in no
    // slot yet and is closed here.
    if (rc == 0) rc = ReallocateExtents(m_extentCount + 1);
    if (rc) {
      (void)extent->Close(true);
      return VIM_FAIL(Log(), rc);
    }
    m_extents[m_extentCount - 1] = extent;
    running = r.first + r.count;
  }
  if (running != d.TotalSectors) return AddDummy(running, d.TotalSectors);
  return 0;
}

// ---- Parent link ----

uint32_t ImDiskQvhd::SetParentLink(const char* parentPath, VimDisk* parent) {
  // Changes or clears the link to the parent. Setting a path writes the disk info at once;
  // clearing it only marks the image changed, and the record reaches the file at the close.
  if (!m_record) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  QVHD_DiskInfo& d = *Info();
  if (!parentPath) {
    std::memset(d.ParentPath, 0, sizeof d.ParentPath);
    std::memset(d.ParentGuid, 0, sizeof d.ParentGuid);
    m_changed = true;
    return 0;
  }
  const char* own = m_mainFile ? m_mainFile->GetPartPath(0) : nullptr;
  if (!own) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (uint32_t rc = StoreParentPath(parentPath, own)) return rc;
  // Without a parent object only the path changes and the stored ParentGuid stays as it was.
  if (parent) {
    VimInfo pi{};
    parent->GetInfo(&pi);
    std::memcpy(d.ParentGuid, &pi.uuid, 16);
  }
  if (!m_mainFile) {
    m_changed = true;
    return 0;
  }
  // The path and the id are part of the checksummed data, so both sums are renewed before the
  // record is written.
  CalcBlockCrc(m_record, true);
  if (uint32_t rc = m_mainFile->WriteBytes(0, m_record, m_recordSize)) return VIM_FAIL(Log(), rc);
  return 0;
}

// ---- Commit and close ----

uint32_t ImDiskQvhd::CommitExtents(bool final) {
  // Dummies have nothing to flush. The first failure ends the loop, and the extents after it are
  // not flushed.
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    if (!IsData(m_extents[i])) continue;
    if (uint32_t rc = static_cast<ImExtentQvhd*>(m_extents[i])->Flush(final))
      return VIM_FAIL(Log(), rc);
  }
  return 0;
}

// Writes the record that marks an orderly end, sized so that the file ends on a multiple of 16384.
// With m_end at 8192 it takes 8192 bytes; with m_end at 16384 it takes a full 16384. m_end is not
// advanced, so the next session's first record replaces this one.
uint32_t ImDiskQvhd::WriteCloseRecord() {
  uint32_t size = 16384 - static_cast<uint32_t>(m_end % 16384);
  // The space up to the boundary may be too small for a head. With m_end at 32760 only 8 bytes
  // remain, so the record takes 16392 and the file ends at 49152.
  if (size < 32) size += 16384;
  auto* record = static_cast<uint8_t*>(AllocZeroed(m_memory, size));
  if (!record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  auto* head = reinterpret_cast<QvhdRecordHead*>(record);
  std::memcpy(head->Signature, kQvhdCloseSignature, 4);
  head->RecordSize = size;
  head->Ordinal = 1;
  CalcBlockCrc(record, false);
  uint32_t rc = m_mainFile->SetSize(m_end + size);
  if (rc == 0) rc = m_mainFile->WriteBytes(m_end, record, size);
  m_memory->Free(record);
  return rc ? VIM_FAIL(Log(), rc) : 0;
}

void ImDiskQvhd::CloseExtents() {
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    ImExtent* e = m_extents[i];
    m_extents[i] = nullptr;
    if (!e) continue;
    // Asked before Close, because a data extent no longer exists afterwards and e must not be used
    // again.
    const bool data = IsData(e);
    (void)e->Close(true);  // a data extent ends itself there
    if (!data) delete e;
  }
  // The array goes and the count returns to 0, so a second call finds nothing to do.
  if (m_extents) m_memory->Free(m_extents);
  m_extents = nullptr;
  m_extentCount = 0;
}

// The order is flush, disk info, extents, close record, file. The flush can still append records,
// so the end of the chain is known only after it. Extents are closed even when an earlier step
// failed, and the first error is the one returned.
uint32_t ImDiskQvhd::CloseInternal(bool closeFile) {
  uint32_t rc = 0;
  const bool writable = m_record && m_mainFile && m_mode == kModeWrite;
  if (writable) {
    rc = CommitExtents(true);
    QVHD_DiskInfo& d = *Info();
    // A moved end means records were appended, which alone is enough to have the disk info
    // rewritten. An image with no change gets neither a new disk info nor a new close record.
    if (rc == 0 && d.EndOfChain != m_end) {
      d.EndOfChain = m_end;
      m_changed = true;
    }
    if (rc == 0 && m_changed) {
      uint64_t modified = 0;
      rc = m_mainFile->GetTimes(nullptr, &modified, nullptr);
      if (rc == 0) {
        d.ModificationTime = modified;
        CalcBlockCrc(m_record, true);
        rc = m_mainFile->WriteBytes(0, m_record, m_recordSize);
      }
      if (rc) rc = VIM_FAIL(Log(), rc);
    }
  }
  CloseExtents();
  // Written last, after the disk info that points at it. If work stops between the two,
  // FindChainEnd finds no close record at EndOfChain and takes the end of the file into account.
  if (rc == 0 && writable && m_changed) rc = WriteCloseRecord();
  // The caller's file of a failed open stays with the caller.
  if (m_mainFile && (closeFile || m_mainFile != m_callerFile)) {
    const uint32_t r = m_mainFile->Close();
    if (rc == 0 && r != 0) rc = VIM_FAIL(Log(), r);
    m_mainFile = nullptr;
  }
  // Cleared after a failure too, so a repeated close does not count the old changes as pending.
  m_changed = false;
  return rc;
}

// ---- I/O control and allocated ranges ----

uint32_t ImDiskQvhd::IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                               uint32_t outputSize, uint32_t* returned) {
  // Zeroed before anything is checked, so a failed call reports no output.
  if (returned) *returned = 0;
  switch (code) {
    // Only checks that at least four input bytes are there; their content is not looked at.
    case QVHD_IOCTL_ACCEPT:
      if (!input || inputSize < 4) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
      return 0;
    case QVHD_IOCTL_CHECK_BLOCK: {
      if (!input || inputSize < sizeof(QvhdCheckBlockInput) || !output || outputSize < 4)
        return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
      QvhdCheckBlockInput in{};
      // Copied into a local structure because the caller's buffer need not be aligned for it.
      std::memcpy(&in, input, sizeof in);
      ImExtent* e = GetExtent(in.Slot);
      if (!e) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
      // Only data extents hold blocks to check.
      if (!IsData(e)) return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
      uint32_t state = 0;
      if (uint32_t rc = static_cast<ImExtentQvhd*>(e)->CheckBlockCRC(in.Block, &state))
        return VIM_FAIL(Log(), rc);
      // The state is stored as four little-endian bytes, which is why the output needs room for 4.
      le::put<uint32_t>(static_cast<uint8_t*>(output), state);
      if (returned) *returned = 4;
      return 0;
    }
    case QVHD_IOCTL_FAST_ALLOC_RANGE: {
      if (!input || inputSize < sizeof(QvhdAllocRangeInput) || !output ||
          outputSize < kAllocRangeOutputRoom)
        return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
      QvhdAllocRangeInput in{};
      std::memcpy(&in, input, sizeof in);
      uint64_t run = 0;
      bool allocated = false;
      if (uint32_t rc = FastGetAllocRange(in.FirstSector, in.Count, in.Depth, &run, &allocated))
        return rc;
      QvhdAllocRangeOutput out{};
      out.RunLength = run;
      out.Allocated = allocated ? 1 : 0;
      std::memcpy(output, &out, sizeof out);
      return 0;
    }
    default:
      return ImDisk::IoControl(code, input, inputSize, output, outputSize, returned);
  }
}

// Finds how many sectors from first on share one state, allocated or not. It goes extent by extent
// and block by block until the state changes or count is used up. With 1024-sector blocks, the
// first two full and the third absent, a request for 3000 sectors at depth 0 gives 2048,
// allocated.
uint32_t ImDiskQvhd::FastGetAllocRange(uint64_t first, uint64_t count, uint32_t depth,
                                       uint64_t* runLength, bool* allocated) {
  if (!runLength || !allocated) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  const uint64_t size = GetSize();
  // The request is cut to the end of the disk. A start at or past the end leaves 0, the loop does
  // not run, and the result is an empty run, not allocated.
  count = first >= size ? 0 : std::min(count, size - first);
  uint64_t total = 0;
  // known is false until the first piece has set state; from then on each piece is compared with
  // state. ended stops both loops.
  bool known = false, state = false, ended = false;
  while (total < count && !ended) {
    const uint64_t p = first + total;
    uint64_t start = 0;
    const uint32_t slot = GetExtentNumberByOffset(p, &start);
    ImExtent* e = GetExtent(slot);
    if (!e) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    const uint64_t o = p - start;
    // The work goes on only to the end of this extent or of the request, whichever comes first.
    const uint64_t piece = std::min(e->GetCapacity() - o, count - total);
    uint64_t done = 0;
    const uint32_t spb = e->GetBlockSize();
    // Block size 0 is a dummy. Its sectors count as allocated: they extend an allocated run, end
    // an unallocated one, or start a run.
    if (spb == 0) {
      if (known && !state) {
        ended = true;
        break;
      }
      known = state = true;
      done = piece;
    }
    while (spb != 0 && done < piece && !ended) {
      uint32_t n = 0;
      bool here = false;
      const uint64_t at = o + done;
      if (uint32_t rc = static_cast<ImExtentQvhd*>(e)->FastGetBlockAllocRange(
              at / spb, static_cast<uint32_t>(at % spb), &n, &here))
        return VIM_FAIL(Log(), rc);
      uint64_t len = std::min<uint64_t>(n, piece - done);
      bool inside = len < n;  // the run ends inside its block
      // Sectors absent here may be present in the parent, which is asked about the same disk
      // sectors. Each level passes on depth - 1, so depth 0 looks at this image alone and the
      // descent is bounded.
      if (!here && m_parent && depth > 0 && len > 0) {
        VimInfo pi{};
        m_parent->GetInfo(&pi);
        uint64_t parentRun = 0;
        bool parentHas = false;
        uint32_t rc =
            pi.vendor == VIM_FORMAT_QVHD
                ? static_cast<ImDiskQvhd*>(m_parent)->FastGetAllocRange(p + done, len, depth - 1,
                                                                        &parentRun, &parentHas)
                : m_parent->GetAllocRange(p + done, len, depth - 1, &parentRun, &parentHas);
        if (rc) return VIM_FAIL(Log(), rc);
        here = parentHas;
        // The parent's answer covers only part of the piece, so the piece is cut and the run ends
        // there. If 128 sectors are absent here and the parent reports 40 as allocated, 40 are
        // added as allocated.
        if (parentRun < len) {
          len = parentRun;
          inside = true;
        }
      }
      // An empty answer, such as a parent run of 0, would never advance done, so the loop has to
      // end here.
      if (len == 0) {
        ended = true;
        break;
      }
      // The piece with the other state is not counted; the run stops right before it.
      if (known && here != state) {
        ended = true;
        break;
      }
      known = true;
      state = here;
      done += len;
      if (inside) ended = true;
    }
    total += done;
    // The extent was not covered to the end of its piece, so the run ended inside it and the next
    // extent must not be joined on.
    if (done < piece) break;
  }
  *runLength = total;
  *allocated = state;
  return 0;
}

// ---- Trace ----

void ImDiskQvhd::TraceFormatInfo() {
  // Does nothing without a log, and writes only the heading when there is no disk info yet.
  OMVL::CLog* log = Log();
  if (!log) return;
  log->AddMessage("QVHD DiskInfo (%u bytes)", 2048u);
  if (!m_record) return;
  const QVHD_DiskInfo& d = *Info();
  char text[40] = {};
  auto guid = [&](const char* label, const uint8_t* id) {
    _GUID g{};
    std::memcpy(&g, id, 16);
    // uuid2str fills text and returns its length, which is where the terminator goes.
    text[uuid2str(&g, text)] = '\0';
    log->AddMessage("%-30s%s", label, text);
  };
  auto u64 = [&](const char* label, uint64_t v) {
    log->AddMessage("%-30s0x%016llx", label, static_cast<unsigned long long>(v));
  };
  auto u32 = [&](const char* label, uint32_t v) { log->AddMessage("%-30s0x%08x", label, v); };
  guid("Guid:", d.Guid);
  guid("ParentGuid:", d.ParentGuid);
  u64("CreationTime:", d.CreationTime);
  u64("ModificationTime:", d.ModificationTime);
  u64("TotalSectors:", d.TotalSectors);
  u64("MaxPartSize:", d.MaxPartSize);
  u32("AppVer:", d.AppVer);
  u32("Version:", d.Version);
  u32("Flags:", d.Flags);
  u32("MediaType:", d.MediaType);
  u32("SectorSize:", d.SectorSize);
  u32("BlockSize:", d.BlockSize);
  u32("ExtentCount:", d.ExtentCount);
  u32("CompressType:", d.CompressType);
  u32("CryptType:", d.CryptType);
  // One byte longer than the stored label, which may fill all 64 bytes without a terminator.
  char label[65] = {};
  std::memcpy(label, d.Label, 64);
  log->AddMessage("%-30s%s", "Label:", label);
}

}  // namespace VIM

#undef VIM_SOURCE
