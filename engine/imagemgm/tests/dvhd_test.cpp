// SPDX-License-Identifier: GPL-2.0-or-later
// DVHD images: the layout of a new image, blocks saved, found and listed
// through the controls and again after a reopen (plain, deflated,
// enciphered), a duplicate address stored once, stored records moved
// between images, lone records decoded, damaged images refused, and a
// save cut at every write. The independent walker tests/dvhd_walk.py
// (zlib.crc32 on every record, zlib.decompress on deflated payloads)
// judges the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/imagemgm/src/dvhd/dvhdextent.h"
#include "engine/imagemgm/src/dvhd/imalloctabled.h"
#include "engine/imagemgm/tests/dvhd_test_support.h"
#include "engine/imagemgm/tests/vhd_test_support.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace {

using namespace vimtest;
using namespace VIM;

// With 128 sectors of 512 bytes to a block, the 16384 sectors below make 128 table entries, so an
// image built from these defaults has a table of 56 + 128 * 48 = 6200 bytes, stored as a record of
// 8192.
constexpr uint32_t kBlock = 65536;
constexpr uint64_t kSectors = 16384;  // 128 blocks of 64 KiB
const std::string kPass = "correct horse";

// The values are bits, tested one by one in Create, so kDeflate | kCipher (3) asks for both: the
// payload is deflated and enciphered.
enum Kind : uint32_t { kPlain = 0, kDeflate = 1, kCipher = 2 };

// Shared ground for the image tests: it creates and opens images by file name under the test's
// directory, runs the independent walker on them and builds recognisable block data. The helpers
// that return a disk hand it to the test, which has to close it, because several checks read the
// file after the close has completed it.
class Dvhd : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    // Set after the base SetUp and kept as a pointer, so crypt has to live as long as the fixture.
    // One test takes it away for a moment to see an enciphered image refused.
    param.cryptIo = &crypt;
  }
  uint32_t Create(const std::string& name, uint64_t sectors, uint32_t block, uint32_t kind,
                  VimDisk** disk, const std::string& pass = kPass, uint32_t sector = 0) {
    // Zeroed first, so the format fields not set below stay 0. A sector or block size of 0 asks
    // for the default, which the layout test finds to be 512 bytes and 512 KiB.
    VimCreationInfo info{};
    info.size = sectors;
    DvhdFormatInfo f{};
    f.SectorSize = sector;
    f.BlockSize = block;
    f.CompressType = (kind & kDeflate) ? OMVL::COMPRESS_DEFLATE : 0;
    f.CompressLevel = 1;
    f.CryptType = (kind & kCipher) ? 1 : 0;
    std::memcpy(info.formatInfo.bytes, &f, sizeof f);
    // A copy, because the parameter is const while the call is given a pointer from the non-const
    // data(). An empty pass phrase goes in as a null pointer with length 0, and a plain image is
    // created with a pass phrase too unless the test passes an empty one.
    std::string key = pass;
    return CreateVimDisk(&param, Path(name).c_str(), key.empty() ? nullptr : key.data(),
                         static_cast<uint32_t>(key.size()), VIM_FORMAT_DVHD, 0, &info, nullptr,
                         disk);
  }
  VimDisk* Made(const std::string& name, uint32_t kind, uint64_t sectors = kSectors,
                uint32_t block = kBlock) {
    VimDisk* disk = nullptr;
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. A failed
    // creation therefore comes back as a null disk, which the caller has to check before using it.
    EXPECT_EQ(Create(name, sectors, block, kind, &disk), 0u) << name;
    return disk;
  }
  uint32_t OpenDvhd(const std::string& name, uint32_t flags, VimDisk** disk,
                    const std::string& pass = kPass) {
    // All formats are asked here, so opening also shows that the image is recognised as DVHD. The
    // test with another format's signature calls OpenVimDisk itself to ask DVHD alone.
    return OpenVimDisk(&param, VIM_FORMAT_ALL, Path(name).c_str(), flags,
                       pass.empty() ? nullptr : pass.data(), static_cast<uint32_t>(pass.size()),
                       disk);
  }
  std::string Walk(const std::string& name, int* rc) {
    const std::string script = vxtest::SourceDir() + "/engine/imagemgm/tests/dvhd_walk.py";
    // Standard error joins the output, so a failing check prints the walker's own complaint, and a
    // stray message breaks the tests that compare the output exactly.
    return vxtest::RunShell("python3 " + Quote(script) + " " + Quote(Path(name)) + " 2>&1", rc);
  }
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are written
    // out and the file is closed before the caller opens it as an image.
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  // A block's data: `units` of 512 bytes of a pattern, zeros after them.
  static std::vector<uint8_t> BlockData(uint8_t seed, uint32_t units, uint32_t block = kBlock) {
    std::vector<uint8_t> d(block, 0);
    // The caller keeps units * 512 within block. The sector number times 3 makes neighbouring
    // sectors differ, and the offset added at each seventh byte varies the bytes inside a sector.
    // The pattern does not depend on block, so BlockData(4, 1, 512) equals the first 512 bytes of
    // BlockData(4, 1).
    for (uint32_t i = 0; i < units * 512; ++i)
      d[i] = static_cast<uint8_t>((i / 512) * 3 + seed + (i % 7 == 0 ? i : 0));
    return d;
  }

  KeyedCryptIo crypt;
};

// ---- Layout ----

TEST_F(Dvhd, ANewImageIsLaidOutAsTheFormatSays) {
  VX_NEED_TOOLS("python3");
  struct Case {
    uint64_t sectors;
    uint32_t block;  // 0: the default, 512 KiB
    uint32_t entries, tableRecord;
  };
  // Both sizes follow from 56 bytes of head plus 48 per entry, rounded up to 4096. 16 entries need
  // 824 bytes, so one page. 255 entries need 12296, 8 bytes more than three pages, so the record
  // takes four: a size that forgot the head would give 12288 and fail here.
  const Case cases[] = {{16384, 0, 16, 4096}, {255 * 128, kBlock, 255, 16384}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    VimDisk* disk = nullptr;
    ASSERT_EQ(Create("n.dvhd", c.sectors, c.block, kPlain, &disk), 0u);
    std::vector<uint8_t> b = Bytes("n.dvhd");
    // The file ends with the table record: no space is set aside for blocks, and the first one
    // saved goes right behind the table.
    ASSERT_EQ(b.size(), 4096u + c.tableRecord);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "Ddi:");
    EXPECT_EQ(le::get<uint32_t>(&b[24]), 0xFFFFFFFFu);  // not valid before the close
    EXPECT_EQ(le::get<uint32_t>(&b[80]), 512u);
    EXPECT_EQ(le::get<uint32_t>(&b[84]), c.block ? c.block : 524288u);
    EXPECT_EQ(std::string(b.begin() + 4096, b.begin() + 4100), "Dba:");
    EXPECT_EQ(le::get<uint32_t>(&b[4096 + 4]), c.tableRecord);
    // The offset at which the next block is appended, which in an empty image is the end of the
    // table record.
    EXPECT_EQ(le::get<uint64_t>(&b[4096 + 32]), 4096u + c.tableRecord);
    EXPECT_EQ(le::get<uint32_t>(&b[4096 + 44]), c.entries);
    // An image whose creation has not reached its close is not an image.
    VimDisk* early = nullptr;
    EXPECT_EQ(OpenDvhd("n.dvhd", VIM_OPEN_READ_ONLY, &early), VIM_E_INVALID_IMAGE);
    VimInfo info{};
    disk->GetInfo(&info);
    EXPECT_EQ(info.vendor, VIM_FORMAT_DVHD);
    EXPECT_EQ(info.size, c.sectors);
    uint64_t cyl = 0;
    uint32_t heads = 0, spt = 0;
    CalculateLBAGeometry(c.sectors, cyl, heads, spt);
    EXPECT_EQ(info.cylinders, cyl);
    EXPECT_EQ(static_cast<uint16_t>(info.uuid.Data3) >> 12, 4);  // a random GUID
    ASSERT_EQ(disk->Close(), 0u);
    b = Bytes("n.dvhd");
    // The close replaced the 0xFFFFFFFF seen above by the CRC-32 of the record's first 24 bytes.
    // That checksum is what turns the file into an image that opens.
    EXPECT_EQ(le::get<uint32_t>(&b[24]), static_cast<uint32_t>(crc32(0, b.data(), 24)));
    EXPECT_NE(le::get<uint64_t>(&b[56]), 0u);  // ModificationTime
    int rc = -1;
    const std::string out = Walk("n.dvhd", &rc);
    EXPECT_EQ(rc, 0) << out;
    // The walker's first line gives sectors, block size and used/total entries. With no blocks
    // saved nothing may follow it, hence the comparison of the whole output.
    EXPECT_EQ(out, "image " + std::to_string(c.sectors) + " " +
                       std::to_string(c.block ? c.block : 524288) + " 0/" +
                       std::to_string(c.entries) + "\n");
  }
}

// Each refusal must leave neither a disk nor a file behind. The size below the smallest is 127
// whole blocks of 128 sectors, so it is refused for its size and not for a remainder. The block
// beyond 16 MiB is 32 MiB in a 32 MiB image, so it divides the size evenly too.
TEST_F(Dvhd, CreationRefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    uint64_t sectors;
    uint32_t sector, block, kind;
    std::string pass;
    uint32_t rc;
  };
  const Case cases[] = {
      {"not a multiple of the block", 16385, 0, 0, kPlain, kPass, VIM_E_BAD_ARGUMENT},
      {"below the smallest size", 16384 - 128, 0, kBlock, kPlain, kPass, VIM_E_BAD_ARGUMENT},
      {"a sector size not allowed", 16384, 3000, kBlock, kPlain, kPass, VIM_E_BAD_ARGUMENT},
      {"a block size not allowed", 16384, 0, 3 * 4096, kPlain, kPass, VIM_E_BAD_ARGUMENT},
      {"a block beyond 16 MiB", 65536, 0, 32u << 20, kPlain, kPass, VIM_E_BAD_ARGUMENT},
      // No built-in pass phrase stands in for the caller's.
      {"a cipher without a pass phrase", 16384, 0, kBlock, kCipher, "", VIM_E_WRONG_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VimDisk* disk = nullptr;
    EXPECT_EQ(Create("r.dvhd", c.sectors, c.block, c.kind, &disk, c.pass, c.sector), c.rc);
    EXPECT_EQ(disk, nullptr);
    EXPECT_FALSE(FileExists(Path("r.dvhd")));
  }
  // A DVHD image has no parent.
  VimDisk* parent = Made("p.dvhd", kPlain);
  ASSERT_NE(parent, nullptr);
  VimDisk* child = nullptr;
  VimCreationInfo info{};
  // The rest of info stays zero, which asks for the default sizes, and kSectors is a size the
  // layout test creates with them. The parent is what this call has to refuse.
  info.size = kSectors;
  EXPECT_EQ(CreateVimDisk(&param, Path("c.dvhd").c_str(), nullptr, 0, VIM_FORMAT_DVHD, 0, &info,
                          parent, &child),
            VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(parent->Close(), 0u);
}

// ---- Saving, getting, listing ----

class DvhdKinds : public Dvhd, public ::testing::WithParamInterface<uint32_t> {};

// One image is taken through its whole life in four steps: save and look up while it is new, judge
// the closed file with the walker, reopen it read-only, then reopen it to append. The order
// matters, because the later steps expect the indexes and file offsets that the first saves
// returned.
TEST_P(DvhdKinds, BlocksRoundTripThroughTheControlsAndAReopen) {
  VX_NEED_TOOLS("python3");
  const uint32_t kind = GetParam();
  VimDisk* disk = Made("k.dvhd", kind);
  ASSERT_NE(disk, nullptr);
  const std::vector<uint8_t> addrA = DedupAddress(1, 8), addrB = DedupAddress(2, 128),
                             addrC = DedupAddress(3, 100);
  // A says 8 units: the rest of its block is stored as zeros.
  const std::vector<uint8_t> a = BlockData(1, 8), b = BlockData(2, 128), c = BlockData(3, 100);
  // Just the first 4096 bytes are handed over, matching the 8 units of the address. The later
  // reads still expect the full 65536 bytes of a, with zeros from byte 4096 on.
  const Saved sa = SaveBlock(disk, addrA, std::vector<uint8_t>(a.begin(), a.begin() + 4096));
  const Saved sb = SaveBlock(disk, addrB, b);
  const Saved sc = SaveBlock(disk, addrC, c);
  ASSERT_EQ(sa.rc, 0u);
  ASSERT_EQ(sb.rc, 0u);
  ASSERT_EQ(sc.rc, 0u);
  // Indexes count from 1, so index 1 is table entry 0. The walker prints entry numbers from 0,
  // which is why its lines below are built with 0, 1 and 2.
  EXPECT_EQ(sa.out.Index, 1u);
  EXPECT_EQ(sb.out.Index, 2u);
  EXPECT_EQ(sc.out.Index, 3u);
  // The header record takes 4096 bytes and the table for 128 entries 8192, so the first block
  // starts at 12288. The next one follows directly, without a gap.
  EXPECT_EQ(sa.out.FileOffset, 4096u + 8192u);
  EXPECT_EQ(sb.out.FileOffset, sa.out.FileOffset + sa.out.RecordSize);
  EXPECT_EQ(std::memcmp(sc.out.Address, addrC.data(), 32), 0);
  EXPECT_EQ(sa.out.RecordSize % 4096, 0u);

  // The same address again is stored once: its first place comes back.
  const uint64_t before = FileSize(Path("k.dvhd"));
  // The data passed here is c, not b. The address alone decides that the block is already there,
  // so nothing is written, and the reads of block 2 further down still return b.
  const Saved again = SaveBlock(disk, addrB, c);
  ASSERT_EQ(again.rc, 0u);
  EXPECT_EQ(again.out.Index, 2u);
  EXPECT_EQ(again.out.FileOffset, sb.out.FileOffset);
  EXPECT_EQ(FileSize(Path("k.dvhd")), before);

  // By index, by address, by file offset.
  std::vector<uint8_t> got;
  DedupBlockAddress answer{};
  ASSERT_EQ(GetBlock(disk, 1, {}, 0, 0, kBlock, &got, &answer), 0u);
  EXPECT_EQ(got, a);
  EXPECT_EQ(answer.Flags, 0u);
  EXPECT_EQ(answer.FileOffset, sa.out.FileOffset);
  ASSERT_EQ(GetBlock(disk, 0, addrC, 0, 0, kBlock, &got, &answer), 0u);
  EXPECT_EQ(got, c);
  EXPECT_EQ(answer.Index, 3u);
  // Here index 0 and an address of zeros leave the file offset to pick the block. The two lookups
  // above used the index and then the address.
  ASSERT_EQ(GetBlock(disk, 0, std::vector<uint8_t>(32, 0), sb.out.FileOffset, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, b);
  EXPECT_EQ(GetBlock(disk, 0, DedupAddress(9, 1), 0, 0, kBlock, &got), VIM_E_BAD_ARGUMENT);
  // Index 4 lies inside the table of 128 entries but past the three in use, and an unused entry is
  // refused just like an unknown address.
  EXPECT_EQ(GetBlock(disk, 4, {}, 0, 0, kBlock, &got), VIM_E_BAD_ARGUMENT);

  // Listing: the end of the table stops it.
  std::vector<DedupBlockAddress> places;
  uint32_t returned = 0;
  // Running into the end of the used entries reports VIM_E_IO and still delivers what was found: 3
  // records of 64 bytes, 192 in all. A caller has to look at the returned size before treating
  // this code as a failure. Asking for exactly 3 gives 0 with the same 192 bytes.
  EXPECT_EQ(Enumerate(disk, 0, 10, &places, &returned), VIM_E_IO);
  EXPECT_EQ(returned, 192u);
  EXPECT_EQ(places[2].Index, 3u);
  EXPECT_EQ(places[1].FileOffset, sb.out.FileOffset);
  EXPECT_EQ(places[3].Index, 0u);
  EXPECT_EQ(Enumerate(disk, 0, 3, &places, &returned), 0u);
  EXPECT_EQ(returned, 192u);
  // The start counts from 0, unlike Index: starting at 1 skips the first block and leaves two
  // records, 128 bytes, the first of them with the address of b.
  EXPECT_EQ(Enumerate(disk, 1, 10, &places, &returned), VIM_E_IO);
  EXPECT_EQ(returned, 128u);
  EXPECT_EQ(std::memcmp(places[0].Address, addrB.data(), 32), 0);
  ASSERT_EQ(disk->Close(), 0u);

  int rc = -1;
  const std::string out = Walk("k.dvhd", &rc);
  EXPECT_EQ(rc, 0) << out;
  // Builds the line the walker should print for one block. The checksum is that of the whole block
  // with its zero tail, whatever form the payload is stored in. For an enciphered image the line
  // says sealed in place of a checksum.
  auto line = [&](int i, const Saved& s, const std::vector<uint8_t>& d) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", Crc(d));
    return "block " + std::to_string(i) + " at " + std::to_string(s.out.FileOffset) + " size " +
           std::to_string(s.out.RecordSize) + " crc " +
           ((kind & kCipher) ? std::string("sealed") : std::string(crc)) + "\n";
  };
  EXPECT_EQ(out, "image 16384 65536 3/128\n" + line(0, sa, a) + line(1, sb, b) + line(2, sc, c));
  if (kind & kCipher) {
    // None of the data lies in the file as it was given.
    const std::vector<uint8_t> file = Bytes("k.dvhd");
    // One 512-byte sector from inside b serves as the needle, so the search does not depend on how
    // the record lays out its start.
    EXPECT_EQ(std::search(file.begin(), file.end(), b.begin() + 512, b.begin() + 1024), file.end());
  }

  // Read-only: get and list, never save; the sectors read zeros.
  ASSERT_EQ(OpenDvhd("k.dvhd", VIM_OPEN_READ_ONLY, &disk), 0u);
  ASSERT_EQ(GetBlock(disk, 2, {}, 0, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, b);
  // The address is a new one, so the save cannot be answered as a duplicate: the refusal comes
  // from the image being open read-only. The same save succeeds after the read-write open below.
  EXPECT_EQ(SaveBlock(disk, DedupAddress(4, 1), BlockData(4, 1, 512)).rc, VIM_E_WRITE_REFUSED);
  EXPECT_EQ(Enumerate(disk, 0, 3, &places, &returned), 0u);
  // Filled with 0x77 beforehand, so that the zeros expected afterwards must have been written by
  // Read.
  std::vector<uint8_t> sectors(8 * 512, 0x77);
  EXPECT_EQ(disk->Read(100, 8, sectors.data()), 0u);
  EXPECT_EQ(sectors, std::vector<uint8_t>(8 * 512, 0));
  EXPECT_EQ(disk->Write(100, 8, sectors.data()), VIM_E_WRITE_REFUSED);
  ASSERT_EQ(disk->Close(), 0u);

  // Read-write: the next block goes after the others and stays.
  ASSERT_EQ(OpenDvhd("k.dvhd", 0, &disk), 0u);
  // Sector writes are refused in a writable image as well. Data enters a DVHD image through the
  // save control, and sector reads give zeros even where blocks are stored.
  EXPECT_EQ(disk->Write(0, 1, sectors.data()), VIM_E_WRITE_REFUSED);
  const Saved sd = SaveBlock(disk, DedupAddress(4, 1), BlockData(4, 1, 512));
  ASSERT_EQ(sd.rc, 0u);
  EXPECT_EQ(sd.out.Index, 4u);
  EXPECT_EQ(sd.out.FileOffset, sc.out.FileOffset + sc.out.RecordSize);
  ASSERT_EQ(disk->Close(), 0u);
  ASSERT_EQ(OpenDvhd("k.dvhd", VIM_OPEN_READ_ONLY, &disk), 0u);
  ASSERT_EQ(GetBlock(disk, 4, {}, 0, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, BlockData(4, 1));
  ASSERT_EQ(GetBlock(disk, 1, {}, 0, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, a);
  ASSERT_EQ(disk->Close(), 0u);
  // Only the start of the output is compared, since the four block lines follow it.
  EXPECT_EQ(Walk("k.dvhd", &rc).find("image 16384 65536 4/128\n"), 0u);
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DvhdKinds,
                         ::testing::Values(kPlain, kDeflate, kCipher, kDeflate | kCipher));

TEST_F(Dvhd, TheControlsRefuseBadRecordsAndUseNoMoreThanWasLent) {
  VimDisk* disk = Made("m.dvhd", kPlain);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(SaveBlock(disk, DedupAddress(1, 2), BlockData(1, 2, 1024)).rc, 0u);
  std::vector<uint8_t> data(kBlock, 1);
  // The lender gives out 4096 of the 65536 bytes in data. The rest acts as a guard: it is filled
  // with ones before each call and counted afterwards, so a control that trusted the record's
  // length over the lent size would show.
  Lent lent(data.data(), 4096);  // less than the record will claim
  struct Case {
    const char* what;
    uint32_t code, inSize, flags, bufferLength, outSize;
    bool lentBuffer;
    uint32_t rc;
  };
  // Sizes are tried one below their limits: 63 for the 64-byte record and 95 for the 96-byte
  // buffer. The other fields of these rows stay acceptable, so the shortened one has to cause the
  // refusal.
  const Case cases[] = {
      {"save: another flag", VIM_IOCTL_DVHD_SAVE, 64, 2, 96, 64, true, VIM_E_BAD_ARGUMENT},
      {"save: short record", VIM_IOCTL_DVHD_SAVE, 63, 0, 96, 64, true, VIM_E_BAD_ARGUMENT},
      {"save: short buffer", VIM_IOCTL_DVHD_SAVE, 64, 0, 95, 64, true, VIM_E_BAD_ARGUMENT},
      {"save: no buffer", VIM_IOCTL_DVHD_SAVE, 64, 0, 4096, 64, false, VIM_E_BAD_ARGUMENT},
      {"save: more than lent", VIM_IOCTL_DVHD_SAVE, 64, 0, kBlock, 64, true, VIM_E_BAD_ARGUMENT},
      {"get: another flag", VIM_IOCTL_DVHD_GET, 64, 4, 96, 64, true, VIM_E_BAD_ARGUMENT},
      {"get: short out record", VIM_IOCTL_DVHD_GET, 64, 0, 96, 63, true, VIM_E_BAD_ARGUMENT},
      // The block is 64 KiB; 4 KiB were lent, whatever the record says.
      {"get: a block into less", VIM_IOCTL_DVHD_GET, 64, 0, kBlock, 64, true, VIM_E_BAD_ARGUMENT},
      {"get: no buffer", VIM_IOCTL_DVHD_GET, 64, 0, kBlock, 64, false, VIM_E_BAD_ARGUMENT},
      {"unknown control", 0x800008, 64, 0, 96, 64, true, VIM_E_UNKNOWN_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DedupBlockAddress in{}, out{};
    // A save uses address 7, which is not in the image, so it cannot succeed as a duplicate. A get
    // asks for index 1, which is stored, so it cannot fail for want of a block.
    std::memcpy(in.Address, DedupAddress(c.code == VIM_IOCTL_DVHD_GET ? 1 : 7, 128).data(), 32);
    in.Index = c.code == VIM_IOCTL_DVHD_GET ? 1 : 0;
    in.Flags = c.flags;
    in.BufferLength = out.BufferLength = c.bufferLength;
    in.Buffer = out.Buffer = c.lentBuffer ? lent.id : 0;
    std::fill(data.begin(), data.end(), 1);
    // Starts at 9, so the 0 expected after a refusal must have been set by the call.
    uint32_t returned = 9;
    log.Clear();
    EXPECT_EQ(disk->IoControl(c.code, &in, c.inSize, &out, c.outSize, &returned), c.rc);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(std::count(data.begin() + 4096, data.end(), 1), kBlock - 4096);
    // A control the image does not know is an ordinary answer to a caller that is asking around,
    // so it must not be logged as an error.
    if (c.rc == VIM_E_UNKNOWN_FORMAT) {
      EXPECT_TRUE(log.errors.empty());
    }
  }
  uint8_t first[7] = {};
  DedupBlockAddress place{};
  uint32_t returned = 0;
  EXPECT_EQ(disk->IoControl(VIM_IOCTL_DVHD_ENUMERATE, first, 7, &place, 64, &returned),
            VIM_E_BAD_ARGUMENT);
  EXPECT_EQ(disk->Close(), 0u);
}

TEST_F(Dvhd, AFullTableRefusesTheNextBlockAndChangesNothing) {
  VimDisk* disk = Made("f.dvhd", kPlain, 16384, 0);  // 16 blocks of 512 KiB
  ASSERT_NE(disk, nullptr);
  for (uint8_t i = 0; i < 16; ++i)
    ASSERT_EQ(SaveBlock(disk, DedupAddress(i, 1), BlockData(i, 1, 512)).rc, 0u) << int{i};
  const uint64_t size = FileSize(Path("f.dvhd"));
  // Address 99 is new, so it needs a seventeenth entry. The unchanged file size shows that the
  // refusal comes before a record is appended; otherwise each refused save would leave data that
  // no entry points to.
  EXPECT_EQ(SaveBlock(disk, DedupAddress(99, 1), BlockData(99, 1, 512)).rc, VIM_E_IO);
  EXPECT_EQ(FileSize(Path("f.dvhd")), size);
  std::vector<DedupBlockAddress> places;
  uint32_t returned = 0;
  EXPECT_EQ(Enumerate(disk, 0, 16, &places, &returned), 0u);
  EXPECT_EQ(places[15].Index, 16u);
  ASSERT_EQ(disk->Close(), 0u);
}

// ---- The block table ----

// A table larger than its window: entries written in one window reach the
// file when the window moves and at a flush, never before; every entry
// reads back from wherever it lies.
TEST(DvhdTable, EntriesReachTheFileWhenTheirWindowMovesOrIsFlushed) {
  RecordingLog log;
  MemFile file(size_t{0});
  // The count is 4000 entries more than one window of 65536 holds, so entries 0 to 65535 lie in
  // the first window and 65536 to 69535 in the second.
  const uint64_t count = 65536 + 4000, at = 4096;
  // RecordSize is i + 1 and the address bytes are i % 251 + 1, so no entry looks like the zeros of
  // an unwritten one. Entry 0 would otherwise be impossible to tell from an empty slot.
  auto entry = [](uint64_t i) {
    DVHD_TableEntry e{};
    std::memset(e.Address, static_cast<int>(i % 251 + 1), sizeof e.Address);
    e.FileOffset = i * 4096;
    e.RecordSize = static_cast<uint32_t>(i + 1);
    return e;
  };
  // Looks past the table into the file's bytes. It returns 0 for an entry still unwritten or
  // beyond the end of the file, and i + 1 once entry i has arrived.
  auto stored = [&](uint64_t i) {
    DVHD_TableEntry e{};
    if (at + (i + 1) * 48 <= file.data.size()) std::memcpy(&e, &file.data[at + i * 48], 48);
    return e.RecordSize;
  };
  {
    std::unique_ptr<ImAllocTableD> table(new (HeapMemory()) ImAllocTableD(HeapMemory(), &log));
    ASSERT_EQ(table->Init(&file, at, count), 0u);
    ASSERT_EQ(table->ZeroInit(), 0u);
    EXPECT_EQ(file.data.size(), at + count * 48);
    EXPECT_EQ(std::count(file.data.begin(), file.data.end(), 0),
              static_cast<long>(file.data.size()));
    // The first window's last entry is included, so a window written back one entry short would be
    // noticed.
    for (uint64_t i : {5u, 65535u}) {
      const DVHD_TableEntry e = entry(i);
      ASSERT_EQ(table->Write(i, &e), 0u);
    }
    EXPECT_EQ(stored(5), 0u);  // still in the window
    const DVHD_TableEntry far = entry(65536 + 3999);
    ASSERT_EQ(table->Write(65536 + 3999, &far), 0u);  // the window moves
    EXPECT_EQ(stored(5), 6u);
    EXPECT_EQ(stored(65535), 65536u);
    EXPECT_EQ(stored(65536 + 3999), 0u);
    DVHD_TableEntry back{};
    // Entries 5 and 65535 need the first window again and the last one needs the second, so the
    // reads move the window both ways. The entry that so far existed in memory alone must not be
    // lost on the way.
    for (uint64_t i : {5u, 65535u, 65536u + 3999u}) {
      ASSERT_EQ(table->Read(i, &back), 0u);
      EXPECT_EQ(back.RecordSize, entry(i).RecordSize) << i;
      EXPECT_EQ(back.Address[0], entry(i).Address[0]) << i;
    }
    // The count is the first index out of range, and both directions refuse it.
    EXPECT_EQ(table->Read(count, &back), VIM_E_BAD_ARGUMENT);
    EXPECT_EQ(table->Write(count, &back), VIM_E_BAD_ARGUMENT);
    ASSERT_EQ(table->Flush(), 0u);
    EXPECT_EQ(stored(65536 + 3999), 65536u + 4000u);
    const DVHD_TableEntry last = entry(7);
    // No flush follows. The table is destroyed at the closing brace with this entry still in its
    // window, and the check after the block finds it in the file.
    ASSERT_EQ(table->Write(7, &last), 0u);
  }
  // Released, the table writes its window out.
  EXPECT_EQ(stored(7), 8u);
  EXPECT_EQ(file.data.size(), at + count * 48);
}

// ---- Stored records ----

TEST_F(Dvhd, StoredRecordsMoveBetweenImagesAndTakeTheirImagesCipher) {
  VimDisk* plain = Made("p.dvhd", kDeflate);
  VimDisk* sealed = Made("s.dvhd", kDeflate | kCipher);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(sealed, nullptr);
  const std::vector<uint8_t> addr = DedupAddress(5, 64), data = BlockData(5, 64);
  ASSERT_EQ(SaveBlock(plain, addr, data).rc, 0u);
  std::vector<uint8_t> record;
  // Twice the block size leaves room for the record's heads and padding, which come on top of a
  // payload that might not shrink.
  ASSERT_EQ(GetBlock(plain, 1, {}, 0, DVHD_STORED_RECORD, kBlock * 2, &record), 0u);
  ASSERT_EQ(record.size() % 4096, 0u);

  // One byte at offset at is XORed with value, so any value but 0 damages the record.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    uint32_t rc;
  };
  const Case damaged[] = {
      {"a payload byte", 200, 0x5A, VIM_E_BAD_ARGUMENT},
      {"another address", 60, 0x11, VIM_E_BAD_ARGUMENT},
      {"another signature", 0, 'X', VIM_E_BAD_ARGUMENT},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = record;
    bad[c.at] ^= c.value;
    // The checksums are computed anew for the address and the signature, so those fields must be
    // checked for themselves. The payload byte is left unsealed, because there the checksum is
    // what has to notice.
    if (c.at == 60 || c.at == 0) Reseal(bad, 0, true);
    EXPECT_EQ(SaveBlock(sealed, addr, bad, DVHD_STORED_RECORD).rc, c.rc);
  }
  const Saved s = SaveBlock(sealed, addr, record, DVHD_STORED_RECORD);
  ASSERT_EQ(s.rc, 0u);
  std::vector<uint8_t> got;
  ASSERT_EQ(GetBlock(sealed, 1, {}, 0, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, data);
  // As stored: deciphered again unless asked to keep it sealed.
  ASSERT_EQ(GetBlock(sealed, 1, {}, 0, DVHD_STORED_RECORD, kBlock * 2, &got), 0u);
  EXPECT_EQ(le::get<uint32_t>(&got[48]) & QVHD_RECORD_ENCIPHERED, 0u);
  // From byte 96 on the bytes match the record as it was taken from the first image: the deflated
  // payload went through the cipher and back without being packed again.
  EXPECT_TRUE(std::equal(got.begin() + 96, got.end(), record.begin() + 96));
  std::vector<uint8_t> kept;
  ASSERT_EQ(
      GetBlock(sealed, 1, {}, 0, DVHD_STORED_RECORD | DVHD_KEEP_ENCIPHERED, kBlock * 2, &kept), 0u);
  EXPECT_NE(le::get<uint32_t>(&kept[48]) & QVHD_RECORD_ENCIPHERED, 0u);
  EXPECT_FALSE(std::equal(kept.begin() + 96, kept.end(), record.begin() + 96));
  // Only the payload is enciphered: the file holds nothing after the
  // record's data.
  const std::vector<uint8_t> file = Bytes("s.dvhd");
  // The field at 16 counts the bytes after the 32-byte head, so offset + 32 + that length is where
  // the data ends. The zeros from there to the end of the record are padding, and they must still
  // be zeros in the file: enciphering them would turn them into noise.
  const auto from = static_cast<long>(s.out.FileOffset + 32 + le::get<uint32_t>(&kept[16]));
  const auto to = static_cast<long>(s.out.FileOffset + s.out.RecordSize);
  ASSERT_LE(to, static_cast<long>(file.size()));
  EXPECT_EQ(std::count(file.begin() + from, file.begin() + to, 0), to - from);
  // A sealed record is not taken as stored: it would be sealed twice.
  VimDisk* other = Made("o.dvhd", kDeflate);
  ASSERT_NE(other, nullptr);
  // This save is refused, so the image stays empty and the block saved next becomes its number 0,
  // which the check of second relies on.
  EXPECT_EQ(SaveBlock(other, addr, kept, DVHD_STORED_RECORD).rc, VIM_E_WRONG_KEY);
  // A record that was block 0 elsewhere becomes the block of its index
  // here, whose number is its IV: no two records share one.
  const std::vector<uint8_t> addr2 = DedupAddress(8, 64);
  ASSERT_EQ(SaveBlock(other, addr2, BlockData(8, 64)).rc, 0u);
  std::vector<uint8_t> second;
  ASSERT_EQ(GetBlock(other, 0, addr2, 0, DVHD_STORED_RECORD, kBlock * 2, &second), 0u);
  EXPECT_EQ(le::get<uint64_t>(&second[32]), 0u);
  ASSERT_EQ(SaveBlock(sealed, addr2, second, DVHD_STORED_RECORD).rc, 0u);
  ASSERT_EQ(
      GetBlock(sealed, 2, {}, 0, DVHD_STORED_RECORD | DVHD_KEEP_ENCIPHERED, kBlock * 2, &kept), 0u);
  // The number at byte 32 was 0 in the record handed over and is 1 here, so the save rewrote it
  // before enciphering. The read that follows proves that the record is deciphered with the new
  // number as well.
  EXPECT_EQ(le::get<uint64_t>(&kept[32]), 1u);
  ASSERT_EQ(GetBlock(sealed, 2, {}, 0, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, BlockData(8, 64));
  EXPECT_EQ(other->Close(), 0u);
  EXPECT_EQ(plain->Close(), 0u);
  EXPECT_EQ(sealed->Close(), 0u);
}

// No image is open while the records are decoded: everything needed comes from the record, its
// address and the pass phrase. A record from an image that neither packs nor enciphers lacks the
// packing header and is refused, though it is undamaged.
TEST_F(Dvhd, ALoneRecordIsDecodedWithItsOwnHeaderAndRefusedWhenDamaged) {
  VimDisk* plain = Made("p.dvhd", kPlain);
  VimDisk* deflated = Made("d.dvhd", kDeflate);
  VimDisk* sealed = Made("s.dvhd", kDeflate | kCipher);
  const std::vector<uint8_t> addr = DedupAddress(6, 32), data = BlockData(6, 32);
  std::vector<uint8_t> bare, packed, closed;
  for (VimDisk* d : {plain, deflated, sealed}) ASSERT_EQ(SaveBlock(d, addr, data).rc, 0u);
  ASSERT_EQ(GetBlock(plain, 1, {}, 0, DVHD_STORED_RECORD, kBlock * 2, &bare), 0u);
  ASSERT_EQ(GetBlock(deflated, 1, {}, 0, DVHD_STORED_RECORD, kBlock * 2, &packed), 0u);
  ASSERT_EQ(
      GetBlock(sealed, 1, {}, 0, DVHD_STORED_RECORD | DVHD_KEEP_ENCIPHERED, kBlock * 2, &closed),
      0u);
  for (VimDisk* d : {plain, deflated, sealed}) EXPECT_EQ(d->Close(), 0u);

  struct Case {
    const char* what;
    const std::vector<uint8_t>* record;
    int flip;  // a byte changed, or -1
    bool otherAddress;
    uint32_t room;
    std::string pass;
    uint32_t rc;
  };
  const Case cases[] = {
      {"deflated", &packed, -1, false, kBlock, "", 0},
      {"sealed, with the pass phrase", &closed, -1, false, kBlock, kPass, 0},
      {"without a packing header", &bare, -1, false, kBlock, "", VIM_E_BAD_ARGUMENT},
      {"a payload byte changed", &packed, 300, false, kBlock, "", VIM_E_BAD_ARGUMENT},
      {"another address", &packed, -1, true, kBlock, "", VIM_E_BAD_ARGUMENT},
      {"less room than a block", &packed, -1, false, kBlock - 512, "", VIM_E_BAD_ARGUMENT},
      {"sealed, no pass phrase", &closed, -1, false, kBlock, "", VIM_E_WRONG_KEY},
      {"sealed, another pass phrase", &closed, -1, false, kBlock, "battery", VIM_E_WRONG_KEY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record = *c.record;
    // Byte 300 lies in the payload, which starts at 96, and the record is not resealed, so its
    // checksum no longer fits.
    if (c.flip >= 0) record[static_cast<size_t>(c.flip)] ^= 0x40;
    const std::vector<uint8_t> address = c.otherAddress ? DedupAddress(7, 32) : addr;
    std::vector<uint8_t> out(c.room, 0xEE);
    uint32_t written = 0;
    EXPECT_EQ(UnpackDvhdBlock(&param, c.pass.empty() ? nullptr : c.pass.data(),
                              static_cast<uint32_t>(c.pass.size()), record.data(),
                              static_cast<uint32_t>(record.size()), address.data(), out.data(),
                              c.room, &written),
              c.rc);
    if (c.rc == 0) {
      // The address covers 32 units, 16 KiB, yet the whole 64 KiB block is written out, zeros
      // included. This is why a buffer 512 bytes short of a block is refused even though the data
      // alone would fit.
      EXPECT_EQ(written, kBlock);
      EXPECT_EQ(out, data);
    }
  }
}

// ---- Damage ----

TEST_F(Dvhd, ADamagedImageOrRecordIsRefused) {
  // One good image is built once, and each case patches its own copy of the bytes. Damage to the
  // header or the table must stop the open. Damage to a block's record or its entry lets the image
  // open, and it is found when that block is read.
  VimDisk* disk = Made("g.dvhd", kDeflate);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(SaveBlock(disk, DedupAddress(1, 16), BlockData(1, 16)).rc, 0u);
  ASSERT_EQ(SaveBlock(disk, DedupAddress(2, 16), BlockData(2, 16)).rc, 0u);
  ASSERT_EQ(disk->Close(), 0u);
  const std::vector<uint8_t> good = Bytes("g.dvhd");
  // Entries start 56 bytes into the table record, and an entry keeps its block's file offset after
  // the 32-byte address. So first is the offset of block 1's record, the one each block case
  // damages.
  const uint64_t table = 4096, entries = table + 56, first = le::get<uint64_t>(&good[entries + 32]);
  // Which checksums are made right again after the patch. With kNone the old ones stay, with kHead
  // the head's is renewed, with kHeadAndData the data's too, so that a wrong value arrives with
  // matching checksums and has to be refused for what it says.
  enum Seal { kNone, kHead, kHeadAndData };
  struct Case {
    const char* what;
    uint64_t at;
    uint64_t value;
    uint32_t width;
    uint64_t record;  // of the record resealed after the patch
    Seal seal;
    uint32_t openRc, getRc;
  };
  // Several values sit close to a limit: 129 used entries in a table of 128, and a table record of
  // 4096 bytes where 6200 are needed. Where openRc is not 0 the getRc column plays no part, as no
  // disk is there to ask.
  const Case cases[] = {
      {"Ddi: a data byte", 40, 0x77, 1, 0, kNone, VIM_E_INVALID_IMAGE, 0},
      {"Ddi: version 0", 72, 0, 4, 0, kHeadAndData, VIM_E_FORMAT_REFUSAL, 0},
      {"Ddi: a key blob past the record", 100, 4000, 4, 0, kHeadAndData, VIM_E_INVALID_IMAGE, 0},
      {"Ddi: a sector size not allowed", 80, 3000, 4, 0, kHeadAndData, VIM_E_INVALID_IMAGE, 0},
      {"Ddi: a record of 4 GiB", 4, 0xFFFFF000, 4, 0, kHead, VIM_E_INVALID_IMAGE, 0},
      {"Dba: a head byte", table + 8, 2, 4, 0, kNone, VIM_E_INVALID_IMAGE, 0},
      // The walk to the table cannot step over a record of size 0.
      {"Dba: missing, a record of size 0", table, 0, 8, 0, kNone, VIM_E_INVALID_IMAGE, 0},
      {"Dba: more used than entries", table + 48, 129, 4, 0, kNone, VIM_E_INVALID_IMAGE, 0},
      {"Dba: appending inside the table", table + 32, 4096, 8, 0, kNone, VIM_E_INVALID_IMAGE, 0},
      {"Dba: a record too small for its table", table + 4, 4096, 4, table, kHead,
       VIM_E_INVALID_IMAGE, 0},
      {"Qbd: a payload byte", first + 300, 0x40, 1, 0, kNone, 0, VIM_E_INVALID_IMAGE},
      {"Qbd: another ordinal", first + 8, 5, 4, first, kHead, 0, VIM_E_INVALID_IMAGE},
      {"Qbd: a record larger than a block", first + 4, 1u << 24, 4, first, kHead, 0,
       VIM_E_INVALID_IMAGE},
      {"entry: another address", entries + 3, 0x99, 1, 0, kNone, 0, VIM_E_INVALID_IMAGE},
      {"entry: the first record at 0", entries + 32, 0, 8, 0, kNone, 0, VIM_E_INVALID_IMAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    // Writes the value's low width bytes, lowest first, as the file stores its numbers: 0xFFFFF000
    // with width 4 becomes 00 F0 FF FF.
    for (uint32_t i = 0; i < c.width; ++i)
      bytes[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    if (c.seal != kNone) Reseal(bytes, c.record, c.seal == kHeadAndData);
    WriteFile("g2.dvhd", bytes);
    VimDisk* d = nullptr;
    EXPECT_EQ(OpenDvhd("g2.dvhd", VIM_OPEN_READ_ONLY, &d), c.openRc);
    if (!d) continue;
    std::vector<uint8_t> got;
    EXPECT_EQ(GetBlock(d, 1, {}, 0, 0, kBlock, &got), c.getRc);
    EXPECT_EQ(d->Close(), 0u);
  }
  // Another format's records: not this format, and nothing reported. Only
  // DVHD is asked: the QVHD reader takes these records for its own and
  // rightly calls the rest damaged.
  std::vector<uint8_t> other = good;
  std::memcpy(other.data(), "Qdi:", 4);
  WriteFile("q.dvhd", other);
  log.Clear();
  VimDisk* d = nullptr;
  EXPECT_EQ(OpenVimDisk(&param, VIM_FORMAT_DVHD, Path("q.dvhd").c_str(), VIM_OPEN_READ_ONLY,
                        kPass.data(), static_cast<uint32_t>(kPass.size()), &d),
            VIM_E_UNKNOWN_FORMAT);
  // Opening must fail quietly at the DVHD reader: when formats are tried in turn, a file that
  // belongs to another one is not an error.
  for (const RecordingLog::Error& e : log.errors) EXPECT_NE(e.file, "dvhddisk");
}

TEST_F(Dvhd, AnEncipheredImageOpensOnlyWithItsPassPhrase) {
  VimDisk* disk = Made("e.dvhd", kCipher);
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(disk->Close(), 0u);
  // Every record of a sealed image has its own initialisation vector.
  EXPECT_NE(le::get<uint32_t>(&Bytes("e.dvhd")[96]) & QVHD_OPTION_BLOCK_IV, 0u);
  VimDisk* d = nullptr;
  // A wrong pass phrase, an empty one and a missing cipher provider all give the same code. The
  // open at the end, with provider and pass phrase in place, shows that the file itself was in
  // order.
  EXPECT_EQ(OpenDvhd("e.dvhd", VIM_OPEN_READ_ONLY, &d, "battery staple"), VIM_E_WRONG_KEY);
  EXPECT_EQ(OpenDvhd("e.dvhd", VIM_OPEN_READ_ONLY, &d, ""), VIM_E_WRONG_KEY);
  param.cryptIo = nullptr;
  EXPECT_EQ(OpenDvhd("e.dvhd", VIM_OPEN_READ_ONLY, &d), VIM_E_WRONG_KEY);
  param.cryptIo = &crypt;
  ASSERT_EQ(OpenDvhd("e.dvhd", VIM_OPEN_READ_ONLY, &d), 0u);
  EXPECT_EQ(d->Close(), 0u);
}

// A commit writes the table out: a copy taken then, as a machine that
// stopped there leaves the file, holds the blocks saved before it.
TEST_F(Dvhd, ACommitMakesTheSavedBlocksDurable) {
  VimDisk* disk = Made("t.dvhd", kDeflate);
  ASSERT_NE(disk, nullptr);
  // The image is closed and reopened first because a new image does not open until its first close
  // has sealed the header. Without this the copy would be refused whatever Commit did.
  ASSERT_EQ(disk->Close(), 0u);
  ASSERT_EQ(OpenDvhd("t.dvhd", 0, &disk), 0u);
  ASSERT_EQ(SaveBlock(disk, DedupAddress(1, 20), BlockData(1, 20)).rc, 0u);
  ASSERT_EQ(disk->Commit(), 0u);
  // The copy is taken before the close, so the block's table entry can have come into it through
  // Commit alone and not through the flush at the end.
  WriteFile("copy.dvhd", Bytes("t.dvhd"));
  ASSERT_EQ(disk->Close(), 0u);
  ASSERT_EQ(OpenDvhd("copy.dvhd", VIM_OPEN_READ_ONLY, &disk), 0u);
  std::vector<uint8_t> got;
  ASSERT_EQ(GetBlock(disk, 1, {}, 0, 0, kBlock, &got), 0u);
  EXPECT_EQ(got, BlockData(1, 20));
  EXPECT_EQ(disk->Close(), 0u);
}

// ---- Cuts ----

// Blocks saved into an image that held two, with nothing reaching the file
// after the cut-th change: the image reopens with the two old blocks or
// with all four, each reading as saved, and the walker accepts it.
TEST_F(Dvhd, ASaveCutAtAnyWriteReopensWithTheOldOrTheNewBlocks) {
  VX_NEED_TOOLS("python3");
  VimDisk* disk = Made("c.dvhd", kDeflate);
  ASSERT_NE(disk, nullptr);
  std::vector<std::vector<uint8_t>> data;
  for (uint8_t i = 0; i < 4; ++i) data.push_back(BlockData(i, 40 + i));
  for (uint8_t i = 0; i < 2; ++i) ASSERT_EQ(SaveBlock(disk, DedupAddress(i, 128), data[i]).rc, 0u);
  ASSERT_EQ(disk->Close(), 0u);
  const std::vector<uint8_t> before = Bytes("c.dvhd");
  CutFileIo io(param.fileIo);
  OMVL::IFileIo* host = param.fileIo;
  bool finished = false;
  for (uint64_t cut = 0; !finished; ++cut) {
    SCOPED_TRACE("cut after change " + std::to_string(cut));
    // The number of changes is not known beforehand, so the loop runs until a round loses nothing.
    // This bound ends it should that never happen.
    ASSERT_LT(cut, 100u);
    // Each round starts from the same two blocks; without this, blocks saved in an earlier round
    // would be found as duplicates and fewer changes would be made.
    WriteFile("c.dvhd", before);
    io.cut = cut;
    io.changes = 0;
    param.fileIo = &io;
    ASSERT_EQ(OpenDvhd("c.dvhd", 0, &disk), 0u);
    // The results of the saves and of the close are ignored, since a cut may make them fail or
    // not. What counts is the state of the file afterwards.
    for (uint8_t i = 2; i < 4; ++i) SaveBlock(disk, DedupAddress(i, 128), data[i]);
    disk->Close();
    // Put back after the close, so that the close's own writes are subject to the cut, and before
    // the reopen, so that the checks see the file through the ordinary file layer.
    param.fileIo = host;
    // If the whole sequence made 5 changes, cuts 0 to 4 would each lose something, and cut 5 would
    // be the first to let everything through and end the loop.
    finished = io.changes <= cut;

    ASSERT_EQ(OpenDvhd("c.dvhd", VIM_OPEN_READ_ONLY, &disk), 0u);
    std::vector<DedupBlockAddress> places;
    uint32_t returned = 0;
    // The result is ignored: eight places are asked for and at most four exist, so the end of the
    // table is met anyway. The count comes from the size, 128 bytes for two blocks and 256 for
    // four.
    Enumerate(disk, 0, 8, &places, &returned);
    const uint32_t blocks = returned / 64;
    // Three would mean that one of the two new entries reached the file without the other. They
    // wait in the table's window and are expected to arrive together.
    EXPECT_TRUE(blocks == 2 || blocks == 4) << blocks;
    if (finished) {
      EXPECT_EQ(blocks, 4u);
    }
    for (uint32_t i = 0; i < blocks; ++i) {
      std::vector<uint8_t> got;
      EXPECT_EQ(GetBlock(disk, i + 1, {}, 0, 0, kBlock, &got), 0u) << i;
      EXPECT_EQ(got, data[i]) << i;
    }
    disk->Close();
    int rc = -1;
    const std::string out = Walk("c.dvhd", &rc);
    EXPECT_EQ(rc, 0) << out;
  }
}

// Creation with nothing reaching the file after the cut-th change: there
// is no file, or no image (its creation never reached the close that
// validates it), or an empty one the walker accepts.
TEST_F(Dvhd, ACreationCutAtAnyWriteLeavesNoImageOrAnEmptyOne) {
  VX_NEED_TOOLS("python3");
  CutFileIo io(param.fileIo);
  OMVL::IFileIo* host = param.fileIo;
  bool finished = false;
  for (uint64_t cut = 0; !finished; ++cut) {
    SCOPED_TRACE("cut after change " + std::to_string(cut));
    ASSERT_LT(cut, 100u);
    io.cut = cut;
    io.changes = 0;
    param.fileIo = &io;
    VimDisk* disk = nullptr;
    // Close is called only after a creation that succeeded. Its writes count as changes too, so
    // the cut also falls between a complete layout and the checksum that makes it valid.
    if (Create("n.dvhd", kSectors, kBlock, kDeflate, &disk) == 0) disk->Close();
    param.fileIo = host;
    finished = io.changes <= cut;
    // A creation that failed takes its file away.
    if (!finished && !FileExists(Path("n.dvhd"))) continue;
    const uint32_t rc = OpenDvhd("n.dvhd", VIM_OPEN_READ_ONLY, &disk);
    if (finished) {
      EXPECT_EQ(rc, 0u);
    } else {
      EXPECT_TRUE(rc == 0 || rc == VIM_E_INVALID_IMAGE || rc == VIM_E_UNKNOWN_FORMAT) << rc;
    }
    if (rc != 0) continue;
    std::vector<DedupBlockAddress> places;
    uint32_t returned = 0;
    // An empty table ends at once, so the listing reports VIM_E_IO with no bytes returned. A block
    // turning up here would be an entry that nobody saved.
    EXPECT_EQ(Enumerate(disk, 0, 1, &places, &returned), VIM_E_IO);
    EXPECT_EQ(returned, 0u);
    disk->Close();
    int walked = -1;
    const std::string out = Walk("n.dvhd", &walked);
    EXPECT_EQ(walked, 0) << out;
  }
}

}  // namespace
