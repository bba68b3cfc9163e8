// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/hv2012/hypervdevicetree.h"

#include <cstring>
#include <new>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// clang-format off
const DeviceDeclTemplate s_DeviceDeclTemplates[] = {
  {kHvEthernet,       1, "2fc216b0-d2e2-4967-9b6d-b8a5c9ca2778", "Synthetic Ethernet Port"},
  {kHvScsi,           1, "d422512d-2bf2-4752-809d-7b82b5fcb1b4", "Synthetic SCSI Controller"},
  {kHvMouse,          1, "58f75a6d-d949-4320-99e1-a2a2576d581c", "Microsoft Synthetic Mouse"},
  {kHvKeyboard,       1, "197f74e3-b84b-46de-8ae6-82f1cd181cdc", "Microsoft Synthetic Keyboard"},
  {kHvVideo,          1, "f3cf6965-e8d3-44a9-9b7d-a04245ea7525", "Microsoft Synthetic Video"},
  {kHvActivation,     1, "bc12c717-8898-4688-8ee4-2cd14894f8ea", "Microsoft Hyper-V Activation Component"},
  {kHvGuestInterface, 1, "6c09bb55-d683-4da0-8931-c9bf705f6480", "Microsoft Guest Interface Component"},
  {kHvHeartbeat,      1, "84eaae65-2f2e-45f5-9bb5-0e857dc8eb47", "Microsoft Heartbeat Component"},
  {kHvKvpExchange,    1, "2a34b1c2-fd73-4043-8a5b-dd2159bc743f", "Microsoft Key-Value Pair Exchange Component"},
  {kHvShutdown,       1, "9f8233ac-be49-4c79-8ee3-e7e1985b2077", "Microsoft Shutdown Component"},
  {kHvTimeSync,       1, "2497f4de-e9fa-4204-80e4-4b75c46419c0", "Microsoft Time Synchronization Component"},
  {kHvVss,            1, "5ced1297-4598-4915-a5fc-ad21bb4d02a4", "Microsoft VSS Component"},
  {kHvRdv,            1, "6c5addb9-a11a-4e8e-84cb-e6208201db63", "Microsoft RDV Component"},
};

struct VdevVersion {
  HyperVDeviceType type;
  int32_t version;
};
// Lookup is by equality, so a value with several bits set finds no row. kHvIde and kHvFloppy have
// a version here but no declaration above, and kHvDrive has neither.
const VdevVersion s_VdevsVersions[] = {
  {kHvEthernet, 256}, {kHvScsi, 256}, {kHvIde, 1280}, {kHvMouse, 512}, {kHvKeyboard, 256},
  {kHvVideo, 256}, {kHvActivation, 256}, {kHvGuestInterface, 256}, {kHvHeartbeat, 256},
  {kHvKvpExchange, 256}, {kHvShutdown, 256}, {kHvTimeSync, 256}, {kHvVss, 256}, {kHvRdv, 512},
  {kHvFloppy, 256},
};
// clang-format on

uint32_t PathWord(const InternalID* path, uint32_t index) {
  uint32_t word = 0;
  std::memcpy(&word, path->bytes + 4 * index, sizeof(word));
  return word;
}
void SetPathWord(InternalID* path, uint32_t index, uint32_t word) {
  std::memcpy(path->bytes + 4 * index, &word, sizeof(word));
}
// Three 32-bit words: the depth and kMaxDepth (2) slots. A greater kMaxDepth needs four more bytes
// here per level, or Compare and the clearing in ConstructDeviceId stop short.
constexpr uint32_t kPathBytes = 12;

}  // namespace

const DeviceDeclTemplate* FindDeviceDecl(HyperVDeviceType type) {
  for (const DeviceDeclTemplate& row : s_DeviceDeclTemplates)
    if (row.type == type) return &row;
  return nullptr;
}

// `result` is written only on a match, so the return code must be checked before it is used.
uint32_t GetVdevVersion(uint32_t /*configVersion*/, HyperVDeviceType type, int32_t& result) {
  for (const VdevVersion& row : s_VdevsVersions) {
    if (row.type != type) continue;
    result = row.version;
    return VM_OK;
  }
  return VM_E_NO_SUCH_DEVICE;
}

uint32_t Release(OMVL::CMemoryManager* mm, DriveParams& params) {
  if (!mm) return VM_E_INVALID;
  if (params.Path) mm->Free(params.Path);
  params.Path = nullptr;
  return VM_OK;
}

// The old path is freed first, so `params` must hold null or a path from the same manager, and
// `path` must not be the string `params` already owns. A null `path` succeeds and leaves none. If
// the allocation fails, the path is null and the old type stays.
uint32_t DeepCopy(OMVL::CMemoryManager* mm, DriveParams& params, DriveType type, const char* path) {
  if (const uint32_t rc = Release(mm, params)) return rc;
  if (path) {
    params.Path = static_cast<char*>(mm->Malloc(uint64_t{Strlen(path)} + 1));
    if (!params.Path) return VM_E_NO_MEMORY;
    Strcpy(params.Path, path);
  }
  params.Type = type;
  return VM_OK;
}

uint32_t DeepCopy(OMVL::CMemoryManager* mm, DriveParams& destination, const DriveParams& source) {
  return DeepCopy(mm, destination, source.Type, source.Path);
}

AbstractHypervDeviceInt::AbstractHypervDeviceInt(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                                                 const HyperVDeviceCreateParameters& params)
    : IHypervDeviceInt(log, mem) {
  m_FormatInfo.Type = params.Type;
  // Only a drive gets its own copy of the path. Other types take the parameters as they are,
  // pointer included, and the destructor leaves that pointer alone.
  if (params.Type != kHvDrive) {
    m_FormatInfo.Params = params.Params;
    return;
  }
  // A constructor has no return code, so a failed copy is logged and leaves the path null, which
  // CreateDevice then looks for.
  if (const uint32_t rc = DeepCopy(m_mem, m_FormatInfo.Params, params.Params)) Report(m_log, rc);
}

AbstractHypervDeviceInt::~AbstractHypervDeviceInt() {
  if (m_FormatInfo.Type != kHvDrive) return;
  if (const uint32_t rc = Release(m_mem, m_FormatInfo.Params)) Report(m_log, rc);
}

AbstractSetOfDevices::AbstractSetOfDevices(OMVL::CLog* log, OMVL::CMemoryManager* mem,
                                           IHypervDevicesTreeNode* parent, IHypervDeviceInt* device,
                                           uint32_t slots)
    : IHypervDevicesTreeNode(log, mem),
      m_NumberOfSlots(slots),
      m_ParentDevice(parent),
      m_DeviceManipulationInterface(device) {}

// Ends the whole subtree, since releasing a child runs this same destructor for its own children.
// ReleaseDevice is virtual, but a call from here reaches this class's version even when the object
// is of a derived class.
AbstractSetOfDevices::~AbstractSetOfDevices() {
  while (DeviceSlotEntry* entry = m_Devices) {
    m_Devices = entry->next;
    ReleaseDevice(entry->Device);
    m_mem->Free(entry);
  }
  DisposeObject(m_DeviceManipulationInterface);
}

uint32_t AbstractSetOfDevices::GetNumberOfConnectedDevices(int32_t mask) {
  const auto bits = static_cast<uint32_t>(mask);
  uint32_t count = 0;
  for (DeviceSlotEntry* e = m_Devices; e; e = e->next) {
    IHypervDeviceInt* device = e->Device->GetDeviceManipulationInterface();
    const HyperVDeviceType type = device ? device->GetType() : 0;
    // With mask 0x6 a SCSI child (0x2) counts and an IDE child (0x2000) does not. A mask of -1
    // lets all types through, and a child without a device has type 0, which passes any mask.
    if ((type & bits) == type) ++count;
  }
  return count;
}

uint32_t AbstractSetOfDevices::GetMinimalUnusedSlotId() const {
  if (m_Count >= m_NumberOfSlots) return m_NumberOfSlots;
  // Children in slots 0, 1 and 3 give 2. The loop ends because the test above leaves fewer
  // children than slots, so some number below the slot count is free.
  for (uint32_t slot = 0;; ++slot) {
    bool used = false;
    for (DeviceSlotEntry* e = m_Devices; e && !used; e = e->next) used = e->SlotId == slot;
    if (!used) return slot;
  }
}

IHypervDevicesTreeNode* AbstractSetOfDevices::InstantiateDevice(
    const HyperVDeviceCreateParameters& params) {
  auto* device = new (m_mem) AbstractHypervDeviceInt(m_log, m_mem, params);
  if (!device) return nullptr;
  // The new node takes over `device` and ends it in its destructor. Until the node exists, the
  // device is still this method's to delete.
  auto* node = new (m_mem) AbstractSetOfDevices(m_log, m_mem, this, device, kHvSlotsPerNode);
  if (!node) delete device;
  return node;
}

void AbstractSetOfDevices::ReleaseDevice(IHypervDevicesTreeNode* node) { DisposeObject(node); }

// The child is built completely before it is linked, so a failure leaves the list and the count
// unchanged. Both out parameters may be null. Slot 0 is a valid result as well as the initial
// value, so success shows in the return code alone.
uint32_t AbstractSetOfDevices::CreateDevice(const HyperVDeviceCreateParameters& params,
                                            uint32_t* slot, IHypervDevicesTreeNode** node) {
  uint32_t localSlot = 0;
  IHypervDevicesTreeNode* localNode = nullptr;
  if (!slot) slot = &localSlot;
  if (!node) node = &localNode;
  *slot = 0;
  *node = nullptr;
  if (m_Count >= m_NumberOfSlots) return Report(m_log, VM_E_INVALID);
  IHypervDevicesTreeNode* child = InstantiateDevice(params);
  if (!child) return Report(m_log, VM_E_INVALID);
  // A drive whose path could not be copied would be written without it.
  if (params.Type == kHvDrive && params.Params.Path) {
    HyperVDeviceFormatInfo kept;
    // This copies the structure, not the text: kept.Params.Path still belongs to the child and
    // must not be freed here.
    child->GetDeviceManipulationInterface()->GetFormatInfo(kept);
    if (!kept.Params.Path) {
      ReleaseDevice(child);
      return Report(m_log, VM_E_NO_MEMORY);
    }
  }
  const uint32_t free = GetMinimalUnusedSlotId();
  auto* entry = free < m_NumberOfSlots
                    ? static_cast<DeviceSlotEntry*>(AllocateFrom(m_mem, sizeof(DeviceSlotEntry)))
                    : nullptr;
  if (!entry) {
    ReleaseDevice(child);
    return Report(m_log, free < m_NumberOfSlots ? VM_E_NO_MEMORY : VM_E_INVALID);
  }
  *entry = {free, child, m_Devices};
  m_Devices = entry;
  ++m_Count;
  *slot = free;
  *node = child;
  return VM_OK;
}

uint32_t AbstractSetOfDevices::GetDevice(uint32_t slot, IHypervDevicesTreeNode** node) {
  if (node) *node = nullptr;
  for (DeviceSlotEntry* e = m_Devices; e; e = e->next) {
    if (e->SlotId != slot) continue;
    if (node) *node = e->Device;
    return VM_OK;
  }
  return Report(m_log, VM_E_NO_SUCH_DEVICE);
}

uint32_t AbstractSetOfDevices::GetChildSlotIdByPtr(IHypervDevicesTreeNode* child, uint32_t* slot) {
  for (DeviceSlotEntry* e = m_Devices; e; e = e->next) {
    if (e->Device != child) continue;
    if (slot) *slot = e->SlotId;
    return VM_OK;
  }
  return Report(m_log, VM_E_NO_SUCH_DEVICE);
}

uint32_t AbstractSetOfDevices::RemoveDevices(uint32_t slot) {
  // `link` addresses the pointer that leads to the current entry, m_Devices or some `next`, so
  // unlinking the first entry needs no special case.
  for (DeviceSlotEntry** link = &m_Devices; *link; link = &(*link)->next) {
    if ((*link)->SlotId != slot) continue;
    DeviceSlotEntry* entry = *link;
    *link = entry->next;
    ReleaseDevice(entry->Device);
    m_mem->Free(entry);
    --m_Count;
    return VM_OK;
  }
  return Report(m_log, VM_E_NO_SUCH_DEVICE);
}

namespace HyperVDevicesExtracter {

// Follows slot numbers down from the root: the words {2, 0, 3} lead to the root's child in slot 0,
// then to that node's child in slot 3. A null path or a depth of 0 gives the root. `node` is set
// only on success.
uint32_t ExtractDevice(OMVL::CMemoryManager* mm, IHypervDevicesTreeNode* root,
                       const InternalID* path, IHypervDevicesTreeNode** node) {
  if (!mm || !root || !node) return VM_E_INVALID;
  if (!path) {
    *node = root;
    return VM_OK;
  }
  const uint32_t depth = PathWord(path, 0);
  // The depth is bounded before it drives the loop, as a depth of 3 would read past the 12 path
  // bytes.
  if (depth > kMaxDepth) return VM_E_INVALID;
  IHypervDevicesTreeNode* current = root;
  for (uint32_t step = 1; step <= depth; ++step) {
    IHypervDevicesTreeNode* child = nullptr;
    if (const uint32_t rc = current->GetDevice(PathWord(path, step), &child)) return rc;
    if (!child) return VM_E_INVALID;
    current = child;
  }
  *node = current;
  return VM_OK;
}

uint32_t ConstructDeviceId(OMVL::CMemoryManager* mm, IHypervDevicesTreeNode* root,
                           IHypervDevicesTreeNode* node, InternalID* path) {
  if (!mm || !root || !node || !path) return VM_E_INVALID;
  mm->Memset(path->bytes, 0, kPathBytes);
  uint32_t depth = 0;
  // Counts the levels first, because the slots are found from the bottom up but stored from the
  // top down.
  for (IHypervDevicesTreeNode* n = node; n != root; n = n->GetParentDevice()) {
    if (!n) return VM_E_INVALID;  // a node that does not hang below `root`
    ++depth;
  }
  SetPathWord(path, 0, depth);
  if (depth > kMaxDepth) return VM_E_INVALID;
  IHypervDevicesTreeNode* current = node;
  for (uint32_t i = 0; i < depth; ++i) {
    IHypervDevicesTreeNode* parent = current->GetParentDevice();
    if (!parent) return VM_E_INVALID;
    uint32_t slot = 0;
    if (const uint32_t rc = parent->GetChildSlotIdByPtr(current, &slot)) return rc;
    // For a node in slot 3 below the root's slot 0, depth is 2: i = 0 stores 3 in word 2 and i = 1
    // stores 0 in word 1, giving {2, 0, 3}.
    SetPathWord(path, depth - i, slot);
    current = parent;
  }
  return VM_OK;
}

bool Compare(OMVL::CMemoryManager* mm, const InternalID* a, const InternalID* b) {
  if (!a || !b) return !a && !b;
  // Slot words beyond the depth are compared too, so equal paths match only if those words agree.
  // ConstructDeviceId zeroes them first.
  return mm->Memcmp(a->bytes, b->bytes, kPathBytes) == 0;
}

}  // namespace HyperVDevicesExtracter

}  // namespace VM
