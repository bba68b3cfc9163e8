// SPDX-License-Identifier: GPL-2.0-or-later
// Chains of archives on the host for the tree and information tests: a
// base folder D/base holding base.qfi with the chain's references, and one
// folder D/base/inc_N with inc_N.qfi per increment (written or left out),
// as backups lay them out. The manager a test hands the code answers for
// host paths only.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarcref.h"

namespace vdtreetest {

// Files on the host: no partition, no manager behind the index files.
class HostOnly final : public IVDArcHost {
 public:
  CBaseObj* GetObjByID(const ObjID_tag*, int, PtrsList<CDisk>*) override { return nullptr; }
  CPartition* SFI_GetOmvlPart(_STUB_FILE_INFO*, uint32_t*) override { return nullptr; }
  CPartition* GetPartByPath(char*, int) override { return nullptr; }
  int SFI_CheckPath(_STUB_FILE_INFO*) override { return 0; }
  CStubMan* ArcManager() override { return nullptr; }
  bool IsDriveConnected(const _VIRTUAL_DRIVE_LOCATOR*) override { return false; }
};

// One archive of a chain as its reference says.
struct RefSpec {
  uint32_t incr = 0;
  uint32_t parent = 0;  // increments only
  uint8_t flags = 0;    // VD_Arc::VDREF_* beyond the increment bit
  bool indexPresent = true;
  const char* name = nullptr;
};

class Chain {
 public:
  explicit Chain(const std::string& root) : folder_(root + "base/") {
    std::filesystem::create_directories(folder_);
  }
  std::string BaseIndex() const { return folder_ + "base.qfi"; }
  std::string IncrementIndex(uint32_t n) const {
    return folder_ + "inc_" + std::to_string(n) + "/inc_" + std::to_string(n) + ".qfi";
  }
  // Where a reference says an archive was when it was made: somewhere
  // else; the tree finds it beside the base by its names.
  static std::string StoredPath(uint32_t n) {
    return n == 0
               ? "/elsewhere/base/base.qfi"
               : "/elsewhere/base/inc_" + std::to_string(n) + "/inc_" + std::to_string(n) + ".qfi";
  }

  // Appends the references in the order given and writes the index files
  // the specs say are present (the base's is always there).
  void Write(const std::vector<RefSpec>& specs) {
    for (const RefSpec& s : specs) {
      VD_Arc::VDArcRef ref{};
      ref.flags = s.flags;
      if (s.incr != 0) ref.flags |= VD_Arc::VDREF_INCREMENT;
      ref.ownId.guid.Set(0xA000 + s.incr);
      std::strncpy(ref.ownId.path, StoredPath(s.incr).c_str(), sizeof ref.ownId.path - 1);
      ref.incrNumber = s.incr;
      if (s.incr != 0) {
        ref.parentIncrNumber = s.parent;
        ref.parentId.guid.Set(0xA000 + s.parent);
        std::strncpy(ref.parentId.path, StoredPath(s.parent).c_str(), sizeof ref.parentId.path - 1);
      }
      const std::string name =
          s.name ? s.name : (s.incr == 0 ? std::string("base") : "inc " + std::to_string(s.incr));
      std::strncpy(ref.name, name.c_str(), sizeof ref.name - 1);
      std::strncpy(ref.comment, ("comment " + name).c_str(), sizeof ref.comment - 1);
      ref.createTime = 1700000000 + s.incr;
      ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArcRef(nullptr, &ref, nullptr, BaseIndex().c_str(), nullptr,
                                             nullptr),
                JRV_OK);
      if (s.incr != 0 && s.indexPresent) {
        std::filesystem::create_directories(
            std::filesystem::path(IncrementIndex(s.incr)).parent_path());
        TempDir::Write(IncrementIndex(s.incr), "index");
      }
    }
  }

 private:
  std::string folder_;
};

}  // namespace vdtreetest
