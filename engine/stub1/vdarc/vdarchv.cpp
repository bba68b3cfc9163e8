// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarchv.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "engine/base/guarded.h"
#include "engine/boot/zvrfiles.h"
#include "polder/cnafile.h"
#include "unitext/unitext.h"

namespace VD_Arc {
namespace {

uint32_t HvWordAt(const uint8_t* record, size_t offset) { return le::u32(record + offset); }

}  // namespace

bool VD_ArcHv_IsVDArcHvSound(const uint8_t* record, uint32_t length) {
  if (!record || length < kVDArcHvFixedSize) return false;
  const uint32_t total = HvWordAt(record, offsetof(VDArcHv, length));
  const uint32_t paths = HvWordAt(record, offsetof(VDArcHv, drivePathsLength));
  const uint32_t config = HvWordAt(record, offsetof(VDArcHv, configLength));
  if (total > length || uint64_t{kVDArcHvFixedSize} + paths + config != total) return false;
  // The list ends in a zero byte, and a list that holds a path in two.
  if (paths == 0) return false;
  const uint8_t* list = record + kVDArcHvFixedSize;
  if (list[paths - 1] != 0) return false;
  return paths == 1 || list[paths - 2] == 0;
}

std::vector<std::string> VD_ArcHv_DrivePaths(const VDArcHv* record) {
  std::vector<std::string> out;
  const char* at = reinterpret_cast<const char*>(record) + kVDArcHvFixedSize;
  const char* end = at + record->drivePathsLength;
  while (at < end && *at) {
    const size_t n = strnlen(at, static_cast<size_t>(end - at));
    out.emplace_back(at, n);
    at += n + 1;
  }
  return out;
}

}  // namespace VD_Arc

namespace VD_ArcHv {

using VD_Arc::kVDArcHvFixedSize;
using VD_Arc::RecordBytes;
using VD_Arc::VDArcHv;

namespace {

// A configuration text larger than this is not a machine's configuration:
// it is refused before any length of it is computed in 32 bits.
constexpr uint64_t kMaxConfigBytes = 64u << 20;

// XML unless the file name has an extension other than ".xml", in any case.
uint8_t ConfigFormatOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return VD_Arc::VDHV_CONFIG_XML;
  return strcasecmp(name.c_str() + dot, ".xml") == 0 ? VD_Arc::VDHV_CONFIG_XML
                                                     : VD_Arc::VDHV_CONFIG_OTHER;
}

// The drive-path list: every path with its zero byte, then one more.
std::string DrivePathList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) {
    list.append(p, 0, p.find('\0'));
    list.push_back('\0');
  }
  list.push_back('\0');
  return list;
}

// The configuration file's UTF-16 text as UTF-8; a text that does not
// convert is empty.
JRV_STATUS ReadConfigText(const std::string& path, std::string* text) {
  std::unique_ptr<CNAFile> file(CreateArcFile());
  if (!file) return JRV_E_NO_MEMORY;
  if (file->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
    return JRV_E_FILE_IO;
  const uint64_t n = static_cast<uint32_t>(file->GetFileSize());
  JRV_STATUS rc = n > kMaxConfigBytes ? JRV_E_READ_FILE : JRV_OK;
  RecordBytes wide = rc == JRV_OK ? VD_Arc::AllocRecord(n + 2) : nullptr;
  const uint64_t cap = (n / 2) * 4;
  RecordBytes narrow = rc == JRV_OK ? VD_Arc::AllocRecord(cap + 1) : nullptr;
  if (rc == JRV_OK && (!wide || !narrow)) rc = JRV_E_NO_MEMORY;
  if (rc == JRV_OK && n && file->ReadFile(wide.get(), static_cast<uint32_t>(n)) != 0)
    rc = JRV_E_READ_FILE;
  file->CloseFile();
  if (rc != JRV_OK) return rc;
  // The file's text is little-endian UTF-16, ended here by a zero unit.
  std::vector<char16_t> units(n / 2 + 1, 0);
  for (uint64_t i = 0; i < n / 2; ++i)
    units[i] = static_cast<char16_t>(le::u16(wide.get() + 2 * i));
  char* out = reinterpret_cast<char*>(narrow.get());
  const int length = utf16stoutf8s(out, units.data(), static_cast<uint32_t>(cap));
  text->assign(out, length > 0 ? static_cast<size_t>(length) : 0);
  return JRV_OK;
}

}  // namespace

namespace {

std::atomic<HvMachineDescriber> g_describer{nullptr};

}  // namespace

HvMachineDescriber VD_ArcHv_SetMachineDescriber(HvMachineDescriber describer) {
  return g_describer.exchange(describer);
}

JRV_STATUS VD_ArcHv_CreateVDArcHv(VDArcHv** out, const GUID* machineId, CLogFile* log) {
  if (!out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  const HvMachineDescriber describe = g_describer.load();
  if (!describe) return JRV_E_NOT_SUPPORTED;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    HvMachineSource machine;
    if (JRV_STATUS rc = describe(machineId, &machine)) return rc;
    return VD_ArcHv_BuildVDArcHv(machine, out, log);
  });
}

JRV_STATUS VD_ArcHv_BuildVDArcHv(const HvMachineSource& machine, VDArcHv** out, CLogFile* log) {
  if (!out) return JRV_E_BAD_PARAMETER;
  *out = nullptr;
  if (!ZVR_FileExists(machine.configPath.c_str(), nullptr)) {
    VD_Arc::LogIndexLine(
        log,
        "!!!Error: Can't get open hyper-v virtual machine config file '%s' ... Failed "
        "(Result = 0x%x)\n",
        machine.configPath.c_str(), JRV_E_FILE_IO);
    return JRV_E_FILE_IO;
  }
  const std::string paths = DrivePathList(machine.drivePaths);
  std::string config;
  if (JRV_STATUS rc = ReadConfigText(machine.configPath, &config)) return rc;
  const uint64_t total = uint64_t{kVDArcHvFixedSize} + paths.size() + config.size();
  if (total > UINT32_MAX) return JRV_E_NO_MEMORY;
  RecordBytes block = VD_Arc::AllocRecord(total);
  if (!block) return JRV_E_NO_MEMORY;
  auto* r = reinterpret_cast<VDArcHv*>(block.get());
  r->length = static_cast<uint32_t>(total);
  r->configFormat = ConfigFormatOf(machine.configPath);
  // At most the field: a name that fills it has no zero byte of its own.
  std::memcpy(r->machineName, machine.name.c_str(),
              std::min(strlen(machine.name.c_str()), sizeof r->machineName));
  r->machineGuid = machine.guid;
  r->createTime = machine.createTime;
  r->property1 = machine.property1;
  r->property2 = machine.property2;
  r->property3 = machine.property3;
  r->drivePathsLength = static_cast<uint32_t>(paths.size());
  r->configLength = static_cast<uint32_t>(config.size());
  std::memcpy(block.get() + kVDArcHvFixedSize, paths.data(), paths.size());
  if (!config.empty())
    std::memcpy(block.get() + kVDArcHvFixedSize + paths.size(), config.data(), config.size());
  *out = reinterpret_cast<VDArcHv*>(block.release());
  return JRV_OK;
}

JRV_STATUS VD_ArcHv_WriteVDArcHv(CStubMan* manager, VDArcHv* record, CPartition* partition,
                                 const char* path, const _NetCredentials* credentials,
                                 CLogFile* log) {
  if (!record) return JRV_E_BAD_PARAMETER;
  // The record's own length says how much is written; it must cover what
  // the record says it holds.
  const uint32_t total = record->length;
  if (!VD_Arc::VD_ArcHv_IsVDArcHvSound(reinterpret_cast<const uint8_t*>(record), total))
    return JRV_E_BAD_PARAMETER;
  VD_Arc::VDIndexFile file;
  JRV_STATUS rc = file.Open(manager, partition, path, credentials, IF_Stub::IF_WRITE);
  if (rc == JRV_OK) {
    VD_Arc::FillIndexHead(record, VD_Arc::kVDArcHvTag, total);
    record->version = VD_Arc::kVDArcHvVersion;
    record->engineVersion = VD_Arc::kVDEngineVersion;
    rc = file.Append(record, total);
  }
  if (rc == JRV_OK)
    VD_Arc::LogIndexLine(log, "Write archive hyper-v data to index file '%s' ... Ok\n", file.Path(),
                         rc);
  else
    VD_Arc::LogIndexLine(
        log, "!!!Error: Write archive hyper-v data to index file '%s' ... Failed (Result = 0x%x)\n",
        file.Path(), rc);
  return rc;
}

JRV_STATUS VD_ArcHv_CreateWriteVDArcHv(CStubMan* manager, const GUID* machineId,
                                       CPartition* partition, const char* path,
                                       const _NetCredentials* credentials, CLogFile* log) {
  VDArcHv* made = nullptr;
  JRV_STATUS rc = VD_ArcHv_CreateVDArcHv(&made, machineId, log);
  RecordBytes record(reinterpret_cast<uint8_t*>(made));
  if (rc == JRV_OK) rc = VD_ArcHv_WriteVDArcHv(manager, made, partition, path, credentials, log);
  return rc;
}

namespace {

// The stored record written anew from the caller's: as many bytes as it is
// long, its head and versions kept. The caller's
// record must be at least that long, and what results must hold together.
JRV_STATUS RewriteHv(VD_Arc::VDIndexFile& file, const uint8_t* stored, uint32_t length,
                     const VDArcHv* record) {
  if (record->length < length) return JRV_E_BAD_PARAMETER;
  RecordBytes made = VD_Arc::AllocRecord(length);
  if (!made) return JRV_E_NO_MEMORY;
  std::memcpy(made.get(), record, length);
  VD_Arc::KeepStoredHead(made.get(), stored, offsetof(VDArcHv, version));
  if (!VD_Arc::VD_ArcHv_IsVDArcHvSound(made.get(), length)) return JRV_E_BAD_PARAMETER;
  return file.Rewrite(made.get(), length);
}

}  // namespace

JRV_STATUS VD_ArcHv_ReadUpdateVDArcHv(CStubMan* manager, VDArcHv** record, CPartition* partition,
                                      const char* path, const _NetCredentials* credentials,
                                      bool update, CLogFile* log) {
  VD_Arc::VDIndexFile file;
  JRV_STATUS rc = file.Open(manager, partition, path, credentials,
                            update ? IF_Stub::IF_UPDATE : IF_Stub::IF_READ);
  if (rc != JRV_OK) {
    VD_Arc::LogIndexLine(log, "\n!!!Error: Open index file '%s' ... Failed (Result = 0x%x)\n",
                         file.Path(), rc);
    return rc;
  }
  if (!record) return JRV_OK;
  if (update && !*record) return JRV_E_BAD_PARAMETER;
  file.Rewind();
  bool otherVersion = false;
  for (;;) {
    RecordBytes stored;
    uint32_t length = 0;
    rc = file.Next(VD_Arc::kVDArcHvTag, offsetof(VDArcHv, engineVersion), &stored, &length);
    if (rc == JRV_E_INDEX_NO_BLOCK) return otherVersion ? JRV_E_INDEX_TOO_OLD : rc;
    if (rc != JRV_OK) return rc;
    const uint32_t version = le::u32(stored.get() + offsetof(VDArcHv, version));
    if (VD_Arc::VD_ArcVersionMajor(version) != VD_Arc::kVDArcHvVersionMajor) {
      otherVersion = true;
      continue;
    }
    if (!VD_Arc::VD_ArcHv_IsVDArcHvSound(stored.get(), length)) return JRV_E_INVALID_ARCHIVE;
    if (!update) {
      *record = reinterpret_cast<VDArcHv*>(stored.release());
      return JRV_OK;
    }
    rc = RewriteHv(file, stored.get(), length, *record);
    if (rc != JRV_OK)
      VD_Arc::LogIndexLine(log, "!!!Error: Update index file '%s' ... Failed (Result = 0x%x)\n",
                           path ? path : "", rc);
    return rc;
  }
}

}  // namespace VD_ArcHv
