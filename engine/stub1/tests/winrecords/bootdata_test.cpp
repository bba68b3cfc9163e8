// SPDX-License-Identifier: GPL-2.0-or-later
// The boot data members of the partition object: the Windows word of the
// information record (filled by the Windows detection when asked, 0
// otherwise, over a FAT partition that mtools fills with a kernel made by
// the outside PE tools) and the NTFS boot code refreshes, which the engine
// never runs over a volume of the model (it has no code that starts the
// Windows loader).
#include <gtest/gtest.h>

#include "engine/api/actblocks_part.h"
#include "engine/boot/winversion.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/bridge_disk_fixture.h"
#include "mirel/settings/layoutini.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace {

using bridgedisk::BridgeDisk;
using bridgedisk::KIND_FAT;
using bridgedisk::KIND_HFS;
using bridgedisk::KIND_NTFS;

class WindowsWord : public BridgeDisk {};

TEST_F(WindowsWord, GetInfoAsksTheVolumeOnlyWhenToldTo) {
  for (const char* tool : {"x86_64-w64-mingw32-windres", "x86_64-w64-mingw32-ld", "mmd", "mcopy"})
    if (!vxtest::HaveTool(tool)) VX_MISSING() << tool << " missing";
  const std::string rc = dir_ + "/v.rc", obj = dir_ + "/v.o", exe = dir_ + "/k.exe";
  std::ofstream(rc) << "1 VERSIONINFO\nFILEVERSION 6,1,7601,17514\nBEGIN\nEND\n";
  ASSERT_EQ(bridgetest::Sh("x86_64-w64-mingw32-windres --preprocessor=cpp " + rc + " -O coff -o " +
                           obj + " && x86_64-w64-mingw32-ld -o " + exe + " " + obj + " -e 0"),
            0);
  const std::string at = disk_ + "@@" + std::to_string(bridgedisk::kFirst[KIND_FAT] * 512);
  ASSERT_EQ(bridgetest::Sh("mmd -i " + at + " ::/Windows ::/Windows/System32 && mcopy -i " + at +
                           " " + exe + " ::/Windows/System32/ntoskrnl.exe"),
            0);
  _PARTITION_INFO info{};
  ASSERT_EQ(parts[KIND_FAT]->GetInfo(&info, InfoOptions{.windowsCheck = true}), JRV_OK);
  EXPECT_EQ(static_cast<uint32_t>(info.windowsWord),
            WINTYPE_7 | kWin64Bit | WINMACHINE_X64 << kWinMachineShift | kWinProbed);
  ASSERT_EQ(parts[KIND_FAT]->GetInfo(&info), JRV_OK);
  EXPECT_EQ(static_cast<uint32_t>(info.windowsWord), 0u);
  // An HFS+ partition is not probed.
  ASSERT_EQ(parts[KIND_HFS]->GetInfo(&info, InfoOptions{.windowsCheck = true}), JRV_OK);
  EXPECT_EQ(static_cast<uint32_t>(info.windowsWord), 0u);
}

TEST_F(WindowsWord, TheNtfsBootRefreshesLeaveTheVolumeAsItIs) {
  const auto sum = [this] {
    const std::string volume = disk_ + ".ntfs";
    EXPECT_TRUE(vxtest::ExtractRange(disk_, bridgedisk::kFirst[KIND_NTFS] * 512,
                                     bridgedisk::kSectors * 512, volume));
    return vxtest::FileDigest(volume);
  };
  const std::string before = sum();
  ASSERT_FALSE(before.empty());
  const t_Layout saved = EngineSettings::m_Layout;
  SetLayoutDefaults(&EngineSettings::m_Layout);
  EngineSettings::m_Layout.setVistaNtfsBootcode = 1;
  const int savedWrite = CBaseObj::m_writeEnable;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(parts[KIND_NTFS]->UpdateNtfsBoot(0), JRV_OK);
  EXPECT_EQ(parts[KIND_NTFS]->UpdateNtfsBoot(1), JRV_OK);
  EXPECT_EQ(parts[KIND_NTFS]->SetNTFS2KBootCode(), JRV_OK);
  CBaseObj::m_writeEnable = savedWrite;
  EngineSettings::m_Layout = saved;
  EXPECT_EQ(sum(), before);
}

}  // namespace
