// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_PathTableDataSection.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "obr/iso9660/Cobr_CommonTreeNode.h"
#include "obr/os/obri_Trace.h"

namespace {

// Builds the two path tables of a volume and serves them block by block. Precalculate walks the
// directory tree, collects the directories by depth and works out the size; Prepare then sorts and
// numbers each level and writes both tables; GetData copies blocks out of them. The calls must
// come in that order, and directory locations must be settled before Prepare, which copies them
// into the entries. The level lists hold plain node pointers, so the tree has to stay unchanged
// between the first two steps.
constexpr uint32_t kEntryFixed = 9;  // 8 bytes and the identifier's evening

// Entries have an even size: 5 characters take 8 + 5 + 1 = 14 bytes, 4 characters take 12.
uint32_t EntrySize(const Cobr_CommonTreeNode* node) {
  return (node->GetIdentifierLength() + kEntryFixed) & ~1u;
}

// The root has no parent and names itself, number 1. For other nodes the answer is valid only once
// the parent's level has been numbered in Prepare.
uint16_t ParentNumber(const Cobr_CommonTreeNode* node) {
  const Cobr_CommonTreeNode* parent = node->GetParent();
  return parent ? parent->GetDirectoryNumber() : 1;
}

}  // namespace

// The root is borrowed: the destructor frees the two tables and leaves the tree alone. An error
// from the base class is kept and not replaced by the root check.
Cobr_PathTableDataSection::Cobr_PathTableDataSection(Cobr_BaseFileSystem* owner,
                                                     Cobr_CommonTreeNode* root)
    : Cobr_BaseDataSection(owner), m_Root(root) {
  if (!m_InitStatus && !root) {
    m_InitStatus = OBR_STATUS_INVALID;
    obri_TraceLine(
        "Cobr_PathTableDataSection::Cobr_PathTableDataSection(): EXITing with failure, "
        "p__PCobr_CommonTreeNode__Root == NULL ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(root), OBR_STATUS_ARGS(m_InitStatus));
  }
}

Cobr_PathTableDataSection::~Cobr_PathTableDataSection() { FreeTables(); }

void Cobr_PathTableDataSection::FreeTables() {
  OsWrap_FreeMemory(m_LData);
  OsWrap_FreeMemory(m_MData);
  // The null pointers are what GetData takes as "not prepared", and they keep a later call from
  // freeing the same memory again.
  m_LData = nullptr;
  m_MData = nullptr;
}

int Cobr_PathTableDataSection::Precalculate() {
  if (!m_Owner || !m_Root) {
    obri_TraceLine(
        "Cobr_PathTableDataSection::Precalculate(): EXITing with failure, "
        "l__PCobr_ISO9660FileSystem__Owner == NULL ( %p ) || m__PCobr_CommonTreeNode__Root == "
        "NULL ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(m_Owner), static_cast<void*>(m_Root),
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  m_TableBytes = 0;
  try {
    // Starts afresh, so a second run after a change to the tree does not count directories twice.
    // Level 0 holds just the root.
    m_Levels.clear();
    m_Levels.emplace_back(1, m_Root);
  } catch (const std::bad_alloc&) {
    return OBR_STATUS_NO_MEMORY;
  }
  const int status = PrecalculateTraverseTree(m_Root, 0);
  if (status) {
    obri_TraceLine(
        "Cobr_PathTableDataSection::Precalculate(): EXITing with failure, "
        "PrecalculateTraverseTree( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(m_Root), OBR_STATUS_ARGS(status));
    return status;
  }
  // Rounds up to whole blocks, so one byte over a block takes two. Each table is rounded by
  // itself, since the M table has to start on a block boundary.
  m_TableLBs = (m_TableBytes + OBR_LB_SIZE - 1) / OBR_LB_SIZE;
  m_SizeInLBs = 2 * m_TableLBs;
  return 0;
}

// Children are put at the head of their level's list, as they are met.
int Cobr_PathTableDataSection::PrecalculateTraverseTree(Cobr_CommonTreeNode* directory,
                                                        size_t depth) {
  if (!directory || !directory->IsDirectory()) {
    obri_TraceLine(
        "Cobr_PathTableDataSection::PrecalculateTraverseTree(): EXITing with failure, "
        "p__PCobr_CommonTreeNode__Parent == NULL ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(directory), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  try {
    // The children go to index depth + 1, which needs depth + 2 lists. Below the deepest directory
    // this leaves an empty list, which Prepare passes over.
    if (m_Levels.size() < depth + 2) m_Levels.resize(depth + 2);
  } catch (const std::bad_alloc&) {
    return OBR_STATUS_NO_MEMORY;
  }
  // Uses the same EntrySize as StoreToPathTable, so the size reserved matches the bytes written
  // later.
  m_TableBytes += EntrySize(directory);
  for (Cobr_CommonTreeNode* kid = directory->GetKids(); kid; kid = kid->GetNextSibling()) {
    if (!kid->IsDirectory()) continue;
    try {
      // Fetched anew for each child: the recursive call below may resize m_Levels and leave an
      // older reference dangling.
      auto& level = m_Levels[depth + 1];
      level.insert(level.begin(), kid);
    } catch (const std::bad_alloc&) {
      return OBR_STATUS_NO_MEMORY;
    }
    const int status = PrecalculateTraverseTree(kid, depth + 1);
    if (status) return status;
  }
  return 0;
}

int Cobr_PathTableDataSection::ComparePathTableNodes(Cobr_CommonTreeNode* x,
                                                     Cobr_CommonTreeNode* y) {
  const uint16_t px = ParentNumber(x);
  const uint16_t py = ParentNumber(y);
  // The parent's number decides first, so children of directory 2 precede those of directory 3
  // whatever their names are.
  if (px != py) return px < py ? 1 : 0;
  return x->IsLessThen(y) == 1 ? 1 : 0;
}

// A stable sort: nodes that compare equal keep the order they were met in.
void Cobr_PathTableDataSection::SortPathTableLevelList(std::vector<Cobr_CommonTreeNode*>& level) {
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (size_t i = 1; i < level.size(); ++i) {
      // Swaps only on a strict "less than". If equal nodes answered 1, they would be swapped
      // forever and the loop would never end.
      if (ComparePathTableNodes(level[i], level[i - 1]) == 1) {
        std::swap(level[i], level[i - 1]);
        swapped = true;
      }
    }
  }
}

void Cobr_PathTableDataSection::StoreToPathTable(Cobr_CommonTreeNode* node) {
  const uint32_t size = EntrySize(node);
  // An entry that would run past the end is left out of both tables, and m_Written stays where it
  // was.
  if (m_Written + size > m_TableLBs * OBR_LB_SIZE) return;
  const uint8_t n = node->GetIdentifierLength();
  const uint16_t parent = ParentNumber(node);
  // Both tables have the same layout and differ only in the byte order of location and parent
  // number, so one offset serves both.
  for (uint8_t* table : {m_LData, m_MData}) {
    uint8_t* at = table + m_Written;
    at[0] = n;
    at[1] = 0;
    if (table == m_LData) {
      le::put<uint32_t>(at + 2, node->GetFileLocation());
      le::put<uint16_t>(at + 6, parent);
    } else {
      be::put<uint32_t>(at + 2, node->GetFileLocation());
      be::put<uint16_t>(at + 6, parent);
    }
    std::memcpy(at + 8, node->GetFileIdentifier(), n);
  }
  m_Written += size;
}

int Cobr_PathTableDataSection::Prepare() {
  FreeTables();
  const uint64_t bytes = static_cast<uint64_t>(m_TableLBs) * OBR_LB_SIZE;
  // The allocator takes a signed 32-bit size. The product is formed in 64 bits so that it can't
  // wrap before this test.
  if (bytes > 0x7FFFFFFFu) return OBR_STATUS_NO_MEMORY;
  m_LData = static_cast<uint8_t*>(OsWrap_AllocateMemory(static_cast<int32_t>(bytes)));
  m_MData = static_cast<uint8_t*>(OsWrap_AllocateMemory(static_cast<int32_t>(bytes)));
  // If only one allocation succeeded, it is released too; GetData never sees half a pair.
  if (!m_LData || !m_MData) {
    FreeTables();
    return OBR_STATUS_NO_MEMORY;
  }
  // The zeros also serve as the pad bytes of odd identifiers and as the unused tail of the last
  // block.
  std::memset(m_LData, 0, bytes);
  std::memset(m_MData, 0, bytes);
  m_Written = 0;
  m_DirectoryCounter = 0;
  // Runs from the root downwards because sorting a level reads the numbers of the level above.
  // Numbers are given after the sort: the root is 1, its children A and B become 2 and 3, and a
  // child of A becomes 4.
  for (auto& level : m_Levels) {
    SortPathTableLevelList(level);
    for (Cobr_CommonTreeNode* node : level) node->PutDirectoryNumber(++m_DirectoryCounter);
    for (Cobr_CommonTreeNode* node : level) StoreToPathTable(node);
  }
  // The root's entry comes first and its identifier lies at offset 8. ISO 9660 identifies the root
  // by a single zero byte, whatever name the node carries.
  if (bytes > 8) {
    m_LData[8] = 0;
    m_MData[8] = 0;
  }
  return 0;
}

// Copies exactly one block, so `data` must have room for OBR_LB_SIZE bytes.
int Cobr_PathTableDataSection::GetData(uint32_t lba, void* data,
                                       _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!data) {
    obri_TraceLine(
        "Cobr_PathTableDataSection::GetData(): EXITing with failure, p__PVOID__Data == NULL ( %p "
        "), status %ld ( 0x%X )\n",
        data, OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  if (!m_LData || !m_MData) {
    obri_TraceLine(
        "Cobr_PathTableDataSection::GetData(): EXITing with failure, m__PCHAR__MData == NULL ( %p "
        ") || m__PCHAR__LData == NULL ( %p ), status %ld ( 0x%X )\n",
        static_cast<void*>(m_MData), static_cast<void*>(m_LData),
        OBR_STATUS_ARGS(OBR_STATUS_NOT_READY));
    return OBR_STATUS_NOT_READY;
  }
  if (!Covers(lba)) {
    obri_TraceLine(
        "Cobr_PathTableDataSection::GetData(): EXITing with failure, invalid parameter for LBA ( "
        "%ld ), status %ld ( 0x%X )\n",
        static_cast<long>(lba), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  // The L table fills the first half of the section and the M table the second. With a first LBA
  // of 20 and 2 blocks per table, LBA 21 is the second L block, and LBA 23 gives k = 3, the second
  // M block.
  const uint32_t k = lba - m_FirstLBA;
  const uint8_t* source =
      k < m_TableLBs ? m_LData + k * OBR_LB_SIZE : m_MData + (k - m_TableLBs) * OBR_LB_SIZE;
  std::memcpy(data, source, OBR_LB_SIZE);
  Describe(info, "ISO9660 Path Table");
  return 0;
}
