// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/diskarchivedisc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/progresshost.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/arcmessages.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsession.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivedisc.h"
#include "engine/stub1/model/disk/disk.h"
#include "mirel/mirel.h"
#include "polder/archprms.h"
#include "polder/imghdr.h"
#include "polder/namemfile.h"

namespace {

enum : uint32_t {
  kMsgProductName = 57,
  kMsgFormFileSystem = 683,  // "Form File System"
};

constexpr size_t kLabelHostChars = 10;
constexpr uint32_t kSectorSize = 512;

// The contexts of the two reserved files: their keys.
uintptr_t gs_infoTxtKey = kDiskInfoTxtKey;
// Both keys have static storage because only their addresses go to OBR_AddOncloseFile;
// DiskArchiveObrCB reads the key back through such a pointer when the file is due.
uintptr_t gs_diskQbfKey = kDiskQbfKey;

// Gives null for a missing archive and also for one whose owner is not a CDisk, so callers must
// test the result.
CDisk* OwnerDisk(CArchive* arc) { return arc ? dynamic_cast<CDisk*>(arc->GetOwnerObj()) : nullptr; }

// Without an owner disk the number falls back to 0, which the label and INFO.TXT then print like a
// real disk number.
uint32_t DiskNumberOf(CArchive* arc) {
  CDisk* disk = OwnerDisk(arc);
  return disk ? disk->GetDiskNumber() : 0;
}

// DISK.QBF: the owner disk's boot area, the container header and room for
// what the container adds.
uint32_t DiskQbfBytes(CArchive* arc) {
  // The sum starts from the slack, so it is never empty. With a boot area of 63 sectors and a
  // header of 4,096 bytes it is 16,384 + 32,256 + 4,096 = 52,736 bytes.
  uint64_t bytes = kDiskQbfSlack;
  if (CDisk* disk = OwnerDisk(arc))
    bytes += (disk->GetBootLoaderSize() & 0xFFFFFFFFu) * kSectorSize;
  if (const polder::IMGHDR* header = arc ? arc->GetHeader() : nullptr)
    bytes += uint32_t{header->header_size};
  return static_cast<uint32_t>(bytes);
}

// Picks the content by key and ignores keys it does not know. The size limit for DISK.QBF is
// worked out anew here, so the owner disk's boot area and the header size must still give the
// value used when the room was reserved.
void WriteReservedFile(CNewArchive* arc, uintptr_t key, CNAFile* out) {
  if (!out) return;
  if (key == kDiskQbfKey) {
    CStub1Teletype(0, arcmsg::kBackupToFile, kDiskQbfName);
    // DiskArchiveCB supplies the memory file that this cast expects; with a file of another kind
    // nothing is written.
    auto* mem = dynamic_cast<CNAMemFile*>(arc->GetFile());
    if (!mem) return;
    // The disc keeps only the room reserved: a copy cut to it would read as
    // a disk archive that has lost its end. Rather none, and the backup
    // hears of it.
    if (mem->GetFileSize() > DiskQbfBytes(arc)) {
      arc->SetObrError(JRV_E_FILE_TOO_LONG);
      return;
    }
    mem->FlushToDisk(out);
    return;
  }
  if (key != kDiskInfoTxtKey) return;
  CStub1Teletype(0, arcmsg::kBackupToFile, kInfoTxtName);
  char text[kInfoTxtBytes];
  char now[32] = {};
  GetStrTime(now);
  FormDiskInfoTXT(DiskNumberOf(arc), GetLocalComputerName(), now, text);
  // The whole buffer goes out, zeros included, so the file fills exactly the size reserved for it.
  out->WriteFile(text, kInfoTxtBytes);
}

}  // namespace

// The buffer must hold kInfoTxtBytes, since all of it is cleared first. Longer text is cut by
// snprintf, which still ends it with a zero.
void FormDiskInfoTXT(uint32_t disk, const char* host, const char* time, char* buffer) {
  std::memset(buffer, 0, kInfoTxtBytes);
  const SessionHalves guid = SessionGuid();
  const uint32_t disc = DiscNumber();
  std::snprintf(buffer, kInfoTxtBytes,
                "DiskID: %08x:%08x:%u\r\n"
                "Archive of the disk #%u \r\n"
                "Computer name: %s\r\n"
                "CD creation time:  %s\r\n"
                "CD Disk #%u\r\n",
                guid.high, guid.low, disc, disk, host ? host : "", time ? time : "", disc);
}

void FormDiskDiscLabel(uint32_t disk, const char* host, OBR_Label_tag* label) {
  std::memset(label, 0, sizeof *label);
  const SessionHalves guid = SessionGuid();
  const uint32_t disc = DiscNumber();
  const std::string cut = CutUtf8(host ? host : "", kLabelHostChars);
  // For disc 2, host "WORKSTATION7" and disk 0 this gives "CD2:WORKSTATIO:0 ", with the blank at
  // the end.
  std::snprintf(label->volumeId, sizeof label->volumeId, "CD%u:%s:%u ", disc, cut.c_str(), disk);
  // The same three values in the same form as the DiskID line of INFO.TXT, so label and text can
  // be matched.
  std::snprintf(label->volumeSetId, sizeof label->volumeSetId, "%08x:%08x:%u", guid.high, guid.low,
                disc);
  std::snprintf(label->publisher, sizeof label->publisher, "%s", getMessage(kMsgProductName));
  std::snprintf(label->abstractFile, sizeof label->abstractFile, "%s", kInfoTxtName);
}

int32_t DiskArchiveCB(uint8_t type, void* data, void* context, void** out, void* extra) {
  if (type == static_cast<uint8_t>(polder::ArchEvent::kFileObject) ||
      type == static_cast<uint8_t>(polder::ArchEvent::kOpticalFileObject)) {
    // The cast to CNAFile comes before the pointer turns into void*, because the base's address
    // may differ from that of the derived object.
    if (out) *out = static_cast<CNAFile*>(CNAMemFile::CreateInstance());
    return 0;
  }
  return insertDiskCallback(type, data, context, out, extra);
}

int32_t DiskArchiveObrCB(uint8_t event, void* archive, void* data, void* extra) {
  auto* arc = static_cast<CArchive*>(archive);
  switch (event) {
    case OBR_EV_FORM_FS:
      CStub1Teletype(0, kMsgFormFileSystem);
      OBR_AddOncloseFile(&gs_infoTxtKey, kInfoTxtName, kInfoTxtBytes, nullptr);
      OBR_AddOncloseFile(&gs_diskQbfKey, kDiskQbfName, DiskQbfBytes(arc), nullptr);
      return 0;
    // Answered here so that the event does not reach generalObrCB.
    case OBR_EV_FS_BUILT:
      return 0;
    case OBR_EV_LABELS:
      if (data)
        FormDiskDiscLabel(DiskNumberOf(arc), GetLocalComputerName(),
                          static_cast<OBR_Label_tag*>(data));
      return 0;
    case OBR_EV_ONCLOSE_FILE:
      // The archive is tested before the downcast to CNewArchive; if it fails the test, or no key
      // came, the file is left unwritten and the event still returns 0.
      if (CNewArchive::Valid(arc) && data)
        WriteReservedFile(static_cast<CNewArchive*>(arc), *static_cast<const uintptr_t*>(data),
                          static_cast<CNAFile*>(extra));
      return 0;
    default:
      return generalObrCB(event, archive, data, extra);
  }
}
