// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log's backup, restore and virtual-container actions: the saved
// file is well-formed XML (xmllint), carries the objects and parameters of
// the block, and never a password, wherever the block or a location holds
// one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/base/handles.h"
#include "engine/base/maillog.h"
#include "engine/base/maillog_backup.h"
#include "engine/base/tests/logtest_env.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/tests/model_fixture.h"
#include "mirel/mirel.h"
#include "testsupport/command.h"

namespace maillog_backup_test {

namespace {

constexpr char kPassword[] = "Pa55-s3cret";

// Plants the password into a credentials record of the block.
void PutCredentials(std::vector<uint8_t>& block, size_t offset) {
  block[offset] = NETCRED_SHARE;
  std::memcpy(&block[offset + 1], "bob", 3);
  std::memcpy(&block[offset + 278], kPassword, sizeof(kPassword));
}

void PutText(std::vector<uint8_t>& block, size_t offset, const char* text) {
  std::memcpy(&block[offset], text, std::strlen(text) + 1);
}

template <typename T>
T& At(std::vector<uint8_t>& block, size_t offset = 0) {
  return *reinterpret_cast<T*>(&block[offset]);
}

// Some parameter line of that name carries the value (or the value
// description, when `description` is set).
bool HasParam(const std::string& text, const char* name, const std::string& value,
              bool description = false) {
  const std::string head = std::string("<param name=\"") + name + "\"";
  const std::string want = (description ? "valuedescription=\"" : " value=\"") + value + "\"";
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    if (line.find(want) != std::string::npos) return true;
  }
  return false;
}

bool HasName(const std::string& text, const char* name) {
  return text.find(std::string("<param name=\"") + name + "\"") != std::string::npos;
}

// A stored archive as the archive layer would hand it to the log.
class FakeArchive final : public Logger::MailArchive {
 public:
  const char* GetArchiveName() override { return name.c_str(); }
  const ObjID_tag* GetArchivePartId() override { return hasPart ? &partId : nullptr; }
  bool IsArcInfoLoaded() override { return loaded; }
  bool UseNetStoredFile() override { return net; }
  JRV_STATUS GetInfo2(Logger::MailArchiveInfo* out) override {
    if (infoError) return infoError;
    *out = info;
    return JRV_OK;
  }

  std::string name;
  ObjID_tag partId{};
  bool hasPart = false;
  bool loaded = true;
  bool net = false;
  JRV_STATUS infoError = JRV_OK;
  Logger::MailArchiveInfo info;
};

FakeArchive* g_archive = nullptr;
uint64_t g_askedHandle = 0;
uint32_t g_askedReferenceLength = 0;

Logger::MailArchive* OpenFake(uint64_t handle, const void*, uint32_t referenceLength) {
  g_askedHandle = handle;
  g_askedReferenceLength = referenceLength;
  return g_archive;
}

class MailBackupTest : public logtest::LogEnv {
 protected:
  void SetUp() override {
    LogEnv::SetUp();
    comp_ = new CComputer;
    comp_->SetStubMan(&man_);
    ASSERT_EQ(man_.AddTail(comp_), 0u);
    CStubMan::m_pMan = &man_;
    Root() = &man_;
    disk_ = new CDisk;
    disk_->SetDiskNumber(0);
    dprms_ p{};
    p.sectors = 1 << 21;
    p.blockSize = 512;
    disk_->SetDiskParams(p);
    ASSERT_EQ(comp_->InsertDisk(disk_), 0u);
    part_ = Add(0x07, 2048, 4095);
    part_->SetLabel("Data & <more>");
    second_ = Add(0xAF, 4096, 8191);
    log_.reset(Logger::CreateMailLogger());
    g_archive = nullptr;
    Logger::SetMailArchiveOpener(&OpenFake);
  }

  void TearDown() override {
    Logger::SetMailArchiveOpener(nullptr);
    g_archive = nullptr;
    log_->setLocation(nullptr);
    log_.reset();
    man_.DeleteEntry(comp_);
    LogEnv::TearDown();
  }

  vxtest::TestMan man_;

  CPartition* Add(uint8_t type, uint64_t first, uint64_t last) {
    auto* part = new CPartition(OBJ_TYPE_BASIC_VOLUME);
    tag_Partition t{};
    t.type = type;
    t.firstSector = first;
    t.lastSector = last;
    t.flags = PART_FLAG_PRIMARY | (PART_NO_SLOT << PART_SLOT_SHIFT);
    EXPECT_EQ(part->Create(disk_, &t), 0u);
    EXPECT_EQ(disk_->AppendPartition(part), 0u);
    return part;
  }

  // Logs one virtual action and returns the saved file, which must be
  // well-formed XML and free of the password.
  std::string LogAndSave(int32_t code, const std::vector<uint8_t>& block, JRV_STATUS expected = 0) {
    EXPECT_EQ(log_->logActionStart(code, block.data(), static_cast<uint32_t>(block.size()), true),
              expected);
    log_->logActionEnd(code, block.data(), static_cast<uint32_t>(block.size()), true, 0);
    EXPECT_EQ(log_->save(true), 0u);
    const std::string path = logs_.file(Logger::kMailLogFileName);
    EXPECT_EQ(vxtest::RunCommand("xmllint --noout " + vxtest::ShellQuote(path)), 0);
    std::string text = LogText(Logger::kMailLogFileName);
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    return text;
  }

  CComputer* comp_ = nullptr;
  CDisk* disk_ = nullptr;
  CPartition* part_ = nullptr;
  CPartition* second_ = nullptr;
  std::unique_ptr<Logger::CMailLogger> log_;
};

TEST_F(MailBackupTest, BackupWritesSourceArchiveTargetAndOptions) {
  const char path[] = "smb://bob:Pa55-s3cret@srv/share/a&b.arc";
  const char base[] = "ftp://bob:Pa55-s3cret@host/base \"1\".arc";
  std::vector<uint8_t> block(sizeof(_BACKUP_INFO) + sizeof(path) + sizeof(base), 0);
  auto& b = At<_BACKUP_INFO>(block);
  b.length = static_cast<uint32_t>(block.size());
  b.sourceHandle = HandleOf(second_);
  b.targetPartHandle = HandleOf(part_);
  b.flags = BACKUP_BURN | BACKUP_INCREMENTAL | BACKUP_ONE_TO_ONE | BACKUP_NO_TEMP_FILES |
            BACKUP_AUTO_NAMES;
  b.options = BACKUP_OPT_BURN_ENTIRE_DISC;
  b.compression = 6;
  b.splitSize = 650;
  b.burner = 101;
  b.burnSpeed = BURN_SPEED_SAFE;
  std::strcpy(b.label, "Weekly <set>");
  std::strcpy(b.password, kPassword);
  PutCredentials(block, offsetof(_BACKUP_INFO, credentials));
  PutCredentials(block, offsetof(_BACKUP_INFO, indexFile) + offsetof(_STUB_FILE_INFO, credentials));
  PutText(block, sizeof(_BACKUP_INFO), path);
  const uint32_t baseAt = sizeof(_BACKUP_INFO) + sizeof(path);
  PutText(block, baseAt, base);
  At<_BACKUP_INFO>(block).baseArchiveOffset = baseAt;

  const std::string t = LogAndSave(274, block);
  EXPECT_NE(t.find("<source>\n\t\t<partition>"), std::string::npos) << t;
  const size_t target = t.find("<target>\n\t\t<archive>\n\t\t\t<params>");
  ASSERT_NE(target, std::string::npos) << t;
  EXPECT_NE(t.find("<omvl_address>\n\t\t\t\t<params>", target), std::string::npos) << t;
  const std::string address = t.substr(t.find("<omvl_address>"));
  EXPECT_TRUE(HasParam(address, "disk", "0")) << t;
  EXPECT_TRUE(HasParam(address, "number", std::to_string(part_->GetPartRelativeNumber()))) << t;
  EXPECT_TRUE(HasParam(address, "primary", "true")) << t;

  const struct {
    const char* name;
    const char* value;
  } expected[] = {
      {"archivename", "smb://bob:********@srv/share/a&amp;b.arc"},
      {"burner", "101"},
      {"basearchive", "ftp://host/base &quot;1&quot;.arc"},
      {"burnspeed", "2"},
      {"label", "Weekly &lt;set&gt;"},
      {"one2one", "true"},
      {"backupMBR", "false"},
      {"backup1track", "false"},
      {"autonames", "true"},
      {"compression", "6"},
      {"splitsize", "650"},
      {"encripted", "true"},
      {"incremental", "true"},
      {"tempfiles", "false"},
      {"signarchive", "true"},
      {"burnentiredisk", "true"},
  };
  for (const auto& e : expected) EXPECT_TRUE(HasParam(t, e.name, e.value)) << e.name << "\n" << t;
  EXPECT_TRUE(HasParam(t, "burnspeed", "safe", true)) << t;
}

TEST_F(MailBackupTest, BackupWithoutBurnerOrBaseLeavesThemOut) {
  std::vector<uint8_t> block(sizeof(_BACKUP_INFO) + 9, 0);
  auto& b = At<_BACKUP_INFO>(block);
  b.sourceHandle = HandleOf(part_);
  b.flags = BACKUP_NO_SIGNATURE | BACKUP_MBR;
  b.burnSpeed = BURN_SPEED_FAST;
  b.targetPartHandle = 0xFFFFFFF0u;  // names nobody, nor does the empty identifier
  PutText(block, sizeof(_BACKUP_INFO), "/v/a.arc");
  const std::string t = LogAndSave(274, block);
  for (const char* name : {"burner", "burnspeed", "basearchive"})
    EXPECT_FALSE(HasName(t, name)) << name << "\n" << t;
  EXPECT_EQ(t.find("omvl_address"), std::string::npos) << t;
  EXPECT_TRUE(HasParam(t, "archivename", "/v/a.arc")) << t;
  EXPECT_TRUE(HasParam(t, "signarchive", "false")) << t;
  EXPECT_TRUE(HasParam(t, "backupMBR", "true")) << t;
  EXPECT_TRUE(HasParam(t, "encripted", "false")) << t;
}

TEST_F(MailBackupTest, ArchivePathWithoutTerminatorStopsAtBlockEnd) {
  std::vector<uint8_t> block(sizeof(_BACKUP_INFO) + 4, 0);
  std::memcpy(&block[sizeof(_BACKUP_INFO)], "abcd", 4);
  const std::string t = LogAndSave(274, block);
  EXPECT_TRUE(HasParam(t, "archivename", "abcd")) << t;
}

TEST_F(MailBackupTest, IncrementsWriteTheArchiveIndexAndMethod) {
  std::vector<uint8_t> block(
      sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM), 0);
  auto& b = At<_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO>(block);
  b.base.base.kind = SFI_VOLUME_PATH;
  b.base.base.partHandle = HandleOf(part_);
  std::strcpy(b.base.base.path, "ftp://bob:Pa@55-s3cret@nas/vd/full.qvhd");
  std::strcpy(b.base.password, kPassword);
  std::strcpy(b.base.name, "inc'1");
  std::strcpy(b.base.label, "L&L");
  b.base.diff = uint8_t{VD_DIFF_FILES} | uint8_t{VDI_PIN};
  b.itemCount = 0;
  PutCredentials(block,
                 offsetof(_VD_INCREMENT_BASE, base) + offsetof(_STUB_FILE_INFO, credentials));

  std::string t = LogAndSave(834, block);
  EXPECT_NE(t.find("<params>\n\t\t<source>\n\t\t\t<partition>"), std::string::npos) << t;
  EXPECT_TRUE(HasParam(t, "archivepath", "ftp://nas/vd/full.qvhd")) << t;
  EXPECT_TRUE(HasParam(t, "archivename", "inc'1")) << t;
  EXPECT_TRUE(HasParam(t, "archivelabel", "L&amp;L")) << t;
  EXPECT_TRUE(HasParam(t, "itemscount", "All", true)) << t;
  EXPECT_TRUE(HasParam(t, "diffmethod", "Files", true)) << t;
  EXPECT_TRUE(HasParam(t, "pin", "true")) << t;

  // The Hyper-V increment: no item count, and a method with bit 0x4 is
  // not one.
  auto& hv = At<_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO>(block);
  hv.base.diff = 0x5;
  hv.base.base.kind = SFI_HOST_PATH;
  block.resize(2709);
  t = LogAndSave(837, block);
  EXPECT_FALSE(HasName(t, "itemscount")) << t;
  EXPECT_FALSE(HasName(t, "pin")) << t;
  EXPECT_EQ(t.find("<partition>"), std::string::npos) << t;
  EXPECT_TRUE(HasParam(t, "diffmethod", "?", true)) << t;
}

TEST_F(MailBackupTest, ContainerBackupWritesItemsTargetAndOptions) {
  constexpr size_t kItem = sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM);
  std::vector<uint8_t> block(sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) + 2 * kItem, 0);
  auto& b = At<_BACKUP_TO_VIRTUAL_DRIVES_INFO>(block);
  b.target.flags = uint8_t{VD_RAW_SKIP} | uint8_t{VDB_PIN};
  b.target.folder.kind = SFI_VOLUME_PATH;
  ASSERT_EQ(second_->GetID(&b.target.folder.partId), 0u);  // found by identifier
  std::strcpy(b.target.folder.path, "/backups/<vm>");
  std::strcpy(b.target.name, "nightly");
  std::strcpy(b.target.label, "\"quoted\"");
  b.target.containerKind = VD_CONTAINER_QVHD;
  b.target.maxFileSize = 3ull << 20;
  b.target.compression = 2;
  std::strcpy(b.target.password, kPassword);
  b.itemCount = 5;  // more than the block holds: only the two there are read
  PutCredentials(block, 1194);
  auto& disk = At<_BACKUP_TO_VIRTUAL_DRIVES_ITEM>(block, sizeof(b));
  disk.handle = HandleOf(disk_);
  auto& part = At<_BACKUP_TO_VIRTUAL_DRIVES_ITEM>(block, sizeof(b) + kItem);
  part.handle = HandleOf(part_);
  part.flags = VD_ITEM_FILE_LEVEL;

  std::string t = LogAndSave(833, block);
  const size_t diskAt = t.find("<source>\n\t\t<disk>");
  const size_t flagsAt = t.find("<params>\n\t\t<param name=\"excludepartition\"");
  const size_t partAt = t.find("<source>\n\t\t<partition>");
  const size_t targetAt = t.find("<target>\n\t\t<partition>");
  ASSERT_NE(diskAt, std::string::npos) << t;
  ASSERT_NE(flagsAt, std::string::npos) << t;
  ASSERT_NE(partAt, std::string::npos) << t;
  ASSERT_NE(targetAt, std::string::npos) << t;
  EXPECT_TRUE(diskAt < flagsAt && flagsAt < partAt && partAt < targetAt) << t;
  EXPECT_TRUE(HasParam(t, "excludepartition", "false")) << t;
  EXPECT_TRUE(HasParam(t, "processfilelevel", "true")) << t;
  EXPECT_TRUE(
      HasParam(t.substr(targetAt), "number", std::to_string(second_->GetPartRelativeNumber())))
      << t;
  EXPECT_TRUE(HasParam(t, "archivepath", "/backups/&lt;vm&gt;")) << t;
  EXPECT_TRUE(HasParam(t, "archivename", "nightly")) << t;
  EXPECT_TRUE(HasParam(t, "archivelabel", "&quot;quoted&quot;")) << t;
  EXPECT_TRUE(HasParam(t, "itemscount", "5")) << t;
  EXPECT_TRUE(HasParam(t, "splitsizemb", "3")) << t;
  EXPECT_TRUE(HasParam(t, "compression", "Normal", true)) << t;
  EXPECT_TRUE(HasParam(t, "rawpolicy", "Skip", true)) << t;
  EXPECT_TRUE(HasParam(t, "pin", "true")) << t;

  // Another container kind has neither split size nor compression; an
  // unlimited split size is no split size.
  At<_BACKUP_TO_VIRTUAL_DRIVES_INFO>(block).target.containerKind = VD_CONTAINER_VHDX;
  t = LogAndSave(833, block);
  EXPECT_FALSE(HasName(t, "compression")) << t;
  At<_BACKUP_TO_VIRTUAL_DRIVES_INFO>(block).target.containerKind = VD_CONTAINER_QVHD;
  At<_BACKUP_TO_VIRTUAL_DRIVES_INFO>(block).target.maxFileSize = ~0ull;
  t = LogAndSave(833, block);
  EXPECT_FALSE(HasName(t, "splitsizemb")) << t;
  EXPECT_TRUE(HasName(t, "compression")) << t;
}

TEST_F(MailBackupTest, ContainerBackupItemThatIsNoDiskOrPartitionFails) {
  std::vector<uint8_t> block(3045, 0);
  At<_BACKUP_TO_VIRTUAL_DRIVES_INFO>(block).itemCount = 1;
  At<_BACKUP_TO_VIRTUAL_DRIVES_ITEM>(block, sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO)).handle =
      HandleOf(comp_);
  const std::string t = LogAndSave(833, block, JRV_E_BAD_OBJECT_TYPE);
  EXPECT_NE(t.find("<logerror code=\"0x11006\""), std::string::npos) << t;
}

TEST_F(MailBackupTest, MachineBackupsAndRestores) {
  // 836 and 839 share the container part; the restores their archive file.
  std::vector<uint8_t> machine(2853, 0);
  auto& m = At<_VD_BACKUP_TARGET>(machine);
  m.flags = VDB_HV_USE_ITE;
  std::strcpy(m.folder.path, "smb://bob:Pa55-s3cret@srv/vms");
  std::strcpy(m.name, "hv1");
  std::strcpy(m.password, kPassword);
  PutCredentials(machine, 1194);

  std::vector<uint8_t> restore(2174, 0);
  auto& r = At<_RESTORE_FROM_VIRTUAL_DRIVES_INFO>(restore);
  r.archive.kind = SFI_VOLUME_PATH;
  r.archive.partHandle = HandleOf(part_);
  std::strcpy(r.archive.path, "/vd/set.qvhd");
  std::strcpy(r.password, kPassword);
  r.raw = 0x1;
  r.mode = VD_RESTORE_AS_IS;
  r.itemCount = 3;
  PutCredentials(restore, 1197);

  std::vector<uint8_t> vm(3393, 0);
  auto& v = At<_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO>(vm);
  std::strcpy(v.archive.path, "/vd/hv.qvhd");
  std::strcpy(v.password, kPassword);
  std::strcpy(v.vmName, "Build <7>");
  std::strcpy(v.vmPath, "C:\\VMs");
  PutCredentials(vm, 1197);

  struct Run {
    int32_t code;
    std::vector<uint8_t>* block;
    size_t length;
    std::vector<std::pair<const char*, const char*>> values;
    std::vector<const char*> absent;
  } runs[] = {
      {836,
       &machine,
       2853,
       {{"archivepath", "smb://bob:********@srv/vms"},
        {"archivename", "hv1"},
        {"internal", "true"}},
       {"itemscount", "compression"}},
      {839, &machine, 2845, {{"archivename", "hv1"}}, {"internal"}},
      {835,
       &restore,
       2174,
       {{"archivepath", "/vd/set.qvhd"},
        {"scenario", "Restore asis"},
        {"itemscount", "3"},
        {"rawpolicy", "Process"}},
       {}},
      {838,
       &vm,
       3393,
       {{"archivepath", "/vd/hv.qvhd"}, {"vmname", "Build &lt;7&gt;"}, {"vmpath", "C:\\VMs"}},
       {}},
  };
  for (Run& run : runs) {
    SCOPED_TRACE(run.code);
    std::vector<uint8_t> block(run.block->begin(), run.block->begin() + run.length);
    const std::string t = LogAndSave(run.code, block);
    for (const auto& [name, value] : run.values)
      EXPECT_TRUE(HasParam(t, name, value) || HasParam(t, name, value, true)) << name << "\n" << t;
    for (const char* name : run.absent) EXPECT_FALSE(HasName(t, name)) << name << "\n" << t;
  }
}

TEST_F(MailBackupTest, RestoreWritesTheArchiveItsPropertiesAndTheTarget) {
  FakeArchive archive;
  archive.name = "ftp://bob:Pa55-s3cret@nas/img/p&1.arc";
  ASSERT_EQ(part_->GetID(&archive.partId), 0u);
  archive.hasPart = true;
  archive.info.type = 1;
  archive.info.partType = 0x07;
  archive.info.fsType = 4;
  archive.info.size = 4096;
  archive.info.usedSize = 1000;
  archive.info.start = 2048;
  archive.info.partLabel = "Sys";
  archive.info.encrypted = true;
  archive.info.split = true;
  archive.info.label = "arc <1>";
  g_archive = &archive;

  std::vector<uint8_t> block(sizeof(_RESTORE_INFO) + 170, 0);
  auto& b = At<_RESTORE_INFO>(block);
  b.targetHandle = HandleOf(second_);
  b.archiveHandle = 0;
  b.size = 6000;
  std::strcpy(b.password, kPassword);
  PutCredentials(block, offsetof(_RESTORE_INFO, credentials));

  std::string t = LogAndSave(272, block);
  EXPECT_EQ(g_askedReferenceLength, 170u);
  const size_t source = t.find("<source>\n\t\t<archive>\n\t\t\t<params>");
  const size_t address = t.find("<omvl_address>");
  const size_t props = t.find("</archive>\n\t\t<params>");
  const size_t target = t.find("<target>\n\t\t<partition>");
  ASSERT_NE(source, std::string::npos) << t;
  ASSERT_NE(address, std::string::npos) << t;
  ASSERT_NE(props, std::string::npos) << t;
  ASSERT_NE(target, std::string::npos) << t;
  EXPECT_TRUE(source < address && address < props && props < target) << t;
  const std::string archiveText = t.substr(source, props - source);
  EXPECT_TRUE(HasParam(archiveText, "archivename", "ftp://nas/img/p&amp;1.arc")) << t;
  EXPECT_TRUE(HasParam(archiveText, "archivetype", getArchiveTypeName(1), true)) << t;
  EXPECT_TRUE(HasParam(archiveText, "type", getFSTypeName(0x07), true)) << t;
  EXPECT_TRUE(HasParam(archiveText, "fstype", getFTypeName(4), true)) << t;
  EXPECT_TRUE(HasParam(archiveText, "usedsize", "1000")) << t;
  EXPECT_TRUE(HasParam(archiveText, "start", "2048")) << t;
  EXPECT_TRUE(HasParam(archiveText, "newsize", "6000")) << t;
  const std::string propText = t.substr(props, target - props);
  EXPECT_TRUE(HasParam(propText, "label", "arc &lt;1&gt;")) << t;
  EXPECT_TRUE(HasParam(propText, "encripted", "true")) << t;
  EXPECT_TRUE(HasParam(propText, "splitted", "true")) << t;
  EXPECT_TRUE(HasParam(propText, "compressed", "false")) << t;
  EXPECT_TRUE(HasParam(propText, "backupMBR", "false")) << t;

  // Unreadable information: the name and place only.
  archive.infoError = JRV_E_BAD_PARAMETER;
  t = LogAndSave(272, block);
  EXPECT_NE(t.find("<source>\n\t\t<archive>"), std::string::npos) << t;
  EXPECT_FALSE(HasName(t, "archivetype")) << t;
  EXPECT_FALSE(HasName(t, "splitted")) << t;

  // An archive on a network file, or one whose information is not loaded,
  // is left out; the target stays.
  archive.infoError = JRV_OK;
  for (int which = 0; which < 2; ++which) {
    archive.net = which == 0;
    archive.loaded = which == 0;
    t = LogAndSave(272, block);
    EXPECT_EQ(t.find("<archive>"), std::string::npos) << t;
    EXPECT_NE(t.find("<target>\n\t\t<partition>"), std::string::npos) << t;
  }
}

TEST_F(MailBackupTest, RestoreWithoutTargetFails) {
  std::vector<uint8_t> block(sizeof(_RESTORE_INFO), 0);
  At<_RESTORE_INFO>(block).targetHandle = 0xFFFFFFF0u;
  const std::string t = LogAndSave(272, block, JRV_E_BAD_PARAMETER);
  EXPECT_NE(t.find("<logerror code=\"0x1100a\""), std::string::npos) << t;
}

TEST_F(MailBackupTest, ShortBlocksAreRefused) {
  const struct {
    int32_t code;
    size_t length;
  } cases[] = {{272, sizeof(_RESTORE_INFO) - 1},
               {274, 3973},
               {833, 3044},
               {834, 2768},
               {835, 2173},
               {836, 2852},
               {837, 2708},
               {838, 3392},
               {839, 2844}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> block(c.length, 0);
    const std::string t = LogAndSave(c.code, block, JRV_E_BAD_PARAMETER);
    EXPECT_NE(t.find("<logerror code=\"0x1100a\""), std::string::npos) << t;
  }
}

TEST_F(MailBackupTest, IncrementOfAnImageIsNotWrittenAndLeaksNothing) {
  // Action 370 has no writer of its own; its password must not surface.
  std::vector<uint8_t> block(6700, 0);
  PutText(block, 6366, kPassword);
  const std::string t = LogAndSave(370, block, JRV_E_BAD_PARAMETER);
  EXPECT_NE(t.find("<unknownloggedaction>"), std::string::npos) << t;
}

TEST(ArcFilterCredentials, RemovesUserPartsAndPasswords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ftp://bob:pw@host/dir/a.arc", "ftp://host/dir/a.arc"},
      {"SFTP://bob@host/a.arc", "SFTP://host/a.arc"},
      {"ftp://bob:p@ss@host/a@b.arc", "ftp://host/a@b.arc"},  // an at sign in the password
      {"ftp://host/a@b.arc", "ftp://host/a@b.arc"},           // only in the path
      {"smb://bob:pw@srv/share", "smb://bob:********@srv/share"},
      {"/Volumes/Backup/a.arc", "/Volumes/Backup/a.arc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Logger::arcFilterCredentials(c.in), c.out) << c.in;
  EXPECT_EQ(Logger::arcFilterCredentials(nullptr), "");
}

}  // namespace

}  // namespace maillog_backup_test
