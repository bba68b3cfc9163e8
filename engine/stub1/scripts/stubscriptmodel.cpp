// SPDX-License-Identifier: GPL-2.0-or-later
// The statement writers' questions answered from the model (see
// stubscriptmodel.h).
#include "engine/stub1/scripts/stubscriptmodel.h"

#include <algorithm>
#include <cstddef>

#include "engine/api/actblocks_arcquery.h"

#include "engine/base/handles.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/passwordscramble.h"

uint32_t StubScriptModel::SectorSize(uint32_t diskNumber) const {
  if (!manager_) return 0;
  CDisk* disk = manager_->GetDiskByNumber(diskNumber);
  return disk ? disk->GetSectorSize() : 0;
}

JRV_STATUS StubScriptModel::UniqueDynamicVolume(const ObjID_tag& id, std::string* name,
                                                std::string* group) const {
  if (!manager_) return JRV_E_EXTENDED_NOT_FOUND;
  ObjID_tag copy = id;
  auto* volume = dynamic_cast<CDynamicVolume*>(
      CPartition::FromObject(manager_->GetObjByID(&copy, 0, nullptr)));
  if (!CDynamicVolume::Valid(volume) || !volume->IsDynamic() || !volume->IsVolumeUniqueByName())
    return JRV_E_INCOMPATIBLE_DATA;
  const char* n = volume->GetDynVolumeName();
  const char* g = volume->GetDynVolumeGroupName();
  if (!n || !g) return JRV_E_INCOMPATIBLE_DATA;
  *name = n;
  *group = g;
  return JRV_OK;
}

std::unique_ptr<CNAFile> StubScriptModel::OpenVolumeFiles(uint64_t partitionHandle) {
  CPartition* part = CPartition::FromObject(ObjectFromHandle(partitionHandle));
  return std::unique_ptr<CNAFile>(part ? CreateJrvOMVLFile(part, 0) : nullptr);
}

const t_Layout* StubScriptModel::Settings() const { return EngineSettings::GetLayout(); }

// The store gives a list's length only by its place: the first list
// registered under the identifier is the one.
const void* StubScriptModel::CustomList(uint64_t id, uint32_t* length) const {
  for (uint32_t i = 0, n = CustomListStore::GetCustomListCount(); i < n; ++i) {
    uint64_t listId = 0;
    const void* data = CustomListStore::GetCustomListAt(i, &listId, length);
    if (data && listId == id) return data;
  }
  *length = 0;
  return nullptr;
}

JRV_STATUS StubScriptModel::ScramblePassword(const std::string& password,
                                             std::string* scrambled) const {
  // The enciphered field keeps kScrambledPasswordChars characters: a
  // longer password would be cut.
  if (password.size() > kScrambledPasswordChars) return JRV_E_NOT_SUPPORTED;
  char field[kScrambledPasswordBytes] = {};
  password.copy(field, password.size());
  if (!EncryptDecryptPassword(field, sizeof field, PasswordTransform::scramble))
    return JRV_E_SYSTEM;
  *scrambled = field;
  return JRV_OK;
}

// The list a host gets from action 283, so that the recorder index a
// script names is the place a host finds in the same list. The room the
// block claims never reaches past its length.
JRV_STATUS StubScriptModel::RecorderList(void* block, uint32_t length) {
  constexpr uint32_t kCodesAt = offsetof(_OBR_DRIVE_LIST, codes);
  if (!block || length < sizeof(_OBR_DRIVE_LIST)) return JRV_E_BAD_PARAMETER;
  auto* list = static_cast<_OBR_DRIVE_LIST*>(block);
  auto count = static_cast<uint8_t>(std::min<uint32_t>(list->count, length - kCodesAt));
  const JRV_STATUS rc = OBR_GetDrives(static_cast<uint8_t*>(block) + kCodesAt, &count);
  list->count = count;
  return rc;
}
