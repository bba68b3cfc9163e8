// SPDX-License-Identifier: GPL-2.0-or-later
// The registry correction of the Windows installations on one partition:
// the mount entries of \MountedDevices, the MBR volumes' device keys, the
// mount manager's automount switch and two reliability stamps follow a
// volume from its old identity to its new one.
//
// Crash invariant: a hive reaches its file only when it is closed, in one
// crash-safe write of the hive engine (the new hive whole past the end of
// the file, then copied over the old one), so a crash at any moment leaves
// each hive with all the old values or all the new ones. A hive whose
// write-back fails counts as unchanged and is logged; the caller's
// operation goes on, and learns from the searcher that records were left
// (RecordsLeft): a change that could not be made (a hive that does not
// open for writing, a write the hive refused, a write-back that failed)
// leaves the installation naming the volume's old place.
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"

using namespace REGNT;

namespace {

constexpr char kNtSearchRegSource[] = "jrvsdk/stub1/ntsearch";
constexpr char kDmio[] = "DMIO:ID:";
constexpr uint32_t kMbrForm = 12;
constexpr uint32_t kGuidForm = 24;
constexpr char kDeviceKeyFormat[] = "%x&%X&%x&Signature%XOffset%llXLength%llX";
constexpr char kSystemHiveRecords[] = "the drive letters of Windows in its SYSTEM hive";

uint32_t Len(const char* s) { return static_cast<uint32_t>(std::strlen(s)); }

// A value or key name as narrow text; UTF-16 units above 0xFF become '?',
// which no name compared here holds.
std::string Narrow(const void* name, bool wide, uint32_t length) {
  std::string out;
  const auto* b = static_cast<const uint8_t*>(name);
  if (!b) return out;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t c = wide ? le::u16(b + 2 * i) : b[i];
    out += c > 0xFF ? '?' : static_cast<char>(c);
  }
  return out;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool IsMountEntry(const std::string& name) {
  return (name.size() == 14 && StartsWithNoCase(name, "\\DosDevices")) ||
         (name.size() == 48 && StartsWithNoCase(name, "\\??\\Volume{"));
}

std::vector<uint8_t> MbrForm(uint32_t signature, uint64_t offset) {
  std::vector<uint8_t> v(kMbrForm);
  le::put<uint32_t>(v.data(), signature);
  le::put<uint64_t>(v.data() + 4, offset);
  return v;
}

std::vector<uint8_t> GuidForm(const _GUID& guid) {
  std::vector<uint8_t> v(kGuidForm);
  std::memcpy(v.data(), kDmio, 8);
  std::memcpy(v.data() + 8, &guid, 16);
  return v;
}

bool IsGuidForm(const uint8_t* data, uint32_t size) {
  return data && size == kGuidForm && std::memcmp(data, kDmio, 8) == 0;
}

// Whether a mount value names a side's identity.
template <typename Side>
bool RefersTo(const uint8_t* data, uint32_t size, const Side& side) {
  if (side.bGuidRef)
    return IsGuidForm(data, size) && std::memcmp(data + 8, &side.partGuid, 16) == 0;
  return data && size == kMbrForm && le::u32(data) == side.diskMbrID &&
         le::u64(data + 4) == side.partStartBytes;
}

template <typename Side>
std::vector<uint8_t> FormOf(const Side& side) {
  return side.bGuidRef ? GuidForm(side.partGuid) : MbrForm(side.diskMbrID, side.partStartBytes);
}

bool SameIdentity(const __ChangeRefItem& r) {
  if (r.Src.bGuidRef != r.Dst.bGuidRef) return false;
  if (r.Src.bGuidRef) return std::memcmp(&r.Src.partGuid, &r.Dst.partGuid, 16) == 0;
  return r.Src.diskMbrID == r.Dst.diskMbrID && r.Src.partStartBytes == r.Dst.partStartBytes;
}

struct Value {
  std::string name;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
};

// Value `index` of a key; false at the end or on a failure (`failed`
// tells which).
bool ValueAt(HREG hive, HREGKEY key, uint32_t index, Value* v, bool* failed) {
  const void* name = nullptr;
  bool wide = false;
  uint32_t length = 0;
  void* data = nullptr;
  const uint32_t rc =
      EnumRegValue(hive, key, index, &name, &wide, &length, &data, &v->size, &v->type);
  if (failed) *failed = rc != 0 && rc != REG_E_NO_MORE_ITEMS;
  if (rc) return false;
  v->name = Narrow(name, wide, length);
  v->data = static_cast<uint8_t*>(data);
  return true;
}

uint32_t SetBinary(HREG hive, HREGKEY key, const std::string& name,
                   const std::vector<uint8_t>& bytes) {
  return SetValue(hive, key, name.c_str(), false, static_cast<uint32_t>(name.size()), REG_BINARY,
                  bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Deletes every mount entry naming the side, starting over after each
// deletion; false when a deletion or the listing failed.
template <typename Side>
bool DeleteEntriesOf(HREG hive, HREGKEY key, const Side& side) {
  for (uint32_t index = 0;;) {
    Value v;
    bool failed = false;
    if (!ValueAt(hive, key, index, &v, &failed)) return !failed;
    if (IsMountEntry(v.name) && RefersTo(v.data, v.size, side)) {
      const std::string name = v.name.substr(0, 49);
      if (DelRegValue(hive, key, name.c_str(), false, static_cast<uint32_t>(name.size())))
        return false;
      index = 0;
      continue;
    }
    ++index;
  }
}

// The Src identity as the installation's own volume name, or else its
// system drive, names it now.
void RefreshSource(HREG hive, HREGKEY key, __ChangeRefItem* r) {
  char wanted[50];
  std::snprintf(wanted, sizeof wanted, "\\??\\Volume{%.36s}", r->Src.volumeName);
  for (const char* name : {static_cast<const char*>(wanted), "\\DosDevices\\C:"}) {
    for (uint32_t index = 0;; ++index) {
      Value v;
      if (!ValueAt(hive, key, index, &v, nullptr)) break;
      if (v.name.size() != std::strlen(name) || strcasecmp(v.name.c_str(), name) != 0) continue;
      if (r->Src.bGuidRef && IsGuidForm(v.data, v.size)) {
        std::memcpy(&r->Src.partGuid, v.data + 8, 16);
        return;
      }
      if (!r->Src.bGuidRef && v.data && v.size == kMbrForm) {
        r->Src.diskMbrID = le::u32(v.data);
        r->Src.partStartBytes = le::u64(v.data + 4);
        return;
      }
    }
  }
}

template <typename Side>
bool AnyEntryOf(HREG hive, HREGKEY key, const Side& side) {
  for (uint32_t index = 0;; ++index) {
    Value v;
    if (!ValueAt(hive, key, index, &v, nullptr)) return false;
    if (IsMountEntry(v.name) && RefersTo(v.data, v.size, side)) return true;
  }
}

int ChangeMountEntries(HREG hive, HREGKEY key, __ChangeRefItem* r, bool* failed) {
  if (r->Src.bVolumeName) RefreshSource(hive, key, r);
  if (SameIdentity(*r)) return 0;
  // Entries of the new identity are stale only while entries of the old
  // one remain to take their place. Without any, the hive names the
  // volume's new place already (a correction that ran before, cut short
  // in another hive, or a volume Windows never knew at the old place), and
  // deleting them would take the volume's letters away.
  if (!AnyEntryOf(hive, key, r->Src)) return 0;
  if (!DeleteEntriesOf(hive, key, r->Dst)) {
    *failed = true;
    return 0;
  }
  int changed = 0;
  const bool sameKind = (r->Src.bGuidRef != 0) == (r->Dst.bGuidRef != 0);
  for (uint32_t index = 0;; ++index) {
    Value v;
    if (!ValueAt(hive, key, index, &v, nullptr)) break;
    if (!IsMountEntry(v.name) || !RefersTo(v.data, v.size, r->Src)) continue;
    if (sameKind) {
      // In place: the hive is written whole at its close.
      if (r->Dst.bGuidRef) {
        _GUID guid = r->Dst.partGuid;
        DMIOConvertRegGuidToBinGuid(v.data + 8, &guid, 0);
      } else {
        le::put<uint32_t>(v.data, r->Dst.diskMbrID);
        le::put<uint64_t>(v.data + 4, r->Dst.partStartBytes);
      }
      SetRegDirty(hive, true);
    } else if (SetBinary(hive, key, v.name.substr(0, 49), FormOf(r->Dst))) {
      *failed = true;
      break;
    }
    changed = 1;
  }
  return changed;
}

int ConvertMountEntries(HREG hive, HREGKEY key, PtrsList<__PartGuidOrMbrRef>* list, bool* failed) {
  int changed = 0;
  for (uint32_t index = 0;; ++index) {
    Value v;
    if (!ValueAt(hive, key, index, &v, nullptr)) break;
    if (!IsMountEntry(v.name)) continue;
    for (auto it = list->begin(); it.isValid(); it++) {
      const __PartGuidOrMbrRef& ref = *it;
      std::vector<uint8_t> replacement;
      if (ref.bGuidToMbr) {
        if (IsGuidForm(v.data, v.size) && std::memcmp(v.data + 8, &ref.partGuid, 16) == 0)
          replacement = MbrForm(ref.diskMbrID, ref.partStartBytes);
      } else if (v.data && v.size == kMbrForm && le::u32(v.data) == ref.diskMbrID &&
                 le::u64(v.data + 4) == ref.partStartBytes) {
        replacement = GuidForm(ref.partGuid);
      }
      if (replacement.empty()) continue;
      if (SetBinary(hive, key, v.name, replacement)) {
        *failed = true;
        return changed;
      }
      changed = 1;
      break;
    }
  }
  return changed;
}

int AssignLetter(HREG hive, HREGKEY key, const __ChangeRefItem& r, bool* failed) {
  const uint32_t letter = r.Dst.driveLetter;
  if (letter < 1 || letter > 26) return 0;
  if (r.Dst.bDriveLetter) {
    for (uint32_t index = 0;; ++index) {
      Value v;
      if (!ValueAt(hive, key, index, &v, nullptr)) break;
      if (v.name.size() != 14 || !StartsWithNoCase(v.name, "\\DosDevices\\") || v.name[13] != ':')
        continue;
      const char c = v.name[12];
      const uint32_t n = c >= 'a' && c <= 'z'   ? c - 'a' + 1
                         : c >= 'A' && c <= 'Z' ? c - 'A' + 1
                                                : 0;
      if (n == letter) return 0;
    }
  }
  if (!DeleteEntriesOf(hive, key, r.Dst)) {
    *failed = true;
    return 0;
  }
  char name[20];
  std::snprintf(name, sizeof name, "\\DosDevices\\%c:", static_cast<char>('A' + letter - 1));
  if (SetBinary(hive, key, name, FormOf(r.Dst)) == 0) return 1;
  *failed = true;
  return 0;
}

// One device key's name: the template's three numbers, then the volume.
struct DeviceKeyName {
  uint32_t a = ~0u, b = ~0u, c = ~0u, signature = ~0u;
  unsigned long long offset = ~0ull, length = ~0ull;
  std::string Format(uint32_t sig, uint64_t off, uint64_t len) const {
    char text[1024];
    std::snprintf(text, sizeof text, kDeviceKeyFormat, a, b, c, sig,
                  static_cast<unsigned long long>(off), static_cast<unsigned long long>(len));
    return text;
  }
};

struct VolumeRef {
  uint32_t signature;
  uint64_t offset;
  uint64_t length;
};

bool HasValue(HREG hive, HREGKEY key, const char* name, Value* out = nullptr) {
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (QueryRegValue(hive, key, name, false, Len(name), &data, &size, &type)) return false;
  if (out) {
    out->data = static_cast<uint8_t*>(data);
    out->size = size;
    out->type = type;
  }
  return true;
}

std::vector<uint8_t> Utf16(const char* text) {
  std::vector<uint8_t> out((std::strlen(text) + 1) * 2, 0);
  for (size_t i = 0; text[i]; ++i) out[2 * i] = static_cast<uint8_t>(text[i]);
  return out;
}

uint32_t SetText(HREG hive, HREGKEY key, const char* name, const std::vector<uint8_t>& bytes) {
  return SetValue(hive, key, name, false, Len(name), REG_SZ, bytes.data(),
                  static_cast<uint32_t>(bytes.size()));
}

// The values a volume's device key needs; false when a write failed.
bool FillDeviceKey(HREG hive, HREGKEY key, const std::vector<uint8_t>& description,
                   bool upperClassGuid, int* changed) {
  if (!HasValue(hive, key, "Class")) {
    if (SetText(hive, key, "Class", Utf16("Volume"))) return false;
    *changed = 1;
  }
  if (!HasValue(hive, key, "ClassGUID")) {
    const char* guid = upperClassGuid ? "{71A27CDD-812A-11D0-BEC7-08002BE2092F}"
                                      : "{71a27cdd-812a-11d0-bec7-08002be2092f}";
    if (SetText(hive, key, "ClassGUID", Utf16(guid))) return false;
    *changed = 1;
  }
  Value flags;
  if (!HasValue(hive, key, "ConfigFlags", &flags) || flags.type != REG_DWORD || flags.size != 4 ||
      le::u32(flags.data) != 0) {
    const uint8_t zero[4] = {};
    if (SetValue(hive, key, "ConfigFlags", false, 11, REG_DWORD, zero, 4)) return false;
    *changed = 1;
  }
  if (!description.empty() && !HasValue(hive, key, "DeviceDesc")) {
    if (SetText(hive, key, "DeviceDesc", description)) return false;
    *changed = 1;
  }
  if (!HasValue(hive, key, "Service")) {
    if (SetText(hive, key, "Service", Utf16("volsnap"))) return false;
    *changed = 1;
  }
  return true;
}

// Forward: whether the record's old device key exists.
bool SourceDeviceKeyExists(HREG hive, uint32_t controlSet, const __ChangeRefItem& r);

int CorrectDeviceKeys(HREG hive, uint32_t controlSet, bool list, bool letter, void* data,
                      bool* failed) {
  char path[1024];
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\Enum\\STORAGE\\Volume", controlSet);
  HREGKEY root = nullptr;
  if (OpenRegKey(hive, nullptr, path, false, Len(path), &root)) return 0;
  int changed = 0;
  // The template: the first subkey whose name parses.
  DeviceKeyName templ;
  bool haveTemplate = false;
  std::vector<uint8_t> description;
  std::vector<std::string> names;
  for (uint32_t index = 0;; ++index) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY sub = nullptr;
    if (EnumRegKey(hive, root, index, &name, &wide, &length, &sub)) break;
    const std::string text = Narrow(name, wide, length > 1023 ? 1023 : length);
    names.push_back(text);
    DeviceKeyName parsed;
    if (std::sscanf(text.c_str(), kDeviceKeyFormat, &parsed.a, &parsed.b, &parsed.c,
                    &parsed.signature, &parsed.offset, &parsed.length) < 1)
      continue;
    templ = parsed;
    haveTemplate = true;
    Value desc;
    if (HasValue(hive, sub, "DeviceDesc", &desc) && desc.data)
      description.assign(desc.data, desc.data + desc.size);
    break;
  }
  if (!haveTemplate) {
    for (const std::string& name : names) {
      HREGKEY sub = nullptr;
      if (OpenRegKey(hive, root, name.c_str(), false, static_cast<uint32_t>(name.size()), &sub))
        continue;
      if (!HasValue(hive, sub, "Class") || !HasValue(hive, sub, "ClassGUID") ||
          !HasValue(hive, sub, "ConfigFlags") || HasValue(hive, sub, "Service"))
        continue;
      if (SetText(hive, sub, "Service", Utf16("volsnap"))) {
        *failed = true;
        break;
      }
      changed = 1;
    }
    return changed;
  }
  const std::vector<uint8_t> generic = Utf16("Generic volume");
  const size_t compared = description.size() < generic.size() ? description.size() : generic.size();
  const bool upper = compared && std::memcmp(description.data(), generic.data(), compared) == 0;

  // A change only makes a key beside the old volume's own.
  if (!list && !letter &&
      !SourceDeviceKeyExists(hive, controlSet, *static_cast<const __ChangeRefItem*>(data)))
    return changed;
  std::vector<VolumeRef> refs;
  if (list) {
    auto* l = static_cast<PtrsList<__PartGuidOrMbrRef>*>(data);
    for (auto it = l->begin(); it.isValid(); it++)
      refs.push_back({it->diskMbrID, it->partStartBytes, it->partLengthBytes});
  } else {
    const auto* r = static_cast<const __ChangeRefItem*>(data);
    refs.push_back({r->Dst.diskMbrID, r->Dst.partStartBytes, r->Dst.partLengthBytes});
  }
  for (const VolumeRef& ref : refs) {
    const std::string name = templ.Format(ref.signature, ref.offset, ref.length);
    HREGKEY key = nullptr;
    if (OpenRegKey(hive, root, name.c_str(), false, static_cast<uint32_t>(name.size()), &key)) {
      if (AddRegKey(hive, root, name.c_str(), false, static_cast<uint32_t>(name.size()), &key)) {
        *failed = true;
        continue;
      }
      changed = 1;
    }
    if (!FillDeviceKey(hive, key, description, upper, &changed)) *failed = true;
  }
  return changed;
}

// Whether the change record's old device key exists (change mode only
// creates a key beside an old one).
bool SourceDeviceKeyExists(HREG hive, uint32_t controlSet, const __ChangeRefItem& r) {
  char path[1024];
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\Enum\\STORAGE\\Volume", controlSet);
  HREGKEY root = nullptr;
  if (OpenRegKey(hive, nullptr, path, false, Len(path), &root)) return false;
  for (uint32_t index = 0;; ++index) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY sub = nullptr;
    if (EnumRegKey(hive, root, index, &name, &wide, &length, &sub)) return false;
    DeviceKeyName parsed;
    const std::string text = Narrow(name, wide, length > 1023 ? 1023 : length);
    if (std::sscanf(text.c_str(), kDeviceKeyFormat, &parsed.a, &parsed.b, &parsed.c,
                    &parsed.signature, &parsed.offset, &parsed.length) < 1)
      continue;
    const std::string wanted =
        parsed.Format(r.Src.diskMbrID, r.Src.partStartBytes, r.Src.partLengthBytes);
    HREGKEY key = nullptr;
    return OpenRegKey(hive, root, wanted.c_str(), false, static_cast<uint32_t>(wanted.size()),
                      &key) == 0;
  }
}

void ClearNoAutoMount(HREG hive, uint32_t controlSet) {
  char path[1024];
  std::snprintf(path, sizeof path, "\\ControlSet%03u\\services\\mountmgr", controlSet);
  HREGKEY key = nullptr;
  if (OpenRegKey(hive, nullptr, path, false, Len(path), &key)) return;
  Value v;
  if (HasValue(hive, key, "NoAutoMount", &v) && v.type == REG_DWORD && v.size == 4 && v.data &&
      le::u32(v.data) != 0) {
    const uint8_t zero[4] = {};
    SetValue(hive, key, "NoAutoMount", false, 11, REG_DWORD, zero, 4);
  }
}

// Writes a changed hive back and frees it; false (logged) when the
// write-back failed, so its changes do not count.
bool CloseHive(RegFile** file, HREG* hive, const char* path) {
  const uint32_t rc = Reg_RegClose(file, hive);
  if (rc) logprintf("Registry close: writing \"%s\" back failed with 0x%x.\n", path, rc);
  return rc == 0;
}

void ClearReliabilityStamps(OMVL::CRWBlock* block, const std::string& base, const char* root) {
  const std::string path = base + root + "/system32/config/software";
  RegFile* file = nullptr;
  HREG hive = nullptr;
  const uint32_t rc = Reg_RegInit(&file, &hive, block, path.c_str(), false);
  if (rc) {
    logprintf("Registry init: Init for path \"%s\" failed with 0x%x.\n", path.c_str(), rc);
  } else {
    char keyPath[1024];
    std::snprintf(keyPath, sizeof keyPath, "%s",
                  "\\Microsoft\\Windows\\CurrentVersion\\Reliability");
    HREGKEY key = nullptr;
    if (!OpenRegKey(hive, nullptr, keyPath, false, Len(keyPath), &key)) {
      DelRegValue(hive, key, "6005BT", false, 6);
      DelRegValue(hive, key, "LastAliveStamp", false, 14);
    }
  }
  CloseHive(&file, &hive, path.c_str());
}

// What the correction of one installation came to.
struct Outcome {
  int changed = 0;      // a counted change reached the SYSTEM hive's file
  bool failed = false;  // a change it needed did not
};

// The SYSTEM and SOFTWARE hives of the installation in `root`.
Outcome CorrectInstallation(OMVL::CRWBlock* block, const std::string& base, const char* root,
                            void* data, const RegFixTarget& target) {
  const std::string path = base + root + "/system32/config/system";
  RegFile* file = nullptr;
  HREG hive = nullptr;
  Outcome out;
  const uint32_t rc = Reg_RegInit(&file, &hive, block, path.c_str(), false);
  if (rc) {
    logprintf("Registry init: Init for path \"%s\" failed with 0x%x.\n", path.c_str(), rc);
    CloseHive(&file, &hive, path.c_str());
    out.failed = true;
    return out;
  }
  int changed = 0;
  bool* failed = &out.failed;
  auto* record = static_cast<__ChangeRefItem*>(data);
  HREGKEY mounted = nullptr;
  if (!OpenRegKey(hive, nullptr, "\\MountedDevices", false, 15, &mounted)) {
    if (target.list)
      changed |= ConvertMountEntries(hive, mounted,
                                     static_cast<PtrsList<__PartGuidOrMbrRef>*>(data), failed);
    else if (target.letter)
      changed |= AssignLetter(hive, mounted, *record, failed);
    else
      changed |= ChangeMountEntries(hive, mounted, record, failed);
  }
  HREGKEY select = nullptr;
  Value current;
  if (!OpenRegKey(hive, nullptr, "\\Select", false, 7, &select) &&
      HasValue(hive, select, "Current", &current) && current.data) {
    uint8_t number[4] = {1, 0, 0, 0};
    std::memcpy(number, current.data, current.size < 4 ? current.size : 4);
    const uint32_t controlSet = le::u32(number);
    changed |= CorrectDeviceKeys(hive, controlSet, target.list, target.letter, data, failed);
    ClearNoAutoMount(hive, controlSet);
    ClearReliabilityStamps(block, base, root);
  }
  if (!CloseHive(&file, &hive, path.c_str())) {
    // Nothing of it reached the file; when nothing was to change, a
    // refusal here cannot come (a hive with no change is not written).
    out.failed = true;
    return out;
  }
  out.changed = changed;
  return out;
}

}  // namespace

int NTSearcher::Reg_CorrectForPart(CPartition* partition, void* data, const RegFixTarget& target) {
  if (!partition || DoesPartAccessDenied(partition) || !data) return 0;
  const uint32_t diskNumber = partition->GetDiskNumber();
  int result = 0;
  for (auto it = m_items.begin(); it.isValid(); it++) {
    const _NT_SEARCH_ITEM* item = it.get();
    if (item->partition != partition || item->diskNumber != diskNumber || !item->has_nt_root)
      continue;
    OMVL::CRWBlock* block = nullptr;
    std::string base = "/";
    if (partition->IsOmvlRequired(1, 0)) {
      block = partition->GetVolumeRWBlock(RWBlockLoan{.lock = true});
      if (!block) {
        const uint32_t error = partition->GetLastError();
        if (error) JrvError(error, kNtSearchRegSource, 1063);
        // Without a block the hives cannot be reached safely: skipped.
        RecordLeft(partition, kSystemHiveRecords);
        continue;
      }
    } else {
      char mount[1024];
      if (!partition->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH)) {
        RecordLeft(partition, kSystemHiveRecords);
        continue;
      }
      base = mount;
    }
    // A user's break waits until the hives are closed.
    BreakGuard noBreak;
    const Outcome done = Guarded(Outcome{.failed = true}, Outcome{.failed = true}, [&] {
      return CorrectInstallation(block, base, item->nt_root_name, data, target);
    });
    if (done.changed) result = 1;
    if (done.failed) RecordLeft(partition, kSystemHiveRecords);
    if (block) partition->ReleaseVolumeRWBlock();
  }
  return result;
}
