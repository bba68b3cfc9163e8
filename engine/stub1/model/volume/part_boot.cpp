// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the active (bootable) and hidden states of a table entry and
// the GPT attributes. Only the model changes; the disk writes the entries
// when it commits its layout.
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "mirel/mirel.h"
#include "prim/guid.h"

namespace {

// Basic data partitions carry their hidden state in GPT attribute bit 62.
constexpr uint64_t kGptAttrHidden = 1ull << 62;

// Questions of the activation changes, and their records.
constexpr uint32_t kWarnOtherActive = 64;
constexpr uint32_t kMsgMakeInactive = 31;

// 2: the type has no hidden form; 1: the visible form has bit 4 set;
// 0: the hidden form has bit 4 set.
int GetHideMode(uint8_t type) {
  switch (type & 0xEF) {
    case 0x00:
    case 0x05:
    case 0x0F:
    case 0x44:
    case 0x45:
    case 0xA7:
    case 0xA8:
    case 0xED:
      return 2;
    case 0x03:
    case 0x28:
    case 0x29:
    case 0x8F:
    case 0xCB:
    case 0xCE:
    case 0xEE:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

uint8_t CPartition::GetTypeHidden(uint8_t type) {
  switch (GetHideMode(type)) {
    case 1:
      return type & 0xEF;
    case 2:
      return type;
    default:
      return type | 0x10;
  }
}

uint8_t CPartition::GetTypeUnHidden(uint8_t type) {
  switch (GetHideMode(type)) {
    case 1:
      return type | 0x10;
    case 2:
      return type;
    default:
      return type & 0xEF;
  }
}

bool CPartition::IsHidden() {
  CDisk* disk = m_disk && CDisk::Valid(m_disk) ? m_disk : nullptr;
  if (disk && disk->IsGPT() && !disk->IsRetained()) {
    if (!prim::AreGUIDsEqual(&m_volumeTypeGuid, &GptType::BasicData)) return false;
    return (m_gptAttributes & kGptAttrHidden) != 0;
  }
  return IsHidden(GetType());
}

bool CPartition::IsHideEnable() { return GetHideMode(GetType()) != 2; }

JRV_STATUS CPartition::HidePartition() {
  if (!IsError()) SetType(GetTypeHidden(GetType()));
  return JRV_OK;
}

JRV_STATUS CPartition::UnHidePartition() {
  if (!IsError()) SetType(GetTypeUnHidden(GetType()));
  return JRV_OK;
}

JRV_STATUS CPartition::SetActivePartition(uint32_t active) {
  if (IsError()) return JRV_E_BAD_PARTITION_ID;
  uint64_t state = m_info.stateFlags;
  if (active) {
    m_params.flags |= PART_FLAG_BOOTABLE;
    state |= PINFO_BOOTABLE;
  } else {
    m_params.flags &= static_cast<uint8_t>(~PART_FLAG_BOOTABLE);
    state &= ~PINFO_BOOTABLE;
  }
  m_info.stateFlags = state;
  return JRV_OK;
}

JRV_STATUS CPartition::MakeBootable(int ask) {
  CDisk* disk = GetDisk();
  if (!disk) return GetLastError();
  if (ask && !IsWriteEnable() && disk->DoesContainPart(0, nullptr) && !IsBootable()) {
    uint32_t warning = kWarnOtherActive;
    if (CallCritAns(CRITANS_WARNING, &warning) == 0) return JRV_E_BROKEN_BY_USER;
  }
  m_params.flags |= PART_FLAG_BOOTABLE;
  return JRV_OK;
}

JRV_STATUS CPartition::MakeNotBootable(int ask) {
  const bool wasActive = IsBootable();
  CDisk* disk = GetDisk();
  if (!disk) return JRV_E_BAD_PARTITION_ID;
  m_params.flags &= static_cast<uint8_t>(~PART_FLAG_BOOTABLE);
  if (ask && !IsWriteEnable() && !disk->DoesContainPart(0, nullptr) && wasActive) {
    MESSAGE_BOX_QUESTION record{getMessage(kMsgMakeInactive), MESSAGE_BOX_YES_NO};
    if (CallCritAns(CRITANS_MESSAGE_BOX, &record) == 0) {
      m_params.flags |= PART_FLAG_BOOTABLE;
      return JRV_E_BROKEN_BY_USER;
    }
  }
  return JRV_OK;
}

JRV_STATUS CPartition::SetGPTAttributes(uint64_t attributes) {
  if (!IsGPT()) return JRV_E_INVALID_FOR_OBJECT;
  if (attributes != m_gptAttributes) m_gptAttributes = attributes;
  return JRV_OK;
}
