// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment installed on an MBR disk whose active FAT32
// partition already holds a foreign boot-loader configuration, from an
// image xorriso made of stand-in files. Judged from outside: mtools reads
// the volume's files and attributes, fsck.fat checks it, sfdisk the
// table, the first sectors are compared with the disk from before; the
// environment's questions (782, 783) answer on volumes mtools filled. Cut
// after any write and started again, the installation ends the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_zvr.h"
#include "engine/api/actcodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressoplist.h"
#include "engine/base/restartlog.h"
#include "engine/boot/bootmanimage.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/recovery/zvrlilo.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/recovery/zvr_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace zvrinstall_test {

namespace {

using vxscan::Sh;

constexpr uint64_t kStart = 2048, kSectors = 120832;
constexpr const char* kForeignLilo = "boot=/dev/sda\nimage=/boot/vmlinuz\n label=linux\n";

std::string Golden() {
  const auto bytes = vxtest::ReadFileBytes(vxtest::SourceDir() +
                                           "/engine/stub1/tests/recovery/zvr_lilo_linux.golden");
  return {bytes.begin(), bytes.end()};
}

std::string Vol(const std::string& image) { return image + "@@" + std::to_string(kStart * 512); }

// Files of the image given content of their own; no content leaves the
// file out.
using IsoFiles = std::map<std::string, std::optional<std::string>>;

// The environment's image: every file of the set, each with content of
// its own so that a file put in the wrong place shows.
std::string MakeEnvIso(const std::string& dir, const IsoFiles& own = {}) {
  const std::string src = dir + "/iso";
  for (const char* d : {"/zvr", "/dos"}) std::filesystem::create_directories(src + d);
  std::string mbr(512, '\x11'), boot(8000, '\x22');
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  boot.replace(100, 8, "AlT_sIgN");
  vxtest::WriteFileBytes(src + "/zvr/mbr.com", mbr);
  vxtest::WriteFileBytes(src + "/zvr/boot.com", boot);
  for (const char* f :
       {"/zvr/bm_stat", "/zvr/bm_hide", "/zvr/gptmbr.bin", "/zvr/plug_in.bin", "/zvr/plug_in.bmp",
        "/zvr/plug_in.cfg", "/vmlinuzp", "/initrd.gz", "/memdisk", "/dos.img", "/dos/common.zip",
        "/dos/local.zip", "/dos/utils.zip"}) {
    const auto mine = own.find(f);
    if (mine == own.end())
      vxtest::WriteFileBytes(src + f, std::string("content of ") + f + "\n");
    else if (mine->second)
      vxtest::WriteFileBytes(src + f, *mine->second);
  }
  std::string iso = dir + "/env.iso";
  int st = 0;
  const std::string out = Sh("xorriso -as mkisofs -R -quiet -o '" + iso + "' '" + src + "'", &st);
  EXPECT_EQ(st, 0) << out;
  return iso;
}

// A 64 MiB MBR disk: one active FAT32 partition, the foreign
// configuration in its "etc".
void MakeEnvDisk(const std::string& image, bool foreign) {
  Sh("rm -f '" + image + "' && truncate -s 64M '" + image + "'");
  int st = 0;
  std::string out =
      Sh("printf 'label: dos\\nlabel-id: 0x600dcafe\\nstart=" + std::to_string(kStart) + ", size=" +
             std::to_string(kSectors) + ", type=c, bootable\\n' | sfdisk -q '" + image + "'",
         &st);
  EXPECT_EQ(st, 0) << out;
  out = Sh("mkfs.fat -F 32 -s 1 -n WINDOWS --offset " + std::to_string(kStart) + " '" + image +
               "' " + std::to_string(kSectors / 2),
           &st);
  EXPECT_EQ(st, 0) << out;
  if (!foreign) return;
  const std::string file = image + ".foreign";
  vxtest::WriteFileBytes(file, std::string(kForeignLilo));
  out = Sh("mmd -i '" + Vol(image) + "' ::/etc && mcopy -i '" + Vol(image) + "' '" + file +
               "' ::/etc/lilo.con && rm -f '" + file + "'",
           &st);
  EXPECT_EQ(st, 0) << out;
}

int64_t g_now = 1700000000;
int64_t FakeNow() { return g_now; }
void FakePause(uint32_t seconds) { g_now += seconds; }
const BootManClock kFakeClock{&FakeNow, &FakePause};

JRV_STATUS Act(ActCode code, CActionContext* man, __ZVR_OPTIONS* o, uint32_t length) {
  return actdispatch::FindHandler(static_cast<int32_t>(code))(man, o, length, nullptr);
}

TEST(ZvrLilo, TheEntriesFollowTheMarkerAndComeBeforeThePadding) {
  struct Case {
    bool boot, linux, dos;
    const char* head;
  } cases[] = {
      {true, true, false, nullptr},
      {true, true, true,
       "image=/etc/zvrlin\nlabel=\"###NlenHlen\"\ninitrd=/etc/zvrrd.gz\n"
       "append=\"medialable= splash=silent vga=0x314 language=en_EN.UTF-8\"\n\n"
       "image=/etc/zvrdisk\nlabel=\"###NdenHden\"\ninitrd=/etc/zvr.img\n"
       "append=\"halvern_lang=en\"\n\n"},
      {false, false, true,
       "halvern_jboot\nimage=/etc/zvrdisk\nlabel=\"###NdenHden\"\ninitrd=/etc/zvr.img\n"
       "append=\"halvern_lang=en\"\n\n"},
      {true, false, false, "halvern_jboot\n\n"},
  };
  const std::string golden = Golden();
  const std::string padding = golden.substr(golden.find("\n\n") + 2);
  ASSERT_EQ(padding.size(), 101u * 81u);
  for (const Case& c : cases) {
    ZvrLiloRequest r;
    r.bootScenario = c.boot;
    r.linux = c.linux;
    r.dos = c.dos;
    r.slots[1] = "/etc/zvrlin";
    r.slots[2] = "/etc/zvrrd.gz";
    r.slots[3] = "/etc/zvrdisk";
    r.slots[4] = "/etc/zvr.img";
    r.menuCode = "en";
    r.locale = "en_EN.UTF-8";
    r.dosCode = "en";
    const std::string text = ZvrLiloConfText(r);
    const std::string want =
        (c.head ? std::string(c.head) : golden.substr(0, golden.size() - padding.size())) +
        padding + std::string(16, '\0');
    EXPECT_EQ(text, want) << c.boot << c.linux << c.dos;
  }
  // A language code too long for the menu's label is cut to its 19
  // characters, never spilled.
  ZvrLiloRequest r;
  r.linux = true;
  r.menuCode = "abcdefghij";
  const std::string text = ZvrLiloConfText(r);
  EXPECT_NE(text.find("label=\"###NlabcdefghijHla\n"), std::string::npos) << text.substr(0, 120);
}

class ZvrInstall : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    vxscan::ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool :
         {"xorriso", "mtype", "mdir", "mattrib", "mcopy", "mmd", "fsck.fat", "mkfs.fat", "cmp"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    SetBootManClock(&kFakeClock);
    MakeIso();
  }
  void TearDown() override {
    SetBootManClock(nullptr);
    CBaseObj::m_writeEnable = 0;
    vxscan::ScanTest::TearDown();
  }

  void MakeIso() { iso_ = MakeEnvIso(dir_.path()); }
  std::string MakeDisk(const std::string& name, bool foreign = true) {
    std::string image = dir_ / name;
    MakeEnvDisk(image, foreign);
    table_ = Sh("sfdisk -d '" + image + "'");
    return image;
  }

  static std::string Type(const std::string& image, const std::string& path, int* st = nullptr) {
    int local = 0;
    std::string out = vxtest::RunShell("mtype -i '" + Vol(image) + "' '::" + path + "' 2>/dev/null",
                                       st ? st : &local);
    return out;
  }

  // fsck.fat finds the FAT volume clean.
  void ExpectSoundVolume(const std::string& image) {
    const std::string volume = dir_ / "volume.fat";
    EXPECT_TRUE(vxtest::ExtractRange(image, kStart * 512, kSectors * 512, volume));
    int st = 0;
    const std::string out = Sh("fsck.fat -n '" + volume + "'", &st);
    EXPECT_EQ(st, 0) << out;
    Sh("rm -f '" + volume + "'");
  }

  // The record as a partition handler fills it: the boot scenario, the
  // install location the partition itself, the image a host file.
  std::unique_ptr<__ZVR_OPTIONS> Record() {
    auto o = std::make_unique<__ZVR_OPTIONS>();
    std::memset(o.get(), 0, sizeof *o);
    o->zvr_scenario_type = scenario_;
    o->zvr_os_type = ZVR_OS_ALL;
    CPartition* part = Disk(0)->GetPartByStart(kStart);
    EXPECT_NE(part, nullptr);
    o->zvr_install_dir.kind = SFI_VOLUME_PATH;
    o->zvr_install_dir.partHandle = HandleOf(part);
    EXPECT_TRUE(ZvrSetPathText(o->zvr_source_iso, iso_));
    return o;
  }

  // Action 780 on the disk as it is, writes cut after the first `left`
  // (-1: none cut); the writes made.
  uint32_t Install(const std::string& image, int64_t left, JRV_STATUS* result = nullptr) {
    Scan({image}, false);
    for (auto* g : guards_) g->writesLeft = left;
    auto o = Record();
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = Act(ActCode::installRecoveryResource, man_, o.get(), sizeof *o);
    CBaseObj::m_writeEnable = 0;
    if (result) *result = rc;
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const uint32_t writes = Writes();
    Close();
    return writes;
  }

  // Everything the installation leaves, against the disk from before.
  void JudgeInstalled(const std::string& image, const std::vector<uint8_t>& before) {
    ExpectSoundVolume(image);
    EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table_);
    int st = 0;
    // The loader files at the root, the configuration as FAT's short
    // name, the foreign one kept beside it.
    EXPECT_EQ(Type(image, "/etc/zvrlin"), "content of /vmlinuzp\n");
    EXPECT_EQ(Type(image, "/etc/zvrrd.gz"), "content of /initrd.gz\n");
    EXPECT_EQ(Type(image, "/BZ1987/plug_in.cfg"), "content of /zvr/plug_in.cfg\n");
    EXPECT_EQ(Type(image, "/etc/lilo.con"), Golden() + std::string(16, '\0'));
    EXPECT_EQ(Type(image, "/etc/lilo.zvr"), kForeignLilo);
    EXPECT_EQ(Type(image, "/zvr_inst/zvr/mbr.com").size(), 512u);
    Type(image, "/etc/zvrdisk", &st);
    EXPECT_NE(st, 0) << "780 installs Linux only";
    // The environment's folders hidden and system.
    const std::string attrs = Sh("mattrib -i '" + Vol(image) + "' -/ ::/ 2>&1");
    for (const char* folder : {"::/zvr_inst", "::/etc", "::/zvr", "::/BZ1987"}) {
      const size_t at = attrs.find(std::string(folder) + "\n");
      ASSERT_NE(at, std::string::npos) << folder << "\n" << attrs;
      const size_t line = attrs.rfind('\n', at) + 1;
      const std::string flags = attrs.substr(line, at - line);
      EXPECT_NE(flags.find('H'), std::string::npos) << folder << ": " << flags;
      EXPECT_NE(flags.find('S'), std::string::npos) << folder << ": " << flags;
    }
    // The saved sectors of the first installation: the disk's signature
    // and its first 63 sectors from before it.
    int missing = 0;
    std::string saved = Type(image, "/zvr/oldmbrs.zvr", &missing);
    if (missing != 0) saved = Type(image, "/zvr/oldmbrs.bin");
    ASSERT_EQ(saved.size(), 4u + 63 * 512);
    EXPECT_EQ(std::memcmp(saved.data() + 4, before.data(), 63 * 512), 0);
    EXPECT_EQ(le::u32(reinterpret_cast<const uint8_t*>(saved.data())), 0x600dcafeu);
    // Sector 0 is the boot manager's, over the disk's own signature and
    // table; its state starts the menu beside the active partition.
    const std::vector<uint8_t> head = vxscan::ReadAt(image, 0, 63 * 512);
    ASSERT_EQ(head.size(), 63u * 512);
    EXPECT_TRUE(bootman::HasBootManager(head.data()));
    EXPECT_EQ(std::memcmp(head.data() + 440, before.data() + 440, 4), 0) << "signature";
    EXPECT_EQ(std::memcmp(head.data() + 446, before.data() + 446, 66), 0) << "table";
    EXPECT_EQ(std::memcmp(head.data() + 512, before.data(), 440), 0) << "own code kept";
    const uint8_t* state = head.data() + 58 * 512;
    EXPECT_EQ(le::u32(state), bootman::kStateMagic);
    EXPECT_EQ(le::u16(state + bootman::kStateStartMode), 2u);
    EXPECT_EQ(le::u16(state + bootman::kStatePrevStartMode), 0xFFFEu);
    EXPECT_EQ(le::u32(state + bootman::kStateBootLba), kStart);
    EXPECT_EQ(le::u32(state + bootman::kStateInstallStamp),
              le::u32(state + bootman::kStateInstallTime) & 0x07FFFFFFu);
  }

  std::string iso_, table_;
  uint32_t scenario_ = ZVR_SCENARIO_BOOT;
};

// The reboot scenario: the engine works from a folder of its own, whose
// restart log holds the operations still pending and whose parent holds
// the settings file; the caller's record carries a share's password.
class ZvrInstallReboot : public ZvrInstall {
 protected:
  static constexpr const char* kPassword = "hunter2-secret";
  static constexpr uint32_t kPendingCode = 516;

  void SetUp() override {
    ZvrInstall::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    scenario_ = ZVR_SCENARIO_REBOOT;
    std::filesystem::create_directories(dir_ / "work");
    work_ = (dir_ / "work") + "/";
    saved_ = g_currentDirectory;
    g_currentDirectory = work_.data();
    vxtest::WriteFileBytes(dir_ / "layout.ini", std::string("[ZVR]\nsetting=kept on the host\n"));
  }
  void TearDown() override {
    g_currentDirectory = saved_;
    ZvrInstall::TearDown();
  }

  std::string HostLog() const { return work_ + RESTARTLOG_FILE_NAME; }
  // The log as a commit that stopped for a restart leaves it.
  void PendingOperations() {
    std::remove(HostLog().c_str());
    CRestartLog log(0);
    ASSERT_EQ(log.Put(static_cast<int>(pendingCode_), pending_.data(),
                      static_cast<uint32_t>(pending_.size())),
              JRV_OK);
  }
  // Action 780 as the caller sends it: writing off (it runs at once all
  // the same), a password beside the image's path.
  JRV_STATUS InstallReboot(const std::string& image, int64_t left = -1,
                           uint32_t* writes = nullptr) {
    Scan({image}, false);
    for (auto* g : guards_) g->writesLeft = left;
    auto o = Record();
    o->zvr_os_type = ZVR_OS_LINUX;
    o->zvr_source_iso.credentials.kind = NETCRED_SHARE;
    std::strcpy(o->zvr_source_iso.credentials.share.userName, "user");
    std::strcpy(o->zvr_source_iso.credentials.share.password, kPassword);
    const JRV_STATUS rc = Act(ActCode::installRecoveryResource, man_, o.get(), sizeof *o);
    EXPECT_EQ(CBaseObj::IsWriteEnable(), 0);
    if (writes) *writes = Writes();
    Close();
    return rc;
  }

  struct Record_ {
    uint32_t code;
    std::string payload;
  };
  static std::vector<Record_> Records(const std::string& log) {
    std::vector<Record_> out;
    for (size_t at = 0; at + sizeof(_RESTART_INFO) <= log.size();) {
      const auto* head = reinterpret_cast<const uint8_t*>(log.data() + at);
      const uint32_t size = le::u32(head + 8), length = le::u32(head + 20);
      if (le::u32(head) != RESTART_LOG_MAGIC || size < length + sizeof(_RESTART_INFO) ||
          at + size > log.size())
        return {};
      out.push_back({le::u32(head + 12), log.substr(at + sizeof(_RESTART_INFO), length)});
      at += size;
    }
    return out;
  }

  // The environment on the volume with the whole log, the restore at its
  // head without any password, then the pending operation as it was; the
  // disk starts the environment once; the host keeps nothing of it.
  void JudgeHandedOver(const std::string& image) {
    ExpectSoundVolume(image);
    EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table_);
    EXPECT_TRUE(Type(image, "/etc/zvrlin") == kernel_) << "the kernel";
    EXPECT_EQ(Type(image, "/zvr_inst/zvr/gptmbr.bin"), "content of /zvr/gptmbr.bin\n");
    const std::string conf = Type(image, "/etc/lilo.con");
    EXPECT_EQ(conf.rfind("halvern_jboot\nimage=/etc/zvrlin\n", 0), 0u) << conf.substr(0, 100);
    EXPECT_EQ(Type(image, "/zvr_inst/zvr/lilo.con"), conf);
    const std::string log = Type(image, "/zvr_inst/zvr/linux/restart.log");
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    const std::vector<Record_> records = Records(log);
    ASSERT_EQ(records.size(), 2u) << log.size();
    EXPECT_EQ(records[0].code, static_cast<uint32_t>(ActCode::zvrRestoreFiles));
    ASSERT_EQ(records[0].payload.size(), sizeof(__ZVR_OPTIONS));
    __ZVR_OPTIONS restore;
    std::memcpy(&restore, records[0].payload.data(), sizeof restore);
    EXPECT_EQ(uint32_t{restore.zvr_scenario_type}, uint32_t{ZVR_SCENARIO_REBOOT});
    // The volume's root, where the install keeps what the restore puts back.
    EXPECT_EQ(ZvrPathText(restore.zvr_install_dir), "");
    // The partition named for the next start: by identifier, no handle.
    EXPECT_EQ(uint64_t{restore.zvr_install_dir.partHandle}, 0u);
    Scan({image}, false);
    CBaseObj* named = man_->GetObjByID(&restore.zvr_install_dir.partId, 0, nullptr);
    EXPECT_EQ(named, Disk(0)->GetPartByStart(kStart));
    Close();
    for (const _STUB_FILE_INFO* at :
         {&restore.zvr_source_iso, &restore.zvr_install_dir, &restore.zvr_bm_files}) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&at->credentials);
      EXPECT_EQ(std::count(bytes, bytes + sizeof at->credentials, 0),
                static_cast<long>(sizeof at->credentials));
    }
    EXPECT_EQ(records[1].code, pendingCode_);
    EXPECT_EQ(records[1].payload, pending_);
    int st = 0;
    for (const char* f : {"/zvr_inst/zvr/linux/layout.ini", "/zvr_inst/zvr/dos/restart.log"}) {
      Type(image, f, &st);
      EXPECT_NE(st, 0) << f << " on the volume";
    }
    EXPECT_FALSE(std::filesystem::exists(HostLog()));
    const std::vector<uint8_t> state = vxscan::ReadAt(image, 58 * 512, 512);
    ASSERT_EQ(state.size(), 512u);
    EXPECT_EQ(le::u32(state.data()), bootman::kStateMagic);
    EXPECT_EQ(le::u16(state.data() + bootman::kStateStartMode), 1u);
    EXPECT_EQ(le::u16(state.data() + bootman::kStatePrevStartMode), 0xFFFFu);
  }

  // The environment's first act at its start: the restore at the head of
  // the log it was handed, with the record as the log carries it.
  void StartOnce(const std::string& image) {
    const std::vector<Record_> records = Records(Type(image, "/zvr_inst/zvr/linux/restart.log"));
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records[0].payload.size(), sizeof(__ZVR_OPTIONS));
    auto restore = std::make_unique<__ZVR_OPTIONS>();
    std::memcpy(restore.get(), records[0].payload.data(), sizeof *restore);
    Scan({image}, false);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(Act(ActCode::zvrRestoreFiles, man_, restore.get(), sizeof *restore), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    Close();
  }

  // Cuts the hand-over of `image` after each write (a sample, or every
  // write), starting from the same disk and the same pending operations
  // each time; judge looks at the cut disk and starts the hand-over again.
  // Until the hand-over is whole the host keeps its log.
  void CutEachWrite(const std::string& image, bool every,
                    const std::function<void(const std::string&)>& judge) {
    const std::string fresh = dir_ / "fresh.img";
    Sh("cp --sparse=always '" + image + "' '" + fresh + "'");
    const std::string restore = "cp --sparse=always '" + fresh + "' '" + image + "'";
    PendingOperations();
    uint32_t total = 0;
    ASSERT_EQ(InstallReboot(image, -1, &total), JRV_OK);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      Sh(restore);
      PendingOperations();
      if (InstallReboot(image, k) != JRV_OK) {
        EXPECT_TRUE(std::filesystem::exists(HostLog())) << "pending operations lost";
      } else {
        PendingOperations();  // handed over whole: the next commit's log
      }
      judge(image);
      if (HasFailure()) return;
    }
  }

  std::string work_;
  std::string kernel_ = "content of /vmlinuzp\n";
  char* saved_ = nullptr;
  uint32_t pendingCode_ = kPendingCode;
  std::string pending_ = std::string("pending move ") + std::string(40, '\x5A');
};

TEST_F(ZvrInstallReboot, ThePendingOperationsGoWithTheEnvironmentAndNoPassword) {
  const std::string image = MakeDisk("disk.img");
  const std::vector<uint8_t> before = vxscan::ReadAt(image, 0, 63 * 512);
  PendingOperations();
  ASSERT_EQ(InstallReboot(image), JRV_OK);
  JudgeHandedOver(image);

  // Started once, the environment's restore gives the disk its first
  // sectors back and takes the environment off.
  StartOnce(image);
  EXPECT_EQ(vxscan::ReadAt(image, 0, 63 * 512), before);
  EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table_);
  int st = 0;
  Type(image, "/etc/zvrlin", &st);
  EXPECT_NE(st, 0) << "the environment's kernel left behind";
  // The volume's own configuration back under its own (short) name.
  EXPECT_EQ(Type(image, "/etc/lilo.con"), kForeignLilo);
  Type(image, "/etc/lilo.conf", &st);
  EXPECT_NE(st, 0) << "a configuration under a name the volume never had";
  ExpectSoundVolume(image);
}

// A pending operation whose block holds a network credential or a
// password would put the secret on a volume anyone can read: the
// installation is refused before anything is written, the host's log
// stays as it was. Emptied, the same operation goes with the environment.
TEST_F(ZvrInstallReboot, APendingOperationWithASecretIsRefusedUnwritten) {
  const std::string image = MakeDisk("disk.img");
  const std::string disk = vxtest::FileDigest(image);
  _COPY_PARTITION_TO_ZIP_INFO zip{};
  ASSERT_TRUE(ZvrSetPathText(zip.archive, "//server/share/part.zip"));
  zip.archive.credentials.kind = NETCRED_SHARE;
  _RESTORE_INFO restore{};
  std::strcpy(restore.password, kPassword);
  _MERGE_ARCHIVES_INFO merge{};
  merge.credentials.kind = NETCRED_FTP;
  std::strcpy(merge.credentials.ftp.passPhrase, kPassword);
  auto bytes = [](const auto& block) {
    return std::string(reinterpret_cast<const char*>(&block), sizeof block);
  };
  _COPY_PARTITION_TO_ZIP_INFO zipWithPassword = zip;
  std::strcpy(zipWithPassword.archive.credentials.share.password, kPassword);
  const struct {
    ActCode code;
    std::string block;
  } cases[] = {
      {ActCode::copyPartitionToZip, bytes(zipWithPassword)},
      {ActCode::restore, bytes(restore)},
      {ActCode::mergeArchives, bytes(merge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.code));
    pendingCode_ = static_cast<uint32_t>(c.code);
    pending_ = c.block;
    PendingOperations();
    const std::string hostLog = vxtest::FileDigest(HostLog());
    EXPECT_EQ(InstallReboot(image), JRV_E_NOT_SUPPORTED);
    EXPECT_EQ(vxtest::FileDigest(image), disk);
    EXPECT_EQ(vxtest::FileDigest(HostLog()), hostLog);
  }

  // The archive's share named without a user or password.
  pendingCode_ = static_cast<uint32_t>(ActCode::copyPartitionToZip);
  pending_ = bytes(zip);
  PendingOperations();
  ASSERT_EQ(InstallReboot(image), JRV_OK);
  JudgeHandedOver(image);
}

// Action 776 on its own hands the log over as soon as the volume holds it
// whole: the host's copy goes then, for the DOS kind into the DOS folder.
TEST_F(ZvrInstallReboot, PreparingAloneHandsTheLogOverAtOnce) {
  const std::string image = MakeDisk("disk.img");
  PendingOperations();
  Scan({image}, false);
  auto o = Record();
  o->zvr_os_type = ZVR_OS_DOS;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Act(ActCode::zvrPrepareFiles, man_, o.get(), sizeof *o), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_FALSE(std::filesystem::exists(HostLog()));
  const std::vector<Record_> records = Records(Type(image, "/zvr_inst/zvr/dos/restart.log"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, static_cast<uint32_t>(ActCode::zvrRestoreFiles));
  EXPECT_EQ(records[1].payload, pending_);
  EXPECT_EQ(Type(image, "/zvr_inst/zvr/doslilo.con").rfind("halvern_jboot\nimage=/etc/zvrdisk", 0),
            0u);
  ExpectSoundVolume(image);
}

// The log cannot land on the volume (a file stands where its folder
// goes): the action fails and the host keeps the pending operations, now
// headed by the restore, which takes the half-made environment off.
TEST_F(ZvrInstallReboot, AFailedHandOverLeavesThePendingOperationsOnTheHost) {
  const std::string image = MakeDisk("disk.img");
  vxtest::WriteFileBytes(dir_ / "blocker", std::string("x"));
  Sh("mmd -i '" + Vol(image) + "' ::/zvr_inst ::/zvr_inst/zvr && mcopy -i '" + Vol(image) + "' '" +
     (dir_ / "blocker") + "' ::/zvr_inst/zvr/linux");
  PendingOperations();
  EXPECT_NE(InstallReboot(image), JRV_OK);
  const std::vector<uint8_t> log = vxtest::ReadFileBytes(HostLog());
  const std::vector<Record_> records = Records(std::string(log.begin(), log.end()));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].code, static_cast<uint32_t>(ActCode::zvrRestoreFiles));
  EXPECT_EQ(records[1].payload, pending_);
  EXPECT_FALSE(bootman::HasBootManager(vxscan::ReadAt(image, 0, 512).data()));
  ExpectSoundVolume(image);

  // Out of the way, the hand-over started again carries one restore.
  Sh("mdel -i '" + Vol(image) + "' ::/zvr_inst/zvr/linux");
  ASSERT_EQ(InstallReboot(image), JRV_OK);
  JudgeHandedOver(image);
}

// Crash test: the hand-over cut after each write and started again ends
// with the whole hand-over; until it completes the host keeps the log.
class ZvrInstallRebootCut : public ZvrInstallReboot {
 protected:
  void Points(bool every) {
    CutEachWrite(MakeDisk("disk.img"), every, [this](const std::string& image) {
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kStart, kSectors));
      ASSERT_EQ(InstallReboot(image), JRV_OK);
      JudgeHandedOver(image);
    });
  }
};

TEST_F(ZvrInstallRebootCut, ACutAtSampledWritesEndsHandedOverWhenStartedAgain) { Points(false); }
TEST_F(ZvrInstallRebootCut, ACutAtEveryWriteEndsHandedOverWhenStartedAgain) { Points(true); }

// The reboot scenario on a Mac's GPT disk (64 MiB): the EFI partition at
// 40, the Windows FAT32 volume that takes the environment, the Mac volume
// to the last usable sector. The image carries the real GPT boot code and
// the boot manager's state block as "bm_hide". The disk starts the
// environment once through a hybrid MBR, the GPT hidden meanwhile; the
// environment's first act, the restore at the head of the handed-over
// log, gives the disk back as sgdisk knew it.
class ZvrInstallGpt : public ZvrInstallReboot {
 protected:
  static constexpr const char* kGptBootCode = "/usr/lib/syslinux/mbr/gptmbr.bin";
  static constexpr uint64_t kDiskSectors = 131072;

  void SetUp() override {
    ZvrInstallReboot::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sgdisk", "sfdisk");
    const std::vector<uint8_t> code = vxtest::ReadFileBytes(kGptBootCode);
    if (code.size() != 440) VX_MISSING() << kGptBootCode << " (syslinux-common) is not installed";
    gptmbr_.assign(code.begin(), code.end());
    const vxzvr::Bytes state = vxzvr::StateBlock();
    iso_ = MakeEnvIso(dir_ / "gpt", {{"/zvr/gptmbr.bin", gptmbr_},
                                     {"/zvr/bm_hide", std::string(state.begin(), state.end())}});
  }

  std::string MakeGptDisk(const std::string& name) {
    std::string image = dir_ / name;
    int st = 0;
    const std::string out =
        Sh("rm -f '" + image + "' && truncate -s " + std::to_string(kDiskSectors * 512) + " '" +
               image + "' && sgdisk -a 8 -n 1:40:2047 -t 1:ef00 -c 1:EFI -n 2:" +
               std::to_string(kStart) + ":" + std::to_string(kStart + kSectors - 1) +
               " -t 2:0700 -c 2:BOOTCAMP -n 3:0:0 -t 3:af00 -c 3:Mac '" + image +
               "' && mkfs.fat -F 32 -s 1 -n WINDOWS --offset " + std::to_string(kStart) + " '" +
               image + "' " + std::to_string(kSectors / 2),
           &st);
    EXPECT_EQ(st, 0) << out;
    // The disk signature Windows gives the disk it is installed on (the
    // installation refuses a disk that lacks one).
    std::vector<uint8_t> signature(4);
    le::put<uint32_t>(signature.data(), vxzvr::kSignature);
    EXPECT_TRUE(vxtest::WriteFileBytesAt(image, 440, signature.data(), signature.size()));
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    table_ = GptTable(image);
    sector0_ = vxscan::ReadAt(image, 0, 512);
    return image;
  }

  // "sgdisk -p" without its first line, which names the file.
  static std::string GptTable(const std::string& image) {
    const std::string text = Sh("sgdisk -p '" + image + "'");
    return text.substr(text.find('\n') + 1);
  }

  // The first sector of a file on the volume as mtype reads it.
  std::string FileHead(const std::string& image, const std::string& path) {
    return Type(image, path).substr(0, 512);
  }

  // Set to start the environment once: the GPT boot code in sector 0 with
  // the sectors of the environment's files, the volume the only active
  // entry beside the protective one, the state block asking for the
  // environment, both GPT headers hidden; the environment's files and the
  // log with it on the volume.
  void JudgeStartsOnce(const std::string& image) {
    ExpectSoundVolume(image);
    // sgdisk reads the hybrid MBR alone while the headers are hidden.
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    EXPECT_TRUE(Type(image, "/etc/zvrlin") == kernel_) << "the kernel";
    EXPECT_EQ(Type(image, "/zvr_inst/zvr/gptmbr.bin"), gptmbr_);
    EXPECT_EQ(Type(image, "/etc/lilo.con").rfind("halvern_jboot\nimage=/etc/zvrlin\n", 0), 0u);
    const std::vector<Record_> records = Records(Type(image, "/zvr_inst/zvr/linux/restart.log"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, static_cast<uint32_t>(ActCode::zvrRestoreFiles));
    EXPECT_EQ(records[1].payload, pending_);
    EXPECT_FALSE(std::filesystem::exists(HostLog()));

    const std::vector<uint8_t> s0 = vxscan::ReadAt(image, 0, 512);
    ASSERT_EQ(s0.size(), 512u);
    const std::string code(s0.begin(), s0.begin() + 440);
    EXPECT_EQ(code.substr(0, 400), gptmbr_.substr(0, 400));
    EXPECT_EQ(code.substr(404, 4), gptmbr_.substr(404, 4));
    EXPECT_EQ(code.substr(416), gptmbr_.substr(416));
    EXPECT_TRUE(std::equal(s0.begin() + 440, s0.begin() + 446, sector0_.begin() + 440))
        << "disk signature";
    for (const auto& [at, path] : {std::pair<size_t, const char*>{400, "/zvr_inst/zvr/boot.com"},
                                   {408, "/zvr_inst/zvr/bm_hide"},
                                   {412, "/zvr_inst/zvr/bm_stat"}}) {
      const std::vector<uint8_t> sector =
          vxscan::ReadAt(image, le::u32(s0.data() + at) * 512ull, 512);
      const std::string head = FileHead(image, path);
      EXPECT_EQ(std::string(sector.begin(), sector.begin() + static_cast<long>(head.size())), head)
          << path;
    }
    const std::string entries = Sh("sfdisk -d -X dos '" + image +
                                   "' | grep start= | sed -e 's/^[^:]*: *//' -e 's/  */ /g'");
    EXPECT_EQ(entries, "start= 1, size= " + std::to_string(kDiskSectors - 1) +
                           ", type=ee\nstart= " + std::to_string(kStart) +
                           ", size= " + std::to_string(kSectors) + ", type=c, bootable\n");
    const std::string hide = Type(image, "/zvr_inst/zvr/bm_hide");
    ASSERT_GE(hide.size(), 16u);
    const auto* h = reinterpret_cast<const uint8_t*>(hide.data());
    EXPECT_EQ(le::u32(h), bootman::kStateMagic);
    EXPECT_EQ(le::u16(h + bootman::kStateStartMode), 1u) << "start the environment";
    EXPECT_EQ(le::u16(h + bootman::kStatePrevStartMode), 0xFFFFu) << "the start mode it had";
    for (uint64_t header : {uint64_t{1}, kDiskSectors - 1}) {
      const std::vector<uint8_t> sig = vxscan::ReadAt(image, header * 512, 8);
      EXPECT_EQ(std::string(sig.begin(), sig.end()), "TWL PART") << header;
    }
  }

  // After that start: the disk as sgdisk knew it, sector 0 whole, the
  // environment gone from a sound volume.
  void JudgeGivenBack(const std::string& image) {
    std::string text;
    EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
    EXPECT_EQ(GptTable(image), table_);
    EXPECT_EQ(vxscan::ReadAt(image, 0, 512), sector0_);
    int st = 0;
    Type(image, "/etc/zvrlin", &st);
    EXPECT_NE(st, 0) << "the environment's kernel left behind";
    ExpectSoundVolume(image);
  }

  std::string gptmbr_;
  std::vector<uint8_t> sector0_;
};

TEST_F(ZvrInstallGpt, TheEnvironmentStartsOnceAndGivesTheDiskBack) {
  const std::string image = MakeGptDisk("mac.img");
  PendingOperations();
  ASSERT_EQ(InstallReboot(image), JRV_OK);
  JudgeStartsOnce(image);
  StartOnce(image);
  JudgeGivenBack(image);
}

// Crash test: the installation on the GPT disk cut after each write and
// started again as a user would; the cut disk is one sgdisk accepts, the
// host keeps the pending operations until the volume holds them, and the
// run started again sets the one-time start up whole, which the
// environment's restore takes off again.
class ZvrInstallGptCut : public ZvrInstallGpt {
 protected:
  void Points(bool every) {
    CutEachWrite(MakeGptDisk("mac.img"), every, [this](const std::string& image) {
      // The one-time start's own three writes (sector 0, then each GPT
      // header hidden) leave the hybrid entry beside a protective entry
      // over the whole disk and one header still valid, which sgdisk
      // flags until the last of them; the run started again ends them.
      // Every other cut leaves a disk sgdisk accepts.
      const std::vector<uint8_t> s0 = vxscan::ReadAt(image, 0, 512);
      const bool startBeingSet =
          std::string(s0.begin(), s0.begin() + 400) == gptmbr_.substr(0, 400);
      std::string text;
      if (!startBeingSet) {
        EXPECT_TRUE(vxcommit::SgdiskClean(image, &text)) << text;
      }
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kStart, kSectors));
      ASSERT_EQ(InstallReboot(image), JRV_OK);
      JudgeStartsOnce(image);
      StartOnce(image);
      JudgeGivenBack(image);
    });
  }
};

TEST_F(ZvrInstallGptCut, ACutAtSampledWritesEndsStartingOnceWhenStartedAgain) { Points(false); }
TEST_F(ZvrInstallGptCut, ACutAtEveryWriteEndsStartingOnceWhenStartedAgain) { Points(true); }

// What the host is shown of an action, in order: the range each coming
// percent fills as the status callback is told it (status 21 its start,
// 37 its end), the operation's percents through the progress table that
// stubAct registered, and the text lines.
class HostProgress {
 public:
  struct Event {
    char kind;  // 'R' a range, 'P' a percent, 'T' a line, 'O' the run's operation
    float start = 0, end = 0;
    std::string line;
  };

  HostProgress() : savedTable_(g_progressFuncs), savedPutStat_(PutStat) {
    events_.clear();
    chained_ = PutStat;
    PutStat = [](uint32_t code, void* data) -> int32_t {
      if ((code == 21 || code == 37) && data) {
        float value = 0;
        std::memcpy(&value, data, sizeof value);
        // 37 completes the range that 21 began.
        if (code == 21) events_.push_back({'R', value, -1.0f, {}});
        if (code == 37) {
          if (events_.empty() || events_.back().kind != 'R' || events_.back().end >= 0)
            events_.push_back({'R', -1.0f, value, {}});
          else
            events_.back().end = value;
        }
      }
      return chained_(code, data);
    };
    PROGRESS_FUNCTIONS mine{};
    mine.Open = [](_PROGRESS_OPERATION_LIST* list, void**) -> uint32_t {
      // The record is 16 bytes long for its one code.
      for (uint32_t i = 0; i < static_cast<uint32_t>(list->count) && ProgressListHolds(list, i);
           ++i)
        events_.push_back({'O', 0, 0, std::to_string(ProgressListCode(list, i))});
      return 0;
    };
    mine.SetPercent = [](void*, uint32_t kind, uint32_t percent) -> uint32_t {
      if (kind == PROGRESS_KIND_OPERATION)
        events_.push_back({'P', static_cast<float>(percent), static_cast<float>(percent), {}});
      return 0;
    };
    mine.Teletype = [](void*, uint32_t, uint32_t, const char* text, int32_t) -> uint32_t {
      events_.push_back({'T', 0, 0, text ? text : ""});
      return 0;
    };
    EXPECT_EQ(stubAct(0, static_cast<uint32_t>(ActCode::setProgressFunc), &mine, sizeof mine), 0u);
  }
  ~HostProgress() {
    PutStat = savedPutStat_;
    g_progressFuncs = savedTable_;
  }
  HostProgress(const HostProgress&) = delete;
  HostProgress& operator=(const HostProgress&) = delete;

  static const std::vector<Event>& Events() { return events_; }
  // The text lines ('T') or the operations of the runs opened ('O').
  static std::vector<std::string> Lines(char kind = 'T') {
    std::vector<std::string> out;
    for (const Event& e : events_)
      if (e.kind == kind) out.push_back(e.line);
    return out;
  }

  // Every copy shown announces 0 to 100 before its first percent and 100
  // to 100 once done; its percents climb within the range. The percents of
  // each copy, in order.
  static std::vector<std::vector<float>> Copies() {
    std::vector<std::vector<float>> copies;
    bool open = false;
    float closedAt = -1;
    for (const Event& e : events_) {
      if (e.kind == 'R') {
        const bool opening = e.start == 0 && e.end == 100;
        const bool closing = e.start == 100 && e.end == 100;
        EXPECT_TRUE(opening || closing) << "range " << e.start << " to " << e.end;
        EXPECT_NE(open, opening) << (open ? "a range opened inside a copy" : "closed twice");
        open = opening;
        if (opening) copies.emplace_back();
        closedAt = closing ? 100 : -1;
      } else if (e.kind == 'P') {
        if (open) {
          EXPECT_GE(e.start, 0.0f);
          EXPECT_LE(e.start, 100.0f);
          if (!copies.back().empty()) {
            EXPECT_GE(e.start, copies.back().back()) << "percent went back";
          }
          copies.back().push_back(e.start);
        } else {
          EXPECT_EQ(e.start, closedAt) << "a percent outside any announced range";
        }
      }
    }
    EXPECT_FALSE(open) << "the last copy's range was never closed";
    return copies;
  }

 private:
  static inline std::vector<Event> events_;
  static inline PUTSTAT_PROC chained_ = nullptr;
  PROGRESS_FUNCTIONS savedTable_;
  PUTSTAT_PROC savedPutStat_;
};

// The reboot scenario runs at once with a progress run of its own: the
// host sees the installation's line, then each file copied into place
// announce its range and climb through it (the kernel, of three pieces,
// at 0, 40 and 80 percent), the configuration last. Preparing alone copies
// nothing that shows.
TEST_F(ZvrInstallReboot, EachInstalledCopyShowsItsRangeOnTheHostsProgress) {
  const std::vector<uint8_t> pattern = vxtest::PatternBytes(5u << 20, 7);
  kernel_.assign(pattern.begin(), pattern.end());
  iso_ = MakeEnvIso(dir_ / "big", {{"/vmlinuzp", kernel_}});
  const std::string image = MakeDisk("disk.img");
  PendingOperations();
  {
    HostProgress host;
    ASSERT_EQ(InstallReboot(image), JRV_OK);
    EXPECT_EQ(HostProgress::Lines('O'), std::vector<std::string>{"780"}) << "a run of its own";
    EXPECT_EQ(g_pOperStat, nullptr);
    const std::vector<std::string> lines = HostProgress::Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), getMessage(738));
    std::vector<std::vector<float>> copies = HostProgress::Copies();
    // The run opens at 0; the kernel's first piece sends that 0 again only
    // when a second has passed since.
    if (!copies.empty() && !copies[0].empty() && copies[0][0] == 0)
      copies[0].erase(copies[0].begin());
    const std::vector<std::vector<float>> want = {{40, 80}, {0}, {0}};
    EXPECT_EQ(copies, want) << "zvrlin, zvrrd.gz, lilo.conf";
  }
  JudgeHandedOver(image);

  PendingOperations();
  HostProgress host;
  Scan({image}, false);
  auto o = Record();
  o->zvr_os_type = ZVR_OS_LINUX;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Act(ActCode::zvrPrepareFiles, man_, o.get(), sizeof *o), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_TRUE(HostProgress::Copies().empty());
}

// A prepared file of the DOS kind gone when it is to be installed: the
// host is told which, the other files still go into place showing their
// ranges, and the action fails.
TEST_F(ZvrInstall, AMissingPreparedFileIsNamedToTheHost) {
  iso_ = MakeEnvIso(dir_ / "nodos", {{"/dos.img", std::nullopt}});
  const std::string image = MakeDisk("disk.img");
  Scan({image}, false);
  auto o = Record();
  o->zvr_os_type = ZVR_OS_DOS;
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(ActCode::zvrPrepareFiles, man_, o.get(), sizeof *o), JRV_OK);
  {
    HostProgress host;
    COperStatistic run;  // the apply of a step makes one
    run.Create(&g_progressFuncs);
    uint32_t list[4] = {sizeof list, 1, static_cast<uint32_t>(ActCode::zvrInstallFiles), 0};
    ASSERT_EQ(run.SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list)), 0u);
    run.Open();
    EXPECT_EQ(Act(ActCode::zvrInstallFiles, man_, o.get(), sizeof *o), JRV_E_FILE_IO);
    run.Close();
    char want[256];
    std::snprintf(want, sizeof want, getMessage(1040), "Dos", "dos.img");
    EXPECT_EQ(HostProgress::Lines(), std::vector<std::string>{want});
    EXPECT_EQ(HostProgress::Copies().size(), 4u) << "the three plug-in files and zvrdisk";
  }
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Type(image, "/etc/zvrdisk"), "content of /memdisk\n");
  int st = 0;
  Type(image, "/etc/zvr.img", &st);
  EXPECT_NE(st, 0);
  ExpectSoundVolume(image);
}

TEST_F(ZvrInstall, AnActiveFat32VolumeGetsTheEnvironmentAndTheBootManager) {
  const std::string image = MakeDisk("disk.img");
  const std::vector<uint8_t> before = vxscan::ReadAt(image, 0, 63 * 512);
  Install(image, -1);
  JudgeInstalled(image, before);

  // The questions now find it: Linux, offered at every start.
  Scan({image}, false);
  auto o = Record();
  o->zvr_os_type = 0;
  ASSERT_EQ(Act(ActCode::isRecoveryEnvironmentInstalled, man_, o.get(), sizeof *o), JRV_OK);
  EXPECT_EQ(uint32_t{o->zvr_env_installed}, 1u);
  EXPECT_EQ(uint32_t{o->zvr_os_type}, uint32_t{ZVR_OS_LINUX});
  EXPECT_EQ(uint32_t{o->zvr_scenario_type}, uint32_t{ZVR_SCENARIO_BOOT});
  Close();

  // A second installation keeps the ".zvr" copies and the first saved
  // sectors, which now go to "oldmbrs.zvr".
  const std::vector<uint8_t> installed = vxscan::ReadAt(image, 0, 63 * 512);
  Install(image, -1);
  EXPECT_EQ(Type(image, "/etc/lilo.zvr"), kForeignLilo);
  const std::string first = Type(image, "/zvr/oldmbrs.zvr");
  ASSERT_EQ(first.size(), 4u + 63 * 512);
  EXPECT_EQ(std::memcmp(first.data() + 4, before.data(), 63 * 512), 0);
  const std::string latest = Type(image, "/zvr/oldmbrs.bin");
  ASSERT_EQ(latest.size(), 4u + 63 * 512);
  EXPECT_EQ(std::memcmp(latest.data() + 4, installed.data(), 512), 0);
  ExpectSoundVolume(image);
}

// The three steps one by one for the DOS kind and for both kinds: the
// files of the kind at the root, the configuration naming what was
// installed (both entries without the marker line), nothing of the other
// kind.
TEST_F(ZvrInstall, EachKindInstallsItsOwnFilesAndEntries) {
  struct Case {
    uint32_t os;
    const char* head;
    std::vector<const char*> present, absent;
  } cases[] = {
      {ZVR_OS_DOS,
       "halvern_jboot\nimage=/etc/zvrdisk\n",
       {"/etc/zvrdisk", "/etc/zvr.img", "/zvr_inst/zvr/dos/local.zip"},
       {"/etc/zvrlin"}},
      {ZVR_OS_ALL,
       "image=/etc/zvrlin\n",
       {"/etc/zvrdisk", "/etc/zvr.img", "/etc/zvrlin", "/etc/zvrrd.gz"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.os);
    const std::string image = MakeDisk("disk.img");
    Scan({image}, false);
    auto o = Record();
    o->zvr_os_type = c.os;
    CBaseObj::m_writeEnable = 1;
    for (ActCode code :
         {ActCode::zvrPrepareFiles, ActCode::zvrInstallFiles, ActCode::zvrInstallConfigBM})
      EXPECT_EQ(Act(code, man_, o.get(), sizeof *o), JRV_OK) << static_cast<int>(code);
    CBaseObj::m_writeEnable = 0;
    Close();
    const std::string conf = Type(image, "/etc/lilo.con");
    EXPECT_EQ(conf.rfind(c.head, 0), 0u) << conf.substr(0, 200);
    EXPECT_EQ(conf.find("\n\n\n"), std::string::npos) << "one empty line at most";
    for (const char* f : c.present) EXPECT_EQ(Type(image, f).rfind("content of", 0), 0u) << f;
    for (const char* f : c.absent) {
      int st = 0;
      Type(image, f, &st);
      EXPECT_NE(st, 0) << f;
    }
    ExpectSoundVolume(image);
  }
}

// The volume as mtools reads it: every path with its attributes, and
// every file's content.
std::string TreeDigest(const std::string& image) {
  std::string digest = Sh("mattrib -i '" + Vol(image) + "' -/ ::/ 2>&1 | sort");
  const std::string paths = Sh("mdir -i '" + Vol(image) + "' -/ -b ::/ 2>/dev/null | sort");
  for (size_t at = 0, end; (end = paths.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string path = paths.substr(at, end - at);
    if (path.empty() || path.back() == '/') continue;
    digest += path + " " + Sh("mtype -i '" + Vol(image) + "' '" + path + "' | md5sum") + "\n";
  }
  return digest;
}

// An installation and its removal with the folder the installation
// reports leave the volume as it was: the user's own files (a kernel
// under the environment's name among them) back, nothing of the
// environment behind, the first track as before.
TEST_F(ZvrInstall, TheRemovalLeavesTheVolumeAsBeforeTheInstallation) {
  const std::string image = MakeDisk("disk.img");
  int st = 0;
  const std::string own = dir_ / "own";
  vxtest::WriteFileBytes(own, std::string("the user's own kernel\n"));
  const std::string out =
      Sh("mcopy -i '" + Vol(image) + "' '" + own + "' ::/etc/zvrlin && mmd -i '" + Vol(image) +
             "' ::/user && mcopy -i '" + Vol(image) + "' '" + own + "' ::/user/notes.txt",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::string tree = TreeDigest(image);
  const std::vector<uint8_t> before = vxscan::ReadAt(image, 0, 63 * 512);
  Install(image, -1);
  EXPECT_EQ(Type(image, "/etc/zvrlin.zvr"), "the user's own kernel\n")
      << "the installation keeps what it replaces";

  Scan({image}, false);
  auto o = Record();
  ASSERT_TRUE(ZvrSetPathText(o->zvr_install_dir, "/zvr_inst"));
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Act(ActCode::zvrRestoreFiles, man_, o.get(), sizeof *o), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(TreeDigest(image), tree);
  EXPECT_EQ(vxscan::ReadAt(image, 0, 63 * 512), before);
  ExpectSoundVolume(image);
}

// An installation over an earlier one of another kind takes the earlier
// one off first: nothing of the DOS kind stays beside the Linux kind, and
// the disk's sectors from before the first installation stay saved.
TEST_F(ZvrInstall, AnEarlierKindIsTakenOffBeforeTheInstallation) {
  const std::string image = MakeDisk("disk.img");
  const std::vector<uint8_t> before = vxscan::ReadAt(image, 0, 63 * 512);
  Scan({image}, false);
  auto o = Record();
  o->zvr_os_type = ZVR_OS_DOS;
  CBaseObj::m_writeEnable = 1;
  for (ActCode code :
       {ActCode::zvrPrepareFiles, ActCode::zvrInstallFiles, ActCode::zvrInstallConfigBM})
    ASSERT_EQ(Act(code, man_, o.get(), sizeof *o), JRV_OK) << static_cast<int>(code);
  CBaseObj::m_writeEnable = 0;
  Close();
  ASSERT_EQ(Type(image, "/etc/zvr.img").rfind("content of", 0), 0u);

  Install(image, -1);
  JudgeInstalled(image, before);
  for (const char* f : {"/etc/zvr.img", "/zvr_inst/zvr/dos/local.zip", "/zvr_inst/etc/dos.img"}) {
    int st = 0;
    Type(image, f, &st);
    EXPECT_NE(st, 0) << f;
  }
}

// Formatting the hidden backup partition that carries the environment as
// that partition again: the environment goes before the format and comes
// back onto the new NTFS volume, with the caller's options, started by
// the boot manager as before.
TEST_F(ZvrInstall, AReformattedBackupPartitionGetsItsEnvironmentBack) {
  VX_NEED_TOOLS("ntfscat", "ntfsfix", "ntfsls");
  // The backup partition's boot sector hides its kind under a name of its
  // own (on by default): the environment still goes onto its volume.
  const bool signature = EngineSettings::m_Layout.flag(LF_BKFS_SIGNATURE);
  EngineSettings::m_Layout.setFlag(LF_BKFS_SIGNATURE, true);
  struct Restore {
    bool on;
    ~Restore() { EngineSettings::m_Layout.setFlag(LF_BKFS_SIGNATURE, on); }
  } restore{signature};
  const std::string image = MakeDisk("kist.img", false);
  Sh("sfdisk -q --part-type '" + image + "' 1 bc");
  table_ = Sh("sfdisk -d '" + image + "'");
  // Installed with start values of its own: a wait and a message.
  Scan({image}, false);
  auto first = Record();
  first->useAltPrms = 1;
  first->AltParams.AltSec = 7;
  std::strcpy(first->AltParams.AltMes, "Press F9 to recover");
  CBaseObj::m_writeEnable = 1;
  ASSERT_EQ(Act(ActCode::installRecoveryResource, man_, first.get(), sizeof *first), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();

  Scan({image}, false);
  CPartition* kist = Disk(0)->GetPartByStart(kStart);
  ASSERT_TRUE(kist && CPartition::IsBackupKist(kist));
  auto block = std::make_unique<_FORMAT_PARTITION_INFO>();
  std::memset(block.get(), 0, sizeof *block);
  block->handle = HandleOf(kist);
  block->fsType = kFsTypeBackupKist;
  auto* options = reinterpret_cast<__ZVR_OPTIONS*>(block->zvrOptions);
  ASSERT_TRUE(ZvrSetPathText(options->zvr_source_iso, iso_));
  CBaseObj::m_writeEnable = 1;
  const JRV_STATUS rc = actdispatch::FindHandler(static_cast<int32_t>(ActCode::formatPartition))(
      man_, block.get(), sizeof *block, nullptr);
  CBaseObj::m_writeEnable = 0;
  Close();
  ASSERT_EQ(rc, JRV_OK);

  EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table_);
  const std::vector<uint8_t> boot = vxscan::ReadAt(image, kStart * 512, 512);
  ASSERT_EQ(boot.size(), 512u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data()) + 3, 8), "BKFS    ");
  const std::string volume = dir_ / "kist.ntfs";
  ASSERT_TRUE(vxtest::ExtractRange(image, kStart * 512, kSectors * 512, volume));
  // The outside tools read NTFS only under its own name, and compare the
  // boot sector with its copy at the end (which kept the NTFS name) to the
  // byte: the name and its sum as the copy has them.
  Sh("printf 'NTFS    ' | dd of='" + volume + "' bs=1 seek=3 conv=notrunc status=none");
  Sh("dd if='" + volume + "' of='" + volume + "' bs=1 skip=" +
     std::to_string((kSectors - 1) * 512 + 80) + " seek=80 count=4 conv=notrunc status=none");
  int st = 0;
  const std::string check = Sh("ntfsfix -n '" + volume + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << check;
  EXPECT_EQ(Sh("ntfscat '" + volume + "' /etc/zvrlin"), "content of /vmlinuzp\n");
  EXPECT_EQ(Sh("ntfscat '" + volume + "' /etc/lilo.conf"), Golden() + std::string(16, '\0'));
  EXPECT_NE(Sh("ntfsls -p /zvr_inst/zvr '" + volume + "'").find("mbr.com"), std::string::npos);
  const std::vector<uint8_t> head = vxscan::ReadAt(image, 0, 63 * 512);
  ASSERT_EQ(head.size(), 63u * 512);
  EXPECT_TRUE(bootman::HasBootManager(head.data()));
  EXPECT_EQ(le::u16(head.data() + 58 * 512 + bootman::kStateStartMode), 2u);

  // The start values came back with it.
  Scan({image}, true);
  auto question = Record();
  ASSERT_EQ(Act(ActCode::isRecoveryEnvironmentInstalled, man_, question.get(), sizeof *question),
            JRV_OK);
  EXPECT_EQ(uint32_t{question->zvr_env_installed}, 1u);
  EXPECT_EQ(uint32_t{question->useAltPrms}, 1u);
  EXPECT_EQ(uint32_t{question->AltParams.AltSec}, 7u);
  EXPECT_STREQ(question->AltParams.AltMes, "Press F9 to recover");
  Close();
}

// WinPE in place of the environment: an image with WinPE's tree and the
// boot manager's files and none of the environment's own, a disk whose
// active volume starts Windows and whose second volume takes WinPE.
constexpr uint64_t kPeStart = 63488, kPeSectors = 67584;

std::string PeVol(const std::string& image) {
  return image + "@@" + std::to_string(kPeStart * 512);
}

class ZvrInstallWinPe : public ZvrInstall {
 protected:
  void SetUp() override {
    ZvrInstall::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string src = dir_ / "pe";
    for (const char* d : {"/I386/SYSTEM32", "/BZ1987"})
      std::filesystem::create_directories(src + d);
    std::string mbr(512, '\x11'), boot(8000, '\x22');
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    boot.replace(100, 8, "AlT_sIgN");
    vxtest::WriteFileBytes(src + "/BZ1987/mbr.com", mbr);
    vxtest::WriteFileBytes(src + "/BZ1987/boot.com", boot);
    for (const char* f : {"/I386/NTDETECT.COM", "/I386/SETUPLDR.BIN", "/I386/SYSTEM32/SMSS.EXE"})
      vxtest::WriteFileBytes(src + f, std::string("content of ") + f + "\n");
    peIso_ = dir_ / "pe.iso";
    int st = 0;
    const std::string out =
        Sh("xorriso -as mkisofs -R -quiet -o '" + peIso_ + "' '" + src + "'", &st);
    ASSERT_EQ(st, 0) << out;
  }

  std::string MakePeDisk(const std::string& name) {
    std::string image = dir_ / name;
    int st = 0;
    const std::string out =
        Sh("rm -f '" + image + "' && truncate -s 64M '" + image +
               "' && printf 'label: dos\\nlabel-id: 0x600dcafe\\nstart=2048, size=61440, type=6, "
               "bootable\\nstart=" +
               std::to_string(kPeStart) + ", size=" + std::to_string(kPeSectors) +
               ", type=6\\n' | sfdisk -q '" + image +
               "' && mkfs.fat -F 16 -n WINDOWS --offset 2048 '" + image +
               "' 30720 >/dev/null && mkfs.fat -F 16 -n PE --offset " + std::to_string(kPeStart) +
               " '" + image + "' " + std::to_string(kPeSectors / 2) + " >/dev/null",
           &st);
    EXPECT_EQ(st, 0) << out;
    table_ = Sh("sfdisk -d '" + image + "'");
    return image;
  }

  // Action 780 for Linux from the WinPE image, writes cut after the first
  // `left` (-1: none); the writes made.
  uint32_t InstallPe(const std::string& image, int64_t left, JRV_STATUS* rc,
                     __ZVR_OPTIONS* after = nullptr) {
    Scan({image}, false);
    for (auto* g : guards_) g->writesLeft = left;
    auto o = std::make_unique<__ZVR_OPTIONS>();
    std::memset(o.get(), 0, sizeof *o);
    o->zvr_scenario_type = ZVR_SCENARIO_BOOT;
    o->zvr_install_dir.kind = SFI_VOLUME_PATH;
    o->zvr_install_dir.partHandle = HandleOf(Disk(0)->GetPartByStart(kPeStart));
    EXPECT_TRUE(ZvrSetPathText(o->zvr_source_iso, peIso_));
    CBaseObj::m_writeEnable = 1;
    *rc = Act(ActCode::installRecoveryResource, man_, o.get(), sizeof *o);
    CBaseObj::m_writeEnable = 0;
    if (after) *after = *o;
    const uint32_t writes = Writes();
    Close();
    return writes;
  }

  // WinPE's loader at the root, its folder under the name the loader
  // looks for, the marker of the boot manager's target; the Windows
  // volume untouched; the boot manager in the first track.
  void JudgePe(const std::string& image, const std::vector<uint8_t>& windows) {
    auto type = [&](const char* path, int* st = nullptr) {
      int local = 0;
      return vxtest::RunShell("mtype -i '" + PeVol(image) + "' '::" + path + "' 2>/dev/null",
                              st ? st : &local);
    };
    EXPECT_EQ(type("/NTDETECT.COM"), "content of /I386/NTDETECT.COM\n");
    EXPECT_EQ(type("/NTLDR"), "content of /I386/SETUPLDR.BIN\n");
    EXPECT_EQ(type("/MININT/SYSTEM32/SMSS.EXE"), "content of /I386/SYSTEM32/SMSS.EXE\n");
    int st = 0;
    type("/TwlJBoot", &st);
    EXPECT_EQ(st, 0) << "TwlJBoot";
    type("/I386/NTDETECT.COM", &st);
    EXPECT_NE(st, 0) << "I386 renamed";
    const std::string volume = dir_ / "pe.fat";
    EXPECT_TRUE(vxtest::ExtractRange(image, kPeStart * 512, kPeSectors * 512, volume));
    const std::string out = Sh("fsck.fat -n '" + volume + "'", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(Sh("sfdisk -d '" + image + "'"), table_);
    EXPECT_EQ(vxscan::ReadAt(image, 2048 * 512, 61440 * 512) == windows, true) << "Windows volume";
    const std::vector<uint8_t> head = vxscan::ReadAt(image, 0, 512);
    ASSERT_EQ(head.size(), 512u);
    EXPECT_TRUE(bootman::HasBootManager(head.data()));
  }

  std::string peIso_;
};

TEST_F(ZvrInstallWinPe, AnImageWithoutTheEnvironmentFallsBackToWinPe) {
  const std::string image = MakePeDisk("pe.img");
  const std::vector<uint8_t> windows = vxscan::ReadAt(image, 2048 * 512, 61440 * 512);
  JRV_STATUS rc = 0;
  __ZVR_OPTIONS after;
  InstallPe(image, -1, &rc, &after);
  ASSERT_EQ(rc, JRV_OK);
  EXPECT_EQ(uint32_t{after.zvr_os_type}, uint32_t{ZVR_OS_WINPE});
  EXPECT_EQ(ZvrPathText(after.zvr_install_dir), "");
  JudgePe(image, windows);
  // Installed again over itself: one tree, under the loader's name.
  InstallPe(image, -1, &rc);
  ASSERT_EQ(rc, JRV_OK);
  JudgePe(image, windows);

  // The question finds WinPE there.
  Scan({image}, true);
  after.zvr_os_type = 0;
  after.zvr_install_dir.partHandle = HandleOf(Disk(0)->GetPartByStart(kPeStart));
  ASSERT_EQ(Act(ActCode::isRecoveryEnvironmentInstalled, man_, &after, sizeof after), JRV_OK);
  EXPECT_EQ(uint32_t{after.zvr_env_installed}, 1u);
  EXPECT_EQ(uint32_t{after.zvr_os_type}, uint32_t{ZVR_OS_WINPE});
  Close();
}

// Crash test: the fallback cut after each write, started again as a user
// would, ends with WinPE installed whole.
class ZvrInstallWinPeCut : public ZvrInstallWinPe {
 protected:
  void Points(bool every) {
    const std::string image = MakePeDisk("pe.img");
    const std::string fresh = dir_ / "fresh.img";
    Sh("cp --sparse=always '" + image + "' '" + fresh + "'");
    const std::string restore = "cp --sparse=always '" + fresh + "' '" + image + "'";
    const std::vector<uint8_t> windows = vxscan::ReadAt(image, 2048 * 512, 61440 * 512);
    const std::vector<uint8_t> before = vxscan::ReadAt(image, 0, 512);
    JRV_STATUS rc = 0;
    const uint32_t total = InstallPe(image, -1, &rc);
    ASSERT_EQ(rc, JRV_OK);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      Sh(restore);
      InstallPe(image, k, &rc);
      const std::vector<uint8_t> head = vxscan::ReadAt(image, 0, 512);
      if (!bootman::HasBootManager(head.data())) {
        EXPECT_EQ(head, before) << "sector 0 half made";
      }
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kPeStart, kPeSectors));
      InstallPe(image, -1, &rc);
      ASSERT_EQ(rc, JRV_OK);
      JudgePe(image, windows);
      if (HasFailure()) return;
    }
  }
};

TEST_F(ZvrInstallWinPeCut, ACutAtSampledWritesEndsInstalledWhenStartedAgain) { Points(false); }
TEST_F(ZvrInstallWinPeCut, ACutAtEveryWriteEndsInstalledWhenStartedAgain) { Points(true); }

// A disk without an active partition gives the boot manager nothing to
// start: the boot manager's action refuses it before writing anything.
TEST_F(ZvrInstall, ADiskWithoutAnActivePartitionIsRefusedUnwritten) {
  const std::string image = MakeDisk("disk.img");
  Sh("printf '\\000' | dd of='" + image + "' bs=1 seek=446 conv=notrunc status=none");
  ASSERT_EQ(Sh("sfdisk -d '" + image + "'").find("bootable"), std::string::npos);
  const std::string sum = Sh("b2sum < '" + image + "'");
  Scan({image}, false);
  auto o = Record();
  o->zvr_os_type = ZVR_OS_LINUX;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(Act(ActCode::zvrInstallConfigBM, man_, o.get(), sizeof *o),
            JRV_E_ZVR_NO_ACTIVE_PARTITION);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Sh("b2sum < '" + image + "'"), sum);
}

// While writing is off, as in a step only being recorded, every
// installing action checks and completes the caller's record and leaves
// every byte of the disk as it was.
TEST_F(ZvrInstall, WithWritingOffTheActionsOnlyCheck) {
  const std::string image = MakeDisk("disk.img");
  const std::string sum = vxscan::Trim(Sh("b2sum '" + image + "' | cut -d' ' -f1"));
  Scan({image}, true);
  for (ActCode code : {ActCode::zvrPrepareFiles, ActCode::zvrInstallFiles,
                       ActCode::zvrInstallConfigBM, ActCode::installRecoveryResource}) {
    SCOPED_TRACE(static_cast<int>(code));
    auto o = Record();
    EXPECT_EQ(Act(code, man_, o.get(), sizeof *o), JRV_OK);
    EXPECT_EQ(ZvrPathText(o->zvr_install_dir), "/zvr_inst");
    EXPECT_EQ(Act(code, man_, o.get(), sizeof *o - 1), JRV_E_PARAM_TOO_SMALL);
    // A host folder is no install location, whatever the step.
    o->zvr_install_dir.kind = SFI_HOST_PATH;
    o->zvr_install_dir.partHandle = 0;
    EXPECT_EQ(Act(code, man_, o.get(), sizeof *o), JRV_E_INVALID_PATH);
  }
  Close();
  EXPECT_EQ(vxscan::Trim(Sh("b2sum '" + image + "' | cut -d' ' -f1")), sum);
}

// An action marked to run at once does so while writing is off, and
// leaves writing off and no progress object of its own behind.
TEST_F(ZvrInstall, AnInstallationMarkedToRunAtOnceWritesInsideARecordingStep) {
  const std::string image = MakeDisk("disk.img");
  Scan({image}, false);
  ASSERT_EQ(g_pOperStat, nullptr);
  auto o = Record();
  o->zvr_flags = 1;
  EXPECT_EQ(Act(ActCode::installRecoveryResource, man_, o.get(), sizeof *o), JRV_OK);
  EXPECT_EQ(CBaseObj::IsWriteEnable(), 0);
  EXPECT_EQ(g_pOperStat, nullptr);
  Close();
  EXPECT_EQ(Type(image, "/etc/zvrlin"), "content of /vmlinuzp\n");
  EXPECT_TRUE(bootman::HasBootManager(vxscan::ReadAt(image, 0, 512).data()));
}

TEST_F(ZvrInstall, TheQuestionsAnswerWhatIsOnTheVolume) {
  // 782: the room each kind needs; a kind the engine lacks needs none.
  const std::string image = MakeDisk("disk.img", false);
  Scan({image}, true);
  for (auto [os, bytes] : {std::pair{3u, 136314880ull}, {1u, 31457280ull}, {7u, 0ull}}) {
    auto o = Record();
    o->zvr_os_type = os;
    ASSERT_EQ(Act(ActCode::getRecoveryEnvironmentSize, man_, o.get(), sizeof *o), JRV_OK);
    EXPECT_EQ(uint64_t{o->zvr_env_size}, bytes) << os;
  }
  auto o = Record();
  for (ActCode code :
       {ActCode::getRecoveryEnvironmentSize, ActCode::isRecoveryEnvironmentInstalled})
    EXPECT_EQ(Act(code, man_, o.get(), sizeof *o - 1), JRV_E_PARAM_TOO_SMALL);
  Close();

  // 783 on volumes mtools filled.
  struct Case {
    const char* name;
    std::vector<const char*> files;
    JRV_STATUS want;
    uint32_t installed, os;
  } cases[] = {
      {"Linux",
       {"/etc/lilo.conf", "/etc/zvrrd.gz", "/etc/zvrlin", "/zvr/oldmbrs.bin"},
       JRV_OK,
       1,
       2},
      {"WinPE", {"/etc/lilo.con", "/MININT"}, JRV_OK, 1, 4},
      {"both",
       {"/etc/lilo.con", "/etc/zvrrd.gz", "/etc/zvrlin", "/etc/zvr.img", "/etc/zvrdisk",
        "/zvr/oldmbrs.bin", "/zvr_inst/zvr/dos/common.zip", "/zvr_inst/zvr/dos/local.zip"},
       JRV_OK,
       1,
       3},
      {"DOS without its packages",
       {"/etc/lilo.con", "/etc/zvr.img", "/etc/zvrdisk", "/zvr/oldmbrs.bin",
        "/zvr_inst/zvr/dos/common.zip"},
       JRV_OK,
       0,
       9},
      {"no configuration",
       {"/etc/zvrrd.gz", "/etc/zvrlin", "/zvr/oldmbrs.bin"},
       JRV_E_FILE_IO,
       0,
       9},
      {"no saved sectors", {"/etc/lilo.con", "/etc/zvrrd.gz", "/etc/zvrlin"}, JRV_E_FILE_IO, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk = MakeDisk("q.img", false);
    vxtest::WriteFileBytes(dir_ / "any", std::string("x"));
    for (const char* f : c.files) {
      std::string folder;
      for (const auto& part : std::filesystem::path(f).parent_path().relative_path()) {
        folder += "/" + part.string();
        Sh("mmd -i '" + Vol(disk) + "' ::" + folder + " 2>/dev/null");
      }
      Sh("mcopy -i '" + Vol(disk) + "' '" + (dir_ / "any") + "' ::" + f);
    }
    Scan({disk}, true);
    auto q = Record();
    q->zvr_os_type = 9;
    EXPECT_EQ(Act(ActCode::isRecoveryEnvironmentInstalled, man_, q.get(), sizeof *q), c.want);
    EXPECT_EQ(uint32_t{q->zvr_env_installed}, c.installed);
    if (c.installed) {
      EXPECT_EQ(uint32_t{q->zvr_os_type}, c.os);
    }
    Close();
  }
}

// Inside a step the one-go action is only recorded: the caller's record
// comes back completed and not a byte of the disk changes. Applying the
// step replays the stored copy, which finds the partition again by its
// identifier, and the environment is installed.
class ZvrInstallStep : public vxstub::EngineTest {
 protected:
  void TearDown() override {
    SetBootManClock(nullptr);
    vxstub::EngineTest::TearDown();
  }
};

TEST_F(ZvrInstallStep, TheActionWaitsForTheApplyOfItsStep) {
  VX_NEED_TOOLS("xorriso", "mtype", "mmd", "mcopy", "mkfs.fat", "b2sum");
  SetBootManClock(&kFakeClock);
  vxtest::TempDir dir;
  const std::string iso = MakeEnvIso(dir.path()), image = dir / "disk.img";
  MakeEnvDisk(image, true);
  const auto sum = [&] { return Sh("b2sum '" + image + "' | cut -d' ' -f1"); };
  const std::string before = sum();
  ASSERT_EQ(Start(image), 0u);
  const uint64_t step = OpenStep();
  const uint64_t part = PartAt(Disk(0, step), kStart, step);
  ASSERT_NE(part, 0u);
  auto o = std::make_unique<__ZVR_OPTIONS>();
  std::memset(o.get(), 0, sizeof *o);
  o->zvr_install_dir.kind = SFI_VOLUME_PATH;
  o->zvr_install_dir.partHandle = part;
  const ObjID_tag id = IdOf(part, step);
  std::memcpy(&o->zvr_install_dir.partId, &id, sizeof id);
  ASSERT_TRUE(ZvrSetPathText(o->zvr_source_iso, iso));
  const uint32_t code = static_cast<uint32_t>(ActCode::installRecoveryResource);
  ASSERT_EQ(stubAct(step, code, o.get(), sizeof *o), 0u);
  EXPECT_EQ(ZvrPathText(o->zvr_install_dir), "/zvr_inst");
  EXPECT_EQ(uint32_t{o->zvr_scenario_type}, uint32_t{ZVR_SCENARIO_BOOT});
  EXPECT_EQ(uint32_t{o->zvr_os_type}, uint32_t{ZVR_OS_LINUX});
  EXPECT_EQ(sum(), before) << "only recorded";

  ASSERT_EQ(stubAct(step, static_cast<uint32_t>(ActCode::applyStep), nullptr, 0), 0u);
  stubDone();
  int st = 0;
  EXPECT_EQ(vxtest::RunShell("mtype -i '" + Vol(image) + "' ::/etc/zvrlin", &st),
            "content of /vmlinuzp\n");
  const std::vector<uint8_t> head = vxscan::ReadAt(image, 0, 512);
  ASSERT_EQ(head.size(), 512u);
  EXPECT_TRUE(bootman::HasBootManager(head.data()));
}

// Crash test: the installation cut after each write, started again as a
// user would, ends with the volume and the disk of a whole run; after the
// cut the disk starts either as before or through the complete boot
// manager, and the volume is sound or mended by fsck.fat as a user's
// check would.
class ZvrInstallCut : public ZvrInstall {
 protected:
  void Points(bool every) {
    const std::string image = MakeDisk("disk.img");
    const std::string fresh = dir_ / "fresh.img";
    Sh("cp --sparse=always '" + image + "' '" + fresh + "'");
    const std::vector<uint8_t> before = vxscan::ReadAt(image, 0, 63 * 512);
    const std::string restore = "cp --sparse=always '" + fresh + "' '" + image + "'";
    const uint32_t total = Install(image, -1);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      Sh(restore);
      Install(image, k);
      const std::vector<uint8_t> head = vxscan::ReadAt(image, 0, 512);
      if (!bootman::HasBootManager(head.data())) {
        EXPECT_EQ(std::memcmp(head.data(), before.data(), 512), 0) << "sector 0 half made";
      } else {
        const std::vector<uint8_t> state = vxscan::ReadAt(image, 58 * 512, 512);
        EXPECT_EQ(le::u32(state.data()), bootman::kStateMagic) << "boot manager without state";
      }
      // A cut in the middle of a file's allocation may leave a cluster
      // no file owns; the user's check mends it before starting again.
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kStart, kSectors));
      Install(image, -1);
      JudgeInstalled(image, before);
      if (HasFailure()) return;
    }
  }
};

TEST_F(ZvrInstallCut, ACutAtSampledWritesEndsInstalledWhenStartedAgain) { Points(false); }
TEST_F(ZvrInstallCut, ACutAtEveryWriteEndsInstalledWhenStartedAgain) { Points(true); }

}  // namespace

}  // namespace zvrinstall_test
