// SPDX-License-Identifier: GPL-2.0-or-later
// The test machine of a boot test (vdarcsupp_boottest.h): the hypervisor's
// words, the guest code, the devices and the machine description.
#include <cstring>
#include <new>

#include "engine/api/vdbasicinfo.h"
#include "engine/boot/winversion.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_boottest.h"
#include "prim/byteorder.h"

namespace VD_ArcSupp {

// Turns a Windows detection word, a container type and a list of drives into the flat byte block
// that describes a virtual machine. The device builder fills a list through one append function,
// which owns the copying of paths and the numbering of drives. The description builder then reads
// that finished list twice, first to measure and then to write. Guest code and firmware choice are
// worked out separately from the same detection word and handed to the description builder as
// plain values. Nothing is kept between calls.
const char kVDBootTestName[] = "BootTest";

namespace boottestmachine {

// The Windows version classes of the detection word that the machine's
// sizes and firmware turn on.
constexpr uint32_t kClassSmallMachine = 7;  // below: 512 MiB and the older network card
constexpr uint32_t kClassUefi = 8;          // above: UEFI; this one only with 64 bits

constexpr uint32_t kMemorySmall = 512, kMemoryLarge = 1024;
constexpr uint32_t kNetworkOld = 8, kNetworkNew = 4;
constexpr uint32_t kIdeSubtype = 1, kProcessorSubtype = 1, kProcessorCount = 1;
constexpr uint32_t kNetworkCount = 1;

constexpr uint32_t kFirmwareUefi = 0x1, kFirmwareBios = 0x2;

// The fixed bytes of a description besides its devices and texts: the
// head, the text table's entry heads and the name's terminator and gap.
constexpr size_t kTextEntryExtra = sizeof(uint32_t) + 1;
constexpr size_t kNameExtra = 2;

struct GuestRow {
  uint32_t versionClass;
  uint32_t code32, code64;
};
constexpr GuestRow kGuests[] = {
    {4, 1, 1},       {5, 4, 8},        {6, 16, 32},         {7, 64, 128},
    {8, 1024, 2048}, {9, 8192, 16384}, {10, 65536, 131072},
};
// Serves each class without a row above, so a class 12 gets these codes, and so does one below 4.
constexpr GuestRow kNewestGuest = {11, 524288, 1048576};

// Keeps only the bits under kWinTypeMask; callers therefore test kWin64Bit on the full word, not
// on this result.
uint32_t VersionClass(uint32_t windowsWord) { return windowsWord & kWinTypeMask; }

}  // namespace boottestmachine

bool VD_ArcSupp_AddVmDeviceToList(PtrsList<VM_DEVICE>* list, uint32_t type, uint32_t first,
                                  uint32_t second, uint64_t size, const char* text,
                                  uint32_t* counter, uint32_t third) {
  if (!list) return false;
  std::unique_ptr<VM_DEVICE> entry(new (std::nothrow) VM_DEVICE);
  if (!entry) return false;
  entry->record.reset(new (std::nothrow) _VIRTUAL_MACHINE_DEVICE());
  if (!entry->record) return false;
  _VIRTUAL_MACHINE_DEVICE& r = *entry->record;
  r.type = type;
  r.subtype = first;
  r.parent = third;
  // For other types, such as the IDE controller, `second` is dropped and the record's value stays
  // as it was created.
  if (type == VDDEV_PROCESSOR || type == VDDEV_MEMORY || type == VDDEV_NETWORK ||
      type == VDDEV_HARDDISK)
    r.value = second;
  if (type == VDDEV_HARDDISK) {
    r.capacity = size;
    if (text) {
      const size_t n = std::strlen(text);
      entry->text.reset(new (std::nothrow) char[n + 1]);
      if (!entry->text) return false;
      std::memcpy(entry->text.get(), text, n + 1);
    }
    // The drive takes the counter's present value before it is raised, so drives sharing one
    // counter are numbered 0, 1, 2 in the order they are added.
    r.fileIndex = counter ? *counter : 0;
    if (counter) ++*counter;
  }
  // Ownership passes only after a successful append; on failure `entry` still frees the record and
  // the text.
  if (!list->addToTail(entry.get()).isValid()) return false;
  static_cast<void>(entry.release());  // the list holds it now
  return true;
}

bool VD_ArcSupp_BootTestWords(uint32_t hypervisorType, VDBootTestWords* out) {
  switch (hypervisorType) {
    case VD_CONTAINER_VHD:
    case VD_CONTAINER_VHDX:
      *out = {512, 2, 64};
      return true;
    case VD_CONTAINER_VMDK:
      *out = {1, 7, 1};
      return true;
    default:
      return false;
  }
}

uint32_t VD_ArcSupp_BootTestGuestCode(uint32_t windowsWord) {
  using namespace boottestmachine;
  const uint32_t c = VersionClass(windowsWord);
  const bool x64 = (windowsWord & kWin64Bit) != 0;
  // Class 10 with the 64-bit flag gives 131072, without it 65536.
  for (const GuestRow& row : kGuests)
    if (row.versionClass == c) return x64 ? row.code64 : row.code32;
  return x64 ? kNewestGuest.code64 : kNewestGuest.code32;
}

bool VD_ArcSupp_BootTestUefi(bool diskUefi, uint32_t windowsWord) {
  using namespace boottestmachine;
  const uint32_t c = VersionClass(windowsWord);
  // With a UEFI disk, class 8 needs the 64-bit flag while class 9 passes with or without it; a
  // disk that does not start by UEFI always gives false.
  return diskUefi && (c > kClassUefi || (c == kClassUefi && (windowsWord & kWin64Bit) != 0));
}

bool VD_ArcSupp_BootTestDevices(PtrsList<VM_DEVICE>* list, uint32_t hypervisorType,
                                uint32_t windowsWord, const std::vector<std::string>& paths,
                                const std::vector<uint64_t>& sizes) {
  using namespace boottestmachine;
  const bool small = VersionClass(windowsWord) < kClassSmallMachine;
  uint32_t texts = 0;
  // The controller goes in first, at position 0, and the drives below name 0 as their parent; the
  // remaining devices carry kVdNone32 instead. On a later failure the devices already appended
  // stay in the list.
  if (!VD_ArcSupp_AddVmDeviceToList(list, VDDEV_IDE, kIdeSubtype, 0, 0, nullptr, &texts, kVdNone32))
    return false;
  // A path and a size pair up by position; one without the other is left.
  for (size_t i = 0; i < paths.size() && i < sizes.size(); ++i)
    if (!VD_ArcSupp_AddVmDeviceToList(list, VDDEV_HARDDISK, 0, hypervisorType, sizes[i],
                                      paths[i].c_str(), &texts, 0))
      return false;
  return VD_ArcSupp_AddVmDeviceToList(list, VDDEV_PROCESSOR, kProcessorSubtype, kProcessorCount, 0,
                                      nullptr, &texts, kVdNone32) &&
         VD_ArcSupp_AddVmDeviceToList(list, VDDEV_MEMORY, 0, small ? kMemorySmall : kMemoryLarge, 0,
                                      nullptr, &texts, kVdNone32) &&
         VD_ArcSupp_AddVmDeviceToList(list, VDDEV_NETWORK, small ? kNetworkOld : kNetworkNew,
                                      kNetworkCount, 0, nullptr, &texts, kVdNone32);
}

std::vector<uint8_t> VD_ArcSupp_BootTestMachine(const PtrsList<VM_DEVICE>& devices,
                                                uint32_t guestCode, bool uefi) {
  using namespace boottestmachine;
  const size_t head = sizeof(_VIRTUAL_MACHINE_DESCRIPTION);
  const size_t recordBytes = sizeof(_VIRTUAL_MACHINE_DEVICE) * devices.getCount();
  size_t textBytes = 0;
  uint32_t texts = 0;
  // This test for an empty text must stay the same as the one in the writing loop, since the
  // buffer is sized from these sums and written without further bounds checks. Paths of 10 and 12
  // characters give 15 + 17 = 32 bytes and two texts.
  for (auto it = devices.begin(); it.isValid(); it++)
    if (it->text && it->text[0]) {
      textBytes += std::strlen(it->text.get()) + kTextEntryExtra;
      ++texts;
    }
  const size_t nameLength = std::strlen(kVDBootTestName);
  std::vector<uint8_t> out;
  try {
    out.assign(head + recordBytes + textBytes + nameLength + kNameExtra, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  auto* m = reinterpret_cast<_VIRTUAL_MACHINE_DESCRIPTION*>(out.data());
  m->osCode = guestCode;
  m->bootFlags = uefi ? kFirmwareUefi : kFirmwareBios;
  m->deviceCount = devices.getCount();
  // Offsets count from the end of the head, not from the start of the block, so the records begin
  // at 0.
  m->devicesOffset = 0;
  m->unused = texts;  // the number of texts in the table
  m->namesOffset = static_cast<uint32_t>(recordBytes);
  // The added 1 leaves a zero byte between the text table and the name: with 32 text bytes the
  // name starts at recordBytes + 33.
  m->nameOffset = static_cast<uint32_t>(recordBytes + textBytes + 1);
  uint8_t* record = out.data() + head;
  uint8_t* text = record + recordBytes;
  for (auto it = devices.begin(); it.isValid(); it++) {
    std::memcpy(record, it->record.get(), sizeof(_VIRTUAL_MACHINE_DEVICE));
    record += sizeof(_VIRTUAL_MACHINE_DEVICE);
    if (!it->text || !it->text[0]) continue;
    // The stored length includes the terminator, so a path of 10 characters is written as 11 and
    // takes 15 bytes with its length word.
    const size_t n = std::strlen(it->text.get()) + 1;
    le::put<uint32_t>(text, static_cast<uint32_t>(n));
    std::memcpy(text + sizeof(uint32_t), it->text.get(), n);
    text += sizeof(uint32_t) + n;
  }
  // Only the letters are copied; the zero fill of the buffer supplies the terminator.
  std::memcpy(out.data() + head + m->nameOffset, kVDBootTestName, nameLength);
  return out;
}

}  // namespace VD_ArcSupp
