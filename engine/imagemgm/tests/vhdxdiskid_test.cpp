// SPDX-License-Identifier: GPL-2.0-or-later
// The disk identifier of VHDX images (the page 83 item of the metadata
// region): what the library answers for qemu-img's images and its own is
// what a Python reader of the region table and the metadata table finds,
// and a writable open keeps it. A page 83 entry whose length or offset
// does not fit is never read: the item is refused, or the image with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/imagemgm/src/vhdx/vhdxdisk.h"
#include "engine/imagemgm/tests/image_test_support.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace {

using namespace vimtest;
using namespace VIM;
using namespace VIM::VHDX;

// The page 83 item as the format lays it out, read without the library:
// the metadata region from the first region table copy, the item from the
// metadata table. "-" when the item is missing or not 16 bytes long.
std::string PythonPage83(const std::string& path) {
  static const char kReader[] =
      "import struct, sys, uuid\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "META = uuid.UUID('8b7ca206-4790-4b9a-b8fe-575f050f886e')\n"
      "PAGE83 = uuid.UUID('beca12ab-b2e6-4523-93ef-c309e000c746')\n"
      "rt = 192 * 1024\n"
      "assert d[rt:rt + 4] == b'regi'\n"
      "region = None\n"
      "for i in range(struct.unpack_from('<I', d, rt + 8)[0]):\n"
      "    g, off, length, flags = struct.unpack_from('<16sQII', d, rt + 16 + 32 * i)\n"
      "    if uuid.UUID(bytes_le=g) == META:\n"
      "        region = off\n"
      "assert d[region:region + 8] == b'metadata'\n"
      "found = '-'\n"
      "for i in range(struct.unpack_from('<H', d, region + 10)[0]):\n"
      "    g, off, length, flags = struct.unpack_from('<16sIII', d, region + 32 + 32 * i)\n"
      "    if uuid.UUID(bytes_le=g) == PAGE83 and length == 16:\n"
      "        found = str(uuid.UUID(bytes_le=d[region + off:region + off + 16]))\n"
      "print(found)\n";
  int rc = -1;
  std::string out = vxtest::RunShell("python3 -c " + Quote(kReader) + " " + Quote(path), &rc);
  EXPECT_EQ(rc, 0) << path;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class VhdxDiskId : public ImageTest {
 public:
  void SetUp() override {
    ImageTest::SetUp();
    VX_NEED_TOOLS("qemu-img", "python3");
  }

  void MakeWithQemu(const std::string& name, const char* subformat) {
    int rc = -1;
    const std::string out = QemuImg("create -q -f vhdx -o subformat=" + std::string(subformat) +
                                        " " + Quote(Path(name)) + " 8M",
                                    &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  void MakeWithLibrary(const std::string& name, uint32_t kind) {
    VimCreationInfo info{};
    info.size = 16384;
    VhdxFormatInfo format{};
    format.kind = kind;
    format.blockSize = 0x100000;
    std::memcpy(info.formatInfo.bytes, &format, sizeof format);
    VimDisk* disk = nullptr;
    ASSERT_EQ(CreateVimDisk(&param, Path(name).c_str(), nullptr, 0, VIM_FORMAT_VHDX, 0, &info,
                            nullptr, &disk),
              0u);
    ASSERT_EQ(disk->Close(), 0u);
  }

  // The identifier the library answers (GetInfo's GUID), checked against
  // the one its format information reports.
  std::string Answered(const std::string& name, uint32_t flags = VIM_OPEN_READ_ONLY) {
    VimDisk* disk = Open(name, flags);
    if (!disk) return "not opened";
    VimInfo info{};
    disk->GetInfo(&info);
    VhdxFormatInfo format{};
    std::memcpy(&format, info.formatInfo.bytes, sizeof format);
    EXPECT_EQ(GuidAsText(format.diskId), GuidAsText(info.uuid)) << name;
    EXPECT_EQ(disk->Close(), 0u);
    return GuidAsText(info.uuid);
  }

  // Where the page 83 entry of the metadata table lies in the file.
  uint64_t Page83EntryAt(const std::string& name) {
    const std::vector<uint8_t> all = Bytes(name);
    uint64_t region = 0;
    RegionTableHeader head;
    std::memcpy(&head, all.data() + kRegionTableOffset[0], sizeof head);
    for (uint32_t i = 0; i < head.EntryCount; ++i) {
      RegionTableEntry e;
      std::memcpy(&e, all.data() + kRegionTableOffset[0] + 16 + 32 * i, sizeof e);
      if (std::memcmp(&e.Guid, REGION_TBL_ENTRY_GUID_METADATA.data(), 16) == 0)
        region = e.FileOffset;
    }
    MetadataTableHeader table;
    std::memcpy(&table, all.data() + region, sizeof table);
    for (uint32_t i = 0; i < table.EntryCount; ++i) {
      MetadataTableEntry e;
      std::memcpy(&e, all.data() + region + 32 + 32 * i, sizeof e);
      if (std::memcmp(&e.ItemId, METADATA_TBL_ENTRY_GUID_PAGE83_DATA.data(), 16) == 0)
        return region + 32 + 32 * i;
    }
    ADD_FAILURE() << "no page 83 entry in " << name;
    return 0;
  }
};

// qemu-img's images and the library's, fixed and dynamic: the library
// answers the identifier the file holds, a real one, each its own; a
// writable open renews the header GUIDs but not the disk's identifier.
TEST_F(VhdxDiskId, TheAnswerIsThePage83ItemAsPythonReadsIt) {
  struct Case {
    const char* name;
    const char* qemuSubformat;  // null: made by the library
    uint32_t kind;
  };
  const Case cases[] = {{"qd.vhdx", "dynamic", 0},
                        {"qf.vhdx", "fixed", 0},
                        {"od.vhdx", nullptr, 2},
                        {"of.vhdx", nullptr, 1}};
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.qemuSubformat)
      MakeWithQemu(c.name, c.qemuSubformat);
    else
      MakeWithLibrary(c.name, c.kind);
    const std::string held = PythonPage83(Path(c.name));
    EXPECT_NE(held, "-");
    EXPECT_NE(held, kZeroGuidText);
    EXPECT_EQ(Answered(c.name), held);
    EXPECT_EQ(Answered(c.name, 0), held) << "a writable open";
    EXPECT_EQ(PythonPage83(Path(c.name)), held);
    seen.push_back(held);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  ExpectQemuCheckClean("vhdx", "od.vhdx");
}

// A page 83 entry that does not fit: an item of the wrong length is
// refused and the identifier is all zero, while the image still opens (the
// open does not need the item); an entry that reaches outside the metadata
// area, into the table or over another item refuses the image.
TEST_F(VhdxDiskId, AMalformedPage83EntryIsNeverReadPast) {
  MakeWithQemu("good.vhdx", "dynamic");
  const std::vector<uint8_t> good = Bytes("good.vhdx");
  const uint64_t entry = Page83EntryAt("good.vhdx");
  ASSERT_NE(entry, 0u);
  MetadataTableEntry original;
  std::memcpy(&original, good.data() + entry, sizeof original);
  ASSERT_NE(original.Offset, 0x10000u) << "qemu-img puts the file parameters first";
  struct Case {
    const char* what;
    uint32_t offset, length;
    bool opens;
  };
  const Case cases[] = {
      {"8 bytes long", original.Offset, 8, true},
      {"32 bytes long, in free room", 0x80000, 32, true},
      {"32 bytes long, over the item behind it", original.Offset, 32, false},
      {"longer than the metadata area", original.Offset, 0x200000, false},
      {"across the end of the metadata area", 0xFFFF8, 16, false},
      {"past the end of the metadata area", 0x7FFFFFF0, 16, false},
      {"inside the metadata table", 0x100, 16, false},
      {"over the file parameters item", 0x10000, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::WriteFileBytes(Path("bad.vhdx"), good);
    MetadataTableEntry e = original;
    e.Offset = c.offset;
    e.Length = c.length;
    PatchBytes("bad.vhdx", entry, &e, sizeof e);
    uint32_t rc = 0;
    VimDisk* disk = Open("bad.vhdx", VIM_OPEN_READ_ONLY, &rc);
    if (!c.opens) {
      EXPECT_EQ(disk, nullptr);
      EXPECT_NE(rc, 0u);
      if (disk) disk->Close();
      continue;
    }
    ASSERT_NE(disk, nullptr) << std::hex << rc;
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(GuidAsText(info.uuid), kZeroGuidText);
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(disk->Read(0, 1, sector.data()), 0u);
    EXPECT_EQ(disk->Close(), 0u);
  }
}

}  // namespace
