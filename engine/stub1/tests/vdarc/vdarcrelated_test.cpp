// SPDX-License-Identifier: GPL-2.0-or-later
// Where a related archive of a chain lies: its stored location as the disk
// model sees it (inside a partition of a disk image, under the mount path
// of a mounted one, or as stored), and the same names looked for beside a
// known index file once the chain has moved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/stubfileinfo.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarc.h"
#include "engine/stub1/vdarc/vdarcnaming.h"

namespace vdarcrelated_test {

namespace {

using namespace VD_ArcSupp;
using VD_Arc::_VDArcID;
using vxscan::Sh;

_VDArcID StoredAt(const std::string& path) {
  _VDArcID id{};
  id.guid.Set(0x1122334455667788ull);
  std::strncpy(id.path, path.c_str(), sizeof id.path - 1);
  return id;
}

_STUB_FILE_INFO HostFile(const std::string& path) {
  _STUB_FILE_INFO f{};
  f.kind = SFI_HOST_PATH;
  std::strncpy(f.path, path.c_str(), sizeof f.path - 1);
  return f;
}

constexpr auto kOther = static_cast<VDArcRelatedPlace>(4);

TEST(VDArcRelated, TheStoredNamesAreLookedForBesideTheKnownIndex) {
  const struct {
    const char* stored;
    const char* reference;  // null: none
    VDArcRelatedPlace place;
    const char* found;
  } cases[] = {
      {"X/base/inc_1/inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSibling,
       "A/base/inc_1/inc_1.qfi"},
      {"X/base/inc_1/inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInParent,
       "A/base/inc_1.qfi"},
      {"X/base/inc_1/inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInFolder,
       "A/base/inc_2/inc_1.qfi"},
      {"X/base/inc_1/inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSubfolder,
       "A/base/inc_2/inc_1/inc_1.qfi"},
      // A chain moved from a Windows host: both separators split names.
      {"D:\\old\\Mon\\Mon.qfi", "/srv/new/Mon/inc_1/inc_1.qfi", kVDArcRelatedInParent,
       "/srv/new/Mon/Mon.qfi"},
      {"D:\\old\\Mon\\inc_1\\inc_1.qfi", "/srv/new/Mon/Mon.qfi", kVDArcRelatedInSubfolder,
       "/srv/new/Mon/inc_1/inc_1.qfi"},
      {"/old/Mon/inc_1/inc_1.qfi", "C:\\new\\Mon\\inc_2\\inc_2.qfi", kVDArcRelatedInSibling,
       "C:\\new\\Mon\\inc_1/inc_1.qfi"},
      // The root's parent is the root; a reference without a folder has none.
      {"/old/inc_1.qfi", "/inc_2.qfi", kVDArcRelatedInParent, "/inc_1.qfi"},
      {"/old/inc_1.qfi", "inc_2.qfi", kVDArcRelatedInFolder, "inc_1.qfi"},
      {"/old/inc_1.qfi", "inc_2.qfi", kVDArcRelatedInParent, "inc_1.qfi"},
      // A stored file without a folder name: only its name is carried.
      {"inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSibling, "A/base/inc_1.qfi"},
      {"inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSubfolder, "A/base/inc_2/inc_1.qfi"},
      {"/inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSubfolder, "A/base/inc_2/inc_1.qfi"},
      // Without a reference, a place not listed, or no file name: as stored.
      {"X/base/inc_1/inc_1.qfi", nullptr, kVDArcRelatedInSibling, "X/base/inc_1/inc_1.qfi"},
      {"X/base/inc_1/inc_1.qfi", "A/b/c.qfi", kOther, "X/base/inc_1/inc_1.qfi"},
      {"X/base/inc_1/", "A/b/c.qfi", kVDArcRelatedInFolder, "X/base/inc_1/"},
      {"", "A/b/c.qfi", kVDArcRelatedInFolder, ""},
      // Stored names that would climb out of the place are not carried.
      {"X/../inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSibling, "X/../inc_1.qfi"},
      {"X/../inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSubfolder, "X/../inc_1.qfi"},
      {"X/../inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInFolder, "A/base/inc_2/inc_1.qfi"},
      {"X/base/..", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInFolder, "X/base/.."},
      {"X/base/.", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInParent, "X/base/."},
      {"X/a:b/inc_1.qfi", "A/base/inc_2/inc_2.qfi", kVDArcRelatedInSibling, "X/a:b/inc_1.qfi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " from " << (c.reference ? c.reference : "-")
                                    << " place " << c.place);
    const _VDArcID id = StoredAt(c.stored);
    _STUB_FILE_INFO reference = HostFile(c.reference ? c.reference : "");
    _STUB_FILE_INFO out;
    std::memset(&out, 0xAB, sizeof out);
    VD_ArcSupp_GetPathInfoFromArcID(nullptr, &id, &out, c.reference ? &reference : nullptr,
                                    c.place);
    EXPECT_STREQ(out.path, c.found);
    EXPECT_EQ(out.kind, SFI_HOST_PATH);
    EXPECT_EQ(static_cast<uint64_t>(out.partHandle), 0u);
    // The rest of the path field is zero.
    for (size_t i = std::strlen(out.path); i < sizeof out.path; ++i) ASSERT_EQ(out.path[i], 0) << i;
  }
}

TEST(VDArcRelated, TheReferencesCredentialsComeWithTheMovedLocation) {
  const _VDArcID id = StoredAt("//oldserver/share/Mon/Mon.qfi");
  _STUB_FILE_INFO reference = HostFile("//newserver/share/Mon/inc_1/inc_1.qfi");
  reference.credentials.kind = NETCRED_SHARE;
  std::strcpy(reference.credentials.share.userName, "backup");
  _STUB_FILE_INFO out{};
  VD_ArcSupp_GetPathInfoFromArcID(nullptr, &id, &out, &reference, kVDArcRelatedInParent);
  EXPECT_STREQ(out.path, "//newserver/share/Mon/Mon.qfi");
  EXPECT_EQ(out.credentials.kind, NETCRED_SHARE);
  EXPECT_STREQ(out.credentials.share.userName, "backup");

  // Without a reference the stored location comes alone.
  VD_ArcSupp_GetPathInfoFromArcID(nullptr, &id, &out, nullptr, kVDArcRelatedInParent);
  EXPECT_STREQ(out.path, "//oldserver/share/Mon/Mon.qfi");
  EXPECT_EQ(out.credentials.kind, 0);
}

TEST(VDArcRelated, WhatDoesNotFitOrIsNotTerminatedIsNotTaken) {
  // A moved path longer than the field keeps the stored one.
  const std::string deep = "/" + std::string(1000, 'd') + "/inc_2/inc_2.qfi";
  const _VDArcID id = StoredAt("X/base/" + std::string(30, 'n') + "/inc_1.qfi");
  _STUB_FILE_INFO reference = HostFile(deep);
  _STUB_FILE_INFO out{};
  VD_ArcSupp_GetPathInfoFromArcID(nullptr, &id, &out, &reference, kVDArcRelatedInSubfolder);
  EXPECT_EQ(std::string(out.path), "X/base/" + std::string(30, 'n') + "/inc_1.qfi");

  // A stored path without its zero is no location.
  _VDArcID open = StoredAt("");
  std::memset(open.path, 'p', sizeof open.path);
  std::memset(&out, 0xAB, sizeof out);
  VD_ArcSupp_GetPathInfoFromArcID(nullptr, &open, &out, &reference, kVDArcRelatedInFolder);
  const _STUB_FILE_INFO zero{};
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);

  // No identity: an empty record.
  std::memset(&out, 0xAB, sizeof out);
  VD_ArcSupp_GetPathInfoFromArcID(nullptr, nullptr, &out, &reference, kVDArcRelatedInFolder);
  EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
  VD_ArcSupp_GetPathInfoFromArcID(nullptr, &id, nullptr, &reference, kVDArcRelatedInFolder);
}

// The stored partition of a disk image, found by its identifier.
class VDArcRelatedOnDisk : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat");
    if (IsSkipped()) return;
    const std::string image = Image("disk.img", 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf 'start=2048,size=81920,type=c\\n' | sfdisk -q '" + image +
               "' && mkfs.fat -F 32 -s 1 -n VXARC --offset 2048 '" + image + "' 40960",
           &st);
    ASSERT_EQ(st, 0) << out;
    Scan({image});
    part_ = Disk(0) ? Disk(0)->GetPartByStart(2048) : nullptr;
    ASSERT_NE(part_, nullptr);
    ASSERT_EQ(CStubManBase::GetObjID(part_, &partId_), JRV_OK);
  }

  _VDArcID OnPart(const std::string& path) {
    _VDArcID id = StoredAt(path);
    id.partIdValid = 1;
    id.partId = partId_;
    return id;
  }

  CPartition* part_ = nullptr;
  ObjID_tag partId_{};
};

TEST_F(VDArcRelatedOnDisk, AnUnmountedPartitionIsNamedAndItsPathKept) {
  const _VDArcID id = OnPart("/b/Mon/Mon.qfi");
  _STUB_FILE_INFO out{};
  VD_ArcSupp_GetPathInfoFromArcID(man_, &id, &out, nullptr, kVDArcRelatedInFolder);
  EXPECT_EQ(out.kind, SFI_VOLUME_PATH);
  EXPECT_EQ(static_cast<uint64_t>(out.partHandle), HandleOf(part_));
  EXPECT_EQ(std::memcmp(&out.partId, &partId_, sizeof partId_), 0);
  EXPECT_STREQ(out.path, "/b/Mon/Mon.qfi");
  uint32_t error = 0;
  EXPECT_EQ(man_->SFI_GetOmvlPart(&out, &error), part_);
}

TEST_F(VDArcRelatedOnDisk, AMountedPartitionGivesTheHostPathUnderItsMountPoint) {
  part_->SetMountPath("/media/vxarc");
  const struct {
    const char* stored;
    const char* found;
  } cases[] = {
      {"/b/Mon/Mon.qfi", "/media/vxarc/b/Mon/Mon.qfi"},
      {"b/Mon.qfi", "/media/vxarc/b/Mon.qfi"},
      // Never above the mount point.
      {"/../../etc/Mon.qfi", ""},
      {"/b/..\\..\\Mon.qfi", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const _VDArcID id = OnPart(c.stored);
    _STUB_FILE_INFO out{};
    VD_ArcSupp_GetPathInfoFromArcID(man_, &id, &out, nullptr, kVDArcRelatedInFolder);
    EXPECT_EQ(out.kind, SFI_HOST_PATH);
    EXPECT_STREQ(out.path, c.found);
  }
}

TEST_F(VDArcRelatedOnDisk, AnIdentifierThatNamesNothingLeavesTheStoredPath) {
  _VDArcID id = OnPart("/b/Mon/Mon.qfi");
  std::memset(&id.partId, 0x5A, sizeof id.partId);
  _STUB_FILE_INFO out{};
  VD_ArcSupp_GetPathInfoFromArcID(man_, &id, &out, nullptr, kVDArcRelatedInFolder);
  EXPECT_EQ(out.kind, SFI_HOST_PATH);
  EXPECT_STREQ(out.path, "/b/Mon/Mon.qfi");

  // The identifier counts only when marked valid.
  id = OnPart("/b/Mon/Mon.qfi");
  id.partIdValid = 0;
  VD_ArcSupp_GetPathInfoFromArcID(man_, &id, &out, nullptr, kVDArcRelatedInFolder);
  EXPECT_EQ(out.kind, SFI_HOST_PATH);
  EXPECT_EQ(static_cast<uint64_t>(out.partHandle), 0u);
}

TEST_F(VDArcRelatedOnDisk, AMovedLocationNamesThePartitionItLiesOn) {
  const _VDArcID id = StoredAt("/old/Mon/inc_1/inc_1.qfi");
  _STUB_FILE_INFO reference{};
  reference.kind = SFI_VOLUME_PATH;
  reference.partHandle = HandleOf(part_);
  std::strcpy(reference.path, "/new/Mon/inc_2/inc_2.qfi");
  _STUB_FILE_INFO out{};
  VD_ArcSupp_GetPathInfoFromArcID(man_, &id, &out, &reference, kVDArcRelatedInSibling);
  EXPECT_STREQ(out.path, "/new/Mon/inc_1/inc_1.qfi");
  EXPECT_EQ(out.kind, SFI_VOLUME_PATH);
  EXPECT_EQ(static_cast<uint64_t>(out.partHandle), HandleOf(part_));
  EXPECT_EQ(std::memcmp(&out.partId, &partId_, sizeof partId_), 0);

  // A reference whose partition is gone gives a host path.
  reference.partHandle = 0;
  std::memset(&reference.partId, 0x5A, sizeof reference.partId);
  VD_ArcSupp_GetPathInfoFromArcID(man_, &id, &out, &reference, kVDArcRelatedInSibling);
  EXPECT_STREQ(out.path, "/new/Mon/inc_1/inc_1.qfi");
  EXPECT_EQ(out.kind, SFI_HOST_PATH);
}

}  // namespace

}  // namespace vdarcrelated_test
