// SPDX-License-Identifier: GPL-2.0-or-later
// The file operations of a merge, on the host or inside a volume
// (vdarcsupp_mergefiles.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_mergefiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/qbfrwb/src/vdconnection.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "polder/cnafile.h"

namespace VD_ArcSupp {

namespace {

// The partition's volume lent for one change and given back: the image
// library opens the same volume for its own files between two changes.
class VolumeFile {
 public:
  explicit VolumeFile(CPartition* part) : part_(part) {
    // The loan lasts as long as this object, so callers keep it in a local for a single change.
    // When no volume is lent, file_ stays null, and MakeDir and Rename turn that into false.
    volume_ = part_->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (volume_) file_ = CreateOMVLFile(volume_);
  }
  ~VolumeFile() {
    // The file object was made over the lent volume, so it goes first; the volume is given back
    // only if it was really lent.
    delete file_;
    if (volume_) part_->ReleaseVolumeRWBlock();
  }
  VolumeFile(const VolumeFile&) = delete;
  VolumeFile& operator=(const VolumeFile&) = delete;
  CNAFile* get() const { return file_; }

 private:
  CPartition* part_;
  OMVL::CRWBlock* volume_ = nullptr;
  CNAFile* file_ = nullptr;
};

}  // namespace

MergeFiles::MergeFiles(const _STUB_FILE_INFO& place, CPartition* part) : part_(part) {
  place_.kind = place.kind;
  place_.partHandle = uint64_t{place.partHandle};
  place_.partId = place.partId;
}

_STUB_FILE_INFO MergeFiles::File(const std::string& path) const {
  _STUB_FILE_INFO file = place_;
  // Clearing the whole field and copying at most one byte less than its size keeps the path
  // terminated, which strncpy alone does not ensure.
  std::memset(file.path, 0, sizeof file.path);
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

std::string MergeFiles::Connection(const std::string& path) const {
  const _STUB_FILE_INFO file = File(path);
  char* text = nullptr;
  // The text is the library's to release, so it is copied into a string first. Failure comes out
  // as an empty string, which the merge checks before it uses a link.
  if (VDRIVE::CreateConnectionString(&file, &text) != 0 || !text) return {};
  std::string out(text);
  VDRIVE::ReleaseConnectionString(text);
  return out;
}

bool MergeFiles::Exists(const std::string& path) const {
  if (!part_) return ::access(path.c_str(), F_OK) == 0;
  OMVL::CRWBlock* volume = part_->GetVolumeRWBlock(RWBlockLoan{.readOnly = true});
  // False also covers a volume that could not be lent, not just a missing entry.
  if (!volume) return false;
  tbi_FindData entry{};
  const bool found = BI_FindFile(volume, path.c_str(), entry, nullptr);
  part_->ReleaseVolumeRWBlock();
  return found;
}

bool MergeFiles::MakeDir(const std::string& path) const {
  // mkdir also fails when the folder already exists, so MakeTmpFolder clears a leftover one before
  // calling this.
  if (!part_) return ::mkdir(path.c_str(), 0700) == 0;
  VolumeFile file(part_);
  return file.get() && file.get()->MakeDir(path.c_str()) == 0;
}

bool MergeFiles::Delete(const std::string& path, bool tree) const {
  return ZVR_DeleteFile(part_, path.c_str(), tree, nullptr);
}

bool MergeFiles::Rename(const std::string& from, const std::string& to) const {
  if (!part_) return ::rename(from.c_str(), to.c_str()) == 0;
  VolumeFile file(part_);
  return file.get() && file.get()->Rename(from.c_str(), to.c_str()) == 0;
}

std::vector<std::string> MergeFiles::ContainerFiles(const std::string& folder,
                                                    const std::string& container) const {
  std::vector<std::string> names;
  // Stays null on the host, where the same enumeration calls run without a volume.
  OMVL::CRWBlock* volume = nullptr;
  if (part_) {
    volume = part_->GetVolumeRWBlock(RWBlockLoan{.readOnly = true});
    if (!volume) return names;
  }
  void* cursor = nullptr;
  tbi_FindData entry{};
  while (BI_EnumFiles(volume, &cursor, entry, folder.c_str(), nullptr)) {
    if (!entry.isDirectory && VD_Arc::VD_Arc_IsContainerCompanion(entry.name, container.c_str()))
      names.emplace_back(entry.name);
    entry = tbi_FindData{};
  }
  // The cursor is closed while the volume is still lent. The loan then ends before MoveContainer
  // starts renaming, since each Rename takes a loan of its own.
  BI_CloseEnumFiles(volume, cursor);
  if (part_) part_->ReleaseVolumeRWBlock();
  return names;
}

bool MergeFiles::MoveContainer(const std::string& fromFolder, const std::string& toFolder,
                               const std::string& name) const {
  const std::vector<std::string> files = ContainerFiles(fromFolder, name);
  size_t moved = 0;
  for (; moved < files.size(); ++moved)
    if (!Rename(fromFolder + "/" + files[moved], toFolder + "/" + files[moved])) break;
  // An empty listing also gives moved == files.size() (0 == 0), so the second test makes a
  // container without files a failure.
  if (moved == files.size() && moved != 0) return true;
  // With three files and a failure on the third, moved is 2 and files 0 and 1 are renamed back.
  for (size_t i = 0; i < moved; ++i) Rename(toFolder + "/" + files[i], fromFolder + "/" + files[i]);
  return false;
}

}  // namespace VD_ArcSupp
