// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_DirectoriesDataSection.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "obr/iso9660/Cobr_CommonTreeNode.h"
#include "obr/os/obri_Trace.h"

namespace {

// Lays out the directory extents of a tree and writes them in two walks that must stay in step.
// Precalculate walks first, giving directories their block address and byte length and counting
// the blocks of the section. Prepare then allocates a buffer of that size and walks again to fill
// it with records, and GetData copies single blocks out of it. Both walks take the children from
// RecordOrder and the positions from PlaceRecord, so a change to sizes or order in one has to be
// made in the other. The tree must not change between them.
constexpr uint32_t kFixedRecord = 34;

// Integer division drops the remainder after the bias. With 2048-byte blocks, 2049 becomes 4096,
// while 0 and 2048 stay as they are.
uint32_t RoundUpToBlock(uint32_t bytes) {
  return (bytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE * OBR_LB_SIZE;
}

}  // namespace

// A constructor cannot return a status, so a null argument is recorded in m_InitStatus. The tree
// is borrowed: the destructor frees the buffer but not the nodes.
Cobr_DirectoriesDataSection::Cobr_DirectoriesDataSection(Cobr_BaseFileSystem* owner,
                                                         Cobr_CommonTreeNode* root, int mode)
    : Cobr_BaseDataSection(owner), m_Mode(mode), m_Root(root) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::Cobr_DirectoriesDataSection(): EXITing with failure, was "
        "not initialized properly, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(m_InitStatus));
    return;
  }
  if (!root || !owner) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::Cobr_DirectoriesDataSection(): EXITing with failure, "
        "invalid input parameter(s), root %p, owner %p, status %ld ( 0x%X )\n",
        static_cast<void*>(root), static_cast<void*>(owner), OBR_STATUS_ARGS(m_InitStatus));
  }
}

Cobr_DirectoriesDataSection::~Cobr_DirectoriesDataSection() { OsWrap_FreeMemory(m_Buffer); }

// The boundary is the last one at or before the record's end; if it lies past the start, the
// record moves up to it. With 2048-byte blocks and d = 2000, 40 bytes end at 2040 and stay,
// whereas 48 bytes would end exactly on 2048 and so move there.
uint32_t Cobr_DirectoriesDataSection::PlaceRecord(uint32_t d, uint32_t size) {
  const uint32_t boundary = (d + size) / OBR_LB_SIZE * OBR_LB_SIZE;
  return boundary > d ? boundary : d;
}

// Both walks call this, so they see the children in the same sequence. An allocation failure
// becomes false here, which the walks turn into m_OutOfMemory because they return nothing
// themselves.
bool Cobr_DirectoriesDataSection::RecordOrder(Cobr_CommonTreeNode* directory,
                                              std::vector<Cobr_CommonTreeNode*>* kids) const {
  try {
    kids->clear();
    for (Cobr_CommonTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling())
      kids->push_back(kid);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Stable sorting keeps children that compare equal in child-list order, so repeated calls agree.
  // It can stand outside the try because std::stable_sort falls back to a slower method when it
  // gets no scratch memory.
  if (m_Mode == 0)
    std::stable_sort(
        kids->begin(), kids->end(),
        [](Cobr_CommonTreeNode* a, Cobr_CommonTreeNode* b) { return a->IsLessThen(b) == 1; });
  return true;
}

// Needs m_FirstLBA to be set already, since the addresses stored in the nodes count from it.
int Cobr_DirectoriesDataSection::Precalculate() {
  if (!m_Owner || !m_Root) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::Precalculate(): EXITing with failure, owner %p, root %p, "
        "status %ld ( 0x%X )\n",
        static_cast<void*>(m_Owner), static_cast<void*>(m_Root),
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  m_RunningLBA = m_FirstLBA;
  // Cleared on each run, or one failed walk would make later ones fail too.
  m_OutOfMemory = false;
  PrecalculateTraverseTree(m_Root);
  m_SizeInLBs = m_RunningLBA - m_FirstLBA;
  return m_OutOfMemory ? OBR_STATUS_NO_MEMORY : 0;
}

// Handles one directory in full, then descends, so the whole subtree of one subdirectory precedes
// the extent of the next.
void Cobr_DirectoriesDataSection::PrecalculateTraverseTree(Cobr_CommonTreeNode* directory) {
  if (!directory) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::PrecalculateTraverseTree(): EXITing with failure, pointer is "
        "NULL\n");
    return;
  }
  if (!directory->IsDirectory()) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::PrecalculateTraverseTree(): EXITing with failure, node is a "
        "file\n");
    return;
  }
  std::vector<Cobr_CommonTreeNode*> kids;
  if (!RecordOrder(directory, &kids)) {
    m_OutOfMemory = true;
    return;
  }
  const uint32_t own = directory->GetDotRecordSize(true);
  Cobr_CommonTreeNode* parent = directory->GetParent();
  // The ".." record is sized from the parent node; the root has none and stands in for its own
  // parent.
  const uint32_t up = (parent ? parent : directory)->GetDotRecordSize(false);
  uint32_t d = own + up + 2 * ExtraBytes();
  for (Cobr_CommonTreeNode* kid : kids) {
    // Clearing the low bit gives an even size: 42 and 43 both count as 42, or 48 in mode 1.
    // PrepareDirectoryTree advances by the same expression.
    const uint32_t e = (kid->GetDirectoryRecordSize() & ~1u) + ExtraBytes();
    d = PlaceRecord(d, e) + e;
  }
  // An extent takes whole blocks. With 2048-byte blocks, a directory at block 20 with 2100 bytes
  // of records gets length 4096, and the next extent starts at block 22.
  const uint32_t length = RoundUpToBlock(d);
  directory->SetFileLocation(m_RunningLBA);
  directory->PutDataLength(length);
  m_RunningLBA += length / OBR_LB_SIZE;
  for (Cobr_CommonTreeNode* kid : kids)
    if (kid->IsDirectory()) PrecalculateTraverseTree(kid);
}

// Relies on the block count left by Precalculate. Any earlier buffer is released first, so it can
// run again after a new layout.
int Cobr_DirectoriesDataSection::Prepare() {
  if (!m_Owner || !m_Root) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::Prepare(): EXITing with failure, owner %p, root %p, status "
        "%ld ( 0x%X )\n",
        static_cast<void*>(m_Owner), static_cast<void*>(m_Root),
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  OsWrap_FreeMemory(m_Buffer);
  m_Buffer = nullptr;
  m_BufferSize = 0;
  // Multiplied in 64 bits so that the limit test sees the true size; the allocator takes a signed
  // 32-bit count.
  const uint64_t bytes = static_cast<uint64_t>(m_SizeInLBs) * OBR_LB_SIZE;
  if (bytes > 0x7FFFFFFFu ||
      !(m_Buffer = static_cast<uint8_t*>(OsWrap_AllocateMemory(static_cast<int32_t>(bytes))))) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::Prepare(): EXITing with failure, memory allocation failed, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NO_MEMORY));
    return OBR_STATUS_NO_MEMORY;
  }
  m_BufferSize = static_cast<uint32_t>(bytes);
  // The zeros matter: they fill the gaps PlaceRecord leaves, the block tails and the extra bytes
  // of mode 1, and a zero length byte tells a reader to go on to the next block.
  std::memset(m_Buffer, 0, m_BufferSize);
  m_Position = 0;
  m_OutOfMemory = false;
  PrepareDirectoryTree(m_Root);
  return m_OutOfMemory ? OBR_STATUS_NO_MEMORY : 0;
}

// The "." record is the directory's own dot record, the ".." record its
// parent's: a one-byte identifier and the System Use entries such records
// carry, which readers parse right behind the identifier.
void Cobr_DirectoriesDataSection::WriteDotRecord(Cobr_CommonTreeNode* node, uint8_t identifier,
                                                 bool self) {
  _OBR_ISO9660_DIRECTORY_ENTRY record{};
  // The records keep the directory's date: a zero date is shown as none
  // (or as 1900) by every reader.
  node->GetDotRecord(&record, identifier, self);
  // Only the node's own bytes are copied, while the stored length also counts the extra ones. In
  // mode 1 a 34-byte record is stored as 40, its last six bytes being the buffer's zeros.
  const uint32_t length = record.length;
  const uint32_t stored = length + ExtraBytes();
  record.length = static_cast<uint8_t>(stored);
  if (m_Position + stored > m_BufferSize) return;
  std::memcpy(m_Buffer + m_Position, &record, length);
  m_Position += stored;
}

// Repeats the steps of PrecalculateTraverseTree with m_Position as the running count, which is on
// a block boundary on entry.
void Cobr_DirectoriesDataSection::PrepareDirectoryTree(Cobr_CommonTreeNode* directory) {
  if (!directory) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::PrepareDirectoryTree(): EXITing with failure, pointer is "
        "NULL\n");
    return;
  }
  if (!directory->IsDirectory()) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::PrepareDirectoryTree(): EXITing with failure, node is a "
        "file\n");
    return;
  }
  std::vector<Cobr_CommonTreeNode*> kids;
  if (!RecordOrder(directory, &kids)) {
    m_OutOfMemory = true;
    return;
  }
  Cobr_CommonTreeNode* parent = directory->GetParent();
  WriteDotRecord(directory, 0x00, true);
  WriteDotRecord(parent ? parent : directory, 0x01, false);
  for (Cobr_CommonTreeNode* kid : kids) {
    _OBR_ISO9660_DIRECTORY_ENTRY record{};
    kid->GetDirectoryRecord(&record);
    const uint32_t length = record.length;
    const uint32_t e = (kid->GetDirectoryRecordSize() & ~1u) + ExtraBytes();
    m_Position = PlaceRecord(m_Position, e);
    record.length = static_cast<uint8_t>(length + ExtraBytes());
    if (m_Position + e > m_BufferSize) return;
    std::memcpy(m_Buffer + m_Position, &record, length);
    m_Position += e;
  }
  // Brings the position to the block where the first walk placed the next extent.
  m_Position = RoundUpToBlock(m_Position);
  for (Cobr_CommonTreeNode* kid : kids)
    if (kid->IsDirectory()) PrepareDirectoryTree(kid);
}

int Cobr_DirectoriesDataSection::GetData(uint32_t lba, void* data,
                                         _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!data) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::GetData(): EXITing with failure, data buffer pointer is "
        "invalid, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  if (!m_Buffer) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::GetData(): EXITing with failure, internal data buffer "
        "pointer is NULL, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  // The second test guards the buffer itself, whose size dates from the last Prepare, while the
  // section size may come from a later Precalculate.
  if (!Covers(lba) || (lba - m_FirstLBA + 1) * OBR_LB_SIZE > m_BufferSize) {
    obri_TraceLine(
        "Cobr_DirectoriesDataSection::GetData(): EXITing with failure, invalid input parameter, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  std::memcpy(data, m_Buffer + (lba - m_FirstLBA) * OBR_LB_SIZE, OBR_LB_SIZE);
  Describe(info, "ISO9660 Directories");
  return 0;
}

// Searches the root extent only.
int Cobr_DirectoriesDataSection::GetNodeDirEntryOffset(const char* identifier, uint8_t length,
                                                       uint32_t* lba, uint32_t* offset) {
  if (!m_Buffer || !identifier || m_BufferSize < kFixedRecord) return OBR_STATUS_INVALID;
  // The buffer opens with the root's "." record, whose data length is at byte 10, so the search
  // ends with the root extent.
  uint32_t rootLength = le::u32(m_Buffer + 10);
  if (rootLength > m_BufferSize) rootLength = m_BufferSize;
  uint32_t at = 0;
  while (at < rootLength) {
    const uint8_t size = m_Buffer[at];
    // A zero length means no more records in this block. With 2048-byte blocks, a zero at 2000
    // moves the search to 2048.
    if (size == 0) {
      at = (at / OBR_LB_SIZE + 1) * OBR_LB_SIZE;
      continue;
    }
    // A record has 33 bytes before its identifier; a shorter length, or one running past the
    // buffer, ends the search.
    if (at + size > m_BufferSize || size < kFixedRecord - 1) break;
    if (m_Buffer[at + 32] == length && at + 33u + length <= m_BufferSize &&
        std::memcmp(m_Buffer + at + 33, identifier, length) == 0) {
      // The address is that of the section's first block, and the offset counts from there, so it
      // can exceed one block. Either pointer may be null.
      if (lba) *lba = m_FirstLBA;
      if (offset) *offset = at;
      return 0;
    }
    at += size;
  }
  return OBR_STATUS_INVALID;
}
