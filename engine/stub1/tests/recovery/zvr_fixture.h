// SPDX-License-Identifier: GPL-2.0-or-later
// Disks that carry the recovery environment's files, for its one-time
// start and its removal: a Mac's GPT disk whose NTFS partition holds the
// environment, and a PC's MBR disk with a FAT volume. Files are put on the
// volumes through the engine's own file objects (the environment's
// installer does the same), judged afterwards by the outside tools.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/model/disk/storerestorembrs.h"
#include "engine/stub1/recovery/zvrvolume.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"

namespace vxzvr {

using Bytes = std::vector<uint8_t>;
using vxscan::ReadAt;
using vxscan::Sh;

inline constexpr uint32_t kSignature = 0x5EED1234;
// The GPT disk: EFI at 40, the environment's NTFS volume, the Mac volume
// to the last usable sector.
inline constexpr uint64_t kGptDiskBytes = 128ull << 20, kEnvStart = 32808, kEnvEnd = 131111;
// The Mac volume leaves room for a partition added after the install.
inline constexpr uint64_t kMacEnd = 229375;

// The environment's state block as its installer leaves it: the magic,
// neither start mode chosen.
inline Bytes StateBlock() {
  Bytes b = vxtest::PatternBytes(2048, 9);
  le::put<uint32_t>(b.data(), 0xFEAA7C1D);
  le::put<uint16_t>(b.data() + 11, 0xFFFF);
  le::put<uint16_t>(b.data() + 13, 0xFFFE);
  return b;
}

inline bool PutFile(CNAFile* files, const std::string& path, const Bytes& bytes) {
  files->MakeDirForFile(path.c_str());  // the folders may be there already
  if (files->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return false;
  const bool ok =
      bytes.empty() || files->WriteFile(bytes.data(), static_cast<uint32_t>(bytes.size())) == 0;
  return files->CloseFile() == 0 && ok;
}

// The boot manager's install waits until its clock has moved on two
// seconds, so that two installs never share a stamp: these disks are
// installed on a clock that moves when it is waited on.
inline int64_t g_waitlessNow = 1700000000;
inline int64_t WaitlessNow() { return g_waitlessNow; }
inline void WaitlessPause(uint32_t seconds) { g_waitlessNow += seconds; }
inline constexpr BootManClock kWaitlessClock{&WaitlessNow, &WaitlessPause};

class ZvrDiskTest : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sgdisk", "sfdisk", "mkntfs", "ntfscat", "ntfsfix", "ntfsinfo");
    SetBootManClock(&kWaitlessClock);
  }
  void TearDown() override {
    SetBootManClock(nullptr);
    CommitTest::TearDown();
  }

  static void WriteAt(const std::string& path, uint64_t offset, const Bytes& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "r+b"), &std::fclose);
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fseek(f.get(), static_cast<long>(offset), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f.get()), bytes.size());
  }

  // The environment's volume: NTFS (the Windows partition), or FAT32 (a
  // volume of its own).
  enum class EnvFs { Ntfs, Fat32 };

  // The GPT disk with the environment's files on its volume and the
  // saved-MBR file that its install keeps in "zvr/oldmbrs.bin". unsigned_:
  // the protective MBR keeps the signature 0 sgdisk gives it, and no
  // saved-MBR file is made (none can be of a disk without a signature).
  std::string MakeGptWithEnvironment(const std::string& name, EnvFs fs = EnvFs::Ntfs,
                                     bool unsigned_ = false) {
    std::string image = Image(name, kGptDiskBytes);
    const std::string vol = dir_ / (name + ".vol");
    const uint64_t sectors = kEnvEnd - kEnvStart + 1;
    const std::string format =
        fs == EnvFs::Ntfs
            ? "mkntfs -F -Q -q -s 512 -c 4096 -p " + std::to_string(kEnvStart) + " -H 255 -S 63 '" +
                  vol + "' 2>&1"
            : "mkfs.fat -F 32 -s 1 -h " + std::to_string(kEnvStart) + " '" + vol + "' 2>&1";
    int st = 0;
    std::string out =
        Sh("sgdisk -o -a 8 -n 1:40:32807 -t 1:ef00 -n 2:" + std::to_string(kEnvStart) + ":" +
               std::to_string(kEnvEnd) + " -t 2:0700 -n 3:0:" + std::to_string(kMacEnd) +
               " -t 3:af00 '" + image + "' && truncate -s " + std::to_string(sectors * 512) + " '" +
               vol + "' && " + format + " && dd if='" + vol + "' of='" + image +
               "' bs=1M oflag=seek_bytes seek=" + std::to_string(uint64_t{kEnvStart} * 512) +
               " conv=notrunc,sparse status=none && rm '" + vol + "'",
           &st);
    EXPECT_EQ(st, 0) << out;
    Bytes sig(4);
    le::put<uint32_t>(sig.data(), kSignature);
    if (!unsigned_) WriteAt(image, 440, sig);

    ScanForWriting({image});
    CPartition* env = PartAt(kEnvStart);
    EXPECT_TRUE(env);
    if (env) {
      zvr::VolumeFiles volume(env);
      CNAFile* files = volume.Files();
      EXPECT_TRUE(files);
      if (files) {
        EXPECT_TRUE(PutFile(files, "/zvr_inst/zvr/gptmbr.bin", vxtest::PatternBytes(440, 1)));
        EXPECT_TRUE(PutFile(files, "/zvr_inst/zvr/boot.com", vxtest::PatternBytes(8192, 2)));
        EXPECT_TRUE(PutFile(files, "/zvr_inst/zvr/bm_hide", StateBlock()));
        EXPECT_TRUE(PutFile(files, "/zvr_inst/zvr/bm_stat", vxtest::PatternBytes(4096, 3)));
      }
      if (files && !unsigned_) {
        EXPECT_TRUE(PutFile(files, "/zvr/oldmbrs.bin", {}));
        EXPECT_EQ(files->OpenCreateFile("/zvr/oldmbrs.bin", NAFILE_CREATE_ALWAYS,
                                        NAFILE_READ | NAFILE_WRITE, 0),
                  0u);
        EXPECT_EQ(ZVR_StoreRestoreMBRs(files, true, Disk(0)), 0u);
      }
    }
    Finish();
    return image;
  }

  // The environment's volume as a file of its own, for the tools.
  std::string EnvVolume(const std::string& image) {
    std::string vol = image + ".env";
    EXPECT_TRUE(vxtest::ExtractRange(image, kEnvStart * 512, (kEnvEnd - kEnvStart + 1) * 512, vol));
    return vol;
  }

  // Whether ntfsinfo finds the path on the environment's volume.
  bool NtfsHas(const std::string& image, const std::string& path) {
    int st = 0;
    // ntfsinfo exits 0 on a missing path too: its text tells.
    const std::string out = Sh("ntfsinfo -F '" + path + "' '" + EnvVolume(image) + "' 2>&1", &st);
    return st == 0 && out.find("Error loading node") == std::string::npos;
  }

  Bytes NtfsCat(const std::string& image, const std::string& path) {
    const std::string vol = EnvVolume(image);
    const std::string out = Sh("ntfscat '" + vol + "' '" + path + "' 2>/dev/null");
    return Bytes(out.begin(), out.end());
  }
};

}  // namespace vxzvr
