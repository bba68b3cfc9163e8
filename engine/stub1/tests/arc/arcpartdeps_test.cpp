// SPDX-License-Identifier: GPL-2.0-or-later
// The partition dependencies of a partition archive inside a disk archive.
// Small GPT and MBR disks are made with sgdisk and sfdisk and scanned; each
// partition's child archive carries the source record a disk backup
// stores, and the disk archive answers the scanned disk's description. The
// reported archives must name, in order, the partitions sgdisk and sfdisk
// list at those numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/gpttypes.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/arcpartdeps.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/command.h"

namespace arcpartdeps_test {
namespace {

// Above this container version the source records are in today's form.
constexpr uint32_t kCurrentVersion = 0x30001;
constexpr uint32_t kVista = 7, kServer2003 = 6, kStore = 1u << 8;

// The disk archive: its record describes the scanned disk.
class DiskArchive : public CArchive {
 public:
  DiskArchive(CDisk* disk, int32_t kind) : CArchive(OBJ_TYPE_NEW_ARCHIVE), disk_(disk) {
    SetArchType(kind);
  }
  using CArchive::AddChild;
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override {
    auto r = std::make_unique<_GET_ARCHIVE_INFO>();
    std::memset(r.get(), 0, sizeof *r);
    r->archiveHandle = HandleOf(this);
    r->kind = static_cast<uint32_t>(GetArchType());
    r->version = kCurrentVersion;
    if (JRV_STATUS rc = disk_->GetInfo(&r->source.disk)) return rc;
    if (dynamic) r->source.disk.properties[0] |= DINFO_DYNAMIC;
    if (info) std::memcpy(info, r.get(), sizeof *r);
    return KeepInfo(*r);
  }
  bool dynamic = false;

 private:
  CDisk* disk_;
};

// A partition's child archive, as a disk archive makes it.
class PartArchive : public CNewArchive {
 public:
  explicit PartArchive(const std::vector<uint8_t>& record) {
    SetArchType(ARC_KIND_PARTITION);
    SetObjHandle(record.data(), static_cast<uint32_t>(record.size()));
  }
  JRV_STATUS Open(uint32_t, uint32_t) override { return JRV_E_NOT_IMPLEMENTED; }
  JRV_STATUS Close(uint32_t) override { return JRV_OK; }
};

struct Expected {
  uint8_t kind;
  int number;  // of the partition in the table
};

// 32 MiB disks, made with sfdisk (sgdisk waits a second after each
// write). A GPT layout lists its partitions from sector 2048 on; an MBR
// layout is sfdisk's own input. Partition numbers follow the tables' own.
struct GptRow {
  uint64_t sectors;
  const _GUID* type;
};
struct Layout {
  const char* name;
  std::vector<GptRow> gpt;
  const char* mbr;     // sfdisk input of an MBR disk
  const char* hybrid;  // sfdisk input of a hybrid MBR over the GPT, or null
};

std::string MakeCommand(const Layout& l) {
  std::string rows;
  if (l.gpt.empty()) {
    rows = std::string("label: dos\\n") + l.mbr;
  } else {
    rows = "label: gpt\\n";
    for (const GptRow& r : l.gpt)
      rows += (rows.size() == 12 ? "2048," : ",") + std::to_string(r.sectors) + "," +
              vxscan::GuidText(r.type) + "\\n";
  }
  std::string cmd = "printf '" + rows + "' | sfdisk --no-reread -q \"$IMG\"";
  if (l.hybrid)
    cmd += std::string(" && printf '") + l.hybrid +
           "' | sfdisk --label-nested dos --no-reread -q \"$IMG\"";
  return cmd;
}

const Layout kGptEfiFirst{"gpt-efi-first",
                          {{4096, &GptType::EfiSystem},
                           {2048, &GptType::MsReserved},
                           {32768, &GptType::BasicData},
                           {4096, &GptType::WinRecovery}},
                          nullptr,
                          nullptr};
const Layout kGptRecoveryFirst{"gpt-recovery-first",
                               {{4096, &GptType::WinRecovery},
                                {4096, &GptType::EfiSystem},
                                {2048, &GptType::MsReserved},
                                {32768, &GptType::BasicData}},
                               nullptr,
                               nullptr};
// Two EFI partitions and no recovery: the first of a type counts.
const Layout kGptTwoEfi{
    "gpt-two-efi",
    {{4096, &GptType::EfiSystem}, {4096, &GptType::EfiSystem}, {32768, &GptType::BasicData}},
    nullptr,
    nullptr};
// A hybrid MBR as a two-system Mac has: the Windows and recovery entries
// beside the protective one, none active.
const Layout kHybrid{"gpt-hybrid",
                     {{4096, &GptType::EfiSystem},
                      {16384, &GptType::HfsPlus},
                      {16384, &GptType::BasicData},
                      {4096, &GptType::WinRecovery}},
                     nullptr,
                     "1,2047,ee\\n22528,16384,7\\n38912,4096,27\\n"};
const Layout kMbrTwoActive{
    "mbr-two-active", {}, "2048,4096,7,*\\n,4096,7,*\\n,16384,7\\n", nullptr};
const Layout kMbrNoActive{"mbr-no-active", {}, "2048,4096,7\\n,16384,7\\n", nullptr};

struct Case {
  const char* name;
  const Layout* layout;
  int self;           // the partition whose archive is asked
  uint32_t selfWord;  // its Windows word
  int storeOn;        // the partition with a boot configuration store, 0: none
  std::vector<Expected> want;
};

class ArcPartDeps : public vxscan::ScanTest {
 protected:
  // Makes every layout and scans them together, once: the disk of layout
  // i is slot i.
  void MakeDisks(const std::vector<const Layout*>& layouts) {
    // The tools write side by side; a failing layout names itself.
    std::vector<std::string> images;
    std::string script;
    for (const Layout* l : layouts) {
      images.push_back(Image(std::string(l->name) + ".img", 32ull << 20));
      script += "(IMG='" + images.back() + "'; " + MakeCommand(*l) + ") >/dev/null 2>&1 || echo " +
                l->name + " & ";
    }
    const std::string failed = vxscan::Sh(script + "wait");
    ASSERT_EQ(failed, "");
    for (size_t i = 0; i < layouts.size(); ++i) {
      Table& t = tables_[layouts[i]];
      t.slot = static_cast<uint32_t>(i);
      t.image = images[i];
      ReadTable(!layouts[i]->gpt.empty(), &t);
    }
    Scan(images);
  }

  // Gives every partition of the layout's disk a child archive of a new
  // disk archive, with the Windows words the case sets.
  void Build(const Case& c) {
    const Table& t = tables_.at(c.layout);
    CDisk* d = Disk(t.slot);
    ASSERT_NE(d, nullptr);
    parts_.clear();
    disk_ = std::make_unique<DiskArchive>(d, ARC_KIND_DISK);
    for (size_t i = 0; i < t.starts.size(); ++i) {
      const int n = static_cast<int>(i) + 1;
      CPartition* part = d->GetPartByStart(t.starts[i]);
      ASSERT_NE(part, nullptr) << "partition " << n;
      _PARTITION_INFO info{};
      ASSERT_EQ(part->GetInfo(&info), JRV_OK);
      info.windowsWord = n == c.self ? c.selfWord : n == c.storeOn ? kVista | kStore : 0u;
      std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
      ASSERT_EQ(SourceRecords::FillPartHandleFromInfo(record.data(), record.size(), &info), JRV_OK);
      parts_.push_back(std::make_unique<PartArchive>(record));
      ASSERT_EQ(disk_->AddChild(parts_.back().get()), JRV_OK);
    }
  }

  // Where the outside tools put each partition, by number from 1.
  struct Table {
    uint32_t slot = 0;
    std::string image;
    std::vector<uint64_t> starts, sizes;
  };
  static void ReadTable(bool gpt, Table* t) {
    if (!gpt) {
      for (const vxscan::SfPart& p : vxscan::SfdiskDump(t->image)) {
        t->starts.push_back(p.start);
        t->sizes.push_back(p.size);
      }
      return;
    }
    for (int n = 1;; ++n) {
      const std::string first = vxscan::SgdiskInfo(t->image, n, "First sector");
      if (first.empty()) break;
      t->starts.push_back(std::stoull(first));
      t->sizes.push_back(std::stoull(vxscan::SgdiskInfo(t->image, n, "Partition size")));
    }
  }

  void TearDown() override {
    parts_.clear();
    disk_.reset();
    vxscan::ScanTest::TearDown();
  }

  std::map<const Layout*, Table> tables_;
  std::unique_ptr<DiskArchive> disk_;
  std::vector<std::unique_ptr<PartArchive>> parts_;
};

struct FreeList {
  void operator()(void* p) const { std::free(p); }
};

TEST_F(ArcPartDeps, TheNeededPartitionsAreListedInBootOrder) {
  const Case cases[] = {
      // A GPT disk: EFI before recovery puts it first when it holds the store.
      {"efi first, store on it", &kGptEfiFirst, 3, kVista, 1, {{3, 1}, {2, 4}, {3, 2}}},
      {"efi first, no store", &kGptEfiFirst, 3, kVista, 0, {{2, 4}, {3, 2}}},
      {"recovery first", &kGptRecoveryFirst, 4, kVista, 2, {{2, 1}, {3, 2}, {3, 3}}},
      {"later Windows versions", &kGptRecoveryFirst, 4, 10, 2, {{2, 1}, {3, 2}, {3, 3}}},
      {"two efi partitions", &kGptTwoEfi, 3, kVista, 1, {{3, 1}}},
      {"the store on the second efi only", &kGptTwoEfi, 3, kVista, 2, {}},
      {"NT 5.2 needs none", &kGptEfiFirst, 3, kServer2003, 1, {}},
      {"no Windows at all", &kGptEfiFirst, 3, 0, 1, {}},
      // A hybrid MBR is searched as an MBR disk: with no active entry the
      // small system partition (the EFI one) holds the boot configuration,
      // and the recovery and types are not looked at.
      {"hybrid", &kHybrid, 3, kVista, 1, {{1, 1}}},
      // MBR: the later of two active partitions.
      {"mbr, store on the later active", &kMbrTwoActive, 3, kVista, 2, {{1, 2}}},
      {"mbr, store on the earlier active", &kMbrTwoActive, 3, kVista, 1, {}},
      // Windows keeps its own store: an active partition that is no small
      // system partition is not needed.
      {"mbr, both stores", &kMbrTwoActive, 3, kVista | kStore, 2, {}},
      {"mbr without an active partition", &kMbrNoActive, 2, kVista, 1, {}},
  };
  MakeDisks(
      {&kGptEfiFirst, &kGptRecoveryFirst, &kGptTwoEfi, &kHybrid, &kMbrTwoActive, &kMbrNoActive});
  if (HasFatalFailure()) return;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(c);
    if (HasFatalFailure()) return;
    const Table& table = tables_.at(c.layout);
    PartArchive* self = parts_[c.self - 1].get();
    std::unique_ptr<void, FreeList> list(self->GetArcPartDependences());
    if (c.want.empty()) {
      EXPECT_EQ(list, nullptr);
    } else {
      ASSERT_NE(list, nullptr);
      const auto* bytes = static_cast<const uint8_t*>(list.get());
      for (size_t i = 0; i < c.want.size(); ++i) {
        SCOPED_TRACE(i);
        const uint8_t* item = bytes + 9 * i;
        EXPECT_EQ(item[0], c.want[i].kind);
        const uint64_t handle = le::get<uint64_t>(item + 1);
        EXPECT_EQ(handle >> 32, 0u);
        // The handle names the child archive of that very partition.
        CBaseObj* obj = ObjectFromHandle(handle);
        ASSERT_TRUE(CArchive::Valid(obj));
        auto described = std::make_unique<_GET_ARCHIVE_INFO>();
        ASSERT_EQ(static_cast<CArchive*>(obj)->GetInfo2(described.get()), JRV_OK);
        const size_t at = static_cast<size_t>(c.want[i].number - 1);
        EXPECT_EQ(uint64_t{described->source.part.NewStart}, table.starts.at(at));
        EXPECT_EQ(uint64_t{described->source.part.Size}, table.sizes.at(at));
      }
      // Nine zero bytes end the list.
      const std::vector<uint8_t> end(bytes + 9 * c.want.size(), bytes + 9 * c.want.size() + 9);
      EXPECT_EQ(end, std::vector<uint8_t>(9, 0));
    }
  }
}

TEST_F(ArcPartDeps, OnlyAPartitionArchiveOfABasicDiskArchiveHasAny) {
  const Case c{"efi first", &kGptEfiFirst, 3, kVista, 1, {}};
  MakeDisks({&kGptEfiFirst});
  if (HasFatalFailure()) return;
  Build(c);
  if (HasFatalFailure()) return;
  DiskArchive* disk = disk_.get();
  std::unique_ptr<void, FreeList> list(parts_[2]->GetArcPartDependences());
  ASSERT_NE(list, nullptr);  // the layout does have dependencies

  disk->dynamic = true;  // no longer kept: the record is made on each ask
  list.reset(parts_[2]->GetArcPartDependences());
  EXPECT_EQ(list, nullptr);
  disk->dynamic = false;

  // The same archives under a compound archive instead of a disk archive.
  DiskArchive compound(Disk(0), ARC_KIND_COMPOUND);
  for (auto& p : parts_) p->SetParentArchive(&compound);
  list.reset(parts_[2]->GetArcPartDependences());
  EXPECT_EQ(list, nullptr);
  for (auto& p : parts_) p->SetParentArchive(disk);
}

}  // namespace
}  // namespace arcpartdeps_test
