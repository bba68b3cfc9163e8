// SPDX-License-Identifier: GPL-2.0-or-later
// The archive object: creating and opening, the header, increments'
// links to their base.
#include "polder/hdarchive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "polder/cnafile.h"
#include "polder/cryptblock.h"
#include "polder/refarea.h"
#include "prim/random.h"

namespace polder {
namespace {

// A reference buffer the engine may rewrite: room for a longer path.
constexpr uint32_t kBaseRefBufferBytes = 2215;
// Failures of the base's open that another place cannot mend: logins and
// connections.
constexpr JRV_STATUS kConnectionFailures[] = {0x11116, 0x1004E, 0x10052, 0x10053,
                                              0x10054, 0x10055, 0x10058};

// Codes in these two ranges reach the caller unchanged; OpenFailure folds the others into
// JRV_E_FILE_IO. The values in kConnectionFailures lie in the first range, which is how AttachBase
// can still recognise them after a failed open.
bool PassesAsIs(uint32_t st) {
  return (st >= 0x10001 && st <= 0x1FFFF) || (st >= 0xA0000101u && st <= 0xA00001FEu);
}

// Expects a failure: callers handle 0 themselves, since here it would come out as JRV_E_FILE_IO.
JRV_STATUS OpenFailure(uint32_t st) {
  if (st == JRV_E_BROKEN_BY_USER) return JRV_E_BROKEN_BY_USER;
  return PassesAsIs(st) ? static_cast<JRV_STATUS>(st) : JRV_E_FILE_IO;
}

}  // namespace

// Rounds down: 8 and 9 both give 3. Zero has no logarithm and gives all bits set, so a caller that
// shifts by the result needs a nonzero value.
uint32_t Log2(uint32_t value) {
  if (value == 0) return ~0u;
  uint32_t bit = 0;
  while (value >>= 1) ++bit;
  return bit;
}

// Both archives must divide the disk the same way, from the same start sector. The identifiers are
// compared when the base's major version, the upper 16 bits, is 2 or more; for an older base the
// geometry alone decides.
bool IsPossibleToIncrement(const IMGHDR* base, const IMGHDR* increment) {
  if (base == nullptr || increment == nullptr) return false;
  if (base->GetSectorSize() != increment->GetSectorSize()) return false;
  if (base->GetBufSizeBytes() != increment->GetBufSizeBytes()) return false;
  if (base->GetStartSector() != increment->GetStartSector()) return false;
  return (base->version >> 16) < 2 || base->Guid() == increment->BaseGuid();
}

CHDArchive::CHDArchive() : m_pMutex(new (std::nothrow) CMutex()) {}

// Both neighbours lose their pointer to this object before it goes. The link in the base is
// cleared before the base is deleted, because the base's own destructor would otherwise write into
// this half-destroyed object. A base handed in by a caller is left alive; one opened by
// OpenBaseFromReference is deleted here.
CHDArchive::~CHDArchive() {
  CloseCurrentPart(nullptr);
  if (m_pChild != nullptr) m_pChild->m_pBase = nullptr;
  if (m_pBase != nullptr) {
    if (m_pBase->m_pChild == this) m_pBase->m_pChild = nullptr;
    if (m_bOwnsBase) delete m_pBase;
  }
  std::free(m_pHeader);
  m_Parts.Clear();
}

const char* CHDArchive::Key() const {
  const archprms_* p = m_Params.getParams();
  return p ? p->Password : nullptr;
}

uint8_t CHDArchive::OwnKind() const {
  const archprms_* p = m_Params.getParams();
  return (p && p->pRef) ? p->pRef->kind : 0;
}

// Without parameters or a callback the answer is -1. CreateFile passes that on as its status, and
// AttachBase takes it as a refusal to go on.
int32_t CHDArchive::Event(ArchEvent code, void* data, void* context, void** out, void* extra) {
  const archprms_* p = m_Params.getParams();
  if (p == nullptr || p->pfnCallback == nullptr) return -1;
  return p->pfnCallback(static_cast<uint8_t>(code), data, context ? context : p->pCallbackCtx, out,
                        extra);
}

// The same call enciphers and deciphers: StampNewHeader and UpdateHeader run it over the stored
// header, ReadHeader over its copy. The result depends on m_HandleNonce, so that must hold the
// value recorded in the header when the area was enciphered.
void CHDArchive::EncipherHandleArea(IMGHDR* header) const {
  if (header->hdl_size != 0)
    m_Keys.Apply(header->GetHdlArea(), header->hdl_size, {m_HandleNonce, kHeaderFixedBytes}, 0);
}

JRV_STATUS CHDArchive::NewPartNonce(ArchPart* part) {
  if (!PieceKeys()) return JRV_OK;
  return prim::FillRandom(part->m_Nonce, sizeof part->m_Nonce) ? JRV_OK : JRV_E_INTERNAL;
}

// A reader needs both nonces before it can decipher, so they go into the key blob. OpenArchive
// takes the part's nonce back from there and CheckPassword the handle area's.
void CHDArchive::StampPieceNonces(IMGHDR* header, const ArchPart* part) const {
  if (!PieceKeys()) return;
  PieceKeyBlob* blob = KeyBlobOf(header);
  std::memcpy(blob->partNonce, part->m_Nonce, sizeof blob->partNonce);
  std::memcpy(blob->handleNonce, m_HandleNonce, sizeof blob->handleNonce);
}

PiecePlace CHDArchive::PlaceInPart(uint64_t offset) const {
  return {m_pCurPart != nullptr ? m_pCurPart->m_Nonce : nullptr, offset};
}

// The callback makes the file object and the caller of this method owns it. An answer of 0 without
// an object counts as JRV_E_FILE_IO, and an object that comes with a failing answer is deleted, so
// a non-null result goes with JRV_OK. The open mode is passed along for kFileObject but not for
// the optical event.
CNAFile* CHDArchive::CreateFile(imgref_* ref, uint8_t requestCode, JRV_STATUS* error,
                                uint32_t openMode) {
  JRV_STATUS st = JRV_E_ARCHIVE_BAD_PARAM;
  CNAFile* file = nullptr;
  if (ref != nullptr) {
    const bool withMode = requestCode == static_cast<uint8_t>(ArchEvent::kFileObject);
    const int32_t answer = Event(static_cast<ArchEvent>(requestCode), ref, nullptr,
                                 reinterpret_cast<void**>(&file), withMode ? &openMode : nullptr);
    st = static_cast<JRV_STATUS>(answer);
    if (answer == 0 && file == nullptr) st = JRV_E_FILE_IO;
  }
  if (error != nullptr) *error = st;
  if (st != JRV_OK) {
    delete file;
    return nullptr;
  }
  return file;
}

JRV_STATUS CHDArchive::OpenPartFile(ArchPart* part, uint32_t disposition) {
  const char* name = imgRef_GetFileName(part->m_pRef);
  if (name == nullptr) return JRV_E_INTERNAL;
  const uint32_t access = NAFILE_READ | NAFILE_WRITE | HDarcAccessFlags;
  if (disposition == NAFILE_CREATE_ALWAYS) {
    // The folder is made first, since the file cannot be created in one that does not exist.
    uint32_t st = part->m_pFile->MakeDirForFile(name);
    if (st == 0) st = part->m_pFile->OpenCreateFile(name, NAFILE_CREATE_ALWAYS, access, 0);
    return st == 0 ? JRV_OK : OpenFailure(st);
  }
  archprms_* p = m_Params.getParams();
  // Starting from a failure sends a read-only archive straight to the second open below.
  uint32_t st = NAFILE_FAIL;
  if (p->ReadOnly == 0) {
    st = part->m_pFile->OpenCreateFile(name, NAFILE_OPEN_EXISTING, access, 0);
    // A user's abort ends the open here; it must not lead to a second try with fewer rights.
    if (st == JRV_E_BROKEN_BY_USER) return JRV_E_BROKEN_BY_USER;
  }
  if (st != 0) {
    // The fallback is recorded in the parameters, so later opens through them skip the attempt to
    // write.
    p->ReadOnly = 1;
    st = part->m_pFile->OpenCreateFile(name, NAFILE_OPEN_EXISTING, NAFILE_READ | HDarcAccessFlags,
                                       0);
  }
  return st == 0 ? JRV_OK : OpenFailure(st);
}

// ---------------------------------------------------------------- creating

JRV_STATUS CHDArchive::StampNewHeader(const IMGHDR* header, CBaseArchive* base) {
  const uint32_t size = header->header_size;
  // The size is checked against the fixed part first, so the subtraction cannot wrap. The sum is
  // made in 64 bits because two large 32-bit sizes could wrap to a small one: 0xFFFFFFFF and 2
  // would give 1.
  if (size < kHeaderFixedBytes || size > kMaxHeaderBytes ||
      uint64_t{header->hdl_size} + header->cmt_size > size - kHeaderFixedBytes)
    return JRV_E_ARCHIVE_BAD_PARAM;
  auto* h = static_cast<IMGHDR*>(std::malloc(size));
  if (h == nullptr) return JRV_E_NO_MEMORY;
  std::memcpy(h, header, size);
  std::free(m_pHeader);
  m_pHeader = h;
  std::memcpy(h->magic, "QImg", 4);
  h->version = kArchiveVersion;
  const archprms_* p = m_Params.getParams();
  m_bEncrypted = p->Password[0] != 0;
  // What the caller's header says of compression, enciphering and increments is dropped; these
  // flags are set again below from the method, the password and the base.
  h->flags = static_cast<uint8_t>(h->flags & ~(kHdrCompressed | kHdrEnciphered | kHdrIsIncrement));
  if (p->Method != kMethodNone) h->flags |= kHdrCompressed;
  h->state = static_cast<uint8_t>((h->state | kStateCreating) &
                                  ~(kStateHasFirstPartRef | kStateHasNextPartRef));
  if (h->CanUpdateStartSector()) {
    h->start_sector32 = 0;
    h->start_sector = 0;
    h->part_sectors = 0;
  }
  if (base != nullptr) {
    const IMGHDR* bh = base->GetRawHeader();
    if (bh == nullptr) return JRV_E_INVALID_ARCHIVE;
    // The flag and the base's identifier must be in place before SetChild, which refuses a header
    // that is not an increment or, for a base of major version 2 or more, names another base.
    h->flags |= kHdrIsIncrement;
    h->base_guid_low = bh->guid_low;
    h->base_guid_high = bh->guid_high;
    if (JRV_STATUS st = base->SetChild(this); st != JRV_OK) return st;
    const archprms_* bp = base->GetArchParams();
    if (bp != nullptr && bp->pRef != nullptr) {
      // The base's reference goes into the new header so that AttachBase can find the base later
      // by this role. Just the role bits are replaced; the others in the byte are kept.
      if (imgref_* r = naInsertFirstRef(h, bp->pRef))
        r->role = static_cast<uint8_t>((r->role & ~kRefRoleMask) |
                                       static_cast<uint8_t>(RefRole::kBaseArchive));
      // An increment follows its base: the base's flag and password replace what the caller asked
      // for. OpenBaseFromReference relies on this, as it opens the base with the increment's
      // password.
      m_bEncrypted = (bh->flags & kHdrEnciphered) != 0;
      if (m_bEncrypted) std::memcpy(m_Params->Password, bp->Password, kPasswordBytes);
    }
  }
  if (m_bEncrypted) {
    h->flags |= kHdrEnciphered;
    // The keys and the nonce must exist before the handle area is enciphered. This step also comes
    // after the base's part above, which can still change whether there is a password and which
    // one it is.
    if (JRV_STATUS st = m_Keys.Create(Key(), KeyBlobOf(h)); st != JRV_OK) return st;
    if (!prim::FillRandom(m_HandleNonce, sizeof m_HandleNonce)) return JRV_E_INTERNAL;
    EncipherHandleArea(h);
  }
  ARCHIV_GUID guid{};
  naGetNewGUID(&guid);
  h->guid_low = guid.low;
  h->guid_high = guid.high;
  // The first archive created while no session identifier is set lends its own; later ones leave
  // it as it is.
  if (naGetSessionGuid() == nullptr) naSetSessionGuid(&guid);
  return JRV_OK;
}

// The steps build on one another: parameters, file object, header, nonces, the file on disk, then
// the part list. m_bOpened is set at the very end, so a call that fails on the way leaves the
// archive not opened. The first part belongs to a unique_ptr until the list takes it, so an early
// return frees it.
JRV_STATUS CHDArchive::CreateArchive(const archprms_* params, const IMGHDR* header,
                                     CBaseArchive* templ, CBaseArchive* base) {
  if (params == nullptr || header == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  if (m_bOpened) return JRV_E_FILE_IO;
  if ((header->options & kOptionBlockCrc) != 0) {
    m_pSigner.reset(new (std::nothrow) CCrc32Sign());
    if (!m_pSigner) return JRV_E_NO_MEMORY;
  }
  if (JRV_STATUS st = m_Params.setParams(params); st != JRV_OK) return st;
  // Inheriting replaces the part size and the method and nothing else. It has to come before
  // StampNewHeader, which derives the compression flag from the method.
  if (params->Inherit != 0 && templ != nullptr) {
    const archprms_* t = templ->GetArchParams();
    if (t == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
    m_Params->PartSectors = t->PartSectors;
    m_Params->Method = t->Method;
  }
  imgref_* ref = m_Params->pRef;
  if (ref == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  auto part = std::unique_ptr<ArchPart>(new (std::nothrow) ArchPart());
  if (!part) return JRV_E_NO_MEMORY;
  const uint8_t code = static_cast<uint8_t>(
      (ref->kind == 1 || ref->kind == 2) ? ArchEvent::kOpticalFileObject : ArchEvent::kFileObject);
  JRV_STATUS st = JRV_OK;
  part->m_pFile = CreateFile(ref, code, &st, 0);
  if (part->m_pFile == nullptr) return st;
  if ((st = part->SetReference(ref, ref->size)) != JRV_OK) return st;
  if ((st = StampNewHeader(header, base)) != JRV_OK) return st;
  // The nonce is drawn and stamped before the header is written, because the copy in the file is
  // where a later open reads it from.
  if ((st = NewPartNonce(part.get())) != JRV_OK) return st;
  StampPieceNonces(m_pHeader, part.get());
  if ((st = OpenPartFile(part.get(), NAFILE_CREATE_ALWAYS)) != JRV_OK) return st;
  if (part->m_pFile->WriteFile(m_pHeader, m_pHeader->header_size) != 0) return JRV_E_SYSTEM;
  part->m_WritePos = m_pHeader->header_size;
  // Taken from the caller's header, as StampNewHeader may have zeroed the sector fields of the
  // archive's own copy. Equal first and end sectors mark a part that holds nothing yet.
  part->m_FirstSector = part->m_EndSector = header->GetStartSector();
  m_BufShift = Log2(m_pHeader->buf_sectors);
  // The plain pointers are taken before the move empties `part`. If the list refuses the part they
  // are cleared, so that they do not outlive it.
  m_pCurPart = m_pFirstPart = part.get();
  if ((st = m_Parts.addArchPart(std::move(part), m_BufShift)) != JRV_OK) {
    m_pCurPart = m_pFirstPart = nullptr;
    return st;
  }
  ResetSequenceReadWrite();
  m_bOpened = m_bCreated = true;
  m_ChunkHdrSize = kChunkHeaderBytes;
  return JRV_OK;
}

// ---------------------------------------------------------------- opening

JRV_STATUS CHDArchive::CheckPassword() {
  // Runs when just the fixed part of the header has been read, which is enough as the key blob
  // lies in it. An empty password is asked for once through pfnPassword, and a 0 answer ends the
  // open as a wrong password.
  archprms_* p = m_Params.getParams();
  if (p->Password[0] == 0) {
    if (p->pfnPassword == nullptr) return JRV_E_WRONG_PASSWORD;
    if (p->pfnPassword(p->Password, 1, p->pPasswordCtx) == 0) return JRV_E_WRONG_PASSWORD;
    // The callback filled the buffer, so its last byte is forced to zero to end the string inside
    // it.
    p->Password[kPasswordBytes - 1] = 0;
  }
  // From kVersionPieceKeys on, the blob yields the keys and the handle area's nonce. An older
  // archive has a check block instead: the password must decipher it to bytes that match their
  // CRC, and the legacy keys then come from the password itself.
  if (m_pHeader->version >= kVersionPieceKeys) {
    if (JRV_STATUS st = m_Keys.Open(p->Password, *KeyBlobOf(m_pHeader)); st != JRV_OK) return st;
    std::memcpy(m_HandleNonce, KeyBlobOf(m_pHeader)->handleNonce, sizeof m_HandleNonce);
  } else {
    if (olIsKeyBlobValid(m_pHeader->key_blob, reinterpret_cast<const uint8_t*>(p->Password)) == 0)
      return JRV_E_WRONG_PASSWORD;
    m_Keys.UseLegacy(p->Password);
  }
  m_bEncrypted = true;
  return JRV_OK;
}

JRV_STATUS CHDArchive::ReadFirstHeader(ArchPart* part) {
  // Reads the fixed part alone, so until OpenArchive enlarges the buffer no reference, handle or
  // comment area may be touched. The file is left right behind the fixed part, where OpenArchive
  // reads on.
  CNAFile* f = part->m_pFile;
  const uint64_t fileSize = f->GetFileSize();
  if (fileSize == NAFILE_NO_LIMIT || fileSize < kHeaderFixedBytes) return JRV_E_INVALID_ARCHIVE;
  if (f->SetFilePointer(0) != 0) return JRV_E_SYSTEM;
  // An earlier open that failed may have left a header here.
  std::free(m_pHeader);
  m_pHeader = static_cast<IMGHDR*>(std::malloc(kHeaderFixedBytes));
  if (m_pHeader == nullptr) return JRV_E_NO_MEMORY;
  uint32_t st = f->ReadFile(m_pHeader, kHeaderFixedBytes);
  if (st == NAFILE_ABORTED) return JRV_E_BROKEN_BY_USER;
  if (st != 0) return JRV_E_SYSTEM;
  if (std::memcmp(m_pHeader->magic, "QImg", 4) != 0) return JRV_E_INVALID_ARCHIVE;
  if ((m_pHeader->version >> 16) >= kUnreadableMajor) return JRV_E_ARCHIVE_VERSION;
  return JRV_OK;
}

JRV_STATUS CHDArchive::OpenArchive(const archprms_* params, IMGHDR** headerOut, CBaseArchive* base,
                                   const ARCHIV_GUID* forbidden, uint32_t openMode) {
  if (m_bOpened) return JRV_E_FILE_IO;
  if (params == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  JRV_STATUS st = m_Params.setParams(params);
  if (st != JRV_OK) return st;
  imgref_* ref = m_Params->pRef;
  if (ref == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  auto part = std::unique_ptr<ArchPart>(new (std::nothrow) ArchPart());
  if (!part) return JRV_E_NO_MEMORY;
  part->m_pFile = CreateFile(ref, static_cast<uint8_t>(ArchEvent::kFileObject), &st, openMode);
  if (part->m_pFile == nullptr) return st;
  if ((st = part->SetReference(ref, ref->size)) != JRV_OK) return st;
  if ((st = OpenPartFile(part.get(), NAFILE_OPEN_EXISTING)) != JRV_OK) return st;
  if ((st = ReadFirstHeader(part.get())) != JRV_OK) return st;
  // OpenBaseFromReference passes the increment's own identifier here, so a base reference that
  // leads back to the increment itself is refused before it could open itself again and again.
  if (forbidden != nullptr && forbidden->Value() == m_pHeader->Guid())
    return JRV_E_ARCHIVE_BASE_OPEN;
  if ((m_pHeader->options & kOptionBlockCrc) != 0) {
    m_pSigner.reset(new (std::nothrow) CCrc32Sign());
    if (!m_pSigner) return JRV_E_NO_MEMORY;
  }
  if ((m_pHeader->flags & kHdrEnciphered) != 0 && (st = CheckPassword()) != JRV_OK) return st;
  // The rest of the header, bounded before any area is used: a header
  // that claims more than the file holds is damaged.
  CNAFile* f = part->m_pFile;
  const uint64_t fileSize = f->GetFileSize();
  const uint32_t size = m_pHeader->header_size;
  if (size < kHeaderFixedBytes || size > kMaxHeaderBytes || size > fileSize)
    return JRV_E_INVALID_ARCHIVE;
  if (size > kHeaderFixedBytes) {
    // The old pointer is kept until the call has succeeded; on failure m_pHeader still owns its
    // block and the destructor frees it.
    auto* grown = static_cast<IMGHDR*>(std::realloc(m_pHeader, size));
    if (grown == nullptr) return JRV_E_NO_MEMORY;
    m_pHeader = grown;
    const uint32_t r = f->ReadFile(reinterpret_cast<uint8_t*>(m_pHeader) + kHeaderFixedBytes,
                                   size - kHeaderFixedBytes);
    if (r == NAFILE_ABORTED) return JRV_E_BROKEN_BY_USER;
    if (r != 0) return JRV_E_SYSTEM;
  }
  // The areas are checked before AttachBase walks the references in them.
  if (CheckHeader(reinterpret_cast<const uint8_t*>(m_pHeader), size) != JRV_OK)
    return JRV_E_INVALID_ARCHIVE;
  // An increment with arc_kind 5 opens without its base; other increments fail to open when no
  // base can be attached.
  if (m_pHeader->IsIncrement() && m_pHeader->arc_kind != 5 && (st = AttachBase(base)) != JRV_OK)
    return st;
  part->m_WritePos = f->GetFilePointer();
  m_bEncrypted = (m_pHeader->flags & kHdrEnciphered) != 0;
  if (PieceKeys())
    std::memcpy(part->m_Nonce, KeyBlobOf(m_pHeader)->partNonce, sizeof part->m_Nonce);
  part->m_FirstSector = m_pHeader->GetStartSector();
  // Start plus count gives the sector after the last: 1000 and 500 give 1500. Where the header's
  // start sector is not of the updatable kind the end is set to 0.
  part->m_EndSector =
      m_pHeader->CanUpdateStartSector() ? part->m_FirstSector + m_pHeader->part_sectors : 0;
  m_BufShift = Log2(m_pHeader->buf_sectors);
  m_pCurPart = m_pFirstPart = part.get();
  if ((st = m_Parts.addArchPart(std::move(part), m_BufShift)) != JRV_OK) {
    m_pCurPart = m_pFirstPart = nullptr;
    return st;
  }
  ResetSequenceReadWrite();
  m_bOpened = true;
  m_ChunkHdrSize = m_pHeader->ChunkHeaderSize();
  // Comes after m_bOpened is set, since ReadHeader refuses an archive that is not open.
  return ReadHeader(headerOut);
}

// ---------------------------------------------------------------- increments' base

JRV_STATUS CHDArchive::OpenBaseFromReference(std::vector<uint8_t>* buffer) {
  // Opens the base with this archive's callbacks and password, but read-only. The base may be an
  // increment too; its own OpenArchive then attaches the next base, so a whole chain opens by
  // recursion. On failure m_pBase is untouched, which lets AttachBase try another place.
  const archprms_* mine = m_Params.getParams();
  archprms_ bp{};
  bp.pRef = reinterpret_cast<imgref_*>(buffer->data());
  bp.pfnCallback = mine->pfnCallback;
  bp.pCallbackCtx = mine->pCallbackCtx;
  bp.pfnPassword = mine->pfnPassword;
  bp.pPasswordCtx = mine->pPasswordCtx;
  std::memcpy(bp.Password, mine->Password, kPasswordBytes);
  bp.ReadOnly = 1;
  auto* b = new (std::nothrow) CHDArchive();
  if (b == nullptr) return JRV_E_NO_MEMORY;
  const ARCHIV_GUID self{m_pHeader->guid_low, m_pHeader->guid_high};
  JRV_STATUS st = b->OpenArchive(&bp, nullptr, nullptr, &self, 1);
  std::memset(bp.Password, 0, sizeof bp.Password);
  if (st != JRV_OK) {
    delete b;
    return st;
  }
  m_pBase = b;
  // Tells the destructor to delete the base, which no caller knows of.
  m_bOwnsBase = true;
  return JRV_OK;
}

JRV_STATUS CHDArchive::AttachBase(CBaseArchive* base) {
  // A base from the caller comes first, then one that is already linked, and last the one named by
  // the reference record in the header.
  if (base == nullptr) base = GetBaseArchive();
  if (base == nullptr) {
    RefWalker walk(m_pHeader->GetRefArea(), m_pHeader->GetRefSize(), m_pHeader->ref_count);
    const uint8_t* rec = nullptr;
    size_t size = 0;
    const uint8_t* found = nullptr;
    size_t foundSize = 0;
    while (found == nullptr && walk.Next(&rec, &size))
      if (reinterpret_cast<const imgref_*>(rec)->HasRole(RefRole::kBaseArchive)) {
        found = rec;
        foundSize = size;
      }
    if (found == nullptr) return JRV_E_INVALID_ARCHIVE;
    std::vector<uint8_t> buffer;
    try {
      // The larger buffer leaves room for GetAltRef or the callback to put in a longer path, and
      // the zero fill ends the strings.
      buffer.assign(std::max<size_t>(foundSize, kBaseRefBufferBytes), 0);
    } catch (const std::bad_alloc&) {
      return JRV_E_NO_MEMORY;
    }
    std::memcpy(buffer.data(), found, foundSize);
    // The record's size field is set to the whole buffer, as GetAltRef measures its room by that
    // field.
    le::put<uint16_t>(buffer.data(), static_cast<uint16_t>(buffer.size()));
    // Each round tries the recorded path, then this archive's folder, then the folder above it.
    // With this archive at /b/inc/i.qi and the base recorded as /old/full.qi, these are
    // /old/full.qi, /b/inc/full.qi and /b/full.qi. A login or connection failure skips the other
    // places. When a round fails the callback is asked: 0 starts another round with the reference
    // as it then stands, another answer ends the open.
    for (;;) {
      JRV_STATUS st = OpenBaseFromReference(&buffer);
      const bool connection =
          std::find(std::begin(kConnectionFailures), std::end(kConnectionFailures), st) !=
          std::end(kConnectionFailures);
      auto* r = reinterpret_cast<imgref_*>(buffer.data());
      if (st != JRV_OK && !connection && GetAltRef(r) == JRV_OK) {
        st = OpenBaseFromReference(&buffer);
        if (st != JRV_OK && UpDirRef(r) == JRV_OK) st = OpenBaseFromReference(&buffer);
      }
      if (st == JRV_OK) break;
      if (Event(ArchEvent::kBaseMissing, buffer.data()) != 0) return JRV_E_BROKEN_BY_USER;
      // The callback may have written a record with a smaller size, so the full room is declared
      // again.
      le::put<uint16_t>(buffer.data(), static_cast<uint16_t>(buffer.size()));
    }
    base = m_pBase;
  }
  // A base found by name gets the same test as one passed in: SetChild compares geometry and
  // identifiers before it links the two.
  return base->SetChild(this);
}

JRV_STATUS CHDArchive::SetChild(CBaseArchive* increment) {
  // Null detaches: the child's link is cleared if it still points here, so neither side keeps a
  // pointer to the other.
  if (increment == nullptr) {
    if (m_pChild != nullptr && m_pChild->m_pBase == this) m_pChild->m_pBase = nullptr;
    m_pChild = nullptr;
    return JRV_OK;
  }
  auto* inc = dynamic_cast<CHDArchive*>(increment);
  const IMGHDR* ih = increment->GetRawHeader();
  if (inc == nullptr || ih == nullptr || !ih->IsIncrement() || (ih->flags & kHdrNoIncrement) != 0 ||
      !IsPossibleToIncrement(m_pHeader, ih))
    return JRV_E_ARCHIVE_NO_INCREMENT;
  // An increment already linked to this base is accepted, because OpenBaseFromReference sets
  // m_pBase before AttachBase gets here.
  if (inc->m_pBase != nullptr && inc->m_pBase != this) return JRV_E_ARCHIVE_BAD_PARAM;
  m_pChild = inc;
  inc->m_pBase = this;
  return JRV_OK;
}

// ---------------------------------------------------------------- the header

JRV_STATUS CHDArchive::ReadHeader(IMGHDR** out) {
  // Callers that need no copy pass null, as OpenBaseFromReference does.
  if (out == nullptr) return JRV_OK;
  if (!m_bOpened || m_pHeader == nullptr) return JRV_E_SYSTEM;
  auto* copy = static_cast<IMGHDR*>(MakeBinaryCopy(m_pHeader, m_pHeader->header_size));
  if (copy == nullptr) return JRV_E_NO_MEMORY;
  // m_pHeader keeps its handle area enciphered, as in the file; the caller's copy is deciphered
  // here. The caller frees it with FreeBuffer.
  if (m_bEncrypted) EncipherHandleArea(copy);
  *out = copy;
  return JRV_OK;
}

// Expects the handle area in plain form, as ReadHeader returns it, and enciphers it again before
// writing.
JRV_STATUS CHDArchive::UpdateHeader(const IMGHDR* header) {
  if (header == nullptr || m_pCurPart == nullptr || CurrentFile() == nullptr ||
      m_pCurPart->m_pRef == nullptr || m_pHeader == nullptr)
    return JRV_E_ARCHIVE_BAD_PARAM;
  if (!m_bOpened) return JRV_E_SYSTEM;
  const uint32_t current = m_pHeader->header_size;
  // A file longer than its header already holds blocks. The header may not grow then, as it would
  // overwrite the first of them.
  const bool blocksFollow = CurrentFile()->GetFileSize() > current;
  // How the pieces are keyed stays the archive's, whatever the caller's
  // header says.
  const uint32_t version = m_pHeader->version;
  PieceKeyBlob keys{};
  // Saved before the caller's header replaces the stored one; the pieces already written depend on
  // these keys.
  std::memcpy(&keys, m_pHeader->key_blob, sizeof keys);
  if (header->header_size > current) {
    if (blocksFollow) return JRV_E_DENIED;
    if (header->header_size > kMaxHeaderBytes ||
        uint64_t{header->hdl_size} + header->cmt_size > header->header_size - kHeaderFixedBytes)
      return JRV_E_ARCHIVE_BAD_PARAM;
    auto* copy = static_cast<IMGHDR*>(MakeBinaryCopy(header, header->header_size));
    if (copy == nullptr) return JRV_E_NO_MEMORY;
    std::free(m_pHeader);
    m_pHeader = copy;
  } else {
    // The current size stays: the new areas must fit inside it, and no
    // more is read than the caller's header holds.
    if (header->header_size < kHeaderFixedBytes ||
        uint64_t{header->hdl_size} + header->cmt_size > current - kHeaderFixedBytes)
      return JRV_E_ARCHIVE_BAD_PARAM;
    std::memcpy(m_pHeader, header, header->header_size);
    // The copy brought the caller's size along; the old one is put back because the blocks begin
    // right behind it.
    m_pHeader->header_size = current;
  }
  if (PieceKeys()) {
    m_pHeader->version = version;
    std::memcpy(m_pHeader->key_blob, &keys, sizeof keys);
    // A new handle area gets a keystream of its own.
    if (!prim::FillRandom(m_HandleNonce, sizeof m_HandleNonce)) return JRV_E_INTERNAL;
    // The new nonce must be stamped and used for enciphering together, or the area could not be
    // read back.
    StampPieceNonces(m_pHeader, m_pCurPart);
    EncipherHandleArea(m_pHeader);
  } else if (m_bEncrypted) {
    // The caller's bytes have replaced the check block, so a new one is made from the same
    // password.
    olMakeKeyBlob(m_pHeader->key_blob, reinterpret_cast<const uint8_t*>(Key()));
    EncipherHandleArea(m_pHeader);
  }
  CNAFile* f = CurrentFile();
  if (f->SetFilePointer(0) != 0 || f->WriteFile(m_pHeader, m_pHeader->header_size) != 0)
    return JRV_E_SYSTEM;
  // With blocks in place the write position stays at their end and does not move back behind the
  // header.
  if (!blocksFollow) m_pCurPart->m_WritePos = f->GetFilePointer();
  f->Flush();
  return JRV_OK;
}

JRV_STATUS CHDArchive::FreeBuffer(void** buffer) {
  if (buffer != nullptr) {
    std::free(*buffer);
    *buffer = nullptr;
  }
  return JRV_OK;
}

void* CHDArchive::MakeBinaryCopy(const void* record, uint32_t length) {
  // At least one byte is allocated, so a null result means that memory ran out and not that the
  // record was empty.
  void* copy = std::malloc(length == 0 ? 1 : length);
  if (copy != nullptr && record != nullptr) std::memcpy(copy, record, length);
  return copy;
}

void CHDArchive::ResetSequenceReadWrite() {
  // Swapping with an empty vector gives the memory back; clear() would keep it.
  std::vector<uint8_t>().swap(m_Pack);
  std::memset(&m_CurBlock, 0, sizeof m_CurBlock);
  m_CurBlockPos = GetFirstBlockOffSet();
  m_CurBlockStep = 0;
  m_PayloadLength = 0;
}

// ---------------------------------------------------------------- references

const char* CHDArchive::getFileNameFromPath(const char* path) {
  // Both kinds of slash separate folders: "/a/b.qi" gives "b.qi". A path that ends in a slash
  // gives an empty string, while a null or empty path gives null.
  if (path == nullptr || *path == 0) return nullptr;
  const char* last = path;
  for (const char* c = path; *c != 0; ++c)
    if (*c == '/' || *c == '\\') last = c + 1;
  return last;
}

JRV_STATUS CHDArchive::GetAltRef(imgref_* ref) {
  if (ref == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  const archprms_* p = m_Params.getParams();
  if (p == nullptr || p->pRef == nullptr) return JRV_E_INVALID_ARCHIVE;
  const char* mine = imgRef_GetFileName(p->pRef);
  const char* theirs = imgRef_GetFileName(ref);
  if (mine == nullptr || theirs == nullptr) return JRV_E_INTERNAL;
  const std::string_view own(mine);
  const size_t cut = own.find_last_of("/\\");
  // The folder keeps its closing slash. An archive named without a folder gives an empty one, so
  // the base is then looked for by its bare name.
  const std::string_view folder = cut == std::string_view::npos ? "" : own.substr(0, cut + 1);
  // Must be a copy: `theirs` points into the record that is cleared below.
  const std::string last = getFileNameFromPath(theirs) ? getFileNameFromPath(theirs) : "";
  const RefStrings s = GetRefStrings(reinterpret_cast<const uint8_t*>(ref), ref->size);
  // The two extra bytes are the zeros that end the first string and the file name.
  const size_t need = s.first.size() + folder.size() + last.size() + 2;
  if (ref->size < kRefFixedBytes + 1 || ref->size - kRefFixedBytes - 1 < need)
    return JRV_E_ARCHIVE_BAD_PARAM;
  auto* at = reinterpret_cast<uint8_t*>(ref) + kRefFixedBytes + s.first.size() + 1;
  const size_t room = ref->size - (kRefFixedBytes + s.first.size() + 1);
  std::memset(at, 0, room);
  std::memcpy(at, folder.data(), folder.size());
  std::memcpy(at + folder.size(), last.data(), last.size());
  // The file is now looked for beside this archive, so the record also takes over how this
  // archive's medium is described.
  ref->role = p->pRef->role;
  ref->kind = p->pRef->kind;
  std::memcpy(ref->location, p->pRef->location, sizeof ref->location);
  return JRV_OK;
}

// Drops the last folder from the path, in place: "/b/inc/full.qi" becomes "/b/full.qi" and
// "inc/full.qi" becomes "full.qi". A path without a folder, or with its one slash at the front,
// has nothing to drop and is refused.
JRV_STATUS CHDArchive::UpDirRef(imgref_* ref) {
  if (ref == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  const char* name = imgRef_GetFileName(ref);
  if (name == nullptr) return JRV_E_INTERNAL;
  const std::string path(name);
  const size_t last = path.find_last_of("/\\");
  if (last == std::string::npos || last == 0) return JRV_E_ARCHIVE_BAD_PARAM;
  const size_t prev = path.find_last_of("/\\", last - 1);
  std::string shorter;
  if (prev == std::string::npos)
    shorter = path.substr(last + 1);
  else
    shorter = path.substr(0, prev + 1) + path.substr(last + 1);
  auto* at = const_cast<char*>(name);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  // The result is shorter than the old path, so it fits, and the zeros written first end it.
  std::memset(at, 0, path.size());
  std::memcpy(at, shorter.data(), shorter.size());
  return JRV_OK;
}

uint64_t CHDArchive::naGetMediaFreeSpace(CNAFile* file, const imgref_* ref) {
  if (ref == nullptr) return 0;
  // For these kinds and for FTP, SFTP and pipe names no free space is measured; NAFILE_NO_LIMIT
  // stands for that.
  if (ref->kind == 1 || ref->kind == 2 || ref->kind == 4 || imgRef_IsFileNameFtp(ref) ||
      imgRef_IsFileNameSFtp(ref) || imgRef_IsFileNamePipe(ref))
    return NAFILE_NO_LIMIT;
  if (ref->kind == 3) {
#pragma pack(push, 1)
    // The callback gets just the address of this pair, so packing fixes where the answer lies:
    // directly behind the pointer.
    struct {
      const imgref_* ref;
      uint64_t free;
    } ask{ref, 0};
#pragma pack(pop)
    // A callback that refuses or is absent counts as no free space.
    return Event(ArchEvent::kFreeSpace, &ask) == 0 ? ask.free : 0;
  }
  return file ? file->GetMediaFreeSpace(imgRef_GetFileName(ref)) : NAFILE_NO_LIMIT;
}

}  // namespace polder
