// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxregiontablecomposite.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhdx/vhdxstructure.h"

namespace VIM::VHDX {

namespace {
// Presents the two on-disk copies of the region table as one. Init loads and checks both, and
// m_damaged records the outcome: -1 when both are good, otherwise the index of the bad copy.
// Lookups then use the good copy, or require both to agree when neither is damaged. Changes and
// Flush are refused until TryToRestore has rewritten the bad copy from the good one. Init has to
// come first, since it supplies the file and the state the rest depends on.
#define VIM_SOURCE "vhdxregiontablecomposite"

// A copy's own fault, as against a failure to read it or to get memory.
bool IsDamageOfCopy(uint32_t rc) { return rc == VIM_E_INVALID_IMAGE || rc == VIM_E_NOT_SUPPORTED; }

// The entry's GUID is copied into a byte array because the known region constants are compared in
// that form.
bool IsKnownRegion(const _GUID& guid) {
  GuidBytes region;
  std::memcpy(region.data(), &guid, region.size());
  return region == REGION_TBL_ENTRY_GUID_BAT || region == REGION_TBL_ENTRY_GUID_METADATA;
}
}  // namespace

RegionTableComposite::RegionTableComposite(OMVL::CMemoryManager* mm, OMVL::CLog* log)
    : IRegionTableWrapper(mm, log) {
  // A constructor cannot return an error, so Init and the methods that use the proxies test these
  // pointers.
  for (RegionTableProxy*& proxy : m_proxy) proxy = new (mm) RegionTableProxy(mm, log);
}

RegionTableComposite::~RegionTableComposite() {
  for (RegionTableProxy* proxy : m_proxy) delete proxy;
}

uint32_t RegionTableComposite::CheckRegions(const RegionTableProxy& proxy, uint64_t fileSize) {
  for (uint32_t i = 0; const RegionTableEntry* e = proxy.EntryAt(i); ++i) {
    // A region must lie inside the file, past its head, and apart from
    // every other region.
    const uint64_t offset = e->FileOffset, length = e->Length;
    // offset is compared with fileSize before the subtraction, which would otherwise wrap. In an 8
    // MiB file a region at 6 MiB may be 2 MiB long, but not 3.
    if (offset < kMiB || offset > fileSize || fileSize - offset < length)
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    // Comparing with earlier entries covers each pair once, and those have passed the bounds test,
    // so their sums cannot overflow. Regions may touch: 2 to 3 MiB and 3 to 4 MiB do not overlap.
    for (uint32_t j = 0; j < i; ++j) {
      const RegionTableEntry* o = proxy.EntryAt(j);
      if (offset < o->FileOffset + o->Length && o->FileOffset < offset + length)
        return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    }
    // The format forbids using an image with a required region one does
    // not understand.
    if ((e->Flags & 1u) != 0 && !IsKnownRegion(e->Guid))
      return VIM_FAIL(m_log, VIM_E_NOT_SUPPORTED);
  }
  return 0;
}

uint32_t RegionTableComposite::LoadCopy(int copy, bool create, uint64_t fileSize) {
  if (const uint32_t rc = m_proxy[copy]->Init(m_file, kRegionTableOffset[copy], create))
    return VIM_FAIL(m_log, rc);
  // The region checks apply to a table read from an existing image, not to one being created.
  if (create) return 0;
  if (const uint32_t rc = CheckRegions(*m_proxy[copy], fileSize)) {
    // Entries that failed the checks are dropped, so the rejected copy holds nothing that could be
    // looked up.
    m_proxy[copy]->EmptyTable();
    return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t RegionTableComposite::Init(ImFile* file, bool create, uint64_t fileSize) {
  if (!file || !m_proxy[0] || !m_proxy[1]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_fileSize = fileSize;
  // Reset so that a repeated Init does not inherit the result of an earlier one.
  m_damaged = -1;
  uint32_t rcs[2] = {0, 0};
  for (int copy = 0; copy < 2; ++copy) {
    rcs[copy] = LoadCopy(copy, create, fileSize);
    // A read or memory failure says nothing about the copy's contents. Treating it as damage would
    // let TryToRestore overwrite a copy that may be good.
    if (rcs[copy] != 0 && !IsDamageOfCopy(rcs[copy])) return VIM_FAIL(m_log, rcs[copy]);
  }
  // With both copies damaged there is nothing to serve from, and the first copy's error is
  // returned.
  if (rcs[0] != 0 && rcs[1] != 0) return VIM_FAIL(m_log, rcs[0]);
  if (rcs[0] != 0 || rcs[1] != 0) {
    m_damaged = rcs[0] != 0 ? 0 : 1;
    VIM_TRACE(m_log, "VIMWarning: region table copy %d is damaged; the other copy is used.",
              m_damaged);
  }
  return 0;
}

uint32_t RegionTableComposite::TryToRestore() {
  if (m_damaged < 0) return 0;
  if (!m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const int damaged = m_damaged, sound = 1 - damaged;
  MmBuffer<uint8_t> table(m_mm, kRegionTableSize);
  if (!table.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  // The sound copy as it lies in the file now, checked again before it
  // goes over the other: a copy is never restored from a worse one.
  RegionTableManager* from = m_proxy[sound]->Manager();
  RegionTableManager* to = m_proxy[damaged]->Manager();
  if (!from || !to) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = from->ReadWholeTable(table.p)) return VIM_FAIL(m_log, rc);
  const auto* header = reinterpret_cast<const RegionTableHeader*>(table.p);
  // The checksum is computed with its own field taken as zero, as VHDX defines it.
  if (!RegionTableManager::Validate(*header) ||
      header->Checksum != CalulateCrc32cCheckSumm(table.p, kRegionTableSize, &header->Checksum,
                                                  sizeof header->Checksum, 0))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (const uint32_t rc = to->WriteWholeTable(table.p)) return VIM_FAIL(m_log, rc);
  // The restored copy is flushed and then loaded again with the full checks. m_damaged is cleared
  // only after that, so a failure in between keeps changes blocked.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = LoadCopy(damaged, false, m_fileSize)) return VIM_FAIL(m_log, rc);
  m_damaged = -1;
  VIM_TRACE(m_log, "VIMWarning: region table copy %d has been restored from copy %d.", damaged,
            sound);
  return 0;
}

uint32_t RegionTableComposite::GetRegionLocation(const GuidBytes& region, RegionTableEntry* out) {
  if (!out || !m_proxy[0] || !m_proxy[1]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  RegionTableEntry entries[2];
  for (int copy = 0; copy < 2; ++copy)
    if (Serves(copy))
      if (const uint32_t rc = m_proxy[copy]->GetRegionLocation(region, &entries[copy]))
        return VIM_FAIL(m_log, rc);
  // The copies are compared only when both were read; with a damaged copy, its slot in entries was
  // not filled.
  if (m_damaged < 0 && !CompareStructures(entries[0], entries[1]))
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  *out = entries[m_damaged == 0 ? 1 : 0];
  return 0;
}

uint32_t RegionTableComposite::GetExistedRegionsTypes(GuidBytes* regions, uint32_t capacity,
                                                      uint32_t* count) {
  if (!count || !m_proxy[0] || !m_proxy[1]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The GUIDs of both copies, when asked for, to compare them in order.
  const uint64_t bytes = regions ? uint64_t{capacity} * sizeof(GuidBytes) : 0;
  // Without a regions array the size is 0 and just the count is determined.
  MmBuffer<GuidBytes> copies[2] = {{m_mm, bytes}, {m_mm, bytes}};
  if (regions && (capacity == 0 || !copies[0].p || !copies[1].p))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t counts[2] = {0, 0};
  for (int copy = 0; copy < 2; ++copy)
    if (Serves(copy))
      if (const uint32_t rc = m_proxy[copy]->GetExistedRegionsTypes(
              regions ? copies[copy].p : nullptr, capacity, &counts[copy]))
        return VIM_FAIL(m_log, rc);
  const int used = m_damaged == 0 ? 1 : 0;
  if (m_damaged < 0) {
    if (counts[0] != counts[1]) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    // Order matters: the same GUIDs in a different order count as a mismatch between the copies.
    for (uint32_t i = 0; regions && i < counts[0] && i < capacity; ++i)
      if (copies[0].p[i] != copies[1].p[i]) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  *count = counts[used];
  // At most capacity GUIDs are copied out, whatever the count says.
  for (uint32_t i = 0; regions && i < counts[used] && i < capacity; ++i)
    regions[i] = copies[used].p[i];
  return 0;
}

uint32_t RegionTableComposite::SetRegionLocation(const GuidBytes& region,
                                                 const RegionTableEntry& entry) {
  if (!m_proxy[0] || !m_proxy[1]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Changes would make the damaged copy's state the file's: restore first.
  if (m_damaged >= 0) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // Both copies get the same entry, because GetRegionLocation fails as soon as they differ.
  for (RegionTableProxy* proxy : m_proxy)
    if (const uint32_t rc = proxy->SetRegionLocation(region, entry)) return VIM_FAIL(m_log, rc);
  return 0;
}

// Tolerates missing proxies and leaves m_damaged alone, so emptying the table does not lift the
// block on changes.
void RegionTableComposite::EmptyTable() {
  for (RegionTableProxy* proxy : m_proxy)
    if (proxy) proxy->EmptyTable();
}

uint32_t RegionTableComposite::Flush() {
  if (!m_proxy[0] || !m_proxy[1]) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_damaged >= 0) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // One copy after the other: if flushing the first fails, the second is not touched.
  for (RegionTableProxy* proxy : m_proxy)
    if (const uint32_t rc = proxy->Flush()) return VIM_FAIL(m_log, rc);
  return 0;
}

// Purely diagnostic: a proxy that fails to trace is logged, and the result is still 0.
uint32_t RegionTableComposite::TraceInfo() {
  if (!m_log) return 0;
  for (int copy = 0; copy < 2; ++copy) {
    VIM_TRACE(m_log, "Region table[0x%x]:", copy);
    if (!m_proxy[copy]) {
      VIM_TRACE(m_log, "UNDEFINED!");
    } else if (m_damaged == copy) {
      VIM_TRACE(m_log, "DAMAGED!");
    } else if (m_proxy[copy]->TraceInfo() != 0) {
      VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    }
  }
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
