// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the tree of a chain of archives and of the information of
// an archive: the input is an index file. Its references become a tree
// whose every item and chain is then looked up; when the file also holds
// an archive record, the information of that archive is gathered over the
// same file (its tree, its machine record, its partitions' Windows words).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/base/logfile.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "testsupport/fuzz/fuzzfolder.h"

namespace {

// A log that keeps nothing.
class NullLog final : public CLogFile {
 public:
  NullLog() : CLogFile("fuzz.txt", 0, 0, 0) {}
  using CLogFile::Print;
  JRV_STATUS Print(const char*) override { return JRV_OK; }
};

// The readers take a path: the input goes to one file of the process, in
// its private folder (in memory where the machine allows).
const std::string& InputFile() {
  static const std::string path = vxfuzz::FuzzFolder("vdarctree-fuzz") + "/input";
  return path;
}

bool PutInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputFile().c_str(), "wb");
  if (!f) return false;
  const bool whole = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && whole;
}

void WalkTree(_GET_VIRTUAL_DRIVES_ARCHIVE_TREE* tree) {
  _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* items = VDArcTreeItems(tree);
  for (uint32_t i = 0; i < tree->itemCount; ++i) {
    VD_ArcSupp::VD_ArcSupp_GetVDArcTreeItem(tree, items[i].incrNumber);
    VD_ArcSupp::VD_ArcSupp_GetVDArcTreeChainLastItem(tree, &items[i]);
  }
}

}  // namespace

// The engine's folder (where it keeps its settings file) is the run's
// private folder, not the folder the run was started in.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EngineSettings::StoreCurrentDirectory((vxfuzz::FuzzFolder("vdarctree-fuzz") + "/").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) || !PutInput(data, size)) return 0;
  static NullLog log;
  const char* path = InputFile().c_str();
  VD_Arc::VDArc* arc = nullptr;
  const bool haveArc =
      VD_Arc::VD_Arc_ReadUpdateVDArc(nullptr, &arc, nullptr, path, nullptr, false, nullptr) == 0;
  VD_Arc::VDArc asked{};
  asked.containerType = 7;
  VD_ArcSupp::VDArcTreePtr tree;
  if (VD_ArcSupp::VD_ArcSupp_GetVDArcTree(nullptr, haveArc ? arc : &asked, &tree, nullptr, path,
                                          nullptr, &log) == 0)
    WalkTree(tree.get());
  if (haveArc) {
    auto item = std::make_unique<VD_Arc::VDArcListItem>();
    item->arc = arc;
    std::snprintf(item->selector.file.path, sizeof item->selector.file.path, "%s", path);
    auto info = std::make_unique<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO>();
    VD_ArcSupp::VD_ArcSupp_GetArcInfo(nullptr, item.get(), info.get(), nullptr, nullptr, nullptr,
                                      &log);
    VD_ArcSupp::VDArcTreePtr asTree;
    if (VD_ArcSupp::VD_ArcSupp_GetArcInfo(nullptr, item.get(), nullptr, nullptr, &asTree, nullptr,
                                          &log) == 0 &&
        asTree)
      WalkTree(asTree.get());
    item->arc = nullptr;
  }
  std::free(arc);
  return 0;
}
