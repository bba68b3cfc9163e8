// SPDX-License-Identifier: GPL-2.0-or-later
// The image disk base through a small format of the test's own: extents in
// memory with a block map, so that reads across extents, the fall-through
// to a parent, the allocation query over the chain, the busy guard, parent
// paths and the image's files can be watched directly.
#include "engine/imagemgm/src/base/imdisk.h"

#include <cstring>
#include <functional>
#include <map>

#include "engine/imagemgm/tests/vim_test_support.h"

namespace imdisk_test {

namespace {

using namespace VIM;

// Each test fills a FakeDisk through Build instead of opening an image, then calls ImDisk's own
// methods, which come back into the FakeExtent objects held in m_extents. A written sector
// contains its disk-wide number as text, so the text read back tells which sector was served. A
// sector whose block is not in the map sends the extent on to the disk's parent, so SetParent has
// to come before any read that expects parent data. Extents delete themselves in Close, and
// closing a child also closes the parent still attached to it.
constexpr uint32_t kBlock = 4;  // sectors per block of the fake extents

// An extent of `sectors` sectors in memory; blocks listed in `allocated`
// hold sector-numbered data ("Dnnn"), the others come from the parent.
class FakeExtent final : public ImExtent {
 public:
  FakeExtent(ImDisk* disk, OMVL::CMemoryManager* mm, uint64_t start, uint64_t sectors,
             std::vector<bool> allocated, ImFile* file)
      : ImExtent(nullptr, mm, disk),
        m_start(start),
        m_sectors(sectors),
        m_allocated(std::move(allocated)),
        m_file(file) {}

  // The file is closed only when the caller asks for it, and that has to come first, because the
  // extent frees itself here. No member may be touched after the delete, and the caller's pointer
  // is dead once this returns.
  uint32_t Close(bool closeFile) override {
    if (closeFile && m_file) m_file->Close();
    delete this;
    return 0;
  }
  // Sector numbers are relative to the extent, while the text and the parent's read use m_start +
  // s. For an extent starting at 8, sector 0 yields "D8". The flag comes back as 1 only when no
  // sector of the request lies in an allocated block; one allocated sector is enough for 0.
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) override {
    // The hook runs before any sector is filled, so a test can act while the disk is still inside
    // its read.
    if (onRead) onRead();
    auto* out = static_cast<uint8_t*>(buffer);
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t s = sector + i;
      uint8_t* at = out + uint64_t{i} * 512;
      if (m_allocated[s / kBlock]) {
        any = true;
        // The whole sector is cleared first, so that nothing of the caller's buffer remains behind
        // the short text.
        std::memset(at, 0, 512);
        std::snprintf(reinterpret_cast<char*>(at), 512, "D%llu",
                      static_cast<unsigned long long>(m_start + s));
      } else if (VimDisk* parent = m_disk->GetParent()) {
        // The parent is asked for one sector at a time, since the next sector may belong to an
        // allocated block of this extent. Its error ends the read at once, leaving the later
        // sectors unfilled and the flag unset.
        if (uint32_t rc = parent->Read(m_start + s, 1, at)) return rc;
      } else {
        std::memset(at, 0, 512);
      }
    }
    if (flags) *flags = any ? 0 : 1;
    return 0;
  }
  uint32_t Write(uint64_t, uint32_t, const void*, uint32_t) override { return 0; }
  // The answer covers only the rest of one block: offset 2 in a block of 4 gives 2 sectors.
  // Joining blocks into longer runs is left to the caller. The offset has to be below kBlock, or
  // the unsigned subtraction gives no usable count.
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override {
    if (block >= m_allocated.size()) return VIM_E_BAD_ARGUMENT;
    if (sectors) *sectors = kBlock - offset;
    if (allocated) *allocated = m_allocated[block];
    return 0;
  }
  uint64_t GetCapacity() override { return m_sectors; }
  uint32_t GetBlockSize() override { return blockLess ? 0 : kBlock; }
  ImFile* GetFile() override { return m_file; }
  void TraceInfo() override {}

  std::function<void()> onRead;
  bool blockLess = false;

 private:
  uint64_t m_start, m_sectors;
  // One entry per block of kBlock sectors. Read indexes it without a bounds check, so the map has
  // to cover m_sectors: 16 sectors need 4 entries.
  std::vector<bool> m_allocated;
  ImFile* m_file;
};

class FakeDisk final : public ImDisk {
 public:
  explicit FakeDisk(VimParam* p) : ImDisk(p) {}
  uint64_t GetExtentSize(uint32_t i) override {
    // An index past the end and a slot not yet filled both count as size 0.
    return i < m_extentCount && m_extents[i] ? m_extents[i]->GetCapacity() : 0;
  }
  uint32_t GetVendor() override { return 0x4000; }
  void GetFormatInfo(FormatInfo*, bool) override {}
  void GetGeometry(uint64_t& c, uint32_t& h, uint32_t& s) override { c = h = s = 0; }
  uint32_t GetSectorSize() override { return 512; }

  // Extents of the given sizes and block maps, each on a file when given.
  void Build(const std::vector<std::pair<uint64_t, std::vector<bool>>>& extents,
             const std::vector<ImFile*>& files = {}) {
    // ASSERT_EQ needs a function returning void, and on failure it leaves only Build, not the test
    // that called it.
    ASSERT_EQ(ReallocateExtents(static_cast<uint32_t>(extents.size())), 0u);
    // Extents lie one after another, each starting where the sizes before it end: sizes 8 and 8
    // give starts 0 and 8.
    uint64_t start = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
      m_extents[i] = new (m_mm) FakeExtent(this, m_mm, start, extents[i].first, extents[i].second,
                                           i < files.size() ? files[i] : nullptr);
      start += extents[i].first;
    }
    // OpenInternal refuses every image here, so Build itself has to mark the disk as opened.
    m_opened = true;
  }
  // The cast holds because Build is what fills the slots, and it puts nothing but FakeExtent
  // objects there.
  FakeExtent* Extent(uint32_t i) { return static_cast<FakeExtent*>(m_extents[i]); }
  using ImDisk::AddParentPath;
  using ImDisk::GetFileEx;
  using ImDisk::ReallocateExtents;

 protected:
  uint32_t CloseInternal(bool) override { return 0; }
  uint32_t OpenInternal(ImFile*, uint32_t, const void*, uint32_t) override {
    return VIM_E_UNKNOWN_FORMAT;
  }
  uint32_t CreateInternal(const char*, uint32_t, const void*, uint32_t, ImDisk*, const char*,
                          VimCreationInfo*) override {
    return VIM_E_NOT_SUPPORTED;
  }
  void TraceFormatInfo() override {}
  void TraceFormatExtentInfo(uint32_t) override {}
};

// The string ends at the first zero byte, so a sector of zeros gives "" and a sector of data gives
// its "Dnnn" text. The index counts sectors from the start of the buffer, not of the disk.
std::string SectorText(const std::vector<uint8_t>& buffer, uint32_t i) {
  return std::string(reinterpret_cast<const char*>(buffer.data() + size_t{i} * 512));
}

class DiskBase : public vimtest::VimTest {
 protected:
  FakeDisk* NewDisk() { return new (param.memoryManager) FakeDisk(&param); }
};

TEST_F(DiskBase, ReadsSplitAtExtentsAndFallThroughToTheParent) {
  FakeDisk* parent = NewDisk();
  parent->Build({{16, {true, true, true, true}}});
  FakeDisk* child = NewDisk();
  // Extent 0: blocks 0..1 unallocated; extent 1: block 0 allocated.
  child->Build({{8, {false, false}}, {8, {true, false}}});
  child->SetParent(parent);

  std::vector<uint8_t> buffer(10 * 512);
  uint32_t unallocated = 0;
  // Sectors 4 to 13 split at sector 8: four come from extent 0, which has no data of its own, and
  // six from extent 1. That puts disk sector 8 at index 4 of the buffer.
  ASSERT_EQ(child->ReadEx(4, 10, buffer.data(), &unallocated), 0u);
  EXPECT_EQ(unallocated, 0u);              // the piece in extent 1 holds data
  EXPECT_EQ(SectorText(buffer, 0), "D4");  // the parent's sector 4, read again
  EXPECT_EQ(SectorText(buffer, 4), "D8");  // extent 1 from its own sector 0
  ASSERT_EQ(child->ReadEx(0, 8, buffer.data(), &unallocated), 0u);
  EXPECT_EQ(unallocated, 1u);
  EXPECT_EQ(child->Read(16, 1, buffer.data()), VIM_E_BAD_ARGUMENT);

  // Without a parent the leading unallocated sectors are zeros.
  child->SetParent(nullptr);
  // The earlier reads left data in the buffer; filling it with 0x55 makes sure that the zeros
  // found below were written by this read.
  std::memset(buffer.data(), 0x55, buffer.size());
  ASSERT_EQ(child->ReadEx(4, 10, buffer.data(), &unallocated), 0u);
  EXPECT_EQ(SectorText(buffer, 0), "");
  EXPECT_EQ(SectorText(buffer, 4), "D8");
  EXPECT_EQ(child->Close(), 0u);
  // SetParent(nullptr) detached the parent, so closing the child no longer reaches it and it needs
  // a Close of its own.
  EXPECT_EQ(parent->Close(), 0u);
}

TEST_F(DiskBase, AllocationRunsAcrossTheChain) {
  FakeDisk* parent = NewDisk();
  parent->Build({{16, {true, false, true, true}}});
  FakeDisk* child = NewDisk();
  child->Build({{16, {false, false, true, false}}});
  child->SetParent(parent);
  struct Case {
    uint64_t sector, count;
    uint32_t depth;
    uint64_t run;
    bool allocated;
  } cases[] = {
      {0, 100, 0, 8, false},  // clipped to the end; the child alone
      {0, 100, 1, 4, true},   // the parent holds block 0: the run is the parent's
      {4, 100, 1, 4, false},  // nobody holds block 1
      {8, 100, 1, 8, true},   // the child's block 2, then the parent's block 3
      {12, 100, 1, 4, true},  // the parent's block 3
      {16, 5, 1, 0, false},   // exactly at the end
      {2, 3, 0, 3, false},
  };
  for (const Case& c : cases) {
    // Both results start out wrong on purpose, so a call that returns 0 without setting them fails
    // the comparison.
    uint64_t run = 99;
    bool allocated = !c.allocated;
    ASSERT_EQ(child->GetAllocRange(c.sector, c.count, c.depth, &run, &allocated), 0u) << c.sector;
    EXPECT_EQ(run, c.run) << c.sector << " depth " << c.depth;
    EXPECT_EQ(allocated, c.allocated) << c.sector << " depth " << c.depth;
  }
  EXPECT_EQ(child->Close(), 0u);
}

TEST_F(DiskBase, AReadThatStartsDuringAnotherIsRefused) {
  FakeDisk* disk = NewDisk();
  disk->Build({{8, {true, true}}});
  uint32_t inner = 0;
  // The nested read is refused before it gets to the extent. If it got there, this hook would call
  // itself without end.
  disk->Extent(0)->onRead = [&] {
    std::vector<uint8_t> b(512);
    inner = disk->Read(0, 1, b.data());
  };
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(disk->Read(0, 1, buffer.data()), 0u);
  EXPECT_EQ(inner, VIM_E_BUSY);
  disk->Extent(0)->onRead = nullptr;
  EXPECT_EQ(disk->Read(0, 1, buffer.data()), 0u);  // not busy any more
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(DiskBase, ParentPathsAndExtentSlots) {
  FakeDisk* disk = NewDisk();
  EXPECT_EQ(disk->ReallocateExtents(0), 0u);
  // A non-null start value shows that OpenParent clears the result even when there is nothing to
  // open.
  VimDisk* parent = reinterpret_cast<VimDisk*>(1);
  EXPECT_EQ(disk->OpenParent(1, &parent, nullptr, 0), 0u);  // no paths: no parent
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(disk->AddParentPath("/a/p.vmdk"), 0u);
  // Adding the same path again succeeds but adds nothing, whereas a path differing only in case is
  // a separate entry. Three accepted calls therefore leave two paths.
  EXPECT_EQ(disk->AddParentPath("/a/p.vmdk"), 0u);
  EXPECT_EQ(disk->AddParentPath("/a/P.vmdk"), 0u);
  EXPECT_EQ(disk->AddParentPath(nullptr), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(disk->GetNumberOfParentPaths(), 2u);
  EXPECT_STREQ(disk->GetParentPath(1), "/a/P.vmdk");
  EXPECT_EQ(disk->GetParentPath(2), nullptr);
  // Neither exists: no parent could be opened.
  EXPECT_EQ(disk->OpenParent(1, &parent, nullptr, 0), VIM_E_NO_PARENT);
  EXPECT_TRUE(log.Said("Parent not found: /a/p.vmdk"));
  disk->Build({{8, {true, true}}});
  // The same call succeeded on the fresh disk above; once Build has filled the slots it is
  // refused.
  EXPECT_EQ(disk->ReallocateExtents(0), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(disk->SetParentLink("/x", nullptr), VIM_E_NOT_SUPPORTED);
  uint32_t returned = 0;
  EXPECT_EQ(disk->IoControl(1, nullptr, 0, nullptr, 0, &returned), VIM_E_UNKNOWN_FORMAT);
  EXPECT_EQ(disk->Close(), 0u);
}

uint32_t Namer(const char* base, uint32_t index, char* out) {
  char text[4096];
  const int n = std::snprintf(text, sizeof text, "%s.%03u", base, index);
  // With a null `out` the call only measures the name. The count leaves out the terminator, and
  // none is copied either: "c.img" with index 2 gives 9 bytes, "c.img.002".
  if (out) std::memcpy(out, text, static_cast<size_t>(n));
  return static_cast<uint32_t>(n);
}

TEST_F(DiskBase, FilesOfTheImageAndDeletionAlongTheChain) {
  ImFile* split = nullptr;
  ASSERT_EQ(
      CreateVimFileEx(param.memoryManager, &log, param.fileIo, Path("c.img").c_str(), 0, &split),
      0u);
  // The maximum and the naming helper have to be set before SetSize, which creates the parts: 2500
  // bytes become 1024, 1024 and 452.
  split->SetMaxPartSize(1024);
  split->SetHelper(Namer);
  ASSERT_EQ(split->SetSize(2500), 0u);
  ImFile* parentFile = nullptr;
  ASSERT_EQ(CreateVimFileEx(param.memoryManager, &log, param.fileIo, Path("p.img").c_str(), 0,
                            &parentFile),
            0u);

  FakeDisk* parent = NewDisk();
  parent->Build({{8, {true, true}}}, {parentFile});
  FakeDisk* child = NewDisk();
  child->Build({{8, {true, true}}}, {split});
  child->SetParent(parent);
  EXPECT_EQ(child->GetFileEx(0), split);
  EXPECT_EQ(child->GetFileEx(1), nullptr);
  // The files are counted by part, so the one ImFile of this disk counts as three, and index 2
  // below means the part "c.img.002". The parent's file is not included.
  EXPECT_EQ(child->GetNumberOfFiles(), 3u);
  EXPECT_STREQ(child->GetFilePath(0), Path("c.img").c_str());
  EXPECT_STREQ(child->GetFilePath(2), Path("c.img.002").c_str());
  EXPECT_EQ(child->GetFilePath(3), nullptr);
  VimFileInfo info{};
  EXPECT_EQ(child->GetFileInfo(2, &info), 0u);
  EXPECT_EQ(info.size, 2500u - 2048u);
  EXPECT_FALSE(child->IsReadOnly());

  // The mark is set on the child alone, yet p.img is gone as well after Close: deletion follows
  // the chain to the parent.
  child->DeleteOnClose(true);
  EXPECT_EQ(child->Close(), 0u);  // closes the parent too
  EXPECT_FALSE(vimtest::FileExists(Path("c.img")));
  EXPECT_FALSE(vimtest::FileExists(Path("c.img.002")));
  EXPECT_FALSE(vimtest::FileExists(Path("p.img")));
}

}  // namespace

}  // namespace imdisk_test
