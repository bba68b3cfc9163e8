// SPDX-License-Identifier: GPL-2.0-or-later
// Action 871 on a real archive: an MBR disk (FAT and NTFS) backed up once
// into VMDK containers by action 833, then exported into other container
// types, in part or whole, and burned as images onto the emulated burner.
// qemu-img judges the new containers and reads both sides back as raw
// disks, whose partition ranges must match byte for byte; the images are
// read by the archive format's independent reader. Every export leaves
// the exported archive as it was and no container connected, and the
// refused requests leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdarcrearrange.h"
#include "engine/api/actcodes.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdarc/vdindex_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackup_fixture.h"
#include "engine/stub1/tests/vdarcsupp/vdbackupmaker_fixture.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_rearrange.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace vdrearrange_test {
namespace {

namespace fs = std::filesystem;
using namespace vdbackuptest;

constexpr uint32_t kRearrange = Code(ActCode::rearrangeVirtualDrivesArchive);
constexpr uint32_t kWholeDisk = 0xFFFFFFFFu;
constexpr uint32_t kEmulatedCd = OBR_EMULATED_CD;

struct Item {
  uint32_t disk;
  uint32_t part;
  uint8_t flags = 0;
};

// Byte ranges of the fixture disk's two partitions.
struct Range {
  const char* what;
  uint64_t start, sectors;
};
constexpr Range kFat{"FAT", kMbrFat, kMbrFatSize};
constexpr Range kNtfs{"NTFS", kMbrNtfs, kMbrNtfsSize};

class VdRearrange : public BackupMakingTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "ntfscp", "mcopy", "python3", "cmp", "sha256sum");
    ::setenv("XDG_STATE_HOME", (work_.path() + "/state").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(EnsureArchive());
    image_ = work_.path() + "/mbr.img";
    Shell("cp --sparse=always " + ShellQuote(SourceDisks().mbr) + " " + ShellQuote(image_));
    ASSERT_EQ(Start(image_, STUBINIT_OBR_EMULATOR), 0u);
  }
  void TearDown() override {
    SetEmulatedDiscBlocks(0);
    vxstub::EngineTest::TearDown();
    ::unsetenv("XDG_STATE_HOME");
  }

  // The archive every test exports from, made once for the build by
  // action 833.
  void EnsureArchive() {
    if (!sourceIndex_.empty()) return;
    const vxtest::CachedFolder& made = CachedBackups(
        "vdrearrange-src", {"mbr.img"}, {{"Src", VD_CONTAINER_VMDK, 1}}, STUBINIT_OBR_EMULATOR);
    ASSERT_EQ(made.error, "");
    sourceIndex_ = made.path + "/arcs/Src/Src.qfi";
    sourceContainer_ = made.path + "/arcs/Src/hdd-0.vmdk";
    ASSERT_TRUE(fs::exists(sourceContainer_));
  }

  // A digest of every file of the exported archive's folder.
  static std::string SourceDigest() {
    return Shell("cd " + ShellQuote(fs::path(sourceIndex_).parent_path().string()) +
                 " && sha256sum $(ls | sort)");
  }

  std::string F(const std::string& name) const { return work_.path() + "/" + name; }

  // The request of 871 over `index`, into folder/name.
  static std::vector<uint8_t> Block(const std::string& index, const std::string& folder,
                                    const std::string& name, uint8_t flags, uint32_t type,
                                    const std::vector<Item>& items) {
    std::vector<uint8_t> b(
        sizeof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO) +
            std::max<size_t>(items.size(), 1) * sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM),
        0);
    auto* r = reinterpret_cast<_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO*>(b.data());
    r->selector.file.kind = SFI_HOST_PATH;
    std::strncpy(r->selector.file.path, index.c_str(), sizeof r->selector.file.path - 1);
    r->flags = flags;
    r->target.kind = SFI_HOST_PATH;
    std::strncpy(r->target.path, folder.c_str(), sizeof r->target.path - 1);
    std::strncpy(r->name, name.c_str(), sizeof r->name - 1);
    if (flags & VDRA_BURN) {
      r->burn.burner = kEmulatedCd;
    } else {
      r->containers.containerType = type;
      r->containers.qvhdPartSize = kVdNone64;
    }
    r->itemCount = static_cast<uint32_t>(items.size());
    auto* out = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_ITEM*>(r + 1);
    for (size_t i = 0; i < items.size(); ++i) {
      out[i].diskNumber = items[i].disk;
      out[i].partNumber = items[i].part;
      out[i].flags = items[i].flags;
    }
    return b;
  }

  uint32_t Act(std::vector<uint8_t>& block, int lengthDelta = 0) {
    return stubAct(0, kRearrange, block.data(), static_cast<uint32_t>(block.size()) + lengthDelta);
  }

  static uint32_t ConnectedDrives() { return g_VDList ? g_VDList->GetNumberOfDrives() : 0; }

  // The container as a raw disk in the test's folder.
  std::string Raw(const std::string& format, const std::string& container) {
    std::string raw = F("raw-" + std::to_string(raws_++));
    Shell("qemu-img convert -f " + format + " -O raw " + ShellQuote(container) + " " +
          ShellQuote(raw));
    return raw;
  }

  // Whether the range holds the same bytes in both raw disks.
  static bool SameRange(const std::string& a, const std::string& b, const Range& r) {
    const std::string at = std::to_string(r.start * 512);
    return vxtest::RunCommand("cmp -i " + at + ":" + at + " -n " + std::to_string(r.sectors * 512) +
                              " " + ShellQuote(a) + " " + ShellQuote(b)) == 0;
  }
  static bool ZeroRange(const std::string& a, const Range& r) {
    return vxtest::RunCommand("cmp -i " + std::to_string(r.start * 512) + ":0 -n " +
                              std::to_string(r.sectors * 512) + " " + ShellQuote(a) +
                              " /dev/zero") == 0;
  }

  std::string Log() const { return Shell("cat " + ShellQuote(work_.path()) + "/zid* || true"); }

  static std::string sourceIndex_, sourceContainer_;
  std::string image_;
  int raws_ = 0;
};
std::string VdRearrange::sourceIndex_, VdRearrange::sourceContainer_;

// The whole disk into each type qemu-img reads: the new containers check
// clean and hold the source's layout and both partitions byte for byte.
TEST_F(VdRearrange, AWholeDiskExportedIntoOtherTypesReadsBackAsTheArchivedOne) {
  struct Case {
    const Format& format;
  };
  const Case cases[] = {{kFormats[1]}, {kFormats[2]}};  // VHDX, VHD
  const std::string before = SourceDigest();
  const std::string src = Raw("vmdk", sourceContainer_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    const std::string folder = F(std::string("out-") + c.format.ext);
    Shell("mkdir -p " + ShellQuote(folder));
    auto block = Block(sourceIndex_, folder, "Copy", 0, c.format.type, {{0, kWholeDisk}});
    ASSERT_EQ(Act(block), 0u) << Log();
    EXPECT_EQ(ConnectedDrives(), 0u);
    const std::string container = folder + "/Copy/hdd-0." + c.format.ext;
    ASSERT_TRUE(fs::exists(container)) << Log();
    auto fields = vdindextest::Oracle(folder + "/Copy/Copy.qfi");
    EXPECT_EQ(fields["0.tag"], "VDa:");
    EXPECT_EQ(fields["0.name"], "Copy");
    EXPECT_EQ(fields["0.disks"], "1");
    if (std::string(c.format.qemu) != "vpc")
      Shell("qemu-img check -q -f " + std::string(c.format.qemu) + " " + ShellQuote(container));
    const std::string out = Raw(c.format.qemu, container);
    EXPECT_EQ(Shell("sfdisk -d " + ShellQuote(out) + " | grep start= | sed 's/^[^:]*://'"),
              Shell("sfdisk -d " + ShellQuote(src) + " | grep start= | sed 's/^[^:]*://'"));
    for (const Range& r : {kFat, kNtfs}) EXPECT_TRUE(SameRange(src, out, r)) << r.what;
    const std::string log = Log();
    EXPECT_NE(log.find("RearrangeArc, archive path: " + sourceIndex_), std::string::npos) << log;
    EXPECT_NE(log.find("Total parts to export : 2"), std::string::npos) << log;
    EXPECT_NE(log.find("RearrangeArc result: 0x0 (\"Successful operation\")"), std::string::npos)
        << log;
  }
  EXPECT_EQ(SourceDigest(), before) << "the exported archive is only read";
}

// One partition chosen: it alone is copied; the other's range stays empty.
TEST_F(VdRearrange, AChosenPartitionIsExportedAlone) {
  const std::string folder = F("out");
  Shell("mkdir -p " + ShellQuote(folder));
  auto block = Block(sourceIndex_, folder, "Part", 0, VD_CONTAINER_VHDX, {{0, 1}});
  ASSERT_EQ(Act(block), 0u) << Log();
  EXPECT_EQ(ConnectedDrives(), 0u);
  const std::string container = folder + "/Part/hdd-0.vhdx";
  Shell("qemu-img check -q -f vhdx " + ShellQuote(container));
  const std::string src = Raw("vmdk", sourceContainer_);
  const std::string out = Raw("vhdx", container);
  EXPECT_TRUE(SameRange(src, out, kNtfs));
  EXPECT_TRUE(ZeroRange(out, kFat));
  EXPECT_NE(Log().find("Total parts to export : 1"), std::string::npos) << Log();
}

// Requests refused before anything is made: no archive, no file in the
// target folder, no container left connected, the archive untouched.
TEST_F(VdRearrange, RefusedRequestsLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::string name;
    uint8_t flags;
    std::vector<Item> items;
    int lengthDelta;
    uint32_t countOverride;  // 0: the items' count
    uint32_t expected;
  };
  const Case cases[] = {
      {"one byte short", "ok", 0, {{0, kWholeDisk}}, -1, 0, JRV_E_PARAM_TOO_SMALL},
      {"a count beyond the block", "ok", 0, {{0, kWholeDisk}}, 0, 2, JRV_E_PARAM_TOO_SMALL},
      {"a huge count", "ok", 0, {{0, kWholeDisk}}, 0, 0xFFFFFFFFu, JRV_E_PARAM_TOO_SMALL},
      {"an export name with a slash", "a/b", 0, {{0, kWholeDisk}}, 0, 0, JRV_E_VD_NAME_CHARS},
      {"an export name of dots", "..", 0, {{0, kWholeDisk}}, 0, 0, JRV_E_VD_NAME_CHARS},
      {"a burn name with a slash",
       "ab/../x",
       VDRA_BURN,
       {{0, kWholeDisk}},
       0,
       0,
       JRV_E_VD_NAME_CHARS},
      {"a burn name of dots", "..", VDRA_BURN, {{0, kWholeDisk}}, 0, 0, JRV_E_VD_NAME_CHARS},
      {"a burn name with a colon", "c:x", VDRA_BURN, {{0, kWholeDisk}}, 0, 0, JRV_E_VD_NAME_CHARS},
      {"an empty burn name", "", VDRA_BURN, {{0, kWholeDisk}}, 0, 0, JRV_E_BAD_PARAMETER},
      {"nothing selected", "ok", 0, {{0, 0, VD_ITEM_EXCLUDED}}, 0, 0, JRV_E_VD_NOTHING_SELECTED},
  };
  const std::string before = SourceDigest();
  const std::string folder = F("out");
  Shell("mkdir -p " + ShellQuote(folder));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto block = Block(sourceIndex_, folder, c.name, c.flags, VD_CONTAINER_VHDX, c.items);
    if (c.countOverride)
      reinterpret_cast<_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO*>(block.data())->itemCount =
          c.countOverride;
    EXPECT_EQ(Act(block, c.lengthDelta), c.expected);
    EXPECT_EQ(Shell("ls -A " + ShellQuote(folder)), "");
    EXPECT_EQ(ConnectedDrives(), 0u);
  }
  EXPECT_NE(Log().find("!!!Error: No parts are selected for export"), std::string::npos) << Log();
  EXPECT_EQ(SourceDigest(), before);
  EXPECT_EQ(stubAct(0, kRearrange, nullptr, 4997), uint32_t{JRV_E_BAD_PARAMETER});
}

// An export named as the exported archive itself would replace it: refused,
// and the archive still opens as it was.
TEST_F(VdRearrange, AnExportOverTheExportedArchiveIsRefused) {
  const std::string before = SourceDigest();
  const std::string arcs = fs::path(sourceIndex_).parent_path().parent_path().string();
  auto block = Block(sourceIndex_, arcs, "Src", 0, VD_CONTAINER_VHDX, {{0, kWholeDisk}});
  EXPECT_EQ(Act(block), uint32_t{JRV_E_TARGET_EXISTS});
  EXPECT_EQ(ConnectedDrives(), 0u);
  EXPECT_EQ(SourceDigest(), before);
  EXPECT_FALSE(fs::exists(fs::path(sourceIndex_).parent_path() / "hdd-0.vhdx"));
  EXPECT_EQ(vdindextest::Oracle(sourceIndex_)["0.name"], "Src");
}

// An archive whose chain marks it deduplicated may not be exported: the
// refusal comes before any container is connected.
TEST_F(VdRearrange, ADeduplicatedArchiveIsRefusedBeforeAnyConnection) {
  const std::string copy = F("dedup");
  Shell("cp -r " + ShellQuote(fs::path(sourceIndex_).parent_path().string()) + " " +
        ShellQuote(copy));
  // Sets the dedup bits of the archive and reference records, keeping
  // every frame's checks.
  const std::string patch = R"PY(
import struct, sys, zlib
p = sys.argv[1]
d = bytearray(open(p, 'rb').read())
block = struct.unpack_from('<I', d, 8)[0]
at = block
while at + 16 <= len(d) and d[at:at + 4] == b'VXIR':
    length = struct.unpack_from('<I', d, at + 4)[0]
    body = at + 16
    tag = bytes(d[body:body + 4])
    if tag == b'VDa:':
        d[body + 1202] |= 0x20
    if tag == b'VDr:':
        d[body + 40] |= 0x10
    struct.pack_into('<I', d, at + 8, zlib.crc32(bytes(d[body:body + length])))
    struct.pack_into('<I', d, at + 12, zlib.crc32(bytes(d[at:at + 12])))
    at += -(-(16 + length) // block) * block
open(p, 'wb').write(d)
)PY";
  {
    std::ofstream script(F("patch.py"));
    script << patch;
  }
  Shell("python3 " + ShellQuote(F("patch.py")) + " " + ShellQuote(copy + "/Src.qfi"));
  auto fields = vdindextest::Oracle(copy + "/Src.qfi");
  ASSERT_NE(std::stoul(fields["0.flags"]) & 0x20, 0u) << fields["0.flags"];
  const std::string folder = F("out");
  Shell("mkdir -p " + ShellQuote(folder));
  auto block = Block(copy + "/Src.qfi", folder, "Copy", 0, VD_CONTAINER_VHDX, {{0, kWholeDisk}});
  EXPECT_EQ(Act(block), uint32_t{JRV_E_VD_ARC_DEDUPED});
  EXPECT_EQ(ConnectedDrives(), 0u);
  EXPECT_EQ(Shell("ls -A " + ShellQuote(folder)), "");
  // The export's own lines (the log may begin with the backup's).
  const std::string all = Log();
  const std::string log = all.substr(std::min(all.size(), all.find("RearrangeArc, archive path")));
  EXPECT_NE(log.find("RearrangeArc result: 0x11153 (!!!Error: \"Can't operate with deduped "
                     "archive.\")"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Connect virtual drive"), std::string::npos) << log;
}

// Burned onto the emulated burner: every chosen whole disk is one image,
// and the partitions of a disk not chosen whole are one image each; the
// images on the discs are archives the independent reader walks to their
// end.
TEST_F(VdRearrange, BurnedItemsAreImagesTheArchiveReaderWalks) {
  VX_NEED_TOOLS("xorriso");
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<std::string> images;
    const char* logLine;
  };
  const Case cases[] = {
      {"the whole disk", {{0, kWholeDisk}}, {"DISK.QBF", "IMG0.QBF"}, "Burn disk "},
      {"one partition", {{0, 1}}, {"IMG0.QBF"}, "Burn partition "},
  };
  // Small discs, as the disc tests use: an image and its discs stay small.
  SetEmulatedDiscBlocks(10240 + 4700);
  const std::string before = SourceDigest();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string iso = F("iso" + std::to_string(n++));
    auto block = Block(sourceIndex_, iso, "Burned", VDRA_BURN, 0, c.items);
    ASSERT_EQ(Act(block), 0u) << Log();
    EXPECT_EQ(ConnectedDrives(), 0u);
    EXPECT_EQ(CStubMan::IsArcBackupQbfComplex(), 0);
    EXPECT_NE(Log().find(c.logLine), std::string::npos) << Log();
    ASSERT_TRUE(fs::exists(iso)) << Log();
    // Each disc's files, gathered.
    std::vector<std::string> found;
    const std::string files = iso + "-files";
    int disc = 0;
    for (const auto& e : fs::directory_iterator(iso)) {
      const std::string one = iso + "-disc" + std::to_string(disc++);
      std::string said;
      ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + ShellQuote(e.path().string()) +
                                       " -extract / " + ShellQuote(one),
                                   &said),
                0)
          << e.path() << said << Shell("ls -l " + ShellQuote(iso));
      Shell("mkdir -p " + ShellQuote(files) + " && cp -n " + ShellQuote(one) + "/* " +
            ShellQuote(files));
    }
    for (const auto& e : fs::directory_iterator(files)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 4 && name.substr(name.size() - 4) == ".QBF") found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.images) << Shell("ls -lR " + ShellQuote(iso) + " " + ShellQuote(files));
    for (const std::string& image : found) {
      // The disk record beside a disk's image is no plain container.
      if (image == "DISK.QBF") continue;
      std::string said;
      std::string read =
          "python3 " + ShellQuote(vxtest::SourceDir() + "/polder/tests/qimg_reader.py");
      std::string path = files;
      path.append("/").append(image);
      read.append(" ").append(ShellQuote(path));
      EXPECT_EQ(vxtest::RunCommand(read, &said), 0) << said;
      EXPECT_NE(said.find("block "), std::string::npos) << said;
      EXPECT_NE(said.find("\nend"), std::string::npos) << said;
    }
  }
  EXPECT_EQ(SourceDigest(), before);
}

// The masks a burn hands on: the list's texts to the first empty one,
// never past the list's end, and nothing for no list or an empty one.
TEST(VdRearrangeMasks, TheBurnMaskTextEndsWithinItsList) {
  using S = std::string;
  struct Case {
    const char* what;
    S list;
    S expected;
  };
  const Case cases[] = {
      {"two masks", S("*.tmp\0*.bak\0\0", 13), S("*.tmp\0*.bak\0\0", 13)},
      {"no closing empty text", S("*.tmp\0*.bak\0", 12), S("*.tmp\0*.bak\0\0", 13)},
      {"a last text without its zero", S("*.tmp\0*.ba", 10), S("*.tmp\0\0", 7)},
      {"texts after the empty one", S("a\0\0b\0", 5), S("a\0\0", 3)},
      {"an empty list", S("\0", 1), S()},
      {"one text without its zero", S("abc"), S()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t error = 1;
    uint64_t id =
        CustomListStore::AddCustomList(c.list.data(), static_cast<uint32_t>(c.list.size()), &error);
    ASSERT_EQ(error, 0u);
    EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_BurnMaskText(id), c.expected);
    CustomListStore::DestroyCustomList(&id);
  }
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_BurnMaskText(0), S());
  EXPECT_EQ(VD_ArcSupp::VD_ArcSupp_BurnMaskText(0x7654321), S());
}

// The index name of a burn: the first eight characters, upper-cased, as a
// plain file name.
TEST(VdRearrangeNames, TheBurnIndexNameIsAPlainFileName) {
  struct Case {
    const char* name;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {"Weekly", "WEEKLY.QFI"},
      {"LongerName", "LONGERNA.QFI"},
      {"a.b", "A.B.QFI"},
      {"..", nullptr},
      {".", nullptr},
      {"x/y", nullptr},
      {"x\\y", nullptr},
      {"x:y", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO request{};
    std::strncpy(request.name, c.name, sizeof request.name - 1);
    char out[64] = {};
    const bool made = VD_ArcSupp::VD_ArcSupp_BurnIndexName(&request, out, sizeof out);
    EXPECT_EQ(made, c.expected != nullptr);
    if (c.expected) {
      EXPECT_STREQ(out, c.expected);
    }
  }
}

}  // namespace
}  // namespace vdrearrange_test
