// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives over real index files in a private folder:
// what it reads is what the index records wrote, and the size it keeps is
// what the file system reports for the archive's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/stub1/tests/tempdir.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"

namespace {

using namespace VD_Arc;

// The reader of the index records, for host paths, without a manager.
JRV_STATUS ReadHostIndex(CStubMan*, CPartition*, const char* path, _NetCredentials* credentials,
                         VDArc** arc) {
  return VD_Arc_ReadUpdateVDArc(nullptr, arc, nullptr, path, credentials, false, nullptr);
}

class VDArcListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    saved_ = VD_Arc_VDArcList_GetHost();
    VDArcListHost host = saved_;
    host.getOmvlPart = nullptr;
    host.readArc = &ReadHostIndex;
    host.ask = [](uint32_t, void*) -> int32_t {
      ADD_FAILURE() << "no question is expected";
      return 0;
    };
    VD_Arc_VDArcList_SetHost(host);
    VD_Arc_VDArcList_Clear(false);
    folder_ = dir_.dir() + "b1/";
    std::filesystem::create_directories(folder_);
    index_ = folder_ + "b1.qfi";
    container_ = folder_ + "hdd-0.vhd";
    TempDir::Write(container_, std::string(3000, 'c'));
    vdindextest::ArcSpec spec;
    spec.guid = 0x0123456789ABCDEFull;
    spec.path = index_;
    spec.partsPerDisk = {0};
    vdindextest::HeldArc arc = vdindextest::MakeArc(spec);
    auto* disk =
        reinterpret_cast<_VDArcDisk*>(reinterpret_cast<uint8_t*>(arc.get()) + kVDArcFixedSize);
    std::strcpy(disk->fileName, "hdd-0.vhd");
    ASSERT_EQ(VD_Arc_WriteVDArc(nullptr, arc.get(), nullptr, index_.c_str(), nullptr, nullptr),
              JRV_OK);
  }
  void TearDown() override {
    VD_Arc_VDArcList_Clear(false);
    VD_Arc_VDArcList_SetHost(saved_);
  }
  VDArcListItem* Open(const std::string& path, JRV_STATUS* rc, const VDArcOpenFlags& flags) {
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s{};
    std::strncpy(s.file.path, path.c_str(), sizeof s.file.path - 1);
    return VD_Arc_VDArcList_GetItem(man(), nullptr, &s, rc, flags);
  }
  // Any manager will do: the reader here never looks at it.
  CStubMan* man() { return reinterpret_cast<CStubMan*>(&standIn_); }

  TempDir dir_;
  std::string folder_, index_, container_;
  VDArcListHost saved_{};
  int standIn_ = 0;
};

TEST_F(VDArcListFiles, AnIndexOpensOnceWithReuseAndKeepsTheSizeOfItsFiles) {
  VDArcOpenFlags reuse;
  reuse.reuse = true;
  JRV_STATUS rc = 1;
  VDArcListItem* item = Open(index_, &rc, reuse);
  ASSERT_NE(item, nullptr) << std::hex << rc;
  EXPECT_EQ(item->arc->ownId.guid.Value(), 0x0123456789ABCDEFull);
  EXPECT_EQ(item->size, std::filesystem::file_size(index_) + 3000u);
  EXPECT_STREQ(item->selector.file.path, index_.c_str());
  EXPECT_EQ(Open(index_, &rc, reuse), item);
  EXPECT_EQ(g_VDArcList.getCount(), 1u);
}

TEST_F(VDArcListFiles, ByIdentifierTheListedItemOutlivesItsIndexFileUnlessReadAgain) {
  JRV_STATUS rc = 1;
  VDArcListItem* item = Open(index_, &rc, {});
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(std::remove(index_.c_str()), 0);
  const IMAGE_GUID id = 0x0123456789ABCDEFull;
  EXPECT_EQ(VD_Arc_VDArcList_GetItem(man(), &id, nullptr, &rc, {}), item);
  EXPECT_EQ(rc, JRV_OK);
  VDArcOpenFlags reread;
  reread.reread = true;
  EXPECT_EQ(VD_Arc_VDArcList_GetItem(man(), &id, nullptr, &rc, reread), nullptr);
  EXPECT_NE(rc, JRV_OK);
  // The failed opening left the list as it was.
  ASSERT_EQ(g_VDArcList.getCount(), 1u);
  EXPECT_EQ(g_VDArcList.begin().get(), item);
}

}  // namespace
