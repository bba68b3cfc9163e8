// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of an archive kept in virtual disk containers as the host's
// information and check actions read it: the input is the archive's index
// file, in the run's private folder. The archive is opened by its index
// file (852) and listed; then every disk (853) and partition (854, with
// its mask lists) it describes is asked about, each partition's volume
// members and dependences, the chain's tree (864), and the archive's
// check (863), which reads the containers its records name. What must
// hold: no crash, no read outside a record or a block, no leak, every
// text the answers carry ended, and no file opened outside the run's
// folder (the containers, parents and base are the file's words: here
// they find nothing, as they would on a machine without them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "engine/api/actblocks_vdarcdeps.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/stub1/fuzz/diskmodel_fuzz.h"
#include "engine/stub1/fuzz/openguard_fuzz.h"
#include "engine/stub1/vdarc/vdarclist.h"

namespace {

// Disks and partitions asked about, at most: every record beyond is read
// the same way.
constexpr uint32_t kMaxDisks = 4, kMaxParts = 8;
// Room for the variable parts of the answers.
constexpr uint32_t kRoom = 64u << 10;

std::string g_folder;

void MustEnd(const char* text, size_t room) {
  if (std::memchr(text, 0, room) == nullptr) std::abort();
}

template <typename Block>
std::vector<uint8_t> BlockFor(uint64_t arcGuid, uint32_t disk, uint32_t part) {
  std::vector<uint8_t> bytes(sizeof(Block) + kRoom, 0);
  auto* b = reinterpret_cast<Block*>(bytes.data());
  b->arcGuid = arcGuid;
  b->item.diskIndex = disk;
  b->item.partIndex = part;
  return bytes;
}

uint32_t Length(const std::vector<uint8_t>& b) { return static_cast<uint32_t>(b.size()); }

void AskPart(CStubMan* man, uint64_t guid, uint32_t disk, uint32_t part) {
  auto info = BlockFor<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO>(guid, disk, part);
  auto* p = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_PART_INFO*>(info.data());
  p->wantMaskLists12 = 1;
  p->wantMaskList3 = 1;
  if (man->VD_GetArcPartInfo(info.data(), Length(info)) == JRV_OK)
    MustEnd(p->part.VolumeLabel, sizeof p->part.VolumeLabel);
  auto members = BlockFor<_QUERY_VIRTUAL_DRIVES_VOLUME_PARTS>(guid, disk, part);
  man->VD_QueryArcVolumeParts(members.data(), Length(members));
  auto deps = BlockFor<_QUERY_VIRTUAL_DRIVES_PART_DEPENDENCES>(guid, disk, part);
  man->VD_QueryArcPartDependences(deps.data(), Length(deps));
}

void AskDisks(CStubMan* man, uint64_t guid, uint32_t disks) {
  for (uint32_t d = 0; d < disks && d < kMaxDisks; ++d) {
    auto info = BlockFor<_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO>(guid, d, 0);
    auto* b = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_DISK_INFO*>(info.data());
    if (man->VD_GetArcDiskInfo(info.data(), Length(info)) != JRV_OK) continue;
    MustEnd(b->containerFile.path, sizeof b->containerFile.path);
    for (uint32_t p = 0; p < b->partCount && p < kMaxParts; ++p) AskPart(man, guid, d, p);
    AskPart(man, guid, d, 0xFFFFFFFFu);  // the whole disk
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CStubMan* man = [] {
    g_folder = vxfuzz::FuzzFolder("vdarcinfo-fuzz") + "/";
    EngineSettings::StoreCurrentDirectory(g_folder.c_str());
    CStubMan::m_pMan = new diskmodelfuzz::Manager;
    if (InitOMVL() != 0) std::abort();
    return CStubMan::m_pMan;
  }();
  if (size > (1u << 20)) return 0;
  const std::string index = g_folder + "arc.qfi";
  FILE* f = std::fopen(index.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  {
    openguard::Scope guard(g_folder);
    std::vector<uint8_t> block(kVDArcInfoFixed + kRoom, 0);
    auto* info = reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO*>(block.data());
    std::memcpy(info->selector.file.path, index.c_str(), index.size());
    info->wantMaskLists = 1;
    info->noRebuild = 1;
    if (man->VD_GetArcInfo(block.data(), Length(block)) == JRV_OK) {
      MustEnd(info->name, sizeof info->name);
      MustEnd(info->comment, sizeof info->comment);
      MustEnd(info->machineName, sizeof info->machineName);
      AskDisks(man, info->arcGuid, info->diskCount);
    }
    std::vector<uint8_t> tree(kVDArcTreeHead + 16 * kVDArcTreeItemSize, 0);
    std::memcpy(tree.data(), block.data(), sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR));
    reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(tree.data())->selector = {};
    std::memcpy(
        reinterpret_cast<_GET_VIRTUAL_DRIVES_ARCHIVE_TREE*>(tree.data())->selector.file.path,
        index.c_str(), index.size());
    man->VD_GetArcTree(tree.data(), Length(tree));
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR check{};
    std::memcpy(check.file.path, index.c_str(), index.size());
    man->VD_CheckArcIntegrity(&check, sizeof check);
    VD_Arc::VD_Arc_VDArcList_Clear(false);
  }
  return 0;
}
