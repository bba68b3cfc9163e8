// SPDX-License-Identifier: GPL-2.0-or-later
// The disc information text and the disc labels of a partition archive
// written onto optical discs.
#include "engine/stub1/arc/partarchivedisc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/partbase.h"
#include "engine/base/progresshost.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/arcmessages.h"
#include "engine/stub1/arc/obrsessions.h"
#include "mirel/mirel.h"
#include "polder/archguid.h"

namespace {

enum : uint32_t {
  kMsgProductName = 57,
  kMsgFormFileSystem = 683,  // "Form File System"
};

enum : uint8_t {
  kEventFormFileSystem = 3,
  kEventFileSystemBuilt = 4,
  kEventLabels = 5,
  kEventOncloseFile = 8,
};

// The host name in the volume identifier: its 32 bytes hold the disc,
// disk and partition numbers too.
constexpr size_t kLabelHostChars = 10;

// The archive's source partition, when the archive knows it.
CPartitionBase* OwnerPartition(CArchive* arc) {
  return arc ? dynamic_cast<CPartitionBase*>(arc->GetOwnerObj()) : nullptr;
}

// The disk and partition numbers of the volume identifier. Without a
// source partition the disk number stays 0 and the partition's place
// takes the disk number the archived partition's record keeps.
void LabelNumbers(CArchive* arc, uint32_t* disk, uint32_t* partition) {
  *disk = 0;
  *partition = 0;
  if (CPartitionBase* part = OwnerPartition(arc)) {
    *disk = part->GetDiskNumber();
    *partition = part->GetPartRelativeNumber();
    return;
  }
  if (!arc) return;
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  if (arc->GetInfo(info.get(), 1) == JRV_OK) *partition = info->source.part.diskNumber;
}

void FillLabel(CArchive* arc, OBR_Label_tag* label) {
  DiscLabelFields fields;
  LabelNumbers(arc, &fields.disk, &fields.partition);
  fields.disc = DiscNumber();
  fields.host = GetLocalComputerName();
  const SessionHalves guid = SessionGuid();
  fields.sessionHigh = guid.high;
  fields.sessionLow = guid.low;
  FormDiscLabel(fields, label);
}

}  // namespace

std::string CutUtf8(std::string text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t at = bytes;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text;
}

SessionHalves SessionGuid() {
  const polder::ARCHIV_GUID* guid = naGetSessionGuid();
  if (!guid) return {};
  return {uint32_t{guid->high}, uint32_t{guid->low}};
}

uint32_t DiscNumber() { return OBR_GetCurrentDiskNum() + 1; }

void FormDiscLabel(const DiscLabelFields& fields, OBR_Label_tag* label) {
  std::memset(label, 0, sizeof *label);
  std::snprintf(label->publisher, sizeof label->publisher, "%s", getMessage(kMsgProductName));
  std::snprintf(label->abstractFile, sizeof label->abstractFile, "%s", kInfoTxtName);
  const std::string host = CutUtf8(fields.host ? fields.host : "", kLabelHostChars);
  std::snprintf(label->volumeId, sizeof label->volumeId, "CD%u:%s:%u:%u ", fields.disc,
                host.c_str(), fields.disk, fields.partition);
  std::snprintf(label->volumeSetId, sizeof label->volumeSetId, "%08x:%08x:%u", fields.sessionHigh,
                fields.sessionLow, fields.disc);
}

char* PartArchiveFormInfoTXT(CArchive* arc, char* buffer) {
  if (!buffer) return buffer;
  std::memset(buffer, 0, kInfoTxtBytes);
  CStub1Teletype(0, arcmsg::kBackupToFile, kInfoTxtName);

  char line[128];
  const SessionHalves guid = SessionGuid();
  std::snprintf(line, sizeof line, "DiskId: %08x:%08x:%u\r\n", guid.high, guid.low, DiscNumber());
  const std::string first = line;
  uint32_t disk = 0;
  uint32_t partition = 0;
  if (CPartitionBase* part = OwnerPartition(arc)) {
    disk = part->GetDiskNumber();
    partition = part->GetPartRelativeNumber();
  }
  std::snprintf(line, sizeof line, "Archive of the Partition #%u:%u \r\n", disk, partition);
  const std::string source = line;
  const std::string computer = "Computer name: " + std::string(GetLocalComputerName()) + "\r\n";
  char now[32] = {};
  GetStrTime(now);
  std::snprintf(line, sizeof line, "CD creation time:  %s\r\n", now);
  const std::string time = line;
  std::snprintf(line, sizeof line, "CD Disk #%u\r\n", DiscNumber());
  const std::string last = line;

  // The text goes onto a disc anyone may read: a password in the archive's
  // location stays out of it. The name takes what room the other lines
  // leave, so the text always fits with its zero.
  std::string nameLine;
  const char* name = arc ? arc->GetArchiveName() : nullptr;
  if (name && *name) {
    const std::string head = "Archive file name: ";
    const std::string tail = " \r\n";
    const size_t others =
        first.size() + source.size() + computer.size() + time.size() + last.size();
    const size_t room = kInfoTxtBytes - 1 - others - head.size() - tail.size();
    nameLine = head + CutUtf8(CArchive::arcFilterCredentials(name), room) + tail;
  }
  const std::string text = first + source + nameLine + computer + time + last;
  std::memcpy(buffer, text.data(), std::min(text.size(), kInfoTxtBytes - 1));
  return buffer;
}

int32_t PartArchiveObrCB(uint8_t event, void* archive, void* data, void* extra) {
  auto* arc = static_cast<CArchive*>(archive);
  switch (event) {
    case kEventFormFileSystem: {
      CStub1Teletype(0, kMsgFormFileSystem);
      // A memory file is read when the disc is written, after this call:
      // the text lives on. The engine is driven from one thread.
      static char text[kInfoTxtBytes];
      PartArchiveFormInfoTXT(arc, text);
      OBR_AddMemoryFile(text, kInfoTxtBytes, kInfoTxtName, 0, nullptr, nullptr, "", nullptr,
                        nullptr);
      return 0;
    }
    case kEventFileSystemBuilt:
    case kEventOncloseFile:
      return 0;
    case kEventLabels:
      if (data) FillLabel(arc, static_cast<OBR_Label_tag*>(data));
      return 0;
    default:
      return generalObrCB(event, archive, data, extra);
  }
}
