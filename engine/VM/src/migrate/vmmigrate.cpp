// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/migrate/vmmigrate.h"

#include <cstring>

#include "engine/VM/src/base/vmfactory.h"
#include "engine/VM/src/base/vmpath.h"
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// Engine OS bits from VMOS `from` to `to`: bit k stands for VMOS k + 1.
constexpr uint32_t OsBits(uint32_t from, uint32_t to) {
  uint32_t bits = 0;
  for (uint32_t v = from; v <= to; ++v) bits |= 1u << (v - 1);
  return bits;
}

struct VmwareVersionRow {
  uint32_t configVersion;
  uint32_t hwVersion;
  uint32_t unknownOs;  // engine OS bits the hardware version does not know
};
const VmwareVersionRow g_VMXVMWare[8] = {
    {7, 3, OsBits(4, 4) | OsBits(6, 22)},
    {8, 4, OsBits(11, 22)},
    {8, 6, OsBits(11, 22)},
    {8, 7, OsBits(11, 22)},
    {8, 7, OsBits(14, 22)},
    {8, 7, OsBits(14, 22)},
    {8, 9, 0},
    {8, 10, 0},
};
constexpr uint32_t kVmwareRows = 8;
constexpr uint32_t kEngineOsCount = 22;

// The Hyper-V export's base machine id {1C411108-5564-C848-809A-AFB8E6847552}
// as it lies in memory.
const uint8_t h_guid[16] = {0x08, 0x11, 0x41, 0x1C, 0x64, 0x55, 0x48, 0xC8,
                            0x80, 0x9A, 0xAF, 0xB8, 0xE6, 0x84, 0x75, 0x52};

constexpr uint64_t kDiskRounding = 65536;

// One device to create: its description, the handle it gets, its parent
// and how many devices were placed under it.
struct PlanElement {
  DeviceInfo info;
  uint32_t handle;
  uint32_t parent;  // index into the plan; kNoIndex for none
  uint32_t children;
  char* path;  // the image path relative to the folder, ours
};

DeviceSubType IdeSubType(uint32_t model) {
  if (model == 2) return DeviceSubType::piix4;
  if (model == 4) return DeviceSubType::ich6;
  return DeviceSubType::piix3;
}

DeviceSubType ScsiSubType(uint32_t model) {
  if (model == 2) return DeviceSubType::lsiLogic;
  if (model == 4) return DeviceSubType::lsiLogicSas;
  if (model == 8) return DeviceSubType::paravirtualScsi;
  return DeviceSubType::busLogic;
}

DeviceSubType NetworkSubType(uint32_t model) {
  if (model == 1) return DeviceSubType::vlance;
  if (model == 2) return DeviceSubType::vmxnet;
  if (model == 4) return DeviceSubType::e1000;
  if (model == 16) return DeviceSubType::e10000;
  return DeviceSubType::pcnet32;
}

ConnectionType Connection(uint32_t value) {
  if (value == 1) return ConnectionType::bridged;
  if (value == 2) return ConnectionType::hostOnly;
  if (value == 4) return ConnectionType::nat;
  return ConnectionType::notConnected;
}

DiskType ContainerDiskType(uint32_t container, uint32_t target) {
  if (container == 4) return DiskType::vhd;
  if (container == 6) return DiskType::vdi;
  if (container == 3 && target == kTargetVmwareEsxOvf) return DiskType::vmdkStreamOptimized;
  return DiskType::vmdk;
}

VMOS GuestOs(const MigratedSystem& system) {
  uint32_t os = 0;
  for (uint32_t k = 0; k < kEngineOsCount; ++k)
    if (system.osBit == 1u << k) os = k + 1;
  if (system.target == kTargetVmwareWorkstation && system.targetIndex < kVmwareRows &&
      (g_VMXVMWare[system.targetIndex].unknownOs & system.osBit))
    os = 0;
  if (system.target == kTargetVmwareEsxOvf && system.targetIndex == 0) {
    // The OVF appliance's first version knows Vista as the newest system.
    constexpr uint32_t toVista =
        OsBits(9, 9) | OsBits(11, 11) | OsBits(14, 14) | OsBits(17, 17) | OsBits(20, 20);
    constexpr uint32_t toVista64 =
        OsBits(10, 10) | OsBits(12, 13) | OsBits(15, 15) | OsBits(18, 19) | OsBits(21, 22);
    if (os && (toVista & (1u << (os - 1)))) os = static_cast<uint32_t>(VMOS::winVista);
    if (os && (toVista64 & (1u << (os - 1)))) os = static_cast<uint32_t>(VMOS::winVista64);
  }
  return static_cast<VMOS>(os);
}

// The working state of one build.
class Migration {
 public:
  Migration(const MigratedSystem& system, OMVL::CLog* log, OMVL::CMemoryManager* mem)
      : m_system(system), m_log(log), m_mem(mem) {}
  ~Migration();

  uint32_t Plan(bool noCdrom);
  uint32_t Build(OMVL::IFileIo* files, VMConfig** out);

 private:
  uint32_t CopyFolder();
  uint32_t MapDevice(uint32_t index);
  uint32_t RelativeImagePath(const char* image, char** path);
  // The first IDE controller with room from the cursor on; kNoIndex none.
  uint32_t IdeWithRoom() const;
  void Place(uint32_t element, uint32_t wanted);
  uint32_t FormatInfo(VMFormatInfo* info) const;
  uint32_t CreateDevices(VMConfig* config);
  uint32_t SetMachine(VMConfig* config);

  const MigratedSystem& m_system;
  OMVL::CLog* m_log;
  OMVL::CMemoryManager* m_mem;
  char* m_folder = nullptr;
  PlanElement* m_plan = nullptr;
  uint32_t m_count = 0;    // elements in the plan
  uint32_t m_placing = 0;  // request devices and added controllers
  uint32_t m_perIde = 2;   // devices one IDE controller holds
  uint32_t m_cursor = 0;
  uint32_t m_processors = 0;
  uint32_t m_processorModel = 0;
  uint32_t m_memoryMb = 0;
  bool m_hasProcessor = false;
  bool m_hasMemory = false;
};

Migration::~Migration() {
  if (m_plan) {
    for (uint32_t i = 0; i < m_count; ++i)
      if (m_plan[i].path) m_mem->Free(m_plan[i].path);
    m_mem->Free(m_plan);
  }
  if (m_folder) m_mem->Free(m_folder);
}

// The folder with '/' separators and one at its end, the base of the
// image paths; a network path keeps its two leading backslashes.
uint32_t Migration::CopyFolder() {
  const char* folder = m_system.folder ? m_system.folder : "";
  const uint32_t n = Strlen(folder);
  m_folder = static_cast<char*>(m_mem->Malloc(uint64_t{n} + 2));
  if (!m_folder) return Report(m_log, VM_E_NO_MEMORY);
  Strcpy(m_folder, folder);
  const uint32_t keep = (n >= 2 && folder[0] == '\\' && folder[1] == '\\') ? 2 : 0;
  ReplaceChars(m_folder + keep, n - keep, '\\', '/');
  if (n > 0 && m_folder[n - 1] != '/') {
    m_folder[n] = '/';
    m_folder[n + 1] = 0;
  }
  return VM_OK;
}

uint32_t Migration::RelativeImagePath(const char* image, char** path) {
  const uint32_t n = FullPathToRelative(image, m_folder, nullptr, 0, false, '\\');
  *path = static_cast<char*>(m_mem->Malloc(uint64_t{n} + 1));
  if (!*path) return Report(m_log, VM_E_NO_MEMORY);
  const uint32_t written = FullPathToRelative(image, m_folder, *path, n, false, '\\');
  (*path)[written] = 0;
  return VM_OK;
}

uint32_t Migration::MapDevice(uint32_t index) {
  const MigratedDevice& d = m_system.devices[index];
  PlanElement& e = m_plan[index];
  e.parent = kNoIndex;
  DeviceInfo& info = e.info;
  switch (d.kind) {
    case kMigratedProcessor:
      m_hasProcessor = true;
      m_processors = d.value;
      m_processorModel = d.model;
      return VM_OK;
    case kMigratedMemory:
      m_hasMemory = true;
      m_memoryMb = d.value;
      return VM_OK;
    case kMigratedIde:
      info.type = DeviceType::ideController;
      info.subType = IdeSubType(d.model);
      return VM_OK;
    case kMigratedScsi:
      info.type = DeviceType::scsiController;
      info.subType = ScsiSubType(d.model);
      return VM_OK;
    case kMigratedSata:
      info.type = DeviceType::sataController;
      info.subType = DeviceSubType::ahci;
      return VM_OK;
    case kMigratedNetwork:
      info.type = DeviceType::networkAdapter;
      info.subType = NetworkSubType(d.model);
      info.connection = Connection(d.value);
      return VM_OK;
    case kMigratedFloppy:
      info.type = DeviceType::floppy;
      info.subType = d.model == 1 ? DeviceSubType::i82078 : DeviceSubType::piix3;
      return VM_OK;
    case kMigratedDisk:
      info.type = DeviceType::hardDisk;
      info.diskId = d.diskId;
      info.capacity = (d.capacity + kDiskRounding - 1) / kDiskRounding * kDiskRounding;
      if (d.capacity > UINT64_MAX - kDiskRounding) info.capacity = d.capacity;  // no room to round
      info.diskType = ContainerDiskType(d.value, m_system.target);
      if (d.imagePath) {
        if (const uint32_t rc = RelativeImagePath(d.imagePath, &e.path)) return Report(m_log, rc);
        info.imagePath = e.path;
      }
      return VM_OK;
    case kMigratedCdrom:
      info.type = DeviceType::cdrom;
      return VM_OK;
    default:
      return Report(m_log, VM_E_INVALID);
  }
}

uint32_t Migration::IdeWithRoom() const {
  for (uint32_t i = m_cursor; i < m_placing; ++i)
    if (m_plan[i].info.type == DeviceType::ideController && m_plan[i].children < m_perIde) return i;
  return kNoIndex;
}

// Puts `element` under `wanted` (kNoIndex: an IDE controller with room);
// an IDE controller that is full passes the device on to the next one with
// room, and when none has room it stays where it was asked to be.
void Migration::Place(uint32_t element, uint32_t wanted) {
  uint32_t parent = wanted;
  const bool onIde = wanted == kNoIndex || m_plan[wanted].info.type == DeviceType::ideController;
  if (onIde) {
    if (wanted != kNoIndex && m_plan[wanted].children < m_perIde) {
      m_cursor = wanted;
    } else if (const uint32_t free = IdeWithRoom(); free != kNoIndex) {
      m_cursor = parent = free;
    }
  }
  m_plan[element].parent = parent;
  if (parent != kNoIndex) ++m_plan[parent].children;
}

uint32_t Migration::Plan(bool noCdrom) {
  const uint32_t n = m_system.deviceCount;
  if (n == 0 || !m_system.devices) return Report(m_log, VM_E_INVALID);
  if (const uint32_t rc = CopyFolder()) return Report(m_log, rc);
  m_perIde = m_system.writerType == kConfigVBox ? 4 : 2;

  uint32_t controllers = 0, lastModel = 0, onIde = 0;
  bool hasCdrom = false;
  for (uint32_t i = 0; i < n; ++i) {
    const MigratedDevice& d = m_system.devices[i];
    if (d.kind == kMigratedIde) {
      ++controllers;
      lastModel = d.model;
    }
    if (d.kind == kMigratedCdrom) hasCdrom = true;
    if (d.parent < n && m_system.devices[d.parent].kind == kMigratedIde) ++onIde;
  }
  if (!hasCdrom) ++onIde;  // the drive added below, or the one the caller left out
  const uint32_t needed = (onIde + m_perIde - 1) / m_perIde;
  const uint32_t added = needed > controllers ? needed - controllers : 0;
  m_placing = n + added;
  m_count = m_placing + (hasCdrom ? 0 : 1);

  m_plan = static_cast<PlanElement*>(m_mem->Malloc(uint64_t{m_count} * sizeof(PlanElement)));
  if (!m_plan) return Report(m_log, VM_E_NO_MEMORY);
  std::memset(static_cast<void*>(m_plan), 0, uint64_t{m_count} * sizeof(PlanElement));
  for (uint32_t i = 0; i < m_count; ++i) m_plan[i].parent = kNoIndex;
  for (uint32_t i = 0; i < n; ++i)
    if (const uint32_t rc = MapDevice(i)) return Report(m_log, rc);
  for (uint32_t i = n; i < m_placing; ++i) {
    m_plan[i].info.type = DeviceType::ideController;
    m_plan[i].info.subType = IdeSubType(lastModel);
  }
  for (uint32_t i = 0; i < n; ++i)
    if (m_system.devices[i].parent < n) Place(i, m_system.devices[i].parent);
  if (!hasCdrom && !noCdrom) {
    m_plan[m_count - 1].info.type = DeviceType::cdrom;
    Place(m_count - 1, kNoIndex);
  }
  return VM_OK;
}

uint32_t Migration::FormatInfo(VMFormatInfo* info) const {
  *info = VMFormatInfo{};
  const uint32_t target = m_system.target;
  const uint32_t index = m_system.targetIndex;
  switch (m_system.writerType) {
    case kConfigVmx:
      if (target == kTargetVmwareWorkstation && index < kVmwareRows) {
        info->word[0] = g_VMXVMWare[index].configVersion;
        info->word[1] = g_VMXVMWare[index].hwVersion;
      } else if (target == kTargetVmwareEsx) {
        info->word[0] = 8;
        info->word[1] = 7;
      }
      break;
    case kConfigVmc:
      if (target == kTargetVirtualPc) info->word[0] = index == 0 ? 1 : 2;
      if (target == kTargetVirtualServer) info->word[0] = 3;
      break;
    case kConfigOvf:
      info->word[0] = m_system.ovfVersion;
      if (target == kTargetVirtualBoxOvf) info->word[2] = 1;
      if (target == kTargetVmwareEsxOvf && index == 0) info->word[2] = 2;
      if (target == kTargetVmwareEsxOvf && index == 1) {
        info->word[2] = 3;
        info->word[1] = 1;
      }
      break;
    case kConfigHyperVExport: {
      uint8_t id[16];
      std::memcpy(id, h_guid, sizeof(id));
      uint32_t first = 0;
      std::memcpy(&first, id, 4);
      first ^= static_cast<uint32_t>(m_system.now);
      std::memcpy(id, &first, 4);
      for (uint32_t i = 1; i < sizeof(id); ++i) id[i] = static_cast<uint8_t>(id[i] + id[i - 1]);
      std::memcpy(info->word, id, sizeof(id));
      break;
    }
    case kConfigVBox:
      info->word[0] = m_processorModel == 4 ? 3 : 1;
      break;
    case kConfigHyperV:
      if (index > 2) return Report(m_log, VM_E_INVALID);
      info->word[0] = index + 1;
      break;
    default:
      break;
  }
  return VM_OK;
}

uint32_t Migration::CreateDevices(VMConfig* config) {
  for (;;) {
    bool pending = false, made = false;
    for (uint32_t i = 0; i < m_count; ++i) {
      PlanElement& e = m_plan[i];
      if (e.handle || e.info.type == DeviceType::none) continue;
      pending = true;
      uint32_t parent = 0;
      if (e.parent != kNoIndex) {
        parent = m_plan[e.parent].handle;
        if (!parent) continue;  // made in a later pass
      }
      if (const uint32_t rc = config->CreateDevice(parent, &e.info, &e.handle))
        return Report(m_log, rc);
      made = true;
    }
    if (!pending) return VM_OK;
    // A parent that is never made (the device itself, a cycle, a device
    // that is none): nothing more can be made.
    if (!made) return Report(m_log, VM_E_INVALID);
  }
}

uint32_t Migration::SetMachine(VMConfig* config) {
  // Without a processor or memory device the writer keeps its own default
  // rather than refusing the whole machine over a zero.
  if (m_hasProcessor)
    if (const uint32_t rc = config->SetProcessorsNumber(m_processors)) return Report(m_log, rc);
  if (m_hasMemory)
    if (const uint32_t rc = config->SetMemorySize(m_memoryMb)) return Report(m_log, rc);
  if (const uint32_t rc = config->EnableEFI((m_system.firmware & 1) != 0)) return Report(m_log, rc);
  const VMOS os = GuestOs(m_system);
  if (os != VMOS::other)
    if (const uint32_t rc = config->SetOS(os)) return Report(m_log, rc);
  return VM_OK;
}

uint32_t Migration::Build(OMVL::IFileIo* files, VMConfig** out) {
  VMConfig* config = nullptr;
  if (const uint32_t rc = CreateConfig(m_log, m_mem, files, m_system.writerType, &config))
    return Report(m_log, rc);
  VMFormatInfo format{};
  uint32_t rc = FormatInfo(&format);
  if (!rc) rc = config->SetFormatInfo(&format);
  if (!rc) rc = config->SetName(m_system.name);
  if (!rc) rc = CreateDevices(config);
  if (!rc) rc = SetMachine(config);
  if (rc) {
    config->Release();
    return Report(m_log, rc);
  }
  *out = config;
  return VM_OK;
}

}  // namespace

uint32_t CreateVMConfig(const MigratedSystem& system, OMVL::CLog* log, OMVL::CMemoryManager* mem,
                        OMVL::IFileIo* files, bool noCdrom, VMConfig** out) {
  if (!out) return Report(log, VM_E_INVALID);
  *out = nullptr;
  if (system.writerType == 0) return Report(log, VM_E_INVALID);
  Migration migration(system, log, mem);
  if (const uint32_t rc = migration.Plan(noCdrom)) return Report(log, rc);
  if (const uint32_t rc = migration.Build(files, out)) return Report(log, rc);
  return VM_OK;
}

uint32_t Target2HW(uint32_t target, uint32_t index) {
  if (target == kTargetVmwareWorkstation && index < kVmwareRows)
    return g_VMXVMWare[index].hwVersion;
  return 0;
}

void HW2Target(uint32_t hw, uint32_t* target, uint32_t* index) {
  *target = *index = 0;
  for (uint32_t i = 0; i < kVmwareRows; ++i) {
    if (g_VMXVMWare[i].hwVersion != hw) continue;
    *target = kTargetVmwareWorkstation;
    *index = i;
    return;
  }
}

}  // namespace VM
