// SPDX-License-Identifier: GPL-2.0-or-later
// The block dedup store on its own: blocks stored, found by identifier and
// read back equal, a second pass over the same data adds nothing, the base
// saved, loaded and rebuilt from the data files gives the same map, a cut
// or damaged base is refused (never taken as empty), and the data files
// pass the image library's own walker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/dedup/dedupbasefile.h"
#include "engine/stub1/dedup/dedupserver.h"
#include "engine/stub1/dedup/dedupservice.h"
#include "engine/stub1/tests/dedup/dedupstore_fixture.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"

namespace dedupstore_test {
namespace {

using DEDUP::DedupMode;
using DEDUP::OMVLFileBlockDedupServer;
using vxdedup::Blocks;
using vxdedup::DataFiles;
using vxdedup::HostFile;
using vxdedup::Ids;

// Adds nothing to the shared fixture; the name of its own gives these tests their suite. The
// fixture keeps `base_` and `repo_` in the test's folder, so a second `Make` within one test opens
// the files the first store left there.
class DedupStore : public vxdedup::StoreTest {};

// `PutBlocks` fills the identifiers in place: `Ids` sets only the length field, and the store's
// answer is what `GetBlocks` and `QueryBlocks` are then given. Of the 4 slots, 3 count as
// processed and 2 as added, since the empty slot is passed over and the repeat is found.
TEST_F(DedupStore, BlocksAreStoredOnceFoundByIdentifierAndReadBackEqual) {
  auto s = Make(DedupMode::update);
  const uint32_t bs = s->GetBlockSize();
  // Block 2 repeats block 0 and slot 3 is empty: two blocks are new.
  std::vector<uint8_t> data = Blocks(bs, 4, 7);
  std::memcpy(data.data() + 2 * bs, data.data(), bs);
  auto ids = Ids(bs, 4);
  // Clears the length that `Ids` wrote as well, so the whole identifier is zero; that marks the
  // slot as empty, although its data is still in the buffer.
  std::memset(ids[3].bytes, 0, sizeof ids[3].bytes);
  ASSERT_EQ(s->PutBlocks(ids.data(), 4, data.data()), 0u);
  _DEDUP_BASE_STAT st{};
  s->GetDedupStat(&st);
  EXPECT_EQ(uint64_t{st.blocksProcessed}, 3u);
  EXPECT_EQ(uint64_t{st.blocksAdded}, 2u);
  EXPECT_EQ(uint64_t{st.blocksSaved}, 2u);
  // Equal content must give equal identifiers over all 32 bytes, not only in the checksum part.
  EXPECT_EQ(std::memcmp(ids[0].bytes, ids[2].bytes, 32), 0);
  // Filled with 0xEE so that a block the store reported as read but did not write would show in
  // the comparison.
  std::vector<uint8_t> back(3 * static_cast<size_t>(bs), 0xEE);
  ASSERT_EQ(s->GetBlocks(ids.data(), 3, back.data()), 0u);
  EXPECT_EQ(std::memcmp(back.data(), data.data(), 3 * static_cast<size_t>(bs)), 0);
  EXPECT_EQ(s->QueryBlocks(ids.data(), 3), 0u);
  // An identifier the store never saw is not found.
  OMVL::BlockID other = ids[1];
  // Byte 20 lies within the MD5 (bytes 12 to 27), so the length and the CRC-32 still match a
  // stored block; the look-up has to compare the digest too.
  other.bytes[20] ^= 1;
  EXPECT_EQ(s->GetBlocks(&other, 1, back.data()), JRV_E_DEDUP_BLOCK_NOT_FOUND);
}

TEST_F(DedupStore, AStoreSavedAndReopenedAddsOnlyNewBlocksAndKeepsItsFiles) {
  uint32_t bs = 0;
  std::vector<OMVL::BlockID> ids;
  {
    // The inner scope destroys the first store, so the second one knows only what the base and the
    // data files hold.
    auto s = Make(DedupMode::update);
    bs = s->GetBlockSize();
    ids = Ids(bs, 3);
    ASSERT_EQ(s->PutBlocks(ids.data(), 3, Blocks(bs, 3, 1).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  }
  const auto filesBefore = DataFiles(repo_.path);
  ASSERT_EQ(filesBefore.size(), 1u);
  auto s = Make(DedupMode::update);
  EXPECT_EQ(s->Base().blocks.size(), 3u);
  // The same three blocks and one more: one block is added.
  auto more = Ids(bs, 4);
  // `Blocks` fills block i from seed + i, so with the same seed the first three of these four are
  // byte for byte those of the first run.
  ASSERT_EQ(s->PutBlocks(more.data(), 4, Blocks(bs, 4, 1).data()), 0u);
  _DEDUP_BASE_STAT st{};
  s->GetDedupStat(&st);
  EXPECT_EQ(uint64_t{st.blocksAdded}, 1u);
  ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  // The reopened store puts its one new block into a data file of its own and does not append to
  // the file of the earlier run, hence 2 files.
  EXPECT_EQ(DataFiles(repo_.path).size(), 2u);
  // Every block of both runs reads back after another reopen.
  auto r = Make(DedupMode::update);
  std::vector<uint8_t> back(4 * static_cast<size_t>(bs));
  ASSERT_EQ(r->GetBlocks(more.data(), 4, back.data()), 0u);
  EXPECT_EQ(back, Blocks(bs, 4, 1));
}

TEST_F(DedupStore, ReadModeRefusesABlockItDoesNotHold) {
  {
    auto s = Make(DedupMode::update);
    auto ids = Ids(s->GetBlockSize(), 3);
    ASSERT_EQ(s->PutBlocks(ids.data(), 3, Blocks(s->GetBlockSize(), 3, 4).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  }
  auto s = Make(DedupMode::read);
  const uint32_t bs = s->GetBlockSize();
  auto ids = Ids(bs, 4);
  // The first three blocks are held and the fourth is not, which makes the whole call fail. The
  // fourth is still counted as added, so the statistics show 1 while the map stays at 3 entries.
  EXPECT_EQ(s->PutBlocks(ids.data(), 4, Blocks(bs, 4, 4).data()), 0xA000010Eu);
  _DEDUP_BASE_STAT st{};
  s->GetDedupStat(&st);
  EXPECT_EQ(uint64_t{st.blocksProcessed}, 4u);
  EXPECT_EQ(uint64_t{st.blocksAdded}, 1u);
  EXPECT_EQ(s->Base().blocks.size(), 3u);
}

TEST_F(DedupStore, TheBaseSavedLoadedAndRebuiltGivesTheSameMap) {
  DEDUP::BlockMap saved;
  {
    auto s = Make(DedupMode::update);
    const uint32_t bs = s->GetBlockSize();
    auto ids = Ids(bs, 5);
    ASSERT_EQ(s->PutBlocks(ids.data(), 5, Blocks(bs, 5, 9).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
    // Copied out because the map belongs to the store, which ends with this scope.
    saved = s->Base().blocks;
  }
  // A finished save leaves no temporary file beside the base.
  EXPECT_NE(::access(DEDUP::DedupBaseTempPath(base_.path).c_str(), F_OK), 0);
  DEDUP::DedupBase loaded;
  ASSERT_EQ(DEDUP::LoadDedupBaseFile(base_.path, &loaded), JRV_OK);
  EXPECT_EQ(loaded.blocks.size(), saved.size());
  const std::string rebuiltBase = dir_.dir() + "rebuilt.bin";
  _STUB_FILE_INFO other = HostFile(rebuiltBase);
  OMVLFileBlockDedupServer r(DedupMode::update, &other, &repo_, nullptr);
  // The rebuild works over a base path where no file exists yet, so its entries can come only from
  // the data files in `repo_`.
  ASSERT_EQ(r.RebuildBaseFiles(nullptr), JRV_OK);
  ASSERT_EQ(r.SaveBaseFile(true), JRV_OK);
  DEDUP::DedupBase rebuilt;
  ASSERT_EQ(DEDUP::LoadDedupBaseFile(rebuiltBase, &rebuilt), JRV_OK);
  // With equal sizes, finding every saved identifier below proves that the two maps hold the same
  // set, with no extra entry in the rebuilt one.
  ASSERT_EQ(rebuilt.blocks.size(), saved.size());
  for (const auto& [id, place] : saved) {
    const auto found = rebuilt.blocks.find(id);
    ASSERT_NE(found, rebuilt.blocks.end());
    EXPECT_EQ(uint64_t{found->second.number}, uint64_t{place.number});
  }
  EXPECT_EQ(rebuilt.names, loaded.names);
}

TEST_F(DedupStore, ACutOrDamagedBaseIsRefusedNeverTakenAsEmpty) {
  {
    auto s = Make(DedupMode::update);
    auto ids = Ids(s->GetBlockSize(), 2);
    ASSERT_EQ(s->PutBlocks(ids.data(), 2, Blocks(s->GetBlockSize(), 2, 3).data()), 0u);
    ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  }
  const std::vector<uint8_t> good = vxtest::ReadFileBytes(base_.path);
  // One damage to a good base: the first `keep` bytes are kept, then the byte at `patchAt` is set
  // to `value`. The pure cuts write 'D' at 0, which is already there as the first letter of the
  // tag, so only their length changes.
  struct Case {
    const char* name;
    size_t keep;
    size_t patchAt;
    uint8_t value;
    JRV_STATUS want;
  };
  // Two blocks in one data file give 660 + 1024 + 2 * 48 = 1780 bytes. Dropping 48 leaves 1732,
  // which ends exactly after an entry, so that loss shows only against the entry count in the
  // header.
  const size_t all = good.size();
  for (const Case& c : {Case{"cut in the header", 100, 0, 'D', JRV_E_WRITE_FILE},
                        Case{"cut in a name", 660 + 10, 0, 'D', JRV_E_WRITE_FILE},
                        Case{"cut in an entry", all - 20, 0, 'D', JRV_E_WRITE_FILE},
                        Case{"a whole entry lost", all - 48, 0, 'D', JRV_E_WRITE_FILE},
                        Case{"wrong tag", all, 0, 'X', JRV_E_INCOMPATIBLE_DATA},
                        Case{"wrong version", all, 4, 0x30, JRV_E_BAD_VERSION},
                        Case{"a name with a folder", all, 660, '/', JRV_E_INCOMPATIBLE_DATA}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<long>(c.keep));
    if (c.patchAt < bytes.size()) bytes[c.patchAt] = c.value;
    vxtest::WriteFileBytes(base_.path, std::string(bytes.begin(), bytes.end()));
    // Update mode accepts a missing base and starts empty, so it is the mode that could mistake
    // damage for a new store. Read mode then opens the same file: had the first open replaced it,
    // the expected status would not come back.
    for (DedupMode mode : {DedupMode::update, DedupMode::read}) {
      OMVLFileBlockDedupServer s(mode, &base_, &repo_, nullptr);
      EXPECT_EQ(s.OpenBaseFile(), c.want);
    }
  }
  // A version word whose version bits hold 2 is read.
  std::vector<uint8_t> v21 = good;
  // 0x21 differs from the written 0x20 only in the low bits, whereas the 0x30 refused above
  // changes the version bits themselves.
  v21[4] = 0x21;
  vxtest::WriteFileBytes(base_.path, std::string(v21.begin(), v21.end()));
  OMVLFileBlockDedupServer s(DedupMode::read, &base_, &repo_, nullptr);
  EXPECT_EQ(s.OpenBaseFile(), JRV_OK);
  EXPECT_EQ(s.Base().blocks.size(), 2u);
}

TEST_F(DedupStore, DataFilesPassTheImageLibrarysWalker) {
  auto s = Make(DedupMode::update);
  const uint32_t bs = s->GetBlockSize();
  // Three blocks stay below 16, the fewest a data file may be set to hold, so exactly one file is
  // expected.
  auto ids = Ids(bs, 3);
  ASSERT_EQ(s->PutBlocks(ids.data(), 3, Blocks(bs, 3, 5).data()), 0u);
  ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  const auto files = DataFiles(repo_.path);
  ASSERT_EQ(files.size(), 1u);
  const std::string script = vxtest::SourceDir() + "/engine/imagemgm/tests/dvhd_walk.py";
  int rc = 0;
  const std::string out =
      vxtest::RunShell("python3 " + vxtest::ShellQuote(script) + " " +
                           vxtest::ShellQuote(std::string(repo_.path) + "/" + files[0]) + " 2>&1",
                       &rc);
  // The store is still open while the script runs, so the walker judges what the save has already
  // put on disk.
  EXPECT_EQ(rc, 0) << out;
}

// An outside reader of the base: the header, names, entries in byte order,
// and each entry's CRC-32 and MD5 those of one of the blocks given.
TEST_F(DedupStore, TheBaseFileReadsBackWithAnOutsideReader) {
  auto s = Make(DedupMode::update);
  const uint32_t bs = s->GetBlockSize();
  const std::vector<uint8_t> data = Blocks(bs, 4, 11);
  auto ids = Ids(bs, 4);
  ASSERT_EQ(s->PutBlocks(ids.data(), 4, data.data()), 0u);
  ASSERT_EQ(s->SaveBaseFile(false), JRV_OK);
  const std::string blocks = dir_.dir() + "blocks.bin";
  ASSERT_TRUE(vxtest::WriteFileBytes(blocks, data));
  // The layout it checks: the entry count (8 bytes) at 136, the name count (4 bytes) at 144, names
  // of 1024 bytes from 660, then entries of 48 bytes that begin with the 32-byte identifier. One
  // name and 4 entries end at 660 + 1024 + 192 = 1876, and nothing may follow. In an identifier
  // the CRC-32 is at 8 and the MD5 at 12.
  const std::string script =
      "import sys,struct,zlib,hashlib\n"
      "b=open(sys.argv[1],'rb').read(); d=open(sys.argv[2],'rb').read(); bs=int(sys.argv[3])\n"
      "assert b[:4]==b'DBF:' and struct.unpack_from('<I',b,4)[0]==0x20\n"
      "n,k=struct.unpack_from('<QI',b,136)\n"
      "names=[b[660+i*1024:660+(i+1)*1024].rstrip(b'\\0') for i in range(k)]\n"
      "assert all(x.startswith(b'dedup_data_') and x.endswith(b'.dvhd') for x in names)\n"
      "at=660+k*1024; keys=[b[at+i*48:at+i*48+32] for i in range(n)]\n"
      "assert len(b)==at+n*48 and keys==sorted(keys) and n==4\n"
      "sums={(zlib.crc32(d[i:i+bs]),hashlib.md5(d[i:i+bs]).digest()) for i in range(0,len(d),bs)}\n"
      "assert {(struct.unpack_from('<I',x,8)[0],x[12:28]) for x in keys}==sums\n"
      "print('ok')\n";
  const std::string py = dir_.dir() + "reader.py";
  TempDir::Write(py, script);
  int rc = 0;
  const std::string out =
      vxtest::RunShell("python3 " + vxtest::ShellQuote(py) + " " + vxtest::ShellQuote(base_.path) +
                           " " + vxtest::ShellQuote(blocks) + " " + std::to_string(bs) + " 2>&1",
                       &rc);
  EXPECT_EQ(rc, 0) << out;
}

// The process-wide store: read mode needs the setting, a request in the
// same mode reuses the store with its counts reset.
TEST_F(DedupStore, TheSharedStoreIsReusedWithItsCountsResetAndReadModeNeedsTheSetting) {
  uint32_t error = 0;
  EXPECT_EQ(OMVL_GetDedupService(&error, false, &base_, &repo_, nullptr), nullptr);
  EXPECT_EQ(error, JRV_E_DEDUP_UNAVAILABLE);
  auto* s = OMVL_GetDedupService(&error, true, &base_, &repo_, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(error, JRV_OK);
  auto ids = Ids(s->GetBlockSize(), 2);
  ASSERT_EQ(s->PutBlocks(ids.data(), 2, Blocks(s->GetBlockSize(), 2, 2).data()), 0u);
  EXPECT_EQ(OMVL_DedupBaseSave(), JRV_OK);
  // The same pointer comes back, so no base is loaded again. Only the counts of the run start
  // over: processed returns to 0, while the 2 blocks held are still reported as saved.
  EXPECT_EQ(OMVL_GetDedupService(&error, true, &base_, &repo_, nullptr), s);
  _DEDUP_BASE_STAT st{};
  OMVL_GetDedupStat(&st);
  EXPECT_EQ(uint64_t{st.blocksProcessed}, 0u);
  EXPECT_EQ(uint64_t{st.blocksSaved}, 2u);
  // The store belongs to the process, not to the test, and would outlive the fixture's engine and
  // folder. `s` is dangling from here on, and a save with no store is answered with a bad
  // parameter status.
  OMVL_FreeDedupService();
  EXPECT_EQ(OMVL_DedupBaseSave(), JRV_E_BAD_PARAMETER);
}

// Needs no engine, as the functions work on the number given. Block sizes are set in KiB and
// returned in bytes: 64 is raised to 128 KiB (131072) and 4000 lowered to 1 MiB (1048576). Blocks
// per file are held between 16 and 4096.
TEST(DedupSettings, SizesAreClampedToWhatTheFormatAllows) {
  EXPECT_EQ(DEDUP::DedupBlockSizeFromSetting(64), 128u * 1024);
  EXPECT_EQ(DEDUP::DedupBlockSizeFromSetting(4000), 1024u * 1024);
  EXPECT_EQ(DEDUP::DedupBlocksPerFileFromSetting(10), 16u);
  EXPECT_EQ(DEDUP::DedupBlocksPerFileFromSetting(5000), 4096u);
}

}  // namespace
}  // namespace dedupstore_test
