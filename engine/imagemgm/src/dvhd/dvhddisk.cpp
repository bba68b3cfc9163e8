// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/dvhd/dvhddisk.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/dvhd/dvhdextent.h"

namespace VIM {

namespace {

// Manages the information record at the start of a DVHD image and passes all block work to one
// ImExtentDvhd in slot 0. Opening reads and checks the record, while creating builds it; both then
// set up the compressor and cipher it names and construct the extent with them. A commit flushes
// the extent, and a close also rewrites a changed record with fresh checksums. The disk owns the
// record, the pass phrase copy and both providers, so the extent that uses the providers has to be
// closed before Release destroys them.
#define VIM_SOURCE "dvhddisk"
constexpr uint32_t kHead = sizeof(QvhdRecordHead);
constexpr uint32_t kAddress = sizeof(DedupBlockAddress);
// The smallest BufferLength that Save and Get accept.
constexpr uint32_t kMinBuffer = 96;
// Stands in the head of a new image until CloseInternal computes the real checksum.
constexpr uint32_t kBlankChecksum = 0xFFFFFFFF;

}  // namespace

void GetDVHDGeometry(uint64_t sectors, FormatInfo*, uint64_t& cylinders, uint32_t& heads,
                     uint32_t& sectorsPerTrack) {
  CalculateLBAGeometry(sectors, cylinders, heads, sectorsPerTrack);
}

ImDiskDvhd::~ImDiskDvhd() { Release(); }

// May run repeatedly: the null tests and the resets below let the destructor call it again after a
// close or a failed open.
void ImDiskDvhd::Release() {
  if (m_compressor) m_compressor->Destroy();
  if (m_cipher) m_cipher->Destroy();
  if (m_passPhrase) {
    // Overwritten first, because freeing alone would leave the phrase in the heap.
    std::memset(m_passPhrase, 0, m_passPhraseLength);
    m_mm->Free(m_passPhrase);
  }
  if (m_record) m_mm->Free(m_record);
  m_compressor = nullptr;
  m_cipher = nullptr;
  m_passPhrase = nullptr;
  m_passPhraseLength = 0;
  m_record = nullptr;
  m_recordSize = 0;
}

// This class puts nothing but an ImExtentDvhd into slot 0, so the downcast holds; callers test the
// result for null before using it.
ImExtentDvhd* ImDiskDvhd::Extent() const { return static_cast<ImExtentDvhd*>(GetExtent(0)); }

// ---- Opening ----

uint32_t ImDiskDvhd::KeepPassPhrase(const void* key, uint32_t keyLength) {
  // A missing pass phrase is no error yet. OpenInternal and AddKeyBlob refuse it once a cipher
  // really needs one.
  if (!key || keyLength == 0) return 0;
  m_passPhrase = static_cast<uint8_t*>(m_mm->Malloc(keyLength));
  if (!m_passPhrase) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  std::memcpy(m_passPhrase, key, keyLength);
  m_passPhraseLength = keyLength;
  return 0;
}

// The record as read: sizes and lengths inside the record and the file,
// checksums, and the properties the block store relies on.
uint32_t ImDiskDvhd::CheckRecord(uint64_t fileSize) const {
  const DVHD_DiskInfo& d = *Info();
  const uint64_t blob = d.KeyBlobLength;
  // The blob length comes from the file; blob is 64 bits wide so that adding the offset cannot
  // wrap and slip under the limit.
  if (!CheckBlockCrc(m_record, m_recordSize, true) ||
      kDvhdKeyBlobOffset + blob > kHead + uint64_t{d.Head.DataLength} || m_recordSize > fileSize)
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  if (d.Version == 0) return VIM_FAIL(Log(), VIM_E_FORMAT_REFUSAL);
  const uint32_t sector = d.SectorSize, block = d.BlockSize;
  // The block < sector test must precede the division: a smaller block would make block / sector
  // zero and the remainder undefined. With 512-byte sectors and 65536-byte blocks, for example,
  // the total must be a multiple of 128.
  if (!CheckSectorSize(sector) || !CheckBlockSize(block) || block < sector || d.TotalSectors == 0 ||
      d.TotalSectors % (block / sector) != 0)
    return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t ImDiskDvhd::MakeCompressor(uint32_t type, uint32_t level) {
  // Type 0 means uncompressed: m_compressor stays null and the extent is constructed with that
  // null.
  if (type == 0) return 0;
  // If only the level is refused, the provider already sits in m_compressor; the callers' failure
  // path destroys it through Release.
  if (!m_param.compressIo || m_param.compressIo->CreateProvider(type, &m_compressor) != 0 ||
      !m_compressor || m_compressor->SetCompressLevel(level) != 0)
    return VIM_FAIL(Log(), VIM_E_NO_COMPRESSION);
  return 0;
}

uint32_t ImDiskDvhd::MakeCipher(uint32_t type) {
  // A cipher type without a provider is reported with the same code as a pass phrase that does not
  // open the key.
  if (!m_param.cryptIo || m_param.cryptIo->CreateProvider(type, &m_cipher) != 0 || !m_cipher)
    return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  return 0;
}

// "Dba:" is the first record after "Ddi:" that carries its signature.
uint32_t ImDiskDvhd::FindBlockTable(ImFile* file, uint64_t fileSize, uint64_t* offset) {
  // The walk starts right behind the information record and hops from head to head by RecordSize.
  uint64_t at = m_recordSize;
  for (;;) {
    QvhdRecordHead head{};
    // Requiring room for a whole head keeps the read inside the file and ends the walk when no
    // table exists.
    if (at + kHead > fileSize) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
    if (const uint32_t rc = file->ReadBytes(at, &head, sizeof head)) return VIM_FAIL(Log(), rc);
    if (std::memcmp(head.Signature, kDvhdTableSignature, 4) == 0) break;
    // A record of size 0 would hold the walk in place.
    if (head.RecordSize == 0) return VIM_FAIL(Log(), VIM_E_INVALID_IMAGE);
    at += head.RecordSize;
  }
  *offset = at;
  return 0;
}

uint32_t ImDiskDvhd::OpenInternal(ImFile* file, uint32_t, const void* key, uint32_t keyLength) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t fileSize = 0;
  if (const uint32_t rc = file->GetSize(&fileSize)) return VIM_FAIL(Log(), rc);
  // Too short to be any record: another format's file.
  if (fileSize < kHead) return VIM_E_UNKNOWN_FORMAT;
  QvhdRecordHead head{};
  if (const uint32_t rc = file->ReadBytes(0, &head, sizeof head)) return VIM_FAIL(Log(), rc);
  // Returned without a report, as the file may simply be of another format. Nothing has been
  // allocated so far, so a plain return is enough.
  if (std::memcmp(head.Signature, kDvhdInfoSignature, 4) != 0 || head.Ordinal != 1)
    return VIM_E_UNKNOWN_FORMAT;
  // From here on the failure exits go through this, so that a partly built disk gives back its
  // record, phrase and providers.
  auto fail = [&](uint32_t rc) {
    Release();
    return rc;
  };
  // RecordSize sizes the allocation below, so it is capped first; the lower bounds make sure that
  // the fixed fields in front of the key blob are present.
  if (head.RecordSize < kDvhdKeyBlobOffset || head.DataLength < kDvhdInfoDataLength ||
      head.DataLength > head.RecordSize || head.RecordSize > kDvhdMaxInfoRecord)
    return fail(VIM_FAIL(Log(), VIM_E_INVALID_IMAGE));
  if (const uint32_t rc = KeepPassPhrase(key, keyLength)) return fail(rc);
  m_recordSize = head.RecordSize;
  m_record = static_cast<uint8_t*>(AllocZeroed(m_mm, m_recordSize));
  if (!m_record) return fail(VIM_FAIL(Log(), VIM_E_NO_MEMORY));
  if (m_recordSize > fileSize) return fail(VIM_FAIL(Log(), VIM_E_INVALID_IMAGE));
  if (const uint32_t rc = file->ReadBytes(0, m_record, m_recordSize))
    return fail(VIM_FAIL(Log(), rc));
  // Has to pass before the fields below choose providers or locate the key blob.
  if (const uint32_t rc = CheckRecord(fileSize)) return fail(rc);
  const DVHD_DiskInfo& d = *Info();
  if (const uint32_t rc = MakeCompressor(d.CompressType, d.CompressLevel)) return fail(rc);
  if (d.CryptType != 0) {
    if (const uint32_t rc = MakeCipher(d.CryptType)) return fail(rc);
    // The key lives only in the blob, opened by the caller's pass phrase.
    if (d.KeyBlobLength == 0 || !m_passPhrase ||
        m_cipher->SetBlobKey(m_passPhrase, m_passPhraseLength, m_record + kDvhdKeyBlobOffset,
                             d.KeyBlobLength) != 0)
      return fail(VIM_FAIL(Log(), VIM_E_WRONG_KEY));
  }
  uint64_t tableAt = 0;
  if (const uint32_t rc = FindBlockTable(file, fileSize, &tableAt)) return fail(rc);
  // A file mode with bit value 2 gives 3, the mode a newly created image also gets; without that
  // bit the mode is 5.
  m_mode = (file->GetMode() & 2) ? 3 : 5;
  VIM_TRACE(Log(), "Dvhd::OpenInternal flags 0x%x mode 0x%x\n", static_cast<uint32_t>(d.Flags),
            m_mode);
  // Allocates from m_mm and can yield null, hence the test that follows. The providers are only
  // lent to the extent.
  auto* extent = new (m_mm)
      ImExtentDvhd(Log(), m_mm, this, m_compressor, m_cipher, d.CompressType, d.CryptType);
  if (!extent) return fail(VIM_FAIL(Log(), VIM_E_NO_MEMORY));
  if (const uint32_t rc = extent->Open(file, tableAt, m_mode, d)) {
    extent->Close(false);
    return fail(VIM_FAIL(Log(), rc));
  }
  // An extent that was not accepted is not in slot 0, so it has to be closed here.
  if (const uint32_t rc = SetExtent(extent)) {
    extent->Close(false);
    return fail(rc);
  }
  // Set last: after a failed open the disk keeps no reference to the file, which was not closed
  // and is still the caller's.
  m_file = file;
  return 0;
}

// ---- Creating ----

uint32_t ImDiskDvhd::AddKeyBlob() {
  // Reached only when encryption was requested, so here a missing phrase is an error.
  if (!m_passPhrase) return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  // The provider takes the data key from its random source: no seed of
  // ours (a file time is guessable) goes into it.
  uint32_t blob = 0;
  // The key must exist before its blob can be measured. The call with a null buffer only asks for
  // the size, and the second call further down fetches the bytes.
  if (m_cipher->GenKey(m_passPhrase, m_passPhraseLength, 0, 0) != 0 ||
      m_cipher->GetBlobKey(nullptr, 0, &blob) != 0 || blob == 0 || blob > kQvhdMaxKeyBlob)
    return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  const auto size = static_cast<uint32_t>(RoundUpToRecordUnit(kDvhdKeyBlobOffset + blob));
  auto* record = static_cast<uint8_t*>(AllocZeroed(m_mm, size));
  if (!record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  std::memcpy(record, m_record, kDvhdKeyBlobOffset);
  // References obtained from Info() before this point dangle afterwards, so callers must fetch the
  // record again.
  m_mm->Free(m_record);
  m_record = record;
  m_recordSize = size;
  uint32_t written = 0;
  if (m_cipher->GetBlobKey(m_record + kDvhdKeyBlobOffset, blob, &written) != 0)
    return VIM_FAIL(Log(), VIM_E_WRONG_KEY);
  DVHD_DiskInfo& d = *Info();
  d.KeyBlobLength = blob;
  // DataLength has to include the blob, because CheckRecord refuses one that reaches beyond kHead
  // + DataLength.
  d.Head.DataLength = kDvhdInfoDataLength + blob;
  d.Head.RecordSize = size;
  return 0;
}

uint32_t ImDiskDvhd::CreateInternal(const char* path, uint32_t, const void* key, uint32_t keyLength,
                                    ImDisk* parent, const char* parentPath, VimCreationInfo* info) {
  // Parents are refused: an image created here stands alone.
  if (!path || !info || parent || parentPath || info->size == 0)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  DvhdFormatInfo format{};
  std::memcpy(&format, info->formatInfo.bytes, sizeof format);
  // Zero in the format block selects the default, here and for the block size.
  const uint32_t sector = format.SectorSize ? uint32_t{format.SectorSize} : 512;
  const uint32_t block = format.BlockSize ? uint32_t{format.BlockSize} : kDvhdDefaultBlockSize;
  // The upper limit is 2^32 sectors, which is 2 TiB at 512 bytes each. As in CheckRecord, block <
  // sector is tested before the division.
  if (!CheckSectorSize(sector) || !CheckBlockSize(block) || block < sector ||
      info->size < kDvhdMinSectors || info->size > 0x100000000ull ||
      info->size % (block / sector) != 0)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  m_recordSize = kDvhdRecordUnit;
  m_record = static_cast<uint8_t*>(AllocZeroed(m_mm, m_recordSize));
  if (!m_record) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  ImFile* file = nullptr;
  ImExtentDvhd* extent = nullptr;
  // Captures file and extent by reference, so it undoes just what exists at the time of the
  // failure: extent first, then file, then the providers.
  auto fail = [&](uint32_t rc) {
    if (extent) extent->Close(false);
    // A half-made image does not stay behind.
    if (file) file->Close();
    Release();
    return VIM_FAIL(Log(), rc);
  };
  {
    // The scope ends this reference early, since AddKeyBlob may replace the record it points into.
    DVHD_DiskInfo& d = *Info();
    d.Head.DataLength = kDvhdInfoDataLength;
    d.Head.RecordSize = m_recordSize;
    d.TotalSectors = info->size;
    std::memcpy(d.Guid, format.Guid, sizeof d.Guid);
    d.SectorSize = sector;
    d.BlockSize = block;
    d.CompressType = format.CompressType;
    d.CompressLevel = format.CompressLevel;
  }
  // Done before the file is created, so an unsupported compression type leaves nothing on disk to
  // remove.
  if (const uint32_t rc = MakeCompressor(format.CompressType, format.CompressLevel))
    return fail(rc);
  if (const uint32_t rc = CreateVimFileEx(m_mm, Log(), m_param.fileIo, path, 0, &file))
    return fail(rc);
  // Until this is switched off at the end, closing the file on a failure also deletes it.
  file->SetDeleteOnExit(true);
  uint64_t created = 0, modified = 0;
  if (const uint32_t rc = file->GetTimes(&created, &modified, nullptr)) return fail(rc);
  VIM_TRACE(Log(), "md_time 0x%llx\n", static_cast<unsigned long long>(modified));
  if (format.CryptType != 0) {
    // The order matters: AddKeyBlob needs both the stored phrase and the cipher.
    if (const uint32_t rc = KeepPassPhrase(key, keyLength)) return fail(rc);
    if (const uint32_t rc = MakeCipher(format.CryptType)) return fail(rc);
    if (const uint32_t rc = AddKeyBlob()) return fail(rc);
    // Every record takes its block number as the IV: without it each would
    // be enciphered from the same counter under one key.
    Info()->CryptType = format.CryptType | QVHD_OPTION_BLOCK_IV;
  }
  // Fetched again, because AddKeyBlob may have moved the record.
  DVHD_DiskInfo& d = *Info();
  d.CreationTime = created;
  static const uint8_t kNone[8] = {};
  // A Guid whose first eight bytes are zero counts as not given and is replaced by a random one in
  // little-endian form, the form GetUuid reads.
  if (std::memcmp(d.Guid, kNone, sizeof kNone) == 0 && !new_id(d.Guid, true)) return fail(VIM_E_IO);
  std::memcpy(d.Head.Signature, kDvhdInfoSignature, 4);
  d.Head.Ordinal = 1;
  d.Version = 1;
  d.Flags = 0;
  CalcBlockCrc(m_record, true);
  // Not valid until the close that follows: a creation cut short is
  // never taken for an image.
  d.Head.HeadChecksum = kBlankChecksum;
  // Makes CloseInternal write the record once more with valid checksums; otherwise the blank one
  // would stay in the file.
  m_changed = true;
  if (const uint32_t rc = file->SetSize(m_recordSize)) return fail(rc);
  if (const uint32_t rc = file->WriteBytes(0, m_record, m_recordSize)) return fail(rc);
  m_mode = 3;
  extent = new (m_mm)
      ImExtentDvhd(Log(), m_mm, this, m_compressor, m_cipher, d.CompressType, d.CryptType);
  if (!extent) return fail(VIM_E_NO_MEMORY);
  // The extent starts at m_recordSize, the offset where FindBlockTable begins its search on a
  // later open.
  if (const uint32_t rc = extent->Create(file, m_recordSize, d)) return fail(rc);
  if (const uint32_t rc = SetExtent(extent)) return fail(rc);
  // Only now is every step that can fail behind us, so the file may stay.
  file->SetDeleteOnExit(false);
  m_file = file;
  return 0;
}

// ---- Commit and close ----

uint32_t ImDiskDvhd::InternalCommit(bool final) {
  ImExtentDvhd* extent = Extent();
  // Without an extent there are no blocks to flush, and the commit succeeds.
  if (!extent) return 0;
  if (const uint32_t rc = extent->Flush(final)) return VIM_FAIL(Log(), rc);
  return 0;
}

// A commit asked for by the caller writes the table out: a commit that
// wrote nothing would report success for blocks a cut still loses.
uint32_t ImDiskDvhd::InternalCommit() { return InternalCommit(true); }

// Carries on after a failure so that everything is still closed and released, and returns the
// first error met.
uint32_t ImDiskDvhd::CloseInternal(bool closeFiles) {
  uint32_t rc = 0;
  // Blocks and table go out before the record that turns a new image into a valid one.
  if (m_record && m_file && Writable()) rc = InternalCommit(true);
  if (m_changed && m_record && m_file) {
    DVHD_DiskInfo& d = *Info();
    uint64_t modified = 0;
    uint32_t r = m_file->GetTimes(nullptr, &modified, nullptr);
    if (r == 0) {
      // Stored before the checksums are computed, since they have to match the record as it is
      // written.
      d.ModificationTime = modified;
      CalcBlockCrc(m_record, true);
      r = m_file->WriteBytes(0, m_record, m_recordSize);
    }
    if (r == 0) r = m_file->Flush();
    if (r != 0 && rc == 0) rc = VIM_FAIL(Log(), r);
  }
  if (ImExtentDvhd* extent = Extent()) {
    const uint32_t r = extent->Close(true);
    // Cleared so that Extent() no longer leads to the closed extent.
    m_extents[0] = nullptr;
    if (r != 0 && rc == 0) rc = r;
  }
  // With closeFiles false the file stays open for its owner, though this disk forgets it below.
  if (closeFiles && m_file) {
    const uint32_t r = m_file->Close();
    if (r != 0 && rc == 0) rc = VIM_FAIL(Log(), r);
  }
  m_file = nullptr;
  m_changed = false;
  // Comes after the extent's close, which may still need the providers.
  Release();
  return rc;
}

// ---- Controls ----

uint32_t ImDiskDvhd::Save(const void* input, uint32_t inputSize, void* output,
                          uint32_t outputSize) {
  if (!Writable()) return VIM_FAIL(Log(), VIM_E_WRITE_REFUSED);
  // The output record is optional, but one that is given must hold a whole address.
  if (!input || inputSize < kAddress || (output && outputSize < kAddress) || !Extent())
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  DedupBlockAddress in{};
  // Working on local copies lets input and output be unaligned or the same memory.
  std::memcpy(&in, input, kAddress);
  // Buffer holds an id from DvhdLendBuffer, which does not hand out 0.
  if (in.Flags > DVHD_STORED_RECORD || in.Buffer == 0 || in.BufferLength < kMinBuffer)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  DedupBlockAddress out{};
  if (const uint32_t rc = Extent()->SaveBlock(in, &out)) return VIM_FAIL(Log(), rc);
  if (output) std::memcpy(output, &out, kAddress);
  return 0;
}

uint32_t ImDiskDvhd::Get(const void* input, uint32_t inputSize, void* output, uint32_t outputSize) {
  if (!input || inputSize < kAddress || !output || outputSize < kAddress || !Extent())
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  DedupBlockAddress in{}, out{};
  std::memcpy(&in, input, kAddress);
  // The output record is also an input: on entry it names the lent buffer that receives the block,
  // and it is rewritten only on success.
  std::memcpy(&out, output, kAddress);
  if (in.Flags > (DVHD_STORED_RECORD | DVHD_KEEP_ENCIPHERED) || out.Buffer == 0 ||
      out.BufferLength < kMinBuffer)
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = Extent()->GetBlock(in, &out)) return VIM_FAIL(Log(), rc);
  std::memcpy(output, &out, kAddress);
  return 0;
}

uint32_t ImDiskDvhd::Enumerate(const void* input, uint32_t inputSize, void* output,
                               uint32_t outputSize, uint32_t* returned) {
  if (!input || inputSize < 8 || !output || outputSize < kAddress || !Extent())
    return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Read before the output is cleared, so the two may share memory.
  const uint64_t first = le::get<uint64_t>(static_cast<const uint8_t*>(input));
  // Rounds down to whole records: 200 bytes of output hold three 64-byte addresses, and the
  // remaining 8 bytes are just zeroed.
  const uint32_t count = outputSize / kAddress;
  std::memset(output, 0, outputSize);
  uint32_t filled = 0;
  const uint32_t rc =
      Extent()->EnumBlocks(first, static_cast<DedupBlockAddress*>(output), count, &filled);
  // Set before the result is examined, so the caller also learns how many entries were filled when
  // the table ends partway.
  if (returned) *returned = filled * kAddress;
  if (rc == VIM_E_IO) return rc;  // the end of the table
  if (rc != 0) return VIM_FAIL(Log(), rc);
  return 0;
}

uint32_t ImDiskDvhd::IoControl(uint32_t code, const void* input, uint32_t inputSize, void* output,
                               uint32_t outputSize, uint32_t* returned) {
  if (returned) *returned = 0;
  uint32_t rc = 0;
  switch (code) {
    case VIM_IOCTL_DVHD_SAVE:
      rc = Save(input, inputSize, output, outputSize);
      break;
    case VIM_IOCTL_DVHD_GET:
      rc = Get(input, inputSize, output, outputSize);
      break;
    case VIM_IOCTL_DVHD_ENUMERATE:
      // Returns directly because it sets its own byte count, which the common ending would
      // overwrite.
      return Enumerate(input, inputSize, output, outputSize, returned);
    default:
      return ImDisk::IoControl(code, input, inputSize, output, outputSize, returned);
  }
  if (rc == 0 && returned) *returned = 4;
  return rc;
}

// ---- Properties ----

uint64_t ImDiskDvhd::GetExtentSize(uint32_t index) {
  // The size is in sectors; an index other than 0, or a disk without a record, has size 0.
  return index == 0 && m_record ? uint64_t{Info()->TotalSectors} : 0;
}

void ImDiskDvhd::GetFormatInfo(FormatInfo* info, bool) {
  if (!info) return;
  // Cleared before the record test, so a disk that is not open yields zeros instead of old
  // contents.
  std::memset(info->bytes, 0, sizeof info->bytes);
  if (!m_record) return;
  const DVHD_DiskInfo& d = *Info();
  DvhdFormatInfo f{};
  std::memcpy(f.Guid, d.Guid, sizeof f.Guid);
  f.SectorSize = d.SectorSize;
  f.BlockSize = d.BlockSize;
  f.CompressType = d.CompressType;
  f.CompressLevel = d.CompressLevel;
  // For an encrypted image created here this includes the block IV option, so it differs from the
  // type passed in at creation.
  f.CryptType = d.CryptType;
  std::memcpy(info->bytes, &f, sizeof f);
}

void ImDiskDvhd::GetGeometry(uint64_t& cylinders, uint32_t& heads, uint32_t& sectors) {
  cylinders = 0;
  heads = sectors = 0;
  if (m_record) CalculateLBAGeometry(Info()->TotalSectors, cylinders, heads, sectors);
}

// Without a record it answers 512, the same default CreateInternal uses.
uint32_t ImDiskDvhd::GetSectorSize() { return m_record ? uint32_t{Info()->SectorSize} : 512; }

void ImDiskDvhd::GetUuid(_GUID* uuid) {
  if (!uuid) return;
  static const uint8_t kZero[16] = {};
  // A disk without a record yields the all-zero identifier.
  id2uuid(m_record ? Info()->Guid : kZero, uuid, true);
}

void ImDiskDvhd::TraceFormatInfo() {
  if (!Log()) return;
  VIM_TRACE(Log(), "DVHD DiskInfo (%u bytes)", kDvhdKeyBlobOffset);
  if (!m_record) return;
  const DVHD_DiskInfo& d = *Info();
  char guid[16 * 4] = {};
  DumpBytes(d.Guid, guid, 16);
  VIM_TRACE(Log(), "%-30s%s", "Guid:", guid);
  VIM_TRACE(Log(), "%-30s0x%016llx",
            "CreationTime:", static_cast<unsigned long long>(d.CreationTime));
  VIM_TRACE(Log(), "%-30s0x%016llx",
            "ModificationTime:", static_cast<unsigned long long>(d.ModificationTime));
  VIM_TRACE(Log(), "%-30s0x%016llx",
            "TotalSectors:", static_cast<unsigned long long>(d.TotalSectors));
  VIM_TRACE(Log(), "%-30s0x%08x", "Version:", static_cast<uint32_t>(d.Version));
  VIM_TRACE(Log(), "%-30s0x%08x", "SectorSize:", static_cast<uint32_t>(d.SectorSize));
  VIM_TRACE(Log(), "%-30s0x%08x", "BlockSize:", static_cast<uint32_t>(d.BlockSize));
  VIM_TRACE(Log(), "%-30s0x%08x", "CompressType:", static_cast<uint32_t>(d.CompressType));
  VIM_TRACE(Log(), "%-30s0x%08x", "CryptType:", static_cast<uint32_t>(d.CryptType));
}

}  // namespace VIM

#undef VIM_SOURCE
