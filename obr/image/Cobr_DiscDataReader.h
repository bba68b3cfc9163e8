// SPDX-License-Identifier: GPL-2.0-or-later
// The tracks of the disc in a recorder of the recording core, read block
// by block. The table of contents is read once, when the reader is made:
// a disc changed afterwards is not noticed.
#pragma once
#include "obr/ObrTocInfo.h"
#include "obr/image/Cobr_BaseDataReader.h"

class OBR_EXPORT Cobr_DiscDataReader : public Cobr_BaseDataReader {
 public:
  explicit Cobr_DiscDataReader(uint8_t device);

  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  uint32_t GetTrackSizeInLBs(uint32_t track) override;
  uint32_t GetTrackFirstLBA(uint32_t track) override;
  int IsDataTrack(uint32_t track) override;
  int GetTrackCount(uint32_t* count) override;

 protected:
  ~Cobr_DiscDataReader() override;

 private:
  // The entry of a 1-based track number, or null with the refusal traced.
  const _OBR_TOC_ENTRY* Entry(uint32_t track);
  uint32_t TrackCount() const;

  _OBR_TOC_INFO m_Toc{};
  uint8_t m_Device = 0;
};
