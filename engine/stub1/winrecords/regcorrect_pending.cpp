// SPDX-License-Identifier: GPL-2.0-or-later
// The kept corrections of Windows' records (see regcorrect_pending.h).
//
// The file: a header (magic, version, count, CRC-32 of the records) and
// the records. It is never changed in place: a new list is written whole
// under a temporary name, flushed, renamed over the old one and the folder
// flushed, so that a cut at any point leaves one whole list, old or new.
#include "engine/stub1/winrecords/regcorrect_pending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/rootfile.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/writeswitch.h"
#include "prim/crc32.h"

namespace {

constexpr uint32_t kMagic = 0x43505856;  // "VXPC"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMostRecords = 256;  // far more than one start ever leaves
constexpr char kTemporaryName[] = "windows-corrections.pending.new";

#pragma pack(push, 1)
struct PendingHeader {
  le::U32 magic;
  le::U32 version;
  le::U32 count;
  le::U32 crc;  // of the records that follow
};
#pragma pack(pop)
static_assert(sizeof(PendingHeader) == 16);

uint32_t Crc(const std::vector<PendingCorrection>& list) {
  return crc32::Compute(crc32::kTable.data(), list.data(), list.size() * sizeof(PendingCorrection));
}

bool SameRecord(const PendingCorrection& a, const PendingCorrection& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Replaces the list whole; an empty list removes the file.
bool StoreList(const std::string& folder, const std::vector<PendingCorrection>& list) {
  const std::string path = folder + kPendingCorrectionsName;
  if (list.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    FlushFolder(folder);
    return true;
  }
  const std::string temporary = folder + kTemporaryName;
  const int fd = OpenRootFile(temporary, O_TRUNC);
  if (fd < 0) return false;
  PendingHeader head{};
  head.magic = kMagic;
  head.version = kVersion;
  head.count = static_cast<uint32_t>(list.size());
  head.crc = Crc(list);
  bool ok = WriteAll(fd, &head, sizeof head) &&
            WriteAll(fd, list.data(), list.size() * sizeof(PendingCorrection)) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  return FlushFolder(folder);
}

bool LoadFrom(const std::string& folder, std::vector<PendingCorrection>* out) {
  out->clear();
  const std::string path = folder + kPendingCorrectionsName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  PendingHeader head{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            ::pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
            head.magic == kMagic && head.version == kVersion && head.count <= kMostRecords &&
            static_cast<uint64_t>(st.st_size) ==
                sizeof head + uint64_t{head.count} * sizeof(PendingCorrection);
  if (ok) {
    out->resize(head.count);
    const size_t bytes = out->size() * sizeof(PendingCorrection);
    ok = ::pread(fd, out->data(), bytes, sizeof head) == static_cast<ssize_t>(bytes) &&
         Crc(*out) == head.crc;
  }
  ::close(fd);
  if (!ok) out->clear();
  return ok;
}

bool SamePendingGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The disk the record names: by its GUID when it has a GPT, else by the
// signature Windows knows it by.
bool NamesDisk(const PendingCorrection& entry, CDisk* d) {
  static const _GUID zero{};
  if (!SamePendingGuid(entry.diskGuid, zero))
    return d->IsGPT() && SamePendingGuid(*d->GetDiskGUID(), entry.diskGuid);
  return !d->IsGPT() && entry.diskSignature != 0 &&
         d->GetWindowsDiskSignature() == entry.diskSignature;
}

// A disk on which an interrupted operation waits: its partitions may not
// be where they will be, so its corrections wait too.
bool Waiting(CDisk* d) {
  CJrvRestartSaver saver;
  return saver.Init(d) == 0 && saver.IsRunning();
}

// Whether `next` is a later correction of the volume `entry` corrected
// for: the same disk, starting where `entry` left the volume (a move, then
// the resize of the same walk).
bool Continues(const PendingCorrection& next, const PendingCorrection& entry) {
  return next.kind == entry.kind && next.diskSignature == entry.diskSignature &&
         SamePendingGuid(next.diskGuid, entry.diskGuid) &&
         next.record.Src.partStartBytes == entry.record.Dst.partStartBytes &&
         next.record.Src.partLengthBytes == entry.record.Dst.partLengthBytes &&
         !SameRecord(next, entry);
}

CPartition* PartitionOf(const PendingCorrection& entry, CDisk* d) {
  const uint64_t ss = d->GetSectorSize();
  if (!ss || entry.record.Dst.partStartBytes % ss) return nullptr;
  CPartition* p = d->GetPartByStart(entry.record.Dst.partStartBytes / ss);
  if (!p || !CPartition::Valid(p) || p->IsFreeSpace()) return nullptr;
  return p->GetSize() * ss == entry.record.Dst.partLengthBytes ? p : nullptr;
}

}  // namespace

namespace {
// The engine runs on one thread: no lock.
uint32_t g_correctionsLeft = 0;
}  // namespace

void NoteCorrectionLeft() { ++g_correctionsLeft; }

uint32_t TakeCorrectionsLeft() {
  const uint32_t count = g_correctionsLeft;
  g_correctionsLeft = 0;
  return count;
}

std::string PendingCorrectionsFolder() {
  if (!g_currentDirectory || !*g_currentDirectory) return std::string();
  std::string folder = g_currentDirectory;
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool LoadPendingCorrections(std::vector<PendingCorrection>* out) {
  const std::string folder = PendingCorrectionsFolder();
  if (folder.empty()) {
    out->clear();
    return true;
  }
  return LoadFrom(folder, out);
}

bool AddPendingCorrection(const PendingCorrection& entry) {
  const std::string folder = PendingCorrectionsFolder();
  std::vector<PendingCorrection> list;
  if (folder.empty() || !LoadFrom(folder, &list)) return false;
  for (const PendingCorrection& e : list)
    if (SameRecord(e, entry)) return true;
  if (list.size() >= kMostRecords) return false;
  list.push_back(entry);
  return StoreList(folder, list);
}

bool RemovePendingCorrection(const PendingCorrection& entry) {
  const std::string folder = PendingCorrectionsFolder();
  std::vector<PendingCorrection> list;
  if (folder.empty() || !LoadFrom(folder, &list)) return false;
  const size_t before = list.size();
  std::erase_if(list, [&](const PendingCorrection& e) { return SameRecord(e, entry); });
  return list.size() == before || StoreList(folder, list);
}

PendingCorrection MakePendingCorrection(PendingCorrectionKind kind, CDisk* disk,
                                        const __ChangeRefItem& record) {
  PendingCorrection entry;
  std::memset(&entry, 0, sizeof entry);
  entry.kind = static_cast<uint32_t>(kind);
  if (disk->IsGPT())
    entry.diskGuid = *disk->GetDiskGUID();
  else
    entry.diskSignature = disk->GetWindowsDiskSignature();
  entry.record = record;
  return entry;
}

void FinishPendingCorrections(CComputer* computer) {
  if (!computer) return;
  std::vector<PendingCorrection> list;
  if (!LoadPendingCorrections(&list)) {
    logprintf(
        "The list of unfinished corrections of Windows' records in %s is damaged; it is left "
        "as it is.\n",
        PendingCorrectionsFolder().c_str());
    return;
  }
  for (const PendingCorrection& entry : list) {
    if (entry.kind != static_cast<uint32_t>(PendingCorrectionKind::kMoveOrResize)) continue;
    CDisk* disk = nullptr;
    for (CDisk* d = computer->GetFirstDisk(); d && !disk; d = computer->GetNextDisk(d))
      if (d->IsOnline() && NamesDisk(entry, d)) disk = d;
    if (!disk) {
      logprintf(
          "An unfinished correction of Windows' records waits for its disk, which is not "
          "here.\n");
      continue;
    }
    if (Waiting(disk)) {
      logprintf(
          "The unfinished correction of Windows' records on disk %u waits until the "
          "interrupted operation there is finished.\n",
          disk->GetDiskNumber());
      continue;
    }
    if (!PartitionOf(entry, disk)) {
      // A later correction kept with it continues from where it left the
      // volume (both left records): that one runs it first.
      if (std::any_of(list.begin(), list.end(),
                      [&](const PendingCorrection& e) { return Continues(e, entry); }))
        continue;
      // The partition is no longer where the correction left it: another
      // operation has changed the disk since, and corrected after itself.
      logprintf(
          "The unfinished correction of Windows' records on disk %u names a partition that "
          "is not there any more; it is dropped.\n",
          disk->GetDiskNumber());
      RemovePendingCorrection(entry);
      continue;
    }
    logprintf("Finishing the correction of Windows' records on disk %u, cut short before.\n",
              disk->GetDiskNumber());
    WriteSwitch::EnableWrite();
    bool whole = false;
    GuardedVoid([&] { whole = RunMoveCorrection(disk, entry.record); });
    WriteSwitch::DisableWrite();
    // A correction that left records again stays for the start after.
    if (whole) RemovePendingCorrection(entry);
  }
}
