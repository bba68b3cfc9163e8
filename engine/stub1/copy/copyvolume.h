// SPDX-License-Identifier: GPL-2.0-or-later
// CCopyVolume: a volume copied sector for sector onto another volume. Every
// used sector goes to the same sector number of the destination; free
// clusters are neither read nor written. The destination must be at least
// as large as the source's file system; the caller sizes and locks it.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/stub1/copy/jrvoperation.h"
#include "engine/stub1/copy/volumereader.h"

class CPartition;
class OMVLBasicMessagesHandler;
namespace OMVL {
class CRWBlock;
}

// The progress record's tag while a volume is copied ("PCPY").
inline constexpr uint32_t kRwStatTagCopyVolume = 0x50435059;

class CCopyVolume : public IJrvOperation {
 public:
  // units: the bytes of one source sector (the chunk buffer holds
  // CVolumeSequenceReader::kChunkSectors of them).
  CCopyVolume(CPartition* source, CPartition* destination, bool noLock, bool skipSystemFiles,
              uint32_t units);
  ~CCopyVolume() override;

  uint32_t Create() override;
  uint32_t Execute() override;
  uint32_t _CheckState() override;

 private:
  CPartition* m_source;
  CPartition* m_destination;
  std::unique_ptr<CVolumeSequenceReader> m_reader;
  OMVL::CRWBlock* m_target = nullptr;
  std::unique_ptr<OMVLBasicMessagesHandler> m_progress;
  bool m_skipSystemFiles;
  bool m_noLock;
  uint32_t m_units;
  uint32_t m_state = 0;
};
