// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the block dedup store share: blocks and identifiers
// made from a seed, the data files of a repository, a store over a base
// and a repository in the test's folder with the engine running, and the
// outside reader of a base (dedupbase_read.py).
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace vxdedup {

inline _STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO f{};
  std::strncpy(f.path, path.c_str(), sizeof f.path - 1);
  return f;
}

// `count` blocks, block i filled from seed + i, of the store's size.
inline std::vector<uint8_t> Blocks(uint32_t blockSize, uint32_t count, uint32_t seed) {
  std::vector<uint8_t> data(static_cast<size_t>(blockSize) * count);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>((i / blockSize + seed) * 31 + (i % 251));
  return data;
}

inline std::vector<OMVL::BlockID> Ids(uint32_t blockSize, uint32_t count) {
  std::vector<OMVL::BlockID> ids(count);
  for (auto& id : ids) le::put<uint16_t>(id.bytes + 6, static_cast<uint16_t>(blockSize / 512));
  return ids;
}

// The data files of a repository, in name order.
inline std::vector<std::string> DataFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strstr(e->d_name, ".dvhd")) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the outside reader says of the base at `base`; with a store, every
// block the base names is read back through it first and the reader
// checks each one's CRC-32 and MD5 against its identifier. `more` are
// further arguments of the reader (quoted). *rc (may be null) receives
// the reader's exit status.
inline std::string ReadBaseOutside(const std::string& base, DEDUP::OMVLFileBlockDedupServer* store,
                                   const std::string& scratch, int* rc = nullptr,
                                   const std::string& more = "") {
  std::string command =
      "python3 " +
      vxtest::ShellQuote(vxtest::SourceDir() + "/engine/stub1/tests/dedup/dedupbase_read.py") +
      " " + vxtest::ShellQuote(base) + " " + more;
  if (store) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> one(store->GetBlockSize());
    for (const auto& [id, place] : store->Base().blocks) {
      OMVL::BlockID copy = id;
      if (store->GetBlocks(&copy, 1, one.data()) != 0) return "the store cannot read a block back";
      const uint32_t length = (le::get<uint16_t>(id.bytes + 6) & 0x3FFF) * 512;
      all.insert(all.end(), one.begin(), one.begin() + length);
    }
    if (!vxtest::WriteFileBytes(scratch, all)) return "cannot write " + scratch;
    command += " --blocks " + vxtest::ShellQuote(scratch);
  }
  int status = 0;
  std::string out = vxtest::RunShell(command + " 2>&1", &status);
  if (rc) *rc = status;
  return out;
}

// The store reaches its files through the engine's host file service: the
// engine runs (over a blank disk) and may write. Its settings are put back
// after each test.
class StoreTest : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(dir_.ok());
    const std::string disk = dir_.dir() + "blank.img";
    ASSERT_TRUE(vxtest::WriteFileBytes(disk, std::vector<uint8_t>(1 << 20)));
    ASSERT_EQ(Start(disk), 0u);
    savedLayout_ = std::make_unique<t_Layout>(EngineSettings::m_Layout);
    CBaseObj::m_writeEnable = 1;
    base_ = HostFile(dir_.dir() + "base.bin");
    repo_ = HostFile(dir_.dir() + "data");
  }
  void TearDown() override {
    if (savedLayout_) EngineSettings::m_Layout = *savedLayout_;
    CBaseObj::m_writeEnable = 0;
    vxstub::EngineTest::TearDown();
  }
  std::unique_ptr<DEDUP::OMVLFileBlockDedupServer> Make(DEDUP::DedupMode mode) {
    auto s = std::make_unique<DEDUP::OMVLFileBlockDedupServer>(mode, &base_, &repo_, nullptr);
    EXPECT_EQ(s->OpenBaseFile(), JRV_OK);
    return s;
  }
  // `count` blocks made from `seed` stored into the store over `base` (the
  // test's own when null) and saved; their identifiers, as the store
  // filled them, in *ids when asked.
  void StoreSaved(uint32_t count, uint32_t seed, const _STUB_FILE_INFO* base = nullptr,
                  std::vector<OMVL::BlockID>* ids = nullptr) {
    DEDUP::OMVLFileBlockDedupServer s(DEDUP::DedupMode::update, base ? base : &base_, &repo_,
                                      nullptr);
    ASSERT_EQ(s.OpenBaseFile(), JRV_OK);
    std::vector<OMVL::BlockID> made = Ids(s.GetBlockSize(), count);
    ASSERT_EQ(s.PutBlocks(made.data(), count, Blocks(s.GetBlockSize(), count, seed).data()), 0u);
    ASSERT_EQ(s.SaveBaseFile(false), JRV_OK);
    if (ids) *ids = made;
  }
  // The smallest store the settings allow: blocks of 128 KiB, 16 a file.
  void SmallestStore() {
    EngineSettings::m_Layout.dedupBlockSize = 128;
    EngineSettings::m_Layout.dedupBlocksPerDataFile = 16;
  }
  // The outside reader over the test's base, judging every block through
  // `store` when one is given; it must find nothing wrong.
  std::string ReadBase(DEDUP::OMVLFileBlockDedupServer* store) {
    int rc = 0;
    std::string out = ReadBaseOutside(base_.path, store, dir_.dir() + "blocks.bin", &rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  TempDir dir_;
  _STUB_FILE_INFO base_{}, repo_{};
  std::unique_ptr<t_Layout> savedLayout_;
};

}  // namespace vxdedup
