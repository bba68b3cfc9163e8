// SPDX-License-Identifier: GPL-2.0-or-later
// Files made, written, renamed, copied and merged through the file access
// by partition on a FAT, an HFS+ and an NTFS partition of one GPT disk,
// read back by outside readers, non-ASCII names included.
#include <memory>
#include <string>

#include "engine/base/handles.h"
#include "engine/stub1/tests/bridge_disk_fixture.h"
#include "polder/cnafile.h"

namespace {

using namespace bridgedisk;

class BridgeFiles : public BridgeDisk, public ::testing::WithParamInterface<int> {
 protected:
  // Creates or replaces a file with that content through a write loan of
  // the partition and the engine's file over its block.
  uint32_t Write(CPartition* part, const std::string& path, const std::string& content) {
    part->EnableLock();
    OMVL::CRWBlock* block = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    uint32_t rc = block ? 0 : part->GetLastError();
    if (block) {
      std::unique_ptr<CNAFile> file(CreateOMVLFile(block));
      rc = file ? file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS,
                                       NAFILE_READ | NAFILE_WRITE, 0)
                : 0x10023;
      if (rc == 0) {
        rc = file->WriteFile(content.data(), static_cast<uint32_t>(content.size()));
        const uint32_t closed = file->CloseFile();
        if (rc == 0) rc = closed;
      }
      file.reset();
      part->ReleaseVolumeRWBlock();
    }
    part->DisableLock();
    return rc;
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST_P(BridgeFiles, ChangesReadBackByTheOutsideReader) {
  const int kind = GetParam();
  CPartition* part = parts[kind];
  const uint64_t h = HandleOf(part);
  ASSERT_NE(h, 0u);
  const std::string dir = "/Dossier é";
  const std::string original = dir + "/Résumé 日本.bin";
  const std::string content = Pattern(70000);  // several clusters on every kind

  ASSERT_EQ(CreateDirOMVL(h, 1, dir.c_str()), 0u) << std::hex << part->GetLastError();
  ASSERT_EQ(Write(part, original, content), 0u);
  ASSERT_EQ(Write(part, "/tail.txt", "-tail"), 0u);
  ASSERT_EQ(CopyFileOMVL(h, 1, original.c_str(), (dir + "/copie.bin").c_str()), 0u);
  ASSERT_EQ(RenameFileOMVL(h, 1, (dir + "/copie.bin").c_str(), (dir + "/Copie ü.bin").c_str()), 0u);
  ASSERT_EQ(MergeFileOMVL(h, 1, (dir + "/Copie ü.bin").c_str(), "/tail.txt"), 0u);
  EXPECT_EQ(part->GetVolumeRWBlockRefsNumber(), 0u);
  EXPECT_FALSE(part->IsLocked());

  // The engine's own view agrees before the outside readers look.
  uint64_t size = 0;
  ASSERT_EQ(GetFileSizeOMVL(h, 1, (dir + "/Copie ü.bin").c_str(), &size), 0u);
  EXPECT_EQ(size, content.size() + 5);

  EXPECT_TRUE(Read(kind, original) == content) << KindName(kind) << ": original differs";
  EXPECT_TRUE(Read(kind, dir + "/Copie ü.bin") == content + "-tail")
      << KindName(kind) << ": merged copy differs";
  EXPECT_EQ(Read(kind, "/tail.txt"), "-tail");
  EXPECT_EQ(Read(kind, dir + "/copie.bin"), "<missing>");  // renamed away
}

TEST_P(BridgeFiles, ReplacingAFileShrinksIt) {
  const int kind = GetParam();
  CPartition* part = parts[kind];
  ASSERT_EQ(Write(part, "/grow.txt", Pattern(9000)), 0u);
  ASSERT_EQ(Write(part, "/grow.txt", "short"), 0u);
  EXPECT_EQ(Read(kind, "/grow.txt"), "short");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BridgeFiles, ::testing::Values(KIND_FAT, KIND_HFS, KIND_NTFS),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(KindName(info.param));
                         });

}  // namespace
