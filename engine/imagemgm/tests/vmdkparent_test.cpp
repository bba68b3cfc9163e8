// SPDX-License-Identifier: GPL-2.0-or-later
// Differencing VMDK images: children we create read through to their
// parent as qemu-img sees them, qemu's children (relative and absolute
// parent hints) read through as qemu-img converts them, the parent link is
// rewritten and removed, and parent links that loop or lead to something
// other than a regular file are refused.
#include <sys/stat.h>

#include "engine/imagemgm/tests/vmdk_test_support.h"
#include "testsupport/command.h"

namespace vmdkparent_test {

namespace {

using namespace VIM;
using namespace vimtest;

class VmdkParent : public VmdkTest {
 protected:
  // A base image with seed-1 runs and, when asked, our child over it.
  VimDisk* MakeBase(const std::string& name, uint64_t sectors, const std::vector<SectorRun>& runs) {
    VimDisk* base = Create(name, sectors, VMDK_CT_MONOLITHIC_SPARSE);
    if (base) WriteRuns(base, runs, 1);
    return base;
  }
  std::string Json(const std::string& name) {
    return QemuImg("info --backing-chain --output=json " + Quote(Path(name)));
  }
};

const uint64_t kSectors = 16384;

TEST_F(VmdkParent, OurChildReadsThroughToItsParentAsQemuImgSees) {
  REQUIRE_QEMU_IMG();
  const std::vector<SectorRun> baseRuns = ScatteredRuns(kSectors);
  VimDisk* base = MakeBase("p.vmdk", kSectors, baseRuns);
  ASSERT_NE(base, nullptr);
  // Without creation information the child takes its size and kind from the parent.
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, nullptr,
                          base, &child),
            0u);
  const uint64_t before = FileSize(Path("c.vmdk"));
  // One sector inside an unallocated grain: one grain appended, the rest
  // of it the parent's.
  std::vector<uint8_t> one = Pattern(5, 1, 2);
  ASSERT_EQ(child->Write(5, 1, one.data()), 0u);
  EXPECT_EQ(FileSize(Path("c.vmdk")), before + 65536);
  const VMDKSparseHeader h = Header("c.vmdk");
  const uint32_t grainSector = static_cast<uint32_t>(before / 512);
  EXPECT_EQ(U32At("c.vmdk", uint64_t{U32At("c.vmdk", h.gdOffset * 512)} * 512), grainSector);
  EXPECT_EQ(U32At("c.vmdk", uint64_t{U32At("c.vmdk", h.rgdOffset * 512)} * 512), grainSector);
  const std::vector<SectorRun> childRuns = {{1000, 300}, {kSectors - 3, 3}};
  WriteRuns(child, childRuns, 2);
  VimInfo info{};
  child->GetInfo(&info);
  EXPECT_EQ(info.heads, 16u);     // inherited from the parent
  ASSERT_EQ(child->Close(), 0u);  // closes the parent as well

  // The merged view: the parent's runs under the child's.
  WriteRawReference(Path("merged.raw"), kSectors, baseRuns, 1);
  {
    std::FILE* f = std::fopen(Path("merged.raw").c_str(), "r+b");
    for (SectorRun r : childRuns) {
      std::vector<uint8_t> p = Pattern(r.sector, r.count, 2);
      ASSERT_EQ(::pwrite(::fileno(f), p.data(), p.size(), static_cast<off_t>(r.sector * 512)),
                static_cast<ssize_t>(p.size()));
    }
    ASSERT_EQ(::pwrite(::fileno(f), one.data(), 512, 5 * 512), 512);
    std::fclose(f);
  }
  ExpectCheckClean("c.vmdk");
  ExpectIdentical("c.vmdk", "merged.raw");
  const std::string json = Json("c.vmdk");
  EXPECT_NE(json.find("\"backing-filename\": \"p.vmdk\""), std::string::npos) << json;
  const std::string text = Text("c.vmdk").substr(512, 1024);
  EXPECT_NE(text.find("parentFileNameHint=\"p.vmdk\""), std::string::npos) << text;
  const std::string parentText = Text("p.vmdk").substr(512, 1024);
  const size_t cid = parentText.find("CID=");
  ASSERT_NE(cid, std::string::npos);
  EXPECT_NE(text.find("parentCID=" + parentText.substr(cid + 4, 8)), std::string::npos);

  // Read back through the library, the parent opened from the hint.
  VimDisk* again = Open("c.vmdk");
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->GetParent(), nullptr);
  std::vector<uint8_t> all2 = ReadAll(again);
  EXPECT_EQ(all2, vxtest::ReadFileBytes(Path("merged.raw")));
  EXPECT_EQ(again->Close(), 0u);

  // Without the parent attached there is no geometry to inherit.
  again = Open("c.vmdk", VIM_OPEN_READ_ONLY | VIM_OPEN_NO_PARENT);
  ASSERT_NE(again, nullptr);
  again->GetInfo(&info);
  EXPECT_EQ(info.heads, 0u);
  EXPECT_EQ(info.cylinders, 0u);
  EXPECT_EQ(again->Close(), 0u);
}

TEST_F(VmdkParent, QemusChildrenReadThroughToTheirParent) {
  REQUIRE_QEMU_IMG();
  int rc = -1;
  QemuImg("create -q -f vmdk " + Quote(Path("base.vmdk")) + " 8M", &rc);
  ASSERT_EQ(rc, 0);
  vxtest::RunShell("qemu-io -c 'write -P 0x11 0 1M' -c 'write -P 0x33 7M 64k' " +
                   Quote(Path("base.vmdk")) + " >/dev/null 2>&1");
  // A relative hint and an absolute one.
  for (const std::string& backing : {std::string("base.vmdk"), Path("base.vmdk")}) {
    SCOPED_TRACE(backing);
    QemuImg("create -q -f vmdk -b " + Quote(backing) + " -F vmdk " + Quote(Path("qc.vmdk")), &rc);
    ASSERT_EQ(rc, 0);
    vxtest::RunShell("qemu-io -c 'write -P 0x22 512k 64k' -c 'write -P 0x44 6M 4k' " +
                     Quote(Path("qc.vmdk")) + " >/dev/null 2>&1");
    QemuImg("convert -f vmdk -O raw " + Quote(Path("qc.vmdk")) + " " + Quote(Path("qc.raw")), &rc);
    ASSERT_EQ(rc, 0);
    VimDisk* child = Open("qc.vmdk");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadAll(child), vxtest::ReadFileBytes(Path("qc.raw")));
    uint64_t run = 0;
    bool allocated = false;
    // 1 MiB of the parent: allocated only when the parent is asked.
    ASSERT_EQ(child->GetAllocRange(0, 1024, 0, &run, &allocated), 0u);
    EXPECT_FALSE(allocated);
    ASSERT_EQ(child->GetAllocRange(0, 1024, 1, &run, &allocated), 0u);
    EXPECT_TRUE(allocated);
    EXPECT_EQ(child->Close(), 0u);
  }
}

TEST_F(VmdkParent, TheParentLinkIsRemovedAndWrittenAgain) {
  REQUIRE_QEMU_IMG();
  VimDisk* base = MakeBase("p.vmdk", kSectors, {{0, 8}});
  ASSERT_NE(base, nullptr);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, nullptr,
                          base, &child),
            0u);
  child->SetParent(nullptr);  // the caller keeps the parent
  ASSERT_EQ(base->Close(), 0u);

  // Detached: no hint, parentCID ffffffff, its own adapter and geometry.
  ASSERT_EQ(child->SetParentLink(nullptr, nullptr), 0u);
  ASSERT_EQ(child->Close(), 0u);
  std::string text = Text("c.vmdk").substr(512, 10240);
  EXPECT_EQ(text.find("parentFileNameHint"), std::string::npos);
  EXPECT_NE(text.find("parentCID=ffffffff"), std::string::npos);
  EXPECT_NE(text.find("ddb.adapterType = \"ide\""), std::string::npos);
  EXPECT_NE(text.find("ddb.geometry.heads = \"16\""), std::string::npos);
  EXPECT_EQ(Json("c.vmdk").find("backing-filename"), std::string::npos);
  ExpectCheckClean("c.vmdk");

  // Linked again to the parent, which now lends adapter and geometry.
  VimDisk* parent = Open("p.vmdk");
  child = Open("c.vmdk", 0);
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(child->SetParentLink(Path("p.vmdk").c_str(), parent), 0u);
  child->SetParent(parent);
  VimInfo info{};
  child->GetInfo(&info);
  EXPECT_EQ(info.heads, 16u);
  ASSERT_EQ(child->Close(), 0u);
  text = Text("c.vmdk").substr(512, 10240);
  EXPECT_NE(text.find("parentFileNameHint=\"p.vmdk\""), std::string::npos);
  EXPECT_EQ(text.find("ddb.adapterType"), std::string::npos);
  EXPECT_NE(Json("c.vmdk").find("\"backing-filename\": \"p.vmdk\""), std::string::npos);

  // A text too long for the embedded area changes nothing.
  child = Open("c.vmdk", 0);
  ASSERT_NE(child, nullptr);
  const std::vector<uint8_t> before = vxtest::ReadFileBytes(Path("c.vmdk"));
  const std::string far = "D:\\" + std::string(11000, 'x') + "\\p.vmdk";
  EXPECT_EQ(child->SetParentLink(far.c_str(), nullptr), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(vxtest::ReadFileBytes(Path("c.vmdk")), before);
  EXPECT_STREQ(static_cast<ImDiskVmdk*>(child)->Descriptor()->parentFileNameHint, "p.vmdk");
  ASSERT_EQ(child->Close(), 0u);
}

TEST_F(VmdkParent, LoopsAndLinksToAnythingButARegularFileAreRefused) {
  VimDisk* b = MakeBase("b.vmdk", kSectors, {{0, 1}});
  ASSERT_NE(b, nullptr);
  VimDisk* a = nullptr;
  ASSERT_EQ(
      CreateVimDisk(&param, Path("a.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, nullptr, b, &a),
      0u);
  ASSERT_EQ(a->Close(), 0u);
  // b now names a as its parent: a -> b -> a.
  b = Open("b.vmdk", VIM_OPEN_NO_PARENT);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->SetParentLink(Path("a.vmdk").c_str(), nullptr), 0u);
  ASSERT_EQ(b->Close(), 0u);
  log.Clear();
  uint32_t rc = 0;
  EXPECT_EQ(Open("a.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_NO_PARENT);
  EXPECT_TRUE(log.Said("loops back"));

  // An image that names itself.
  VimDisk* self = Create("self.vmdk", kSectors, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(self, nullptr);
  ASSERT_EQ(self->SetParentLink(Path("self.vmdk").c_str(), nullptr), 0u);
  ASSERT_EQ(self->Close(), 0u);
  EXPECT_EQ(Open("self.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr);
  EXPECT_EQ(rc, VIM_E_NO_PARENT);

  // A folder and a device are no parents.
  ASSERT_EQ(::mkdir(Path("dir.vmdk").c_str(), 0700), 0);
  for (const std::string& target : {Path("dir.vmdk"), std::string("/dev/null")}) {
    VimDisk* d = Create("d.vmdk", kSectors, VMDK_CT_MONOLITHIC_SPARSE);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->SetParentLink(target.c_str(), nullptr), 0u);
    ASSERT_EQ(d->Close(), 0u);
    log.Clear();
    EXPECT_EQ(Open("d.vmdk", VIM_OPEN_READ_ONLY, &rc), nullptr) << target;
    EXPECT_EQ(rc, VIM_E_NO_PARENT);
    EXPECT_TRUE(log.Said("not a regular file")) << target;
  }
}

TEST_F(VmdkParent, AChildOfAVmfsDiskIsAVmfsSparseChild) {
  VimDisk* vmfs = Create("v.vmdk", 2048, VMDK_CT_VMFS);
  ASSERT_NE(vmfs, nullptr);
  FormatInfo fi{};
  static_cast<ImDisk*>(vmfs)->GetFormatInfo(&fi, true);
  EXPECT_EQ(AsVmdk(&fi)->createType, VMDK_CT_VMFS_SPARSE);
  EXPECT_EQ(AsVmdk(&fi)->validFlags, 0x8u);
  VimDisk* sparse = Create("s.vmdk", 2048, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(sparse, nullptr);
  static_cast<ImDisk*>(sparse)->GetFormatInfo(&fi, true);
  EXPECT_EQ(AsVmdk(&fi)->createType, VMDK_CT_MONOLITHIC_SPARSE);
  EXPECT_EQ(vmfs->Close(), 0u);
  EXPECT_EQ(sparse->Close(), 0u);
}

}  // namespace

}  // namespace vmdkparent_test
