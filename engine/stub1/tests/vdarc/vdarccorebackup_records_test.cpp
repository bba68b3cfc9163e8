// SPDX-License-Identifier: GPL-2.0-or-later
// The records of a new backup and increment built from copy descriptors of
// a real model: disks made by sfdisk and scanned the way the engine scans
// them, one standing for the source and one for its container. The built
// record is read back by a small Python reader that knows only the record
// format (vdarc_record_reader.py) and compared with what sfdisk says of
// the disks and with the request.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/omvllogfile.h"
#include "engine/base/stubmanbase.h"
#include "engine/cryptolibs/src/cryptio.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/capturelog.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarcref.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "mirel/mirel.h"
#include "testsupport/treepaths.h"

namespace {

using namespace VD_ArcCore;
using VD_Arc::_VDArcDisk;
using VD_Arc::_VDArcPart;
using VD_Arc::VDArc;
using vxscan::ScanTest;
using vxscan::Sh;

// The shell's printf turns each \\n into a line break, so sfdisk reads one header and four
// entries. Sectors 2048 to 22527 are the primary; the extended one has no size and so takes the
// rest of the disk from 22528. Inside it lie logicals at 24576 (10240 sectors) and 36864 (8192
// sectors). Later tests rely on this shape: record indexes 0 to 3 are primary, extended, first
// logical and second logical.
const char* const kSourceLayout =
    "label: dos\\n2048,20480,83\\n22528,,5\\n24576,10240,83\\n36864,8192,7\\n";

// The allocated partitions of a disk in the order the records list them.
std::vector<CPartition*> Partitions(CDisk* disk) {
  std::vector<CPartition*> out;
  // Logicals follow directly after the extended partition that holds them, not after the last
  // primary. The indexes used with PartDesc and in the "disk0.partN" keys depend on this order.
  for (CPartition* p = disk->GetFirstNotFreePartition(); p; p = disk->GetNextNotFreePartition(p)) {
    out.push_back(p);
    if (p->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION) continue;
    auto* ext = static_cast<CExtendedPartition*>(p);
    for (CPartition* m = ext->GetFirstNotFreePartition(); m; m = ext->GetNextNotFreePartition(m))
      out.push_back(m);
  }
  return out;
}

// Records made by VD_ArcCoreBackup_CreateVDArc go back through the matching free function of the
// same module. A null pointer never reaches it, since unique_ptr skips the deleter then.
struct ArcDeleter {
  void operator()(VDArc* arc) const { VD_ArcCoreBackup_FreeVDArc(arc); }
};
using ArcPtr = std::unique_ptr<VDArc, ArcDeleter>;

// A custom list of masks, removed again at the end of the test.
class Masks {
 public:
  // Builds the list as one run of texts, each closed by a zero byte, with one more zero to end the
  // run. For "a" and "b" that is 2 + 2 + 1 = 5 bytes, the length the mask tests expect back from
  // the record.
  explicit Masks(std::initializer_list<const char*> texts) {
    std::string run;
    for (const char* t : texts) run.append(t).push_back('\0');
    run.push_back('\0');
    uint32_t error = 0;
    id_ = CustomListStore::AddCustomList(run.data(), static_cast<uint32_t>(run.size()), &error);
    EXPECT_EQ(error, 0u);
  }
  // The list lives in the store, not in this object, so a Masks must stay in scope until the
  // record that names its id has been built.
  ~Masks() { CustomListStore::DestroyCustomList(&id_); }
  uint64_t id() const { return id_; }

 private:
  uint64_t id_ = 0;
};

// Disk 0 of the scanned model is the source and disk 1 the container. A test first fills the two
// descriptor lists with DescribeCopy or DescribeIncrement, may then alter single descriptors,
// builds a record with Full or Increment, and checks it through Read. Both lists are shared by
// these steps, so whatever they hold at the moment of the build decides the result.
class NewBackupRecords : public ScanTest {
 public:
  void SetUp() override {
    ScanTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here;
    // otherwise images would be made and scanned for a test that is not going to run.
    if (IsSkipped()) return;
    // The source and the container that stands for its copy, the same
    // layout on both.
    source_ = Disk("src.img");
    container_ = Disk("hdd.img");
    // The order of the images fixes the disk numbers: source_ becomes disk 0 and container_ disk
    // 1, which DescribeCopy and Full count on.
    Scan({source_, container_});
  }

  std::string Disk(const std::string& name) {
    // 64 MiB are 131072 sectors of 512 bytes, well beyond the end of the last logical at sector
    // 45055.
    std::string image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf '" + std::string(kSourceLayout) + "' | sfdisk -q '" + image + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // The descriptors a backup of disk 0 into disk 1 leaves after its copy.
  void DescribeCopy() {
    // Descriptors are appended, not replaced. A test that calls this a second time has to clear
    // both lists first, or the old entries stay in front of the new ones.
    auto* d = new _VDDiskBDesc;
    VD_Arc::VD_Arc_FillVDDiskHandle(&d->source, comp_->GetDiskByNumber(0));
    VD_Arc::VD_Arc_FillVDDiskHandle(&d->target, comp_->GetDiskByNumber(1));
    diskDescs_.addToTail(d);
    const std::vector<CPartition*> from = Partitions(comp_->GetDiskByNumber(0));
    const std::vector<CPartition*> to = Partitions(comp_->GetDiskByNumber(1));
    // The pairs below are matched by index alone, so both disks must give the same number of
    // partitions. This assertion leaves only this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(from.size(), to.size());
    for (size_t i = 0; i < from.size(); ++i) {
      auto* p = new _VDPartBDesc;
      VD_Arc::VD_Arc_FillVDPartHandle(&p->source, from[i]);
      VD_Arc::VD_Arc_FillVDPartHandle(&p->target, to[i]);
      // Without this flag the build refuses the partition with JRV_E_INTERNAL, as the failure test
      // shows by setting the flags to 0.
      p->flags = VDPB_PROCESSED;
      if (from[i]->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION)
        VD_ArcCoreBackup_GetNewGUID(&p->guid);
      partDescs_.addToTail(p);
    }
  }

  // The index is the record order of Partitions after DescribeCopy. After DescribeIncrement it
  // counts only the saved partitions, so index 0 may then stand for any record of the parent.
  _VDPartBDesc* PartDesc(size_t i) { return partDescs_.getAt(static_cast<uint32_t>(i)).get(); }

  // Builds a full backup record of disk 0 from the current descriptors: the increment switch is
  // false, there is no parent and the number is 0. The request passes by reference and is not
  // altered here.
  JRV_STATUS Full(ArcPtr* out, const _BACKUP_TO_VIRTUAL_DRIVES_INFO& request,
                  const char* extra = nullptr, CLogFile* log = nullptr) {
    PtrsList<char> paths;
    // The path is a string literal, so the list must not try to delete it.
    paths.setNoDelete(true);
    paths.addToTail(const_cast<char*>("/backups/Week/hdd-0.vhd"));
    CDisk* disks[] = {comp_->GetDiskByNumber(0)};
    VDArc* arc = nullptr;
    const JRV_STATUS rc = VD_ArcCoreBackup_CreateVDArc(
        man_, &arc, disks, &diskDescs_, &partDescs_, &paths, nullptr, "/backups/Week/Week.qfi",
        false, &request, false, false, log, nullptr, 0, extra);
    // The pointer is handed over whatever the status is. Tests of failures can therefore check
    // that nothing was left behind, and a record from an earlier call is freed.
    out->reset(arc);
    return rc;
  }

  // The descriptors of an increment over `parent`: only the partitions
  // listed in `saved` (record order) were copied again.
  void DescribeIncrement(VDArc* parent, const std::vector<size_t>& saved, bool files = false) {
    // The lists may still hold the descriptors of the full backup or of an earlier increment, and
    // those must not be mixed with the new ones.
    diskDescs_.clear();
    partDescs_.clear();
    JRV_STATUS rc = JRV_OK;
    _VDArcDisk* disk = VD_Arc::VD_Arc_GetVDArcDisk(parent, 0, &rc, VD_Arc::VDRecords::All);
    ASSERT_NE(disk, nullptr);
    auto* d = new _VDDiskBDesc;
    // This points into the parent's own record, as arc_part does below. The parent must stay alive
    // until the increment has been built from these descriptors.
    d->arc_disk = disk;
    diskDescs_.addToTail(d);
    for (size_t i : saved) {
      auto* p = new _VDPartBDesc;
      // The number is the position in the parent's disk record, so 3 means the second logical.
      // Listing an extended partition is not needed to have it saved; the build adds it for a
      // logical.
      p->arc_part =
          VD_Arc::VD_Arc_GetVDArcPart(disk, static_cast<uint32_t>(i), &rc, VD_Arc::VDRecords::All);
      ASSERT_NE(p->arc_part, nullptr);
      // An increment is described from the parent's record and not from the model, so the source
      // handle is the one stored there.
      p->source = p->arc_part->srcHandle;
      p->flags = static_cast<uint8_t>(VDPB_PROCESSED | (files ? VDPB_FILES : 0));
      partDescs_.addToTail(p);
    }
  }

  // Differs from Full in three ways: no array of model disks is given, the increment switch is
  // true, and the parent record comes with the new number. The parent is not owned here and stays
  // with the caller.
  JRV_STATUS Increment(ArcPtr* out, VDArc* parent, uint32_t number,
                       const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO& request,
                       const char* extra = nullptr, CLogFile* log = nullptr) {
    PtrsList<char> paths;
    paths.setNoDelete(true);
    paths.addToTail(const_cast<char*>("/backups/Week/inc_0_0_1/hdd-0-000001.vhd"));
    VDArc* arc = nullptr;
    const JRV_STATUS rc =
        VD_ArcCoreBackup_CreateVDArc(man_, &arc, nullptr, &diskDescs_, &partDescs_, &paths, nullptr,
                                     "/backups/Week/inc_0_0_1/inc_1.qfi", true, &request, false,
                                     false, log, parent, number, extra);
    out->reset(arc);
    return rc;
  }

  // What the outside reader makes of the record.
  std::map<std::string, std::string> Read(const VDArc* arc) {
    const std::string file = dir_ / "record.bin";
    // The record is one block of arc->length bytes, so it can be dumped in a single write. The
    // stream is a temporary that closes at the end of the statement, which puts the bytes on disk
    // before the script opens the file. Each call overwrites the same file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(arc), static_cast<std::streamsize>(arc->length));
    return Run("vdarc_record_reader.py", file);
  }

  // What a reader script of this folder prints for a file, by key.
  std::map<std::string, std::string> Run(const char* script, const std::string& file) {
    // The system's own interpreter starts at once; a version manager's
    // shim on PATH takes seconds.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    int st = 0;
    const std::string out = Sh(std::string(python) + " '" + vxtest::SourceDir() +
                                   "/engine/stub1/tests/vdarc/" + script + "' '" + file + "'",
                               &st);
    EXPECT_EQ(st, 0) << out;
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      // Only the first equals sign separates key and value, so a value may hold more of them.
      // Lines without one are dropped, and for a repeated key the last line wins.
      const size_t eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
  }

  // Sixteen lower case digits with leading zeros, the form in which the reader scripts print
  // identifiers. Hex(0) is therefore sixteen zeros and stands for no identifier.
  static std::string Hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
  }

  // The fixture's members are public because the failure test changes the lists through a
  // NewBackupRecords pointer from inside a derived test class, where protected members could not
  // be reached that way.
  std::string source_, container_;
  PtrsList<_VDDiskBDesc> diskDescs_;
  PtrsList<_VDPartBDesc> partDescs_;
};

TEST_F(NewBackupRecords, AFullBackupListsEveryPartitionOfTheSourceAsSfdiskSeesIt) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  // The marks are added after DescribeCopy and before Full, on top of VDPB_PROCESSED. Assigning
  // instead of or-ing would drop that flag and make the build fail.
  PartDesc(3)->flags |= VDPB_RAW;
  PartDesc(2)->flags |= VDPB_NOT_COPIED;
  _BACKUP_TO_VIRTUAL_DRIVES_INFO request{};
  request.target.flags = 0x10 | 0x02;  // metadata only, raw policy 2
  request.target.containerKind = 4;
  std::strcpy(request.target.name, "Weekly");
  std::strcpy(request.target.label, "before the upgrade");
  // Taken before the build so that the creation time can be bounded from both sides. Both bounds
  // are inclusive because the clock counts whole seconds.
  const time_t before = std::time(nullptr);
  ArcPtr arc;
  ASSERT_EQ(Full(&arc, request), JRV_OK);
  auto f = Read(arc.get());

  // sfdisk lists the entries by partition number: 1, 2, 5 and 6. That is the same order as the
  // records, so one index serves for both.
  const std::vector<vxscan::SfPart> sf = vxscan::SfdiskDump(source_);
  ASSERT_EQ(sf.size(), 4u);
  EXPECT_EQ(f["disks"], "1");
  EXPECT_EQ(f["disk0.parts"], "4");
  EXPECT_EQ(f["disk0.file"], "hdd-0.vhd");
  EXPECT_EQ(f["disk0.src.disk"], "0");
  // The container was disk 1 while connected; in the archive it is disk 0.
  EXPECT_EQ(f["disk0.arc.disk"], "0");
  EXPECT_EQ(f["disk0.arc.iddisk"], "0");
  // 64 MiB in sectors of 512 bytes: 64 shifted by 11 is 131072.
  EXPECT_EQ(f["disk0.arc.sectors"], std::to_string(64ull << 11));
  EXPECT_EQ(f["disk0.flags"], "0");
  // Primary, extended (also a primary entry), logical, logical.
  const uint64_t kinds[] = {1, 3, 0, 0};
  for (size_t i = 0; i < sf.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string n = "disk0.part" + std::to_string(i);
    EXPECT_EQ(f[n + ".src.start"], std::to_string(sf[i].start));
    EXPECT_EQ(f[n + ".src.size"], std::to_string(sf[i].size));
    // The state is printed in hexadecimal and only its two lowest bits tell the kind: 1 for the
    // primary, 3 for the extended partition, 0 for a logical. Other bits may be set and are left
    // out of the comparison.
    EXPECT_EQ(std::stoull(f[n + ".src.state"], nullptr, 16) & 3, kinds[i]);
    // The start in the container equals the source's only because both images were given the same
    // layout.
    EXPECT_EQ(f[n + ".arc.start"], std::to_string(sf[i].start));
    EXPECT_EQ(f[n + ".arc.disk"], "0");
    EXPECT_EQ(f[n + ".arc.iddisk"], "0");
    EXPECT_EQ(f[n + ".src.disk"], "0");
  }
  EXPECT_EQ(f["disk0.part0.flags"], "0");
  EXPECT_EQ(f["disk0.part2.flags"], "1");  // not copied
  EXPECT_EQ(f["disk0.part3.flags"], "4");  // raw
  // A descriptor's identifier is kept; the extended partition has none
  // and gets a new one.
  EXPECT_EQ(f["disk0.part0.guid"], Hex(PartDesc(0)->guid.Value()));
  EXPECT_EQ(f["disk0.part3.guid"], Hex(PartDesc(3)->guid.Value()));
  EXPECT_NE(f["disk0.part1.guid"], Hex(0));

  EXPECT_EQ(f["type"], "4");
  EXPECT_EQ(f["options"], "0");
  EXPECT_EQ(f["blob"], "zero");
  EXPECT_EQ(f["flags"], "240");  // metadata only, raw policy 2
  EXPECT_EQ(f["name"], "Weekly");
  EXPECT_EQ(f["comment"], "before the upgrade");
  EXPECT_EQ(f["incr"], "0");
  // The largest 32-bit number marks a record without a parent. A first increment over a full
  // backup has 0 here instead, the number of its parent.
  EXPECT_EQ(f["parentincr"], "ffffffff");
  EXPECT_EQ(f["own.path"], "/backups/Week/Week.qfi");
  EXPECT_EQ(f["own.valid"], "0");  // no volume of the model holds it
  // A full backup starts its own chain, so the base identity repeats its own, while the parent's
  // identifier stays zero.
  EXPECT_EQ(f["base.guid"], f["own.guid"]);
  EXPECT_EQ(f["base.path"], f["own.path"]);
  EXPECT_EQ(f["parent.guid"], Hex(0));
  // The writer of the index fills the head and the versions.
  EXPECT_EQ(f["head"], std::string(64, '0'));
  EXPECT_EQ(f["version"], "0");
  EXPECT_EQ(f["engine"], "0");
  const long long created = std::stoll(f["created"]);
  EXPECT_GE(created, before);
  EXPECT_LE(created, std::time(nullptr));
  EXPECT_EQ(f["masks1"], "");
  EXPECT_EQ(f["masks2"], "");
}

// The record goes into an index file as it is: the index's own outside
// reader finds it there, and reading it back gives the same bytes beyond
// the head and versions that writing stamps.
TEST_F(NewBackupRecords, TheRecordIsWrittenToTheIndexAndReadBackWhole) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  Masks excl({"*.tmp", "*.bak"});
  _BACKUP_TO_VIRTUAL_DRIVES_INFO request{};
  request.target.containerKind = 4;
  request.excludeListId = excl.id();
  std::strcpy(request.target.name, "Weekly");
  ArcPtr arc;
  ASSERT_EQ(Full(&arc, request), JRV_OK);
  const std::string index = dir_ / "Week.qfi";
  ASSERT_EQ(VD_Arc::VD_Arc_WriteVDArc(man_, arc.get(), nullptr, index.c_str(), nullptr, nullptr),
            JRV_OK);
  auto f = Run("vdindex_reader.py", index);
  EXPECT_EQ(f["count"], "1");
  EXPECT_EQ(f["torn"], "0");
  EXPECT_EQ(f["0.tag"], "VDa:");
  EXPECT_EQ(f["0.total"], std::to_string(arc->length));
  EXPECT_EQ(f["0.name"], "Weekly");
  EXPECT_EQ(f["0.disks"], "1");
  EXPECT_EQ(f["0.L1"], "13");  // "*.tmp", "*.bak" and the end
  EXPECT_EQ(f["0.own.guid"], Hex(arc->ownId.guid.Value()));
  // The index reader prints this number in decimal, 4294967295, where the record reader of the
  // other tests gives ffffffff for the same value.
  EXPECT_EQ(f["0.parentIncr"], std::to_string(0xFFFFFFFFu));

  VDArc* back = nullptr;
  ASSERT_EQ(
      VD_Arc::VD_Arc_ReadUpdateVDArc(man_, &back, nullptr, index.c_str(), nullptr, false, nullptr),
      JRV_OK);
  ASSERT_NE(back, nullptr);
  // Equal lengths come first, because the comparison below reads arc->length bytes from both
  // blocks.
  ASSERT_EQ(uint32_t{back->length}, uint32_t{arc->length});
  const auto* a = reinterpret_cast<const uint8_t*>(arc.get());
  const auto* b = reinterpret_cast<const uint8_t*>(back);
  EXPECT_EQ(std::memcmp(a + 44, b + 44, arc->length - 44), 0);
  // The record that was read back is released with free and not through ArcPtr, which is for
  // records built by VD_ArcCoreBackup_CreateVDArc.
  std::free(back);
}

TEST_F(NewBackupRecords, ContainerSettingsComeFromTheRequestByContainerType) {
  // Each case gets the same request with all settings filled in, so a zero in the wanted fields
  // proves that the build dropped a setting the container type does not use, not that it was
  // missing from the request.
  struct Case {
    const char* name;
    uint32_t type;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"VMDK keeps its adapter",
       3,
       {{"options", "8"}, {"scsi", "2"}, {"qvhd", "0"}, {"partsize", "0"}}},
      {"QVHD keeps compression, value and part size",
       7,
       {{"options", "2"}, {"scsi", "0"}, {"qvhd", "5"}, {"partsize", "fff00000"}}},
      {"VHD keeps none of them",
       4,
       {{"options", "0"}, {"scsi", "0"}, {"qvhd", "0"}, {"partsize", "0"}}},
      {"VHDX keeps none of them",
       8,
       {{"options", "0"}, {"scsi", "0"}, {"qvhd", "0"}, {"partsize", "0"}}},
  };
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _BACKUP_TO_VIRTUAL_DRIVES_INFO request{};
    request.target.containerKind = c.type;
    request.target.properties = 0x10;
    request.target.adapterKind = 8;
    // The "options" field has a different source for each type: with 3 it takes the adapter kind,
    // 8, and with 7 the compression, 2. The distinct numbers in the request show which one was
    // taken.
    request.target.adapterSubtype = 2;
    request.target.qvhdValue = 5;
    // This is 4 GiB less 1 MiB, a value that fills the upper bits of a 32-bit field, so a wrong
    // sign or a cut would show.
    request.target.maxFileSize = 0xFFF00000ull;
    request.target.compression = 2;
    ArcPtr arc;
    ASSERT_EQ(Full(&arc, request), JRV_OK);
    auto f = Read(arc.get());
    EXPECT_EQ(f["type"], std::to_string(c.type));
    EXPECT_EQ(f["props"], "10");
    for (const auto& [key, value] : c.want) EXPECT_EQ(f[key], value) << key;
    EXPECT_EQ(f["blob"], "zero");
  }
}

TEST_F(NewBackupRecords, OnlyTheFirstThirteenCharactersOfAQvhdPasswordCount) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  struct Case {
    uint32_t method;  // as the request gives it
    // Methods 1 to 4 are used as they are. The values 0 and 9 lie outside that range and both end
    // up as method 1.
    uint32_t used;    // as the blob is made
  } methods[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {9, 1}};
  for (const Case& m : methods) {
    SCOPED_TRACE(m.method);
    _BACKUP_TO_VIRTUAL_DRIVES_INFO request{};
    request.target.containerKind = 7;
    request.target.compression = 1;
    request.target.cipherKind = m.method;
    std::strcpy(request.target.password, "correct horse batter");
    ArcPtr arc;
    ASSERT_EQ(Full(&arc, request), JRV_OK);
    // The password flag shares the field with the compression, which is the 1 here.
    EXPECT_EQ(arc->typeOptions, VD_Arc::VDARC_QVHD_PASSWORD | 1);
    COmvlLogFile errors("CryptoErr");
    OMVL::ICryptIo* io = nullptr;
    ASSERT_EQ(CRYPTO::CreateCryptIo(&errors, OMVL_GetMemoryManager(), &io), 0u);
    OMVL::ICrypt* cipher = nullptr;
    ASSERT_EQ(io->CreateProvider(m.used | 0x10000, &cipher), 0u);
    // "correct horse" has exactly 13 characters. Texts that agree that far match whatever follows,
    // a change in the 13th character does not, and "correct hors" has only 12, so its 13th byte is
    // zero and differs.
    struct Try {
      const char* password;
      bool matches;
    } tries[] = {
        {"correct horse batter", true},  {"correct horseXXXXXX", true}, {"correct horse", true},
        {"correct horsE batter", false}, {"correct hors", false},
    };
    for (const Try& t : tries) {
      // The buffer starts zeroed because the check reads 13 bytes whatever the length of the text
      // is.
      char key[257] = {};
      std::strcpy(key, t.password);
      // A return value of 0 means that the key fits the 100 bytes of the blob.
      EXPECT_EQ(cipher->CheckBlobKey(key, 13, arc->passwordBlob, 100) == 0, t.matches)
          << t.password;
    }
    // The cipher was made by io, so it is destroyed first; the log that both were created with
    // lives until the end of the loop body.
    cipher->Destroy();
    io->Destroy();
  }

  // Without a password neither the flag nor the blob may be set, even for the type that supports
  // one.
  _BACKUP_TO_VIRTUAL_DRIVES_INFO none{};
  none.target.containerKind = 7;
  ArcPtr arc;
  ASSERT_EQ(Full(&arc, none), JRV_OK);
  EXPECT_EQ(arc->typeOptions & VD_Arc::VDARC_QVHD_PASSWORD, 0);
  EXPECT_EQ(Read(arc.get())["blob"], "zero");
}

TEST_F(NewBackupRecords, AnIncrementSavesAnExtendedPartitionWithItsFirstSavedLogical) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  _BACKUP_TO_VIRTUAL_DRIVES_INFO full{};
  // Type 7 with a password and raw policy 1 gives the base something to pass on; the increment
  // requests below set none of these and must still show them.
  full.target.containerKind = 7;
  full.target.flags = 0x01;
  std::strcpy(full.target.password, "secret");
  ArcPtr base;
  ASSERT_EQ(Full(&base, full), JRV_OK);
  const auto b = Read(base.get());

  struct Case {
    const char* name;
    std::vector<size_t> saved;
    // The flags wanted for the four records in order, where "0" is saved and "2" is not saved.
    // With {3} the second record is "0" although index 1 is not in the list: the logical at index
    // 3 brings its extended partition along. With {0} no logical is saved and the extended one
    // stays at "2".
    const char* flags[4];
  } cases[] = {
      {"only the second logical", {3}, {"2", "0", "2", "0"}},
      {"only the first logical", {2}, {"2", "0", "0", "2"}},
      {"the primary alone leaves the extended unsaved", {0}, {"0", "2", "2", "2"}},
      {"nothing saved", {}, {"2", "2", "2", "2"}},
  };
  // Each increment is built straight over the same full backup, not over the one before. Parent
  // and base are therefore the same record in the checks below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(DescribeIncrement(base.get(), c.saved));
    _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO request{};
    request.base.diff = 2;
    ArcPtr incr;
    ASSERT_EQ(Increment(&incr, base.get(), 7, request), JRV_OK);
    auto f = Read(incr.get());
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(f["disk0.part" + std::to_string(i) + ".flags"], c.flags[i]) << i;
    EXPECT_EQ(f["disk0.parts"], "4");
    EXPECT_EQ(f["disk0.flags"], "0");
    EXPECT_EQ(f["disk0.file"], "hdd-0-000001.vhd");
    // The partitions keep the parent's handles and identifiers.
    for (size_t i = 0; i < 4; ++i) {
      const std::string n = "disk0.part" + std::to_string(i);
      EXPECT_EQ(f[n + ".src.start"], b.at(n + ".src.start"));
      // The start comes from the parent's handle, but the identifier must differ from the parent's
      // for each of the four records, whether its partition was saved or not.
      EXPECT_EQ(f[n + ".guid"] == b.at(n + ".guid"), false) << "a new identifier for " << n;
    }
    EXPECT_EQ(f["incr"], "7");
    EXPECT_EQ(f["parentincr"], "0");
    EXPECT_EQ(f["parent.guid"], b.at("own.guid"));
    EXPECT_EQ(f["base.guid"], b.at("own.guid"));
    EXPECT_NE(f["own.guid"], b.at("own.guid"));
    // Increment, difference method 2, raw policy 1 of the base.
    EXPECT_EQ(f["flags"], "105");
    EXPECT_EQ(f["type"], "7");
    EXPECT_EQ(f["options"], "100");
    // The request carries no password, so the blob has to be copied from the parent byte for byte.
    EXPECT_EQ(std::memcmp(incr->passwordBlob, base->passwordBlob, 100), 0);
    EXPECT_EQ(f["name"], std::string(getMessage(437)) + " 7");
  }

  // A disk without descriptor has no data in the increment, and none of
  // its partitions is saved.
  ASSERT_NO_FATAL_FAILURE(DescribeIncrement(base.get(), {0, 2}));
  // Only the disk descriptor goes; those of partitions 0 and 2 stay. The disk is then flagged 1,
  // while the partition flags still follow their own descriptors: 0 is saved, 1 is saved because
  // of the logical at 2, and 3 has no descriptor and gets "2".
  diskDescs_.clear();
  _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO request{};
  ArcPtr incr;
  ASSERT_EQ(Increment(&incr, base.get(), 2, request), JRV_OK);
  auto f = Read(incr.get());
  EXPECT_EQ(f["disk0.flags"], "1");
  EXPECT_EQ(f["disk0.part0.flags"], "0");
  EXPECT_EQ(f["disk0.part1.flags"], "0");
  EXPECT_EQ(f["disk0.part3.flags"], "2");
}

TEST_F(NewBackupRecords, TheNameOfAnIncrementIsItsLabelCutTo79OrTheDefaultByLevel) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  _BACKUP_TO_VIRTUAL_DRIVES_INFO full{};
  full.target.containerKind = 4;
  ArcPtr base;
  ASSERT_EQ(Full(&base, full), JRV_OK);
  // The expected names below are written out in full, so the message texts they are built from are
  // pinned first. If a text changes, this fails with a clearer reason than the cases would.
  EXPECT_STREQ(getMessage(437), "Increment");
  EXPECT_STREQ(getMessage(438), "File increment");
  const std::string eighty(80, 'n');
  struct Case {
    const char* name;
    std::string label;
    bool files;
    std::string want;
  } cases[] = {
      {"no label", "", false, "Increment 7"},
      {"no label, saved by files", "", true, "File increment 7"},
      {"a label", "Friday", false, "Friday"},
      {"a label of 80 characters", eighty, false, std::string(79, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(DescribeIncrement(base.get(), {0}, c.files));
    _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO request{};
    // Copies the characters without a closing zero. Shorter labels are ended by the zeroed
    // request; the one of 80 characters has to come back with 79.
    std::memcpy(request.base.name, c.label.data(), c.label.size());
    ArcPtr incr;
    ASSERT_EQ(Increment(&incr, base.get(), 7, request), JRV_OK);
    EXPECT_EQ(Read(incr.get())["name"], c.want);
    // The file level flag of the record and the "File increment" name both follow from VDPB_FILES
    // on the saved partition's descriptor.
    EXPECT_EQ((incr->flags & VD_Arc::VDARC_FILE_LEVEL) != 0, c.files);
  }
}

TEST_F(NewBackupRecords, TheExtraExcludeMaskAddsOnlyItsFirstTextAndNoRepeat) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  Masks ab({"a", "b"});
  Masks writers({"w1"});
  _BACKUP_TO_VIRTUAL_DRIVES_INFO full{};
  full.target.containerKind = 4;
  ArcPtr base;
  ASSERT_EQ(Full(&base, full), JRV_OK);
  struct Case {
    const char* name;
    // The literals add a zero of their own, so "b\0" is a complete run of one text and "\0" is an
    // empty run. In "c\0d\0" only c is taken: the list grows from 5 bytes by 2 to 7, and d is left
    // out.
    const char* extra;  // a run of texts
    std::string want;
    uint32_t length;
  } cases[] = {
      {"none", nullptr, "a,b", 5},
      {"one it holds", "b\0", "a,b", 5},
      {"two new ones", "c\0d\0", "a,b,c", 7},
      {"an empty run", "\0", "a,b", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(DescribeIncrement(base.get(), {0}));
    _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO request{};
    request.excludeListId = ab.id();
    request.writerListId = writers.id();
    ArcPtr incr;
    ASSERT_EQ(Increment(&incr, base.get(), 1, request, c.extra), JRV_OK);
    auto f = Read(incr.get());
    EXPECT_EQ(f["masks1"], c.want);
    EXPECT_EQ(incr->maskListLength1, c.length);
    EXPECT_EQ(f["masks2"], "w1");
    // The extra mask goes to the exclude list alone; the writer list stays at "w1" with its zero
    // and the end of the run, 3 + 1 = 4 bytes.
    EXPECT_EQ(incr->maskListLength2, 4u);
  }
  // The same for a full backup.
  diskDescs_.clear();
  // DescribeCopy appends, so the increment's descriptors must be gone before the copy is described
  // again.
  partDescs_.clear();
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  full.excludeListId = ab.id();
  ArcPtr again;
  ASSERT_EQ(Full(&again, full, "c\0d\0"), JRV_OK);
  EXPECT_EQ(Read(again.get())["masks1"], "a,b,c");
}

TEST_F(NewBackupRecords, PartitionMaskListsComeFromTheirDescriptor) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  Masks excl({"*.tmp", "*.bak"});
  Masks writers({"System Writer"});
  Masks files({"/home/*"});
  PartDesc(0)->exclude_list = excl.id();
  PartDesc(0)->exclude_writer_list = writers.id();
  PartDesc(0)->file_mask_list = files.id();  // ignored without files
  PartDesc(3)->file_mask_list = files.id();
  // The file masks of a partition are recorded only with VDPB_FILES, which is why partition 3
  // keeps the list that partition 0 loses.
  PartDesc(3)->flags |= VDPB_FILES | VDPB_DEDUP;
  // An unknown id must not stop the build: the status stays JRV_OK and the partition just gets an
  // empty list.
  PartDesc(2)->exclude_list = 0xDEAD;  // names no list
  _BACKUP_TO_VIRTUAL_DRIVES_INFO full{};
  full.target.containerKind = 4;
  ArcPtr arc;
  ASSERT_EQ(Full(&arc, full), JRV_OK);
  auto f = Read(arc.get());
  EXPECT_EQ(f["disk0.part0.masks1"], "*.tmp,*.bak");
  EXPECT_EQ(f["disk0.part0.masks2"], "System Writer");
  EXPECT_EQ(f["disk0.part0.masks3"], "");
  EXPECT_EQ(f["disk0.part2.masks1"], "");
  EXPECT_EQ(f["disk0.part3.masks3"], "/home/*");
  EXPECT_EQ(f["disk0.part3.flags"], "18");
  // One partition is enough to mark the whole disk and the archive: only the last one is saved by
  // files and deduplicated, yet both levels carry the flags.
  EXPECT_EQ(f["disk0.flags"], "6");  // file level, deduplicated
  EXPECT_EQ(f["flags"], "30");
}

TEST_F(NewBackupRecords, AFailureLeavesNoRecordAndSaysWhyInTheLog) {
  ASSERT_NO_FATAL_FAILURE(DescribeCopy());
  _BACKUP_TO_VIRTUAL_DRIVES_INFO full{};
  full.target.containerKind = 4;
  ArcPtr base;
  ASSERT_EQ(Full(&base, full), JRV_OK);

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the fixture they
    // damage comes in as the argument.
    void (*spoil)(NewBackupRecords* t);
    JRV_STATUS want;
    // The whole text of the log, compared for equality, so an extra line fails the case too. The
    // 36864 in one of them is the start sector of the second logical from kSourceLayout.
    std::string line;
  } cases[] = {
      {"a partition the copy did not reach", [](NewBackupRecords* t) { t->PartDesc(2)->flags = 0; },
       JRV_E_INTERNAL,
       "\n!!!Error: Source partition " +
           std::to_string(Partitions(comp_->GetDiskByNumber(0))[2]->GetPartNumber()) +
           " of disk 0 was not internal processed ... Failed (Result = 0x10022)\n"},
      {"a partition without descriptor",
       [](NewBackupRecords* t) { t->partDescs_.remove(t->PartDesc(3)); }, JRV_E_FDISK_CORRUPTED,
       "\n!!!Error: Try to internal find descriptor of partition (disk 0, start 0x36864) ... "
       "Failed (Result = 0x10010)\n"},
      {"a disk without descriptor", [](NewBackupRecords* t) { t->diskDescs_.clear(); },
       JRV_E_FDISK_CORRUPTED,
       "\n!!!Error: Try to internal find disk (disk 0) ... Failed (Result = 0x10010)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diskDescs_.clear();
    partDescs_.clear();
    // Each case starts from intact descriptors and then spoils one thing, so the damage of one
    // case cannot hide that of the next.
    ASSERT_NO_FATAL_FAILURE(DescribeCopy());
    c.spoil(this);
    vxtest::CaptureLog log;
    ArcPtr arc;
    EXPECT_EQ(Full(&arc, full, nullptr, &log), c.want);
    EXPECT_EQ(arc.get(), nullptr);
    EXPECT_EQ(log.Text(), c.line);
  }

  // An increment whose logical partition comes before any extended one.
  ASSERT_NO_FATAL_FAILURE(DescribeIncrement(base.get(), {2}));
  JRV_STATUS rc = JRV_OK;
  _VDArcDisk* disk = VD_Arc::VD_Arc_GetVDArcDisk(base.get(), 0, &rc, VD_Arc::VDRecords::All);
  _VDArcPart* extended = VD_Arc::VD_Arc_GetVDArcPart(disk, 1, &rc, VD_Arc::VDRecords::All);
  // Index 1 is the extended partition, and with its kind bits cleared the record no longer shows
  // it as one. Saving the logical at index 2 then finds no extended record to bring along. This
  // changes base itself, so no valid increment can be built from it afterwards.
  extended->srcHandle.stateFlags = 0;  // no longer an extended entry
  _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO request{};
  vxtest::CaptureLog log;
  ArcPtr incr;
  EXPECT_EQ(Increment(&incr, base.get(), 1, request, nullptr, &log), JRV_E_INTERNAL);
  EXPECT_EQ(incr.get(), nullptr);
  EXPECT_EQ(log.Text(), "\n!!!Error: Getting extended archive item... Failed\n");

  // Missing arguments.
  VDArc* out = nullptr;
  // The calls below must be turned away for their arguments: the first has nowhere to put the
  // record, the second asks for an increment without a parent. The output pointer and both record
  // lists have to stay empty.
  PtrsList<char> paths;
  EXPECT_EQ(VD_ArcCoreBackup_CreateVDArc(man_, nullptr, nullptr, &diskDescs_, &partDescs_, &paths,
                                         nullptr, "x.qfi", false, &full, false, false, nullptr,
                                         nullptr, 0, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(VD_ArcCoreBackup_CreateVDArc(man_, &out, nullptr, &diskDescs_, &partDescs_, &paths,
                                         nullptr, "x.qfi", true, &request, false, false, nullptr,
                                         nullptr, 1, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_EQ(out, nullptr);
  RecordList<_VDArcPart> parts;
  EXPECT_EQ(
      VD_ArcCoreBackup_CreateVDArcPart(&parts, 0, &partDescs_, false, nullptr, nullptr, nullptr),
      JRV_E_BAD_PARAMETER);
  EXPECT_EQ(
      VD_ArcCoreBackup_CreateVDArcPart(&parts, 0, &partDescs_, true, nullptr, nullptr, nullptr),
      JRV_E_BAD_PARAMETER);
  RecordList<_VDArcDisk> disks;
  EXPECT_EQ(VD_ArcCoreBackup_CreateVDArcDisk(&disks, 0, &diskDescs_, &partDescs_, "x", false,
                                             nullptr, nullptr, nullptr),
            JRV_E_BAD_PARAMETER);
  EXPECT_TRUE(parts.isEmpty() && disks.isEmpty());
}

TEST_F(NewBackupRecords, AnArchiveOnAVolumeOfTheModelNamesThatVolume) {
  CPartition* holder = Partitions(comp_->GetDiskByNumber(1))[0];
  ObjID_tag want{};
  ASSERT_EQ(CStubManBase::GetObjID(holder, &want), JRV_OK);
  VD_Arc::_VDArcID a{}, b{};
  // The holder partition is what decides: given one, its object id is stored and marked valid, and
  // given null, only the path and a new identifier are filled in. The path is taken over as text
  // in both cases.
  VD_ArcCoreBackup_CreateArcID(man_, holder, "/Week/Week.qfi", &a);
  VD_ArcCoreBackup_CreateArcID(man_, nullptr, "/nowhere/Week/Week.qfi", &b);
  EXPECT_EQ(a.partIdValid, 1);
  EXPECT_EQ(std::memcmp(&a.partId, &want, sizeof want), 0);
  EXPECT_STREQ(a.path, "/Week/Week.qfi");
  EXPECT_EQ(b.partIdValid, 0);
  EXPECT_STREQ(b.path, "/nowhere/Week/Week.qfi");
  EXPECT_FALSE(a.guid.IsNone());
  // Two calls must never share an identifier, since the chain of increments is tied together by
  // them.
  EXPECT_FALSE(a.guid == b.guid);
  VD_ArcCoreBackup_GetNewGUID(nullptr);  // nothing happens
}

}  // namespace

namespace {

// The order of reference records: by increment number as unsigned values,
// equal numbers counting as greater both ways, so that a reference
// inserted into a sorted list goes before older ones of the same number.
TEST(ReferenceOrder, GreaterMeansGreaterOrEqualIncrementNumber) {
  struct Case {
    uint32_t left, right;
    bool greater;
  } cases[] = {
      {3, 3, true},
      {4, 3, true},
      {3, 4, false},
      {0, 0, true},
      {0xFFFFFFFF, 1, true},
      {1, 0xFFFFFFFF, false},
      {0x80000000, 0x7FFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " > " + std::to_string(c.right));
    VD_Arc::VDArcRef l{}, r{};
    l.incrNumber = c.left;
    r.incrNumber = c.right;
    EXPECT_EQ(l > r, c.greater);
  }

  PtrsList<VD_Arc::VDArcRef> list;
  const uint32_t numbers[] = {2, 0, 2, 1, 0x80000000, 2};
  // Keeps the pointers in the order of creation, because three of the references carry the number
  // 2 and can be told apart only by address.
  std::vector<VD_Arc::VDArcRef*> made;
  for (uint32_t n : numbers) {
    auto* ref = new VD_Arc::VDArcRef{};
    ref->incrNumber = n;
    made.push_back(ref);
    list.sortedInsert(ref);
  }
  std::vector<VD_Arc::VDArcRef*> got;
  for (auto it = list.begin(); it.isValid(); it++) got.push_back(it.get());
  // The three references numbered 2 come out newest first: made[5], made[2], made[0]. The last
  // place belongs to 0x80000000, which a signed comparison would have put in front of 0.
  const std::vector<VD_Arc::VDArcRef*> want = {made[1], made[3], made[5],
                                               made[2], made[0], made[4]};
  EXPECT_EQ(got, want);
}

}  // namespace
