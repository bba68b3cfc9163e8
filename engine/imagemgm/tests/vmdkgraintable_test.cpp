// SPDX-License-Identifier: GPL-2.0-or-later
// VMDK geometry, the grain directory and tables (file mode, the redundant
// copy, commit mode), and sparse-extent writes: grains appended and
// completed from the parent, and a write cut short that leaves the image
// reading as before.
#include "engine/imagemgm/src/vmdk/vmdkgraintable.h"

#include "engine/imagemgm/tests/vmdk_test_support.h"

namespace {

using namespace VIM;
using namespace vimtest;

TEST(VmdkGeometry, ByAdapter) {
  struct Case {
    uint32_t adapter;
    uint64_t capacity;
    uint32_t cylinders, heads, sectors;
  } cases[] = {
      {VMDK_ADAPTER_IDE, 20000000, 16383, 16, 63},
      {VMDK_ADAPTER_IDE, 2097152, 2080, 16, 63},
      {VMDK_ADAPTER_LSILOGIC, 2097152, 130, 255, 63},
      {VMDK_ADAPTER_BUSLOGIC, 2099200, 512, 128, 32},
      {VMDK_ADAPTER_LSILOGIC, 1048576, 512, 64, 32},
  };
  for (const Case& c : cases) {
    uint32_t cyl = 0, heads = 0, sectors = 0;
    CalculateVMDKGeometry(static_cast<VMDKAdapterType>(c.adapter), c.capacity, cyl, heads, sectors);
    EXPECT_EQ(cyl, c.cylinders) << c.capacity;
    EXPECT_EQ(heads, c.heads) << c.capacity;
    EXPECT_EQ(sectors, c.sectors) << c.capacity;
  }
  uint64_t cyl = 0;
  uint32_t heads = 0, sectors = 0;
  GetVMDKGeometry(20000000, nullptr, cyl, heads, sectors);  // no information: IDE
  EXPECT_EQ(cyl, 16383u);
}

// Two directories at sectors 1 (redundant) and 10 (primary), two grain
// tables each: 2..5, 6..9 and 11..14, 15..18.
VMDKSparseHeader TwoTables(MemFile& file) {
  VMDKSparseHeader h{};
  h.magicNumber = VMDK_MAGIC;
  h.flags = VMDK_FLAG_REDUNDANT_GD;
  h.capacity = 2 * 512 * 128 - 5;  // the last grain partial
  h.grainSize = 128;
  h.numGTEsPerGT = 512;
  h.rgdOffset = 1;
  h.gdOffset = 10;
  file.data.assign(19 * 512, 0);
  le::put<uint32_t>(&file.data[1 * 512], 2);
  le::put<uint32_t>(&file.data[1 * 512 + 4], 6);
  le::put<uint32_t>(&file.data[10 * 512], 11);
  le::put<uint32_t>(&file.data[10 * 512 + 4], 15);
  return h;
}

TEST(VmdkGrainTable, BindsLooksUpAndWritesBothCopies) {
  OMVL::CMemoryManager* mm = vimtest::HeapMemory();
  MemFile file(0);
  VMDKSparseHeader h = TwoTables(file);
  VMDKGrainTable gt(mm, nullptr);
  uint8_t entry[4] = {};
  EXPECT_EQ(gt.Read(0, entry), VIM_E_BAD_ARGUMENT);  // not bound
  VMDKSparseHeader bad = h;
  bad.numGTEsPerGT = 0;
  EXPECT_EQ(gt.Init(&file, 512, &bad), VIM_E_BAD_ARGUMENT);
  bad = h;
  bad.grainSize = 0;
  EXPECT_EQ(gt.Init(&file, 512, &bad), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(gt.Init(&file, 500, &h), VIM_E_BAD_ARGUMENT);
  ASSERT_EQ(gt.Init(&file, 512, &h), 0u);
  EXPECT_EQ(gt.GetDirectoryEntries(), 2u);  // the partial last grain has its table
  EXPECT_EQ(gt.GetTotalBlocks(), 1024u);

  // Grain 513: table 1, entry 1; primary at 15 * 512 + 4, redundant 9 sectors before.
  le::put<uint32_t>(entry, 0x99);
  ASSERT_EQ(gt.Write(513, entry), 0u);
  EXPECT_EQ(le::get<uint32_t>(&file.data[15 * 512 + 4]), 0x99u);
  EXPECT_EQ(le::get<uint32_t>(&file.data[6 * 512 + 4]), 0x99u);
  uint8_t back[4] = {};
  uint32_t table = 9, directory = 0;
  ASSERT_EQ(gt.ReadEx(513, back, &table, &directory), 0u);
  EXPECT_EQ(le::get<uint32_t>(back), 0x99u);
  EXPECT_EQ(table, 1u);
  EXPECT_EQ(le::get<uint32_t>(reinterpret_cast<uint8_t*>(&directory)), 15u);
  EXPECT_TRUE(gt.IsModified());

  // A grain whose table is not allocated reads as unallocated and cannot be recorded.
  le::put<uint32_t>(&file.data[10 * 512 + 4], 0);
  VMDKGrainTable fresh(mm, nullptr);
  ASSERT_EQ(fresh.Init(&file, 512, &h), 0u);
  ASSERT_EQ(fresh.Read(600, back), 0u);
  EXPECT_EQ(le::get<uint32_t>(back), 0u);
  EXPECT_EQ(fresh.Write(600, entry), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(fresh.Read(1024, back), VIM_E_BAD_ARGUMENT);  // beyond the directory
}

TEST(VmdkGrainTable, CommitModeBuildsOneTableInMemory) {
  OMVL::CMemoryManager* mm = vimtest::HeapMemory();
  MemFile file(0);
  VMDKSparseHeader h = TwoTables(file);
  h.flags = 0;
  h.capacity = 8 * 512 * 128;  // eight tables
  file.data.assign(64 * 512, 0);
  VMDKGrainTable gt(mm, nullptr);
  ASSERT_EQ(gt.Init(&file, 512, &h), 0u);
  std::vector<uint8_t> directory(512, 0), table(2048, 0);
  gt.SetIoMode(directory.data(), table.data());
  EXPECT_TRUE(gt.InCommitMode());
  const int reads = file.reads;
  uint8_t entry[4];
  ASSERT_EQ(gt.Read(3 * 512 + 7, entry), 0u);  // above the current table: no directory read
  EXPECT_EQ(le::get<uint32_t>(entry), 0u);
  EXPECT_EQ(file.reads, reads);
  le::put<uint32_t>(entry, 777);
  ASSERT_EQ(gt.Write(3 * 512 + 7, entry), 0u);  // that table becomes the current one
  EXPECT_EQ(gt.GetGT(), 3u);
  EXPECT_EQ(le::get<uint32_t>(&table[7 * 4]), 777u);
  EXPECT_EQ(file.writes, 0);
  gt.FlushGDE(40);
  EXPECT_EQ(le::get<uint32_t>(&directory[3 * 4]), 40u);
  EXPECT_EQ(gt.GetGT(), 4u);
  EXPECT_EQ(table, std::vector<uint8_t>(2048, 0));
  // Without an in-memory table the entry is stored and nothing advances.
  gt.SetIoMode(directory.data(), nullptr);
  gt.FlushGDE(55);
  EXPECT_EQ(le::get<uint32_t>(&directory[0]), 55u);
  EXPECT_EQ(gt.GetGT(), 0u);
  gt.SetIoMode(nullptr, nullptr);
  EXPECT_FALSE(gt.InCommitMode());
}

// The engine's file layer, except that file writes of exactly `failSize`
// bytes fail while armed.
class FailingFile : public OMVL::IFile {
 public:
  FailingFile(OMVL::IFile* inner, const bool& armed, uint32_t failSize)
      : m_inner(inner), m_armed(armed), m_failSize(failSize) {}
  virtual ~FailingFile() = default;
  uint32_t Close() override {
    const uint32_t rc = m_inner->Close();
    delete this;
    return rc;
  }
  uint32_t Flush() override { return m_inner->Flush(); }
  uint32_t GetSize(uint64_t* s) override { return m_inner->GetSize(s); }
  uint32_t SetSize(uint64_t s) override { return m_inner->SetSize(s); }
  uint32_t ReadBytes(uint64_t o, void* b, uint32_t n) override {
    return m_inner->ReadBytes(o, b, n);
  }
  uint32_t WriteBytes(uint64_t o, const void* b, uint32_t n) override {
    if (m_armed && n == m_failSize) return 0xA000010D;
    return m_inner->WriteBytes(o, b, n);
  }
  uint32_t GetTimes(uint64_t* a, uint64_t* b, uint64_t* c) override {
    return m_inner->GetTimes(a, b, c);
  }

 private:
  OMVL::IFile* m_inner;
  const bool& m_armed;
  uint32_t m_failSize;
};

class FailingFileIo : public OMVL::IFileIo {
 public:
  FailingFileIo(OMVL::IFileIo* io, uint32_t failSize) : m_io(io), m_failSize(failSize) {}
  virtual ~FailingFileIo() = default;
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    const uint32_t rc = m_io->OpenCreate(path, flags, disposition, file);
    if (rc == 0) *file = new FailingFile(*file, armed, m_failSize);
    return rc;
  }
  uint32_t Delete(const char* path) override { return m_io->Delete(path); }
  uint32_t Exists(const char* path, int* exists) override { return m_io->Exists(path, exists); }
  uint32_t MkDir(const char* path) override { return m_io->MkDir(path); }
  bool armed = false;

 private:
  OMVL::IFileIo* m_io;
  uint32_t m_failSize;
};

class VmdkWrite : public VmdkTest {};

TEST_F(VmdkWrite, NewGrainsAreCompletedFromTheParent) {
  VimDisk* base = Create("p.vmdk", 4096, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(base, nullptr);
  WriteRuns(base, {{0, 1024}}, 1);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, nullptr,
                          base, &child),
            0u);
  const uint64_t before = FileSize(Path("c.vmdk"));
  WriteRuns(child, {{0, 300}}, 2);  // three new grains, the third completed
  EXPECT_EQ(FileSize(Path("c.vmdk")), before + 3 * 65536);
  std::vector<uint8_t> back(384 * 512);
  ASSERT_EQ(child->Read(0, 384, back.data()), 0u);
  std::vector<uint8_t> expected = Pattern(0, 384, 1);
  const std::vector<uint8_t> written = Pattern(0, 300, 2);
  std::copy(written.begin(), written.end(), expected.begin());
  EXPECT_EQ(back, expected);
  ASSERT_EQ(child->Close(), 0u);
  // The completed grain is in the file, not only read through.
  VimDisk* alone = Open("c.vmdk", VIM_OPEN_READ_ONLY | VIM_OPEN_NO_PARENT);
  ASSERT_NE(alone, nullptr);
  ASSERT_EQ(alone->Read(0, 384, back.data()), 0u);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(alone->Close(), 0u);
}

TEST_F(VmdkWrite, AWriteCutShortLeavesTheImageReadingAsBefore) {
  VimDisk* base = Create("p.vmdk", 4096, VMDK_CT_MONOLITHIC_SPARSE);
  ASSERT_NE(base, nullptr);
  WriteRuns(base, {{0, 256}}, 1);
  VimDisk* child = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("c.vmdk").c_str(), nullptr, 0, VIM_FORMAT_VMDK, 0, nullptr,
                          base, &child),
            0u);
  ASSERT_EQ(child->Close(), 0u);

  // The data of a whole new grain cannot be written.
  FailingFileIo io(param.fileIo, 65536);
  param.fileIo = &io;
  child = Open("c.vmdk", 0);
  ASSERT_NE(child, nullptr);
  io.armed = true;
  std::vector<uint8_t> data = Pattern(0, 128, 9);
  EXPECT_NE(child->Write(0, 128, data.data()), 0u);
  io.armed = false;
  ASSERT_EQ(child->Close(), 0u);

  // The grain table never pointed at the unwritten grain: the parent's
  // data still shows through.
  VimDisk* again = Open("c.vmdk");
  ASSERT_NE(again, nullptr);
  std::vector<uint8_t> back(128 * 512);
  ASSERT_EQ(again->Read(0, 128, back.data()), 0u);
  EXPECT_EQ(back, Pattern(0, 128, 1));
  EXPECT_EQ(again->Close(), 0u);
  // qemu-img agrees (make deps installs it; without it the test stops
  // here, a failure under CI).
  REQUIRE_QEMU_IMG();
  ExpectCheckClean("c.vmdk");
}

}  // namespace
