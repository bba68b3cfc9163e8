// SPDX-License-Identifier: GPL-2.0-or-later
// The BCD store editor: opening a store, walking its objects' device
// elements, asking whether a partition has an entry, retargeting the
// entries of a partition that moved and removing the entries of one.
// Stores are outside data: every value's type and size is checked before
// its bytes are read, and device records are changed in place only inside
// values of at least their size.
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/boot/bcdprocess.h"

using namespace REGNT;

namespace bcd {

uint32_t Report(uint32_t code, unsigned line) {
  std::printf("BCD offline error 0x%x, line %u\n", code, line);
  std::fflush(stdout);
  return code;
}

std::string NameText(const void* name, bool wide, uint32_t length) {
  std::string out;
  const auto* b = static_cast<const uint8_t*>(name);
  if (!b) return out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t c = wide ? le::u16(b + 2 * i) : b[i];
    out += c > 0xFF ? '?' : static_cast<char>(c);
  }
  return out;
}

BcdDevice* DeviceIn(void* data, uint32_t size, t_RegType type, bool exact) {
  if (!data || type != REG_BINARY || size < sizeof(BcdDevice)) return nullptr;
  if (exact && size != sizeof(BcdDevice)) return nullptr;
  auto* bytes = static_cast<uint8_t*>(data);
  return reinterpret_cast<BcdDevice*>(size == sizeof(BcdDevice) ? bytes : bytes + kDevicePrefix);
}

bool MatchesMbr(const BcdDevice& d, uint32_t signature, uint64_t offset) {
  return d.partitionStyle == kBcdStyleMbr && le::u32(d.diskSignature) == signature &&
         le::u64(d.partitionOffset) == offset;
}

bool MatchesGpt(const BcdDevice& d, const _GUID& disk, const _GUID& partition) {
  return d.partitionStyle == kBcdStyleGpt && std::memcmp(d.diskSignature, &disk, 16) == 0 &&
         std::memcmp(d.partitionOffset, &partition, 16) == 0;
}

}  // namespace bcd

uint32_t GUIDtoString(const _GUID* guid, char* buffer, uint32_t size) {
  if (!guid || !buffer || size < 36) return 0;
  const auto* g = reinterpret_cast<const uint8_t*>(guid);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[3], g[2],
                g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14],
                g[15]);
  std::memcpy(buffer, text, 36);
  if (size > 36) buffer[36] = 0;
  return 36;
}

BcdDevice BcdMbrDevice(uint32_t signature, uint64_t offset) {
  BcdDevice d{};
  d.deviceType = kBcdDeviceType;
  d.dataSize = sizeof(BcdDevice) - 16;
  le::put<uint64_t>(d.partitionOffset, offset);
  d.partitionStyle = kBcdStyleMbr;
  le::put<uint32_t>(d.diskSignature, signature);
  return d;
}

BcdDevice BcdGptDevice(const _GUID& disk, const _GUID& partition) {
  BcdDevice d{};
  d.deviceType = kBcdDeviceType;
  d.dataSize = sizeof(BcdDevice) - 16;
  std::memcpy(d.partitionOffset, &partition, 16);
  d.partitionStyle = kBcdStyleGpt;
  std::memcpy(d.diskSignature, &disk, 16);
  return d;
}

uint32_t BcdProcess::Open(const char* store) {
  if (!store) return REG_E_BAD_ARGUMENT;
  auto* host = reinterpret_cast<RegApi*>(const_cast<char*>(store));
  uint32_t rc = RegInit(host, &m_hive, false);
  if (rc) {
    m_hive = nullptr;
    return rc;
  }
  return OpenRegKey(m_hive, nullptr, "Objects", false, 7, &m_objects);
}

uint32_t BcdProcess::Close() {
  if (!m_hive) return 0;
  const uint32_t rc = RegClose(m_hive);
  m_hive = nullptr;
  m_objects = nullptr;
  return rc;
}

namespace {

// The object's type from "Description"\"Type", 0 when it has none.
uint32_t ObjectType(HREG hive, HREGKEY object) {
  HREGKEY description = nullptr;
  if (OpenRegKey(hive, object, "Description", false, 11, &description)) return 0;
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (QueryRegValue(hive, description, "Type", false, 4, &data, &size, &type) ||
      type != REG_DWORD || size != 4 || !data)
    return 0;
  return le::u32(data);
}

uint32_t ObjectTypeOf(BCD_BOOT_TYPE type) {
  return type == kBcdBootLegacy ? kBcdObjLegacyLoader : kBcdObjWindowsLoader;
}

struct WalkFilter {
  int skipBootMgr = 0;
  BCD_BOOT_TYPE type = 0;
};

// Opening, walking and closing one store; the close's write-back failure
// is the walk's result when the walk itself succeeded.
uint32_t Walk(const char* store, BcdDeviceCallback callback, void* context, WalkFilter filter,
              uint32_t* changed) {
  BcdProcess process;
  uint32_t rc = process.Open(store);
  if (rc) return bcd::Report(rc, 101);
  HREG hive = process.m_hive;
  for (uint32_t index = 0;; ++index) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY object = nullptr;
    if (EnumRegKey(hive, process.m_objects, index, &name, &wide, &length, &object)) break;
    const std::string objectName = bcd::NameText(name, wide, length);
    const bool bootMgr = objectName == bcd::kBootMgr;
    if (bootMgr && filter.skipBootMgr) continue;
    if (filter.type && ObjectType(hive, object) != ObjectTypeOf(filter.type)) continue;
    HREGKEY elements = nullptr;
    if (OpenRegKey(hive, object, "Elements", false, 8, &elements)) continue;
    for (const char* element : bcd::kDeviceElements) {
      HREGKEY key = nullptr;
      if (OpenRegKey(hive, elements, element, false, 8, &key)) continue;
      void* data = nullptr;
      uint32_t size = 0;
      t_RegType type = REG_NONE;
      if (QueryRegValue(hive, key, "Element", false, 7, &data, &size, &type)) continue;
      BcdDevice* device = bcd::DeviceIn(data, size, type, filter.type != 0);
      if (!device) continue;
      logprintf("Found device %.*s\\Elements\\%s\n", static_cast<int>(objectName.size()),
                objectName.c_str(), element);
      if (device->partitionStyle != kBcdStyleGpt) {
        logprintf("  on Mbr disk 0x%x, start sector 0x%llx\n", le::u32(device->diskSignature),
                  static_cast<unsigned long long>(le::u64(device->partitionOffset) / 512));
      } else {
        char diskText[37], partText[37];
        _GUID disk, part;
        std::memcpy(&disk, device->diskSignature, 16);
        std::memcpy(&part, device->partitionOffset, 16);
        GUIDtoString(&disk, diskText, sizeof diskText);
        GUIDtoString(&part, partText, sizeof partText);
        logprintf("  on Gpt disk %s", diskText);
        logprintf(", part %s\n", partText);
      }
      if (callback && callback(device, context)) {
        if (!bootMgr && changed) ++*changed;
        SetRegDirty(hive, true);
      }
    }
  }
  rc = process.Close();
  return rc ? bcd::Report(rc, 102) : 0;
}

struct MbrIdentity {
  uint32_t signature;
  uint64_t offset;
  uint32_t found;
};
struct GptIdentity {
  _GUID disk;
  _GUID partition;
  uint32_t found;
};

int FindMbrBootDevice(BcdDevice* device, void* context) {
  auto* id = static_cast<MbrIdentity*>(context);
  if (bcd::MatchesMbr(*device, id->signature, id->offset)) ++id->found;
  return 0;
}

int FindGptBootDevice(BcdDevice* device, void* context) {
  auto* id = static_cast<GptIdentity*>(context);
  if (bcd::MatchesGpt(*device, id->disk, id->partition)) ++id->found;
  return 0;
}

struct UpdateRequest {
  bool mbr;
  uint32_t oldSignature, newSignature;
  uint64_t oldOffset, newOffset;
  _GUID oldDisk, newDisk, oldPartition, newPartition;
};

int UpdateBootDevice(BcdDevice* device, void* context) {
  const auto* r = static_cast<const UpdateRequest*>(context);
  if (r->mbr) {
    if (!bcd::MatchesMbr(*device, r->oldSignature, r->oldOffset)) return 0;
    le::put<uint64_t>(device->partitionOffset, r->newOffset);
    le::put<uint32_t>(device->diskSignature, r->newSignature);
    return 1;
  }
  if (!bcd::MatchesGpt(*device, r->oldDisk, r->oldPartition)) return 0;
  std::memcpy(device->partitionOffset, &r->newPartition, 16);
  std::memcpy(device->diskSignature, &r->newDisk, 16);
  return 1;
}

}  // namespace

uint32_t EnumerateBootDevices(const char* store, BcdDeviceCallback callback, void* context,
                              int skipBootMgr, BCD_BOOT_TYPE type, uint32_t* changed,
                              uint32_t* /*spare*/) {
  return Walk(store, callback, context, WalkFilter{skipBootMgr, type}, changed);
}

uint32_t BcdIsMbrPartitionIn(const char* store, uint32_t signature, uint64_t offset,
                             BCD_BOOT_TYPE type, int* exists) {
  MbrIdentity id{signature, offset, 0};
  const uint32_t rc = Walk(store, FindMbrBootDevice, &id, WalkFilter{1, type}, nullptr);
  if (exists) *exists = id.found ? 1 : 0;
  return rc;
}

uint32_t BcdIsGptPartitionIn(const char* store, const _GUID* disk, const _GUID* partition,
                             BCD_BOOT_TYPE type, int* exists) {
  if (!disk || !partition || !exists) return REG_E_BAD_ARGUMENT;
  GptIdentity id{*disk, *partition, 0};
  const uint32_t rc = Walk(store, FindGptBootDevice, &id, WalkFilter{1, type}, nullptr);
  *exists = id.found ? 1 : 0;
  return rc;
}

uint32_t BcdUpdateMbrBootEntry(const char* store, uint32_t oldSignature, uint32_t newSignature,
                               uint64_t oldOffset, uint64_t newOffset, uint32_t* updated,
                               uint32_t* spare) {
  if (updated) *updated = 0;
  if (spare) *spare = 0;
  UpdateRequest r{};
  r.mbr = true;
  r.oldSignature = oldSignature;
  r.newSignature = newSignature;
  r.oldOffset = oldOffset;
  r.newOffset = newOffset;
  uint32_t count = 0;
  const uint32_t rc = Walk(store, UpdateBootDevice, &r, WalkFilter{0, 0}, &count);
  if (updated) *updated = rc ? 0 : count;
  return rc;
}

uint32_t BcdUpdateGptBootEntry(const char* store, const _GUID* oldDisk, const _GUID* newDisk,
                               const _GUID* oldPartition, const _GUID* newPartition,
                               uint32_t* updated, uint32_t* spare) {
  if (updated) *updated = 0;
  if (spare) *spare = 0;
  if (!oldDisk || !newDisk || !oldPartition || !newPartition) return REG_E_BAD_ARGUMENT;
  UpdateRequest r{};
  r.mbr = false;
  r.oldDisk = *oldDisk;
  r.newDisk = *newDisk;
  r.oldPartition = *oldPartition;
  r.newPartition = *newPartition;
  uint32_t count = 0;
  const uint32_t rc = Walk(store, UpdateBootDevice, &r, WalkFilter{0, 0}, &count);
  if (updated) *updated = rc ? 0 : count;
  return rc;
}

// --- Removal ---

namespace {

bool CompareGuidsEx(const uint8_t* utf16, const char* narrow) {
  for (uint32_t i = 0; i < bcd::kObjNameLength; ++i)
    if (le::u16(utf16 + 2 * i) != static_cast<uint8_t>(narrow[i])) return false;
  return true;
}

// Drops every entry naming `name` from the display order; whether it did.
bool DropFromOrder(std::vector<uint8_t>& list, const std::string& name) {
  constexpr size_t kEntry = (bcd::kObjNameLength + 1) * 2;
  bool changed = false;
  size_t at = 0;
  while (list.size() - at >= kEntry && le::u16(list.data() + at) != 0) {
    if (CompareGuidsEx(list.data() + at, name.c_str())) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(at),
                 list.begin() + static_cast<std::ptrdiff_t>(at + kEntry));
      changed = true;
    } else {
      at += kEntry;
    }
  }
  return changed;
}

bool RecordMatches(const BcdDevice& d, int mbr, const RemoveBcdEntry& e) {
  if (mbr) return bcd::MatchesMbr(d, le::u32(e.bytes + 8), le::u64(e.bytes));
  _GUID disk, part;
  std::memcpy(&disk, e.bytes, 16);
  std::memcpy(&part, e.bytes + 16, 16);
  return bcd::MatchesGpt(d, disk, part);
}

}  // namespace

uint32_t BcdProcess::DeleteKey2(HREGKEY key, uint32_t depth) {
  if (depth > bcd::kMaxKeyDepth) return bcd::Report(REG_E_CORRUPTED, 200);
  for (;;) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY sub = nullptr;
    const uint32_t rc = EnumRegKey(m_hive, key, 0, &name, &wide, &length, &sub);
    if (rc == REG_E_NO_MORE_ITEMS) {
      const uint32_t del = DelRegKey(m_hive, key);
      return del ? bcd::Report(del, 201) : 0;
    }
    if (rc) return bcd::Report(rc, 202);
    const uint32_t sub_rc = DeleteKey2(sub, depth + 1);
    if (sub_rc) return sub_rc;
  }
}

uint32_t BcdProcess::RemoveBootEntries(int mbr, const RemoveBcdEntry& entry) {
  // The display order, copied so that the walk can drop names from it.
  std::vector<uint8_t> order;
  bool haveOrder = false;
  HREGKEY orderKey = nullptr;
  const std::string orderPath = std::string(bcd::kBootMgr) + "\\Elements\\24000001";
  if (!OpenRegKey(m_hive, m_objects, orderPath.c_str(), false,
                  static_cast<uint32_t>(orderPath.size()), &orderKey)) {
    void* data = nullptr;
    uint32_t size = 0;
    t_RegType type = REG_NONE;
    if (!QueryRegValue(m_hive, orderKey, "Element", false, 7, &data, &size, &type) &&
        type == REG_MULTI_SZ && size && data) {
      order.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      haveOrder = true;
    }
  }
  bool orderChanged = false;
  uint32_t removed = 0;
  for (uint32_t index = 0;;) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY object = nullptr;
    if (EnumRegKey(m_hive, m_objects, index, &name, &wide, &length, &object)) break;
    const std::string objectName = bcd::NameText(name, wide, length);
    HREGKEY elements = nullptr;
    if (length != bcd::kObjNameLength ||
        OpenRegKey(m_hive, object, "Elements", false, 8, &elements)) {
      ++index;
      continue;
    }
    bool matched = false;
    for (const char* element : bcd::kDeviceElements) {
      HREGKEY key = nullptr;
      if (OpenRegKey(m_hive, elements, element, false, 8, &key)) continue;
      void* data = nullptr;
      uint32_t size = 0;
      t_RegType type = REG_NONE;
      if (QueryRegValue(m_hive, key, "Element", false, 7, &data, &size, &type)) continue;
      const BcdDevice* device = bcd::DeviceIn(data, size, type, false);
      if (device && RecordMatches(*device, mbr, entry)) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      ++index;
      continue;
    }
    logprintf("Remove bcd Guid entry %.*s\n", static_cast<int>(objectName.size()),
              objectName.c_str());
    if (objectName == bcd::kBootMgr) {
      logprintf("Self removing!\n");
      ++removed;
      ++index;
    } else if (DeleteKey2(object) == 0) {
      ++removed;  // the next object now has this index
    } else {
      ++index;
    }
    if (haveOrder && DropFromOrder(order, objectName)) orderChanged = true;
  }
  if (orderChanged && orderKey) {
    const uint32_t rc = SetValue(m_hive, orderKey, "Element", false, 7, REG_MULTI_SZ, order.data(),
                                 static_cast<uint32_t>(order.size()));
    if (rc) bcd::Report(rc, 203);
  }
  return removed ? 0u : uint32_t{BCD_E_NOT_FOUND};
}

uint32_t BcdRemoveBootEntry(const char* store, int mbr, const RemoveBcdEntry& entry) {
  BcdProcess process;
  uint32_t rc = process.Open(store);
  if (rc) return bcd::Report(rc, 204);
  rc = Guarded(uint32_t{BCD_E_NO_MEMORY}, uint32_t{REG_E_BAD_ARGUMENT},
               [&] { return process.RemoveBootEntries(mbr, entry); });
  if (rc && rc != BCD_E_NOT_FOUND && rc != BCD_E_NO_MEMORY) bcd::Report(rc, 205);
  const uint32_t closed = process.Close();
  if (closed) return bcd::Report(closed, 206);
  return rc;
}

uint32_t BcdRemoveMbrBootEntry(const char* store, uint32_t signature, uint64_t offset) {
  RemoveBcdEntry e{};
  le::put<uint64_t>(e.bytes, offset);
  le::put<uint32_t>(e.bytes + 8, signature);
  return BcdRemoveBootEntry(store, 1, e);
}

uint32_t BcdRemoveGptBootEntry(const char* store, const _GUID* disk, const _GUID* partition) {
  if (!disk || !partition) return REG_E_BAD_ARGUMENT;
  RemoveBcdEntry e{};
  std::memcpy(e.bytes, disk, 16);
  std::memcpy(e.bytes + 16, partition, 16);
  return BcdRemoveBootEntry(store, 0, e);
}
