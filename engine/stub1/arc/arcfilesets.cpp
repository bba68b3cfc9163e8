// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcfilesets.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/archtable/archtable.h"
#include "engine/archtable/tablefield.h"
#include "engine/archtable/tablerow.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/pathsqueue.h"
#include "engine/stub1/arc/volumepaths.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"
#include "polder/refarea.h"

namespace {

// The role of the reference that names the archive an increment is based on.
constexpr uint8_t kBaseRefRole = 1;
constexpr uint8_t kRoleMask = 0x7F;
constexpr uint8_t kHeaderHasRefs = polder::kStateHasFirstPartRef | polder::kStateHasNextPartRef;
// Base archives followed at most: a chain longer than any backup plan
// makes is a damaged or looping one.
constexpr int kMaxChain = 4096;

// A file of the volume open for reading, closed with the object.
class ArcSetFile {
 public:
  ArcSetFile(OMVL::COMVL* volume, const std::string& path) : m_volume(volume) {
    std::u16string name;
    if (!Utf8ToUtf16(path, &name)) return;
    if (volume->Open(&m_handle, OMVL::STR_TYPE_UTF16, name.c_str(), 0) != 0) m_handle = nullptr;
  }
  ~ArcSetFile() {
    if (m_handle) m_volume->Close(m_handle);
  }
  ArcSetFile(const ArcSetFile&) = delete;
  ArcSetFile& operator=(const ArcSetFile&) = delete;
  bool IsOpen() const { return m_handle != nullptr; }
  // Reads `length` bytes from `offset`; false unless all of them came.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t length) {
    uint32_t done = 0;
    return m_volume->Seek(m_handle, offset, OMVL::OMVL_SEEK_START) == 0 &&
           m_volume->Read(&done, buffer, length, m_handle) == 0 && done == length;
  }

 private:
  OMVL::COMVL* m_volume;
  void* m_handle = nullptr;
};

// The volume path of the base archive the container header of `file`
// names; empty when it names none or cannot be read.
std::string BaseArchiveOf(ArcSetFile* file) {
  std::vector<uint8_t> bytes(polder::kHeaderFixedBytes);
  if (!file->ReadAt(0, bytes.data(), polder::kHeaderFixedBytes)) return {};
  const auto* fixed = reinterpret_cast<const polder::IMGHDR*>(bytes.data());
  if (std::memcmp(fixed->magic, "QImg", 4) != 0 || !(fixed->state & kHeaderHasRefs)) return {};
  const uint32_t length = fixed->header_size;
  if (length < polder::kHeaderFixedBytes || length > polder::kMaxHeaderBytes) return {};
  bytes.resize(length);
  if (!file->ReadAt(0, bytes.data(), length)) return {};
  if (polder::CheckHeader(bytes.data(), bytes.size()) != JRV_OK) return {};
  auto* header = reinterpret_cast<polder::IMGHDR*>(bytes.data());
  polder::imgref_* ref = naGetFirstRef(header);
  for (uint32_t i = 0, n = naGetRefCnt(header); ref && i < n; ++i, ref = naGetNextRef(ref)) {
    if ((ref->role & kRoleMask) != kBaseRefRole) continue;
    const char* name = imgRef_GetFileName(ref);
    if (!name) return {};
    char path[kVolumePathBytes];
    ConvertPathToOmvl(name, path, sizeof path);
    return path;
  }
  return {};
}

// The volume path of every valid child's archive file.
void CollectChildren(CArchive* archive, paths_queue* queue) {
  uint64_t* children = nullptr;
  uint32_t count = 0;
  if (archive->GetChildren(&children, &count, 0) != JRV_OK || !children) return;
  for (uint32_t i = 0; i < count; ++i) {
    CArchive* child = CArchive::FromHandle(children[i]);
    const char* name = child ? imgRef_GetFileName(child->GetArchiveRef()) : nullptr;
    if (!name) continue;
    char path[kVolumePathBytes];
    ConvertPathToOmvl(name, path, sizeof path);
    if (path[0]) queue->put(path);
  }
  delete[] children;
}

}  // namespace

void CollectArcFilePathWithExt(const char* path, const char* extension, OMVL::COMVL* volume,
                               paths_queue* queue) {
  if (!path || !volume || !queue) return;
  char side[kVolumePathBytes];
  if (!EnginePaths::FormatPathWithNewExtention(path, extension, side, sizeof side)) return;
  if (ArcSetFile(volume, side).IsOpen()) queue->put(side);
}

void CollectArcFilePaths(const char* path, CArchive* archive, CPartition* /*part*/,
                         OMVL::COMVL* volume, bool follow, paths_queue* queue) {
  if (!volume || !queue || !path) return;
  std::string next = path;
  for (int chain = 0; !next.empty() && chain < kMaxChain; ++chain) {
    const std::string current = std::move(next);
    next.clear();
    ArcSetFile file(volume, current);
    if (!file.IsOpen()) return;
    // An archive met before adds nothing new, nor do its bases.
    if (queue->put(current) != paths_queue::Put::added) return;
    if (!follow) break;
    for (const char* extension : {".qfm", ".qfi", ".qem"})
      CollectArcFilePathWithExt(current.c_str(), extension, volume, queue);
    next = BaseArchiveOf(&file);
  }
  if (!follow && archive) CollectChildren(archive, queue);
}

std::string LocationInVolume(CPartition* part, const char* location) {
  if (!location || !*location) return {};
  const char* mount = part ? part->GetMountPath() : nullptr;
  // Host paths name their case exactly.
  if (mount && *mount && PathIsWithin(location, mount, PathCase::sensitive)) {
    std::string root(mount);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string rest = root == "/" ? std::string(location) : std::string(location + root.size());
    if (rest.empty()) rest = "/";
    return rest.size() < kVolumePathBytes ? rest : std::string();
  }
  char path[kVolumePathBytes];
  ConvertPathToOmvl(location, path, sizeof path);
  return path;
}

char16_t** ArcGetArchivesOnVolume(CPartition* part, CArchive* archive, uint32_t* count) {
  if (count) *count = 0;
  if (!part || !count) return nullptr;
  paths_queue queue;
  const char* own = archive ? imgRef_GetFileName(archive->GetArchiveRef()) : nullptr;
  const std::string ownPath = LocationInVolume(part, own);
  OMVL::COMVL* volume = part->GetVolumeOMVL(VOLACC_READ_ONLY);
  if (volume) {
    if (!ownPath.empty())
      CollectArcFilePaths(ownPath.c_str(), archive, part, volume, !archive->IsArcHdrTypeVHD(),
                          &queue);
    using namespace ArchiveDirectory;
    if (IArchiveTable* table = getArchiveTable()) {
      table->select_(PredicateList());
      for (CTableRow* row : table->selection()) {
        if (!row) continue;
        const std::string path = LocationInVolume(part, row->fieldAsString(Location));
        if (path.empty() || SamePath(path, ownPath, PathCase::insensitive)) continue;
        CollectArcFilePaths(path.c_str(), nullptr, part, volume, row->IsSectorImage(), &queue);
      }
    }
    part->ReleaseVolumeOMVL();
  }
  *count = static_cast<uint32_t>(queue.count());
  auto** paths = static_cast<char16_t**>(std::calloc(queue.count() + 1, sizeof(char16_t*)));
  if (!paths) return nullptr;
  std::u16string text;
  for (uint32_t i = 0; i < *count && queue.get(&text); ++i) {
    paths[i] = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
    if (!paths[i]) continue;
    std::memcpy(paths[i], text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  return paths;
}

void FreeArchivesOnVolume(char16_t** paths, uint32_t count) {
  if (!paths) return;
  for (uint32_t i = 0; i < count; ++i) std::free(paths[i]);
  std::free(paths);
}
