// SPDX-License-Identifier: GPL-2.0-or-later
// The boot.ini editor, model, repair and write-back over FAT volumes that
// mtools fills and reads back: BOOT.INI must come out byte for byte as
// expected (CR LF kept), a file over 8,192 bytes is never written, and a
// write cut after any of its disk writes leaves the old or the new text,
// which the next run names BOOT.INI again.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/baseobj.h"
#include "engine/boot/bootiniman.h"
#include "engine/boot/inimanager.h"
#include "engine/boot/tests/boot_fixture.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "testsupport/filedigest.h"

namespace bootini_test {

using namespace boottest;

namespace {

// Builds FAT16 image files with mtools, runs the boot.ini code over them and reads the result back
// with mtype, outside the code under test. Volume appends an image to images_, and its place there
// gives the partition number; Disk then puts new blocks and partitions over all the images.
// Correct does a whole repair run on such a disk, while the IniText tests drive the text editor on
// a single volume. All of it runs between InitOMVL in SetUp and DoneOMVL in TearDown, with the
// process-wide write switch on.
constexpr uint64_t kBytes = 32u << 20;

class BootIniVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string m = vxtest::FirstMissingTool(
            {"mkfs.fat", "mmd", "mcopy", "mtype", "fsck.fat", "x86_64-w64-mingw32-windres"});
        !m.empty())
      VX_MISSING() << m << " missing";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(InitOMVL(), 0u);
    // Set only after InitOMVL has worked: gtest runs TearDown even when the assertion above fails,
    // and DoneOMVL must not follow a failed start.
    up_ = true;
    // The switch is static and outlives the fixture, so the old value is kept for TearDown to put
    // back.
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    // Partitions go before blocks because each holds a plain pointer to its block, and both go
    // while OMVL is still up.
    parts_.clear();
    blocks_.clear();
    if (up_) DoneOMVL();
  }

  // Building a PE file runs two outside tools, so one file per version is kept and shared by the
  // volumes of a test. The map's size numbers the file names, which keeps them distinct.
  std::string Kernel(const std::string& version) {
    if (!kernels_.count(version))
      kernels_[version] =
          MakePe(dir_.path(), "k" + std::to_string(kernels_.size()) + ".exe", version, "i386");
    return kernels_[version];
  }

  // A FAT volume holding the files: text contents, or a kernel when the
  // content starts with "kernel:".
  std::string Volume(const std::map<std::string, std::string>& files) {
    // made_ only grows, so an image gets a new name even after a test has emptied images_. A
    // content of "size:N" gives a file of N zero bytes.
    std::string image = dir_ / ("v" + std::to_string(++made_) + ".img");
    // mkfs.fat counts in KiB: 32768 of them are the 32 MiB of kBytes, the range Disk gives each
    // block. The two have to change together.
    EXPECT_EQ(Shell("mkfs.fat -C -F 16 " + Q(image) + " 32768 >/dev/null"), 0);
    for (const auto& [path, content] : files) {
      // Makes each parent folder in turn: for /WINDOWS/SYSTEM32/NTOSKRNL.EXE the slashes at 8 and
      // 17 give /WINDOWS, then /WINDOWS/SYSTEM32. The status is ignored because an earlier file
      // may have made the folder already.
      for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        Shell("mmd -D s -i " + Q(image) + " ::" + path.substr(0, at));
      std::string local;
      if (content.rfind("kernel:", 0) == 0) {
        local = Kernel(content.substr(7));
      } else if (content.rfind("size:", 0) == 0) {
        local = dir_ / "sized";
        // Removing the file first matters: truncate alone would keep the bytes of an earlier,
        // differently sized one.
        Shell("rm -f " + Q(local) + " && truncate -s " + content.substr(5) + " " + Q(local));
      } else {
        local = dir_ / "text";
        vxtest::WriteFileBytes(local, content);
      }
      EXPECT_EQ(Shell("mcopy -D o -i " + Q(image) + " " + Q(local) + " ::" + path), 0) << path;
    }
    images_.push_back(image);
    return image;
  }

  // The disk of the volumes, in order, ARC numbers from 1.
  ::BootIniDisk Disk() {
    // The partitions in an earlier BootIniDisk die here, so only the latest one may be used. The
    // new blocks start with a write count of 0 and no write limit.
    parts_.clear();
    blocks_.clear();
    ::BootIniDisk disk;
    disk.mbrSlotsUsed = true;
    for (size_t i = 0; i < images_.size(); ++i) {
      blocks_.push_back(std::make_unique<WindowBlock>(images_[i], 0, kBytes));
      parts_.push_back(std::make_unique<VolumePartition>(blocks_.back().get(), false, 0,
                                                         static_cast<uint32_t>(i + 1)));
      disk.volumes.push_back({parts_.back().get(), static_cast<uint32_t>(i + 1), true});
    }
    return disk;
  }

  int Correct() {
    const ::BootIniDisk disk = Disk();
    CBootIniMan manager;
    // -1 keeps a failed start apart from CorrectErrors' own results, of which the tests expect 1
    // after a repair and 0 when nothing was to be done.
    if (manager.Init(disk) != 0) return -1;
    return manager.CorrectErrors();
  }

  std::string Type(size_t volume, const std::string& path = "/BOOT.INI") {
    int st = 0;
    // Uses RunShell directly because Sh would mix error output into text that is compared byte for
    // byte. The volume index counts from 0, so Type(2) reads partition 3.
    const std::string out = vxtest::RunShell("mtype -i " + Q(images_[volume]) + " ::" + path, &st);
    return st == 0 ? out : "<missing>";
  }

  vxtest::TempDir dir_;
  std::map<std::string, std::string> kernels_;
  std::vector<std::string> images_;
  std::vector<std::unique_ptr<WindowBlock>> blocks_;
  std::vector<std::unique_ptr<VolumePartition>> parts_;
  bool up_ = false;
  int savedWrite_ = 0;
  int made_ = 0;
};

const std::string kXp = "kernel:5.1.2600.2180";
const std::string kNtldr = "size:260000";  // the loader of Server 2003

TEST_F(BootIniVolumes, AFolderThatMovedToAnotherPartitionGetsItsLineAndDefaultBack) {
  Volume({});
  Volume({});
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", kXp},
          {"/WINDOWS/SYSTEM32/SECPOL.MSC", "s"},
          {"/BOOT.INI",
           "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
           "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"Microsoft "
           "Windows XP Professional\" /noexecute=optin /fastdetect\r\n"}});
  // Partition 2 becomes 3 in both the default and the entry. The title is replaced by a generated
  // one, while the timeout and the options after the title stay.
  EXPECT_EQ(Correct(), 1);
  EXPECT_EQ(
      Type(2),
      "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(3)\\WINDOWS\r\n"
      "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(3)\\WINDOWS=\"Microsoft WinXP "
      "(on Volume 3)\" /noexecute=optin /fastdetect\r\n");
  EXPECT_EQ(Type(2, "/BOOTINI.NEW"), "<missing>");
  EXPECT_EQ(Type(2, "/BOOTINI.OLD"), "<missing>");
  EXPECT_EQ(Shell("fsck.fat -n " + Q(images_[2])), 0);
  // The repaired disk needs nothing more.
  EXPECT_EQ(Correct(), 0);
}

// The folder's partition holds no BOOT.INI: the file's one wrong line is
// taken to name it (the second correction mode).
TEST_F(BootIniVolumes, TheOnlyWrongLineOfAnotherPartitionsFileIsPointedAtTheFolder) {
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/BOOT.INI",
           "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
           "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"XP\" "
           "/fastdetect\r\n"}});
  // An empty volume in second place makes the line's partition(2) wrong and puts the folder on
  // partition 3.
  Volume({});
  Volume({{"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", kXp}});
  EXPECT_EQ(Correct(), 1);
  EXPECT_EQ(
      Type(0),
      "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(3)\\WINDOWS\r\n"
      "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(3)\\WINDOWS=\"Microsoft WinXP "
      "(on Volume 3)\" /fastdetect\r\n");
}

TEST_F(BootIniVolumes, ASecondInstallationNoLineNamesGetsANewLineTimeoutAndDefault) {
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/WINNT/SYSTEM32/NTOSKRNL.EXE", "kernel:5.0.2195.6717"},
          {"/BOOT.INI", "[boot loader]\r\n[operating systems]\r\n"}});
  Volume({{"/WINNT4/SYSTEM32/NTOSKRNL.EXE", "kernel:4.0.1381.335"}});
  EXPECT_EQ(Correct(), 1);
  // With neither key in the file, the default goes to the first folder and the timeout becomes 15.
  // The NT 4.0 line gets no /fastdetect, unlike the 2000 line.
  EXPECT_EQ(
      Type(0),
      "[boot loader]\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINNT\r\ntimeout=15\r\n"
      "[operating systems]\r\n"
      "multi(0)disk(0)rdisk(0)partition(1)\\WINNT=\"Microsoft Win2000 (on Volume 1)\" "
      "/fastdetect\r\n"
      "multi(0)disk(0)rdisk(0)partition(2)\\WINNT4=\"Microsoft WinNT 4.0 (on Volume 2)\"\r\n");
}

// The folder's own file: every line it has for this disk is pointed at the
// folder; lines of other disks, scsi() lines and lines in no ARC form stay.
TEST_F(BootIniVolumes, LinesOfOtherDisksAndScsiLinesStayAndWrongLinesArePointedAtTheFolder) {
  const std::string text =
      "[boot loader]\r\ntimeout=5\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
      "[operating systems]\r\n"
      "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
      "scsi(0)disk(1)rdisk(0)partition(1)\\WINDOWS=\"SCSI\"\r\n"
      "multi(0)disk(0)rdisk(1)partition(1)\\WINDOWS=\"Other disk\"\r\n"
      "multi(0)disk(0)rdisk(0)partition(1)\\GONE=\"Dead\"\r\n"
      "MULTI(0)disk(0)rdisk(0)partition(1)\\GONE=\"Not an ARC line\"\r\n"
      "C:\\=\"DOS\"\r\n";
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", kXp},
          {"/BOOT.INI", text}});
  EXPECT_EQ(Correct(), 1);
  // The \GONE line is pointed at \WINDOWS although a right line for it exists, so the folder ends
  // up with two. The right one keeps its title "XP". The uppercase MULTI line stays because the
  // ARC form is matched by case.
  EXPECT_EQ(Type(0),
            "[boot loader]\r\ntimeout=5\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
            "[operating systems]\r\n"
            "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"XP\" /fastdetect\r\n"
            "scsi(0)disk(1)rdisk(0)partition(1)\\WINDOWS=\"SCSI\"\r\n"
            "multi(0)disk(0)rdisk(1)partition(1)\\WINDOWS=\"Other disk\"\r\n"
            "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft WinXP (on Volume 1)\"\r\n"
            "MULTI(0)disk(0)rdisk(0)partition(1)\\GONE=\"Not an ARC line\"\r\n"
            "C:\\=\"DOS\"\r\n");
}

// A line for a folder not on the disk, in a file that is not that
// folder's own, goes when the file is written.
TEST_F(BootIniVolumes, ALineNamingNoFolderGoesWhenItsFileIsWritten) {
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/BOOT.INI",
           "[boot loader]\r\ntimeout=5\r\n[operating systems]\r\n"
           "multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"XP\"\r\n"
           "multi(0)disk(0)rdisk(0)partition(1)\\GONE=\"Dead\"\r\n"}});
  Volume({{"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", kXp}});
  EXPECT_EQ(Correct(), 1);
  // The \WINDOWS line was right already and keeps its title; the missing default is added after
  // the timeout. The \GONE line is dropped here, not repointed, since partition 1 holds no Windows
  // folder.
  EXPECT_EQ(Type(0),
            "[boot loader]\r\ntimeout=5\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
            "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"XP\"\r\n");
}

TEST_F(BootIniVolumes, OnlyNewerWindowsOrATooLongFileIsLeftAlone) {
  Volume({{"/Windows/System32/ntoskrnl.exe", "kernel:6.1.7601.17514"}, {"/Boot/BCD", "b"}});
  const std::string before = vxtest::FileDigest(images_[0]);
  EXPECT_EQ(Correct(), 0);
  // The digest covers the whole image, so a stray write anywhere on the volume would show, not
  // just one to a file.
  EXPECT_EQ(vxtest::FileDigest(images_[0]), before);

  // Starts a second disk within the test; otherwise the first image would stay partition 1.
  images_.clear();
  std::string big = "[boot loader]\r\ntimeout=3\r\n[operating systems]\r\n";
  // The three lines take 47 bytes, so 8,144 semicolons and a CR LF bring the file to 8,193, one
  // byte over the limit. No line names the folder, so a repair would be due if the length allowed
  // it.
  big += std::string(8193 - big.size() - 2, ';') + "\r\n";
  ASSERT_EQ(big.size(), 8193u);
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", kXp},
          {"/BOOT.INI", big}});
  EXPECT_EQ(Correct(), 0);
  EXPECT_EQ(Type(0), big);
}

// A write-back cut after each of its disk writes: BOOT.INI reads as the
// old or the new text, or, between the renames, the complete new text
// waits as BOOTINI.NEW; the next run leaves the new text as BOOT.INI, no
// leftover and a sound volume.
TEST_F(BootIniVolumes, ACutAfterEachWriteLeavesTheOldOrTheNewText) {
  const std::string old =
      "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(2)\\WINDOWS\r\n"
      "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(2)\\WINDOWS=\"XP\"\r\n";
  const std::string fresh =
      "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
      "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Microsoft WinXP "
      "(on Volume 1)\"\r\n";
  Volume({{"/NTLDR", kNtldr},
          {"/NTDETECT.COM", "d"},
          {"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", kXp},
          {"/BOOT.INI", old}});
  const std::string pristine = dir_ / "pristine.img";
  ASSERT_EQ(Shell("cp " + Q(images_[0]) + " " + Q(pristine)), 0);
  // How many writes a whole run makes.
  ASSERT_EQ(Correct(), 1);
  // Taken from the block Correct left in blocks_; the next Disk call would replace it and lose the
  // count.
  const int total = blocks_[0]->writes;
  ASSERT_GT(total, 2);
  ASSERT_EQ(Type(0), fresh);
  // Every cut is tried normally, but only a sample under CI: with 40 writes the step is 6 and the
  // cuts are 0, 6 and so on to 36. The max keeps the step from being 0 when there are fewer than 6
  // writes.
  const int step = vxtest::UnderCi() ? std::max(1, total / 6) : 1;
  for (int cut = 0; cut < total; cut += step) {
    // Each cut starts from the unrepaired image, since the recovery run of the round before has
    // left a good one.
    ASSERT_EQ(Shell("cp " + Q(pristine) + " " + Q(images_[0])), 0);
    {
      ::BootIniDisk disk = Disk();
      // A limit of 3 lets three writes through and refuses all later ones. The run is spelled out
      // here because Correct would make a new block without the limit, and it is set before Init
      // so that writes made there count too.
      blocks_[0]->writesLeft = cut;
      CBootIniMan manager;
      ASSERT_EQ(manager.Init(disk), 0);
      // The result is not checked: what counts after a cut is the state on the disk, not what the
      // run reported.
      manager.CorrectErrors();
      OMVLInformRWBlockDestroy(blocks_[0].get());
    }
    const std::string now = Type(0);
    EXPECT_TRUE(now == old || now == fresh ||
                (now == "<missing>" && Type(0, "/BOOTINI.NEW") == fresh))
        << "cut after " << cut << " writes: " << now;
    // Started again as a user would.
    Correct();
    EXPECT_EQ(Type(0), fresh) << "cut after " << cut;
    EXPECT_EQ(Type(0, "/BOOTINI.NEW"), "<missing>") << "cut after " << cut;
    EXPECT_EQ(Type(0, "/BOOTINI.OLD"), "<missing>") << "cut after " << cut;
    // The FAT driver's own writes of one file operation (FAT copies,
    // directory entry, allocation) can be cut between them too; what
    // fsck.fat says then is the driver's, not this write-back's.
  }
}

// The editor's text rules on a loaded file.
class IniText : public BootIniVolumes {
 protected:
  // Emptying images_ makes the new volume parts_[0]; Disk is called only to fill parts_. A further
  // Load destroys the partition under the previous editor, so a test finishes with one before
  // loading the next.
  std::unique_ptr<CIniManager> Load(const std::string& text) {
    images_.clear();
    Volume({{"/BOOT.INI", text}});
    Disk();
    auto editor = std::make_unique<CIniManager>();
    EXPECT_EQ(editor->Init(parts_[0].get()), 0);
    return editor;
  }
  static std::string Text(const CIniManager& e) { return std::string(e.Text(), e.Length()); }
};

TEST_F(IniText, SectionsKeysAndValuesFollowTheRules) {
  auto e = Load(
      "[Boot Loader]\r\n  Timeout =  30  \r\nempty=\r\n;timeout=1\r\n[ boot loader]\r\nx=1\r\n");
  char out[64];
  // Section and key are found whatever their case, and the blanks around the value are cut. A key
  // with nothing after "=" gives an empty string, not the default.
  e->GetString("boot loader", "timeout", out, sizeof out, "none");
  EXPECT_STREQ(out, "30");
  e->GetString("boot loader", "empty", out, sizeof out, "none");
  EXPECT_STREQ(out, "");
  e->GetString("boot loader", "x", out, sizeof out, "none");
  EXPECT_STREQ(out, "none") << "a header with blanks inside its brackets is another section";
  // With 0 as the last argument the existing line is rewritten in place: its indent stays, the key
  // takes the caller's spelling and the trailing blanks go.
  EXPECT_EQ(e->WriteString("boot loader", "timeout", "15", nullptr, 0), 0);
  EXPECT_EQ(Text(*e),
            "[Boot Loader]\r\n  timeout=15\r\nempty=\r\n;timeout=1\r\n[ boot loader]\r\nx=1\r\n");
  // With 1 a line is added at the end of the section even though the key exists, so timeout then
  // stands there twice.
  EXPECT_EQ(e->WriteString("boot loader", "timeout", "9", nullptr, 1), 0);
  EXPECT_EQ(Text(*e),
            "[Boot Loader]\r\n  timeout=15\r\nempty=\r\n;timeout=1\r\ntimeout=9\r\n[ boot "
            "loader]\r\nx=1\r\n");
}

TEST_F(IniText, NewSectionsKeysAndLoadedEndsAsTheRulesSay) {
  struct Case {
    const char* what;
    std::string text, want;
  };
  // The ends are adjusted at loading, before the write. In the last case the final LF has become
  // CR, and the CR LF put before the new line makes "x=1" end in CR CR LF.
  const std::vector<Case> cases = {
      {"no section, last line without end", "[a]\r\nk=v",
       "[a]\r\nk=v\r\n\r\n[boot loader]\r\ntimeout=15\r\n"},
      {"key before the blank line that ends a section", "[boot loader]\r\nx=1\r\n\r\n[b]\r\n",
       "[boot loader]\r\nx=1\r\ntimeout=15\r\n\r\n[b]\r\n"},
      {"two CR LF at the end become one", "[boot loader]\r\nx=1\r\n\r\n",
       "[boot loader]\r\nx=1\r\ntimeout=15\r\n"},
      {"a lone LF at the end becomes CR", "[boot loader]\nx=1\n",
       "[boot loader]\nx=1\r\r\ntimeout=15\r\n"},
  };
  for (const Case& c : cases) {
    auto e = Load(c.text);
    EXPECT_EQ(e->WriteString("boot loader", "timeout", "15", nullptr, 0), 0) << c.what;
    EXPECT_EQ(Text(*e), c.want) << c.what;
  }
}

TEST_F(IniText, DeletingALineTakesExactlyThatLine) {
  struct Case {
    const char* what;
    std::string text, want;
  };
  // In the LF-only case the final CR comes from loading, not from the deletion. A last line
  // without an end takes the CR LF before it along, so no empty line stays behind.
  const std::vector<Case> cases = {
      {"CR LF lines", "[s]\r\na=1\r\nb=2\r\nc=3\r\n", "[s]\r\na=1\r\nc=3\r\n"},
      {"LF-only lines", "[s]\na=1\nb=2\nc=3\n", "[s]\na=1\nc=3\r"},
      {"trailing blanks", "[s]\r\na=1\r\nb=2   \r\nc=3\r\n", "[s]\r\na=1\r\nc=3\r\n"},
      {"the last line without an end", "[s]\r\na=1\r\nb=2", "[s]\r\na=1"},
  };
  for (const Case& c : cases) {
    auto e = Load(c.text);
    t_EnumValues cursor;
    // The walk goes on with the same cursor after a deletion, so DeleteSectionEntry has to leave
    // it fit for the next EnumSectionValues. The key is compared by its length because it points
    // into the text.
    while (e->EnumSectionValues("s", cursor) == 0) {
      if (std::string(cursor.keyStart, cursor.keyLength) != "b") continue;
      EXPECT_EQ(e->DeleteSectionEntry(cursor), 0) << c.what;
    }
    EXPECT_EQ(Text(*e), c.want) << c.what;
  }
}

TEST_F(IniText, TheTextNeverOutgrowsItsBuffer) {
  std::string full = "[s]\r\n";
  // 5 bytes of header, 8,185 of "x" and a CR LF fill the buffer to exactly 8,192, which still
  // loads. The refused write returns 1 and must leave both the text and the dirty flag as they
  // were.
  full += std::string(8192 - full.size() - 2, 'x') + "\r\n";
  ASSERT_EQ(full.size(), 8192u);
  auto e = Load(full);
  EXPECT_EQ(e->WriteString("s", "k", "v", nullptr, 1), 1);
  EXPECT_EQ(Text(*e), full);
  EXPECT_EQ(e->IsDirty(), 0);
}

}  // namespace

}  // namespace bootini_test
