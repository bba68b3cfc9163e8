// SPDX-License-Identifier: GPL-2.0-or-later
// Virtual drives: connect or create an image, disconnect, connect several,
// delete, copy, merge differencing images, make bootable, and a virtual
// machine's configuration. Images are named by their locators, written as
// location strings.
//
// The script language has no enciphered form for these passwords: they
// are written as the block holds them, and the script file is the owner's
// alone (see genscript.h).
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_vdrive.h"
#include "engine/base/locator.h"
#include "engine/fdisk/guid2string.h"
#include "engine/scriptgen/genscript.h"

namespace {

std::string VdField(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

struct VdName {
  uint32_t code;
  const char* name;
};

template <size_t N>
const char* TableName(const VdName (&table)[N], uint32_t code) {
  for (const VdName& row : table)
    if (row.code == code) return row.name;
  return nullptr;
}

const VdName kContainers[] = {{VDC_FLAT, "FLAT"}, {VDC_VMDK, "VMDK"}, {VDC_VHD, "VHD"},
                              {VDC_HDD, "HDD"},   {VDC_VDI, "VDI"},   {VDC_QVHD, "QVHD"},
                              {VDC_VHDX, "VHDX"}};
const VdName kDeviceTypes[] = {
    {VDDEV_PROCESSOR, "PROCESSOR"}, {VDDEV_MEMORY, "MEMORY"},     {VDDEV_IDE, "IDE"},
    {VDDEV_SCSI, "SCSI"},           {VDDEV_SATA, "SATA"},         {VDDEV_NETWORK, "NETWORK"},
    {VDDEV_FLOPPY, "FLOPPY"},       {VDDEV_HARDDISK, "HARDDISK"}, {VDDEV_CDROM, "CDROM"}};
const VdName kProcessorKinds[] = {{1, "PICHAL"}, {2, "APICHALUP"}, {4, "APICHALMP"}};
const VdName kIdeKinds[] = {{1, "PIIX3"}, {2, "PIIX4"}, {4, "IC6"}};
const VdName kScsiKinds[] = {
    {1, "BUSLOGIC"}, {2, "LSILOGIC"}, {4, "LSILOGICSAS"}, {8, "PARAVIRTUAL"}};
const VdName kSataKinds[] = {{1, "AHCI"}};
const VdName kNetworkKinds[] = {
    {1, "VLANCE"}, {2, "VMXNET"}, {4, "E1000"}, {8, "PCNET32"}, {16, "E10000"}};
const VdName kFloppyKinds[] = {{1, "I82078"}};
const VdName kConnections[] = {{1, "BRIDGED"}, {2, "HOSTONLY"}, {4, "NAT"}};
const VdName kConfigTypes[] = {{1, "VMX"},  {2, "VMC"},   {4, "OVF_09"}, {8, "OVF_10"},
                               {16, "EXP"}, {32, "VBOX"}, {64, "HYPERV"}};
const VdName kOsNames[] = {{0x1, "WIN2000"},          {0x2, "WIN2000SRV"},   {0x4, "WINXP"},
                           {0x8, "WINXP_64"},         {0x10, "WIN2003"},     {0x20, "WIN2003_64"},
                           {0x40, "WINVISTA"},        {0x80, "WINVISTA_64"}, {0x100, "WIN2008"},
                           {0x200, "WIN2008_64"},     {0x400, "WIN7"},       {0x800, "WIN7_64"},
                           {0x1000, "WIN2008R2_64"},  {0x2000, "WIN8"},      {0x4000, "WIN8_64"},
                           {0x8000, "WIN8SRV_64"},    {0x10000, "WIN81"},    {0x20000, "WIN81_64"},
                           {0x40000, "WIN2012R2_64"}, {0x80000, "WIN10"},    {0x100000, "WIN10_64"},
                           {0x200000, "WIN2015_64"}};

const char* SubtypeName(uint32_t type, uint32_t subtype) {
  switch (type) {
    case VDDEV_PROCESSOR:
      return TableName(kProcessorKinds, subtype);
    case VDDEV_IDE:
      return TableName(kIdeKinds, subtype);
    case VDDEV_SCSI:
      return TableName(kScsiKinds, subtype);
    case VDDEV_SATA:
      return TableName(kSataKinds, subtype);
    case VDDEV_NETWORK:
      return TableName(kNetworkKinds, subtype);
    case VDDEV_FLOPPY:
      return TableName(kFloppyKinds, subtype);
    default:
      return nullptr;
  }
}

struct MachineFormat {
  uint32_t code;
  const char* name;
  const char* const* versions;  // by selector; null: "0" for every selector
  size_t versionCount;
};

constexpr const char* kWorkstation[] = {"4.0", "5.0", "6.0", "6.5", "7.0", "8.0", "9.0", "10.0"};
constexpr const char* kEsx[] = {"4.0", "5.0"};
constexpr const char* kVirtualPc[] = {"2007", "7"};
constexpr const char* kVirtualServer[] = {"2005"};
constexpr const char* kHyperV[] = {"R2"};
constexpr const char* kVirtualBox[] = {"4"};
constexpr const char* kVirtualBoxOvf[] = {"3"};
constexpr const char* kHyperV2012[] = {"R1", "R2G1", "R2G2"};

template <size_t N>
constexpr MachineFormat Format(uint32_t code, const char* name, const char* const (&versions)[N]) {
  return {code, name, versions, N};
}

const MachineFormat kFormats[] = {
    Format(1, "VMWARE_WORKSTATION", kWorkstation),
    Format(2, "VMWARE_ESX", kEsx),
    Format(4, "VMWARE_ESX_OVF", kEsx),
    Format(8, "VIRTUAL_PC", kVirtualPc),
    Format(16, "VIRTUAL_SERVER", kVirtualServer),
    Format(32, "HYPER_V", kHyperV),
    {64, "PARALLELS_WORKSTATION", nullptr, 0},
    Format(128, "VIRTUAL_BOX", kVirtualBox),
    Format(256, "VIRTUAL_BOX_OVF", kVirtualBoxOvf),
    Format(512, "HYPER_V_2012", kHyperV2012),
    {1024, "LINUX_KVM", nullptr, 0},
};

void FormatNames(uint32_t code, uint32_t selector, const char** format, const char** version) {
  *format = "";
  *version = "UNKNOWN";
  for (const MachineFormat& f : kFormats) {
    if (f.code != code) continue;
    *format = f.name;
    if (!f.versions)
      *version = "0";
    else if (selector < f.versionCount)
      *version = f.versions[selector];
    return;
  }
}

bool HasLocator(const _VIRTUAL_DRIVE_LOCATOR& l) { return l.kind != VDL_NONE; }

// The optional "/pwd"-like piece: written only when there is a password.
JRV_STATUS PutPassword(CGenScript* g, const char* name, const char* field, size_t size) {
  const std::string pwd = VdField(field, size);
  return pwd.empty() ? JRV_OK : g->Write(" %s = \"%s\"", name, pwd.c_str());
}

}  // namespace

JRV_STATUS CGenScript::PutLocatorPath(const char* name, const _VIRTUAL_DRIVE_LOCATOR* locator,
                                      bool lineEnd) {
  _GUID plugin{};
  int textLength = 0;
  JRV_STATUS rc = ParseDriveLocator(locator, &plugin, nullptr, &textLength);
  if (rc != JRV_OK) return rc;
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(textLength) + 1]());
  if (!text) return JRV_E_NO_MEMORY;
  rc = ParseDriveLocator(locator, &plugin, text.get(), &textLength);
  if (rc != JRV_OK) return rc;
  int locationLength = 0;
  rc = BuildLocationString(&plugin, text.get(), nullptr, &locationLength);
  if (rc != JRV_OK) return rc;
  std::unique_ptr<char[]> location(new (std::nothrow) char[size_t(locationLength) + 1]());
  if (!location) return JRV_E_NO_MEMORY;
  rc = BuildLocationString(&plugin, text.get(), location.get(), &locationLength);
  if (rc == JRV_OK) rc = Write("%s = \"%s\"", name, location.get());
  if (rc == JRV_OK && lineEnd) rc = Write("\r\n");
  return rc;
}

namespace {

JRV_STATUS PutNewImageOptions(CGenScript* g, const _VIRTUAL_DRIVE_INFO& info) {
  JRV_STATUS rc = g->Write("vd_create_options\r\n");
  const std::string label = VdField(info.label, sizeof info.label);
  if (rc == JRV_OK && !label.empty()) rc = g->Write("\tlabel = \"%s\"\r\n", label.c_str());
  if (rc == JRV_OK) {
    const uint32_t level = info.compressionLevel;
    rc = g->Write("\tcmp %s\r\n", level == 0   ? "none"
                                  : level == 1 ? "fast"
                                  : level == 3 ? "best"
                                               : "normal");
  }
  const uint64_t mfs = info.maxFileSize;
  if (rc == JRV_OK && mfs != kVdNone64)
    rc = g->Write("\tmfs = %llu\r\n", static_cast<unsigned long long>(mfs >> 10));
  const std::string pwd = VdField(info.imagePassword, sizeof info.imagePassword);
  if (rc == JRV_OK && !pwd.empty()) {
    rc = g->Write("\tpwd = \"%s\"\r\n", pwd.c_str());
    const uint32_t cipher = info.cipherKind;
    if (rc == JRV_OK)
      rc = g->Write("\tcrypt %s\r\n", cipher == 2   ? "aes128"
                                      : cipher == 3 ? "aes192"
                                      : cipher == 4 ? "aes256"
                                                    : "halvern");
  }
  return rc;
}

// Adapters are named for VMDK images alone; the subtype only after a
// named adapter.
JRV_STATUS PutAdapter(CGenScript* g, uint32_t kind, uint32_t subtype) {
  const char* adapter = nullptr;
  if (kind == VDDEV_IDE || kind == VDDEV_SCSI || kind == VDDEV_SATA)
    adapter = TableName(kDeviceTypes, kind);
  if (!adapter) return JRV_OK;
  JRV_STATUS rc = g->Write(" /adapter = \"%s\"", adapter);
  const char* sub = SubtypeName(kind, subtype);
  if (rc == JRV_OK && sub) rc = g->Write(" /subtype = \"%s\"", sub);
  return rc;
}

}  // namespace

JRV_STATUS CGenScript::VirtualDriveCreate(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVE_INFO*>(block);
  const uint32_t op = info->operation;
  const bool differencing = op == VDOP_CREATE && HasLocator(info->base);
  const uint32_t flags = info->flags;
  const uint32_t container = info->containerKind;
  JRV_STATUS rc = PutActCode(code);
  if (rc != JRV_OK) return rc;
  if (op == VDOP_CONNECT)
    rc = Write("vd_connect");
  else if (differencing)
    rc = Write("vd_create_diff");
  else if (op == VDOP_CREATE) {
    if (container == VDC_QVHD) rc = PutNewImageOptions(this, *info);
    if (rc == JRV_OK) rc = Write("vd_create");
  } else
    return JRV_E_BAD_PARAMETER;
  if (rc == JRV_OK) rc = PutLocatorPath(" /path", &info->path, false);
  if (rc != JRV_OK) return rc;
  if (op == VDOP_CONNECT) {
    if (flags & VDF_READONLY) rc = Write(" /readonly");
    if (rc == JRV_OK && (flags & VDF_FLAT)) rc = Write(" /flat");
    if (rc == JRV_OK) rc = PutPassword(this, "/pwd", info->password, sizeof info->password);
  } else if (differencing) {
    rc = PutLocatorPath(" /base", &info->base, false);
    if (rc == JRV_OK && flags != 0) rc = Write(" /flags = 0x%x", flags);
    if (rc == JRV_OK) rc = PutPassword(this, "/pwd", info->password, sizeof info->password);
  } else {
    const uint64_t size = info->size;
    rc = Write(" /size = %llu", static_cast<unsigned long long>(size >> 10));
    const char* vendor = TableName(kContainers, container);
    if (rc == JRV_OK) rc = Write(" /vendor = \"%s\"", vendor ? vendor : "");
    if (rc == JRV_OK && container == VDC_VMDK)
      rc = PutAdapter(this, info->adapterKind, info->adapterSubtype);
    const uint32_t attributes = info->attributes;
    if (rc == JRV_OK && attributes != 0) rc = Write(" /attributes = 0x%x", attributes);
    if (rc == JRV_OK && flags != 0) rc = Write(" /flags = 0x%x", flags);
  }
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::VirtualDriveDisconnect(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_REMOVE_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVE_REMOVE_INFO*>(block);
  JRV_STATUS rc;
  if (HasLocator(info->locator)) {
    rc = PutActCode(code);
    if (rc == JRV_OK) rc = Write("unselect all\r\nvd_disconnect");
    if (rc == JRV_OK) rc = PutLocatorPath(" /path", &info->locator, false);
  } else {
    rc = PutDiskOperation(code, info->diskId, false);
    if (rc == JRV_OK) rc = Write("vd_disconnect");
  }
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::VirtualDrivesConnect(int32_t code, const void* block, uint32_t length) {
  if (!block || length < kVirtualDrivesHead) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVES_INFO*>(block);
  const uint32_t count = info->count;
  if (count > (length - kVirtualDrivesHead) / sizeof(_VIRTUAL_DRIVE_LOCATOR))
    return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = PutActCode(code);
  const auto* locators = reinterpret_cast<const _VIRTUAL_DRIVE_LOCATOR*>(
      static_cast<const uint8_t*>(block) + kVirtualDrivesHead);
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i)
    rc = PutLocatorPath("img", &locators[i], true);
  if (rc == JRV_OK) rc = Write("vd_connect_drives");
  const uint32_t flags = info->flags;
  if (rc == JRV_OK && (flags & VDF_READONLY)) rc = Write(" /readonly");
  if (rc == JRV_OK && (flags & VDF_FLAT)) rc = Write(" /flat");
  if (rc == JRV_OK) rc = PutPassword(this, "/pwd", info->password, sizeof info->password);
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::VirtualDriveDelete(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_DELETE_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVE_DELETE_INFO*>(block);
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("vd_delete");
  if (rc == JRV_OK) rc = PutLocatorPath(" /path", &info->locator, false);
  if (rc == JRV_OK && info->flat != 0) rc = Write(" /flat");
  if (rc == JRV_OK) rc = PutPassword(this, "/pwd", info->password, sizeof info->password);
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::VirtualDriveCopy(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_COPY_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVE_COPY_INFO*>(block);
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("vd_copy");
  if (rc == JRV_OK) rc = PutLocatorPath(" /source_path", &info->source, false);
  if (rc == JRV_OK) rc = PutLocatorPath(" /target_path", &info->target, false);
  const uint32_t flags = info->flags;
  if (rc == JRV_OK && flags != 0) rc = Write(" /flags = 0x%x", flags);
  if (rc == JRV_OK)
    rc = PutPassword(this, "/source_pwd", info->sourcePassword, sizeof info->sourcePassword);
  if (rc == JRV_OK)
    rc = PutPassword(this, "/target_pwd", info->targetPassword, sizeof info->targetPassword);
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::VirtualDriveMerge(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_MERGE_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVE_MERGE_INFO*>(block);
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("vd_merge_diffs");
  if (rc == JRV_OK) rc = PutLocatorPath(" /path", &info->locator, false);
  if (rc == JRV_OK) rc = Write(" /level = %u", uint32_t{info->level});
  if (rc == JRV_OK && (info->flags & VDMERGE_DELETE)) rc = Write(" /delete");
  if (rc == JRV_OK) rc = PutPassword(this, "/pwd", info->password, sizeof info->password);
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

JRV_STATUS CGenScript::VirtualDriveBootFix(int32_t code, const void* block, uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_BOOTFIX_INFO)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_DRIVE_BOOTFIX_INFO*>(block);
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK) rc = Write("vd_bootfix");
  if (rc == JRV_OK) rc = PutLocatorPath(" /path", &info->locator, false);
  const std::string index = VdField(info->index.path, sizeof info->index.path);
  if (rc == JRV_OK && !index.empty())
    rc = PutSimplePath(" /index", info->index.kind != SFI_HOST_PATH, &info->index.partId,
                       index.c_str(), false, false);
  return rc == JRV_OK ? Write("\r\n\r\n") : rc;
}

namespace {

// The machine description inside a configuration block, every part of it
// checked to lie inside the block before it is read.
class MachineDescription {
 public:
  MachineDescription(const uint8_t* block, uint32_t length) : block_(block), length_(length) {}

  bool Load(uint32_t at) {
    if (at > length_ || length_ - at < sizeof head_) return false;
    std::memcpy(&head_, block_ + at, sizeof head_);
    body_ = uint64_t{at} + sizeof head_;
    const uint64_t devices = body_ + head_.devicesOffset;
    const uint64_t count = head_.deviceCount;
    if (count != 0 &&
        (devices > length_ || count > (length_ - devices) / sizeof(_VIRTUAL_MACHINE_DEVICE)))
      return false;
    devices_ = devices;
    if (head_.nameOffset != kVdNone32) {
      const uint64_t name = body_ + head_.nameOffset;
      if (name >= length_) return false;
      const char* text = reinterpret_cast<const char*>(block_ + name);
      const size_t n = strnlen(text, length_ - name);
      if (n == length_ - name) return false;  // no end inside the block
      name_.assign(text, n);
    }
    return true;
  }

  const _VIRTUAL_MACHINE_DESCRIPTION& head() const { return head_; }
  const std::string& name() const { return name_; }

  _VIRTUAL_MACHINE_DEVICE Device(uint32_t i) const {
    _VIRTUAL_MACHINE_DEVICE d;
    std::memcpy(&d, block_ + devices_ + uint64_t{i} * sizeof d, sizeof d);
    return d;
  }

  // The index-th entry of the file-name list; false when the list ends
  // (the block does) before it.
  bool FileName(uint32_t index, std::string* out) const {
    uint64_t at = body_ + head_.namesOffset;
    for (uint32_t i = 0;; ++i) {
      if (at > length_ || length_ - at < 4) return false;
      le::U32 n;
      std::memcpy(&n, block_ + at, 4);
      at += 4;
      if (uint32_t{n} > length_ - at) return false;
      if (i == index) {
        out->assign(reinterpret_cast<const char*>(block_ + at), n);
        return true;
      }
      at += n;
    }
  }

 private:
  const uint8_t* block_;
  uint64_t length_;
  _VIRTUAL_MACHINE_DESCRIPTION head_{};
  uint64_t body_ = 0;
  uint64_t devices_ = 0;
  std::string name_;
};

JRV_STATUS PutDevice(CGenScript* g, const MachineDescription& m, uint32_t i, bool guids) {
  const _VIRTUAL_MACHINE_DEVICE d = m.Device(i);
  const uint32_t type = d.type;
  JRV_STATUS rc = g->Write("\tvd_device = \"Device:%02u", i);
  if (const char* name = TableName(kDeviceTypes, type); rc == JRV_OK && name)
    rc = g->Write(" Type:%s", name);
  if (const char* sub = SubtypeName(type, d.subtype); rc == JRV_OK && sub)
    rc = g->Write(" Subtype:%s", sub);
  if (rc == JRV_OK && d.parent != kVdNone32) rc = g->Write(" Parent:%02u", uint32_t{d.parent});
  const uint32_t value = d.value;
  if (rc != JRV_OK) return rc;
  switch (type) {
    case VDDEV_PROCESSOR:
      rc = g->Write(" Number:%u", value);
      break;
    case VDDEV_MEMORY:
      rc = g->Write(" Size:%u", value);
      break;
    case VDDEV_NETWORK:
      if (const char* c = TableName(kConnections, value)) rc = g->Write(" Connection:%s", c);
      break;
    case VDDEV_HARDDISK: {
      if (const char* v = TableName(kContainers, value)) rc = g->Write(" Vendor:%s", v);
      if (rc == JRV_OK)
        rc = g->Write(" Capacity:%llu", static_cast<unsigned long long>(uint64_t{d.capacity}));
      if (rc == JRV_OK && guids) {
        char text[40] = {};
        if (Guid2String(d.guid, text, sizeof text, 0) == 0) return JRV_E_BAD_PARAMETER;
        rc = g->Write(" Guid:{%s}", text);
      }
      std::string file;
      if (rc == JRV_OK && !m.FileName(d.fileIndex, &file)) return JRV_E_BAD_PARAMETER;
      if (rc == JRV_OK) rc = g->Write(" File:%s", file.c_str());
      break;
    }
    default:
      break;
  }
  return rc == JRV_OK ? g->Write("\"\r\n") : rc;
}

}  // namespace

// A description that reaches past its block is refused before anything is
// written: its devices and names would be read from other memory.
JRV_STATUS CGenScript::VirtualDriveCreateVirtualConfig(int32_t code, const void* block,
                                                       uint32_t length) {
  if (!block || length < sizeof(_VIRTUAL_MACHINE_CREATE_CONFIG)) return JRV_E_BAD_PARAMETER;
  const auto* info = static_cast<const _VIRTUAL_MACHINE_CREATE_CONFIG*>(block);
  MachineDescription m(static_cast<const uint8_t*>(block), length);
  if (!m.Load(info->descriptionOffset)) return JRV_E_BAD_PARAMETER;
  const uint32_t devices = m.head().deviceCount;
  const bool guids = (info->options & VMCFG_NAME_GUIDS) != 0;
  JRV_STATUS rc = PutActCode(code);
  if (rc == JRV_OK && devices > 0) {
    rc = Write("vd_create_config_options\r\n");
    for (uint32_t i = 0; i < devices && rc == JRV_OK; ++i) rc = PutDevice(this, m, i, guids);
  }
  if (rc == JRV_OK) rc = Write("vd_create_config");
  const char* format = nullptr;
  const char* version = nullptr;
  FormatNames(info->format, info->version, &format, &version);
  if (rc == JRV_OK) rc = Write(" /format = \"%s\" /version = \"%s\"", format, version);
  const char* config = TableName(kConfigTypes, info->configType);
  if (rc == JRV_OK) rc = Write(" /config = \"%s\"", config ? config : "");
  if (rc == JRV_OK) rc = Write(" /name = \"%s\"", m.name().c_str());
  const char* os = TableName(kOsNames, m.head().osCode);
  if (rc == JRV_OK) rc = Write(" /os = \"%s\"", os ? os : "UNKNOWN");
  const uint32_t boot = m.head().bootFlags;
  if (rc == JRV_OK && (boot & 0x3)) rc = Write(" /boot = \"%s\"", (boot & 0x1) ? "EFI" : "BIOS");
  const std::string folder = VdField(info->folder.path, sizeof info->folder.path);
  if (rc == JRV_OK)
    rc = PutSimplePath(" /path", info->folder.kind != SFI_HOST_PATH, &info->folder.partId,
                       folder.c_str(), true, false);
  return rc == JRV_OK ? Write("\r\n") : rc;
}
