// SPDX-License-Identifier: GPL-2.0-or-later
// The private computer over chosen disks: disks made by sfdisk, scanned the
// way the engine scans at start, then mapped alone into a computer of their
// own, whose disks and partitions sfdisk -d must agree with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/fdisk/fdiskmanager.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarccore_computer.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

struct Span {
  uint64_t start, size;
  bool operator==(const Span& o) const { return start == o.start && size == o.size; }
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "[" << s.start << "+" << s.size << "]";
}

// The allocated partitions in disk order, a logical partition after its
// extended partition.
std::vector<Span> ModelSpans(CDisk* disk) {
  std::vector<Span> out;
  for (CPartition* p = disk->GetFirstNotFreePartition(); p; p = disk->GetNextNotFreePartition(p)) {
    out.push_back({p->GetStart(), p->GetSize()});
    if (p->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION) continue;
    auto* ext = static_cast<CExtendedPartition*>(p);
    for (CPartition* m = ext->GetFirstNotFreePartition(); m; m = ext->GetNextNotFreePartition(m))
      out.push_back({m->GetStart(), m->GetSize()});
  }
  return out;
}

std::vector<Span> SfdiskSpans(const std::string& image) {
  std::vector<Span> out;
  for (const vxscan::SfPart& p : vxscan::SfdiskDump(image)) out.push_back({p.start, p.size});
  return out;
}

// Owns what the mapping hands back, in the order the caller must free it.
struct Mapped {
  FDISK::IFDiskManager* manager = nullptr;
  CComputer* computer = nullptr;
  ~Mapped() {
    delete computer;
    if (manager) manager->Release();
  }
};

class PrivateComputer : public ScanTest {
 protected:
  // A 64 MiB MBR disk from an sfdisk script.
  std::string MbrDisk(const std::string& name, const std::string& script) {
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out = Sh("printf '" + script + "' | sfdisk -q '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }
};

const char* const kWithLogicals =
    "label: dos\\n2048,20480,83\\n22528,,5\\n24576,10240,83\\n36864,8192,7\\n";
const char* const kTwoPrimaries = "label: dos\\n2048,4096,83\\n8192,16384,7\\n";
const char* const kOnePrimary = "label: dos\\n4096,8192,c\\n";
const char* const kGpt = "label: gpt\\n2048,8192,L\\n10240,4096,U\\n";

TEST_F(PrivateComputer, TheChosenDisksKeepTheirNumbersAndTheirPartitionsAsSfdiskSeesThem) {
  const std::vector<std::string> images = {MbrDisk("d0.img", kWithLogicals),
                                           MbrDisk("d1.img", kTwoPrimaries),
                                           MbrDisk("d2.img", kOnePrimary), MbrDisk("d3.img", kGpt)};
  Scan(images);
  ASSERT_EQ(comp_->GetDisksNumber(), 4u);
  struct Case {
    const char* name;
    std::vector<int> chosen;  // disk numbers of the scan; -1 a null entry
  } cases[] = {
      {"one disk", {1}},
      {"numbers 0 and 3 leave two holes", {0, 3}},
      {"a null entry is ignored", {-1, 2, -1}},
      {"out of order", {3, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CDisk*> disks;
    std::vector<uint32_t> want;
    for (int n : c.chosen) {
      disks.push_back(n < 0 ? nullptr : comp_->GetDiskByNumber(static_cast<uint32_t>(n)));
      if (n >= 0) want.push_back(static_cast<uint32_t>(n));
    }
    std::sort(want.begin(), want.end());
    Mapped m;
    ASSERT_EQ(VD_ArcCore::VD_ArcCore_MapDisksToComp(
                  man_, disks.data(), static_cast<uint32_t>(disks.size()), &m.manager, &m.computer),
              JRV_OK);
    ASSERT_NE(m.computer, nullptr);
    std::vector<uint32_t> got;
    for (CDisk* d = m.computer->GetFirstDisk(); d; d = m.computer->GetNextDisk(d)) {
      got.push_back(d->GetDiskNumber());
      EXPECT_EQ(d->GetDiskRWBlock(), comp_->GetDiskByNumber(d->GetDiskNumber())->GetDiskRWBlock());
      EXPECT_EQ(ModelSpans(d), SfdiskSpans(images[d->GetDiskNumber()]))
          << "disk " << d->GetDiskNumber();
    }
    EXPECT_EQ(got, want);
    // The manager's own model is left as it was.
    EXPECT_EQ(comp_->GetDisksNumber(), 4u);
  }
}

TEST_F(PrivateComputer, OnlyNullEntriesGiveAnEmptyComputer) {
  Scan({MbrDisk("d0.img", kOnePrimary)});
  CDisk* none[] = {nullptr, nullptr};
  Mapped m;
  ASSERT_EQ(VD_ArcCore::VD_ArcCore_MapDisksToComp(man_, none, 2, &m.manager, &m.computer), JRV_OK);
  ASSERT_NE(m.computer, nullptr);
  EXPECT_EQ(m.computer->GetFirstDisk(), nullptr);
}

}  // namespace
