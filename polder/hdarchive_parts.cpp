// SPDX-License-Identifier: GPL-2.0-or-later
// The part files of a split archive: when a new part is begun, how a part
// is closed (closing block, padding, references, header) and how reading
// moves from part to part.
//
// A closed part is whole on the medium before the archive goes on: its
// blocks are flushed before its header is rewritten to name them, and the
// header is flushed before the next part is created.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "polder/cnafile.h"
#include "polder/hdarchive.h"
#include "polder/refarea.h"

namespace polder {
namespace {

// A reference buffer the engine may rewrite: room for a longer path.
constexpr uint32_t kRefBufferBytes = 2213;
// Room a part keeps after its last block: the closing block and its
// reference.
constexpr uint64_t kPartReserve = 2333;
// Free space a new part needs beyond one buffer.
constexpr uint64_t kNewPartReserve = 1214;
// Answers naming again the place that could not take the next part.
constexpr uint32_t kUnchangedPlaceTries = 3;
constexpr uint8_t kKindMounted = 3;

// A zero-filled copy of `ref` of at least kRefBufferBytes, its size set
// to the buffer's length.
bool MakeRefBuffer(const imgref_* ref, std::vector<uint8_t>* buffer) {
  if (ref == nullptr || ref->size < kRefFixedBytes) return false;
  try {
    buffer->assign(std::max<size_t>(ref->size, kRefBufferBytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(buffer->data(), ref, ref->size);
  le::put<uint16_t>(buffer->data(),
                    static_cast<uint16_t>(std::min<size_t>(buffer->size(), 0xFFFF)));
  return true;
}

imgref_* AsRef(std::vector<uint8_t>* buffer) { return reinterpret_cast<imgref_*>(buffer->data()); }

// The folder part of a path, with its last separator; empty for a bare
// name.
std::string_view FolderOf(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
}

std::string CaseVariant(const char* name, bool upper) {
  std::string s(name);
  const size_t cut = s.find_last_of("/\\");
  for (size_t i = cut == std::string::npos ? 0 : cut + 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x7F) s[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  }
  return s;
}

}  // namespace

uint16_t CHDArchive::GetTruncatedReferenceSize(const imgref_* ref) {
  if (ref == nullptr) return 0;
  const size_t size = ref->size;
  if (size < kRefFixedBytes) return 0;
  const RefStrings s = GetRefStrings(reinterpret_cast<const uint8_t*>(ref), size);
  const size_t nameEnd =
      kRefFixedBytes + s.first.size() + 1 + s.fileName.size() + 1;  // the name's zero included
  const size_t rounded = (nameEnd + 3) & ~size_t{3};
  return static_cast<uint16_t>(std::min(rounded, size));
}

JRV_STATUS CHDArchive::naOpenFile(ArchPart* part, const char* name, uint32_t access) {
  if (part == nullptr || name == nullptr || part->m_pFile == nullptr) return JRV_OK;
  uint32_t st = part->m_pFile->OpenCreateFile(name, NAFILE_OPEN_EXISTING, access, 0);
  if (st == 0 || st == JRV_E_BROKEN_BY_USER || *name == 0) return st;
  for (bool upper : {true, false}) {
    const std::string variant = CaseVariant(name, upper);
    if (variant == name) continue;
    st = part->m_pFile->OpenCreateFile(variant.c_str(), NAFILE_OPEN_EXISTING, access, 0);
    if (st == 0 || st == JRV_E_BROKEN_BY_USER) return st;
  }
  return st;
}

JRV_STATUS CHDArchive::AddReference(IMGHDR* header, const imgref_* first, imgref_* next) {
  auto dropRole = [header](RefRole role) {
    for (imgref_* r = naGetFirstRef(header); r != nullptr;) {
      RefWalker walk(header->GetRefArea(), header->GetRefSize(), header->ref_count);
      const uint8_t* rec = nullptr;
      size_t size = 0;
      r = nullptr;
      while (walk.Next(&rec, &size))
        if (reinterpret_cast<const imgref_*>(rec)->HasRole(role)) {
          r = reinterpret_cast<imgref_*>(const_cast<uint8_t*>(rec));  // NOLINT
          break;
        }
      if (r != nullptr) naRemoveRef(header, r);
    }
  };
  if ((header->state & kStateHasFirstPartRef) != 0) dropRole(RefRole::kFirstPart);
  if ((header->state & kStateHasNextPartRef) != 0) dropRole(RefRole::kNextPart);
  auto append = [header](const imgref_* ref, RefRole role, uint8_t bit) {
    if (ref == nullptr) {
      header->state = static_cast<uint8_t>(header->state & ~bit);
      return;
    }
    header->state |= bit;
    imgref_* last = nullptr;
    RefWalker walk(header->GetRefArea(), header->GetRefSize(), header->ref_count);
    const uint8_t* rec = nullptr;
    size_t size = 0;
    while (walk.Next(&rec, &size))
      last = reinterpret_cast<imgref_*>(const_cast<uint8_t*>(rec));  // NOLINT
    if (imgref_* r = naInsertRef(header, ref, last))
      r->role = static_cast<uint8_t>((r->role & ~kRefRoleMask) | static_cast<uint8_t>(role));
  };
  append(first, RefRole::kFirstPart, kStateHasFirstPartRef);
  append(next, RefRole::kNextPart, kStateHasNextPartRef);
  return JRV_OK;
}

// ---------------------------------------------------------------- closing

JRV_STATUS CHDArchive::PadPart(ArchPart* part) {
  CNAFile* f = part->m_pFile;
  uint64_t target = uint64_t{m_Params->PartSectors} * m_pHeader->GetSectorSize();
  target = std::min(target, f->GetMaxFileSize());
  const uint64_t at = part->m_WritePos;
  if (at >= target) return JRV_OK;
  const uint64_t gap = target - at;
  if (naGetMediaFreeSpace(f, part->m_pRef) <= gap) return JRV_OK;
  uint64_t pos = at;
  JRV_STATUS st = WriteEmptyArchBlock(&pos, gap);
  part->m_WritePos = pos;
  return st;
}

JRV_STATUS CHDArchive::RewritePartHeader(ArchPart* part, imgref_* next) {
  CNAFile* f = part->m_pFile;
  const imgref_* first = part == m_pFirstPart ? nullptr : m_Params->pRef;
  AddReference(m_pHeader, first, next);
  StampPieceNonces(m_pHeader, part);
  // Every block the header names reaches the medium before the header.
  f->Flush();
  const int64_t refSize = std::max<int64_t>(m_pHeader->GetRefSize(), 0);
  if (f->SetFilePointer(0) != 0 || f->WriteFile(m_pHeader, kHeaderFixedBytes) != 0)
    return JRV_E_SYSTEM;
  if (refSize > 0 && (f->SetFilePointer(kHeaderFixedBytes + m_pHeader->hdl_size) != 0 ||
                      f->WriteFile(m_pHeader->GetRefArea(), static_cast<uint32_t>(refSize)) != 0))
    return JRV_E_SYSTEM;
  f->Flush();
  return JRV_OK;
}

JRV_STATUS CHDArchive::CloseCurrentPart(imgref_* next) {
  ArchPart* part = m_pCurPart;
  if (part == nullptr || m_pHeader == nullptr) return JRV_OK;
  if ((m_bCreated || m_bDirty) && part->m_pFile != nullptr) {
    if (m_pHeader->CanUpdateStartSector()) {
      m_pHeader->start_sector32 = 0;
      m_pHeader->start_sector = part->m_FirstSector;
      m_pHeader->part_sectors = static_cast<uint32_t>(part->m_EndSector - part->m_FirstSector);
    }
    imgblk_ closing{};
    closing.kind_flags = kBlk64BitStart;
    if (next != nullptr) {
      closing.SetType(BlockType::kPartSwitch);
      closing.data_size = next->size;
    } else {
      closing.SetType(HasErrorFlag() ? BlockType::kFailedEnd : BlockType::kEnd);
    }
    uint64_t pos = part->m_WritePos;
    JRV_STATUS st = WriteArchBlock(&pos, &closing, nullptr, nullptr,
                                   reinterpret_cast<const uint8_t*>(next), false);
    if (st != JRV_OK) return st;
    part->m_WritePos = pos;
    if (next != nullptr && m_Params->PartSectors != kNoPartLimit && !IsOpticalKind(OwnKind())) {
      if ((st = PadPart(part)) != JRV_OK) return st;
    }
    if (!IsOpticalKind(part->m_pRef ? part->m_pRef->kind : 0) &&
        (st = RewritePartHeader(part, next)) != JRV_OK)
      return st;
    m_pHeader->state = static_cast<uint8_t>(m_pHeader->state & ~kStateCreating);
  }
  if (part->m_pFile != nullptr) {
    part->m_WritePos = part->m_pFile->GetFileSize();
    part->DropFile();
  }
  m_bDirty = false;
  return JRV_OK;
}

// ---------------------------------------------------------------- writing: the next part

JRV_STATUS CHDArchive::NeedsNewPart(const imgblk_& h, uint64_t storedBytes, MOVE_ACTION* action) {
  *action = MOVE_WRITE_NEXT;
  ArchPart* part = m_pCurPart;
  CNAFile* f = part->m_pFile;
  // A part that holds no block yet takes the block whatever its size:
  // another part would be no larger.
  const bool empty = part->m_WritePos <= GetFirstBlockOffSet();
  bool close = false;
  int32_t percent = -1;
  const uint32_t limit = m_Params->PartSectors;
  const bool optical = IsOpticalKind(OwnKind());
  if (limit != kNoPartLimit || optical) {
    const uint64_t l =
        limit != kNoPartLimit ? uint64_t{limit} * m_pHeader->GetSectorSize() : f->GetFileSize();
    close = l <= part->m_WritePos || storedBytes + kPartReserve >= l - part->m_WritePos;
    if (optical) percent = l ? static_cast<int32_t>(part->m_WritePos * 100 / l) : 0;
  }
  Event(ArchEvent::kWriteProgress, nullptr, &percent);
  if (!close) {
    uint64_t m = storedBytes + kBlockHeaderBytes;
    if (h.IsBitmap()) m += GetBitmapSize(h.clusters);
    if (naGetMediaFreeSpace(f, part->m_pRef) < m) {
      close = true;
      *action = MOVE_WRITE_MEDIA_FULL;
    } else {
      const uint64_t size = f->GetFileSize();
      const uint64_t max = f->GetMaxFileSize();
      close = max >= size && max - size < m;
    }
  }
  return (close && !empty) ? JRV_E_END_OF_ARCHIVE : JRV_OK;
}

JRV_STATUS CHDArchive::MoveToNextPartToWrite(MOVE_ACTION action) {
  m_CallbackError = action == MOVE_WRITE_MEDIA_FULL ? JRV_E_NO_FREE_SPACE : JRV_OK;
  std::vector<uint8_t> buffer;
  // A place that could not take the part, given again unchanged, cannot
  // take it the next time either: after a few such answers the backup
  // ends instead of asking for ever.
  std::vector<uint8_t> refused;
  uint32_t unchanged = 0;
  for (;;) {
    if (m_pCurPart == nullptr || m_pCurPart->m_pRef == nullptr) return JRV_E_BROKEN_BY_USER;
    if (!MakeRefBuffer(m_pCurPart->m_pRef, &buffer)) return JRV_E_NO_MEMORY;
    const ArchEvent ask = m_CallbackError == JRV_E_NO_FREE_SPACE ? ArchEvent::kNextPartMediaFull
                                                                 : ArchEvent::kNextPart;
    if (const int32_t answer = Event(ask, buffer.data()); answer != 0)
      return static_cast<JRV_STATUS>(answer);
    imgref_* ref = AsRef(&buffer);
    const uint16_t truncated = GetTruncatedReferenceSize(ref);
    if (truncated < kRefFixedBytes) return JRV_E_ARCHIVE_BAD_PARAM;
    ref->size = truncated;
    if (!refused.empty() && refused.size() == truncated &&
        std::memcmp(refused.data(), ref, truncated) == 0) {
      if (++unchanged >= kUnchangedPlaceTries) return JRV_E_NEXT_PART_PLACE_UNCHANGED;
    } else {
      unchanged = 0;
    }
    refused.assign(buffer.begin(), buffer.begin() + truncated);
    if (m_pCurPart->m_pFile != nullptr) CloseCurrentPart(ref);
    const uint8_t code = static_cast<uint8_t>(
        IsOpticalKind(OwnKind()) ? ArchEvent::kOpticalFileObject : ArchEvent::kFileObject);
    JRV_STATUS st = JRV_OK;
    CNAFile* file = CreateFile(ref, code, &st, 0);
    if (file != nullptr &&
        naGetMediaFreeSpace(file, ref) <= m_pHeader->GetBufSizeBytes() + kNewPartReserve) {
      delete file;
      m_CallbackError = JRV_E_NO_FREE_SPACE;
      continue;
    }
    auto part = std::unique_ptr<ArchPart>(new (std::nothrow) ArchPart());
    if (!part) {
      delete file;
      return JRV_E_NO_MEMORY;
    }
    part->m_pFile = file;
    if (file == nullptr) return st;
    if ((st = part->SetReference(ref, truncated)) != JRV_OK) return st;
    st = OpenPartFile(part.get(), NAFILE_CREATE_ALWAYS);
    if (st == JRV_E_BROKEN_BY_USER) return st;
    if (st != JRV_OK) {
      m_CallbackError = JRV_E_NO_FREE_SPACE;
      continue;
    }
    if ((st = NewPartNonce(part.get())) != JRV_OK) return st;
    StampPieceNonces(m_pHeader, part.get());
    if (file->WriteFile(m_pHeader, m_pHeader->header_size) != 0) return JRV_E_SYSTEM;
    part->m_WritePos = m_pHeader->header_size;
    ArchPart* made = part.get();
    if ((st = m_Parts.addArchPart(std::move(part), m_BufShift)) != JRV_OK) return st;
    m_pCurPart = made;
    m_CallbackError = JRV_OK;
    Event(ArchEvent::kPartCreated, made->m_pRef);
    return JRV_OK;
  }
}

JRV_STATUS CHDArchive::MoveToNextPart(MOVE_ACTION action, ArchPart* part, const imgref_* ref) {
  switch (action) {
    case MOVE_WRITE_NEXT:
    case MOVE_WRITE_MEDIA_FULL:
      return MoveToNextPartToWrite(action);
    case MOVE_READ_PART:
      if (part == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
      return MoveToReadPart(action, part, nullptr);
    case MOVE_READ_NEXT:
    case MOVE_READ_NEXT_QUIET:
      return MoveToReadPart(action, nullptr, ref);
  }
  return JRV_E_ARCHIVE_BAD_PARAM;
}

// ---------------------------------------------------------------- reading: another part

bool CHDArchive::AcceptPart(CNAFile* file, std::vector<uint8_t>* refArea, IMGHDR* fixed) {
  if (file->SetFilePointer(0) != 0 || file->ReadFile(fixed, kHeaderFixedBytes) != 0) {
    m_CallbackError = JRV_E_SYSTEM;
    return false;
  }
  const IMGHDR& cur = *m_pHeader;
  if (std::memcmp(fixed->magic, "QImg", 4) != 0 || fixed->hdl_size != cur.hdl_size ||
      fixed->header_size != cur.header_size || fixed->cmt_size != cur.cmt_size ||
      std::strncmp(fixed->label, cur.label, sizeof cur.label) != 0)
    return false;
  if (cur.version >= kVersionWithGuids && fixed->Guid() != cur.Guid()) return false;
  // A part keyed from another salt or password check is another archive's.
  if (PieceKeys()) {
    const PieceKeyBlob* mine = KeyBlobOf(m_pHeader);
    const PieceKeyBlob* theirs = KeyBlobOf(fixed);
    if (std::memcmp(mine->salt, theirs->salt, sizeof mine->salt) != 0 ||
        std::memcmp(mine->check, theirs->check, sizeof mine->check) != 0)
      return false;
  }
  const int64_t refSize = std::max<int64_t>(cur.GetRefSize(), 0);
  refArea->assign(static_cast<size_t>(refSize), 0);
  if (refSize > 0 && (file->SetFilePointer(kHeaderFixedBytes + cur.hdl_size) != 0 ||
                      file->ReadFile(refArea->data(), static_cast<uint32_t>(refSize)) != 0)) {
    m_CallbackError = JRV_E_SYSTEM;
    return false;
  }
  return true;
}

JRV_STATUS CHDArchive::FindPartFile(MOVE_ACTION action, ArchPart* target,
                                    std::vector<uint8_t>* buffer, std::unique_ptr<ArchPart>* made) {
  const bool quiet = action == MOVE_READ_NEXT_QUIET;
  const archprms_* p = m_Params.getParams();
  auto askAgain = [&]() -> JRV_STATUS {
    if (quiet) return JRV_E_BROKEN_BY_USER;
    if (Event(ArchEvent::kMissingPart, buffer->data()) != 0) return JRV_E_BROKEN_BY_USER;
    return JRV_OK;
  };
  for (;;) {
    target->DropFile();
    if (m_CallbackError != JRV_OK) return m_CallbackError;
    imgref_* r = AsRef(buffer);
    const uint8_t kind = r->kind;
    JRV_STATUS st = JRV_OK;
    target->m_pFile =
        CreateFile(r, static_cast<uint8_t>(ArchEvent::kFileObject), &st, quiet ? 0 : 1);
    if (target->m_pFile == nullptr) {
      if (kind != kKindMounted) return st;
      if (GetAltRef(r) == JRV_OK)
        target->m_pFile =
            CreateFile(r, static_cast<uint8_t>(ArchEvent::kFileObject), &st, quiet ? 0 : 1);
      if (target->m_pFile == nullptr) {
        if ((st = askAgain()) != JRV_OK) return st;
        continue;
      }
    }
    const uint32_t rw = NAFILE_READ | (p->ReadOnly ? 0 : NAFILE_WRITE);
    bool redirected = false;
    for (;;) {
      const char* name = imgRef_GetFileName(r);
      st = naOpenFile(target, name, rw);
      if (st != 0 && st != JRV_E_BROKEN_BY_USER) st = naOpenFile(target, name, NAFILE_READ);
      if (st == JRV_E_BROKEN_BY_USER) return st;
      if (st == 0 || redirected) break;
      if (JRV_STATUS alt = GetAltRef(r); alt != JRV_OK) {
        m_CallbackError = alt;
        return alt;
      }
      redirected = true;
    }
    if (st != 0) {
      if ((st = askAgain()) != JRV_OK) return st;
      continue;
    }
    IMGHDR fixed{};
    std::vector<uint8_t> refArea;
    if (!AcceptPart(target->m_pFile, &refArea, &fixed)) {
      if (m_CallbackError != JRV_OK) return m_CallbackError;
      MakeRefBuffer(target->m_pRef, buffer);
      target->DropFile();
      if (quiet) return JRV_E_INVALID_ARCHIVE;
      if ((st = askAgain()) != JRV_OK) return st;
      continue;
    }
    // The engine's areas of the header in memory stay as they are (and
    // so does the nonce of the handle area).
    std::memcpy(m_pHeader, &fixed, kHeaderFixedBytes);
    if (PieceKeys())
      std::memcpy(target->m_Nonce, KeyBlobOf(m_pHeader)->partNonce, sizeof target->m_Nonce);
    if (!refArea.empty()) std::memcpy(m_pHeader->GetRefArea(), refArea.data(), refArea.size());
    if ((st = target->SetReference(r, r->size)) != JRV_OK) return st;
    if (made != nullptr && *made) {
      ArchPart* np = made->get();
      np->m_FirstSector = m_pHeader->GetStartSector();
      np->m_EndSector =
          m_pHeader->CanUpdateStartSector() ? np->m_FirstSector + m_pHeader->part_sectors : 0;
      np->m_WritePos = np->m_pFile->GetFilePointer();
      // A part that names an earlier part as its successor would loop.
      const char* name = imgRef_GetFileName(np->m_pRef);
      for (size_t i = 0; i < m_Parts.Count(); ++i) {
        const char* listed = imgRef_GetFileName(m_Parts.At(i)->m_pRef);
        if (name != nullptr && listed != nullptr && std::strcmp(name, listed) == 0)
          return quiet ? JRV_E_END_OF_ARCHIVE : JRV_E_INVALID_ARCHIVE;
      }
      if ((st = m_Parts.addArchPart(std::move(*made), m_BufShift)) != JRV_OK) return st;
    }
    return JRV_OK;
  }
}

const imgref_* CHDArchive::NamedNextPart() const {
  if ((m_pHeader->state & kStateHasNextPartRef) == 0) return nullptr;
  RefWalker walk(m_pHeader->GetRefArea(), m_pHeader->GetRefSize(), m_pHeader->ref_count);
  const uint8_t* rec = nullptr;
  size_t size = 0;
  while (walk.Next(&rec, &size))
    if (reinterpret_cast<const imgref_*>(rec)->HasRole(RefRole::kNextPart))
      return reinterpret_cast<const imgref_*>(rec);
  return nullptr;
}

ArchPart* CHDArchive::KnownNextPart(const imgref_* ref) const {
  const char* name = imgRef_GetFileName(ref);
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i + 1 < m_Parts.Count(); ++i) {
    if (m_Parts.At(i) != m_pCurPart) continue;
    ArchPart* next = m_Parts.At(i + 1);
    const char* listed = imgRef_GetFileName(next->m_pRef);
    return listed != nullptr && std::strcmp(name, listed) == 0 ? next : nullptr;
  }
  return nullptr;
}

JRV_STATUS CHDArchive::MoveToReadPart(MOVE_ACTION action, ArchPart* target, const imgref_* ref) {
  m_CallbackError = JRV_OK;
  if (m_pHeader == nullptr || m_pHeader->GetRefSize() < 0) return JRV_E_ARCHIVE_BAD_PARAM;
  std::unique_ptr<ArchPart> made;
  if (target == nullptr) {
    if (ref == nullptr && (ref = NamedNextPart()) == nullptr) return JRV_E_END_OF_ARCHIVE;
    // Reading again in sequence after the fragment map was made: the next
    // part is already known and is reopened, not listed twice.
    target = KnownNextPart(ref);
    if (target == nullptr) {
      made.reset(new (std::nothrow) ArchPart());
      if (!made) return JRV_E_NO_MEMORY;
      if (made->SetReference(ref, ref->size) != JRV_OK) return JRV_E_INVALID_ARCHIVE;
      target = made.get();
    }
  }
  std::vector<uint8_t> buffer;
  if (!MakeRefBuffer(target->m_pRef, &buffer)) return JRV_E_NO_MEMORY;
  CloseCurrentPart(nullptr);
  if (target->m_pFile == nullptr) {
    const JRV_STATUS st = FindPartFile(action, target, &buffer, made ? &made : nullptr);
    if (st != JRV_OK) return st;
  }
  if (action != MOVE_READ_NEXT_QUIET) Event(ArchEvent::kPartChanged, buffer.data());
  m_pCurPart = target;
  return JRV_OK;
}

// ---------------------------------------------------------------- deleting: the chain

JRV_STATUS CHDArchive::ListNextPartToDelete() {
  if (m_pHeader == nullptr || m_pHeader->GetRefSize() < 0) return JRV_E_END_OF_ARCHIVE;
  const imgref_* named = NamedNextPart();
  if (named == nullptr) return JRV_E_END_OF_ARCHIVE;
  std::vector<uint8_t> buffer;
  if (!MakeRefBuffer(named, &buffer)) return JRV_E_NO_MEMORY;
  auto* ref = reinterpret_cast<imgref_*>(buffer.data());
  // The header is a file anyone may have written: a part it names in
  // another folder is looked for only under its file name in the
  // archive's own folder, and a part that is a link is never followed.
  const char* own = m_pFirstPart != nullptr ? imgRef_GetFileName(m_pFirstPart->m_pRef) : nullptr;
  const char* name = imgRef_GetFileName(ref);
  if (own == nullptr || name == nullptr) return JRV_E_END_OF_ARCHIVE;
  if (FolderOf(name) != FolderOf(own) && GetAltRef(ref) != JRV_OK) return JRV_E_END_OF_ARCHIVE;
  if (IsLink(ref)) return JRV_E_END_OF_ARCHIVE;
  return MoveToNextPart(MOVE_READ_NEXT_QUIET, nullptr, ref);
}

bool CHDArchive::IsLink(imgref_* ref) {
  JRV_STATUS st = JRV_OK;
  std::unique_ptr<CNAFile> file(
      CreateFile(ref, static_cast<uint8_t>(ArchEvent::kFileObject), &st, 0));
  const char* name = imgRef_GetFileName(ref);
  if (!file || name == nullptr) return false;
  const uint32_t attributes = file->GetFileAttributes(name);
  return attributes != NAFILE_FAIL && (attributes & NAFILE_ATTR_LINK) != 0;
}

}  // namespace polder
