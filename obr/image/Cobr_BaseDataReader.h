// SPDX-License-Identifier: GPL-2.0-or-later
// Block access to the tracks of an existing recording (a disc, or an image
// file taken as a disc with one data track), so that a session can be
// imported into a new image. A data reader is shared by reference count:
// every content reader made from it holds one reference, and the reader
// destroys itself when the last one is released. The count is a plain
// integer: one thread builds and reads an image.
#pragma once
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "obr/os/Cobr_Base.h"

class OBR_EXPORT Cobr_BaseDataReader : public Cobr_Base {
 public:
  Cobr_BaseDataReader();

  // Reads block `lba` of the source (2048 bytes).
  virtual int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info);
  // Track numbers start at 1; an unknown track answers 0.
  virtual uint32_t GetTrackSizeInLBs(uint32_t track);
  virtual uint32_t GetTrackFirstLBA(uint32_t track);
  virtual int IsDataTrack(uint32_t track);
  virtual int GetTrackCount(uint32_t* count);

  int AddRef();
  // Destroys the reader when the count reaches 0, and answers the count.
  int Release();

 protected:
  // Only Release destroys a data reader.
  ~Cobr_BaseDataReader() override;

 private:
  int32_t m_References = 1;
};
