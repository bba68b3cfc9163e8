// SPDX-License-Identifier: GPL-2.0-or-later
// An archive with no container behind it, for the tests of what the
// archive object does itself: its kind comes from the test, its opens,
// closes and information reads are counted, and its block over the
// archived volume is whatever the test makes; and a container archive
// bound to a host path, as the container tests make theirs.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/archtable/archtable.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/services/enginesettings.h"
#include "mirel/settings/layoutini.h"
#include "polder/archprms.h"
#include "polder/tests/archive_support.h"

namespace vxarc {

// The settings' defaults for the life of the object (split names follow
// them), never a settings file in the working folder.
class DefaultSettings {
 public:
  DefaultSettings() : saved_(std::make_unique<t_Layout>(EngineSettings::m_Layout)) {
    SetLayoutDefaults(&EngineSettings::m_Layout);
    EngineSettings::m_Layout.setFlag(LF_LOADED, true);
  }
  ~DefaultSettings() { EngineSettings::m_Layout = *saved_; }
  DefaultSettings(const DefaultSettings&) = delete;
  DefaultSettings& operator=(const DefaultSettings&) = delete;

 private:
  std::unique_ptr<t_Layout> saved_;
};

class TestArchive : public CArchive {
 public:
  explicit TestArchive(uint32_t type = OBJ_TYPE_NEW_ARCHIVE, CStubMan* man = nullptr)
      : CArchive(type, man) {}
  using CArchive::AddChild;

  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO*, int) override {
    ++infoReads;
    SetArchType(kindOnRead);
    if (!objHandleOnInfo.empty())
      SetObjHandle(objHandleOnInfo.data(), static_cast<uint32_t>(objHandleOnInfo.size()));
    return JRV_OK;
  }
  JRV_STATUS Open(uint32_t, uint32_t) override {
    ++opens;
    return openStatus;
  }
  JRV_STATUS Close(uint32_t all) override {
    if (closeLog) closeLog->push_back(name + " " + std::to_string(all));
    return JRV_OK;
  }
  JRV_STATUS CreateRWBlock(FDISK::CVolumeRWBlock** block) override {
    *block = makeBlock ? makeBlock() : nullptr;
    if (*block) ++blocksMade;
    return *block ? JRV_OK : JRV_E_NOT_IMPLEMENTED;
  }

  int32_t kindOnRead = ARC_KIND_UNREAD;
  int infoReads = 0;
  int opens = 0;
  int blocksMade = 0;
  JRV_STATUS openStatus = JRV_OK;
  std::string name;
  std::vector<std::string>* closeLog = nullptr;
  std::vector<uint8_t> objHandleOnInfo;
  std::function<FDISK::CVolumeRWBlock*()> makeBlock;
};

// A partition member that reads as the archive whose record it copies and
// whose opening answers `opened`: a member the user cancels as it opens,
// or one that no longer opens after it was listed.
class MemberLike : public TestArchive {
 public:
  MemberLike(CStubMan* man, CArchive* like, JRV_STATUS opened)
      : TestArchive(OBJ_TYPE_NEW_ARCHIVE, man) {
    kindOnRead = ARC_KIND_PARTITION;
    openStatus = opened;
    record_ = std::make_unique<_GET_ARCHIVE_INFO>();
    EXPECT_EQ(like->GetInfo2(record_.get()), JRV_OK);
  }
  JRV_STATUS GetInfo(_GET_ARCHIVE_INFO* info, int mode) override {
    TestArchive::GetInfo(info, mode);
    if (!info) return JRV_OK;  // asked for its kind only
    std::memcpy(static_cast<void*>(info), record_.get(), sizeof *info);
    return JRV_OK;
  }
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override { return GetInfo(info, 1); }

 private:
  std::unique_ptr<_GET_ARCHIVE_INFO> record_;
};

// A plain host-file reference with these names, freed with FreeRef.
inline polder::imgref_* RefWith(const char* file, const char* index = "") {
  return CArchive::CreateEmptyRef3(index, file, 0, false, nullptr);
}
inline void FreeRef(polder::imgref_* ref) { std::free(ref); }

struct RefFree {
  void operator()(polder::imgref_* ref) const { std::free(ref); }
};
using OwnedRefPtr = std::unique_ptr<polder::imgref_, RefFree>;

// A backup parameter block with the archive path behind its fixed part and
// a comment at its end; `source` the disk or partition backed up.
inline std::vector<uint8_t> BackupBlock(const std::string& path, const CBaseObj* source,
                                        uint32_t flags = 0, const std::string& comment = "",
                                        uint32_t split = 0xFFFFFFFFu, const char* password = "",
                                        const char* label = "") {
  std::vector<uint8_t> bytes(sizeof(_BACKUP_INFO) + path.size() + 1 + comment.size(), 0);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(bytes.data());
  info->length = static_cast<uint32_t>(bytes.size());
  info->sourceHandle = HandleOf(source);
  info->flags = flags;
  info->splitSize = split;
  std::strncpy(info->password, password, sizeof info->password - 1);
  std::strncpy(info->label, label, sizeof info->label - 1);
  std::memcpy(bytes.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  if (!comment.empty()) {
    info->trailerOffset = static_cast<uint32_t>(sizeof(_BACKUP_INFO) + path.size() + 1);
    std::memcpy(bytes.data() + uint32_t{info->trailerOffset}, comment.data(), comment.size());
  }
  return bytes;
}

// Whether the archive database holds a row at that location.
inline bool HasRowAt(const std::string& location) {
  using namespace ArchiveDirectory;
  IArchiveTable* table = getArchiveTable();
  if (!table) return false;
  table->select_(PredicateList());
  for (CTableRow* row : table->selection()) {
    const char* at = row ? row->fieldAsString(Location) : nullptr;
    if (at && location == at) return true;
  }
  return false;
}

// A container archive bound to a host path (nothing opened yet).
inline std::unique_ptr<CNewArchive> NewArchiveAt(const std::string& path,
                                                 const char* password = nullptr) {
  auto arc = std::make_unique<CNewArchive>();
  polder::imgref_* ref = CArchive::CreateEmptyRef3("", path.c_str(), 0, false, nullptr);
  EXPECT_NE(ref, nullptr);
  EXPECT_EQ(arc->Create(nullptr, ref, password, nullptr), JRV_OK);
  std::free(ref);
  return arc;
}
inline OwnedRefPtr OwnedRef(const char* file, const char* index = "") {
  return OwnedRefPtr(RefWith(file, index));
}

// A container archive bound to a host path whose children the test
// hangs on it, as a disk or compound archive caches its members; each
// deletion it finishes is logged by its file's name.
class ContainerNode : public CNewArchive {
 public:
  explicit ContainerNode(const std::string& path, std::vector<std::string>* deletions = nullptr)
      : m_deletions(deletions), m_name(std::filesystem::path(path).filename().string()) {
    OwnedRefPtr ref = OwnedRef(path.c_str());
    EXPECT_EQ(Create(nullptr, ref.get(), nullptr, nullptr), JRV_OK);
  }
  using CArchive::AddChild;
  JRV_STATUS DeleteArchive(uint32_t deleteFiles) override {
    const JRV_STATUS st = CNewArchive::DeleteArchive(deleteFiles);
    if (m_deletions) m_deletions->push_back(m_name);
    return st;
  }

 private:
  std::vector<std::string>* m_deletions;
  std::string m_name;
};

// Writes a whole uncompressed container at `path` as a backup does: a
// header of container type `type`, the test's source blocks, parts of
// `partSectors` each. Closed again; 0 or the first failure.
inline JRV_STATUS WriteContainerAt(const std::string& path, size_t blocks,
                                   uint32_t partSectors = polder::kNoPartLimit,
                                   uint8_t type = IMGHDR_KIND_PARTITION,
                                   const archtest::HeaderShape& shape = {}) {
  auto arc = NewArchiveAt(path);
  polder::archprms_ p{};
  arc->FillContainerParams(&p);
  p.PartSectors = partSectors;
  archtest::Bytes header = archtest::MakeHeader(shape);
  reinterpret_cast<polder::IMGHDR*>(header.data())->arc_kind = type;
  JRV_STATUS st = arc->CreateArchive(&p, reinterpret_cast<const polder::IMGHDR*>(header.data()),
                                     nullptr, nullptr, nullptr);
  std::vector<archtest::SourceBlock> source = archtest::SourceBlocks(blocks);
  for (size_t i = 0; i < source.size() && st == JRV_OK; ++i) {
    archtest::SourceBlock& b = source[i];
    b.h.kind_flags = 0;  // stored as they are: a test can find a block's bytes
    st = arc->SequenceWriteBlock(&b.h, b.bitmap.empty() ? nullptr : b.bitmap.data(), b.data.data(),
                                 nullptr, nullptr);
  }
  arc->Close(1);
  return st;
}

// The names in the folder (links included, not followed).
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A file of the user's that must outlive whatever the test deletes.
inline void Touch(const std::string& path) { std::ofstream(path) << "kept " << path; }

// Replaces every `from` in the file by `to` (of the same length).
inline void Patch(const std::string& path, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t found = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
    ++found;
  }
  ASSERT_GT(found, 0u) << from;
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vxarc
