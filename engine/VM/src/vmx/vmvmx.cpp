// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/vmx/vmvmx.h"

#include <cstring>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"
#include "engine/VM/src/vmx/vmxtables.h"

namespace VM {

namespace {

// Keeps a virtual machine in memory as a few scalar settings plus a linked list of device records,
// where controllers carry their own lists of drives. Values are checked as they enter through the
// setters; SetOS and SetProcessorsNumber judge them against the versions held at that moment, so
// SetFormatInfo has to come first. For a new device, CreateDeviceInternal decides the kind, place
// and number, CreateVMXDevice fills the record, and InsertVMXDevice links it. Callers hold devices
// as identifiers that carry the record's address. The size and write passes share one routine.
constexpr uint32_t kMaxMemoryMb = 8192;

// The record kind a device type makes; 0 for none.
uint32_t KindOf(DeviceType type) {
  switch (type) {
    case DeviceType::ideController:
      return static_cast<uint32_t>(VMX_device_ID::ide);
    case DeviceType::scsiController:
      return static_cast<uint32_t>(VMX_device_ID::scsi);
    case DeviceType::hardDisk:
    // Disks and CD-ROM drives share one kind and therefore one number sequence under a controller:
    // a disk numbered 0 is followed by a CD-ROM numbered 1.
    case DeviceType::cdrom:
      return static_cast<uint32_t>(VMX_device_ID::drive);
    case DeviceType::floppy:
      return static_cast<uint32_t>(VMX_device_ID::floppy);
    case DeviceType::networkAdapter:
      return static_cast<uint32_t>(VMX_device_ID::network);
    case DeviceType::serialPort:
      return static_cast<uint32_t>(VMX_device_ID::serial);
    case DeviceType::parallelPort:
      return static_cast<uint32_t>(VMX_device_ID::parallel);
    case DeviceType::usbController:
      return static_cast<uint32_t>(VMX_device_ID::usb);
    case DeviceType::sound:
      return static_cast<uint32_t>(VMX_device_ID::sound);
    default:
      return 0;
  }
}

bool IsController(const VMX_Device* d) {
  return d->kind == VMX_device_ID::ide || d->kind == VMX_device_ID::scsi;
}

// The identifier holds the record's address in its first bytes; the rest
// is zero.
void StoreReference(InternalID* id, VMX_Device* device) {
  static_assert(sizeof(device) <= sizeof(id->bytes));
  std::memset(id->bytes, 0, sizeof(id->bytes));
  std::memcpy(id->bytes, &device, sizeof(device));
}

// An identifier of zero bytes comes back as null, which is how StoreReference marks "no device".
// Any other value is good only while the record it points to exists.
VMX_Device* ReferenceOf(const InternalID* id) {
  VMX_Device* device = nullptr;
  std::memcpy(&device, id->bytes, sizeof(device));
  return device;
}

}  // namespace

bool IsVmxSafeValue(const char* text) {
  if (!IsWritableText(text)) return false;
  if (!text) return true;
  for (; *text; ++text) {
    // Where plain char is signed, UTF-8 bytes from 0x80 up would compare as negative and be
    // refused as control characters; the cast lets them through.
    const auto c = static_cast<unsigned char>(*text);
    if (c < 0x20 || c == 0x7F || c == '"' || c == '|') return false;
  }
  return true;
}

VmVMXMachine::VmVMXMachine(OMVL::CLog* log, OMVL::CMemoryManager* mem, OMVL::IFileIo* files)
    : VMConfigBase(log, mem, files) {
  internal_init();
}

// Overwrites the name and device pointers without freeing them, so it may run only on an object
// that owns nothing yet.
void VmVMXMachine::internal_init() {
  m_configVersion = m_hwVersion = m_productCompatibility = 0;
  m_memory = 0;
  m_name = nullptr;
  m_efi = false;
  m_processors = 1;
  m_guest = 0;
  m_devices = nullptr;
}

// Frees the record with its whole subtree and texts, but does not unlink it from the list it
// stands in; the caller has to do that first.
void VmVMXMachine::FreeDevice(VMX_Device* device) {
  while (VMX_Device* child = device->children) {
    // The list head moves on before the child is freed, since its `next` cannot be read
    // afterwards.
    device->children = child->next;
    FreeDevice(child);
  }
  if (device->path) m_mem->Free(device->path);
  if (device->vnet) m_mem->Free(device->vnet);
  m_mem->Free(device);
}

VmVMXMachine::~VmVMXMachine() {
  if (m_name) m_mem->Free(m_name);
  while (VMX_Device* d = m_devices) {
    m_devices = d->next;
    FreeDevice(d);
  }
}

bool VmVMXMachine::CopyText(const char* text, char** copy) {
  *copy = nullptr;
  // Null text counts as success with a null copy, so callers must test the result and not the
  // pointer.
  if (!text) return true;
  // The length is widened to 64 bits before the terminator is added, so the sum cannot wrap to
  // zero.
  const uint32_t n = Strlen(text);
  *copy = static_cast<char*>(m_mem->Malloc(uint64_t{n} + 1));
  if (!*copy) return false;
  Strcpy(*copy, text);
  return true;
}

uint32_t VmVMXMachine::SetName(const char* name) {
  // Null asks for the name of the current guest row, so the guest has to be set beforehand.
  if (!name) {
    const VmxGuestRow* row = FindGuest(m_guest);
    if (!row) return Report(m_log, VM_E_INVALID);
    name = row->name;
  }
  if (!IsVmxSafeValue(name)) return Report(m_log, VM_E_INVALID);
  // The copy is made before the old name goes, so that a failed copy
  // leaves the machine named as it was.
  char* copy = nullptr;
  if (!CopyText(name, &copy)) return Report(m_log, VM_E_NO_MEMORY);
  if (m_name) m_mem->Free(m_name);
  m_name = copy;
  return VM_OK;
}

uint32_t VmVMXMachine::SetProcessorsNumber(uint32_t count) {
  // Two processors need hardware version 4 or later. A machine fresh from InternalCreate has
  // version 2 and refuses them until SetFormatInfo raises it.
  if (count == 1 || (count == 2 && m_hwVersion >= 4)) {
    m_processors = count;
    return VM_OK;
  }
  return Report(m_log, VM_E_INVALID);
}

uint32_t VmVMXMachine::SetMemorySize(uint32_t megabytes) {
  if (megabytes == 0 || megabytes > kMaxMemoryMb) return Report(m_log, VM_E_INVALID);
  m_memory = megabytes;
  return VM_OK;
}

// An unlisted system, or one whose row needs a later configuration version, falls back to
// kGuestOther and still returns VM_OK. With version 6 set, a row whose lowest version is 7 gives
// kGuestOther.
uint32_t VmVMXMachine::SetOS(VMOS os) {
  m_guest = kGuestOther;
  for (const auto& row : a_stdOS) {
    if (row.system != static_cast<uint32_t>(os)) continue;
    if (m_configVersion >= row.lowestVersion) m_guest = row.guest;
    break;
  }
  return VM_OK;
}

// Answers from the stored guest, not from the value passed to SetOS, so after a fallback it gives
// the system of the kGuestOther row.
VMOS VmVMXMachine::GetOS() {
  const VmxGuestRow* row = FindGuest(m_guest);
  return static_cast<VMOS>(row ? row->system : 0);
}

uint32_t VmVMXMachine::EnableEFI(bool enable) {
  m_efi = enable;
  return VM_OK;
}

uint32_t VmVMXMachine::SetFormatInfo(const VMFormatInfo* info) {
  if (info) {
    m_configVersion = info->word[0];
    m_hwVersion = info->word[1];
  }
  return VM_OK;
}

void VmVMXMachine::GetFormatInfo(VMFormatInfo* info) {
  if (!info) return;
  info->word[0] = m_configVersion;
  info->word[1] = m_hwVersion;
}

uint32_t VmVMXMachine::InternalCreate() {
  m_configVersion = 6;
  m_hwVersion = 2;
  m_productCompatibility = 1;
  m_processors = 1;
  m_memory = 32;
  // Set before SetName(nullptr), which takes the default name from this guest's row.
  m_guest = kGuestOther;
  (void)SetName(nullptr);
  return VM_OK;
}

uint32_t VmVMXMachine::BuildConfigPath(const char* folder, char* buffer) {
  const uint32_t n = BuildDefaultFileName(folder, buffer);
  if (buffer) Strcpy(buffer + n, ".vmx");
  // The count leaves out the terminator: a 10-character base gives 14, and the buffer needs 15.
  return n + 4;
}

VMX_Device* VmVMXMachine::GetDeviceByInternalId(const InternalID* id) const {
  return id ? ReferenceOf(id) : nullptr;
}

bool VmVMXMachine::CompareInternalId(const InternalID* a, const InternalID* b) {
  return a && b && ReferenceOf(a) == ReferenceOf(b);
}

uint32_t VmVMXMachine::GetNumberOfDevicesInternal(const InternalID* parent) {
  VMX_Device* p = GetDeviceByInternalId(parent);
  // A given parent that holds no reference must not fall through to ListOf, which would take null
  // as the top-level list.
  if (parent && !p) return 0;
  uint32_t n = 0;
  for (VMX_Device* d = *ListOf(p); d; d = d->next) ++n;
  return n;
}

uint32_t VmVMXMachine::GetDeviceInternal(const InternalID* parent, uint32_t index,
                                         InternalID* out) {
  if (!out) return VM_OK;
  // Cleared first so that a failed look-up leaves a zero identifier. `out` must not be the same
  // object as `parent`, which is read only afterwards.
  StoreReference(out, nullptr);
  VMX_Device* p = GetDeviceByInternalId(parent);
  if (parent && !p) return Report(m_log, VM_E_INVALID);
  VMX_Device* d = *ListOf(p);
  for (uint32_t i = 0; d && i < index; ++i) d = d->next;
  // Not logged, unlike a bad parent, so callers can step the index upwards until this result ends
  // the walk.
  if (!d) return VM_E_INVALID;
  StoreReference(out, d);
  return VM_OK;
}

VMX_Device* VmVMXMachine::FindDevice(VMX_device_ID kind, uint32_t number,
                                     uint32_t childNumber) const {
  VMX_Device* found = m_devices;
  while (found && !(found->kind == kind && found->number == number)) found = found->next;
  // 0xFFFFFFFF as child number asks for the device itself; any other value is matched against its
  // children by number alone.
  if (!found || childNumber == 0xFFFFFFFF) return found;
  VMX_Device* child = found->children;
  while (child && child->number != childNumber) child = child->next;
  return child;
}

void VmVMXMachine::InsertVMXDevice(VMX_Device* parent, VMX_Device* device) {
  if (!device) return;
  VMX_Device** head = ListOf(parent);
  // After the last record of the same kind with a smaller number; at the
  // head when there is none.
  VMX_Device* after = nullptr;
  // Only records of the same kind steer the place. With floppy 0 and IDE 0 in the list, IDE 1 goes
  // after IDE 0, while a first SCSI 0 goes to the head.
  for (VMX_Device* d = *head; d; d = d->next)
    if (d->kind == device->kind && d->number < device->number) after = d;
  device->prev = after;
  device->next = after ? after->next : *head;
  if (device->next) device->next->prev = device;
  if (after)
    after->next = device;
  else
    *head = device;
}

// With `insert` false the record stays outside the machine's lists and belongs to the caller.
// `present` is left at 0 for the caller to set.
uint32_t VmVMXMachine::CreateVMXDevice(VMX_Device* parent, VMX_device_ID kind,
                                       const DeviceInfo* info, uint32_t number, VMX_Device** out,
                                       bool insert) {
  if (!out || !info) return Report(m_log, VM_E_INVALID);
  *out = nullptr;
  const auto k = static_cast<uint32_t>(kind);
  if (k < 1 || k > 10) return Report(m_log, VM_E_VMX_DEVICE_TYPE);
  auto* d = static_cast<VMX_Device*>(m_mem->Malloc(sizeof(VMX_Device)));
  if (!d) return Report(m_log, VM_E_NO_MEMORY);
  // FreeDevice relies on the zeroed children and text pointers when a copy fails below.
  m_mem->Memset(d, 0, sizeof(VMX_Device));
  d->allocatedSize = sizeof(VMX_Device);
  d->kind = kind;
  d->number = number;
  d->startConnected = 1;
  const bool hostDevice = (info->flags & kHostDevice) != 0;
  const bool autoDetect = (info->flags & kAutoDetect) != 0;
  bool copied = true;
  switch (kind) {
    case VMX_device_ID::floppy:
      copied = CopyText(info->imagePath, &d->path);
      d->fileType = hostDevice ? 1 : 2;
      d->autoDetect = autoDetect ? 1 : 0;
      break;
    case VMX_device_ID::network: {
      const auto c = static_cast<uint32_t>(info->connection);
      // Connection values outside 1 to 3 are stored as 0.
      d->connectionType = c >= 1 && c <= 3 ? c : 0;
      d->virtualDev = info->subType == DeviceSubType::e1000 ? 3 : 2;
      break;
    }
    case VMX_device_ID::usb:
      d->noAutoConnect = (info->flags & kUsbNoAutoConnect) ? 1 : 0;
      break;
    case VMX_device_ID::serial:
      copied = CopyText(info->imagePath, &d->path);
      d->fileType = info->portBacking >= 1 && info->portBacking <= 3 ? info->portBacking : 0;
      d->endPoint = 2;
      break;
    case VMX_device_ID::parallel:
      copied = CopyText(info->imagePath, &d->path);
      d->fileType = hostDevice ? 1 : 2;
      break;
    case VMX_device_ID::scsi:
      d->virtualDev = info->subType == DeviceSubType::lsiLogic          ? 5
                      : info->subType == DeviceSubType::lsiLogicSas     ? 6
                      : info->subType == DeviceSubType::paravirtualScsi ? 7
                                                                        : 4;
      break;
    case VMX_device_ID::drive:
      copied = CopyText(info->imagePath, &d->path);
      d->flag = autoDetect ? 1 : 0;
      // A hard disk is 5 with or without a path. For other drives the path decides: none gives 3,
      // a host device 2, an image file 4.
      if (info->type == DeviceType::hardDisk)
        d->deviceType = 5;
      else if (info->imagePath)
        d->deviceType = hostDevice ? 2 : 4;
      else
        d->deviceType = 3;
      break;
    default:
      break;
  }
  if (!copied) {
    // The record is not linked yet, so it can be freed directly.
    FreeDevice(d);
    return Report(m_log, VM_E_NO_MEMORY);
  }
  *out = d;
  if (insert) InsertVMXDevice(parent, d);
  return VM_OK;
}

uint32_t VmVMXMachine::CreateDeviceInternal(const InternalID* parentId, const DeviceInfo* info,
                                            InternalID* out) {
  if (out) StoreReference(out, nullptr);
  if (!info) return Report(m_log, VM_E_INVALID);
  VMX_Device* parent = nullptr;
  if (parentId && !(parent = GetDeviceByInternalId(parentId))) return Report(m_log, VM_E_INVALID);
  const uint32_t k = KindOf(info->type);
  if (k == 0) return VM_E_VMX_DEVICE_TYPE;  // not reported: the caller learns it from the code
  const auto kind = static_cast<VMX_device_ID>(k);
  // The file is written from the top-level list and from the controllers'
  // lists of drives only: a device anywhere else would vanish from the
  // machine while Save reported success, so it is refused instead.
  const bool isDrive = kind == VMX_device_ID::drive;
  // Drives need a controller as parent, and all other kinds need no parent: an IDE controller
  // under a SCSI one is refused, as is a disk at the top level.
  if (parent ? (!IsController(parent) || !isDrive) : isDrive)
    return Report(m_log, VM_E_DEVICE_REFUSED);
  if (!IsVmxSafeValue(info->imagePath)) return Report(m_log, VM_E_INVALID);
  uint32_t number = 0;
  // Takes one more than the highest number of this kind in the list and does not fill gaps: 0 and
  // 2 give 3, an empty list gives 0.
  for (VMX_Device* d = *ListOf(parent); d; d = d->next)
    if (d->kind == kind && d->number + 1 > number) number = d->number + 1;
  // A number other than 0 means one is already there, and a machine takes a single sound device
  // and a single USB controller.
  if ((kind == VMX_device_ID::sound || kind == VMX_device_ID::usb) && number != 0)
    return Report(m_log, VM_E_DEVICE_LIMIT);
  VMX_Device* device = nullptr;
  if (const uint32_t rc = CreateVMXDevice(parent, kind, info, number, &device, true))
    return Report(m_log, rc);
  device->present = 1;
  if (out) StoreReference(out, device);
  return VM_OK;
}

uint32_t VmVMXMachine::InternalCalcSize(uint64_t& size) {
  return InternalCalcSizeWrite(false, nullptr, &size);
}

uint32_t VmVMXMachine::InternalWrite(OMVL::IFile* file, uint64_t size) {
  // `size` must be the result of the size pass; the routine gets the address of this local copy,
  // so the caller's value stays unchanged.
  return InternalCalcSizeWrite(true, file, &size);
}

}  // namespace VM
