// SPDX-License-Identifier: GPL-2.0-or-later
// VMDK geometry, the grain directory and tables (file mode, the redundant
// copy, commit mode, the tables of an ESX COW extent judged by qemu-img),
// and sparse-extent writes: grains appended and completed from the parent,
// and a write cut short that leaves the image reading as before.
#include "engine/imagemgm/src/vmdk/vmdkgraintable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/imagemgm/tests/vmdk_test_support.h"
#include "testsupport/files.h"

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

// An ESX COW extent laid out from the header's description: grains of 16
// sectors, three grain tables of 4096 entries of which the middle one is
// not allocated, a partial last grain, and grains stored out of order.
// The text at byte 512 is what qemu reads there as the extent's identity.
class VmdkCow : public VimTest {
 protected:
  static constexpr uint32_t kGrain = 16;
  static constexpr uint64_t kGrains = 2 * 4096 + 6;
  static constexpr uint64_t kSectors = (kGrains - 1) * kGrain + 3;
  static constexpr uint32_t kDirectory = 4, kTable0 = 5, kTable2 = 37, kFirstGrain = 69;

  void SetUp() override {
    VimTest::SetUp();
    file.data.assign(kFirstGrain * 512, 0);
    le::put<uint32_t>(&file.data[0], 0x44574F43);  // "COWD"
    le::put<uint32_t>(&file.data[4], 1);
    le::put<uint32_t>(&file.data[8], 3);
    le::put<uint32_t>(&file.data[12], static_cast<uint32_t>(kSectors));
    le::put<uint32_t>(&file.data[16], kGrain);
    le::put<uint32_t>(&file.data[20], kDirectory);
    le::put<uint32_t>(&file.data[24], 3);  // directory entries, as qemu takes them
    const std::string identity = "CID=fffffffe\nparentCID=ffffffff\n";
    std::copy(identity.begin(), identity.end(), file.data.begin() + 512);
    le::put<uint32_t>(&file.data[kDirectory * 512], kTable0);
    le::put<uint32_t>(&file.data[kDirectory * 512 + 8], kTable2);
    for (uint64_t g : {kGrains - 1, uint64_t{4095}, uint64_t{0}, uint64_t{8192}, uint64_t{1}})
      AppendGrain(g, 1);
  }
  // The grain's data at the end of the file, its entry written directly.
  uint32_t AppendGrain(uint64_t grain, uint32_t seed) {
    const auto sector = static_cast<uint32_t>(file.data.size() / 512);
    const std::vector<uint8_t> data = Pattern(grain * kGrain, kGrain, seed);
    file.data.insert(file.data.end(), data.begin(), data.end());
    const uint32_t table = grain < 4096 ? kTable0 : kTable2;
    le::put<uint32_t>(&file.data[table * 512 + grain % 4096 * 4], sector);
    return sector;
  }
  VMDKCOWHeader Header() const {
    VMDKCOWHeader h{};
    std::memcpy(&h, file.data.data(), sizeof h);
    return h;
  }
  // The disk as the grain tables map it, next to qemu-img's raw copy of the
  // extent: "" when they agree, else the first grain that differs.
  std::string CompareWithQemu(VMDKGrainTable& gt) {
    std::vector<uint8_t> ours(kSectors * 512, 0);
    for (uint64_t g = 0; g < kGrains; ++g) {
      uint8_t entry[4] = {};
      if (gt.Read(g, entry) != 0) return "grain " + std::to_string(g) + " not looked up";
      const uint64_t at = le::get<uint32_t>(entry);
      if (at == 0) continue;
      const uint64_t bytes = std::min<uint64_t>(kGrain, kSectors - g * kGrain) * 512;
      if ((at * 512) + bytes > file.data.size())
        return "grain " + std::to_string(g) + " past the end";
      std::copy_n(file.data.begin() + static_cast<long>(at * 512), bytes,
                  ours.begin() + static_cast<long>(g * kGrain * 512));
    }
    vxtest::WriteFileBytes(Path("cow.vmdk"), file.data);
    int rc = -1;
    const std::string out = QemuImg(
        "convert -f vmdk -O raw " + Quote(Path("cow.vmdk")) + " " + Quote(Path("qemu.raw")), &rc);
    if (rc != 0) return "qemu-img convert: " + out;
    const std::vector<uint8_t> theirs = vxtest::ReadFileBytes(Path("qemu.raw"));
    if (theirs.size() != ours.size())
      return "qemu reads " + std::to_string(theirs.size()) + " bytes";
    for (uint64_t g = 0; g < kGrains; ++g) {
      const uint64_t from = g * kGrain * 512;
      const uint64_t to = std::min<uint64_t>(from + kGrain * 512, ours.size());
      if (!std::equal(ours.begin() + static_cast<long>(from), ours.begin() + static_cast<long>(to),
                      theirs.begin() + static_cast<long>(from)))
        return "grain " + std::to_string(g) + " differs";
    }
    return {};
  }

  MemFile file{0};
};

TEST_F(VmdkCow, BindingRefusesWhatItCannotUse) {
  const VMDKCOWHeader h = Header();
  VMDKGrainTable gt(HeapMemory(), nullptr);
  EXPECT_EQ(gt.Init(&file, 512, static_cast<const VMDKCOWHeader*>(nullptr)), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(gt.Init(nullptr, 512, &h), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(gt.Init(&file, 0, &h), VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(gt.Init(&file, 500, &h), VIM_E_BAD_ARGUMENT);
  uint8_t entry[4] = {};
  EXPECT_EQ(gt.Read(0, entry), VIM_E_BAD_ARGUMENT);  // still unbound
}

TEST_F(VmdkCow, GrainsAreFoundWhereQemuReadsThem) {
  REQUIRE_QEMU_IMG();
  const VMDKCOWHeader h = Header();
  VMDKGrainTable gt(HeapMemory(), nullptr);
  ASSERT_EQ(gt.Init(&file, 512, &h), 0u);
  // A directory entry for every 4096 sectors, whatever the grain size.
  EXPECT_EQ(gt.GetDirectoryEntries(), (kSectors + 4095) / 4096);
  EXPECT_EQ(gt.GetTotalBlocks(), gt.GetDirectoryEntries() * 4096);
  EXPECT_EQ(gt.GetRgdOffset(), 0u);
  EXPECT_EQ(CompareWithQemu(gt), "");

  struct Case {
    uint64_t grain;
    uint32_t table;
    uint32_t directory;  // the directory entry the lookup hands out
    bool allocated;
  };
  for (const Case& c : {Case{0, 0, kTable0, true}, Case{2, 0, kTable0, false},
                        Case{4100, 1, 0, false}, Case{kGrains - 1, 2, kTable2, true}}) {
    SCOPED_TRACE(c.grain);
    uint8_t entry[4] = {};
    uint32_t table = 99, directory = 99;
    ASSERT_EQ(gt.ReadEx(c.grain, entry, &table, &directory), 0u);
    EXPECT_EQ(table, c.table);
    EXPECT_EQ(le::get<uint32_t>(reinterpret_cast<uint8_t*>(&directory)), c.directory);
    EXPECT_EQ(le::get<uint32_t>(entry) != 0, c.allocated);
  }
}

TEST_F(VmdkCow, AGrainRecordedThroughTheTablesIsReadByQemu) {
  REQUIRE_QEMU_IMG();
  const VMDKCOWHeader h = Header();
  VMDKGrainTable gt(HeapMemory(), nullptr);
  ASSERT_EQ(gt.Init(&file, 512, &h), 0u);
  // Grain 10's data at the end of the file, its entry through the tables.
  const auto sector = static_cast<uint32_t>(file.data.size() / 512);
  const std::vector<uint8_t> data = Pattern(10 * kGrain, kGrain, 2);
  file.data.insert(file.data.end(), data.begin(), data.end());
  uint8_t entry[4];
  le::put<uint32_t>(entry, sector);
  const int writes = file.writes;
  ASSERT_EQ(gt.Write(10, entry), 0u);
  EXPECT_EQ(file.writes, writes + 1);  // no redundant copy
  EXPECT_EQ(le::get<uint32_t>(&file.data[kTable0 * 512 + 40]), sector);
  EXPECT_TRUE(gt.IsModified());
  // A grain whose table is not allocated is not recorded.
  const std::vector<uint8_t> before = file.data;
  EXPECT_EQ(gt.Write(4100, entry), VIM_E_BAD_ARGUMENT);
  EXPECT_TRUE(file.data == before);
  EXPECT_EQ(CompareWithQemu(gt), "");
  const std::vector<uint8_t> raw = vxtest::ReadFileBytes(Path("qemu.raw"));
  ASSERT_GE(raw.size(), 11 * kGrain * 512);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), raw.begin() + 10 * kGrain * 512));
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
