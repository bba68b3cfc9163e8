// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the P2V database's queries: the answers the wizard and
// the machine builder ask of a database file, whatever the file holds.
// Input: 32 bytes of query fields (little endian: an OS, a target, a
// version, a device type, a subtype, a disk template, a wizard target
// mask, a table kind), then the database file, which the queries read
// from a file of the run's private folder as they read p2vdb.xml. Every
// text an answer names must be ended, and every version a target counts
// must answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/actblocks_p2vdb.h"
#include "engine/base/logfile.h"
#include "engine/p2vdb/p2vdb.h"
#include "engine/p2vdb/p2vtables.h"
#include "mirel/errorcodes.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

constexpr size_t kFieldsBytes = 32;
// The versions of a target that are asked, at most.
constexpr uint32_t kMaxVersionsAsked = 16;

// The lines are formatted but go nowhere: a fuzzing run writes millions.
class DiscardLog : public CLogFile {
 public:
  DiscardLog() : CLogFile("p2vquery-fuzz.txt", 0, 0, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char*) override { return JRV_OK; }
};

uint32_t Field(const uint8_t* data, size_t i) {
  const uint8_t* p = data + 4 * i;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

bool PutFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole;
}

// A text an answer names is ended (strlen reads it to its end).
size_t Text(TwlP2VDB* db, uint32_t id) {
  const char* text = db->GetText(id);
  return text ? std::strlen(text) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscardLog* log = new DiscardLog();
  static const std::string path = vxfuzz::FuzzFolder("p2vquery-fuzz") + "/p2vdb.xml";
  if (size < kFieldsBytes || size - kFieldsBytes > (4u << 20)) return 0;
  const uint32_t os = Field(data, 0), target = Field(data, 1), version = Field(data, 2),
                 deviceType = Field(data, 3), subtype = Field(data, 4), disk = Field(data, 5),
                 wizard = Field(data, 6), kind = Field(data, 7);
  if (!PutFile(path, data + kFieldsBytes, size - kFieldsBytes)) return 0;
  TwlP2VDB* db = CreateP2vDbOverXml(path.c_str(), log);
  if (!db) return 0;
  size_t sum = 0;
  sum += db->GetOses();
  _VIRTUAL_MACHINE_TARGETS targets{};
  targets.wizardTargets = wizard;
  sum += db->GetTargets(&targets);
  _VIRTUAL_MACHINE_OS_INFO osInfo{};
  osInfo.os = os;
  if (db->GetOSInfo(&osInfo) == JRV_OK) sum += Text(db, osInfo.displayName);
  _VIRTUAL_MACHINE_TARGET_INFO targetInfo{};
  targetInfo.target = target;
  targetInfo.os = os;
  if (db->GetTargetInfo(&targetInfo) == JRV_OK) {
    sum += Text(db, targetInfo.displayName);
    // Every version the target counts answers, the first one from where it
    // says it starts.
    const uint32_t count = std::min<uint32_t>(targetInfo.versionCount, kMaxVersionsAsked);
    for (uint32_t i = 0; i < count; ++i) {
      _VIRTUAL_MACHINE_TARGET_VERSION_INFO v{};
      v.target = target;
      v.version = targetInfo.firstVersion + i;
      v.os = os;
      if (db->GetTargetVersionInfo(&v) == JRV_OK) sum += Text(db, v.versionName);
    }
  }
  _VIRTUAL_MACHINE_TARGET_VERSION_INFO asked{};
  asked.target = target;
  asked.version = version;
  asked.os = os;
  if (db->GetTargetVersionInfo(&asked) == JRV_OK) sum += Text(db, asked.versionName);
  _VIRTUAL_MACHINE_DEVICE_INFO device{};
  device.target = target;
  device.version = version;
  device.deviceType = deviceType;
  device.os = os;
  if (db->GetDeviceInfo(&device) == JRV_OK) sum += Text(db, device.displayName);
  _VIRTUAL_MACHINE_DEVICE_SUBTYPE_INFO sub{};
  sub.deviceType = deviceType;
  sub.subtype = subtype;
  if (db->GetDeviceSubtypeInfo(&sub) == JRV_OK) sum += Text(db, sub.displayName);
  _VIRTUAL_MACHINE_DRIVE_CREATE_PARAMS drive{};
  drive.diskTemplate = disk;
  sum += db->GetVirtualDriveCreateParams(&drive);
  // The tables behind the answers' names, with the same fields.
  sum += std::strlen(P2V_GetLogTxt(kind % 6, kind % 6 == 4 ? deviceType : target, subtype));
  uint32_t position = 0, ovf = 0;
  sum += SearchItem_P2VOSes(os, &position) + SearchItem_P2VTargets(target, &position) +
         SearchItem_P2VFormats(disk, &position) + SearchItem_P2VDevices(deviceType, &position);
  sum += P2V_ConvertFormat(disk, &ovf);
  sum += Text(db, kind);
  db->Destroy();
  volatile size_t sink = sum;
  (void)sink;
  return 0;
}
