// SPDX-License-Identifier: GPL-2.0-or-later
// Running adaptation actions on a small NTFS volume that holds a Windows
// folder (files put with ntfscp, a SYSTEM hive made with hivex, a driver
// CAB made with gcab): files copied from the host and out of the CAB,
// renamed and deleted, hive values added, appended to and cut from. The
// outside tools judge the result: ntfscat and ntfsls the files, cabextract
// the bytes a CAB holds, hivexget and hivexsh the hive, ntfsfix -n the
// volume. Actions that name a place outside the volume change nothing.
// A run cut after any write leaves each file old or new and a hive that
// opens, and a run started again finishes the work: judged on the NTFS
// volume and on a FAT one (mtools, fsck.fat).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/boot/zvrfiles.h"
#include "engine/p2action/p2actionfile.h"
#include "engine/p2action/p2texts.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2actions.h"
#include "engine/stub1/p2v/p2cabfiles.h"
#include "engine/stub1/tests/driverquestion_host.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "polder/cnafile.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filedigest.h"
#include "testsupport/ntfsfindings.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::FileWindow;
using vxscan::Sh;
using vxtest::ShellQuote;

constexpr uint64_t kVolumeBytes = 16ull << 20;
constexpr char kHive[] = "/Windows/System32/config/SYSTEM";
constexpr WINVER_FLAGS kXp = 5 | (1u << kWinMachineShift);
// One string of the class key's filters holds a character past Latin-1.
const std::u16string kWideFilter = u"flt\u03A9";

using vxxp::MultiSz;

class P2Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsls", "ntfsfix", "mkfs.fat", "mcopy", "mtype",
                  "fsck.fat", "hivexget", "hivexsh", "hivexregedit", "gcab", "cabextract",
                  "python3");
    host_ = dir_.file("drv.sys");
    g_hostSource = host_;
    ASSERT_TRUE(vxtest::WriteFileBytes(host_, vxtest::PatternBytes(70000, 3)));
    MakeCab();
    MakeHive();
    fresh_ = dir_.file("fresh.ntfs");
    vol_ = dir_.file("win.ntfs");
    MakeVolume(fresh_);
    Restore();
    actions_ = dir_.file("actions.xml");
    ASSERT_TRUE(vxtest::WriteFileBytes(actions_, std::string_view(ActionFile())));
  }

  void MakeCab() {
    cab_ = dir_.file("driver.cab");
    const auto lsi = vxtest::PatternBytes(50000, 5), other = vxtest::PatternBytes(9000, 6);
    ASSERT_EQ(vxxp::MakeCab(dir_.file("cabsrc"), cab_,
                            {{"lsi_scsi.sys", std::string(lsi.begin(), lsi.end())},
                             {"other.sys", std::string(other.begin(), other.end())}}),
              "");
  }

  void MakeHive() {
    const std::string hives = dir_.file("hives");
    ASSERT_EQ(vxxp::MakeHives(hives, 0x11223344, 1048576, 8388608,
                              "[\\ControlSet001\\Control]\n\n[\\ControlSet001\\Control\\Class]\n\n"
                              "[\\ControlSet001\\Control\\Class\\{4D36E97B}]\n"
                              "\"UpperFilters\"=" +
                                  MultiSz({u"oldflt", kWideFilter}) + "\n\n"),
              "");
    hive_ = hives + "/SYSTEM";
  }

  // The volume: the Windows folder with the hive, the CAB, a driver to
  // rename and one to delete, and a file beside the Windows folder.
  void MakeVolume(const std::string& vol) {
    int st = 0;
    const std::string format = Fat() ? "mkfs.fat -F 16 -n WIN " : "mkntfs -F -Q -q -s 512 -c 4096 ";
    std::string out = Sh("truncate -s " + std::to_string(kVolumeBytes) + " " + ShellQuote(vol) +
                             " && " + format + ShellQuote(vol) + " 2>&1",
                         &st);
    ASSERT_EQ(st, 0) << out;
    const std::string a = dir_.file("a.sys"), keep = dir_.file("keep.txt");
    ASSERT_TRUE(vxtest::WriteFileBytes(a, std::string_view("driver a")));
    ASSERT_TRUE(vxtest::WriteFileBytes(keep, std::string_view("outside the Windows folder")));
    const std::vector<std::pair<std::string, std::string>> files = {
        {hive_, kHive},
        {cab_, "/Windows/Driver Cache/i386/driver.cab"},
        {a, "/Windows/System32/drivers/a.sys"},
        {a, "/Windows/vbox.sys"},
        {keep, "/keep.txt"},
        {keep, "/Windows/other.sys"},
    };
    {
      FileWindow window(vol, 0, kVolumeBytes);
      CNAFile* made = CreateOMVLFile(&window);
      ASSERT_NE(made, nullptr);
      for (const auto& [from, to] : files) made->MakeDirForFile(to.c_str());
      delete made;
      OMVLInformRWBlockDestroy(&window);
    }
    for (const auto& [from, to] : files) {
      out = Sh(Fat() ? "MTOOLS_SKIP_CHECK=1 mcopy -o -i " + ShellQuote(vol) + " " +
                           ShellQuote(from) + " " + ShellQuote("::" + to) + " 2>&1"
                     : "ntfscp -f " + ShellQuote(vol) + " " + ShellQuote(from) + " " +
                           ShellQuote(to) + " 2>&1",
               &st);
      ASSERT_EQ(st, 0) << to << ": " << out;
    }
  }

  void Restore() { Sh("cp --sparse=always " + ShellQuote(fresh_) + " " + ShellQuote(vol_)); }

  static std::string ActionFile(const std::string& configurations = {}) {
    return "<?xml version=\"1.0\"?>\n<adaptation><configurations>\n" +
           (configurations.empty() ? MainConfigurations() : configurations) +
           "</configurations></adaptation>\n";
  }

  static std::string Config(const std::string& body) {
    return "<configuration DeviceID=\"DEV\" os=\"xp\" model.name=\"m\">" + body +
           "</configuration>\n";
  }

  static std::string MainConfigurations() {
    return Config(
               "<FileCopy source=\"" + std::string(HostSource()) +
               "\" target=\"%windir%\\System32\\drivers\\\"/>"
               "<FileCopy source=\"%CABpath%\\lsi_scsi.sys\" "
               "target=\"%windir%\\System32\\drivers\\lsi.sys\" flags=\"0x410\"/>"
               "<FileRename source=\"a.sys\" target=\"b.sys\" dir=\"%windir%\\System32\\drivers\"/>"
               "<FileDelete source=\"%windir%\\vbox.sys\"/>") +
           Config(
               "<AddReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\Services\\lsi\" value=\"Start\" "
               "type=\"REG_DWORD\" data=\"0x3\"/>"
               "<AddReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E97B}\" "
               "value=\"UpperFilters\" type=\"REG_MULTI_SZ\" data=\"newflt\" flags=\"0x8\"/>"
               "<AddReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E97B}\" "
               "value=\"UpperFilters\" type=\"REG_MULTI_SZ\" data=\"NEWFLT\" flags=\"0x8\"/>"
               "<DelReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E97B}\" "
               "value=\"UpperFilters\" type=\"REG_MULTI_SZ\" data=\"OLDFLT\" flags=\"0x18002\"/>"
               "<DelReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\services\\mountmgr\" "
               "value=\"NoAutoMount\"/>"
               "<DelReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\Services\\absent\"/>"
               "<AddReg key=\"HKLM\\SOFTWARE\\x\" value=\"v\" type=\"REG_SZ\" data=\"d\"/>");
  }
  static const char* HostSource() { return g_hostSource.c_str(); }

  struct Outcome {
    JRV_STATUS status = 0;
    uint32_t firstError = 0;
    P2ActionTally tally;
    uint64_t writes = 0;
  };

  // The actions of `file` on the volume, writes cut after the first
  // `cut` (-1: none).
  Outcome Run(const std::string& file, int64_t cut = -1, OMVL::CRWBlock* host = nullptr) {
    Outcome o;
    FileWindow window(vol_, 0, kVolumeBytes);
    window.writesLeft = cut;
    RegFile* regFile = nullptr;
    REGNT::HREG hive = nullptr;
    EXPECT_EQ(Reg_RegInit(&regFile, &hive, &window, kHive, false), 0u);
    uint32_t controlSet = 0;
    EXPECT_EQ(P2_GetCCSetNum(hive, &controlSet), 0u);
    EXPECT_EQ(controlSet, 1u);
    PtrsList<_P2_ACTION> actions;
    _xmlDoc* doc = nullptr;
    EXPECT_EQ(P2_ParseXmlConfigFile(file.c_str(), nullptr, &doc, "DEV", &actions, kXp, nullptr,
                                    nullptr, 0),
              JRV_OK);
    P2ActionContext context;
    context.version = kXp;
    context.volume = host != nullptr ? host : &window;
    context.windowsFolder = "/Windows";
    context.cabFolder = "/Windows/Driver Cache/";
    // The host driver file lies in the folder the action file came with.
    context.driverFolder = dir_.path().c_str();
    context.hive = hive;
    context.controlSet = controlSet;
    o.status = P2_MakeActions(context, &actions, &o.firstError, &o.tally);
    Reg_RegClose(&regFile, &hive);
    actions.clear();
    P2_FreeActionDocument(doc);
    OMVLInformRWBlockDestroy(&window);
    o.writes = window.writes;
    return o;
  }

  // The volume's own tools: the NTFS ones, or mtools and fsck.fat.
  virtual bool Fat() const { return false; }
  // Whether "<name>.part" may be left beside <name> with its very bytes:
  // the rename action copies through a part file and skips the copy when
  // a cut left it whole, and the part's second name stays. So may the CAB
  // extraction's temporary file ("<name>." and six letters or digits), a
  // cut left with the new bytes or their start: only the temporary file of
  // a run's own extraction is ever removed.
  virtual bool PartTwinsLeft() const { return false; }
  static bool CabTemporaryOf(const std::string& line, std::string* name) {
    const size_t n = line.size();
    if (n < 8 || line[n - 7] != '.') return false;
    for (size_t i = n - 6; i < n; ++i)
      if (!std::islower(static_cast<unsigned char>(line[i])) &&
          !std::isdigit(static_cast<unsigned char>(line[i])))
        return false;
    *name = line.substr(0, n - 7);
    return true;
  }
  std::string WithoutPartTwins(const std::string& listed, const std::string& folder) {
    std::istringstream lines(listed);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      const size_t n = line.size();
      const bool part = n > 5 && line.compare(n - 5, 5, ".part") == 0;
      if (part && Cat(folder + line) == Cat(folder + line.substr(0, n - 5))) continue;
      std::string name;
      if (CabTemporaryOf(line, &name)) {
        const std::string left = Cat(folder + line), whole = Cat(folder + name);
        if (!whole.empty() && whole.compare(0, left.size(), left) == 0) continue;
      }
      kept += line + "\n";
    }
    return kept;
  }
  std::string Cat(const std::string& path, int* status = nullptr) {
    return Sh(Fat() ? "MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(vol_) + " " +
                          ShellQuote("::" + path) + " 2>/dev/null"
                    : "ntfscat " + ShellQuote(vol_) + " " + ShellQuote(path) + " 2>/dev/null",
              status);
  }
  bool Exists(const std::string& path) {
    int st = 0;
    Cat(path, &st);
    return st == 0;
  }
  std::string HiveCopy() {
    std::string out = dir_.file("SYSTEM.now");
    EXPECT_TRUE(vxtest::WriteFileBytes(out, std::string_view(Cat(kHive))));
    return out;
  }
  // What the volume's check finds (empty: nothing).
  std::string VolumeFindings() {
    if (!Fat()) return vxtest::NtfsFindings(vol_, nullptr) == 0 ? "" : "ntfsfix -n finds";
    int st = 0;
    const std::string said = Sh("fsck.fat -n " + ShellQuote(vol_) + " 2>&1", &st);
    return st == 0 ? "" : said;
  }
  static std::string Get(const std::string& hive, const std::string& key,
                         const std::string& value) {
    return Sh("hivexget " + ShellQuote(hive) + " " + ShellQuote(key) + " " + ShellQuote(value) +
              " 2>/dev/null");
  }
  static std::string Bytes(const std::string& path) {
    const auto b = vxtest::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
  }

  // Everything the main actions leave, judged by the outside tools.
  void JudgeDone() {
    EXPECT_EQ(VolumeFindings(), "");
    EXPECT_EQ(Cat("/Windows/System32/drivers/drv.sys"), Bytes(host_));
    EXPECT_EQ(Cat("/Windows/System32/drivers/lsi.sys"),
              Sh("cabextract -q -p -F lsi_scsi.sys " + ShellQuote(cab_)));
    if (!Fat()) {
      std::string listed =
          Sh("ntfsls " + ShellQuote(vol_) + " -p /Windows/System32/drivers 2>/dev/null");
      if (PartTwinsLeft()) listed = WithoutPartTwins(listed, "/Windows/System32/drivers/");
      EXPECT_EQ(listed, ".\n..\nb.sys\ndrv.sys\nlsi.sys\n");
    }
    EXPECT_FALSE(Exists("/Windows/System32/drivers/a.sys")) << "a.sys left";
    EXPECT_EQ(Cat("/Windows/System32/drivers/b.sys"), "driver a");
    EXPECT_FALSE(Exists("/Windows/vbox.sys")) << "vbox.sys left";
    int st = 0;
    const std::string hive = HiveCopy();
    EXPECT_EQ(Sh("printf 'cd \\\\Select\\nlsval\\n' | hivexsh " + ShellQuote(hive) +
                 " >/dev/null 2>&1; echo $?"),
              "0\n");
    EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\lsi", "Start"), "3\n");
    EXPECT_EQ(Get(hive, "\\ControlSet001\\Control\\Class\\{4D36E97B}", "UpperFilters"),
              "flt\u03A9\nnewflt\n\n");  // hivexget shows the closing empty string
    Sh("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\services\\mountmgr' NoAutoMount", &st);
    EXPECT_NE(st, 0) << "NoAutoMount left";
  }

  vxtest::TempDir dir_;
  std::string host_, cab_, hive_, fresh_, vol_, actions_;
  static std::string g_hostSource;
};
std::string P2Actions::g_hostSource;

TEST_F(P2Actions, FilesAndHiveValuesEndAsTheActionsSay) {
  const Outcome o = Run(actions_);
  EXPECT_EQ(o.status, JRV_OK);
  EXPECT_EQ(o.firstError, 0u);
  EXPECT_EQ(o.tally.failed, 0u);
  EXPECT_EQ(o.tally.skipped, 0u);
  JudgeDone();
}

TEST_F(P2Actions, ActionsThatReachOutsideTheWindowsFolderChangeNothing) {
  // Each in a group of its own, so that every one runs.
  const std::string host = HostSource();
  const std::string escapes =
      Config("<FileDelete source=\"%windir%\\..\\keep.txt\"/>") +
      Config("<FileCopy source=\"" + host + "\" target=\"%windir%\\..\\evil.sys\"/>") +
      Config("<FileCopy source=\"" + host + "\" target=\"%windir%\\C:\\evil.sys\"/>") +
      Config("<FileCopy source=\"" + host + "\" target=\"%windir%\\sys:stream\"/>") +
      Config("<FileCopy source=\"%windir%\\..\\keep.txt\" target=\"%windir%\\k.txt\"/>") +
      Config("<FileRename source=\"keep.txt\" target=\"gone.txt\" dir=\"%windir%\\..\"/>") +
      Config("<FileRename source=\"..\\keep.txt\" target=\"gone.txt\" dir=\"%windir%\\x\"/>") +
      Config(
          "<FileRename source=\"a.sys\" target=\"..\\a.sys\" "
          "dir=\"%windir%\\System32\\drivers\"/>") +
      // A file already under the new name is not replaced.
      Config("<FileRename source=\"vbox.sys\" target=\"other.sys\" dir=\"%windir%\"/>");
  // Neither the hive's root nor a whole control set is an action's key.
  const std::string roots = Config("<DelReg key=\"HKLM\\SYSTEM\\\"/>") +
                            Config("<DelReg key=\"HKLM\\SYSTEM\\CurrentControlSet\\\"/>");
  const std::string file = dir_.file("escapes.xml");
  ASSERT_TRUE(vxtest::WriteFileBytes(file, std::string_view(ActionFile(escapes + roots))));
  const std::string before = vxtest::FileDigest(vol_);
  const Outcome o = Run(file);
  EXPECT_EQ(o.status, JRV_OK);
  EXPECT_EQ(o.tally.ran, 11u);
  EXPECT_EQ(o.tally.failed, 9u);
  EXPECT_EQ(o.firstError, uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(vxtest::FileDigest(vol_), before) << "the volume was written";
  EXPECT_EQ(vxtest::NtfsFindings(vol_), 0u);
}

TEST_F(P2Actions, OnTheHostAPathThroughALinkIsRefused) {
  // The Windows folder on the host, one of its folders a link out of it.
  const std::string windows = dir_.file("host/Windows"), outside = dir_.file("outside");
  Sh("mkdir -p " + ShellQuote(windows) + " " + ShellQuote(outside) + " && ln -s " +
     ShellQuote(outside) + " " + ShellQuote(windows + "/drivers"));
  ASSERT_TRUE(vxtest::WriteFileBytes(outside + "/victim.sys", std::string_view("keep me")));
  _P2_ACTION del{};
  del.kind = P2_ACTION_FILE_DELETE;
  del.source = "%windir%\\drivers\\victim.sys";
  _P2_ACTION copy{};
  copy.kind = P2_ACTION_FILE_COPY;
  copy.source = g_hostSource.c_str();
  copy.target = "%windir%\\drivers\\new.sys";
  _P2_ACTION plain{};
  plain.kind = P2_ACTION_FILE_COPY;
  plain.source = g_hostSource.c_str();
  plain.target = "%windir%\\System32\\new.sys";
  P2ActionContext context;
  context.windowsFolder = windows.c_str();
  context.driverFolder = dir_.path().c_str();
  EXPECT_EQ(makeP2Action(del, context), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(makeP2Action(copy, context), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(Bytes(outside + "/victim.sys"), "keep me");
  EXPECT_EQ(Sh("ls " + ShellQuote(outside)), "victim.sys\n");
  // A plain folder below it is made and written.
  EXPECT_EQ(makeP2Action(plain, context), uint32_t{JRV_OK});
  EXPECT_EQ(Bytes(windows + "/System32/new.sys"), Bytes(host_));
}

// An action file is outside input: a copy's source on the host comes
// only from below the folders the adaptation was given (the driver files'
// folder, the host CAB folder), never from another host path, through
// "..", or through a link out of them.
TEST_F(P2Actions, AHostSourceComesOnlyFromTheGivenFolders) {
  const std::string windows = dir_.file("host/Windows"), drivers = dir_.file("drivers");
  const std::string cabs = dir_.file("cabs/"), secret = dir_.file("secret/key.txt");
  Sh("mkdir -p " + ShellQuote(windows) + " " + ShellQuote(drivers) + " " + ShellQuote(cabs) + " " +
     ShellQuote(dir_.file("secret")));
  ASSERT_TRUE(vxtest::WriteFileBytes(secret, std::string_view("root's secret")));
  ASSERT_TRUE(vxtest::WriteFileBytes(drivers + "/ok.sys", std::string_view("driver")));
  ASSERT_TRUE(vxtest::WriteFileBytes(cabs + "cab.sys", std::string_view("cab driver")));
  ASSERT_EQ(::symlink(secret.c_str(), (drivers + "/link.sys").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.file("secret").c_str(), (drivers + "/out").c_str()), 0);
  char hostCab[kP2CabPathBytes] = {};
  std::snprintf(hostCab, sizeof hostCab, "%s", cabs.c_str());
  const std::string up = drivers + "/../secret/key.txt", viaLink = drivers + "/out/key.txt";
  const std::string linked = drivers + "/link.sys", own = drivers + "/ok.sys";
  const std::string inCab = cabs + "cab.sys";
  struct Case {
    const char* what;
    const char* source;
    const char* infPath;
    JRV_STATUS status;
    const char* bytes;  // what the target holds after, or null: absent
  };
  const Case cases[] = {
      {"another host path", secret.c_str(), nullptr, JRV_E_ACCESS_DENIED, nullptr},
      {"a system file", "/etc/hostname", nullptr, JRV_E_ACCESS_DENIED, nullptr},
      {"up and out", up.c_str(), nullptr, JRV_E_ACCESS_DENIED, nullptr},
      {"a file link out", linked.c_str(), nullptr, JRV_E_ACCESS_DENIED, nullptr},
      {"a folder link out", viaLink.c_str(), nullptr, JRV_E_ACCESS_DENIED, nullptr},
      {"a package elsewhere", "%INFpath%\\key.txt", "/etc", JRV_E_ACCESS_DENIED, nullptr},
      {"a package's link out", "%INFpath%\\out\\key.txt", drivers.c_str(), JRV_E_ACCESS_DENIED,
       nullptr},
      {"the driver folder", own.c_str(), nullptr, JRV_OK, "driver"},
      {"a package in it", "%INFpath%\\ok.sys", drivers.c_str(), JRV_OK, "driver"},
      {"the host CAB folder", inCab.c_str(), nullptr, JRV_OK, "cab driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("rm -f " + ShellQuote(windows + "/copy.sys"));
    P2ActionContext context;
    context.windowsFolder = windows.c_str();
    context.driverFolder = drivers.c_str();
    context.hostCabFolder = hostCab;
    _P2_ACTION a{};
    a.kind = P2_ACTION_FILE_COPY;
    a.source = c.source;
    a.target = "%windir%\\copy.sys";
    a.infPath = c.infPath;
    EXPECT_EQ(makeP2Action(a, context), c.status);
    if (c.bytes != nullptr)
      EXPECT_EQ(Bytes(windows + "/copy.sys"), c.bytes);
    else
      EXPECT_EQ(Sh("ls -A " + ShellQuote(windows)), "");
  }
}

TEST_F(P2Actions, AFailureSkipsTheRestOfItsGroupOnly) {
  // On the host: a Windows folder there, and its SYSTEM hive as a file.
  const std::string windows = dir_.file("win/Windows");
  Sh("mkdir -p " + ShellQuote(windows + "/System32/config") + " && cp " + ShellQuote(hive_) + " " +
     ShellQuote(windows + "/System32/config/SYSTEM"));
  RegFile* regFile = nullptr;
  REGNT::HREG hive = nullptr;
  ASSERT_EQ(
      Reg_RegInit(&regFile, &hive, nullptr, (windows + "/System32/config/SYSTEM").c_str(), false),
      0u);
  auto action = [](uint32_t group, int32_t kind, const char* source, const char* target) {
    auto* a = new _P2_ACTION{};
    a->configIndex = group;
    a->kind = kind;
    a->source = source;
    a->target = target;
    return a;
  };
  const std::string host = HostSource();
  PtrsList<_P2_ACTION> actions;
  actions.addToTail(action(1, P2_ACTION_FILE_COPY, host.c_str(), "%windir%\\one.sys"));
  actions.addToTail(action(2, P2_ACTION_FILE_DELETE, "%windir%\\..\\x", nullptr));
  actions.addToTail(action(2, P2_ACTION_FILE_COPY, host.c_str(), "%windir%\\two.sys"));
  _P2_ACTION* reg =
      action(3, P2_ACTION_ADD_REG, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\x", "Start");
  reg->regType = 4;
  reg->data = "7";
  actions.addToTail(reg);
  // Binary data: hexadecimal bytes; an item that is no byte is refused,
  // never written as something else.
  for (const char* data : {"01, ff,7", "01,zz"}) {
    _P2_ACTION* blob = action(4 + (data[3] == 'z' ? 1 : 0), P2_ACTION_ADD_REG,
                              "HKLM\\SYSTEM\\Blobs", data[3] == 'z' ? "Bad" : "Good");
    blob->regType = 3;
    blob->data = data;
    actions.addToTail(blob);
  }
  P2ActionContext context;
  context.windowsFolder = windows.c_str();
  context.driverFolder = dir_.path().c_str();
  context.hive = hive;
  context.controlSet = 2;
  uint32_t firstError = 0;
  P2ActionTally tally;
  EXPECT_EQ(P2_MakeActions(context, &actions, &firstError, &tally), JRV_OK);
  EXPECT_EQ(Reg_RegClose(&regFile, &hive), 0u);
  EXPECT_EQ(firstError, uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(tally.ran, 5u);
  EXPECT_EQ(tally.failed, 2u);
  EXPECT_EQ(tally.skipped, 1u);
  EXPECT_EQ(Bytes(windows + "/one.sys"), Bytes(host_));
  EXPECT_NE(::access((windows + "/two.sys").c_str(), F_OK), 0) << "the failed group went on";
  // The current control set is the one the caller names.
  EXPECT_EQ(Get(windows + "/System32/config/SYSTEM", "\\ControlSet002\\Services\\x", "Start"),
            "7\n");
  const std::string blobs =
      Sh("hivexregedit --export " + ShellQuote(windows + "/System32/config/SYSTEM") + " '\\Blobs'");
  EXPECT_NE(blobs.find("\"Good\"=hex(3):01,ff,07"), std::string::npos) << blobs;
  EXPECT_EQ(blobs.find("\"Bad\""), std::string::npos) << blobs;
}

// Drivers out of a driver image: an ISO made by xorriso, judged by what
// xorriso itself extracts, and an image of another file system, judged by
// mtools. The host's answers to the questions come through the engine's
// question router.
class P2DriverImage : public P2Actions {
 protected:
  void SetUp() override {
    P2Actions::SetUp();
    VX_NEED_TOOLS("xorriso", "mkfs.fat", "mmd", "mcopy", "mtype");
    P2_ClearAskOnce();
  }
  void TearDown() override { P2_ClearAskOnce(); }

  // An ISO of `files` (path in the image, bytes).
  std::string MakeIso(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string root = dir_.file(name + ".root");
    std::string iso = dir_.file(name);
    for (const auto& [path, bytes] : files) {
      Sh("mkdir -p \"$(dirname " + ShellQuote(root + path) + ")\"");
      EXPECT_TRUE(vxtest::WriteFileBytes(root + path, std::string_view(bytes)));
    }
    int st = 0;
    const std::string out =
        Sh("xorriso -as mkisofs -R -quiet -o " + ShellQuote(iso) + " " + ShellQuote(root) + " 2>&1",
           &st);
    EXPECT_EQ(st, 0) << out;
    return iso;
  }
  // What xorriso reads at `path` of the image.
  std::string IsoMember(const std::string& iso, const std::string& path) {
    const std::string out = dir_.file("member");
    Sh("rm -f " + ShellQuote(out) + " && xorriso -osirrox on -indev " + ShellQuote(iso) +
       " -extract " + ShellQuote(path) + " " + ShellQuote(out) + " >/dev/null 2>&1");
    return Bytes(out);
  }

  static _P2_ACTION CopyAction(const char* source, const char* target) {
    _P2_ACTION a{};
    a.kind = P2_ACTION_FILE_COPY;
    a.source = source;
    a.target = target;
    return a;
  }

  // A Windows folder on the host, where a driver question's outcome is
  // quickest to judge.
  std::string HostWindows() {
    std::string windows = dir_.file("hostwin/Windows");
    Sh("mkdir -p " + ShellQuote(windows));
    return windows;
  }

  char imagePath_[1024] = {};
};

TEST_F(P2DriverImage, ADriverComesFromTheFirstPlaceOfTheImageThatHoldsIt) {
  const std::string tools = "/Program Files/VMware/VMware Tools/Drivers/";
  auto bytes = [](uint32_t seed, size_t n) {
    const auto b = vxtest::PatternBytes(n, seed);
    return std::string(b.begin(), b.end());
  };
  const std::string iso = MakeIso("tools.iso", {{"/scsi/vmscsi.sys", bytes(1, 40000)},
                                                {tools + "scsi/vmscsi2.sys", bytes(2, 3000)},
                                                {tools + "vmmouse.sys", bytes(3, 70001)},
                                                {"/vmx.sys", bytes(4, 10)},
                                                {"/i386/both.sys", bytes(5, 2048)},
                                                {tools + "both.sys", bytes(6, 2048)}});
  std::strcpy(imagePath_, iso.c_str());
  struct Case {
    const char* source;
    const char* target;
    const char* written;  // on the volume
    std::string inImage;
  };
  const Case cases[] = {
      {"%VMdriver%\\scsi\\vmscsi.sys", "%windir%\\System32\\drivers\\", "vmscsi.sys",
       "/scsi/vmscsi.sys"},
      {"%VMdriver%\\i386\\vmscsi2.sys", "%windir%\\System32\\drivers\\", "vmscsi2.sys",
       tools + "scsi/vmscsi2.sys"},
      {"%VMdriver%\\i386\\vmmouse.sys", "%windir%\\System32\\drivers\\mouse.sys", "mouse.sys",
       tools + "vmmouse.sys"},
      // Without a folder the driver lies at the image's root.
      {"%VMdriver%\\vmx.sys", "%windir%\\System32\\drivers\\", "vmx.sys", "/vmx.sys"},
      {"%VMdriver%\\i386\\both.sys", "%windir%\\System32\\drivers\\", "both.sys", "/i386/both.sys"},
  };
  vxdriverhost::HostAnswers host;
  vxdriverhost::Installed installed(&host);
  {
    FileWindow window(vol_, 0, kVolumeBytes);
    P2ActionContext context;
    context.volume = &window;
    context.windowsFolder = "/Windows";
    context.imagePath = imagePath_;
    for (const Case& c : cases) {
      EXPECT_EQ(makeP2Action(CopyAction(c.source, c.target), context), uint32_t{JRV_OK})
          << c.source;
    }
    OMVLInformRWBlockDestroy(&window);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string expected = IsoMember(iso, c.inImage);
    ASSERT_FALSE(expected.empty());
    const std::string written = Cat(std::string("/Windows/System32/drivers/") + c.written);
    EXPECT_TRUE(written == expected)
        << written.size() << " bytes, " << expected.size() << " in the image";
  }
  EXPECT_EQ(VolumeFindings(), "");
  EXPECT_TRUE(host.boxTexts.empty()) << host.boxTexts.size() << " questions";
}

// An image that holds another file system than ISO 9660 (a floppy image
// of FAT) is read through the file RW block, which mounts what the image
// file holds: the driver at its folder, or for an "i386" folder at the
// root too.
TEST_F(P2DriverImage, AnImageOfAnotherFileSystemIsReadThroughItsFileSystem) {
  const std::string floppy = dir_.file("tools.flp");
  const std::string drv = dir_.file("drv.in"), flat = dir_.file("flat.in");
  ASSERT_TRUE(vxtest::WriteFileBytes(drv, vxtest::PatternBytes(30000, 7)));
  ASSERT_TRUE(vxtest::WriteFileBytes(flat, vxtest::PatternBytes(5000, 8)));
  int st = 0;
  const std::string made =
      Sh("mkfs.fat -C " + ShellQuote(floppy) + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mmd -i " +
             ShellQuote(floppy) + " ::/i386 && MTOOLS_SKIP_CHECK=1 mcopy -i " + ShellQuote(floppy) +
             " " + ShellQuote(drv) + " ::/i386/drv.sys && MTOOLS_SKIP_CHECK=1 mcopy -i " +
             ShellQuote(floppy) + " " + ShellQuote(flat) + " ::/flat.sys 2>&1",
         &st);
  ASSERT_EQ(st, 0) << made;
  const std::string floppyBefore = vxtest::FileDigest(floppy);
  auto inFloppy = [&](const std::string& path) {
    return Sh("MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(floppy) + " " + ShellQuote("::" + path));
  };
  const std::string windows = HostWindows();
  std::strcpy(imagePath_, floppy.c_str());
  P2ActionContext context;
  context.windowsFolder = windows.c_str();
  context.imagePath = imagePath_;
  vxdriverhost::HostAnswers host;
  vxdriverhost::Installed installed(&host);
  struct Case {
    const char* source;
    const char* written;
    const char* inImage;  // null: not there
  };
  const Case cases[] = {
      {"%VMdriver%\\i386\\drv.sys", "drv.sys", "/i386/drv.sys"},
      {"%VMdriver%\\I386\\flat.sys", "flat.sys", "/flat.sys"},
      {"%VMdriver%\\amd64\\flat.sys", "flat64.sys", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string target = std::string("%windir%\\") + c.written;
    const JRV_STATUS rc = makeP2Action(CopyAction(c.source, target.c_str()), context);
    if (c.inImage != nullptr) {
      EXPECT_EQ(rc, uint32_t{JRV_OK});
      const std::string written = Bytes(windows + "/" + c.written), expected = inFloppy(c.inImage);
      EXPECT_TRUE(written == expected)
          << written.size() << " bytes, " << expected.size() << " in the image";
    } else {
      EXPECT_EQ(rc, uint32_t{JRV_E_DRIVER_NOT_FOUND});
      EXPECT_NE(::access((windows + "/" + c.written).c_str(), F_OK), 0);
    }
  }
  // Only the driver that is nowhere in the image made the user asked.
  ASSERT_EQ(host.boxTexts.size(), 1u);
  EXPECT_EQ(vxtest::FileDigest(floppy), floppyBefore) << "the image was written";
  EXPECT_EQ(Sh("fsck.fat -n " + ShellQuote(floppy) + " >/dev/null 2>&1; echo $?"), "0\n");
}

// The answers to the question for another image: a new path (given with
// backslashes) is taken and searched; ignoring all silences the question
// for the run; giving up, an empty path request or an answer too long for
// the path buffer end with the driver not found and the path unchanged.
TEST_F(P2DriverImage, TheUserIsAskedForAnotherImageUntilOneHoldsTheDriver) {
  const std::string iso = MakeIso("cd.iso", {{"/scsi/vmscsi.sys", "the driver"}});
  const std::string windows = HostWindows();
  const std::string isoBackslashed = [&] {
    std::string p = iso;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  }();
  const std::string absent = dir_.file("absent.iso");
  struct Case {
    const char* what;
    std::vector<int32_t> boxes;
    std::vector<vxdriverhost::PathAnswer> paths;
    JRV_STATUS first, second;  // two actions one after the other
    size_t boxesAsked;
    bool ignoreAll;
    std::string imageAfter;
  };
  const std::string tooLong(1025, 'x');
  const Case cases[] = {
      {"a new path", {1}, {{isoBackslashed}}, JRV_OK, JRV_OK, 1, false, iso},
      {"ignore all", {2}, {}, JRV_E_DRIVER_NOT_FOUND, JRV_E_DRIVER_NOT_FOUND, 1, true, absent},
      {"give up", {0, 0}, {}, JRV_E_DRIVER_NOT_FOUND, JRV_E_DRIVER_NOT_FOUND, 2, false, absent},
      {"no path chosen",
       {1, 0},
       {{iso, 0}},
       JRV_E_DRIVER_NOT_FOUND,
       JRV_E_DRIVER_NOT_FOUND,
       2,
       false,
       absent},
      {"a path too long",
       {1, 0},
       {{tooLong}},
       JRV_E_DRIVER_NOT_FOUND,
       JRV_E_DRIVER_NOT_FOUND,
       2,
       false,
       absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P2_ClearAskOnce();
    Sh("rm -f " + ShellQuote(windows) + "/*");
    std::strcpy(imagePath_, absent.c_str());
    vxdriverhost::HostAnswers host;
    host.boxAnswers = c.boxes;
    host.paths = c.paths;
    vxdriverhost::Installed installed(&host);
    P2ActionContext context;
    context.windowsFolder = windows.c_str();
    context.imagePath = imagePath_;
    EXPECT_EQ(
        makeP2Action(CopyAction("%VMdriver%\\scsi\\vmscsi.sys", "%windir%\\one.sys"), context),
        c.first);
    EXPECT_EQ(
        makeP2Action(CopyAction("%VMdriver%\\scsi\\vmscsi.sys", "%windir%\\two.sys"), context),
        c.second);
    EXPECT_EQ(host.boxTexts.size(), c.boxesAsked);
    EXPECT_EQ(g_bIgnoreAskVmIso, c.ignoreAll);
    EXPECT_EQ(std::string(imagePath_), c.imageAfter);
    for (size_t i = 0; i < host.boxTexts.size(); ++i) {
      EXPECT_EQ(host.boxTexts[i].rfind("VMware driver is missing.", 0), 0u) << host.boxTexts[i];
      EXPECT_EQ(host.boxStyles[i], MESSAGE_BOX_PATH_IGNORE_ALL);
    }
    for (const PATH_REQUEST_QUESTION& r : host.requests) {
      EXPECT_EQ(uint32_t{r.size}, 1757u);
      EXPECT_EQ(r.hostOnly, 1) << "no manager: only a host path";
      EXPECT_EQ(vxdriverhost::Proposed(r), absent);
      EXPECT_EQ(uint64_t{r.unusedAllocator}, 0u);
    }
    if (c.first == JRV_OK) {
      EXPECT_EQ(Bytes(windows + "/one.sys"), "the driver");
      EXPECT_EQ(Bytes(windows + "/two.sys"), "the driver");
    }
  }
}

// A driver package's file that is not where the package says: the user
// is asked with the path looked for, and the path given is copied.
TEST_F(P2DriverImage, AMissingPackageFileIsAskedForWithItsPath) {
  const std::string windows = HostWindows();
  const std::string package = dir_.file("package");
  Sh("mkdir -p " + ShellQuote(package));
  struct Case {
    const char* what;
    std::vector<int32_t> boxes;
    std::vector<vxdriverhost::PathAnswer> paths;
    JRV_STATUS first, second;
    size_t boxesAsked;
    bool ignoreAll;
  };
  const Case cases[] = {
      // The second time the target is there: kept, with a warning.
      {"a path", {1}, {{g_hostSource}}, JRV_OK, JRV_OK, 1, false},
      {"ignore all", {2}, {}, JRV_E_DRIVER_NOT_FOUND, JRV_E_DRIVER_NOT_FOUND, 1, true},
      {"give up", {0}, {}, JRV_E_DRIVER_NOT_FOUND, JRV_E_DRIVER_NOT_FOUND, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    P2_ClearAskOnce();
    Sh("rm -f " + ShellQuote(windows) + "/*");
    vxdriverhost::HostAnswers host;
    host.boxAnswers = c.boxes;
    host.paths = c.paths;
    vxdriverhost::Installed installed(&host);
    P2ActionContext context;
    context.windowsFolder = windows.c_str();
    context.driverFolder = dir_.path().c_str();
    _P2_ACTION a = CopyAction("%INFpath%\\drv.sys", "%windir%\\drv.sys");
    a.infPath = package.c_str();
    EXPECT_EQ(makeP2Action(a, context), c.first);
    EXPECT_EQ(makeP2Action(a, context), c.second);
    EXPECT_EQ(host.boxTexts.size(), c.boxesAsked);
    EXPECT_EQ(g_bIgnoreAskFile, c.ignoreAll);
    ASSERT_FALSE(host.boxTexts.empty());
    EXPECT_EQ(host.boxTexts[0].rfind("File \"" + package + "/drv.sys\" has not been found.", 0), 0u)
        << host.boxTexts[0];
    EXPECT_EQ(host.boxStyles[0], MESSAGE_BOX_PATH_IGNORE_ALL);
    for (const PATH_REQUEST_QUESTION& r : host.requests) {
      EXPECT_EQ(r.hostOnly, 1);
      EXPECT_EQ(vxdriverhost::Proposed(r), package + "/drv.sys");
    }
    if (c.first == JRV_OK) {
      EXPECT_EQ(Bytes(windows + "/drv.sys"), Bytes(host_));
    }
  }
}

// The engine started over a disk whose FAT partition holds the driver
// image, the host's callback installed as a host installs it: the user
// names that partition by its disk and partition numbers, and the image
// is read from its volume. A partition the model does not have, and a
// place that names no partition, are never read.
class P2DriverImageOnPartition : public vxstub::EngineTest {};

TEST_F(P2DriverImageOnPartition, TheAnsweredPartitionIsLookedUpInTheModelAndRead) {
  VX_NEED_TOOLS("xorriso", "mkfs.fat", "mmd", "mcopy");
  const std::string root = work_.file("isoroot"), iso = work_.file("cd.iso");
  Sh("mkdir -p " + ShellQuote(root + "/scsi"));
  ASSERT_TRUE(vxtest::WriteFileBytes(root + "/scsi/vmscsi.sys", vxtest::PatternBytes(9000, 11)));
  const std::string disk = work_.file("disk.img");
  int st = 0;
  const std::string made =
      Sh("xorriso -as mkisofs -R -quiet -o " + ShellQuote(iso) + " " + ShellQuote(root) +
             " 2>&1 && truncate -s 32M " + ShellQuote(disk) +
             " && printf 'label: dos\\nstart=2048, size=61440, type=6\\n' | sfdisk -q --no-reread "
             "--no-tell-kernel " +
             ShellQuote(disk) + " && mkfs.fat -F 16 --offset 2048 " + ShellQuote(disk) +
             " 30720 >/dev/null 2>&1 && export MTOOLS_SKIP_CHECK=1 && mmd -i " +
             ShellQuote(disk + "@@1M") + " ::/tools && mcopy -i " + ShellQuote(disk + "@@1M") +
             " " + ShellQuote(iso) + " ::/tools/cd.iso 2>&1",
         &st);
  ASSERT_EQ(st, 0) << made;
  const std::string out = work_.file("vmscsi.out");
  Sh("xorriso -osirrox on -indev " + ShellQuote(iso) + " -extract /scsi/vmscsi.sys " +
     ShellQuote(out) + " >/dev/null 2>&1");
  const std::vector<uint8_t> extracted = vxtest::ReadFileBytes(out);
  const std::string expected(extracted.begin(), extracted.end());
  ASSERT_EQ(expected.size(), 9000u);
  ASSERT_EQ(Start(disk), 0u);
  const uint64_t diskHandle = Disk(0);
  auto* part = static_cast<CPartition*>(ObjectFromHandle(PartAt(diskHandle, 2048)));
  ASSERT_NE(part, nullptr);
  CDisk* model = part->GetDisk();
  ASSERT_NE(model, nullptr);
  uint32_t number = 0;
  while (number < 8 && model->GetPrimaryPartByNumber(number) != part) ++number;
  ASSERT_LT(number, 8u);

  vxdriverhost::HostAnswers host;
  vxdriverhost::Current() = &host;
  ASSERT_EQ(
      stubAct(0, Code(ActCode::setCritAns), reinterpret_cast<void*>(&vxdriverhost::Answer), 0), 0u);
  const uint32_t diskNumber = part->GetDiskNumber();
  host.boxAnswers = {1, 1, 0};
  host.paths = {{"/tools/cd.iso", 1, PATH_REQUEST_PARTITION, diskNumber, number + 40, 1},
                {"\\tools\\cd.iso", 1, PATH_REQUEST_PARTITION, diskNumber, number, 1}};
  const std::string windows = work_.file("Windows");
  Sh("mkdir -p " + ShellQuote(windows));
  char imagePath[1024] = "/absent.iso";
  CPartition* imagePartition = nullptr;
  P2ActionContext context;
  context.manager = CStubMan::m_pMan;
  context.windowsFolder = windows.c_str();
  context.imagePath = imagePath;
  context.imagePartition = &imagePartition;
  P2_ClearAskOnce();
  _P2_ACTION a{};
  a.kind = P2_ACTION_FILE_COPY;
  a.source = "%VMdriver%\\scsi\\vmscsi.sys";
  a.target = "%windir%\\vmscsi.sys";
  // A partition the model does not have: the answer is refused.
  EXPECT_EQ(makeP2Action(a, context), uint32_t{JRV_E_DRIVER_NOT_FOUND});
  EXPECT_EQ(std::string(imagePath), "/absent.iso");
  EXPECT_EQ(imagePartition, nullptr);
  // The partition itself.
  EXPECT_EQ(makeP2Action(a, context), uint32_t{JRV_OK});
  EXPECT_EQ(imagePartition, part);
  EXPECT_EQ(std::string(imagePath), "/tools/cd.iso");
  const std::vector<uint8_t> written = vxtest::ReadFileBytes(windows + "/vmscsi.sys");
  EXPECT_TRUE(std::string(written.begin(), written.end()) == expected)
      << written.size() << " bytes";
  ASSERT_EQ(host.requests.size(), 2u);
  for (const PATH_REQUEST_QUESTION& r : host.requests) {
    EXPECT_EQ(uint32_t{r.size}, 1757u);
    EXPECT_EQ(r.hostOnly, 0) << "with a manager a partition may be chosen";
    EXPECT_EQ(vxdriverhost::Proposed(r), "/absent.iso");
  }
  // A place that names an object of the model that is no partition is
  // not read, though the image path names a file of the host.
  Sh("rm -f " + ShellQuote(windows + "/vmscsi.sys"));
  std::strcpy(imagePath, iso.c_str());
  imagePartition = reinterpret_cast<CPartition*>(ObjectFromHandle(diskHandle));
  EXPECT_EQ(makeP2Action(a, context), uint32_t{JRV_E_DRIVER_NOT_FOUND});
  EXPECT_NE(::access((windows + "/vmscsi.sys").c_str(), F_OK), 0);
  EXPECT_EQ(host.boxTexts.size(), 3u);
  vxdriverhost::Current() = nullptr;
  P2_ClearAskOnce();
}

// A driver out of the image written over an older one, the writes cut
// after each: the older file or the new one stays, whole (under the
// temporary name when the cut fell inside the replacement), and the copy
// run again ends with the new one (mtools and fsck.fat judge).
class P2DriverImageCut : public P2DriverImage {
 protected:
  bool Fat() const override { return true; }

  uint64_t Copy(int64_t cut) {
    FileWindow window(vol_, 0, kVolumeBytes);
    window.writesLeft = cut;
    P2ActionContext context;
    context.volume = &window;
    context.windowsFolder = "/Windows";
    context.imagePath = imagePath_;
    makeP2Action(CopyAction("%VMdriver%\\scsi\\vmscsi.sys", "%windir%\\System32\\drivers\\a.sys"),
                 context);
    OMVLInformRWBlockDestroy(&window);
    return window.writes;
  }

  void Points(bool every) {
    const auto driver = vxtest::PatternBytes(70000, 21);
    const std::string iso =
        MakeIso("cut.iso", {{"/scsi/vmscsi.sys", std::string(driver.begin(), driver.end())}});
    std::strcpy(imagePath_, iso.c_str());
    const std::string expected = IsoMember(iso, "/scsi/vmscsi.sys");
    ASSERT_EQ(expected.size(), driver.size());
    vxdriverhost::HostAnswers host;  // every question answered 0
    vxdriverhost::Installed installed(&host);
    const uint64_t total = Copy(-1);
    ASSERT_GT(total, 0u);
    ASSERT_TRUE(Cat("/Windows/System32/drivers/a.sys") == expected);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      Restore();
      Copy(k);
      if (!VolumeFindings().empty()) Sh("fsck.fat -a " + ShellQuote(vol_) + " >/dev/null 2>&1");
      EXPECT_EQ(VolumeFindings(), "");
      int st = 0;
      const std::string after = Cat("/Windows/System32/drivers/a.sys", &st);
      if (st == 0) {
        EXPECT_TRUE(after == "driver a" || after == expected) << after.size() << " bytes";
      } else {
        // The volume cannot replace a file in one step: cut between the
        // old one's removal and the rename, the new one waits whole
        // beside it.
        EXPECT_TRUE(Cat("/Windows/System32/drivers/a.sys.part") == expected) << "a.sys lost";
      }
      Copy(-1);
      EXPECT_TRUE(Cat("/Windows/System32/drivers/a.sys") == expected);
      EXPECT_FALSE(Exists("/Windows/System32/drivers/a.sys.part"));
      EXPECT_EQ(VolumeFindings(), "");
      if (HasFailure()) return;
    }
  }
};

TEST_F(P2DriverImageCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2DriverImageCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

class P2ActionsCut : public P2Actions {
 protected:
  void Points(bool every) {
    const uint64_t total = Run(actions_).writes;
    ASSERT_GT(total, 0u);
    const std::string whole = HiveCopy();
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after write " + std::to_string(k) + " of " + std::to_string(total));
      Restore();
      Run(actions_, k);
      JudgeCut();
      Run(actions_);
      JudgeDone();
      if (HasFailure()) return;
    }
  }

  bool Fat() const override { return true; }

  // After a cut: each file old or new, whole; the hive opens. A cut in
  // the middle of an allocation may leave clusters no file owns: the
  // user's check mends them before starting again.
  // On NTFS ntfsfix -n may find only $MFT's record and its mirror one
  // write apart, which ntfsfix mends without loss (-d: without marking
  // the volume for a check by Windows, which the tools then refuse).
  void JudgeCut() {
    if (!Fat()) {
      std::string found;
      EXPECT_EQ(vxtest::NtfsFindings(vol_, &found) & vxtest::kOtherFinding, 0u) << found;
    }
    if (!VolumeFindings().empty())
      Sh((Fat() ? "fsck.fat -a " : "ntfsfix -d ") + ShellQuote(vol_) + " >/dev/null 2>&1");
    EXPECT_EQ(VolumeFindings(), "");
    int st = 0;
    const std::string drv = Cat("/Windows/System32/drivers/drv.sys", &st);
    if (st == 0) {
      EXPECT_EQ(drv, Bytes(host_));
    }
    const std::string lsi = Cat("/Windows/System32/drivers/lsi.sys", &st);
    if (st == 0) {
      EXPECT_EQ(lsi, Sh("cabextract -q -p -F lsi_scsi.sys " + ShellQuote(cab_)));
    }
    int a = 0, b = 0;
    const std::string textA = Cat("/Windows/System32/drivers/a.sys", &a);
    const std::string textB = Cat("/Windows/System32/drivers/b.sys", &b);
    // A rename cut short may leave the file under both names.
    EXPECT_TRUE(a == 0 || b == 0) << "a.sys renamed to nothing";
    if (a == 0) {
      EXPECT_EQ(textA, "driver a");
    }
    if (b == 0) {
      EXPECT_EQ(textB, "driver a");
    }
    const std::string vbox = Cat("/Windows/vbox.sys", &st);
    if (st == 0) {
      EXPECT_EQ(vbox, "driver a");
    }
    EXPECT_EQ(Sh("printf 'cd \\\\Select\\nlsval\\n' | hivexsh " + ShellQuote(HiveCopy()) +
                 " >/dev/null 2>&1; echo $?"),
              "0\n");
  }
};

TEST_F(P2ActionsCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2ActionsCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

// The same cuts on the NTFS volume, where the CAB's and the host's files
// grow the drivers folder's index and the rename gives a second name.
class P2ActionsNtfsCut : public P2ActionsCut {
 protected:
  bool Fat() const override { return false; }
  bool PartTwinsLeft() const override { return true; }
};

TEST_F(P2ActionsNtfsCut, ACutAtSampledWritesEndsDoneWhenRunAgain) { Points(false); }
TEST_F(P2ActionsNtfsCut, ACutAtEveryWriteEndsDoneWhenRunAgain) { Points(true); }

}  // namespace
