// SPDX-License-Identifier: GPL-2.0-or-later
// An open file of an NTFS volume: its unnamed data stream.
#pragma once
#include <memory>

#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"

namespace omvl {

class NtfsFile : public FsFile {
 public:
  static uint32_t Open(NtfsVolume* volume, NtfsInodeRef ref, bool forWrite,
                       std::unique_ptr<NtfsFile>* out);
  ~NtfsFile() override;

  uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override;
  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) override;
  uint64_t Size() const override;
  uint32_t SetSize(uint64_t size) override;
  uint32_t Flush() override;

  // The volume goes away: everything is written back and closed; later
  // calls answer OMVL_E_NO_VOLUME.
  void Detach();

 private:
  NtfsFile(NtfsVolume* volume, NtfsInodeRef ref, bool forWrite)
      : m_volume(volume), m_ref(std::move(ref)), m_forWrite(forWrite) {}
  void Touch();

  NtfsVolume* m_volume;
  NtfsInodeRef m_ref;
  ntfs_attr* m_na = nullptr;
  bool m_forWrite;
  bool m_touched = false;
};

}  // namespace omvl
