// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imdisk.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

// Does what the disk formats have in common: opening and closing, splitting sector transfers over
// extents, the allocation query and the search for a parent image. Open and Create leave the
// format's part to OpenInternal or CreateInternal, then attach the parent and set m_opened last;
// Close takes it all down and deletes the object. ReadEx and WriteEx walk m_extents piece by piece
// under the m_busy mark. OpenParent goes back through the factory, so a chain of parents opens by
// recursion, with m_chain linking the images on the way.
#define VIM_SOURCE "base/imdisk"

ImDisk::ImDisk(VimParam* param) : m_mm(param->memoryManager), m_param(*param) {}

ImDisk::~ImDisk() = default;

// ---- Open, create, close ----

uint32_t ImDisk::Open(ImFile* file, uint32_t flags, const void* key, uint32_t keyLength) {
  if (!file) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint32_t rc = OpenInternal(file, flags, key, keyLength);
  // An unknown format is a normal outcome while the factory tries one format after another, so it
  // goes back without a log entry.
  if (rc == VIM_E_UNKNOWN_FORMAT) return rc;
  if (rc != 0) return VIM_FAIL(Log(), rc);
  // Close compares with this to tell the factory's file from files the format opened itself.
  m_callerFile = file;
  TraceInfo();
  if (!(flags & VIM_OPEN_NO_PARENT)) {
    // The parent is opened read-only and with the child's key. Without recorded parent paths this
    // succeeds and m_parent stays null.
    rc = OpenParent(VIM_OPEN_READ_ONLY, &m_parent, key, keyLength);
    if (rc != 0) return VIM_FAIL(Log(), rc);
  }
  // Set last, since Close reads it: until then the caller's file belongs to the factory, which
  // closes it after a failure.
  m_opened = true;
  return 0;
}

uint32_t ImDisk::Create(const char* path, uint32_t flags, const void* key, uint32_t keyLength,
                        ImDisk* parent, VimCreationInfo* info) {
  // One of info and parent may be null, but not both, as the size has to come from one of them.
  if (!path || (!info && !parent)) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VimCreationInfo fromParent;
  if (!info) {
    std::memset(&fromParent, 0, sizeof fromParent);
    fromParent.size = parent->GetSize();
    // Format settings are taken from the parent only when it has the same format; otherwise this
    // object supplies its own.
    if (parent->GetVendor() == GetVendor())
      parent->GetFormatInfo(&fromParent.formatInfo, true);
    else
      GetFormatInfo(&fromParent.formatInfo, true);
    info = &fromParent;
  }
  const char* parentPath = nullptr;
  if (parent) {
    ImParentPathItem* item = nullptr;
    uint32_t rc = CreateParentPathItem(parent->GetFilePath(0), &item);
    if (rc != 0) {
      // The item can exist without its path when the second allocation failed, so it is freed on
      // this way out too.
      FreeParentPathItem(item);
      return VIM_FAIL(Log(), rc);
    }
    // The new item goes to the front, which makes it the path at index 0. The list owns the
    // string, and parentPath only borrows it for CreateInternal.
    item->next = m_parentPaths;
    m_parentPaths = item;
    parentPath = item->path;
  }
  uint32_t rc = CreateInternal(path, flags, key, keyLength, parent, parentPath, info);
  if (rc != 0) return VIM_FAIL(Log(), rc);
  // From here on Close also closes the parent. A failed create returns earlier and leaves the
  // parent to the caller.
  m_parent = parent;
  TraceInfo();
  m_opened = true;
  return 0;
}

// Ends the object's life: it deletes itself, so the pointer must not be used afterwards, whatever
// the result. An error does not stop the teardown; the first one is returned and later ones are
// only logged.
uint32_t ImDisk::Close() {
  // The format goes first, while the parent, the paths and the extents still exist.
  uint32_t rc = CloseInternal(m_opened);
  if (m_parent) {
    const uint32_t r = m_parent->Close();
    if (r != 0 && rc == 0) rc = VIM_FAIL(Log(), r);
    m_parent = nullptr;
  }
  while (m_parentPaths) {
    // The link is saved before the item that holds it is freed.
    ImParentPathItem* next = m_parentPaths->next;
    FreeParentPathItem(m_parentPaths);
    m_parentPaths = next;
  }
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    if (!m_extents[i]) continue;
    // Before the open finished only the caller's image file stays open: the
    // factory closes it. Files the format opened itself are closed here.
    ImFile* file = m_extents[i]->GetFile();
    // An opened disk closes every extent's file. When only the parent failed to open, files other
    // than the caller's are closed. When m_callerFile was never set, the extents are told to leave
    // their files open.
    const bool closeFile = m_opened || (m_callerFile && file && file != m_callerFile);
    const uint32_t r = m_extents[i]->Close(closeFile);
    m_extents[i] = nullptr;
    if (r != 0 && rc == 0) rc = VIM_FAIL(Log(), r);
  }
  if (m_extents) m_mm->Free(m_extents);
  m_extents = nullptr;
  m_extentCount = 0;
  delete this;
  return rc;
}

// ---- Reading and writing ----

uint32_t ImDisk::Read(uint64_t sector, uint32_t count, void* buffer) {
  if (uint32_t rc = ReadEx(sector, count, buffer, nullptr)) return VIM_FAIL(Log(), rc);
  return 0;
}

uint32_t ImDisk::Write(uint64_t sector, uint32_t count, void* data) {
  if (uint32_t rc = WriteEx(sector, count, data, VIM_WRITE_ALL)) return VIM_FAIL(Log(), rc);
  return 0;
}

namespace {

// Clears the disk's busy mark when the transfer ends, however it ends.
class BusyGuard {
 public:
  explicit BusyGuard(bool& busy) : m_busy(busy) { m_busy = true; }
  ~BusyGuard() { m_busy = false; }
  // A copy would clear the mark in its destructor while the transfer still runs.
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  bool& m_busy;
};

}  // namespace

// Bit 0 of *unallocated starts set and is cleared by the first piece that holds data, so after
// success it is still set only when no extent reported data for the range.
uint32_t ImDisk::ReadEx(uint64_t sector, uint32_t count, void* buffer, uint32_t* unallocated) {
  uint32_t scratch;
  if (!unallocated) unallocated = &scratch;
  *unallocated = 1;
  if (!buffer || !m_extents || m_extentCount == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t start = 0;
  uint32_t i = GetExtentNumberByOffset(sector, &start);
  if (i >= m_extentCount) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Tested before the guard is built: a refused call must not clear the mark of the transfer that
  // is under way.
  if (m_busy) return VIM_FAIL(Log(), VIM_E_BUSY);
  BusyGuard busy(m_busy);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t sectorSize = GetSectorSize();
  uint64_t rel = sector - start;
  uint32_t done = 0;
  while (done < count) {
    // Reached when the range runs past the last extent or meets an empty slot; pieces read before
    // that stay in the buffer.
    if (i >= m_extentCount || !m_extents[i]) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    const uint64_t left = GetExtentSize(i) - rel;
    // With extents of 1000 and 500 sectors, 30 sectors from 990 split into 10 at offset 990 of the
    // first and 20 at offset 0 of the second.
    const uint32_t n = static_cast<uint32_t>(count - done < left ? count - done : left);
    uint32_t pieceFlags = 0;
    // The byte offset is computed in 64 bits, since 0x800000 sectors of 512 bytes already reach 4
    // GiB.
    if (uint32_t rc = m_extents[i]->Read(rel, n, out + uint64_t{done} * sectorSize, &pieceFlags))
      return VIM_FAIL(Log(), rc);
    if ((*unallocated & 1) && !(pieceFlags & 1)) {
      // The first piece with data: earlier pieces reported "unallocated"
      // and must hold what the parent (or nothing) has there.
      *unallocated &= ~1u;
      // Here done still counts only the pieces before this one. If 40 sectors were unallocated and
      // this piece has data, exactly those 40 are fetched from the parent or cleared.
      if (done > 0) {
        if (m_parent) {
          if (uint32_t rc = m_parent->Read(sector, done, out)) return VIM_FAIL(Log(), rc);
        } else {
          std::memset(out, 0, uint64_t{done} * sectorSize);
        }
      }
    }
    rel = 0;
    done += n;
    ++i;
  }
  return 0;
}

// Splits the range as ReadEx does. Nothing is rolled back on an error, so earlier pieces stay
// written.
uint32_t ImDisk::WriteEx(uint64_t sector, uint32_t count, const void* data, uint32_t writeFlags) {
  if (!data || !m_extents || m_extentCount == 0) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  uint64_t start = 0;
  uint32_t i = GetExtentNumberByOffset(sector, &start);
  if (i >= m_extentCount) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (m_busy) return VIM_FAIL(Log(), VIM_E_BUSY);
  BusyGuard busy(m_busy);
  const auto* in = static_cast<const uint8_t*>(data);
  const uint32_t sectorSize = GetSectorSize();
  uint64_t rel = sector - start;
  uint32_t done = 0;
  while (done < count) {
    if (i >= m_extentCount || !m_extents[i]) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    const uint64_t left = GetExtentSize(i) - rel;
    const uint32_t n = static_cast<uint32_t>(count - done < left ? count - done : left);
    if (uint32_t rc = m_extents[i]->Write(rel, n, in + uint64_t{done} * sectorSize, writeFlags))
      return VIM_FAIL(Log(), rc);
    rel = 0;
    done += n;
    ++i;
  }
  // Runs once, after the last piece, and only when both flags are set. The busy mark still holds,
  // so a FinalizeWrite that calls ReadEx or WriteEx on this disk gets VIM_E_BUSY.
  if ((writeFlags & VIM_WRITE_FINALIZE) && (writeFlags & VIM_WRITE_DATA)) {
    if (uint32_t rc = FinalizeWrite()) return VIM_FAIL(Log(), rc);
  }
  return 0;
}

// Finds the extent that holds a disk sector by adding up sizes in slot order. A sector past the
// end gives m_extentCount and leaves *start unset, so callers compare the result before they use
// either.
uint32_t ImDisk::GetExtentNumberByOffset(uint64_t sector, uint64_t* start) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    if (!m_extents[i]) continue;
    const uint64_t size = GetExtentSize(i);
    if (sector < sum + size) {
      if (start) *start = sum;
      return i;
    }
    sum += size;
  }
  return m_extentCount;
}

uint32_t ImDisk::ReallocateExtents(uint32_t count) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    if (!m_extents[i]) continue;
    ++used;
    // An extent beyond the new count refuses the call, because dropping its slot would leave
    // nothing to close it through.
    if (i >= count) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  }
  if (count < used) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  ImExtent** slots = nullptr;
  if (count != 0) {
    // Slots past the old ones start out null, which the other methods take as empty.
    slots = static_cast<ImExtent**>(AllocZeroed(m_mm, sizeof(ImExtent*) * uint64_t{count}));
    if (!slots) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    for (uint32_t i = 0; i < m_extentCount; ++i) slots[i] = m_extents[i];
  }
  // The old array goes only once the new one is there, so running out of memory changes nothing.
  if (m_extents) m_mm->Free(m_extents);
  m_extents = slots;
  m_extentCount = count;
  return 0;
}

// On failure the extent is not stored and remains the caller's to close; once stored, Close ends
// it.
uint32_t ImDisk::SetExtent(ImExtent* extent) {
  if (uint32_t rc = ReallocateExtents(1)) return VIM_FAIL(Log(), rc);
  m_extents[0] = extent;
  return 0;
}

// ---- Allocation query ----

uint32_t ImDisk::GetAllocRange(uint64_t sector, uint64_t count, uint32_t depth, uint64_t* runLength,
                               bool* allocated) {
  const uint64_t total = GetSize();
  // A start at or past the end becomes an empty query: success, run length 0 and not allocated.
  // Comparing with total - sector clips the rest without a sum that could overflow.
  if (sector >= total)
    count = 0;
  else if (count > total - sector)
    count = total - sector;
  uint64_t done = 0;
  bool state = false;
  while (done < count) {
    uint64_t start = 0;
    const uint32_t i = GetExtentNumberByOffset(sector + done, &start);
    if (i >= m_extentCount) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
    ImExtent* extent = m_extents[i];
    const uint64_t rel = sector + done - start;
    const uint64_t extentLeft = GetExtentSize(i) - rel;
    const uint64_t piece = extentLeft < count - done ? extentLeft : count - done;
    const uint32_t block = extent->GetBlockSize();
    bool pieceState = false;
    uint64_t pieceDone = 0;
    if (block == 0) {
      pieceState = true;  // every sector of a block-less extent is allocated
      pieceDone = piece;
    } else {
      while (pieceDone < piece) {
        // Offset within the extent: with 128-sector blocks, 300 lies in block 2 at sector 44, and
        // 84 sectors of that block remain.
        const uint64_t p = rel + pieceDone;
        uint32_t sectors = 0;
        bool alloc = false;
        if (uint32_t rc = extent->GetBlockAllocRange(p / block, static_cast<uint32_t>(p % block),
                                                     &sectors, &alloc))
          return VIM_FAIL(Log(), rc);
        uint64_t run = sectors < piece - pieceDone ? sectors : piece - pieceDone;
        // A run that fills the rest of the block may continue in the next one. In the example
        // above, 84 sectors go on, while 20 mean that the state changes inside the block.
        bool more = run >= block - p % block;
        // Sectors missing here may exist further down, so the parent is asked with a disk-wide
        // sector number. Each level uses up one of depth, and depth 0 answers for this image
        // alone.
        if (!alloc && m_parent && depth > 0) {
          uint64_t parentRun = 0;
          if (uint32_t rc = m_parent->GetAllocRange(start + p, run, depth - 1, &parentRun, &alloc))
            return VIM_FAIL(Log(), rc);
          // The parent's state holds only for the part it reported, so the run shrinks to that and
          // the walk stops there.
          if (parentRun < run) {
            run = parentRun;
            more = false;
          }
        }
        // The first run of the query sets the state; a run that differs from pieceState is left
        // out of the count.
        if (pieceDone == 0 && done == 0)
          pieceState = alloc;
        else if (alloc != pieceState)
          break;
        pieceDone += run;
        // A zero run would not move pieceDone, and the loop would not end.
        if (!more || run == 0) break;
      }
    }
    if (done == 0)
      state = pieceState;
    else if (pieceState != state)
      break;
    done += pieceDone;
    // The run ended inside this extent, so the next one must not be joined to it across the gap.
    if (pieceDone < piece) break;
  }
  if (runLength) *runLength = done;
  if (allocated) *allocated = state;
  return 0;
}

// ---- Parent paths and the parent ----

uint32_t ImDisk::CreateParentPathItem(const char* path, ImParentPathItem** item) {
  if (!item) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  *item = static_cast<ImParentPathItem*>(AllocZeroed(m_mm, sizeof(ImParentPathItem)));
  // A failure here leaves *item null, but a failed path allocation below leaves it set, so callers
  // pass it to FreeParentPathItem on any error.
  if (!*item) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
  // A null path is accepted and gives an item without a string, which OpenParent later passes
  // over.
  if (path) {
    const uint32_t n = safe_strlen(path);
    (*item)->path = static_cast<char*>(m_mm->Malloc(uint64_t{n} + 1));
    if (!(*item)->path) return VIM_FAIL(Log(), VIM_E_NO_MEMORY);
    std::memcpy((*item)->path, path, n + 1);
  }
  return 0;
}

// Frees a single item and not those linked behind it; the caller saves next first.
void ImDisk::FreeParentPathItem(ImParentPathItem* item) {
  if (!item) return;
  if (item->path) m_mm->Free(item->path);
  m_mm->Free(item);
}

// Appends at the end, since OpenParent tries the paths in list order. A path already listed counts
// as success and is not added twice.
uint32_t ImDisk::AddParentPath(const char* path) {
  if (!path) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  // Points at the link to fill and not at an item, so an empty list needs no case of its own. A
  // nonzero safe_strcmp is taken as equal here.
  ImParentPathItem** tail = &m_parentPaths;
  for (; *tail; tail = &(*tail)->next)
    if (safe_strcmp((*tail)->path, path)) return 0;
  ImParentPathItem* item = nullptr;
  if (uint32_t rc = CreateParentPathItem(path, &item)) {
    FreeParentPathItem(item);
    return VIM_FAIL(Log(), rc);
  }
  *tail = item;
  return 0;
}

uint32_t ImDisk::GetNumberOfParentPaths() {
  uint32_t n = 0;
  for (ImParentPathItem* p = m_parentPaths; p; p = p->next) ++n;
  return n;
}

const char* ImDisk::GetParentPath(uint32_t index) {
  ImParentPathItem* p = m_parentPaths;
  for (uint32_t i = 0; p && i < index; ++i) p = p->next;
  return p ? p->path : nullptr;
}

bool ImDisk::MayFollowParent(const char* path, const ImOpenChain& self) {
  // The outermost image has depth 1, so a chain holds at most kMaxParentDepth images. This is
  // tested before the file system is touched.
  if (self.depth >= kMaxParentDepth) {
    VIM_TRACE(Log(), "Parent chain deeper than %u images: %s", kMaxParentDepth, path);
    return false;
  }
  ImPathIdentity id;
  if (!ProbePath(m_param.fileIo, path, &id) || !id.exists) {
    VIM_TRACE(Log(), "Parent not found: %s", path);
    return false;
  }
  if (!id.regular) {
    VIM_TRACE(Log(), "Parent is not a regular file: %s", path);
    return false;
  }
  // Needs the identity from ProbePath, so it comes after the existence test.
  if (ChainHolds(&self, path, id)) {
    VIM_TRACE(Log(), "Parent link loops back to an image of the chain: %s", path);
    return false;
  }
  return true;
}

uint32_t ImDisk::OpenParent(uint32_t flags, VimDisk** out, const void* key, uint32_t keyLength) {
  if (out) *out = nullptr;
  // An image that names no parent is complete by itself: success, with *out null.
  if (!m_parentPaths) return 0;
  // This image joins the chain of those being opened above it.
  ImOpenChain self{};
  self.path = GetFilePath(0);
  ProbePath(m_param.fileIo, self.path, &self.id);
  // The outermost image gets 1, its parent 2, and so on. The record lives on this stack frame,
  // which is enough because the factory resets each object's chain as soon as its Open returns.
  self.depth = m_chain ? m_chain->depth + 1 : 1;
  self.up = m_chain;
  uint32_t rc = VIM_E_NO_PARENT;
  for (ImParentPathItem* p = m_parentPaths; p; p = p->next) {
    // A path that is refused or fails to open only moves the search on; the first parent that
    // opens wins.
    if (!p->path || !MayFollowParent(p->path, self)) {
      rc = VIM_E_NO_PARENT;
      continue;
    }
    VimDisk* parent = nullptr;
    rc = OpenVimDiskInChain(&m_param, VIM_FORMAT_ALL, p->path, flags, key, keyLength, &parent,
                            &self);
    if (rc == 0) {
      // Without out the call only tests that a parent can be opened, and closes it again.
      if (out)
        *out = parent;
      else
        parent->Close();
      return 0;
    }
  }
  // Callers get this one code whatever went wrong; the single causes are found only in the log.
  return VIM_FAIL(Log(), VIM_E_NO_PARENT);
}

uint32_t ImDisk::SetParentLink(const char*, VimDisk*) {
  return VIM_FAIL(Log(), VIM_E_NOT_SUPPORTED);
}

// ---- Files of the image ----

uint32_t ImDisk::GetNumberOfFilesEx() {
  // Counts extents that have a file, so one file used by two extents counts twice. GetFileEx
  // filters the same way, which keeps its indexes in step with this count.
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_extentCount; ++i)
    if (m_extents[i] && m_extents[i]->GetFile()) ++n;
  return n;
}

ImFile* ImDisk::GetFileEx(uint32_t index) {
  for (uint32_t i = 0; i < m_extentCount; ++i) {
    if (!m_extents[i] || !m_extents[i]->GetFile()) continue;
    if (index == 0) return m_extents[i]->GetFile();
    --index;
  }
  return nullptr;
}

uint32_t ImDisk::GetNumberOfFiles() {
  uint32_t total = 0;
  const uint32_t n = GetNumberOfFilesEx();
  for (uint32_t k = 0; k < n; ++k)
    if (ImFile* f = GetFileEx(k)) total += f->GetNumberOfParts();
  return total;
}

// Part numbers run on across the files: with files of 3 and 2 parts, part 4 is local part 1 of the
// second file. When null is returned, *local is not written.
ImFile* ImDisk::FileOfPart(uint32_t part, uint32_t* local) {
  const uint32_t n = GetNumberOfFilesEx();
  for (uint32_t k = 0; k < n; ++k) {
    ImFile* f = GetFileEx(k);
    if (!f) continue;
    const uint32_t parts = f->GetNumberOfParts();
    if (part < parts) {
      *local = part;
      return f;
    }
    part -= parts;
  }
  return nullptr;
}

const char* ImDisk::GetFilePath(uint32_t part) {
  uint32_t local = 0;
  ImFile* f = FileOfPart(part, &local);
  return f ? f->GetPartPath(local) : nullptr;
}

uint32_t ImDisk::GetFileInfo(uint32_t part, VimFileInfo* info) {
  uint32_t local = 0;
  ImFile* f = FileOfPart(part, &local);
  // An unknown part is reported as success with info untouched, so callers bound part by
  // GetNumberOfFiles.
  if (!f) return 0;
  if (uint32_t rc = f->GetPartInfo(local, info)) return VIM_FAIL(Log(), rc);
  return 0;
}

void ImDisk::DeleteOnClose(bool on) {
  const uint32_t n = GetNumberOfFilesEx();
  for (uint32_t k = 0; k < n; ++k)
    if (ImFile* f = GetFileEx(k)) f->SetDeleteOnExit(on);
  // The setting travels down the whole parent chain, so deleting a child this way deletes its open
  // parents too.
  if (m_parent) m_parent->DeleteOnClose(on);
}

bool ImDisk::IsReadOnly() {
  if (IsWriteDenied()) return true;
  if (m_extentCount == 0) return false;
  const uint32_t n = GetNumberOfFilesEx();
  for (uint32_t k = 0; k < n; ++k) {
    ImFile* f = GetFileEx(k);
    // One file opened without write access is enough to make the whole disk read-only.
    if (f && !(f->GetMode() & OMVL::FILEIO_WRITE)) return true;
  }
  return false;
}

// ---- Information ----

uint64_t ImDisk::GetSize() {
  uint64_t total = 0;
  for (uint32_t i = 0; i < m_extentCount; ++i) total += GetExtentSize(i);
  return total;
}

void ImDisk::GetUuid(_GUID* uuid) {
  if (uuid) std::memset(uuid, 0, sizeof *uuid);
}

void ImDisk::GetInfo(VimInfo* info) {
  if (!info) return;
  // Cleared first, so whatever the format does not fill in reads as zero.
  std::memset(info, 0, sizeof *info);
  info->vendor = GetVendor();
  info->size = GetSize();
  info->sectorSize = GetSectorSize();
  info->extentCount = m_extentCount;
  GetGeometry(info->cylinders, info->heads, info->sectors);
  GetUuid(&info->uuid);
  GetFormatInfo(&info->formatInfo, false);
}

void ImDisk::GetExtentInfo(uint32_t index, VimExtentInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  // The record is already cleared, so a bad index or an empty slot answers zeros.
  if (index >= m_extentCount || !m_extents[index]) return;
  info->size = GetExtentSize(index);
  info->blockSize = m_extents[index]->GetBlockSize();
}

uint32_t ImDisk::IoControl(uint32_t code, const void*, uint32_t, void* output, uint32_t outputSize,
                           uint32_t* returned) {
  if (returned) *returned = 0;
  // An unknown control code is returned without a log entry.
  if (code != VIM_IOCTL_CHECK_LAYOUT) return VIM_E_UNKNOWN_FORMAT;
  if (!output || outputSize < sizeof(VimLayoutCheck)) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  if (!m_opened) return VIM_FAIL(Log(), VIM_E_BAD_ARGUMENT);
  VimLayoutCheck check{};
  const uint32_t rc = CheckLayout(&check);
  // Copied out before the result is looked at, so a failed check still delivers the record and its
  // size. Copying bytes puts no alignment demand on the caller's buffer.
  std::memcpy(output, &check, sizeof check);
  if (returned) *returned = sizeof check;
  return rc;
}

// Default for formats without a layout check.
uint32_t ImDisk::CheckLayout(VimLayoutCheck*) { return VIM_E_NOT_SUPPORTED; }

uint32_t ImDisk::OpenForCommit() {
  if (uint32_t rc = InternalOpenForCommit()) return VIM_FAIL(Log(), rc);
  return 0;
}

uint32_t ImDisk::Commit() {
  if (uint32_t rc = InternalCommit()) return VIM_FAIL(Log(), rc);
  return 0;
}

// Open calls this before the parent is attached and before m_opened is set, so the format's trace
// methods must not depend on either.
void ImDisk::TraceInfo() {
  OMVL::CLog* log = Log();
  if (!log) return;
  auto* scratch = static_cast<char*>(m_mm->Malloc(64));
  // Tracing is optional, so a lack of memory skips it and the open goes on.
  if (!scratch) return;
  log->AddMessage("======================= VIRTUAL DISK INFORMATION =======================");
  VimInfo info;
  GetInfo(&info);
  const char* name = GetShortName(info.vendor);
  log->AddMessage("Vendor:                       0x%08x %s%s%s", info.vendor, name ? "(" : "",
                  name ? name : "", name ? ")" : "");
  log->AddMessage("Size:                         0x%016llx",
                  static_cast<unsigned long long>(info.size));
  log->AddMessage("Sector size:                  0x%08x", info.sectorSize);
  log->AddMessage("Cylinders:                    0x%016llx",
                  static_cast<unsigned long long>(info.cylinders));
  log->AddMessage("Heads:                        0x%08x", info.heads);
  log->AddMessage("Sectors:                      0x%08x", info.sectors);
  // uuid2str returns the length it wrote, and the terminator goes there.
  scratch[uuid2str(&info.uuid, scratch)] = 0;
  log->AddMessage("UUID:                         %s", scratch);
  uint32_t i = 0;
  for (ImParentPathItem* p = m_parentPaths; p; p = p->next, ++i)
    log->AddMessage("Parent path %03x:              %s", i, p->path ? p->path : "<null>");
  log->AddMessage("Number of extents:            0x%08x", m_extentCount);
  TraceFormatInfo();
  for (i = 0; i < m_extentCount; ++i) {
    log->AddMessage("---------------------------- EXTENT %03x --------------------------------", i);
    log->AddMessage("Size:                         0x%016llx",
                    static_cast<unsigned long long>(GetExtentSize(i)));
    // An empty slot is still listed with its size, but has no capacity or details to ask for.
    if (m_extents[i])
      log->AddMessage("Capacity:                     0x%016llx",
                      static_cast<unsigned long long>(m_extents[i]->GetCapacity()));
    TraceFormatExtentInfo(i);
    if (m_extents[i]) m_extents[i]->TraceInfo();
  }
  const uint32_t files = GetNumberOfFilesEx();
  for (uint32_t k = 0; k < files; ++k) {
    log->AddMessage("----------------------------- FILE %03x ---------------------------------", k);
    if (ImFile* f = GetFileEx(k)) f->TraceInfo();
  }
  log->AddMessage("========================================================================");
  m_mm->Free(scratch);
}

}  // namespace VIM

#undef VIM_SOURCE
