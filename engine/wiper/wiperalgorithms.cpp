// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/wiper/wiperalgorithms.h"

#include <memory>
#include <new>

#include "engine/wiper/wipemasks.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace WIPER {

using WIPEMASKS::CComplementMask;
using WIPEMASKS::CRandomMask;
using WIPEMASKS::CRepeatedMask;
using WIPEMASKS::IMaskBuilder;

namespace {

void Add(StageList& stages, IMaskBuilder* mask, uint32_t flags) {
  stages.addToTail(new CWipeStage(mask, flags));
}

uint32_t Info(_WIPE_ALGORITHM& info, uint32_t nameMessage, uint8_t verified, uint8_t passes) {
  info.name = getMessage(nameMessage);
  info.description = getMessage(nameMessage + 1);
  info.verifiedPasses = verified;
  info.passes = passes;
  info.nameMessage = nameMessage;
  return 0;
}

// The character of ids 0, 3 and 5: the low byte of the first value of a
// master seeded with the current second, so that it matches the first
// value of the random pass made in the same second.
uint8_t FirstCharacter(CRandomMask& master) {
  return static_cast<uint8_t>(master.GetRandomValue() & 0xFF);
}

// A random pass whose seed is the master's next value.
IMaskBuilder* FromMaster(CRandomMask& master) { return new CRandomMask(master.GetRandomValue()); }

void AddBytes(StageList& stages, uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t bytes[] = {a, b, c};
  Add(stages, new CRepeatedMask(bytes, 3), WIPE_STAGE_FILL);
}

}  // namespace

uint32_t CWiperUS_DoD::GetStages(StageList& stages) {
  std::unique_ptr<CRandomMask> master(new (std::nothrow) CRandomMask(0));
  if (!master) return JRV_E_NO_MEMORY;
  const uint8_t c = FirstCharacter(*master);
  Add(stages, new CRepeatedMask(c), WIPE_STAGE_FILL);
  Add(stages, new CRepeatedMask(static_cast<uint8_t>(~c)), WIPE_STAGE_FILL);
  Add(stages, new CRandomMask(0), WIPE_STAGE_FILL_VERIFY);
  return 0;
}

uint32_t CWiperUS_DoD::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1002, 1, 3);
}
uint32_t CWiperInfosec::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1008, 1, 3);
}

uint32_t CWiperUS_Navy::GetStages(StageList& stages) {
  Add(stages, new CRepeatedMask(static_cast<uint8_t>(0x55)), WIPE_STAGE_FILL_VERIFY);
  Add(stages, new CRepeatedMask(m_variant == MFM ? 0x7FFFFFFFu : 0x27FFFFFFu),
      WIPE_STAGE_FILL_VERIFY);
  Add(stages, new CRandomMask(0), WIPE_STAGE_FILL_VERIFY);
  return 0;
}

uint32_t CWiperUS_Navy::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, m_variant == MFM ? 1006 : 1004, 3, 3);
}

uint32_t CWiperGerVSlrR::GetStages(StageList& stages) {
  for (int i = 0; i < 3; ++i) {
    Add(stages, new CRepeatedMask(static_cast<uint8_t>(0x00)), WIPE_STAGE_FILL);
    Add(stages, new CRepeatedMask(static_cast<uint8_t>(0xFF)), WIPE_STAGE_FILL);
  }
  Add(stages, new CRepeatedMask(static_cast<uint8_t>(0xAA)), WIPE_STAGE_FILL_VERIFY);
  return 0;
}

uint32_t CWiperGerVSlrR::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1010, 1, 7);
}

uint32_t CWiperAustralianASCI::GetStages(StageList& stages) {
  std::unique_ptr<CRandomMask> master(new (std::nothrow) CRandomMask(0));
  if (!master) return JRV_E_NO_MEMORY;
  const uint8_t c = FirstCharacter(*master);
  const auto complement = static_cast<uint8_t>(~c);
  Add(stages, new CRepeatedMask(c), WIPE_STAGE_FILL_VERIFY);
  Add(stages, new CRepeatedMask(complement), WIPE_STAGE_FILL_VERIFY);
  Add(stages, new CRepeatedMask(c), WIPE_STAGE_FILL);
  Add(stages, new CRepeatedMask(complement), WIPE_STAGE_FILL);
  Add(stages, new CRandomMask(0), WIPE_STAGE_FILL);
  return 0;
}

uint32_t CWiperAustralianASCI::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1012, 2, 5);
}

uint32_t CWiperGOST::GetStages(StageList& stages) {
  Add(stages, new CRandomMask(0), WIPE_STAGE_FILL);
  return 0;
}

uint32_t CWiperGOST::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) { return Info(info, 1014, 0, 1); }

uint32_t CWiperGutmanns::GetStages(StageList& stages) {
  std::unique_ptr<CRandomMask> master(new (std::nothrow) CRandomMask(0));
  if (!master) return JRV_E_NO_MEMORY;
  for (int i = 0; i < 4; ++i) Add(stages, FromMaster(*master), WIPE_STAGE_FILL);
  Add(stages, new CRepeatedMask(static_cast<uint8_t>(0x55)), WIPE_STAGE_FILL);
  Add(stages, new CRepeatedMask(static_cast<uint8_t>(0xAA)), WIPE_STAGE_FILL);
  AddBytes(stages, 0x92, 0x49, 0x24);
  AddBytes(stages, 0x49, 0x24, 0x92);
  AddBytes(stages, 0x24, 0x92, 0x49);
  for (unsigned b = 0; b < 16; ++b)
    Add(stages, new CRepeatedMask(static_cast<uint8_t>(b * 0x11)), WIPE_STAGE_FILL);
  AddBytes(stages, 0x92, 0x49, 0x24);
  AddBytes(stages, 0x49, 0x24, 0x92);
  AddBytes(stages, 0x24, 0x92, 0x49);
  AddBytes(stages, 0x6D, 0xB6, 0xDB);
  AddBytes(stages, 0xB6, 0xDB, 0x6D);
  AddBytes(stages, 0xDB, 0x6D, 0xB6);
  for (int i = 0; i < 4; ++i) Add(stages, FromMaster(*master), WIPE_STAGE_FILL);
  return 0;
}

uint32_t CWiperGutmanns::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1016, 0, 35);
}

uint32_t CWiperSchneiers::GetStages(StageList& stages) {
  std::unique_ptr<CRandomMask> master(new (std::nothrow) CRandomMask(0));
  if (!master) return JRV_E_NO_MEMORY;
  Add(stages, new CRepeatedMask(0xFFFFFFFFu), WIPE_STAGE_FILL);
  Add(stages, new CRepeatedMask(0x00000000u), WIPE_STAGE_FILL);
  for (int i = 0; i < 5; ++i) Add(stages, FromMaster(*master), WIPE_STAGE_FILL);
  return 0;
}

uint32_t CWiperSchneiers::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1018, 0, 7);
}

uint32_t CWiperHalverns::GetStages(StageList& stages) {
  std::unique_ptr<CRandomMask> master(new (std::nothrow) CRandomMask(0));
  if (!master) return JRV_E_NO_MEMORY;
  Add(stages, FromMaster(*master), WIPE_STAGE_FILL);
  Add(stages, new CComplementMask(), WIPE_STAGE_FILL);
  Add(stages, FromMaster(*master), WIPE_STAGE_FILL);
  Add(stages, new CRepeatedMask(static_cast<uint8_t>(0xAA)), WIPE_STAGE_FILL_VERIFY);
  return 0;
}

uint32_t CWiperHalverns::GetWiperAlgorithmInfo(_WIPE_ALGORITHM& info) {
  return Info(info, 1020, 1, 4);
}

uint32_t CWiperCustom::Init(OMVL::CRWBlock* block, IWipeBitmap* bitmap, uint32_t patternCount,
                            const uint8_t* patterns, const uint32_t* passes,
                            uint8_t verifyPercent) {
  if (patternCount == 0 || !patterns || !passes) return JRV_E_BAD_PARAMETER;
  for (uint32_t i = 0; i < patternCount; ++i)
    for (uint32_t n = 0; n < passes[i]; ++n)
      Add(m_stages, new CRepeatedMask(patterns[i]), WIPE_STAGE_FILL);
  if (verifyPercent != 0)
    Add(m_stages, new CRepeatedMask(patterns[patternCount - 1]), WIPE_STAGE_VERIFY);
  return CWiper::Init(block, bitmap, verifyPercent);
}

uint32_t CWiperCustom::GetStages(StageList& stages) {
  m_stages.setNoDelete(true);
  for (auto it = m_stages.begin(); it.isValid(); it++) stages.addToTail(it.get());
  return 0;
}

uint32_t CWiperCustom::GetWiperAlgorithmInfo(_WIPE_ALGORITHM&) { return JRV_E_NOT_SUPPORTED; }

}  // namespace WIPER
