// SPDX-License-Identifier: GPL-2.0-or-later
// The UDF volume recognition sequence: BEA01, NSR02 or NSR03, TEA01 at
// image blocks 16 to 18, zeros up to block 31.
#pragma once
#include <cstdint>

#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_UDFFileSystem;

class OBR_EXPORT Cobr_UDFVolumeRecognitionDataSection : public Cobr_BaseDataSection {
 public:
  explicit Cobr_UDFVolumeRecognitionDataSection(Cobr_UDFFileSystem* owner);

  int Precalculate() override;
  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

 private:
  static void FormatBeginningExtendedAreaDescriptor(uint8_t* block);
  void FormatNsrDescriptor(uint8_t* block);
  static void FormatTerminatingExtendedAreaDescriptor(uint8_t* block);

  uint8_t m_BEA[OBR_LB_SIZE] = {};
  uint8_t m_NSR[OBR_LB_SIZE] = {};
  uint8_t m_TEA[OBR_LB_SIZE] = {};
};
