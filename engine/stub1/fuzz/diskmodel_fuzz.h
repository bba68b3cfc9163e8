// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's disk model over a fuzz input, for the targets of what the
// engine reads from a disk at every start: the input's image
// (testsupport/fuzz/fuzzimage.h) as a whole disk, through the
// partition-table library into a computer's disks, partitions and free
// blocks as a scan builds them (without the file systems), under a bare
// manager whose engine folder is the run's private folder.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "testsupport/fuzz/fuzzblock.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace diskmodelfuzz {

// Disks up to 64 MiB: a first track, a GPT and a tail area all fit.
inline constexpr uint64_t kMaxSectors = (64ull << 20) / 512;

// The input's image as a whole disk that answers the disk control codes
// the partition-table library sends.
class Disk final : public vxfuzz::SparseBlock<FDISK::CDiskRWBlock> {
 public:
  explicit Disk(vxfuzz::SparseImage* image) : SparseBlock(image, 512, false) {
    std::memset(&m_info, 0, sizeof m_info);
    m_info.TotalSectors = image->bytes() / 512;
    m_info.BytesPerSector = 512;
    m_info.TracksPerCylinder = 255;
    m_info.SectorsPerTrack = 63;
    m_info.Cylinders = m_info.TotalSectors / (255 * 63);
    m_info.MediaType = FDISK::DISK_MEDIA_FIXED;
  }
  void Destroy() override {}
  void SetReadWriteMode(bool) override {}
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out, uint32_t outLength,
                 uint32_t* returned) override {
    switch (code) {
      case FDISK::DISKRW_IOCTL_NEW_DISK_ID:
        // Fixed bytes: a run depends on its input only.
        if (!out || outLength < 16) return OMVL::OMVL_E_BAD_PARAMETER;
        for (int i = 0; i < 16; ++i) static_cast<uint8_t*>(out)[i] = uint8_t(0x40 + ++m_ids + i);
        if (returned) *returned = 16;
        return 0;
      case FDISK::DISKRW_IOCTL_DISK_INFORMATION:
        if (!out || outLength < sizeof m_info) return OMVL::OMVL_E_BUFFER_TOO_SMALL;
        std::memcpy(out, &m_info, sizeof m_info);
        if (returned) *returned = sizeof m_info;
        return 0;
      case FDISK::DISKRW_IOCTL_REREAD_PARTITIONS:
        return 0;
      default:
        return OMVL::OMVL_E_NOT_SUPPORTED;
    }
  }

 private:
  FDISK::DISK_INFORMATION m_info;
  uint32_t m_ids = 0;
};

// The bare manager the model hangs from.
class Manager final : public CStubMan {
 public:
  Manager() : CStubMan(nullptr) {}
};

// The engine's walk of the item tree below the computer item, without the
// file systems: the disks, their partitions and their free blocks.
inline JRV_STATUS Walk(FDISK::IFDiskItem* item, CBaseObj* parent, CComputer* comp,
                       FDISK::IFDiskManager* manager) {
  for (; item; item = item->GetNext()) {
    FDISK::FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    if (item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
      return JRV_E_INTERNAL;
    JRV_STATUS rc = JRV_OK;
    switch (static_cast<uint32_t>(info.Type)) {
      case FDISK::FDISK_ITEM_MBR_DISK:
      case FDISK::FDISK_ITEM_GPT_DISK: {
        CDisk* disk = nullptr;
        rc = comp->AddDisk(item, &disk, manager);
        if (rc != JRV_OK || !CDisk::Valid(disk)) break;
        const bool mbr = info.Type == FDISK::FDISK_ITEM_MBR_DISK;
        if (!mbr || disk->AreMbrSlotsUsed()) rc = Walk(item->GetChild(), disk, comp, manager);
        if (rc == JRV_OK && mbr) rc = disk->TestDiskAsSuperFloppy();
        if (rc == JRV_OK) disk->SetupLogicalGeometry();
        if (rc == JRV_OK) rc = disk->CorrectPartitionsListEx();
        break;
      }
      case FDISK::FDISK_ITEM_MBR_PRIMARY:
      case FDISK::FDISK_ITEM_GPT_PARTITION:
        rc = static_cast<CDisk*>(parent)->AddPartition(item, nullptr);
        break;
      case FDISK::FDISK_ITEM_MBR_EXTENDED: {
        auto* disk = static_cast<CDisk*>(parent);
        rc = disk->AddPartition(item, nullptr);
        if (rc == JRV_OK) {
          if (CExtendedPartition* ext = disk->GetExtended())
            rc = Walk(item->GetChild(), ext, comp, manager);
        }
        break;
      }
      case FDISK::FDISK_ITEM_MBR_LOGICAL:
        rc = static_cast<CExtendedPartition*>(parent)->AddPartition(item, nullptr);
        break;
      default:
        break;
    }
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

// The model of one input's disk, torn down with it.
class Model {
 public:
  // name: the target's, for its private folder.
  Model(vxfuzz::SparseImage* image, const char* name) : m_disk(image) {
    static Manager* man = [name] {
      EngineSettings::StoreCurrentDirectory((vxfuzz::FuzzFolder(name) + "/").c_str());
      auto* m = new Manager;
      CStubMan::m_pMan = m;
      if (InitOMVL() != 0) std::abort();
      return m;
    }();
    m_man = man;
    FDISK::CDiskRWBlock* disks[] = {&m_disk};
    if (CreateFDisk(disks, 1, OMVL_GetMemoryManager(), &m_manager) != 0 || !m_manager) return;
    m_comp = new CComputer;
    m_comp->SetStubMan(m_man);
    if (m_man->AddTail(m_comp) != JRV_OK) {
      delete m_comp;
      m_comp = nullptr;
      return;
    }
    FDISK::IFDiskItem* root = m_manager->GetRootItem();
    m_built = root && Walk(root->GetChild(), m_comp, m_comp, m_manager) == JRV_OK;
  }
  ~Model() {
    if (m_comp) m_man->DeleteEntry(m_comp);
    if (m_manager) m_manager->Release();
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The disk as the model holds it; null when the input builds none.
  CDisk* disk() const { return m_built ? m_comp->GetDiskBySlot(0) : nullptr; }
  // The computer that holds it; null when the input builds none.
  CComputer* computer() const { return m_built ? m_comp : nullptr; }

 private:
  Disk m_disk;
  Manager* m_man = nullptr;
  FDISK::IFDiskManager* m_manager = nullptr;
  CComputer* m_comp = nullptr;
  bool m_built = false;
};

}  // namespace diskmodelfuzz
