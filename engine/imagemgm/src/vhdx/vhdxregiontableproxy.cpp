// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxregiontableproxy.h"

#include <cstddef>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM::VHDX {

// Keeps the entries of one region table copy in a circular list and answers lookups and changes
// from that list alone. Init binds a RegionTableManager to the copy and, unless the table is being
// created, has Load fill the list after the header and checksum have passed. Changes reach the
// file only through Flush, which rewrites entries, header and checksum; destroying or rebinding
// the object drops whatever was not flushed.
#define VIM_SOURCE "vhdxregiontableproxy"

RegionTableProxy::RegionTableProxy(OMVL::CMemoryManager* mm, OMVL::CLog* log)
    : IRegionTableWrapper(mm, log) {
  // The walks below end when they come back to &m_cache, so the head has to be linked to itself
  // before the first one.
  m_cache.init();
}

RegionTableProxy::~RegionTableProxy() {
  EmptyTable();
  delete m_manager;
}

RegionTableProxy::Node* RegionTableProxy::NodeOf(OMVL::list_head* link) {
  // Steps back from the link to the node around it: with link 32 bytes into Node, a link at 0x1020
  // belongs to the node at 0x1000. The list head itself must not be passed, as no Node surrounds
  // it.
  return reinterpret_cast<Node*>(reinterpret_cast<char*>(link) - offsetof(Node, link));
}

const RegionTableProxy::Node* RegionTableProxy::NodeOf(const OMVL::list_head* link) {
  return reinterpret_cast<const Node*>(reinterpret_cast<const char*>(link) - offsetof(Node, link));
}

RegionTableProxy::Node* RegionTableProxy::Find(const GuidBytes& region) const {
  for (OMVL::list_head* p = m_cache.next; p != &m_cache; p = p->next) {
    Node* node = NodeOf(p);
    // Repeated GUIDs are not filtered on load. The match nearest the front wins, which after a
    // load is the one listed last in the file.
    if (std::memcmp(&node->entry.Guid, region.data(), region.size()) == 0) return node;
  }
  return nullptr;
}

const RegionTableEntry* RegionTableProxy::EntryAt(uint32_t index) const {
  uint32_t i = 0;
  for (const OMVL::list_head* p = m_cache.next; p != &m_cache; p = p->next, ++i)
    if (i == index) return &NodeOf(p)->entry;
  return nullptr;
}

uint32_t RegionTableProxy::Push(const RegionTableEntry& entry) {
  // The node is raw zeroed memory from m_mm, so EmptyTable gives it back with Free, not delete.
  // Neither duplicates nor the entry limit are checked here; callers see to that.
  auto* node = static_cast<Node*>(AllocZeroed(m_mm, sizeof(Node)));
  if (!node) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  node->entry = entry;
  OMVL::list_head::insert_after(&node->link, &m_cache);
  return 0;
}

void RegionTableProxy::EmptyTable() {
  while (!m_cache.is_empty()) {
    OMVL::list_head* link = m_cache.next;
    // The link lives inside the node, so it has to leave the list before the memory goes.
    link->remove();
    m_mm->Free(NodeOf(link));
  }
}

uint32_t RegionTableProxy::Init(ImFile* file, uint64_t tableOffset, bool create) {
  EmptyTable();
  delete m_manager;
  m_manager = new (m_mm) RegionTableManager(m_mm, m_log);
  if (!m_manager) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_manager->Init(file, tableOffset)) return VIM_FAIL(m_log, rc);
  // A table being created neither reads nor checks the bytes already at this offset, and they stay
  // as they are until Flush.
  if (create) return 0;
  if (const uint32_t rc = Load()) {
    // A copy that did not load whole serves nothing.
    EmptyTable();
    return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t RegionTableProxy::Load() {
  RegionTableHeader header;
  // The header comes first because its check bounds EntryCount, which the loop below relies on. On
  // failure the entries pushed so far stay in the list, and Init clears them.
  if (const uint32_t rc = m_manager->ReadRegionTableHeader(&header)) return VIM_FAIL(m_log, rc);
  uint32_t checksum = 0;
  if (const uint32_t rc = m_manager->CalculateChecksummOverWholeTable(&checksum))
    return VIM_FAIL(m_log, rc);
  if (checksum != header.Checksum) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const uint32_t count = header.EntryCount;
  for (uint32_t i = 0; i < count; ++i) {
    RegionTableEntry entry;
    if (const uint32_t rc = m_manager->ReadRegionTableEntry(i, &entry)) return VIM_FAIL(m_log, rc);
    if (const uint32_t rc = Push(entry)) return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t RegionTableProxy::GetRegionLocation(const GuidBytes& region, RegionTableEntry* out) {
  if (!out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const Node* node = Find(region);
  // Not reported here: the caller knows whether a missing region is an
  // error.
  if (!node) return VIM_E_CANNOT_OPEN;
  *out = node->entry;
  return 0;
}

uint32_t RegionTableProxy::GetExistedRegionsTypes(GuidBytes* regions, uint32_t capacity,
                                                  uint32_t* count) {
  if (!count) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t n = 0;
  // The walk goes on past capacity so that *count is the full number: with 5 entries and room for
  // 3, three GUIDs are copied and *count is 5. A call with null regions therefore tells how much
  // room is needed.
  for (const OMVL::list_head* p = m_cache.next; p != &m_cache; p = p->next, ++n)
    if (regions && n < capacity) std::memcpy(regions[n].data(), &NodeOf(p)->entry.Guid, 16);
  *count = n;
  return 0;
}

uint32_t RegionTableProxy::SetRegionLocation(const GuidBytes& region,
                                             const RegionTableEntry& entry) {
  // The entry must already satisfy the manager's rules: neither this method nor Flush checks it,
  // and the next Load would refuse the copy over it.
  if (Node* node = Find(region)) {
    node->entry.FileOffset = static_cast<uint64_t>(entry.FileOffset);
    node->entry.Length = static_cast<uint32_t>(entry.Length);
    node->entry.Flags = static_cast<uint32_t>(entry.Flags) & 1u;
    return 0;
  }
  // The limit applies to new regions only; a listed one can still be moved in a full table.
  if (m_cache.count() >= kMaxTableEntries) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  RegionTableEntry added = entry;
  std::memcpy(&added.Guid, region.data(), region.size());
  if (const uint32_t rc = Push(added)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t RegionTableProxy::Flush() {
  if (!m_manager) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t n = 0;
  for (const OMVL::list_head* p = m_cache.next; p != &m_cache; p = p->next, ++n)
    if (const uint32_t rc = m_manager->WriteRegionTableEntry(n, NodeOf(p)->entry))
      return VIM_FAIL(m_log, rc);
  RegionTableHeader header{};
  header.Signature = kRegionSignature;
  header.EntryCount = n;
  // This header goes out with a zero checksum because the calculation reads the copy back from the
  // file and has to find the new signature and entry count there. Computed any earlier, the sum
  // would cover the old header.
  if (const uint32_t rc = m_manager->WriteRegionTableHeader(header)) return VIM_FAIL(m_log, rc);
  // The checksum covers the whole 64 KiB as it lies in the file, the bytes
  // past the last entry included.
  uint32_t checksum = 0;
  if (const uint32_t rc = m_manager->CalculateChecksummOverWholeTable(&checksum))
    return VIM_FAIL(m_log, rc);
  header.Checksum = checksum;
  if (const uint32_t rc = m_manager->WriteRegionTableHeader(header)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t RegionTableProxy::TraceInfo() {
  if (!m_log) return 0;
  // The number shown is how many entries are listed, not how many the table could hold.
  VIM_TRACE(m_log, "Capacity:                     0x%08x", m_cache.count());
  for (const OMVL::list_head* p = m_cache.next; p != &m_cache; p = p->next) {
    const RegionTableEntry& e = NodeOf(p)->entry;
    char text[40] = {};
    uuid2str(&e.Guid, text);
    VIM_TRACE(m_log, "Region:                       %s", text);
    VIM_TRACE(m_log, " flags:                       0x%08x", static_cast<uint32_t>(e.Flags));
    VIM_TRACE(m_log, " offset:                      0x%016llx",
              static_cast<unsigned long long>(static_cast<uint64_t>(e.FileOffset)));
    VIM_TRACE(m_log, " length:                      0x%08x", static_cast<uint32_t>(e.Length));
  }
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
