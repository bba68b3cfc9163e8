// SPDX-License-Identifier: GPL-2.0-or-later
// Adapting an offline Windows installation to a virtual machine or to new
// physical hardware, on a small XP-like disk (xpimage_fixture.h). The
// outside tools judge the result: hivexget and hivexsh the SYSTEM hive,
// ntfscat or mtype the files, cabextract the bytes an archive holds.
#include <gtest/gtest.h>

#include <string>

#include "engine/boot/winversion.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/winrecords/ntsearch.h"

namespace {

using vxscan::ScanTest;
using vxtest::ShellQuote;

class P2AdaptXpImage : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscat", "ntfsfix", "mkfs.fat", "mcopy", "mtype", "hivexget",
                  "hivexsh", "hivexregedit", "gcab", "cabextract", "python3",
                  "x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld");
  }
  vxxp::XpImage image_;
};

// The fixture is what the adaptation tests rely on: the installation search
// finds a 32-bit XP in "WINDOWS" on the one MBR partition, the volume is
// clean, boot.ini names the installation, both archives hold every kernel
// and HAL, the hive holds the processor class.
TEST_F(P2AdaptXpImage, TheSearchFindsA32BitXpWithItsArchivesAndHive) {
  for (const bool fat : {false, true}) {
    SCOPED_TRACE(fat ? "FAT16" : "NTFS");
    vxxp::XpImageOptions options;
    options.fat = fat;
    ASSERT_EQ(vxxp::MakeXpImage(dir_.path(), options, &image_), "");
    const auto parts = vxscan::SfdiskDump(image_.disk);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].start, vxxp::kXpStartSector);
    if (!fat) {
      const std::string vol = dir_.file("vol");
      vxxp::ExtractVolume(image_, vol);
      int st = 0;
      const std::string said = vxscan::Sh("ntfsfix -n " + ShellQuote(vol) + " 2>&1", &st);
      EXPECT_EQ(st, 0) << said;
    }
    EXPECT_NE(vxxp::XpCat(image_, "boot.ini").find("partition(1)\\WINDOWS=\"Microsoft Windows XP"),
              std::string::npos);
    EXPECT_EQ(vxxp::XpCat(image_, "WINDOWS/system32/hal.dll"),
              vxxp::XpFileBytes("system32", "hal.dll"));
    for (const std::string& cab : {std::string("driver.cab"), std::string("sp2.cab")}) {
      const std::string archive = dir_.file(cab);
      ASSERT_TRUE(vxtest::WriteFileBytes(
          archive,
          std::string_view(vxxp::XpCat(image_, std::string(vxxp::kXpCabFolder) + "/" + cab))));
      for (const std::string& name : vxxp::XpCabFileNames())
        EXPECT_EQ(vxscan::Sh("cabextract -q -p -F " + name + " " + ShellQuote(archive)),
                  vxxp::XpFileBytes(cab, name))
            << cab << " " << name;
    }
    const std::string hive = dir_.file("system");
    ASSERT_TRUE(vxtest::WriteFileBytes(
        hive, std::string_view(vxxp::XpCat(image_, "WINDOWS/system32/config/system"))));
    EXPECT_EQ(vxscan::Sh("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Control\\Class\\" +
                         vxxp::kProcessorClass + "\\0001' DriverDesc"),
              "Processor\n");
    EXPECT_EQ(
        vxscan::Sh("hivexget " + ShellQuote(hive) + " '\\ControlSet001\\Services\\i8042prt' Start"),
        "3\n");

    Scan({image_.disk});
    CPartition* part = Disk(0)->GetPartByStart(vxxp::kXpStartSector);
    ASSERT_NE(part, nullptr);
    NTSearcher searcher(0);
    ASSERT_EQ(searcher.SearchForNTs(part, NtSearchOptions{.versionTest = true}), 1u);
    _NT_SEARCH_ITEM* item = searcher.GetNTSearchList().begin().get();
    EXPECT_STREQ(item->nt_root_name, "WINDOWS");
    EXPECT_EQ(item->WinFlags & kWinTypeMask, uint32_t{WINTYPE_XP});
    EXPECT_EQ(item->WinFlags & kWin64Bit, 0u);
    EXPECT_EQ(item->WinFlags >> kWinMachineShift & 0xFF, uint32_t{WINMACHINE_I386});
    EXPECT_TRUE(item->has_boot_ini);
    Close();
  }
}

}  // namespace
