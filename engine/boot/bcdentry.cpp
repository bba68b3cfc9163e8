// SPDX-License-Identifier: GPL-2.0-or-later
// New boot entries in a BCD store: a Windows or legacy loader object for a
// partition, and a firmware entry for an EFI system partition, each with a
// time-based GUID of its own. The store keeps a reservation of GUID times
// ("GuidCache") so that entries made one after another get consecutive
// times.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/boot/bcdprocess.h"

using namespace REGNT;

namespace {

// The process-wide clock of GUID times.
uint64_t s_ExpUuidLastTimeAllocated = 0;
uint32_t s_ExpUuidSequenceNumber = 0;
bool s_ExpUuidSequenceNumberValid = false;
const GUID_SEED s_ExpUuidCachedValues = {{'t', 'a', 'm', 'r', 'i', 'x'}};

// 100-nanosecond intervals from 15 October 1582 to 1 January 1601.
constexpr uint64_t kGregorianToFileTime = 0x0146BF33E42C000ULL;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint32_t kRunLength = 10000;

#pragma pack(push, 1)
struct GuidCache {
  le::U64 endTime;
  le::I32 remaining;
  le::U16 clockSequence;
  uint8_t node[6];
  uint8_t reserved[4];
};
#pragma pack(pop)
static_assert(sizeof(GuidCache) == 24 && offsetof(GuidCache, node) == 14);

// UTF-16LE bytes of an ASCII text with its terminating zero unit.
std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) out[2 * i] = static_cast<uint8_t>(text[i]);
  return out;
}

std::string Description(BCD_BOOT_TYPE type) {
  switch (type) {
    case 1:
      return "Microsoft Windows Vista";
    case 2:
      return "Microsoft Windows Server 2008";
    case 3:
      return "Windows 7";
    case 4:
      return "Windows Server 2008 R2";
    case 5:
      return "Windows 8";
    case 6:
      return "Windows Server 2012";
    case 7:
      return "Windows 8.1";
    case 8:
      return "Windows Server 2012 R2";
    case 9:
      return "Windows 10";
    case 10:
      return "Windows Server 2015";
    default:
      return "Microsoft Windows";
  }
}

std::string ObjectName(const _GUID& guid) {
  char text[37];
  GUIDtoString(&guid, text, sizeof text);
  return std::string("{") + text + "}";
}

uint32_t Len(const char* name) { return static_cast<uint32_t>(std::strlen(name)); }

uint32_t SetElement(HREG hive, HREGKEY elements, const char* name, t_RegType type, const void* data,
                    uint32_t size) {
  HREGKEY key = nullptr;
  uint32_t rc = AddRegKey(hive, elements, name, false, Len(name), &key);
  if (rc) return rc;
  return SetValue(hive, key, "Element", false, 7, type, data, size);
}

uint32_t SetText(HREG hive, HREGKEY elements, const char* name, const std::string& text) {
  const std::vector<uint8_t> bytes = Utf16(text);
  return SetElement(hive, elements, name, REG_SZ, bytes.data(),
                    static_cast<uint32_t>(bytes.size()));
}

}  // namespace

uint32_t MyAllocateUuids(uint64_t* start, uint32_t* runLength, uint32_t* sequence,
                         GUID_SEED* seed) {
  if (!s_ExpUuidSequenceNumberValid) {
    ++s_ExpUuidSequenceNumber;
    s_ExpUuidSequenceNumberValid = true;
  }
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr)) * kTicksPerSecond;
  uint64_t gap;
  if (now > s_ExpUuidLastTimeAllocated) {
    gap = now - s_ExpUuidLastTimeAllocated;
  } else {
    ++s_ExpUuidSequenceNumber;
    s_ExpUuidLastTimeAllocated = now - 20000;
    gap = 20000;
  }
  if (gap > kTicksPerSecond) gap = kTicksPerSecond;
  uint64_t run;
  if (gap <= kRunLength) {
    run = gap;
    gap = 0;
  } else {
    run = kRunLength;
    gap -= kRunLength;
  }
  const uint64_t first = now - run - gap;
  s_ExpUuidLastTimeAllocated = first + run;
  *start = first;
  *runLength = static_cast<uint32_t>(run);
  *sequence = s_ExpUuidSequenceNumber;
  *seed = s_ExpUuidCachedValues;
  return 0;
}

uint32_t BcdProcess::ExpAllocateUuids(uint64_t* time, uint32_t* sequence, GUID_SEED* seed) {
  HREGKEY description = nullptr;
  uint32_t rc = OpenRegKey(m_hive, nullptr, "Description", false, 11, &description);
  if (rc) return bcd::Report(rc, 301);
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  rc = QueryRegValue(m_hive, description, "GuidCache", false, 9, &data, &size, &type);
  if (rc == REG_E_NOT_FOUND) return rc;
  if (rc) return bcd::Report(rc, 302);
  if (type != REG_BINARY || size < sizeof(GuidCache) || !data) return BCD_E_BAD_CACHE;
  auto* cache = static_cast<GuidCache*>(data);
  const int32_t remaining = cache->remaining;
  if (remaining == 0) return BCD_E_CACHE_EMPTY;
  *time = static_cast<uint64_t>(cache->endTime) -
          static_cast<uint64_t>(static_cast<int64_t>(remaining));
  *sequence = cache->clockSequence;
  std::memcpy(seed->node, cache->node, 6);
  cache->remaining = remaining - 1;
  SetRegDirty(m_hive, true);
  return 0;
}

uint32_t BcdProcess::ExpCreateUuids(uint32_t runLength, uint64_t start, uint32_t sequence,
                                    const GUID_SEED& seed) {
  HREGKEY description = nullptr;
  uint32_t rc = OpenRegKey(m_hive, nullptr, "Description", false, 11, &description);
  if (rc) return bcd::Report(rc, 303);
  GuidCache fresh{};
  fresh.endTime = start + runLength;
  fresh.remaining = static_cast<int32_t>(runLength);
  fresh.clockSequence = static_cast<uint16_t>(sequence);
  std::memcpy(fresh.node, seed.node, 6);
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (!QueryRegValue(m_hive, description, "GuidCache", false, 9, &data, &size, &type) &&
      type == REG_BINARY && size >= sizeof(GuidCache) && data) {
    std::memcpy(data, &fresh, offsetof(GuidCache, reserved));
    SetRegDirty(m_hive, true);
    return 0;
  }
  rc = SetValue(m_hive, description, "GuidCache", false, 9, REG_BINARY, &fresh, sizeof fresh);
  return rc ? bcd::Report(rc, 304) : 0;
}

uint32_t BcdProcess::CreateGuid(_GUID* guid, bool useCache) {
  uint64_t time = 0;
  uint32_t sequence = 0;
  GUID_SEED seed{};
  if (useCache) {
    uint32_t rc = ExpAllocateUuids(&time, &sequence, &seed);
    if (rc) {
      logprintf(rc == BCD_E_CACHE_EMPTY ? "Guid cache is empty\n" : "No Guid cache\n");
      uint64_t start = 0;
      uint32_t run = 0;
      if ((rc = MyAllocateUuids(&start, &run, &sequence, &seed)) != 0) return bcd::Report(rc, 305);
      if ((rc = ExpCreateUuids(run, start, sequence, seed)) != 0) return bcd::Report(rc, 306);
      if ((rc = ExpAllocateUuids(&time, &sequence, &seed)) != 0) return bcd::Report(rc, 307);
    }
  } else {
    logprintf("No Guid cache\n");
    uint32_t run = 0;
    const uint32_t rc = MyAllocateUuids(&time, &run, &sequence, &seed);
    if (rc) return bcd::Report(rc, 308);
  }
  auto* g = reinterpret_cast<uint8_t*>(guid);
  le::put<uint64_t>(g, time + kGregorianToFileTime);
  le::put<uint16_t>(g + 6, static_cast<uint16_t>((le::u16(g + 6) & 0x0FFF) | 0x1000));
  g[8] = static_cast<uint8_t>(((sequence & 0x3FFF) >> 8) | 0x80);
  g[9] = static_cast<uint8_t>(sequence & 0xFF);
  std::memcpy(g + 10, seed.node, 6);
  return 0;
}

uint32_t BcdProcess::CreateObject(const _GUID& guid, uint32_t objectType, HREGKEY* elements) {
  const std::string name = ObjectName(guid);
  HREGKEY object = nullptr, description = nullptr;
  uint32_t rc = AddRegKey(m_hive, m_objects, name.c_str(), false, Len(name.c_str()), &object);
  if (rc) return bcd::Report(rc, 401);
  if ((rc = AddRegKey(m_hive, object, "Description", false, 11, &description)) != 0)
    return bcd::Report(rc, 402);
  uint8_t type[4];
  le::put<uint32_t>(type, objectType);
  if ((rc = SetValue(m_hive, description, "Type", false, 4, REG_DWORD, type, 4)) != 0)
    return bcd::Report(rc, 403);
  if ((rc = AddRegKey(m_hive, object, "Elements", false, 8, elements)) != 0)
    return bcd::Report(rc, 404);
  return 0;
}

uint32_t BcdProcess::CreateBootEntries(const BcdDevice& device, const _GUID& guid,
                                       BCD_BOOT_TYPE type) {
  const std::string bootMgr = std::string(bcd::kBootMgr) + "\\Elements";
  HREGKEY mgrElements = nullptr;
  uint32_t rc =
      OpenRegKey(m_hive, m_objects, bootMgr.c_str(), false, Len(bootMgr.c_str()), &mgrElements);
  if (rc) return bcd::Report(rc, 410);
  const bool legacy = type == kBcdBootLegacy;
  std::vector<uint8_t> locale = Utf16("en-US");
  if (!legacy) {
    HREGKEY key = nullptr;
    void* data = nullptr;
    uint32_t size = 0;
    t_RegType vtype = REG_NONE;
    if (!OpenRegKey(m_hive, mgrElements, "12000005", false, 8, &key) &&
        !QueryRegValue(m_hive, key, "Element", false, 7, &data, &size, &vtype) && vtype == REG_SZ &&
        size == 12 && data)
      locale.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }
  HREGKEY elements = nullptr;
  if ((rc = CreateObject(guid, legacy ? kBcdObjLegacyLoader : kBcdObjWindowsLoader, &elements)))
    return rc;
  const bool gpt = device.partitionStyle == kBcdStyleGpt;
  struct Step {
    const char* name;
    t_RegType type;
    std::vector<uint8_t> data;
  };
  std::vector<Step> steps;
  const std::vector<uint8_t> record(reinterpret_cast<const uint8_t*>(&device),
                                    reinterpret_cast<const uint8_t*>(&device) + sizeof device);
  if (legacy) {
    std::vector<uint8_t> one(8, 0), pair(16, 0);
    le::put<uint64_t>(one.data(), 1);
    le::put<uint64_t>(pair.data(), 0x12000004);
    le::put<uint64_t>(pair.data() + 8, 6);
    steps = {{"11000001", REG_BINARY, record},
             {"12000002", REG_SZ, Utf16("\\ntldr")},
             {"12000004", REG_SZ, Utf16("Microsoft Windows")},
             {"45000001", REG_BINARY, one},
             {"47000001", REG_BINARY, pair}};
  } else {
    steps = {{"11000001", REG_BINARY, record},
             {"12000002", REG_SZ,
              Utf16(gpt ? "\\Windows\\system32\\winload.efi" : "\\Windows\\system32\\winload.exe")},
             {"12000004", REG_SZ, Utf16(Description(type))},
             {"21000001", REG_BINARY, record},
             {"22000002", REG_SZ, Utf16("\\Windows")},
             {"12000005", REG_SZ, locale}};
  }
  for (const Step& s : steps) {
    rc = SetElement(m_hive, elements, s.name, s.type, s.data.data(),
                    static_cast<uint32_t>(s.data.size()));
    if (rc) return bcd::Report(rc, 411);
  }
  // The display order gains the new entry at its end.
  HREGKEY orderKey = nullptr;
  rc = OpenRegKey(m_hive, mgrElements, "24000001", false, 8, &orderKey);
  if (rc == REG_E_NOT_FOUND) rc = AddRegKey(m_hive, mgrElements, "24000001", false, 8, &orderKey);
  if (rc) return bcd::Report(rc, 412);
  std::vector<uint8_t> old;
  {
    void* data = nullptr;
    uint32_t size = 0;
    t_RegType vtype = REG_NONE;
    if (!QueryRegValue(m_hive, orderKey, "Element", false, 7, &data, &size, &vtype) &&
        vtype == REG_MULTI_SZ && size > 4 && data)
      old.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  }
  const std::vector<uint8_t> name = Utf16(ObjectName(guid));  // 38 units and a zero unit
  std::vector<uint8_t> list;
  if (old.empty()) {
    list = name;
  } else {
    list = old;
    list.resize(list.size() - 2);  // the list's final zero unit
    list.insert(list.end(), name.begin(), name.end());
  }
  list.push_back(0);
  list.push_back(0);
  if ((rc = SetValue(m_hive, orderKey, "Element", false, 7, REG_MULTI_SZ, list.data(),
                     static_cast<uint32_t>(list.size()))))
    return bcd::Report(rc, 413);
  if (!old.empty()) return 0;
  // The first entry offered is also the default.
  HREGKEY defaultKey = nullptr;
  rc = OpenRegKey(m_hive, mgrElements, "23000003", false, 8, &defaultKey);
  if (rc == REG_E_NOT_FOUND) rc = AddRegKey(m_hive, mgrElements, "23000003", false, 8, &defaultKey);
  if (rc) return bcd::Report(rc, 414);
  rc = SetValue(m_hive, defaultKey, "Element", false, 7, REG_SZ, list.data(),
                static_cast<uint32_t>(list.size()));
  return rc ? bcd::Report(rc, 415) : 0;
}

uint32_t BcdProcess::CreateBootEntriesForEfiNvram(const BcdDevice& device, const _GUID& guid,
                                                  uint32_t diskNumber, int minimal) {
  HREGKEY elements = nullptr;
  uint32_t rc = CreateObject(guid, kBcdObjFirmwareEntry, &elements);
  if (rc) return rc;
  const std::string description =
      "Windows Boot Manager on Disk " + std::to_string(diskNumber > 99 ? 99 : diskNumber);
  if ((rc = SetElement(m_hive, elements, "11000001", REG_BINARY, &device, sizeof device)) ||
      (rc = SetText(m_hive, elements, "12000002", "\\EFI\\Microsoft\\Boot\\bootmgfw.efi")) ||
      (rc = SetText(m_hive, elements, "12000004", description)))
    return bcd::Report(rc, 420);
  if (minimal) return 0;
  const std::string bootMgr = std::string(bcd::kBootMgr) + "\\Elements";
  HREGKEY mgrElements = nullptr;
  rc = OpenRegKey(m_hive, m_objects, bootMgr.c_str(), false, Len(bootMgr.c_str()), &mgrElements);
  if (rc) return bcd::Report(rc, 421);
  for (const char* name : {"12000005", "14000006", "16000074", "23000003", "23000006", "24000001",
                           "24000010", "25000004"}) {
    HREGKEY key = nullptr;
    void* data = nullptr;
    uint32_t size = 0;
    t_RegType type = REG_NONE;
    if (OpenRegKey(m_hive, mgrElements, name, false, 8, &key) ||
        QueryRegValue(m_hive, key, "Element", false, 7, &data, &size, &type))
      continue;
    // The data lives in the hive, which the new key may move: copy it first.
    const std::vector<uint8_t> copy(static_cast<uint8_t*>(data),
                                    static_cast<uint8_t*>(data) + size);
    SetElement(m_hive, elements, name, type, copy.data(), size);
  }
  return 0;
}

uint32_t BcdAddBootEntry(const char* store, const BcdDevice& device, BCD_BOOT_TYPE type) {
  BcdProcess process;
  uint32_t rc = process.Open(store);
  if (rc) return bcd::Report(rc, 430);
  rc = Guarded(uint32_t{BCD_E_NO_MEMORY}, uint32_t{REG_E_BAD_ARGUMENT}, [&]() -> uint32_t {
    _GUID guid{};
    uint32_t r = process.CreateGuid(&guid, true);
    if (r) return r;
    char text[37];
    GUIDtoString(&guid, text, sizeof text);
    logprintf("Guid for new bcd entry {%s}\n", text);
    return process.CreateBootEntries(device, guid, type);
  });
  const uint32_t closed = process.Close();
  if (closed) return bcd::Report(closed, 431);
  return rc;
}

uint32_t BcdAddMbrBootEntry(const char* store, uint32_t signature, uint64_t offset,
                            BCD_BOOT_TYPE type) {
  return BcdAddBootEntry(store, BcdMbrDevice(signature, offset), type);
}

uint32_t BcdAddGptBootEntry(const char* store, const _GUID* disk, const _GUID* partition,
                            BCD_BOOT_TYPE type) {
  if (!disk || !partition) return REG_E_BAD_ARGUMENT;
  return BcdAddBootEntry(store, BcdGptDevice(*disk, *partition), type);
}

uint32_t BcdAddGptBootEntryForEfiNvram(const char* store, const _GUID* disk, const _GUID* partition,
                                       uint32_t diskNumber, int minimal, _GUID* entry) {
  if (!disk || !partition || !entry) return REG_E_BAD_ARGUMENT;
  const BcdDevice device = BcdGptDevice(*disk, *partition);
  BcdProcess process;
  uint32_t rc = process.Open(store);
  if (rc) return bcd::Report(rc, 440);
  rc = Guarded(uint32_t{BCD_E_NO_MEMORY}, uint32_t{REG_E_BAD_ARGUMENT}, [&]() -> uint32_t {
    static const _GUID kZero{};
    if (std::memcmp(entry, &kZero, sizeof kZero) == 0) {
      const uint32_t r = process.CreateGuid(entry, false);
      if (r) return r;
      char text[37];
      GUIDtoString(entry, text, sizeof text);
      logprintf("Guid for new gpt efi nvram bcd entry {%s}\n", text);
    }
    return process.CreateBootEntriesForEfiNvram(device, *entry, diskNumber, minimal);
  });
  const uint32_t closed = process.Close();
  if (closed) return bcd::Report(closed, 441);
  return rc;
}
