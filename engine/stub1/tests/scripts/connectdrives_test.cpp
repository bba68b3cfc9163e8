// SPDX-License-Identifier: GPL-2.0-or-later
// A script that selects disks by identifier connects, before its
// statements, the virtual drives its recorded actions touch: in a
// hand-built model with a plain disk and three image drives, only the
// touched drives are named, in disk order, with the image's read-only and
// flat bits; requests that do not ask for it, and actions left out of the
// script, connect nothing; a drive whose information cannot be read gives
// no script at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_script.h"
#include "engine/api/diskinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace connectdrives_test {

namespace {

constexpr int32_t kSetLabel = 130;
constexpr uint32_t kImageFlat = 0x1, kImageReadOnly = 0x4;

// A drive served by an image file: what its information record tells of
// the image (the locator and the attribute word of its basic information),
// or a failed read.
class ImageDisk : public CDisk {
 public:
  ImageDisk(const char* path, uint32_t attributes, bool readable)
      : path_(path), attributes_(attributes), readable_(readable) {}
  JRV_STATUS GetInfo(_DISK_INFO* out) override {
    if (!readable_) return JRV_E_DISK_IO;
    const JRV_STATUS rc = CDisk::GetInfo(out);
    if (!out) return rc;
    std::memset(&out->locator, 0, sizeof out->locator);
    out->locator.kind = VDL_FILE;
    out->locator.file.kind = SFI_HOST_PATH;
    std::strcpy(out->locator.file.path, path_);
    le::put<uint32_t>(out->basicInfo + 4, attributes_);
    return rc;
  }

 private:
  const char* path_;
  uint32_t attributes_;
  bool readable_;
};

class ConnectDrives : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    VX_NEED_TOOLS("file", "iconv");
    plain_ = AddPrimary(AddDisk(0), 0x07, 2048, 4095);
    mac_ = AddPrimary(AddImage(1, "/images/mac.vhd", kImageReadOnly), 0xAF, 2048, 4095);
    idle_ = AddPrimary(AddImage(2, "/images/idle.vhd", 0), 0x07, 2048, 4095);
    data_ = AddPrimary(AddImage(3, "/images/data.vmdk", kImageFlat), 0x0C, 2048, 4095);
  }

  CDisk* AddImage(uint32_t number, const char* path, uint32_t attributes, bool readable = true) {
    auto* disk = new ImageDisk(path, attributes, readable);
    disk->SetDiskNumber(number);
    disk->SetPartitionStyle(DISK_STYLE_MBR);
    dprms_ p{};
    p.sectors = 1u << 16;
    p.heads = 255;
    p.sectorsPerTrack = 63;
    p.cylinders = p.sectors / (255 * 63);
    p.blockSize = 512;
    p.flags = DPRM_FLAG_VIRTUAL;
    disk->SetDiskParams(p);
    disk->SetUsableSectors(1, p.sectors - 1);
    EXPECT_EQ(comp_->InsertDisk(disk), 0u);
    return disk;
  }

  // The object named at `at` of a block by its handle and its identifier,
  // as the host gives it.
  static void Name(std::vector<uint8_t>* b, size_t at, CBaseObj* obj) {
    const uint64_t h = HandleOf(obj);
    std::memcpy(b->data() + at, &h, 8);
    ObjID_tag id{};
    EXPECT_EQ(CStubManBase::GetObjID(obj, &id), JRV_OK);
    std::memcpy(b->data() + at + 8, &id, sizeof id);
  }

  // A label change of the partition recorded in the manager.
  _STUBACTION* RecordLabel(CPartition* part, const char* label) {
    std::vector<uint8_t> b(2589, 0);
    Name(&b, 4, part);
    std::strcpy(reinterpret_cast<char*>(b.data()) + 1187, label);
    return man_->StoreAction(kSetLabel, b.data(), static_cast<uint32_t>(b.size()));
  }

  JRV_STATUS Generate(const std::string& path, uint32_t flags) {
    std::vector<uint8_t> request = scripttest::Request(path, flags);
    return man_->GenerateScript(request.data(), static_cast<uint32_t>(request.size()));
  }

  CPartition *plain_ = nullptr, *mac_ = nullptr, *idle_ = nullptr, *data_ = nullptr;
};

TEST_F(ConnectDrives, TheTouchedDrivesAreConnectedFirst) {
  scripttest::FixedClock clock;
  scripttest::SettingsKept settings(true);
  MakeDir();
  ASSERT_NE(RecordLabel(data_, "DATA"), nullptr);
  ASSERT_NE(RecordLabel(plain_, "WIN"), nullptr);
  ASSERT_NE(RecordLabel(mac_, "MAC"), nullptr);
  const std::string path = dir_ + "/connect.qsl";
  ASSERT_EQ(Generate(path, GENSCRIPT_SELECT_DISK_BY_ID), JRV_OK);
  scripttest::ExpectGolden(scripttest::ReadFile(path), "connect_drives.qsl");
  scripttest::ExpectCrlfUtf8(path);
}

TEST_F(ConnectDrives, WhenNoDriveIsConnected) {
  scripttest::SettingsKept settings(true);
  MakeDir();
  _STUBACTION* onPlain = RecordLabel(plain_, "WIN");
  _STUBACTION* onImage = RecordLabel(mac_, "MAC");
  ASSERT_NE(onPlain, nullptr);
  ASSERT_NE(onImage, nullptr);
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t imageResult;    // the result recorded for the action on the image
    const char* connected;  // null: no connect statement
  } const cases[] = {
      {"by identifier", GENSCRIPT_SELECT_DISK_BY_ID, 0, "img = \"/images/mac.vhd\"\r\n"},
      {"without drives asked", GENSCRIPT_SELECT_DISK_BY_ID | GENSCRIPT_NO_VIRTUAL_DRIVES, 0,
       nullptr},
      {"by number", 0, 0, nullptr},
      {"the image's action failed", GENSCRIPT_SELECT_DISK_BY_ID, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onImage->result = c.imageResult;
    const std::string path = dir_ + "/s.qsl";
    ASSERT_EQ(Generate(path, c.flags), JRV_OK);
    const std::string text = scripttest::ReadFile(path);
    EXPECT_EQ(text.find("/images/idle.vhd"), std::string::npos) << text;
    if (!c.connected) {
      EXPECT_EQ(text.find("vd_connect_drives"), std::string::npos) << text;
      continue;
    }
    const size_t connect = text.find(c.connected);
    ASSERT_NE(connect, std::string::npos) << text;
    EXPECT_LT(connect, text.find("label /setlabel")) << text;
  }
}

// The second object of a two-object action touches its drive too: a
// partition of the plain disk merged into one of an image.
TEST_F(ConnectDrives, ADriveTouchedAsTheTargetIsConnected) {
  scripttest::SettingsKept settings(true);
  MakeDir();
  std::vector<uint8_t> merge(400, 0);
  Name(&merge, 4, plain_);
  Name(&merge, 168, data_);
  std::strcpy(reinterpret_cast<char*>(merge.data()) + 336, "merged");
  ASSERT_NE(man_->StoreAction(299, merge.data(), static_cast<uint32_t>(merge.size())), nullptr);
  const std::string path = dir_ + "/merge.qsl";
  ASSERT_EQ(Generate(path, GENSCRIPT_SELECT_DISK_BY_ID), JRV_OK);
  const std::string text = scripttest::ReadFile(path);
  EXPECT_NE(text.find("img = \"/images/data.vmdk\"\r\nvd_connect_drives /flat\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("/images/mac.vhd"), std::string::npos) << text;
}

// A piece of a dynamic volume spanned over two image drives touches both;
// a volume of another drive stays unconnected.
TEST_F(ConnectDrives, APieceOfASpannedVolumeConnectsEveryPiecesDrive) {
  scripttest::SettingsKept settings(true);
  MakeDir();
  const _GUID spanned = vxtest::GuidOfWords(1, 2, 3, 4), other = vxtest::GuidOfWords(5, 6, 7, 8);
  auto piece = [&](uint32_t number, const char* path, const _GUID& volume) {
    CDisk* disk = AddImage(number, path, 0);
    disk->SetDynamic(1);
    auto* p = new CDynamicVolume(7);
    Make(p, disk, 0x42, 2048, 4095, PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    EXPECT_EQ(p->SetVolumeGUID(&volume), JRV_OK);
    EXPECT_EQ(disk->AppendPartition(p), 0u);
    return p;
  };
  CDynamicVolume* first = piece(5, "/images/span1.vhd", spanned);
  piece(6, "/images/other.vhd", other);
  piece(7, "/images/span2.vhd", spanned);
  ASSERT_NE(RecordLabel(first, "SPAN"), nullptr);
  const std::string path = dir_ + "/span.qsl";
  ASSERT_EQ(Generate(path, GENSCRIPT_SELECT_DISK_BY_ID), JRV_OK);
  const std::string text = scripttest::ReadFile(path);
  EXPECT_NE(text.find("img = \"/images/span1.vhd\"\r\nimg = \"/images/span2.vhd\"\r\n"
                      "vd_connect_drives\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("/images/other.vhd"), std::string::npos) << text;
}

// A touched drive whose information cannot be read cannot be named: the
// script would select a disk it never connected, so none is written.
TEST_F(ConnectDrives, AnUnreadableTouchedDriveGivesNoScript) {
  scripttest::SettingsKept settings(true);
  MakeDir();
  CPartition* lost = AddPrimary(AddImage(4, "/images/lost.vhd", 0, false), 0x07, 2048, 4095);
  ASSERT_NE(RecordLabel(mac_, "MAC"), nullptr);
  ASSERT_NE(RecordLabel(lost, "LOST"), nullptr);
  const std::string path = dir_ + "/lost.qsl";
  EXPECT_NE(Generate(path, GENSCRIPT_SELECT_DISK_BY_ID), JRV_OK);
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0) << scripttest::ReadFile(path);
}

}  // namespace

}  // namespace connectdrives_test
