// SPDX-License-Identifier: GPL-2.0-or-later
// CBaseArchive: the archive interface through which an increment reaches
// its base and a base its increment without knowing their class. The
// engine calls these slots directly, so their order is part of the
// boundary: never reorder or insert slots.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"
#include "polder/archguid.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

class CNAFile;

namespace polder {

class CBaseArchive {
 public:
  CBaseArchive() = default;
  CBaseArchive(const CBaseArchive&) = delete;
  CBaseArchive& operator=(const CBaseArchive&) = delete;
  virtual ~CBaseArchive() = default;

  virtual JRV_STATUS OpenArchive(const archprms_* params, IMGHDR** headerOut, CBaseArchive* base,
                                 const ARCHIV_GUID* forbidden, uint32_t openMode) = 0;
  virtual CNAFile* CreateFile(imgref_* ref, uint8_t requestCode, JRV_STATUS* error,
                              uint32_t openMode) = 0;
  virtual JRV_STATUS SequenceReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                       uint32_t* countOut) = 0;
  virtual JRV_STATUS SequenceWriteBlock(imgblk_* header, const uint8_t* bitmap, const uint8_t* data,
                                        uint32_t* countOut) = 0;
  virtual CBaseArchive* GetBaseArchive() { return nullptr; }
  virtual JRV_STATUS ReadWriteSectorsFull(int32_t write, uint64_t sector, uint32_t count,
                                          uint8_t* buffer, uint32_t* countOut) = 0;
  virtual JRV_STATUS ReadHeader(IMGHDR** out) = 0;
  virtual JRV_STATUS DirectAccessInit() = 0;
  virtual JRV_STATUS DirectAccessLoadQFM(CNAFile* file) = 0;
  virtual JRV_STATUS DirectAccessSaveQFM(CNAFile* file) = 0;
  virtual archprms_* GetArchParams() = 0;
  virtual IMGHDR* GetRawHeader() = 0;
  virtual uint64_t GetImageGUID() = 0;
  virtual JRV_STATUS SetChild(CBaseArchive* increment) = 0;
  virtual void SetErrorFlag() { m_ErrorFlag = 1; }
  virtual JRV_STATUS DeleteArchive() { return JRV_OK; }

  bool HasErrorFlag() const { return m_ErrorFlag != 0; }

 protected:
  int32_t m_ErrorFlag = 0;
};

}  // namespace polder
