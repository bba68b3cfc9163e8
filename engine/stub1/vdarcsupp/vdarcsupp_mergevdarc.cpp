// SPDX-License-Identifier: GPL-2.0-or-later
// The merge of an archive into its parent (vdarcsupp_mergevdarc.h).
//
// Per disk the parent's container is rebuilt in the temporary folder from
// the merged archive's container read over the parent's: a base container
// when the parent is a base archive, else a difference container over the
// parent's own parent. Only when every rebuilt container is complete are
// the parent's containers moved aside into the temporary folder and the
// rebuilt ones moved into their places; a move that fails puts everything
// back. The old containers are deleted with the temporary folder only
// after the new ones carry their links, so a failure at any point leaves
// a parent that opens with its own data, and the temporary folder kept
// for whoever looks into what went wrong. The chain may lie on the host or
// inside a partition's volume (vdarcsupp_mergefiles.h); a container of
// several files moves whole.
#include "engine/stub1/vdarcsupp/vdarcsupp_mergevdarc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/vhddriveuse.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_mergefiles.h"
#include "engine/stub1/vdrive/copyallocateddata.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "prim/ptrslist.h"

namespace VD_ArcSupp {

namespace mergearc {

constexpr char kBanner[] =
    "################################################################################";
constexpr uint32_t kMsgMergingToParent = 1069;
constexpr int kProgressTextKind = 0;
// The image of a container alone, and with the image below it.
constexpr uint32_t kOwnImage = 1, kWithParentImage = 2;
// Where the parent's own containers wait inside the temporary folder
// until the rebuilt ones are in their places.
constexpr char kOldFolder[] = "/old";
constexpr char kOmvlPrefix[] = "omvl://";

using Locators = PtrsList<_VIRTUAL_DRIVE_LOCATOR>;

std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

std::string NameOf(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Whether `path` lies below `folder` (both as the archive's records spell
// them, without "." or ".." components).
bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  if (path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') return false;
  return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos;
}

// The same for a path read from a container, which may be spelt any way:
// both sides as the host resolves them.
bool IsBelowOnHost(const std::string& path, const std::string& folder) {
  char resolvedPath[PATH_MAX], resolvedFolder[PATH_MAX];
  if (!::realpath(path.c_str(), resolvedPath) || !::realpath(folder.c_str(), resolvedFolder))
    return false;
  const std::string p(resolvedPath), f(resolvedFolder);
  return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

// The three archives' containers, each as a path of one place (the host
// or one partition's volume) in disk order.
struct Containers {
  std::vector<std::string> merged, parent, child;
  bool placed = false;
  _STUB_FILE_INFO place{};
};

bool SamePlace(const _STUB_FILE_INFO& a, const _STUB_FILE_INFO& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == SFI_HOST_PATH) return true;
  if (uint64_t{a.partHandle} != 0 || uint64_t{b.partHandle} != 0)
    return uint64_t{a.partHandle} == uint64_t{b.partHandle};
  return std::memcmp(&a.partId, &b.partId, sizeof a.partId) == 0;
}

JRV_STATUS Paths(VD_Arc::VDArc* arc, CPartition* part, const char* indexPath,
                 const _NetCredentials* credentials, Containers* c, std::vector<std::string>* out) {
  Locators list;
  JRV_STATUS rc =
      VD_Arc::VD_Arc_GetVDArcDriveLocators(arc, part, indexPath, true, &list, credentials, nullptr);
  if (rc != JRV_OK) return rc;
  for (auto it = list.begin(); it.isValid(); it++) {
    const _VIRTUAL_DRIVE_LOCATOR* locator = it.get();
    if (locator->kind != VDL_FILE ||
        (locator->file.kind != SFI_HOST_PATH && locator->file.kind != SFI_VOLUME_PATH))
      return JRV_E_NOT_IMPLEMENTED;
    // The containers are rebuilt and moved beside each other: a chain
    // spread over several places is not merged.
    if (!c->placed) {
      c->place = locator->file;
      c->placed = true;
    } else if (!SamePlace(c->place, locator->file)) {
      return JRV_E_NOT_IMPLEMENTED;
    }
    out->emplace_back(locator->file.path);
  }
  return JRV_OK;
}

// Refusals made before anything changes.
JRV_STATUS Collect(VD_Arc::VDArc* arc, CPartition* part, const char* indexPath,
                   const _NetCredentials* credentials, VD_Arc::VDArc* parentArc,
                   CPartition* parentPart, const char* parentIndexPath, VD_Arc::VDArc* childArc,
                   CPartition* childPart, const char* childIndexPath, Containers* out) {
  if (!arc || !indexPath || !parentArc || !parentIndexPath) return JRV_E_BAD_PARAMETER;
  if (JRV_STATUS rc = Paths(arc, part, indexPath, credentials, out, &out->merged)) return rc;
  if (JRV_STATUS rc = Paths(parentArc, parentPart, parentIndexPath, credentials, out, &out->parent))
    return rc;
  if (childArc && childIndexPath)
    if (JRV_STATUS rc = Paths(childArc, childPart, childIndexPath, credentials, out, &out->child))
      return rc;
  // Containers that do not pair one to one would leave a parent partly
  // merged or a child linked to the wrong disk.
  if (out->parent.empty() || out->merged.size() != out->parent.size() ||
      (!out->child.empty() && out->child.size() != out->parent.size()))
    return JRV_E_INVALID_ARCHIVE;
  // Every container of the parent lies in one folder, the one the new
  // containers are built beside.
  const std::string folder = FolderOf(out->parent[0]);
  for (const std::string& p : out->parent)
    if (FolderOf(p) != folder) return JRV_E_INVALID_ARCHIVE;
  return JRV_OK;
}

// The description of the new containers, from the merged archive's
// record; JRV_E_BAD_PARAMETER for a cipher the containers do not know.
JRV_STATUS Description(const VD_Arc::VDArc& arc, const char* password,
                       _VIRTUAL_DRIVE_BASIC_INFO* d) {
  std::memset(d, 0, sizeof *d);
  d->containerType = uint32_t{arc.containerType};
  d->flags = uint32_t{arc.containerProps};
  const uint16_t options = arc.typeOptions;
  switch (uint32_t{arc.containerType}) {
    case VD_CONTAINER_VMDK:
      d->vmdkBus = options;
      d->vmdkModel = uint16_t{arc.scsiType};
      break;
    case VD_CONTAINER_QVHD: {
      d->qvhdPartSize = uint64_t{arc.partSize};
      d->qvhdCompression = options & VD_Arc::VDARC_QVHD_COMPRESSION_MASK;
      if ((options & VD_Arc::VDARC_QVHD_PASSWORD) && password && password[0]) {
        std::strncpy(d->password, password, sizeof d->password - 1);
        const uint32_t method =
            (options & VD_Arc::VDARC_QVHD_METHOD_MASK) >> VD_Arc::VDARC_QVHD_METHOD_SHIFT;
        if (method < 1 || method > 4) return JRV_E_BAD_PARAMETER;
        d->qvhdCipher = method;
      }
      d->qvhdFlags = uint32_t{arc.qvhdValue};
      break;
    }
    case VD_CONTAINER_VHDX:
      le::put<uint32_t>(d->label, 1);
      break;
    default:
      break;
  }
  return JRV_OK;
}

_STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO file;
  std::memset(&file, 0, sizeof file);
  file.kind = SFI_HOST_PATH;
  std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
  return file;
}

// A drive opened or made here, closed (its data written out) when the use
// ends.
class Drive {
 public:
  Drive() = default;
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;
  ~Drive() { Release(); }
  LocalVIMRWBlock* get() const { return drive_; }
  LocalVIMRWBlock** out() {
    Release();
    return &drive_;
  }
  JRV_STATUS Release() {
    LocalVIMRWBlock* d = drive_;
    drive_ = nullptr;
    if (!d) return JRV_OK;
    const uint32_t rc = d->Close();
    d->Destroy();
    return rc == 0 ? JRV_OK : MapOMVLError(rc);
  }

 private:
  LocalVIMRWBlock* drive_ = nullptr;
};

// The merge's shared state.
struct Merge {
  explicit Merge(const MergeFiles& where) : files(where) {}
  MergeFiles files;
  CStubMan* man = nullptr;
  CLogFile* log = nullptr;
  const VD_Arc::VDArc* arc = nullptr;
  char password[kVimPasswordBufferSize] = {};
  Containers c;
  std::string parentFolder;
  std::string tmp;
  // Parents of a chain are opened only inside the chain's base folder,
  // which holds the base archive's containers and the increments' folders.
  std::string root;
  // The root as the image library spells the files it opens there.
  std::string rootText;
  const char* rootList[1] = {nullptr};
  ParentPolicy policy;
  std::vector<std::string> grandparents;  // each parent container's own parent, "" for a base

  JRV_STATUS Open(const std::string& path, uint32_t flags, uint32_t images, Drive* drive) const {
    const _STUB_FILE_INFO file = files.File(path);
    return OpenLocalRWBlock(&file, flags, images, password, kVimPasswordBufferSize, drive->out(),
                            &policy);
  }
  // How a container that is only read is opened. Inside a volume the
  // volume is lent once for reading or for writing: a container held for
  // reading there would keep the new containers from being written, so it
  // is opened as the volume's other files are (nothing is written to it).
  uint32_t ReadFlags() const { return files.InVolume() ? 0u : kLocalRWBlockReadOnly; }
  std::string NewPath(size_t i) const { return tmp + "/" + NameOf(c.parent[i]); }
  std::string OldFolder() const { return tmp + kOldFolder; }
  // A parent link read from a container: a host path, or on a volume the
  // image library's own spelling of a file there or a path of the volume.
  _STUB_FILE_INFO LinkFile(const std::string& link) const {
    if (!files.InVolume() || link.compare(0, sizeof kOmvlPrefix - 1, kOmvlPrefix) == 0)
      return HostFile(link);
    return files.File(link);
  }
  // Whether a link read from a container stays inside the chain.
  bool LinkInside(const std::string& link) const {
    if (!files.InVolume()) return IsBelowOnHost(link, root);
    return IsBelow(link, rootText) || IsBelow(link, root);
  }
  // The text a container records as its parent `path`.
  std::string LinkTo(const std::string& path) const {
    return files.InVolume() ? files.Connection(path) : path;
  }
};

JRV_STATUS FirstParentPath(LocalVIMRWBlock* drive, std::string* path) {
  path->clear();
  if (drive->GetNumberOfParentPaths() == 0) return JRV_OK;
  const uint32_t length = drive->GetParentPath(0, nullptr, 0);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size_t{length} + 1]);
  if (!buffer) return JRV_E_NO_MEMORY;
  std::memset(buffer.get(), 0, size_t{length} + 1);
  drive->GetParentPath(0, buffer.get(), length);
  path->assign(buffer.get());
  return JRV_OK;
}

// Whether container `name` has any file in `folder`.
bool HasContainer(const Merge& m, const std::string& folder, const std::string& name) {
  return !m.files.ContainerFiles(folder, name).empty();
}

// A merge cut while it replaced the parent's containers leaves them in the
// temporary folder's aside folder. Once every container was moved aside
// and no rebuilt one waits in the temporary folder any longer, the new
// ones are all in place (and the children may already be linked to them):
// the old ones may go. Otherwise the replacement is undone, so the parent
// shows its own data again before the temporary folder is cleared.
JRV_STATUS PutAsideContainersBack(Merge& m) {
  const std::string old = m.OldFolder();
  bool allAside = true, anyAside = false, anyWaiting = false;
  for (const std::string& p : m.c.parent) {
    const bool aside = HasContainer(m, old, NameOf(p));
    allAside = allAside && aside;
    anyAside = anyAside || aside;
    anyWaiting = anyWaiting || HasContainer(m, m.tmp, NameOf(p));
  }
  if (!anyAside || (allAside && !anyWaiting)) return JRV_OK;
  for (const std::string& p : m.c.parent) {
    const std::string name = NameOf(p);
    if (!HasContainer(m, old, name)) continue;
    // A file in the parent's folder whose namesake lies aside is a new
    // one moved in; any other file there is an old one not yet moved.
    const std::vector<std::string> aside = m.files.ContainerFiles(old, name);
    for (const std::string& f : m.files.ContainerFiles(m.parentFolder, name))
      if (std::find(aside.begin(), aside.end(), f) != aside.end())
        m.files.Delete(m.parentFolder + "/" + f, false);
    if (!m.files.MoveContainer(old, m.parentFolder, name)) {
      LogPrint(m.log, "!!!Error: Move file '%s/%s' to '%s' ... Failed\n", old.c_str(), name.c_str(),
               m.parentFolder.c_str());
      return JRV_E_SYSTEM;
    }
  }
  return JRV_OK;
}

JRV_STATUS MakeTmpFolder(Merge& m) {
  // A folder left by a merge that failed holds nothing the chain needs
  // once the parent's own containers are back in place.
  if (m.files.Exists(m.tmp)) {
    if (JRV_STATUS rc = PutAsideContainersBack(m)) return rc;
    m.files.Delete(m.tmp, true);
  }
  if (!m.files.MakeDir(m.tmp)) {
    LogPrint(m.log, "!!!Error: Can't create folder '%s' ... Failed (Result = 0x%x)\n",
             m.tmp.c_str(), JRV_E_FILE_IO);
    return JRV_E_FILE_IO;
  }
  return JRV_OK;
}

// The parent's own parent link, read before anything is rebuilt.
JRV_STATUS ReadGrandparent(Merge& m, size_t i) {
  Drive parent;
  JRV_STATUS rc = m.Open(m.c.parent[i], kLocalRWBlockReadOnly, kOwnImage, &parent);
  if (rc == JRV_OK) rc = FirstParentPath(parent.get(), &m.grandparents[i]);
  // The link is the file's word: the rebuilt container takes it over only
  // when it stays inside the chain.
  if (rc == JRV_OK && !m.grandparents[i].empty() && !m.LinkInside(m.grandparents[i]))
    rc = JRV_E_ACCESS_DENIED;
  if (rc != JRV_OK)
    LogPrint(m.log,
             "!!!Error: Call OpenVIMRWBlockByLocator for archive drive '%s' ... Failed (Result = "
             "0x%x)\n",
             m.c.parent[i].c_str(), rc);
  return rc;
}

JRV_STATUS DiskSize(LocalVIMRWBlock* drive, uint64_t* sectors, uint32_t* sectorSize) {
  FDISK::DISK_INFORMATION params{};
  const uint32_t r = drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &params,
                                  sizeof params, nullptr);
  if (r != 0) return MapOMVLError(r);
  *sectors = params.TotalSectors;
  *sectorSize = params.BytesPerSector;
  return *sectorSize != 0 ? JRV_OK : JRV_E_INTERNAL;
}

// Container i of the parent rebuilt in the temporary folder: what the
// merged archive's container shows over the parent's, on top of the
// parent's own parent.
JRV_STATUS Rebuild(Merge& m, size_t i) {
  Drive source;
  JRV_STATUS rc = m.Open(m.c.merged[i], m.ReadFlags(), kWithParentImage, &source);
  if (rc != JRV_OK) {
    LogPrint(m.log,
             "!!!Error: Call OpenVIMRWBlockByLocator for archive drive '%s' ... Failed (Result = "
             "0x%x)\n",
             m.c.merged[i].c_str(), rc);
    return rc;
  }
  const std::string path = m.NewPath(i);
  const _STUB_FILE_INFO file = m.files.File(path);
  Drive made;
  if (m.grandparents[i].empty()) {
    uint64_t sectors = 0;
    uint32_t sectorSize = 0;
    _VIRTUAL_DRIVE_BASIC_INFO description;
    rc = DiskSize(source.get(), &sectors, &sectorSize);
    if (rc == JRV_OK) rc = Description(*m.arc, m.password, &description);
    if (rc == JRV_OK)
      rc = CreateLocalRWBlock(&file, sectors, sectorSize, &description, m.password,
                              kVimPasswordBufferSize, made.out());
  } else {
    const _STUB_FILE_INFO below = m.LinkFile(m.grandparents[i]);
    rc = CreateDiffLocalRWBlock(&file, &below, 0, m.password, kVimPasswordBufferSize, made.out(),
                                &m.policy);
  }
  if (rc == JRV_OK && !made.get()) rc = JRV_E_INTERNAL;
  if (rc == JRV_OK) rc = made.get()->Commit();
  if (rc != JRV_OK) {
    LogPrint(m.log, "!!!Error: Create diff to virtual drive '%s' ... Failed (Result = 0x%x)\n",
             path.c_str(), rc);
    return rc;
  }
  logprintf("\nMerging file '%s'...\n", path.c_str());
  rc = CopyAllocatedData(made.get(), source.get());
  KeepFirst(rc, made.Release());
  if (rc != JRV_OK)
    LogPrint(m.log, "!!!Error: Merging archive file '%s' to the parent ... Failed\n", path.c_str());
  return rc;
}

// Moves the parent's containers aside and the new ones into their places,
// all or none: a move that fails puts back what was moved. Each container
// moves with every file it consists of.
JRV_STATUS Replace(Merge& m) {
  const size_t n = m.c.parent.size();
  const std::string old = m.OldFolder();
  size_t aside = 0, in = 0;
  JRV_STATUS rc = JRV_OK;
  if (!m.files.MakeDir(old)) {
    LogPrint(m.log, "!!!Error: Can't create folder '%s' ... Failed (Result = 0x%x)\n", old.c_str(),
             JRV_E_FILE_IO);
    return JRV_E_FILE_IO;
  }
  for (; aside < n; ++aside) {
    if (!m.files.MoveContainer(m.parentFolder, old, NameOf(m.c.parent[aside]))) {
      LogPrint(m.log, "!!!Error: Move file '%s' to '%s' ... Failed\n", m.c.parent[aside].c_str(),
               old.c_str());
      rc = JRV_E_SYSTEM;
      break;
    }
  }
  for (; rc == JRV_OK && in < n; ++in) {
    if (!m.files.MoveContainer(m.tmp, m.parentFolder, NameOf(m.c.parent[in]))) {
      LogPrint(m.log, "!!!Error: Move file '%s' to '%s' ... Failed\n", m.NewPath(in).c_str(),
               m.c.parent[in].c_str());
      rc = JRV_E_SYSTEM;
      break;
    }
  }
  if (rc == JRV_OK) return JRV_OK;
  for (size_t i = 0; i < in; ++i)
    m.files.MoveContainer(m.parentFolder, m.tmp, NameOf(m.c.parent[i]));
  for (size_t i = 0; i < aside; ++i)
    m.files.MoveContainer(old, m.parentFolder, NameOf(m.c.parent[i]));
  return rc;
}

JRV_STATUS SetLink(Merge& m, const std::string& container, const char* parent) {
  Drive drive;
  JRV_STATUS rc = m.Open(container, kLocalRWBlockNoFallback, kOwnImage, &drive);
  if (rc != JRV_OK) {
    LogPrint(m.log,
             "!!!Error: Call OpenVIMRWBlockByLocator for archive drive '%s' ... Failed (Result = "
             "0x%x)\n",
             container.c_str(), rc);
    return rc;
  }
  rc = drive.get()->SetParentPath(parent);
  KeepFirst(rc, drive.Release());
  if (rc != JRV_OK)
    LogPrint(m.log,
             "!!!Error: Call SetParentPath '%s' for archive drive '%s' ... Failed (Result = "
             "0x%x)\n",
             parent ? parent : "", container.c_str(), rc);
  return rc;
}

// A container moved up from the temporary folder records its parent as
// seen from there: it is written again from where the container now lies.
// A rebuilt base container names no parent at all.
JRV_STATUS Relink(Merge& m) {
  for (size_t i = 0; i < m.c.parent.size(); ++i) {
    const std::string& parent = m.grandparents[i];
    if (parent.empty()) continue;
    if (JRV_STATUS rc = SetLink(m, m.c.parent[i], parent.c_str())) return rc;
  }
  for (size_t i = 0; i < m.c.child.size(); ++i) {
    const std::string link = m.LinkTo(m.c.parent[i]);
    if (link.empty()) {
      LogPrint(m.log,
               "!!!Error: Call CreateConnectionString for drive '%s' ... Failed (Result = 0x%x)\n",
               m.c.parent[i].c_str(), JRV_E_INVALID_PATH);
      return JRV_E_INVALID_PATH;
    }
    if (JRV_STATUS rc = SetLink(m, m.c.child[i], link.c_str())) return rc;
  }
  return JRV_OK;
}

JRV_STATUS Run(Merge& m) {
  JRV_STATUS rc = MakeTmpFolder(m);
  const size_t n = m.c.parent.size();
  m.grandparents.assign(n, std::string());
  for (size_t i = 0; i < n && rc == JRV_OK; ++i) rc = ReadGrandparent(m, i);
  for (size_t i = 0; i < n && rc == JRV_OK; ++i) rc = Rebuild(m, i);
  if (rc == JRV_OK) rc = Replace(m);
  if (rc == JRV_OK) rc = Relink(m);
  // The old containers go with the folder only once the new ones are in
  // place and linked; on any failure both stay for a look.
  if (rc == JRV_OK && !m.files.Delete(m.tmp, true))
    LogPrint(m.log, "!!!Error: Delete file '%s' ... Failed\n", m.tmp.c_str());
  return rc;
}

}  // namespace mergearc

JRV_STATUS VD_ArcSupp_MergeVDArc(CStubMan* man, VD_Arc::VDArc* arc, CPartition* part,
                                 const char* indexPath, const char* password,
                                 const _NetCredentials* credentials, VD_Arc::VDArc* parentArc,
                                 CPartition* parentPart, const char* parentIndexPath,
                                 VD_Arc::VDArc* childArc, CPartition* childPart,
                                 const char* childIndexPath, CLogFile* log, bool) {
  using namespace mergearc;
  if (!man) return JRV_E_BAD_PARAMETER;
  Containers c;
  JRV_STATUS rc = Collect(arc, part, indexPath, credentials, parentArc, parentPart, parentIndexPath,
                          childArc, childPart, childIndexPath, &c);
  if (rc != JRV_OK) return rc;
  // The parent's folder is where everything is made and moved; its
  // partition reaches it when the files lie inside a volume.
  CPartition* volume = c.place.kind == SFI_VOLUME_PATH ? parentPart : nullptr;
  if (c.place.kind == SFI_VOLUME_PATH && !volume) return JRV_E_BAD_PARAMETER;
  Merge m{MergeFiles(c.place, volume)};
  m.c = std::move(c);
  m.man = man;
  m.log = log;
  m.arc = arc;
  if (password) std::strncpy(m.password, password, sizeof m.password - 1);
  _VIRTUAL_DRIVE_BASIC_INFO description;
  if (JRV_STATUS r = Description(*arc, m.password, &description)) return r;
  m.parentFolder = FolderOf(m.c.parent[0]);
  m.tmp = m.parentFolder + "/" + kVDArcMergeTmpDir;
  // The merged archive is an increment in a folder of its own inside the
  // chain's base folder: every file the merge opens or writes lies there.
  m.root = FolderOf(FolderOf(m.c.merged[0]));
  for (const auto* list : {&m.c.merged, &m.c.parent, &m.c.child})
    for (const std::string& p : *list)
      if (!IsBelow(p, m.root)) return JRV_E_ACCESS_DENIED;
  m.rootText = m.LinkTo(m.root);
  if (m.rootText.empty()) return JRV_E_INVALID_PATH;
  m.rootList[0] = m.rootText.c_str();
  m.policy.folders = m.rootList;
  m.policy.folderCount = 1;

  // The action runs once, outside any step: the bracket turns writing on
  // for it.
  bool created = false, enabled = false, forced = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  const uint32_t operation = Code(ActCode::mergeVirtualDrivesArchive);
  man->OpenCloseProgress(true, &created, &enabled, &forced, &list, 0, operation);
  CStub1Teletype(kProgressTextKind, kMsgMergingToParent, indexPath);
  logprintf("\n%s\nMerge%s archive '%s' started:\n", kBanner, " (Safe)", indexPath);
  rc = Run(m);
  const char* text = getErrorDescription(rc);
  logprintf("\nMerge%s archive finished, result = 0x%x (\"%s\").\n%s\n", " (Safe)", rc,
            text ? text : "", kBanner);
  man->OpenCloseProgress(false, &created, &enabled, &forced, &list, rc, operation);
  return rc;
}

}  // namespace VD_ArcSupp
