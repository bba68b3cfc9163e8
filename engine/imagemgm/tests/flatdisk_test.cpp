// SPDX-License-Identifier: GPL-2.0-or-later
// The factory, the format table and raw images: recognition among the
// formats of a mask, the read-only retry, and raw images that qemu-img
// measures and cmp compares with the pattern written through the library.
#include "engine/imagemgm/src/flat/flatdisk.h"

#include <sys/stat.h>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/tests/vim_test_support.h"
#include "testsupport/command.h"

namespace {

using namespace VIM;
using vimtest::FileExists;
using vimtest::FileSize;
using vimtest::Quote;

// Drives OpenVimDisk and CreateVimDisk through the param and log that the fixture supplies, then
// checks the return code, the disk's answers and the log text. Most opens run on a file of nothing
// but zeros, so the outcome depends on its length, the format mask and the flag bits. One test
// puts a counting wrapper in param's file layer to provoke the read-only retry. Another writes a
// patterned image and has outside tools compare it. A disk that was opened must be closed before
// its file is made anew or handed to those tools. Sizes here are in sectors of 512 bytes unless a
// name says bytes.
constexpr uint64_t kRawMin = 40960;  // sectors, 20 MiB

// The engine's file layer, except that writing is refused: a file the
// process may only read.
class ReadOnlyFileIo : public OMVL::IFileIo {
 public:
  // The wrapped layer is borrowed, not owned: it must outlive this object, which forwards to it
  // whatever it doesn't refuse.
  explicit ReadOnlyFileIo(OMVL::IFileIo* io) : m_io(io) {}
  uint32_t OpenCreate(const char* path, uint32_t flags, uint32_t disposition,
                      OMVL::IFile** file) override {
    // Counted before the refusal below, so a failed attempt to open for writing shows in the
    // number too.
    ++opens;
    // Creation is refused even without the write flag, since it would change the directory.
    if ((flags & OMVL::FILEIO_WRITE) || disposition == OMVL::FILEIO_CREATE) return 0xA0000113;
    return m_io->OpenCreate(path, flags, disposition, file);
  }
  uint32_t Delete(const char* path) override { return m_io->Delete(path); }
  uint32_t Exists(const char* path, int* exists) override { return m_io->Exists(path, exists); }
  uint32_t MkDir(const char* path) override { return m_io->MkDir(path); }
  virtual ~ReadOnlyFileIo() = default;
  int opens = 0;

 private:
  OMVL::IFileIo* m_io;
};

class Factory : public vimtest::VimTest {
 protected:
  // Emptying the file first matters when a name is used again: truncate then extends it from
  // nothing, so all of it reads as zeros and no earlier length survives.
  void MakeFile(const std::string& name, uint64_t bytes) {
    ASSERT_TRUE(vxtest::WriteFileBytes(Path(name), std::string()));
    ASSERT_EQ(::truncate(Path(name).c_str(), static_cast<off_t>(bytes)), 0);
  }
  // Fields other than the size stay zero.
  VimCreationInfo RawInfo(uint64_t sectors) {
    VimCreationInfo info{};
    info.size = sectors;
    return info;
  }
};

TEST_F(Factory, AFileNoFormatRecognisesIsUnknownUnlessOpenedAsRaw) {
  MakeFile("plain.img", kRawMin * 512);
  VimDisk* disk = nullptr;
  EXPECT_EQ(
      OpenVimDisk(&param, VIM_FORMAT_ALL, Path("plain.img").c_str(), 0x101, nullptr, 0, &disk),
      VIM_E_UNKNOWN_FORMAT);
  EXPECT_EQ(disk, nullptr);
  EXPECT_TRUE(log.Said("Unknown virtual disk!"));
  // Differs from the refused call by bit 0x4 alone, which admits a file without any signature as
  // raw.
  ASSERT_EQ(
      OpenVimDisk(&param, VIM_FORMAT_ALL, Path("plain.img").c_str(), 0x105, nullptr, 0, &disk), 0u);
  VimInfo info{};
  disk->GetInfo(&info);
  EXPECT_EQ(info.vendor, VIM_FORMAT_RAW);
  EXPECT_EQ(info.size, kRawMin);
  EXPECT_EQ(info.sectorSize, 512u);
  EXPECT_TRUE(disk->IsReadOnly());  // flag 0x1
  EXPECT_EQ(disk->Close(), 0u);
  ASSERT_EQ(
      OpenVimDisk(&param, VIM_FORMAT_ALL, Path("plain.img").c_str(), 0x9 | 0x4, nullptr, 0, &disk),
      0u);
  EXPECT_FALSE(disk->IsReadOnly());  // 0x8 clears 0x1
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(Factory, RawImagesHaveAMinimumSizeAndIgnoreATrailingPartialSector) {
  struct Case {
    uint64_t bytes;
    uint32_t rc;
    uint64_t sectors;
  } cases[] = {
      {kRawMin * 512, 0, kRawMin},
      {kRawMin * 512 - 1, VIM_E_UNKNOWN_FORMAT, 0},
      {kRawMin * 512 + 100, 0, kRawMin},
  };
  for (const Case& c : cases) {
    MakeFile("r.img", c.bytes);
    VimDisk* disk = nullptr;
    EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_ALL, Path("r.img").c_str(), 0x105, nullptr, 0, &disk),
              c.rc);
    // The refused case ends here, so a failed open has to leave the pointer null.
    if (!disk) continue;
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.size, c.sectors);
    uint64_t run = 0;
    bool allocated = false;
    // A count beyond the end is clipped to it: from sector 100 the run is 40,960 - 100 = 40,860
    // sectors.
    EXPECT_EQ(disk->GetAllocRange(100, ~uint64_t{0}, 0, &run, &allocated), 0u);
    EXPECT_EQ(run, c.sectors - 100);
    EXPECT_TRUE(allocated);
    // Asking at the very end succeeds with an empty run, while the Read of that same sector below
    // is an error.
    EXPECT_EQ(disk->GetAllocRange(c.sectors, 10, 0, &run, &allocated), 0u);
    EXPECT_EQ(run, 0u);
    EXPECT_FALSE(allocated);
    std::vector<uint8_t> buffer(512);
    // Starts at 7 so that the 0 expected afterwards must come from ReadEx.
    uint32_t unallocated = 7;
    EXPECT_EQ(static_cast<ImDisk*>(disk)->ReadEx(c.sectors - 1, 1, buffer.data(), &unallocated),
              0u);
    EXPECT_EQ(unallocated, 0u);
    EXPECT_EQ(disk->Read(c.sectors, 1, buffer.data()), VIM_E_BAD_ARGUMENT);
    EXPECT_EQ(disk->Close(), 0u);
  }
}

TEST_F(Factory, AReadOnlyFileOpensAfterARetryWhenAskedTo) {
  MakeFile("ro.img", kRawMin * 512);
  // Takes the real layer before param is redirected; in the other order the wrapper would forward
  // to itself without end.
  ReadOnlyFileIo io(param.fileIo);
  param.fileIo = &io;
  VimDisk* disk = nullptr;
  EXPECT_NE(OpenVimDisk(&param, VIM_FORMAT_ALL, Path("ro.img").c_str(), 0x4, nullptr, 0, &disk),
            0u);
  // Has to be checked before the next open, which logs this very line.
  EXPECT_FALSE(log.Said("reopen as read-only ..."));
  ASSERT_EQ(OpenVimDisk(&param, VIM_FORMAT_ALL, Path("ro.img").c_str(), 0x6, nullptr, 0, &disk),
            0u);
  EXPECT_TRUE(log.Said("reopen as read-only ..."));
  EXPECT_TRUE(disk->IsReadOnly());
  EXPECT_EQ(disk->Close(), 0u);
  // 0x1 with 0x2 opens read-only at once, without a retry.
  io.opens = 0;
  ASSERT_EQ(OpenVimDisk(&param, VIM_FORMAT_ALL, Path("ro.img").c_str(), 0x7, nullptr, 0, &disk),
            0u);
  // Refused attempts count as well, so 1 shows that no open for writing came first.
  EXPECT_EQ(io.opens, 1);
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(Factory, TableLimitsNamesAndUnknownFormats) {
  // Nonzero at the start, so the zeros show that an unknown format has its limits set, not left
  // alone.
  uint64_t lo = 1, hi = 1;
  GetVimLimits(0x40, &lo, &hi);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 0u);
  GetVimLimits(VIM_FORMAT_RAW, &lo, &hi);
  EXPECT_EQ(lo, 40960u);
  EXPECT_EQ(hi, 268435456u);
  GetVimLimits(VIM_FORMAT_QVHD, &lo, &hi);
  EXPECT_EQ(hi, 0x100000000000u);
  EXPECT_EQ(GetShortName(0x1), nullptr);
  EXPECT_STREQ(GetShortName(VIM_FORMAT_VMDK), "VMDK image");
  EXPECT_STREQ(GetShortName(VIM_FORMAT_VHDX), "Microsoft VHDX");

  uint64_t c = 9;
  uint32_t h = 9, s = 9;
  // Without creation info the size counts as 0: no cylinders, yet heads and sectors per track
  // still get their values.
  GetVimGeometry(VIM_FORMAT_VMDK, nullptr, nullptr, &c, &h, &s);  // size 0
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(h, 64u);
  EXPECT_EQ(s, 32u);
  VimCreationInfo info = RawInfo(1095680);
  GetVimGeometry(VIM_FORMAT_RAW, &info, nullptr, &c, &h, &s);
  // 1,095,680 / (16 x 63) = 1086.98, rounded down.
  EXPECT_EQ(c, 1086u);
  EXPECT_EQ(h, 16u);

  VimDisk* disk = nullptr;
  // The size in info is valid for a raw image, so the refusal comes from the format 0x6.
  EXPECT_EQ(CreateVimDisk(&param, Path("x.img").c_str(), nullptr, 0, 0x6, 0, &info, nullptr, &disk),
            VIM_E_UNKNOWN_FORMAT);
  EXPECT_TRUE(log.Said("Unsupported or unknown disk format!"));
  EXPECT_EQ(disk, nullptr);
  MakeFile("y.img", kRawMin * 512);
  EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_VHD | VIM_FORMAT_VHDX, Path("y.img").c_str(), 1, nullptr,
                        0, &disk),
            VIM_E_UNKNOWN_FORMAT);
  EXPECT_EQ(OpenVimDisk(nullptr, VIM_FORMAT_ALL, "x", 1, nullptr, 0, &disk), VIM_E_BAD_ARGUMENT);
}

TEST_F(Factory, ARawImageWeCreateIsWhatQemuImgAndCmpSee) {
  REQUIRE_QEMU_IMG();
  // 41,088 sectors, just above the minimum, which keeps the comparison quick.
  const uint64_t sectors = kRawMin + 128;
  VimCreationInfo info = RawInfo(sectors);
  VimDisk* disk = nullptr;
  ASSERT_EQ(CreateVimDisk(&param, Path("new.img").c_str(), nullptr, 0, VIM_FORMAT_RAW, 0, &info,
                          nullptr, &disk),
            0u);
  // The file has its full length right after creation, before a single sector is written.
  EXPECT_EQ(FileSize(Path("new.img")), sectors * 512);
  const std::vector<vimtest::SectorRun> runs = vimtest::ScatteredRuns(sectors);
  for (const vimtest::SectorRun& r : runs) {
    std::vector<uint8_t> data = vimtest::Pattern(r.sector, r.count, 1);
    ASSERT_EQ(disk->Write(r.sector, r.count, data.data()), 0u);
  }
  // Reads back while the disk is still open; the scattered runs must cover sectors 1000 to 1299
  // for the pattern to match.
  std::vector<uint8_t> back(300 * 512);
  ASSERT_EQ(disk->Read(1000, 300, back.data()), 0u);
  EXPECT_EQ(back, vimtest::Pattern(1000, 300, 1));
  // Closed first, so that qemu-img and cmp see the finished file.
  ASSERT_EQ(disk->Close(), 0u);

  const std::string json = vimtest::QemuImg("info -f raw --output=json " + Quote(Path("new.img")));
  EXPECT_NE(json.find("\"virtual-size\": " + std::to_string(sectors * 512)), std::string::npos)
      << json;
  // Same runs and same seed 1 as the writes above; a change to one side must be made to the other.
  vimtest::WriteRawReference(Path("ref.raw"), sectors, runs, 1);
  int status = 0;
  vxtest::RunShell("cmp " + Quote(Path("new.img")) + " " + Quote(Path("ref.raw")), &status);
  EXPECT_EQ(status, 0);
}

TEST_F(Factory, ACreationThatCannotBeginLeavesNoFile) {
  VimCreationInfo info = RawInfo(0);
  VimDisk* disk = nullptr;
  EXPECT_EQ(CreateVimDisk(&param, Path("zero.img").c_str(), nullptr, 0, VIM_FORMAT_RAW, 0, &info,
                          nullptr, &disk),
            VIM_E_BAD_ARGUMENT);
  // The size is refused without an empty or partial file staying behind under the requested name.
  EXPECT_FALSE(FileExists(Path("zero.img")));
  EXPECT_TRUE(log.Reported(VIM_E_BAD_ARGUMENT));
}

}  // namespace
