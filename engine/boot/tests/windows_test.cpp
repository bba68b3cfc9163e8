// SPDX-License-Identifier: GPL-2.0-or-later
// Windows detection over FAT and NTFS volumes laid out as Windows leaves
// them, and the version reader of PE and NE files: PE files come from the
// outside PE tools with known version resources and are read back by
// exiftool too; NE files and crafted headers are built here.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/boot/bifind.h"
#include "engine/boot/bootiniman.h"
#include "engine/boot/checkwindows.h"
#include "engine/boot/tests/boot_fixture.h"
#include "engine/platform/omvl/omvlbridge.h"

using namespace boottest;

namespace {

// An NE file (as USER.EXE of the Windows 95 family) whose version block
// carries the two version dwords.
std::vector<uint8_t> MakeNe(uint32_t high, uint32_t low) {
  std::vector<uint8_t> b(400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[8] = 4;    // header paragraphs
  b[60] = 64;  // new header
  b[64] = 'N';
  b[65] = 'E';
  b[64 + 36] = 64;  // resource table at 128
  b[128] = 4;       // alignment shift
  b[130] = 0x10;    // type 0x8010, one resource
  b[131] = 0x80;
  b[132] = 1;
  b[138] = 12;  // data at 12 << 4 = 192
  // type 0 ends the table at 150
  uint8_t* v = &b[192];
  v[0] = 72;
  v[2] = 52;
  std::memcpy(v + 4, "VS_VERSION_INFO", 16);
  const uint32_t sig = 0xFEEF04BD;
  std::memcpy(v + 20, &sig, 4);
  std::memcpy(v + 28, &high, 4);
  std::memcpy(v + 32, &low, 4);
  return b;
}

class WindowsVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string m = vxtest::FirstMissingTool({"mkfs.fat", "mmd", "mcopy", "mkntfs",
                                                  "x86_64-w64-mingw32-windres",
                                                  "x86_64-w64-mingw32-ld", "exiftool"});
        !m.empty())
      VX_MISSING() << m << " missing";
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ASSERT_EQ(InitOMVL(), 0u);
    up_ = true;
  }
  void TearDown() override {
    if (up_) DoneOMVL();
  }

  // The kernel files of the layouts, made once per test.
  std::string Kernel(const std::string& version, const std::string& machine = "x64") {
    const std::string key = version + machine;
    if (!kernels_.count(key))
      kernels_[key] =
          MakePe(dir_.path(), "k" + std::to_string(kernels_.size()) + ".exe", version, machine);
    return kernels_[key];
  }

  // A FAT volume of 32 MiB holding the files (path -> local file or "" for
  // an empty marker); folders are made on the way.
  std::string FatVolume(const std::map<std::string, std::string>& files) {
    std::string image = dir_ / ("fat" + std::to_string(++images_) + ".img");
    EXPECT_EQ(Shell("mkfs.fat -C -F 16 " + Q(image) + " 32768 >/dev/null"), 0);
    const std::string empty = dir_ / "empty";
    vxtest::WriteFileBytes(empty, std::string("x"));
    for (const auto& [path, local] : files) {
      std::string folder;
      for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        folder = path.substr(0, at);
        Shell("mmd -D s -i " + Q(image) + " ::" + folder);
      }
      EXPECT_EQ(Shell("mcopy -D o -i " + Q(image) + " " + Q(local.empty() ? empty : local) +
                      " ::" + path),
                0)
          << path;
    }
    return image;
  }

  // The same on NTFS (mkntfs), the files put in through the bridge.
  std::string NtfsVolume(const std::map<std::string, std::string>& files) {
    std::string image = dir_ / ("ntfs" + std::to_string(++images_) + ".img");
    EXPECT_EQ(Shell("truncate -s 32M " + Q(image) + " && mkntfs -F -Q -q -s 512 " + Q(image)), 0);
    WindowBlock block(image, 0, 32u << 20);
    for (const auto& [path, local] : files) {
      for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        OMVLCreateDir(&block, OMVL_NAME_UTF8, path.substr(0, at).c_str());
      const std::vector<uint8_t> bytes =
          local.empty() ? std::vector<uint8_t>{'x'} : vxtest::ReadFileBytes(local);
      COMVLFile* f = OMVLOpenFile(&block, OMVL_NAME_UTF8, path.c_str(), "wb");
      EXPECT_NE(f, nullptr) << path;
      if (!f) continue;
      uint32_t done = 0;
      EXPECT_EQ(OMVLWriteFile(f, bytes.data(), static_cast<uint32_t>(bytes.size()), &done), 0u);
      OMVLCloseFile(f);
    }
    OMVLInformRWBlockDestroy(&block);
    return image;
  }

  WINVER_FLAGS Check(const std::string& image, bool ntfs, const char* root = nullptr) {
    WindowBlock block(image, 0, 32u << 20);
    VolumePartition part(&block, ntfs);
    const WINVER_FLAGS w = CheckContainWindows(&part, root);
    EXPECT_EQ(part.loans, 0);
    return w;
  }

  vxtest::TempDir dir_;
  std::map<std::string, std::string> kernels_;
  int images_ = 0;
  bool up_ = false;
};

constexpr WINVER_FLAGS M(uint32_t machine) { return machine << kWinMachineShift; }

TEST_F(WindowsVolumes, EachLayoutGivesItsWindowsWord) {
  const std::string ne98 = dir_ / "user98.exe";
  vxtest::WriteFileBytes(ne98, MakeNe(4u << 16 | 10, 2222));
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    const char* root;
    WINVER_FLAGS want;
  };
  const std::vector<Case> cases = {
      {"XP with boot.ini",
       {{"/NTLDR", ""},
        {"/NTDETECT.COM", ""},
        {"/BOOT.INI", ""},
        {"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", Kernel("5.1.2600.2180", "i386")},
        {"/WINDOWS/SYSTEM32/SECPOL.MSC", ""}},
       nullptr,
       WINTYPE_XP | M(1) | kWinProbed},
      {"XP whose kernel replace was cut before the rename",
       {{"/WINDOWS/SYSTEM32/ntoskrnl.exe.part", Kernel("5.1.2600.2180", "i386")}},
       nullptr,
       WINTYPE_XP | M(1) | kWinProbed},
      {"XP x64",
       {{"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", Kernel("5.2.3790.1830")}},
       nullptr,
       WINTYPE_2003 | kWin64Bit | M(2) | kWinProbed},
      {"Server 2003 x64",
       {{"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", Kernel("5.2.3790.1830")},
        {"/WINDOWS/SYSTEM32/LLSMGR.EXE", ""}},
       nullptr,
       WINTYPE_2003 | kWin64Bit | M(2) | kWinServer | kWinProbed},
      {"Windows 7 with /Boot/BCD",
       {{"/Windows/System32/ntoskrnl.exe", Kernel("6.1.7601.17514")}, {"/Boot/BCD", ""}},
       nullptr,
       WINTYPE_7 | kWin64Bit | M(2) | kWinBcdPresent | kWinProbed},
      {"Server 2008 R2 (DCGPOFIX)",
       {{"/Windows/System32/ntoskrnl.exe", Kernel("6.1.7601.17514")},
        {"/Windows/System32/dcgpofix.exe", ""}},
       nullptr,
       WINTYPE_7 | kWin64Bit | M(2) | kWinServer | kWinProbed},
      {"Windows 10 kernel 10.0, EFI store",
       {{"/Windows/System32/ntoskrnl.exe", Kernel("10.0.19041.1")},
        {"/EFI/Microsoft/Boot/BCD", ""}},
       nullptr,
       WINTYPE_OTHER_NT | kWin64Bit | M(2) | kWinBcdPresent | kWinProbed},
      {"Windows 98 (NE USER.EXE)",
       {{"/WINDOWS/SYSTEM/USER.EXE", ne98}},
       nullptr,
       WINTYPE_95_98 | kWinProbed},
      {"XP and 7: the newer wins",
       {{"/AXP/SYSTEM32/NTOSKRNL.EXE", Kernel("5.1.2600.2180", "i386")},
        {"/B7/SYSTEM32/NTOSKRNL.EXE", Kernel("6.1.7601.17514", "i386")}},
       nullptr,
       WINTYPE_7 | M(1) | kWinProbed},
      {"MININT left out",
       {{"/MININT/SYSTEM32/NTOSKRNL.EXE", Kernel("6.1.7601.17514")}},
       nullptr,
       kWinProbed},
      {"MININT named as the root",
       {{"/MININT/SYSTEM32/NTOSKRNL.EXE", Kernel("6.1.7601.17514")}},
       "MININT",
       WINTYPE_7 | kWin64Bit | M(2) | kWinProbed},
      {"no Windows, a BCD store", {{"/Boot/BCD", ""}}, nullptr, kWinBcdPresent | kWinProbed},
  };
  for (const bool ntfs : {false, true}) {
    for (const Case& c : cases) {
      const std::string image = ntfs ? NtfsVolume(c.files) : FatVolume(c.files);
      EXPECT_EQ(Check(image, ntfs, c.root), c.want) << c.what << (ntfs ? " (NTFS)" : " (FAT)");
    }
  }
}

TEST_F(WindowsVolumes, AnHfsOrUnformattedOrUnreadablePartitionIsNotProbed) {
  const std::string image = FatVolume({{"/WINDOWS/SYSTEM32/NTOSKRNL.EXE", Kernel("5.1.2600.0")}});
  WindowBlock block(image, 0, 32u << 20);
  VolumePartition other(&block, false);
  other.other = true;
  EXPECT_EQ(CheckContainWindows(&other, nullptr), 0u);
  VolumePartition blank(&block, false);
  blank.formatted = false;
  EXPECT_EQ(CheckContainWindows(&blank, nullptr), 0u);
  VolumePartition refused(&block, false);
  refused.refuse = true;
  EXPECT_EQ(CheckContainWindows(&refused, nullptr), 0u);
  EXPECT_EQ(CheckContainWindows(nullptr, nullptr), 0u);
  EXPECT_EQ(block.writes, 0);
}

// The version dwords the reader finds equal what exiftool reads from the
// same files.
TEST_F(WindowsVolumes, TheKernelVersionEqualsExiftools) {
  std::map<std::string, std::string> files;
  const std::vector<std::string> versions = {"5.1.2600.5512", "5.2.3790.1830", "6.1.7601.17514",
                                             "10.0.22621.1702"};
  for (size_t i = 0; i < versions.size(); ++i)
    files["/K" + std::to_string(i) + ".EXE"] = Kernel(versions[i]);
  const std::string image = FatVolume(files);
  WindowBlock block(image, 0, 32u << 20);
  for (size_t i = 0; i < versions.size(); ++i) {
    const std::string path = "/K" + std::to_string(i) + ".EXE";
    tbi_FindData data{};
    ASSERT_TRUE(BI_FindFile(&block, path.c_str(), data, nullptr));
    uint32_t high = 0, low = 0;
    uint16_t machine = 0;
    ASSERT_EQ(CBootIniMan::GetFileVersion(&block, path.c_str(), data, high, low, machine), 0);
    const std::string mine = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) +
                             "." + std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
    std::string theirs = Sh("exiftool -s3 -FileVersionNumber " + Q(Kernel(versions[i])));
    while (!theirs.empty() && (theirs.back() == '\n' || theirs.back() == '\r')) theirs.pop_back();
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(mine, versions[i]);
    EXPECT_EQ(machine, 0x8664);
  }
  OMVLInformRWBlockDestroy(&block);
}

// Crafted headers: each is refused (1, outputs untouched) and nothing is
// read outside the file.
TEST_F(WindowsVolumes, CraftedExecutablesAreRefusedAndTheOutputsKept) {
  const std::vector<uint8_t> pe = vxtest::ReadFileBytes(Kernel("6.1.7601.17514"));
  ASSERT_FALSE(pe.empty());
  const uint32_t peAt = pe[60] | pe[61] << 8 | pe[62] << 16 | uint32_t{pe[63]} << 24;
  const uint32_t sections = peAt + 24 + (pe[peAt + 20] | pe[peAt + 21] << 8);
  auto rsrc = [&](const std::vector<uint8_t>& b) {
    for (uint32_t s = sections; s + 40 <= b.size(); s += 40)
      if (std::memcmp(&b[s], ".rsrc", 5) == 0) return s;
    return 0u;
  };
  ASSERT_NE(rsrc(pe), 0u);
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, auto change) {
    std::vector<uint8_t> b = pe;
    change(b);
    cases.push_back({what, b});
  };
  with("new header beyond the file", [&](auto& b) { put32(b, 60, 0xFFFFFF00u); });
  with("new header at the last bytes",
       [&](auto& b) { put32(b, 60, static_cast<uint32_t>(b.size() - 10)); });
  with("no MZ", [&](auto& b) { b[0] = 'X'; });
  with("DOS header too short", [&](auto& b) { b[8] = 3; });
  with("no resource section", [&](auto& b) { b[rsrc(b) + 1] = 'x'; });
  with("resource data beyond the file", [&](auto& b) { put32(b, rsrc(b) + 20, 0x7FFFFFF0u); });
  with("section count huge, table past the end", [&](auto& b) {
    b[peAt + 20] = 0xFF;
    b[peAt + 21] = 0xFF;
  });
  with("cut inside the resources",
       [&](auto& b) { b.resize(rsrc(b) ? (b[rsrc(b) + 20] | b[rsrc(b) + 21] << 8) + 40 : 100); });
  std::vector<uint8_t> ne = MakeNe(4u << 16, 1111);
  cases.push_back({"NE without a version type", [&] {
                     auto b = ne;
                     b[130] = 0x0E;
                     return b;
                   }()});
  cases.push_back({"NE data shifted past the end", [&] {
                     auto b = ne;
                     b[128] = 31;
                     return b;
                   }()});
  cases.push_back({"NE type count walks off", [&] {
                     auto b = ne;
                     b[130] = 0x0E;
                     b[132] = 0xFF;
                     b[133] = 0xFF;
                     return b;
                   }()});
  cases.push_back({"NE bad signature", [&] {
                     auto b = ne;
                     b[192 + 20] = 0;
                     return b;
                   }()});
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string local = dir_ / ("c" + std::to_string(i));
    vxtest::WriteFileBytes(local, cases[i].bytes);
    files["/C" + std::to_string(i) + ".EXE"] = local;
  }
  const std::string good = dir_ / "ne";
  vxtest::WriteFileBytes(good, ne);
  files["/NE.EXE"] = good;
  const std::string image = FatVolume(files);
  WindowBlock block(image, 0, 32u << 20);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "/C" + std::to_string(i) + ".EXE";
    tbi_FindData data{};
    ASSERT_TRUE(BI_FindFile(&block, path.c_str(), data, nullptr));
    uint32_t high = 7, low = 7;
    uint16_t machine = 7;
    EXPECT_EQ(CBootIniMan::GetFileVersion(&block, path.c_str(), data, high, low, machine), 1)
        << cases[i].what;
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(low, 7u);
    EXPECT_EQ(machine, 7u);
  }
  // The unchanged NE file reads, its version block ending 208 bytes before
  // the end; the machine word stays.
  tbi_FindData data{};
  ASSERT_TRUE(BI_FindFile(&block, "/NE.EXE", data, nullptr));
  uint32_t high = 0, low = 0;
  uint16_t machine = 9;
  EXPECT_EQ(CBootIniMan::GetFileVersion(&block, "/NE.EXE", data, high, low, machine), 0);
  EXPECT_EQ(high, 4u << 16);
  EXPECT_EQ(low, 1111u);
  EXPECT_EQ(machine, 9u);
  OMVLInformRWBlockDestroy(&block);
}

// A version block that ends exactly at the end of the file is read.
TEST_F(WindowsVolumes, AVersionBlockEndingAtTheEndOfTheFileIsRead) {
  std::vector<uint8_t> ne = MakeNe(4u << 16 | 90, 3000);
  ne.resize(192 + 72);
  const std::string local = dir_ / "ne";
  vxtest::WriteFileBytes(local, ne);
  const std::string image = FatVolume({{"/NE.EXE", local}});
  WindowBlock block(image, 0, 32u << 20);
  tbi_FindData data{};
  ASSERT_TRUE(BI_FindFile(&block, "/NE.EXE", data, nullptr));
  uint32_t high = 0, low = 0;
  uint16_t machine = 0;
  EXPECT_EQ(CBootIniMan::GetFileVersion(&block, "/NE.EXE", data, high, low, machine), 0);
  EXPECT_EQ(high, 4u << 16 | 90);
  OMVLInformRWBlockDestroy(&block);
}

}  // namespace
