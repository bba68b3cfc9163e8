// SPDX-License-Identifier: GPL-2.0-or-later
// Copying the files of a volume into another mounted file system (an
// archive being written, or any writable volume), file by file.
//
// The source is mounted read-only for the copy: nothing is ever written
// to it. The walk first gathers what is to be copied (so that progress
// has a size to run up to), then makes folders and files on the target in
// walk order, each file's data, times and attributes in turn. Names that
// could climb out of the target folder (".", "..", a separator inside a
// name) stop the copy rather than land elsewhere. The merge and the split
// of volumes move files with the same walk (filecopier.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/filecopier.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/hostfolder.h"
#include "compat/omvl/src/core/mountedfs.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/core/trace.h"

namespace omvl {

namespace {

constexpr uint32_t kFolderAttribute = 0x10;
constexpr uint32_t kChunk = 1u << 20;

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string CopyParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

uint64_t CopyRoundUp(uint64_t bytes, uint64_t unit) {
  return unit ? (bytes + unit - 1) / unit * unit : bytes;
}

}  // namespace

bool FolderArgumentPath(char mode, const void* folder, std::string* out) {
  out->assign(1, '/');
  if (!folder) return true;
  std::string text;
  if (!NameToUtf8(static_cast<uint32_t>(static_cast<unsigned char>(mode)), folder, &text))
    return false;
  std::string path;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find_first_of("/\\", at);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") path += "/" + part;
    at = end + 1;
  }
  if (!path.empty()) *out = path;
  return true;
}

uint32_t FileCopier::Run(const std::string& sourceFolder, const std::string& targetFolder) {
  DirEntry top;
  if (uint32_t rc = m_source->Stat(sourceFolder, &top)) return rc;
  if (!top.isDir) return OMVL::OMVL_E_INVALID_PATH;
  std::vector<Item> items;
  uint64_t bytes = 0;
  if (uint32_t rc = Gather(sourceFolder, targetFolder, files.empty(), &items, &bytes)) return rc;
  if (m_options.move) {
    if (uint32_t rc = CheckMoveTarget(items)) return rc;
  }
  if (m_msg) m_msg->NewProgress(OMVL::PROGRESS_MAIN, bytes, "Copying files");
  if (uint32_t rc = MakeFolder(targetFolder)) return rc;
  for (const Item& item : items) {
    if (m_msg && m_msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    if (uint32_t rc = MakeFolder(CopyParent(item.target))) return rc;
    const uint32_t rc = item.entry.isDir ? MakeFolder(item.target) : CopyFile(item);
    if (rc) return rc;
  }
  if (uint32_t rc = m_target->Flush()) return rc;
  if (m_options.move) return RemoveSources(items);
  if (!m_options.mirror) return 0;
  // Only once every file of the source is whole on the target: a cut
  // before leaves the target's old files beside the new ones, never fewer.
  if (uint32_t rc = RemoveStale(sourceFolder, targetFolder)) return rc;
  return m_target->Flush();
}

// What the folder holds that is to be copied; `all` once a folder is
// named by the file masks (or when there are none).
uint32_t FileCopier::Gather(const std::string& folder, const std::string& target, bool all,
                            std::vector<Item>* items, uint64_t* bytes) {
  std::vector<DirEntry> entries;
  if (uint32_t rc = m_source->List(folder, &entries)) return rc;
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name == "." || e.name == ".." ||
        e.name.find_first_of("/\\") != std::string::npos) {
      Trace("omvl: copy refused: a name in %s would leave its folder\n", folder.c_str());
      return OMVL::OMVL_E_INVALID_PATH;
    }
    const std::string path = Join(folder, e.name);
    if (AnyMaskNames(excludes, path)) continue;
    const bool named = all || AnyMaskNames(files, path);
    Item item{path, Join(target, e.name), e};
    if (e.isDir) {
      // Without file masks every folder is kept, empty or not; with
      // them a folder appears only for what it holds that is copied.
      if (named) items->push_back(item);
      if (uint32_t rc = Gather(path, item.target, named, items, bytes)) return rc;
    } else if (named) {
      items->push_back(item);
      *bytes += e.size;
    }
  }
  return 0;
}

uint32_t FileCopier::MakeFolder(const std::string& path) {
  if (path == "/") return 0;
  DirEntry e;
  const uint32_t found = m_target->Stat(path, &e);
  if (found == 0) return e.isDir ? 0 : OMVL::OMVL_E_EXISTS;
  if (found != OMVL::OMVL_E_NOT_FOUND) return found;
  if (uint32_t rc = MakeFolder(CopyParent(path))) return rc;
  return m_target->MkDir(path);
}

uint32_t FileCopier::CopyFile(const Item& item) {
  DirEntry there;
  const uint32_t found = m_target->Stat(item.target, &there);
  if (found != 0 && found != OMVL::OMVL_E_NOT_FOUND) return found;
  const bool taken = found == 0;
  bool keep = !m_options.move && taken && m_options.existing == ExistingFile::Keep;
  if (!m_options.move && taken && m_options.existing == ExistingFile::Update) {
    if (uint32_t rc = Unchanged(item, there, &keep)) return rc;
  }
  if (keep) {
    if (m_msg) m_msg->StepIt(item.entry.size);
    return 0;
  }
  ++m_written;
  if (m_options.staged && !m_options.move && FileName(item.target) != kPartialCopyName)
    return CopyStaged(item);
  // A move makes an earlier copy cut short (CheckMoveTarget let only such
  // a file stay) again from the start; a copy that replaces removes what
  // is there.
  if (taken && (m_options.move || m_options.existing != ExistingFile::Keep)) {
    if (uint32_t rc = m_target->Unlink(item.target)) return rc;
  }
  return WriteFile(item, item.target);
}

uint32_t FileCopier::WriteFile(const Item& item, const std::string& path) {
  std::unique_ptr<FsFile> in, out;
  if (uint32_t rc = m_source->Open(item.source, false, &in)) return rc;
  if (uint32_t rc = m_target->Create(path, &out)) return rc;
  std::vector<uint8_t> buffer(kChunk);
  const uint64_t size = in->Size();
  for (uint64_t at = 0; at < size;) {
    if (m_msg && m_msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - at));
    uint32_t got = 0, put = 0;
    if (uint32_t rc = in->Read(at, buffer.data(), want, &got)) return rc;
    if (got != want) return OMVL::OMVL_E_READ_FILE;
    if (uint32_t rc = out->Write(at, buffer.data(), got, &put)) return rc;
    if (put != got) return OMVL::OMVL_E_WRITE_FILE;
    at += got;
    if (m_msg) m_msg->StepIt(got);
  }
  if (uint32_t rc = out->Flush()) return rc;
  out.reset();
  // Times and attributes follow where the target keeps them.
  const DirEntry& e = item.entry;
  uint32_t rc = m_target->SetTimes(path, e.createTime, e.modifyTime, e.accessTime);
  if (rc && rc != OMVL::OMVL_E_NOT_SUPPORTED) return rc;
  rc = m_target->SetAttributes(path, e.attributes & ~kFolderAttribute);
  return rc == OMVL::OMVL_E_NOT_SUPPORTED ? 0 : rc;
}

// The file is whole and durable under the temporary name before its own
// name is taken: a file a copy replaces goes only then, and a cut between
// that and the rename leaves the whole copy under the temporary name,
// which the next run makes again.
uint32_t FileCopier::CopyStaged(const Item& item) {
  const std::string folder = CopyParent(item.target);
  const std::string partial = Join(folder, kPartialCopyName);
  if (uint32_t rc = ClearPartial(folder)) return rc;
  if (uint32_t rc = WriteFile(item, partial)) return rc;
  if (uint32_t rc = m_target->Flush()) return rc;
  DirEntry there;
  const uint32_t found = m_target->Stat(item.target, &there);
  if (found == 0) {
    if (there.isDir) return OMVL::OMVL_E_EXISTS;
    if (uint32_t rc = m_target->Unlink(item.target)) return rc;
  } else if (found != OMVL::OMVL_E_NOT_FOUND) {
    return found;
  }
  return m_target->Rename(partial, item.target);
}

namespace {

// Whether the first `length` bytes of two open files are the same.
uint32_t SamePrefix(FsFile* a, FsFile* b, uint64_t length, bool* same) {
  *same = false;
  std::vector<uint8_t> ba(kChunk), bb(kChunk);
  for (uint64_t at = 0; at < length;) {
    const auto want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, length - at));
    uint32_t gotA = 0, gotB = 0;
    if (uint32_t rc = a->Read(at, ba.data(), want, &gotA)) return rc;
    if (uint32_t rc = b->Read(at, bb.data(), want, &gotB)) return rc;
    if (gotA != want || gotB != want) return OMVL::OMVL_E_READ_FILE;
    if (std::memcmp(ba.data(), bb.data(), want) != 0) return 0;
    at += want;
  }
  *same = true;
  return 0;
}

// Whether two files of one volume hold the same bytes.
uint32_t SameData(FsVolume* volume, const std::string& a, const std::string& b, bool* same) {
  *same = false;
  std::unique_ptr<FsFile> fa, fb;
  if (uint32_t rc = volume->Open(a, false, &fa)) return rc;
  if (uint32_t rc = volume->Open(b, false, &fb)) return rc;
  if (fa->Size() != fb->Size()) return 0;
  return SamePrefix(fa.get(), fb.get(), fa->Size(), same);
}

}  // namespace

// What a cut left under the temporary name is removed. A cut inside a
// rename may leave the file under both names. A driver that maps a file's
// clusters (NTFS) counts a file's names: its rename links the new one
// before the old goes, and removing the leftover name keeps the file. A
// FAT folder's rename that one write cannot make adds the new entry before
// the old goes, and two entries on one chain are not counted: removing
// either would free the other's data. Such a leftover is the other
// entry's twin (its size, times, attributes and bytes); the copy then
// stops and leaves the two names to the volume's check.
uint32_t FileCopier::ClearPartial(const std::string& folder) {
  const std::string partial = Join(folder, kPartialCopyName);
  DirEntry left;
  const uint32_t found = m_target->Stat(partial, &left);
  if (found == OMVL::OMVL_E_NOT_FOUND) return 0;
  if (found) return found;
  if (left.isDir) return OMVL::OMVL_E_EXISTS;
  uint64_t cluster = 0, count = 0;
  const bool counted =
      m_target->FirstExtent(partial, &cluster, &count) != OMVL::OMVL_E_NOT_SUPPORTED;
  if (left.size != 0 && !counted) {
    std::vector<DirEntry> beside;
    if (uint32_t rc = m_target->List(folder, &beside)) return rc;
    for (const DirEntry& e : beside) {
      const bool twin = e.size == left.size && e.attributes == left.attributes &&
                        e.createTime == left.createTime && e.modifyTime == left.modifyTime;
      // The leftover itself may be listed under its short name too.
      const bool itself =
          e.name == kPartialCopyName || (!left.shortName.empty() && e.name == left.shortName);
      if (e.isDir || !twin || itself) continue;
      bool same = false;
      if (uint32_t rc = SameData(m_target, partial, Join(folder, e.name), &same)) return rc;
      if (same) {
        Trace("omvl: copy stopped: %s may share its data with %s\n", partial.c_str(),
              e.name.c_str());
        return OMVL::OMVL_E_BAD_STATE;
      }
    }
  }
  return m_target->Unlink(partial);
}

uint32_t FileCopier::CheckMoveTarget(const std::vector<Item>& items) {
  FsInfo info;
  if (uint32_t rc = m_target->GetInfo(&info)) return rc;
  const uint64_t cluster = info.clusterSize ? info.clusterSize : 1;
  // Every folder is given a cluster: a generous measure for the small
  // folders files are moved with, which errs towards refusing.
  uint64_t needed = 0;
  for (const Item& item : items) {
    needed += item.entry.isDir ? cluster : CopyRoundUp(item.entry.size, cluster);
    DirEntry there;
    const uint32_t found = m_target->Stat(item.target, &there);
    if (found == OMVL::OMVL_E_NOT_FOUND) continue;
    if (found) return found;
    if (there.isDir != item.entry.isDir) return OMVL::OMVL_E_EXISTS;
    if (there.isDir) continue;
    bool same = false;
    if (uint32_t rc = SameStart(item, false, &same)) return rc;
    if (!same) {
      Trace("omvl: move refused: %s is taken on the target\n", item.target.c_str());
      return OMVL::OMVL_E_EXISTS;
    }
    needed -= std::min(needed, CopyRoundUp(there.size, cluster));
  }
  const uint64_t room = info.freeClusters * cluster;
  if (needed > room) {
    Trace("omvl: move refused: %llu bytes needed, %llu free\n",
          static_cast<unsigned long long>(needed), static_cast<unsigned long long>(room));
    return OMVL::OMVL_E_NO_SPACE;
  }
  return 0;
}

uint32_t FileCopier::SameStart(const Item& item, bool whole, bool* same) {
  *same = false;
  std::unique_ptr<FsFile> in, there;
  if (uint32_t rc = m_source->Open(item.source, false, &in)) return rc;
  if (uint32_t rc = m_target->Open(item.target, false, &there)) return rc;
  const uint64_t size = there->Size();
  if (size > in->Size() || (whole && size != in->Size())) return 0;
  return SamePrefix(in.get(), there.get(), size, same);
}

// Size and modify time decide, as far as the target keeps the time; the
// bytes too where the options or the compare masks ask for it.
uint32_t FileCopier::Unchanged(const Item& item, const DirEntry& there, bool* same) {
  *same = false;
  const DirEntry& e = item.entry;
  if (there.isDir || there.size != e.size) return 0;
  const uint64_t apart = there.modifyTime > e.modifyTime ? there.modifyTime - e.modifyTime
                                                         : e.modifyTime - there.modifyTime;
  if (apart > kModifyTimeSlack) return 0;
  if (!m_options.compareData && !AnyMaskNames(compare, item.source)) {
    *same = true;
    return 0;
  }
  return SameStart(item, true, same);
}

uint32_t FileCopier::RemoveStale(const std::string& sourceFolder, const std::string& targetFolder) {
  // What a cut left under the temporary name goes also where no file was
  // copied this time (a cut inside a rename leaves both names).
  if (uint32_t rc = ClearPartial(targetFolder)) return rc;
  std::vector<DirEntry> entries;
  if (uint32_t rc = m_target->List(targetFolder, &entries)) return rc;
  for (const DirEntry& e : entries) {
    // A name that climbs was never copied here; the temporary name was
    // cleared above.
    if (e.name.empty() || e.name == "." || e.name == ".." || e.name == kPartialCopyName ||
        e.name.find_first_of("/\\") != std::string::npos)
      continue;
    const std::string source = Join(sourceFolder, e.name);
    if (AnyMaskNames(excludes, source)) continue;
    DirEntry there;
    const uint32_t found = m_source->Stat(source, &there);
    if (found == 0) {
      if (there.isDir && e.isDir) {
        if (uint32_t rc = RemoveStale(source, Join(targetFolder, e.name))) return rc;
      }
      continue;
    }
    if (found != OMVL::OMVL_E_NOT_FOUND) return found;
    if (m_msg && m_msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    if (uint32_t rc = RemoveTree(Join(targetFolder, e.name), e.isDir)) return rc;
  }
  return 0;
}

uint32_t FileCopier::RemoveTree(const std::string& path, bool folder) {
  if (!folder) return m_target->Unlink(path);
  std::vector<DirEntry> entries;
  if (uint32_t rc = m_target->List(path, &entries)) return rc;
  for (const DirEntry& e : entries) {
    if (e.name.empty() || e.name == "." || e.name == "..") continue;
    if (e.name.find_first_of("/\\") != std::string::npos) return OMVL::OMVL_E_INVALID_PATH;
    if (uint32_t rc = RemoveTree(Join(path, e.name), e.isDir)) return rc;
  }
  return m_target->RmDir(path);
}

// Every copy is read back and compared before the first source goes;
// then the files, then the folders they leave empty (a folder that keeps
// what the masks left out stays).
uint32_t FileCopier::RemoveSources(const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (item.entry.isDir) continue;
    bool same = false;
    if (uint32_t rc = SameStart(item, true, &same)) return rc;
    if (!same) {
      Trace("omvl: move stopped: the copy of %s differs from it\n", item.source.c_str());
      return OMVL::OMVL_E_BAD_STATE;
    }
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (m_msg && m_msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    if (!it->entry.isDir) {
      if (uint32_t rc = m_source->Unlink(it->source)) return rc;
      continue;
    }
    std::vector<DirEntry> left;
    if (uint32_t rc = m_source->List(it->source, &left)) return rc;
    bool empty = true;
    for (const DirEntry& e : left)
      if (e.name != "." && e.name != "..") empty = false;
    if (empty) {
      if (uint32_t rc = m_source->RmDir(it->source)) return rc;
    }
  }
  return m_source->Flush();
}

uint32_t MountVolume(BlockDev& dev, bool writable, std::unique_ptr<FsVolume>* volume,
                     FsKind* kind) {
  if (dev.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
  const Recognition found = Recognise(dev);
  if (!found.driver || !found.driver->Mount)
    return found.status ? found.status : OMVL::OMVL_E_UNKNOWN_FS;
  *kind = found.kind;
  return found.driver->Mount(dev, writable, volume);
}

namespace {

struct CopyLists {
  const void* excludes;
  const void* sourceFolder;
  const void* targetFolder;
  const void* fileMasks;
};

uint32_t CopyFiles(FsVolume* source, FsKind kind, FsVolume* target, const char* targetName,
                   OMVL::IMessage* msg, char mode, const CopyLists& lists,
                   FileCopyOptions options) {
  std::string from, to;
  if (!FolderArgumentPath(mode, lists.sourceFolder, &from) ||
      !FolderArgumentPath(mode, lists.targetFolder, &to))
    return OMVL::OMVL_E_INVALID_PATH;
  FileCopier copier(source, target, msg, options);
  if (uint32_t rc = ReadFileMasks(mode, lists.excludes, &copier.excludes)) return rc;
  if (uint32_t rc = ReadFileMasks(mode, lists.fileMasks, &copier.files)) return rc;
  Trace("omvl: file copy of %s into %s from %s to %s\n", KindName(kind), targetName, from.c_str(),
        to.c_str());
  return copier.Run(from, to);
}

// Mounts the volume on `target` for writing by its own driver and copies
// into it, each file whole under its name or not at all.
uint32_t CopyFilesInto(FsVolume* source, FsKind kind, OMVL::CRWBlock* target, uint32_t flags,
                       OMVL::IMessage* msg, char mode, const CopyLists& lists) {
  OMVL::CRWBlock::CBlockSize t(target, target->GetSectorSize());
  BlockDev targetDev(target);
  std::unique_ptr<FsVolume> into;
  FsKind targetKind = FsKind::Unknown;
  if (uint32_t rc = MountVolume(targetDev, true, &into, &targetKind)) return rc;
  FileCopyOptions options;
  options.existing =
      (flags & OMVL::COPYFILES_OVERWRITE) != 0 ? ExistingFile::Replace : ExistingFile::Keep;
  options.staged = true;
  return CopyFiles(source, kind, into.get(), KindName(targetKind), msg, mode, lists, options);
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_CopyFilesFs(CRWBlock* source, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                         CTime* /*time*/, CFileSystem* target, CRWBlock* /*work*/, uint32_t flags,
                         IMessage* msg, IUThread* /*thread*/, char mode, const void* excludes,
                         const void* sourceFolder, const void* targetFolder,
                         const void* fileMasks) {
  if (!source || !target) return OMVL_E_BAD_PARAMETER;
  omvl::MountedFs* fs = omvl::Mounted(target);
  if (fs->block() == source) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    if (!fs->volume() || !fs->writable()) return OMVL_E_ACCESS_DENIED;
    omvl::SourceVolume volume(source);
    if (uint32_t rc = volume.Mount()) return rc;
    // A host folder is written as a volume is (ITE_CopyFiles): each file
    // whole under its name or not at all, what is there kept or replaced
    // as asked. An archive being made keeps its own order.
    omvl::FileCopyOptions options;
    if (dynamic_cast<omvl::HostFolder*>(fs->volume())) {
      options.existing = (flags & COPYFILES_OVERWRITE) != 0 ? omvl::ExistingFile::Replace
                                                            : omvl::ExistingFile::Keep;
      options.staged = true;
    }
    return omvl::CopyFiles(volume.volume(), volume.kind(), fs->volume(), fs->GetName(), msg, mode,
                           {excludes, sourceFolder, targetFolder, fileMasks}, options);
  });
}

// The target volume is mounted for writing by its own driver, the source
// read-only. Each file lands whole under its name or not at all
// (FileCopyOptions::staged); what a cut leaves, the same copy run again
// replaces.
uint32_t ITE_CopyFiles(CRWBlock* source, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                       CTime* /*time*/, CRWBlock* target, CRWBlock* /*work*/, uint32_t flags,
                       IMessage* msg, IUThread* /*thread*/, char mode, const void* excludes,
                       const void* sourceFolder, const void* targetFolder, const void* fileMasks) {
  if (!source || !target || source == target) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    omvl::SourceVolume volume(source);
    if (uint32_t rc = volume.Mount()) return rc;
    return omvl::CopyFilesInto(volume.volume(), volume.kind(), target, flags, msg, mode,
                               {excludes, sourceFolder, targetFolder, fileMasks});
  });
}

uint32_t ITE_CopyFilesFromFs(CFileSystem* source, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                             CTime* /*time*/, CRWBlock* target, CRWBlock* /*work*/, uint32_t flags,
                             IMessage* msg, IUThread* /*thread*/, char mode,
                             const void* sourceFolder, const void* targetFolder,
                             const void* fileMasks, const void* excludes) {
  if (!source || !target) return OMVL_E_BAD_PARAMETER;
  omvl::MountedFs* fs = omvl::Mounted(source);
  if (fs->block() == target) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    if (!fs->volume()) return OMVL_E_BAD_PARAMETER;
    return omvl::CopyFilesInto(fs->volume(), fs->kind(), target, flags, msg, mode,
                               {excludes, sourceFolder, targetFolder, fileMasks});
  });
}

}  // namespace OMVL
