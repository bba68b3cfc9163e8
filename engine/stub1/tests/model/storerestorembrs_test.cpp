// SPDX-License-Identifier: GPL-2.0-or-later
// The saved-MBR file on disks sfdisk and sgdisk made: kept and written back
// byte for byte, the current partition table kept where the saved one no
// longer describes the disk, hidden GPT headers made valid again, files
// that do not fit the disk refused before any write, and a restore cut
// after each of its writes and run again as a user would, judged by the
// table tools; a removable or hot-plug disk is never the one restored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/storerestorembrs.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"
#include "testsupport/files.h"

namespace {

using vxcommit::CommitTest;
using vxscan::ReadAt;
using vxscan::Sh;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSignature = 0x5EED1234;
constexpr size_t kMbrFile = 4 + 63 * 512, kGptFile = 4 + 512;

void WriteAt(const std::string& path, uint64_t offset, const Bytes& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Code of its own in sector 0 (the table and disk signature stay) and in
// sectors 1 to 62, as a boot manager or a boot loader would leave them.
void PutBootCode(const std::string& image, uint32_t seed, bool track) {
  WriteAt(image, 0, vxtest::PatternBytes(440, seed));
  if (track) WriteAt(image, 512, vxtest::PatternBytes(62 * 512, seed + 1));
}

class MbrStore : public CommitTest {
 protected:
  std::string MakeMbr(const std::string& name) {
    std::string image = dir_ / name;
    Sh("rm -f '" + image + "'");
    image = Image(name, 64ull << 20);
    int st = 0;
    const std::string out = Sh(
        "printf 'label: dos\\nlabel-id: 0x5eed1234\\nstart=2048, size=40960, type=7, bootable\\n' "
        "| sfdisk -q --no-reread --no-tell-kernel '" +
            image + "'",
        &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // A Mac's disk: EFI at sector 40, the Mac volume, Windows to the last
  // usable sector; hybrid puts Windows into a hybrid MBR. Signature set.
  std::string MakeGpt(const std::string& name, bool hybrid) {
    std::string image = Image(name, 128ull << 20);
    int st = 0;
    std::string out = Sh("rm -f '" + image + "'; truncate -s 128M '" + image +
                             "' && sgdisk -a 8 -o -n 1:40:+40M -t 1:ef00 -n 2:0:+40M -t 2:af00 -n "
                             "3:0:0 -t 3:0700 '" +
                             image + "'",
                         &st);
    EXPECT_EQ(st, 0) << out;
    if (hybrid) {
      out = Sh("sgdisk -h 3 '" + image + "'", &st);
      EXPECT_EQ(st, 0) << out;
    }
    SetSignature(image);
    return image;
  }

  // sgdisk finds both GPT headers valid and nothing wrong: over a
  // hidden GPT it falls back on the MBR and may call that clean too.
  static bool GptWhole(const std::string& image, std::string* text) {
    return vxcommit::SgdiskClean(image, text) && text->find("invalid GPT") == std::string::npos &&
           text->find("corrupt") == std::string::npos;
  }

  static void SetSignature(const std::string& image) {
    Bytes sig(4);
    le::put<uint32_t>(sig.data(), kSignature);
    WriteAt(image, 440, sig);
  }

  // Runs the store or restore over a host file through the engine's file
  // object, with the disks of `images` scanned; writesLeft cuts the disk
  // writes after that many (-1 none). The status.
  uint32_t Run(const std::vector<std::string>& images, const std::string& file, bool store,
               int64_t writesLeft = -1) {
    ScanForWriting(images, writesLeft);
    std::unique_ptr<CNAFile> f(CreateArcFile());
    EXPECT_TRUE(f);
    if (!f) return ~0u;
    const uint32_t opened =
        store ? f->OpenCreateFile(file.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0)
              : f->OpenCreateFile(file.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0);
    EXPECT_EQ(opened, 0u) << file;
    void* object = store ? static_cast<void*>(Disk(0)) : static_cast<void*>(comp_);
    const uint32_t rc = ZVR_StoreRestoreMBRs(f.get(), store, object);
    Finish();
    return rc;
  }

  std::string SavedFile() { return dir_ / "oldmbrs.bin"; }

  static Bytes Sectors(const std::string& image, uint64_t first, uint32_t count) {
    return ReadAt(image, first * 512, size_t{count} * 512);
  }

  // sector 0..62 as saved, with the table of `tableFrom`.
  static Bytes WithTable(Bytes saved, const Bytes& tableFrom) {
    std::memcpy(saved.data() + 446, tableFrom.data() + 446, 64);
    return saved;
  }
};

TEST_F(MbrStore, AnMbrDiskRoundTripsAndKeepsItsNewTable) {
  const std::string image = MakeMbr("mbr.img");
  PutBootCode(image, 1, true);
  const Bytes before = Sectors(image, 0, 63);
  ASSERT_EQ(Run({image}, SavedFile(), true), 0u);
  const Bytes file = ReadAt(SavedFile(), 0, 1 << 20);
  ASSERT_EQ(file.size(), kMbrFile);
  EXPECT_EQ(le::u32(file.data()), kSignature);
  EXPECT_EQ(Bytes(file.begin() + 4, file.end()), before);

  // Another program's code and a partition added since.
  PutBootCode(image, 7, true);
  int st = 0;
  Sh("printf 'start=43008, size=8192, type=83\\n' | sfdisk -q --append --no-reread "
     "--no-tell-kernel '" +
         image + "'",
     &st);
  ASSERT_EQ(st, 0);
  const Bytes changed = Sectors(image, 0, 1);
  ASSERT_EQ(Run({image}, SavedFile(), false), 0u);
  EXPECT_EQ(Sectors(image, 0, 63), WithTable(before, changed));
  std::string text;
  EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
  EXPECT_EQ(vxcommit::Dump(image), "1:2048+40960:7*\n2:43008+8192:83\n");
}

TEST_F(MbrStore, AGptDiskGetsSectorZeroAndBothHeadersBack) {
  const std::string image = MakeGpt("gpt.img", true);
  const Bytes before = Sectors(image, 0, 1);
  const uint64_t last = (128ull << 20) / 512 - 1;
  ASSERT_EQ(Run({image}, SavedFile(), true), 0u);
  ASSERT_EQ(ReadAt(SavedFile(), 0, 4096).size(), kGptFile);

  // What a one-time start leaves: its own code, an active entry in the
  // first empty slot, both headers hidden.
  PutBootCode(image, 3, false);
  Bytes entry = {0x80, 0, 0, 0, 0x0C, 0, 0, 0, 0x28, 0, 0, 0, 0, 0x40, 0, 0};
  WriteAt(image, 446 + 2 * 16, entry);
  const Bytes hidden = {'T', 'W', 'L', ' ', 'P', 'A', 'R', 'T'};
  WriteAt(image, 512, hidden);
  WriteAt(image, last * 512, hidden);
  std::string text;
  ASSERT_FALSE(GptWhole(image, &text));

  ASSERT_EQ(Run({image}, SavedFile(), false), 0u);
  EXPECT_EQ(Sectors(image, 0, 1), before);
  EXPECT_TRUE(GptWhole(image, &text)) << text;
  EXPECT_EQ(writeLog_.size(), 3u) << "sector 0 and the two headers";

  // Headers that read "EFI PART" already are left unwritten.
  writeLog_.clear();
  ASSERT_EQ(Run({image}, SavedFile(), false), 0u);
  ASSERT_EQ(writeLog_.size(), 1u);
  EXPECT_EQ(writeLog_[0].first, 0u);
}

// A redistribution rewrote the hybrid MBR after it was saved: putting the
// saved entries back would show Windows its old extent.
TEST_F(MbrStore, AGptDiskKeepsAHybridTableThatMovedSinceItWasSaved) {
  const std::string image = MakeGpt("hyb.img", true);
  const Bytes before = Sectors(image, 0, 1);
  ASSERT_EQ(Run({image}, SavedFile(), true), 0u);
  int st = 0;
  const std::string out = Sh("sgdisk -d 3 -n 3:+1M:0 -t 3:0700 -h 3 '" + image + "'", &st);
  ASSERT_EQ(st, 0) << out;
  SetSignature(image);
  PutBootCode(image, 5, false);
  const Bytes moved = Sectors(image, 0, 1);
  ASSERT_NE(Bytes(moved.begin() + 446, moved.begin() + 510),
            Bytes(before.begin() + 446, before.begin() + 510));

  ASSERT_EQ(Run({image}, SavedFile(), false), 0u);
  EXPECT_EQ(Sectors(image, 0, 1), WithTable(before, moved));
  std::string text;
  EXPECT_TRUE(GptWhole(image, &text)) << text;
}

struct Refusal {
  const char* name;
  uint32_t expected;
};

// Files and disks that do not fit: refused (or, for a disk that is gone,
// a quiet 0) and never a disk write.
TEST_F(MbrStore, FilesThatDoNotFitTheDiskAreRefusedBeforeAnyWrite) {
  const Refusal cases[] = {
      {"truncated", JRV_E_INTERNAL},
      {"one byte more", JRV_E_INTERNAL},
      {"signature 0", JRV_E_INTERNAL},
      {"gpt file onto mbr disk", JRV_E_DISK_NOT_VALID},
      {"no disk with it", JRV_OK},
      {"two disks carry it", JRV_E_DISK_NOT_VALID},
      {"4096-byte sectors now", JRV_E_INTERNAL},
      {"no boot signature in its sector 0", JRV_E_INTERNAL},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string image = MakeMbr("r.img");
    PutBootCode(image, 2, true);
    const std::string file = dir_ / "r.bin";
    Bytes content(kMbrFile);
    le::put<uint32_t>(content.data(), kSignature);
    if (name != "no boot signature in its sector 0") {
      content[4 + 510] = 0x55;
      content[4 + 511] = 0xAA;
    }
    std::vector<std::string> disks = {image};
    if (name == "truncated") content.resize(kMbrFile - 1);
    if (name == "one byte more") content.push_back(0);
    if (name == "signature 0") le::put<uint32_t>(content.data(), 0);
    if (name == "gpt file onto mbr disk") content.resize(kGptFile);
    if (name == "no disk with it") le::put<uint32_t>(content.data(), 0x0BADF00D);
    if (name == "two disks carry it") {
      const std::string twin = MakeMbr("twin.img");
      disks.push_back(twin);
    }
    if (name == "4096-byte sectors now") {
      ASSERT_TRUE(compat::disks::testhooks::SetBlockSize(image, 4096));
    }
    Sh("rm -f '" + file + "'");
    {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      ::close(fd);
    }
    const Bytes disk = Sectors(image, 0, 63);
    writeLog_.clear();
    EXPECT_EQ(Run(disks, file, false), c.expected);
    EXPECT_TRUE(writeLog_.empty());
    EXPECT_EQ(Sectors(image, 0, 63), disk);
    compat::disks::testhooks::ClearAll();
  }
}

// The disk with the signature of the saved file is removable or hot-plug
// as its disk record says: it is not the computer's own and keeps its
// sectors; a fixed one gets the saved code back.
TEST_F(MbrStore, ARestorePassesOverRemovableAndHotPlugDisks) {
  const struct {
    const char* name;
    uint32_t flags;
  } cases[] = {{"fixed", 0}, {"removable", DPRM_FLAG_REMOVABLE}, {"hot-plug", DISK_FLAG_HOTPLUG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeMbr("mbr.img");
    PutBootCode(image, 1, true);
    const Bytes saved = Sectors(image, 0, 63);
    ASSERT_EQ(Run({image}, SavedFile(), true), 0u);
    PutBootCode(image, 5, true);
    const Bytes now = Sectors(image, 0, 63);

    ScanForWriting({image});
    dprms_ params{};
    Disk(0)->GetDiskParams(&params);
    params.flags = params.flags | c.flags;
    Disk(0)->SetDiskParams(params);
    std::unique_ptr<CNAFile> f(CreateArcFile());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->OpenCreateFile(SavedFile().c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0), 0u);
    EXPECT_EQ(ZVR_StoreRestoreMBRs(f.get(), false, comp_), 0u);
    Finish();
    EXPECT_EQ(Sectors(image, 0, 63), c.flags ? now : WithTable(saved, now));
  }
}

TEST_F(MbrStore, NullArgumentsAndWrongObjectsAreRefused) {
  const std::string image = MakeMbr("n.img");
  ScanForWriting({image});
  std::unique_ptr<CNAFile> f(CreateArcFile());
  ASSERT_TRUE(f);
  EXPECT_EQ(ZVR_StoreRestoreMBRs(nullptr, true, Disk(0)), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(ZVR_StoreRestoreMBRs(f.get(), true, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(ZVR_StoreRestoreMBRs(f.get(), true, comp_), JRV_E_BAD_OBJECT_TYPE);
  EXPECT_EQ(ZVR_StoreRestoreMBRs(f.get(), false, Disk(0)), JRV_E_BAD_OBJECT_TYPE);
  Finish();
}

// A restore cut after each of its writes: the table tools find the disk
// whole at every cut, sector 0 holds either code entirely, and the restore
// run again finishes it.
TEST_F(MbrStore, ARestoreCutAfterEachWriteFinishesWhenRunAgain) {
  for (const bool gpt : {false, true}) {
    for (int64_t cut = 0;; ++cut) {
      SCOPED_TRACE(testing::Message() << (gpt ? "gpt" : "mbr") << ", writes cut after " << cut);
      const std::string image = gpt ? MakeGpt("c.img", true) : MakeMbr("c.img");
      PutBootCode(image, 11, !gpt);
      const Bytes saved = Sectors(image, 0, 63);
      ASSERT_EQ(Run({image}, SavedFile(), true), 0u);
      PutBootCode(image, 12, !gpt);
      const uint64_t last = (128ull << 20) / 512 - 1;
      const Bytes hidden = {'T', 'W', 'L', ' ', 'P', 'A', 'R', 'T'};
      if (gpt) {
        WriteAt(image, 512, hidden);
        WriteAt(image, last * 512, hidden);
      }
      const Bytes changed = Sectors(image, 0, 63);

      writeLog_.clear();
      const uint32_t rc = Run({image}, SavedFile(), false, cut);
      const size_t made = writeLog_.size();
      const Bytes zero = Sectors(image, 0, 1);
      EXPECT_TRUE(zero == Bytes(changed.begin(), changed.begin() + 512) ||
                  zero == Bytes(saved.begin(), saved.begin() + 512));
      std::string text;
      if (!gpt) {
        EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
      } else if (made == 3) {
        EXPECT_TRUE(GptWhole(image, &text)) << text;
      }

      ASSERT_EQ(Run({image}, SavedFile(), false), 0u);
      EXPECT_EQ(Sectors(image, 0, gpt ? 1 : 63),
                Bytes(saved.begin(), saved.begin() + (gpt ? 512 : 63 * 512)));
      const bool clean = gpt ? GptWhole(image, &text) : vxcommit::SfdiskClean(image, &text);
      EXPECT_TRUE(clean) << text;
      if (rc == 0) break;
      ASSERT_LT(cut, 8);
    }
  }
}

}  // namespace
