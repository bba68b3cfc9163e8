// SPDX-License-Identifier: GPL-2.0-or-later
// CDynamicVolume: the pieces of one dynamic volume (one object per disk the
// volume lies on) behave as one volume. They know each other only through
// the volume's identity (the LVM2 volume UUID, or the LDM volume GUID),
// looked up afresh on every call; what changes the volume's name, serial
// number or file system changes the model of every piece.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginetexts.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace {

bool AllZero(const _GUID* g) {
  static const _GUID zero{};
  return std::memcmp(g, &zero, sizeof zero) == 0;
}

}  // namespace

// Identity decides, not names. This object passes without an identity, so a volume lacking one
// still counts as its own piece, while an LVM and an LDM piece never match each other.
bool CDynamicVolume::SameVolume(CDynamicVolume* p, bool allDisks) {
  if (!Valid(p)) return false;
  if (p != this) {
    if (IsLvm()) {
      // An empty UUID here matches nothing; otherwise two volumes whose UUIDs were never filled in
      // could pass for one.
      if (!p->IsLvm() || !m_lvmVolumeUuid[0] ||
          !EngineTexts::AreUUIDsEqual(m_lvmVolumeUuid, p->m_lvmVolumeUuid))
        return false;
    } else {
      if (p->IsLvm() || AllZero(GetVolumeGUID()) ||
          !prim::AreGUIDsEqual(GetVolumeGUID(), p->GetVolumeGUID()))
        return false;
    }
  }
  // Across disks both must be seen through the same partition-table manager.
  if (allDisks && p->m_disk != m_disk && m_disk && p->m_disk) {
    // Tested only on a walk over all the computer's disks; a caller's own disk list skips it. The
    // piece is refused only if both managers are known and differ.
    auto* mine = m_disk->GetFDisk();
    auto* theirs = p->m_disk->GetFDisk();
    if (mine && theirs && mine != theirs) return false;
  }
  return true;
}

// The result is never empty. Its order is that of the disks and then of the partitions on each,
// and callers rely on it: Format and GetActionFlags take entry 0 as the first piece, and the used
// size is shared out in this order.
std::vector<CDynamicVolume*> CDynamicVolume::Walk(PtrsList<CDisk>* disks) {
  std::vector<CDynamicVolume*> found;
  CComputer* comp = m_disk ? m_disk->GetComputer() : nullptr;
  // Free blocks have no volume identity to share, and without a computer there are no disks to
  // walk, so this object stands alone, even if a list was given.
  if (!comp || IsFreeSpace()) {
    found.push_back(this);
    return found;
  }
  auto walk = [&](CDisk* d) {
    if (!d || !d->IsDynamic()) return;
    for (CPartition* p = d->GetFirstPartition(); p; p = d->GetNextPartition(p)) {
      auto* piece = dynamic_cast<CDynamicVolume*>(p);
      if (piece && !piece->IsFreeSpace() && SameVolume(piece, !disks)) found.push_back(piece);
    }
  };
  if (disks) {
    for (auto it = disks->begin(); it.isValid(); it++) walk(it.get());
  } else {
    for (CDisk* d = comp->GetFirstDisk(); d; d = comp->GetNextDisk(d)) walk(d);
  }
  // This object is added only when nothing matched. A list that leaves out its disk but holds
  // other pieces yields just those others.
  if (found.empty()) found.push_back(this);
  return found;
}

CDynamicVolume** CDynamicVolume::GetVolumePartitions(PtrsList<CDisk>* disks) {
  if (!GetDisk() || !GetComputer()) {
    m_lastError = JRV_E_INTERNAL;
    return nullptr;
  }
  const std::vector<CDynamicVolume*> found = Walk(disks);
  // One slot more than the pieces, for the closing null: two pieces take three slots. The caller
  // frees the array with delete[], but the pieces still belong to the model.
  auto* out = new (std::nothrow) CDynamicVolume*[found.size() + 1];
  if (!out) {
    m_lastError = JRV_E_NO_MEMORY;
    return nullptr;
  }
  for (size_t i = 0; i < found.size(); ++i) out[i] = found[i];
  out[found.size()] = nullptr;
  return out;
}

bool CDynamicVolume::IsPieceOf(CPartition* part) {
  if (!part) return false;
  if (part == this) return true;
  // The argument is only compared by address, never dereferenced.
  for (CDynamicVolume* p : Walk(nullptr))
    if (p == part && Valid(p)) return true;
  return false;
}

bool CDynamicVolume::IsVolumeUniqueByName() {
  // A volume without both names cannot be told apart by them, so it counts as not unique.
  if (!m_groupName[0] || !m_volumeName[0] || IsFreeSpace()) return false;
  CComputer* comp = GetComputer();
  if (!comp) {
    m_lastError = JRV_E_INTERNAL;
    return false;
  }
  for (CDisk* d = comp->GetFirstDisk(); d; d = comp->GetNextDisk(d)) {
    if (!d->IsDynamic()) continue;
    for (CPartition* p = d->GetFirstPartition(); p; p = d->GetNextPartition(p)) {
      auto* other = dynamic_cast<CDynamicVolume*>(p);
      // The volume's own pieces on other disks carry the same two names and must be passed over,
      // or a volume on two disks would clash with itself.
      if (!Valid(other) || other->IsFreeSpace() || IsPieceOf(other)) continue;
      if (other->m_groupName[0] && other->m_volumeName[0] &&
          std::strcmp(other->m_groupName, m_groupName) == 0 &&
          std::strcmp(other->m_volumeName, m_volumeName) == 0)
        return false;
    }
  }
  return true;
}

// Fills the pieces front to back: a used size of 150 over three pieces of 100 gives 100, 50 and 0.
// A piece without a file-system object takes no share, and what exceeds the sum of the pieces is
// dropped.
void CDynamicVolume::RearrangeVolumeUsedSize() {
  uint64_t remaining = GetVolumeUsedSize();
  for (CDynamicVolume* p : Walk(nullptr)) {
    CFileSystem* fs = p->m_fileSystem;
    if (!fs) continue;
    const uint64_t size = fs->Record().Size;
    if (remaining < size) {
      fs->Record().UsedSize = remaining;
      remaining = 0;
    } else {
      fs->Record().UsedSize = size;
      remaining -= size;
    }
  }
}

// This setter and the two below change this piece only; the other pieces keep their values. A
// stored 0 means not set, and the getters then fall back to the partition's own figure.
void CDynamicVolume::SetVolumeSize(const uint64_t& size) {
  m_volumeSize = size;
  CPartition::SetVolumeSize(size);
}

void CDynamicVolume::SetVolumeFSSize(const uint64_t& size) {
  m_volumeFsSize = size;
  CPartition::SetVolumeFSSize(size);
}

void CDynamicVolume::SetVolumeUsedSize(const uint64_t& size) {
  m_volumeUsedSize = size;
  CPartition::SetVolumeUsedSize(size);
}

uint64_t CDynamicVolume::GetVolumeUsedSize() {
  return m_volumeUsedSize ? m_volumeUsedSize : CPartition::GetVolumeUsedSize();
}

JRV_STATUS CDynamicVolume::SetLabel(const uint8_t* label) {
  const JRV_STATUS rc = CPartition::SetLabel(label);
  if (rc != JRV_OK) return rc;
  // The model's label is now the one set: no piece reads it again.
  for (CDynamicVolume* p : Walk(nullptr)) {
    if (!Valid(p)) continue;
    // Copies the label as the base call left it in this object, not the caller's bytes.
    if (p != this) std::memcpy(p->m_label, m_label, sizeof m_label);
    p->m_labelRead = 1;
  }
  return JRV_OK;
}

JRV_STATUS CDynamicVolume::SetNTFSVersion(uint16_t version) {
  const JRV_STATUS rc = CPartition::SetNTFSVersion(version);
  // Version 0 goes to the base call only and is not spread to the other pieces.
  if (rc != JRV_OK || version == 0) return rc;
  for (CDynamicVolume* p : Walk(nullptr))
    if (Valid(p)) p->m_ntfsVersion = version;
  return JRV_OK;
}

JRV_STATUS CDynamicVolume::SetSerialNumber(const uint8_t* serial) {
  const JRV_STATUS rc = CPartition::SetSerialNumber(serial);
  if (rc != JRV_OK) return rc;
  for (CDynamicVolume* p : Walk(nullptr))
    if (p != this && Valid(p)) std::memcpy(p->m_serial, m_serial, sizeof m_serial);
  return JRV_OK;
}

JRV_STATUS CDynamicVolume::SetPhysicalFileSystem(CFileSystem* fs) {
  for (CDynamicVolume* p : Walk(nullptr))
    if (Valid(p) && p->m_fileSystem) p->m_fileSystem->SetPhysicalFileSystem(fs);
  return JRV_OK;
}

void CDynamicVolume::SetPhysicalPartition(CPartition* part) {
  for (CDynamicVolume* p : Walk(nullptr))
    if (Valid(p)) p->m_physical = part;
}

JRV_STATUS CDynamicVolume::CorrectInfo(_PARTITION_INFO* info) {
  for (CDynamicVolume* p : Walk(nullptr))
    if (Valid(p)) p->CPartition::CorrectInfo(info);
  return JRV_OK;
}

JRV_STATUS CDynamicVolume::ChangeSerialNumber(const uint8_t* serial) {
  if (!serial) return JRV_E_BAD_PARAMETER;
  const JRV_STATUS rc = CPartition::ChangeSerialNumber(serial);
  if (rc != JRV_OK) return rc;
  // The volume itself was changed once by the base call; only the models follow here. The caller's
  // buffer must hold at least sizeof m_serial bytes.
  for (CDynamicVolume* p : Walk(nullptr))
    if (Valid(p)) std::memcpy(p->m_serial, serial, sizeof m_serial);
  return JRV_OK;
}

JRV_STATUS CDynamicVolume::ChangeLabel(_PARTITION_INFO* info) {
  JRV_STATUS rc = CPartition::ChangeLabel(info);
  if (rc != JRV_OK || !info) return rc;
  for (CDynamicVolume* piece : Walk(nullptr)) {
    if (!Valid(piece) || piece == this) continue;
    char label[sizeof info->VolumeLabel] = {};
    // Works on a copy, so info stays unchanged for the next piece; the last byte stays zero as the
    // terminator. Each copy is then fitted to the piece's own file-system type.
    std::memcpy(label, info->VolumeLabel, sizeof label - 1);
    CorrectLabelSize(piece->m_info.FSType, label);
    std::memset(piece->m_label, 0, sizeof piece->m_label);
    std::memcpy(piece->m_label, label, sizeof piece->m_label);
    piece->m_labelRead = 1;
    std::memcpy(piece->m_info.VolumeLabel, label, sizeof piece->m_info.VolumeLabel);
    // The label lives in three places, m_label, m_info and the file system's record, and all must
    // agree.
    if (piece->m_fileSystem)
      std::memcpy(piece->m_fileSystem->Record().VolumeLabel, label,
                  sizeof piece->m_info.VolumeLabel);
  }
  return rc;
}

void CDynamicVolume::MarkUnformatted() {
  for (CDynamicVolume* piece : Walk(nullptr)) {
    if (!Valid(piece)) continue;
    // The cleared bit is what marks the piece as unformatted; type 0 alone would read as FAT16.
    piece->m_info.stateFlags = uint64_t(piece->m_info.stateFlags) & ~PINFO_FORMATTED;
    piece->m_info.FSType = 0;
    // Pointers to the old file-system object end here. If the new one cannot be allocated the
    // member stays null, which is why the other methods test it before use.
    delete piece->m_fileSystem;
    piece->m_fileSystem = new (std::nothrow) CFileSystem(piece);
    if (!piece->m_fileSystem) piece->m_lastError = JRV_E_NO_MEMORY;
  }
}
