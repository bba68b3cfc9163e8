// SPDX-License-Identifier: GPL-2.0-or-later
// Existing images read back into a builder: the track readers, the import
// of ISO 9660 and Joliet trees (images made by xorriso and genisoimage,
// rebuilt and extracted by xorriso and 7-Zip), the probes, and images
// corrupted on purpose, which must be refused without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "obr/image/Cobr_BaseDataReader.h"
#include "obr/image/Cobr_ImageFileDataReader.h"
#include "obr/image/Cobr_ImageFileReader.h"
#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/obr.h"
#include "obr/obrImage.h"
#include "obr/obrProbe.h"
#include "obr/obrRead.h"
#include "obr/os/Cobr_MemoryManager.h"
#include "obr/testing/fakedrive.h"
#include "obr/tests/imagetest_support.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace import_test {

namespace fs = std::filesystem;

namespace {

using obrtest::WriteFile;
using obrtest::WriteImage;

// The year counts from 1900, as in ISO 9660 directory records: 124 is 2024.
_OBR_ISO9660_DATE_TIME Date() { return {124, 12, 14, 23, 30, 0, 0}; }

// A test double: a recording held in memory, with a given track count,
// which notes every block asked of it and tells when it is destroyed.
class MemoryTrack : public Cobr_BaseDataReader {
 public:
  MemoryTrack(std::vector<uint8_t> bytes, uint32_t tracks, bool* destroyed = nullptr)
      : bytes_(std::move(bytes)), tracks_(tracks), destroyed_(destroyed) {
    // Rounds up to whole blocks and fills with zeros, so that GetData can copy a full block every
    // time: 5000 bytes become 3 blocks, 6144 bytes.
    bytes_.resize((bytes_.size() + OBR_LB_SIZE - 1) / OBR_LB_SIZE * OBR_LB_SIZE);
  }
  // The block number is noted before the range check, so refused reads show up in `reads` too. An
  // empty list therefore proves that nothing was asked for at all.
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO*) override {
    reads.push_back(lba);
    if (static_cast<uint64_t>(lba) >= Blocks()) return OBR_STATUS_INVALID;
    std::memcpy(data, bytes_.data() + static_cast<size_t>(lba) * OBR_LB_SIZE, OBR_LB_SIZE);
    return 0;
  }
  // Tracks count from 1. Each valid one answers with the whole recording and starts at block 0, so
  // the tracks of a double differ in their number alone; any other number has size 0.
  uint32_t GetTrackSizeInLBs(uint32_t track) override {
    return track >= 1 && track <= tracks_ ? Blocks() : 0;
  }
  uint32_t GetTrackFirstLBA(uint32_t) override { return 0; }
  int IsDataTrack(uint32_t) override { return 1; }
  int GetTrackCount(uint32_t* count) override {
    *count = tracks_;
    return 0;
  }
  std::vector<uint32_t> reads;

 protected:
  // Protected, so a test cannot delete the reader or put it on the stack: it goes when its last
  // holder lets go through Release. The flag behind destroyed_ is written here and must outlive
  // the reader.
  ~MemoryTrack() override {
    if (destroyed_) *destroyed_ = true;
  }

 private:
  uint32_t Blocks() const { return static_cast<uint32_t>(bytes_.size() / OBR_LB_SIZE); }
  std::vector<uint8_t> bytes_;
  uint32_t tracks_;
  bool* destroyed_;
};

// Writes a directory record at `at`; answers its length.
size_t PutRecord(uint8_t* at, uint32_t extent, uint32_t length, uint8_t flags,
                 const std::string& identifier) {
  // A padding byte keeps every record's length even.
  const size_t size = 33 + identifier.size() + (identifier.size() % 2 == 0 ? 1 : 0);
  // Clears the padding byte and the fields not set below. For "A.TXT;1" the size is 33 + 7 = 40
  // without padding; for a two-letter name it is 33 + 2 + 1 = 36.
  std::memset(at, 0, size);
  // The length field is one byte. An identifier of 221 bytes gives 254, the largest size that
  // fits; 222 bytes would need 256 and wrap to 0.
  at[0] = static_cast<uint8_t>(size);
  // ISO 9660 stores extent and length twice, little-endian and then big-endian. Both halves are
  // written so that they agree.
  le::put<uint32_t>(at + 2, extent);
  be::put<uint32_t>(at + 6, extent);
  le::put<uint32_t>(at + 10, length);
  be::put<uint32_t>(at + 14, length);
  at[18] = 105;  // 2005
  at[19] = 1;
  at[20] = 1;
  // Bit 2 marks a directory and bit 0x80 a file whose next extent follows in another record.
  at[25] = flags;
  at[32] = static_cast<uint8_t>(identifier.size());
  std::memcpy(at + 33, identifier.data(), identifier.size());
  return size;
}

// One directory record to be written by SyntheticTrack::Directory: the extent is a block number,
// the length is in bytes, and the identifier goes in as given, with its version if it should have
// one.
struct Entry {
  uint32_t extent;
  uint32_t length;
  uint8_t flags;
  std::string identifier;
};

// A recording of `blocks` blocks with a primary descriptor at block 16
// (type `type`, root at `root`) and directories written by the caller.
class SyntheticTrack {
 public:
  // All blocks start as zeros. A record length of zero ends the records of a block, so anything
  // the caller does not write reads as empty.
  explicit SyntheticTrack(uint32_t blocks) : bytes(size_t{blocks} * OBR_LB_SIZE) {}
  uint8_t* Block(uint32_t lba) { return bytes.data() + size_t{lba} * OBR_LB_SIZE; }
  void Descriptor(uint32_t lba, uint8_t type, uint32_t root, uint32_t rootLength,
                  const std::string& volume = "MYDISC") {
    // Just the fields set here are filled: type, "CD001", version, volume identifier and root
    // record. The identifier field is 32 bytes padded with blanks, so `volume` must be no longer
    // than that.
    uint8_t* d = Block(lba);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    std::memset(d + 40, ' ', 32);
    std::memcpy(d + 40, volume.data(), volume.size());
    PutRecord(d + 156, root, rootLength, 2, std::string(1, '\0'));
  }
  // A directory of one block at `lba` whose parent is `parent`.
  void Directory(uint32_t lba, uint32_t parent, const std::vector<Entry>& entries) {
    // "." and ".." have the one-byte identifiers 0 and 1 and take 34 bytes each, so the first
    // entry stands at byte 68 of the block; the hostile cases patch it there. Nothing checks that
    // the entries fit into the block.
    uint8_t* at = Block(lba);
    at += PutRecord(at, lba, OBR_LB_SIZE, 2, std::string(1, '\0'));
    at += PutRecord(at, parent, OBR_LB_SIZE, 2, std::string(1, '\1'));
    for (const Entry& e : entries) at += PutRecord(at, e.extent, e.length, e.flags, e.identifier);
  }
  std::vector<uint8_t> bytes;
};

// Names of a node's children, in the tree's order.
std::vector<std::string> ChildNames(Cobr_BaseTreeNode* node) {
  // Walks the sibling chain and narrows each UTF-16 unit by a cast, so it gives back correct names
  // for ASCII only.
  std::vector<std::string> names;
  for (Cobr_BaseTreeNode* kid = node->GetKids(); kid; kid = kid->GetNextSibling()) {
    char16_t wide[256] = {};
    kid->GetNodeName(wide);
    std::string name;
    for (size_t i = 0; wide[i]; ++i) name += static_cast<char>(wide[i]);
    names.push_back(name);
  }
  return names;
}

// Starts the library without its recording core, as images in files and in memory need no drive.
// Fixtures and tests must free their file systems before TearDown stops it.
class ObrImport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(obrInit(16, 0, nullptr), 0); }
  void TearDown() override { obrDone(); }
};

// ---------------------------------------------------------------------------
// Track readers.

TEST_F(ObrImport, ImageFileIsOneDataTrackFromBlockZero) {
  vxtest::TempDir dir;
  const std::string path = dir / "image.bin";
  WriteFile(path, 10000, 3);
  auto* reader = new Cobr_ImageFileDataReader(path.c_str());
  ASSERT_EQ(reader->GetInitStatus(), 0);
  uint32_t count = 0;
  EXPECT_EQ(reader->GetTrackCount(&count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(reader->GetTrackCount(nullptr), OBR_STATUS_INVALID);
  // 10000 bytes are four full blocks (8192) and a tail of 1808, which counts as a fifth block.
  EXPECT_EQ(reader->GetTrackSizeInLBs(1), 5u);
  EXPECT_EQ(reader->GetTrackSizeInLBs(2), 0u);
  EXPECT_EQ(reader->GetTrackFirstLBA(1), 0u);
  EXPECT_EQ(reader->IsDataTrack(1), 1);
  // Block 4 is the tail: 10000 - 8192 bytes of the file, then zeros.
  const std::vector<uint8_t> file = vxtest::ReadFileBytes(path);
  // Filled with 0xEE so that the zero checked behind the tail must have been written by the
  // reader.
  std::vector<uint8_t> block(OBR_LB_SIZE, 0xEE);
  ASSERT_EQ(reader->GetData(4, block.data(), nullptr), 0);
  EXPECT_EQ(0, std::memcmp(block.data(), file.data() + 8192, 10000 - 8192));
  EXPECT_EQ(block[10000 - 8192], 0);
  EXPECT_NE(reader->GetData(5, block.data(), nullptr), 0);
  EXPECT_EQ(reader->Release(), 0);

  // A constructor cannot answer a status, so the failed open is kept. The object still exists: the
  // queries for tracks and data hand that status on, and it must be released like any other.
  auto* missing = new Cobr_ImageFileDataReader((dir / "missing.iso").c_str());
  EXPECT_NE(missing->GetInitStatus(), 0);
  EXPECT_EQ(missing->IsDataTrack(1), 0);
  EXPECT_EQ(missing->GetTrackCount(&count), missing->GetInitStatus());
  EXPECT_EQ(missing->GetData(0, block.data(), nullptr), missing->GetInitStatus());
  EXPECT_EQ(missing->Release(), 0);
}

TEST_F(ObrImport, ContentReaderReadsItsRunOfTheSourceAndHoldsIt) {
  std::vector<uint8_t> bytes(size_t{510} * OBR_LB_SIZE);
  // Each block starts with its own number, so the content read tells which block of the source it
  // came from.
  for (uint32_t lba = 0; lba < 510; ++lba) le::put<uint32_t>(bytes.data() + lba * OBR_LB_SIZE, lba);
  bool destroyed = false;
  auto* source = new MemoryTrack(bytes, 1, &destroyed);
  // A run that begins at block 500 and is 5000 bytes long, which rounds up to 3 blocks.
  auto* first = new Cobr_ImageFileReader(source, 500, 5000);
  auto* second = new Cobr_ImageFileReader(source, 0, 0);
  EXPECT_EQ(first->GetSizeInLBs(), 3u);
  // A value other than 0, to show that the high half of the size is really written.
  uint32_t high = 7;
  EXPECT_EQ(first->GetSizeInUCHARs(&high), 5000u);
  EXPECT_EQ(high, 0u);
  std::vector<uint8_t> block(OBR_LB_SIZE);
  ASSERT_EQ(first->GetData(3, block.data(), nullptr), 0);
  // The index counts from the start of the run: 500 + 3 = 503.
  EXPECT_EQ(le::u32(block.data()), 503u);
  EXPECT_EQ(first->GetData(3, nullptr, nullptr), OBR_STATUS_BAD_BUFFER);

  // The creator lets go: the two readers keep the source alive.
  EXPECT_EQ(source->Release(), 2);
  delete first;
  EXPECT_FALSE(destroyed);
  delete second;
  EXPECT_TRUE(destroyed);

  // Without a source the reader still answers 0 and delivers zeros; the 0xEE fill shows that the
  // block is really overwritten.
  Cobr_ImageFileReader orphan(nullptr, 0, 4096);
  std::fill(block.begin(), block.end(), 0xEE);
  ASSERT_EQ(orphan.GetData(1, block.data(), nullptr), 0);
  EXPECT_EQ(block, std::vector<uint8_t>(OBR_LB_SIZE, 0));
}

TEST_F(ObrImport, ScopedBufferIsZeroedAndRefusedBeyondTheAllocator) {
  Cobr_MemoryManager buffer(4096);
  ASSERT_NE(buffer.GetData(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(buffer.GetPUCHARData(), buffer.GetPUCHARData() + 4096),
            std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(static_cast<void*>(buffer.GetPUSHORTData()), buffer.GetData());
  // 16 bytes short of 4 GiB. The refusal shows as a null pointer from GetData, so users of the
  // buffer have to check it.
  Cobr_MemoryManager huge(0xFFFFFFF0u);
  EXPECT_EQ(huge.GetData(), nullptr);
}

// ---------------------------------------------------------------------------
// The walk, over recordings made in memory.

class SyntheticImport : public ObrImport {
 protected:
  void SetUp() override {
    ObrImport::SetUp();
    // The library has to run before a file system is made, so the base SetUp comes first; TearDown
    // goes the other way round.
    fs_ = new Cobr_ISO9660FileSystem(1, &date_, 1, nullptr);
    ASSERT_EQ(fs_->GetInitStatus(), 0);
  }
  void TearDown() override {
    // A test may have deleted the file system itself and left null here, which delete accepts.
    delete fs_;
    ObrImport::TearDown();
  }
  // Imports `track` (a new data reader of it) and answers the status;
  // the reader must be gone afterwards, whatever the answer.
  int Import(const SyntheticTrack& track, uint32_t number = 1, int joliet = 0, int content = 1,
             uint32_t tracks = 1, std::vector<uint32_t>* reads = nullptr) {
    // Lives in this call only, and the reader's destructor writes to it. That is why the file
    // system, whose files may hold the reader, is deleted before returning.
    bool destroyed = false;
    auto* reader = new MemoryTrack(track.bytes, tracks, &destroyed);
    const int status = fs_->ImportTrack(reader, number, joliet, content);
    // Copied before Release, because that call may destroy the reader together with its list.
    if (reads) *reads = reader->reads;
    reader->Release();
    // Content readers of imported files hold the reader until the tree
    // goes.
    delete fs_;
    fs_ = nullptr;
    EXPECT_TRUE(destroyed);
    // A fresh file system, so that the next import of a loop does not start with this one's tree.
    fs_ = new Cobr_ISO9660FileSystem(1, &date_, 1, nullptr);
    return status;
  }
  _OBR_ISO9660_DATE_TIME date_ = Date();
  Cobr_ISO9660FileSystem* fs_ = nullptr;
};

TEST_F(SyntheticImport, TrackNumbersOutsideTheRecordingAreRefusedWithoutReading) {
  SyntheticTrack track(24);
  track.Descriptor(16, 1, 18, OBR_LB_SIZE);
  track.Directory(18, 18, {});
  // The recording has two tracks, so 0 lies just below the valid numbers and 3 just above them.
  // Track 2 is accepted further down, which shows that the number and not the recording is at
  // fault.
  for (uint32_t number : {0u, 3u}) {
    std::vector<uint32_t> reads;
    EXPECT_EQ(Import(track, number, 0, 1, 2, &reads), OBR_STATUS_INVALID) << number;
    EXPECT_TRUE(reads.empty()) << number;
  }
  EXPECT_EQ(Import(track, 2, 0, 1, 2), 0);
}

// The wanted descriptor is looked for in blocks 16 to 20 only.
TEST_F(SyntheticImport, DescriptorIsFoundOnlyInTheFiveBlocksBehindTheSystemArea) {
  struct Case {
    const char* what;
    uint32_t descriptorBlock;
    uint8_t type;
    int joliet;
    int status;
  };
  const Case cases[] = {
      {"primary at 16", 16, 1, 0, 0},
      {"primary at 20", 20, 1, 0, 0},
      {"primary behind five others", 21, 1, 0, OBR_STATUS_INVALID},
      {"Joliet asked, only a primary", 16, 1, 1, OBR_STATUS_INVALID},
      {"supplementary at 17", 17, 2, 1, 0},
  };
  for (const Case& c : cases) {
    SyntheticTrack track(30);
    // Blocks from 16 up to the wanted one get type 3, which is neither primary (1) nor
    // supplementary (2) and must be passed over. For block 21 this fills all of 16 to 20, so the
    // search ends before it gets there.
    for (uint32_t lba = 16; lba < c.descriptorBlock; ++lba) track.Descriptor(lba, 3, 25, 2048);
    // The same call serves both kinds: a supplementary descriptor here has type 2 and no escape
    // sequences, and the Joliet import takes it by its type.
    track.Descriptor(c.descriptorBlock, c.type, 25, OBR_LB_SIZE);
    track.Directory(25, 25, {});
    EXPECT_EQ(Import(track, 1, c.joliet), c.status) << c.what;
  }
}

TEST_F(SyntheticImport, VolumeIdentifierKeepsItsPaddingAndNeverRunsPastItsField) {
  SyntheticTrack track(24);
  track.Descriptor(16, 1, 18, OBR_LB_SIZE);
  track.Directory(18, 18, {});
  bool destroyed = false;
  auto* reader = new MemoryTrack(track.bytes, 1, &destroyed);
  ASSERT_EQ(fs_->ImportTrack(reader, 1, 0, 1), 0);
  // The field has a fixed 32 bytes and no terminator: 6 letters and 26 blanks.
  EXPECT_EQ(std::string(fs_->GetVolumeIdentifier()), "MYDISC" + std::string(26, ' '));
  // The bytes behind the field are not zero: the label still ends there.
  std::memset(track.Block(16) + 72, 'X', 8);
  // The identifier field is bytes 40 to 71, so the bytes set to 'X' start right behind it. A new
  // file system makes sure that the label compared next comes from the second import.
  delete fs_;
  fs_ = new Cobr_ISO9660FileSystem(1, &date_, 1, nullptr);
  auto* again = new MemoryTrack(track.bytes, 1);
  ASSERT_EQ(fs_->ImportTrack(again, 1, 0, 1), 0);
  EXPECT_EQ(std::string(fs_->GetVolumeIdentifier()), "MYDISC" + std::string(26, ' '));
  reader->Release();
  again->Release();
  EXPECT_TRUE(destroyed);
}

// A directory of three blocks: each block's records are read, the zero
// bytes that end a block passed over one by one.
TEST_F(SyntheticImport, DirectoryOfSeveralBlocksIsReadWhole) {
  SyntheticTrack track(40);
  // The root's length covers blocks 20 to 22.
  track.Descriptor(16, 1, 20, 3 * OBR_LB_SIZE);
  track.Directory(20, 20, {{30, 10, 0, "A.TXT;1"}});
  // This block holds one record of 40 bytes and then 2008 zeros. A walk that took the first zero
  // for the end of the directory would miss C.TXT in the block after it.
  PutRecord(track.Block(21), 30, 10, 0, "B.TXT;1");
  PutRecord(track.Block(22), 31, 10, 0, "C.TXT;1");
  bool destroyed = false;
  auto* reader = new MemoryTrack(track.bytes, 1, &destroyed);
  ASSERT_EQ(fs_->ImportTrack(reader, 1, 0, 1), 0);
  reader->Release();
  // Children stand newest first: the reverse of the track's order.
  EXPECT_EQ(ChildNames(fs_->GetRootNode()), (std::vector<std::string>{"C.TXT", "B.TXT", "A.TXT"}));
  EXPECT_FALSE(destroyed);  // the files still read from it
  // The file system lets go of it with its files (and before `destroyed`
  // goes out of scope, which the reader's destructor writes).
  delete fs_;
  fs_ = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST_F(SyntheticImport, FilesKeepTheirPlaceWithoutContentImport) {
  SyntheticTrack track(40);
  track.Descriptor(16, 1, 20, OBR_LB_SIZE);
  track.Directory(20, 20, {{33, 5000, 0, "KEEP.BIN;1"}});
  bool destroyed = false;
  auto* reader = new MemoryTrack(track.bytes, 1, &destroyed);
  // The last argument 0 imports the tree without content: each file keeps its old block number and
  // gets no reader, as for a session that refers to files already on the disc.
  ASSERT_EQ(fs_->ImportTrack(reader, 1, 0, 0), 0);
  reader->Release();
  EXPECT_TRUE(destroyed);  // nothing reads from the old track
  Cobr_BaseTreeNode* file = fs_->GetRootNode()->GetKids();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetFileLocation(), 33u);
  EXPECT_EQ(file->GetContentReader(), nullptr);

  // A file without a place cannot stay where it is.
  SyntheticTrack nowhere(40);
  // Extent 0 counts as no place. With content import off there is nothing else to tell where the
  // file's data is, so the import fails.
  nowhere.Descriptor(16, 1, 20, OBR_LB_SIZE);
  nowhere.Directory(20, 20, {{0, 5000, 0, "LOST.BIN;1"}});
  EXPECT_EQ(Import(nowhere, 1, 0, 0), OBR_STATUS_INVALID);
}

// Hostile recordings: every one is refused with the walk's status, and the
// data reader and every node made so far are released (ASan's leak check
// sees the rest).
TEST_F(SyntheticImport, HostileDirectoriesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(SyntheticTrack&)> make;
    int status;
  };
  const auto chain = [](uint32_t depth) {
    return [depth](SyntheticTrack& t) {
      // Builds `depth` directories, the root included, in consecutive blocks from 20, each holding
      // the next one and the last one empty. 300 of them end at block 319, still inside the
      // 400-block track, so that case fails for its depth and not for a bad extent.
      t.Descriptor(16, 1, 20, OBR_LB_SIZE);
      for (uint32_t i = 0; i < depth; ++i) {
        std::vector<Entry> entries;
        if (i + 1 < depth) entries.push_back({20 + i + 1, OBR_LB_SIZE, 2, "D"});
        // The root is its own parent; every other folder names the block before it.
        t.Directory(20 + i, i ? 20 + i - 1 : 20, entries);
      }
    };
  };
  const Case cases[] = {
      {"a chain of 200 folders", chain(200), 0},
      {"a chain of 300 folders", chain(300), OBR_STATUS_INVALID},
      {"a folder holding the root",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         t.Directory(20, 20, {{21, OBR_LB_SIZE, 2, "SUB"}});
         // BACK points at the root again. Followed blindly, the walk would go round between blocks
         // 20 and 21 without end.
         t.Directory(21, 20, {{20, OBR_LB_SIZE, 2, "BACK"}});
       },
       OBR_STATUS_INVALID},
      {"two folders sharing an extent",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         // There is no loop here, but block 21 would be walked twice; a tree in which each level
         // does this doubles its work at every step.
         t.Directory(20, 20, {{21, OBR_LB_SIZE, 2, "A"}, {21, OBR_LB_SIZE, 2, "B"}});
         t.Directory(21, 20, {});
       },
       OBR_STATUS_INVALID},
      {"a folder past the end",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         t.Directory(20, 20, {{4000, OBR_LB_SIZE, 2, "FAR"}});
       },
       OBR_STATUS_INVALID},
      {"a folder of 4 GiB",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         // 4 GiB less one block, or 2097151 blocks, behind an extent that is itself valid. It must
         // be refused by comparing with the track's 400 blocks.
         t.Directory(20, 20, {{21, 0xFFFFF800u, 2, "HUGE"}});
       },
       OBR_STATUS_INVALID},
      {"a root past the end",
       [](SyntheticTrack& t) { t.Descriptor(16, 1, 0xFFFFFFF0u, OBR_LB_SIZE); },
       OBR_STATUS_INVALID},
      {"a file past the end",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         // Block 399 is the last one of the track, so the start is valid, but 5000 bytes take 3
         // blocks and would end at 401.
         t.Directory(20, 20, {{399, 5000, 0, "FAR.BIN;1"}});
       },
       OBR_STATUS_INVALID},
      {"a record shorter than its head",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         t.Directory(20, 20, {{30, 10, 0, "A.TXT;1"}});
         // Byte 68 is the length of the first record behind "." and "..". A length of 20 does not
         // even cover the 33 fixed bytes.
         t.Block(20)[68] = 20;
       },
       OBR_STATUS_INVALID},
      {"a record past its block",
       [](SyntheticTrack& t) {
         // The root is said to be 80 bytes long, but the record at byte 68 takes 40 and ends at
         // 108.
         t.Descriptor(16, 1, 20, 80);
         t.Directory(20, 20, {{30, 10, 0, "A.TXT;1"}});
       },
       OBR_STATUS_INVALID},
      {"an identifier longer than its record",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         t.Directory(20, 20, {{30, 10, 0, "A.TXT;1"}});
         // Byte 32 of a record is the length of its identifier: 200 is claimed in a record of 40
         // bytes, which has room for 7.
         t.Block(20)[68 + 32] = 200;
       },
       OBR_STATUS_INVALID},
      {"an identifier of 221 bytes in a full record",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         // The upper limit of a well-formed record: 33 + 221 = 254 bytes. It must be accepted.
         t.Directory(20, 20, {{30, 10, 0, std::string(221, 'N')}});
       },
       0},
      {"a file of several extents",
       [](SyntheticTrack& t) {
         t.Descriptor(16, 1, 20, OBR_LB_SIZE);
         // Flag 0x80 says that the file goes on in the next record. This is valid ISO 9660, so the
         // answer is a status of its own and not the one for damaged recordings.
         t.Directory(20, 20, {{30, 10, 0x80, "BIG.BIN;1"}, {31, 10, 0, "BIG.BIN;1"}});
       },
       OBR_STATUS_NOT_OFFERED},
  };
  for (const Case& c : cases) {
    // 400 blocks for every case; the extents that are meant to lie outside are chosen against this
    // number.
    SyntheticTrack track(400);
    c.make(track);
    EXPECT_EQ(Import(track), c.status) << c.what;
  }
}

// A Joliet record's identifier gives both names; one longer than the
// builder's Joliet names is cut to them, never copied past them.
TEST_F(ObrImport, JolietRecordGivesBothNames) {
  struct Case {
    std::u16string identifier;
    std::u16string name;
    std::u16string shortName;
  };
  // The version behind ';' is cut from both names. In the short name letters become capitals, and
  // others than d-characters become '_' one for one: "ü" and "ß" give the two in GR__E. Of 110
  // units 107 remain in the long name and 28 in the short one.
  const Case cases[] = {
      {u"readme;1", u"readme", u"README"},
      {u"Grüße.txt;1", u"Grüße.txt", u"GR__E.TXT"},
      {std::u16string(110, u'n'), std::u16string(107, u'n'), std::u16string(28, u'N')},
  };
  _OBR_ISO9660_DATE_TIME date = Date();
  Cobr_JolietFileSystem joliet(1, &date, nullptr);
  ASSERT_EQ(joliet.GetInitStatus(), 0);
  for (const Case& c : cases) {
    _OBR_ISO9660_DIRECTORY_ENTRY record{};
    std::string identifier;
    // Joliet identifiers are big-endian on the disc, high byte first. The longest case has 220
    // bytes and makes a record of 33 + 220 + 1 = 254.
    for (char16_t unit : c.identifier) {
      identifier += static_cast<char>(unit >> 8);
      identifier += static_cast<char>(unit & 0xFF);
    }
    // Writes the on-disc layout straight into the struct, which therefore has to match it byte for
    // byte and be large enough for the longest record.
    PutRecord(reinterpret_cast<uint8_t*>(&record), 40, 10, 0, identifier);
    Cobr_BaseTreeNode* node = nullptr;
    ASSERT_EQ(joliet.ImportDirectoryEntry(&record, 1, nullptr, &node), 0);
    char16_t wide[256] = {};
    ASSERT_EQ(node->GetNodeName(wide), 0);
    EXPECT_EQ(std::u16string(wide), c.name);
    // The mirror is the node's ISO 9660 side and carries the short name.
    auto* mirror = static_cast<Cobr_JolietTreeNode*>(node)->GetMirror();
    ASSERT_EQ(mirror->GetNodeName(wide), 0);
    EXPECT_EQ(std::u16string(wide), c.shortName);
    // The node was not added to the tree, so the test still owns it.
    delete node;
  }
}

// ---------------------------------------------------------------------------
// Images of outside makers, imported through the C functions, rebuilt, and
// extracted by outside readers.

// The tree: deep folders, long and non-ASCII names, an empty file, a file
// of several blocks.
void MakeTree(const std::string& root) {
  // Ten levels, more than the eight that plain ISO 9660 allows. The sizes below cover an empty
  // file, a file of exactly two blocks and files with a partly filled last block; differing seeds
  // make a mixed-up extent show in the diff.
  fs::create_directories(root + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10");
  fs::create_directories(root + "/Ünïcødé folder");
  fs::create_directories(root + "/empty folder");
  WriteFile(root + "/readme.txt", 5000, 1);
  WriteFile(root + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep file.txt", 4096, 2);
  WriteFile(root + "/A rather long file name for a disc image.document", 300000, 3);
  WriteFile(root + "/Ünïcødé folder/naïve café.txt", 100, 4);
  WriteFile(root + "/empty.bin", 0, 5);
}

// The child of `parent` named `name`, or null.
void* ChildNamed(void* parent, const std::u16string& name) {
  // An empty folder gives status 0 and a null child. A failing call gives null as well, so the
  // caller cannot tell "not there" from an error.
  int isDirectory = 0;
  void* kid = nullptr;
  if (obrGetFirstKid(parent, &isDirectory, &kid) != 0) return nullptr;
  while (kid) {
    char16_t wide[256] = {};
    if (obrGetTreeNodeName(kid, wide) == 0 && name == wide) return kid;
    void* next = nullptr;
    if (obrGetNextSibling(kid, &isDirectory, &next) != 0) return nullptr;
    kid = next;
  }
  return nullptr;
}

struct Maker {
  const char* name;
  const char* tool;
  const char* command;  // followed by " -o IMAGE TREE"
};

// The order matters: JolietTreeRebuildsAsUdf takes the first entry and asks for xorriso alone
// among the makers.
const Maker kMakers[] = {
    {"xorriso", "xorriso", "xorriso -as mkisofs -quiet -J -R -V MYDISC"},
    {"genisoimage", "genisoimage", "genisoimage -quiet -J -R -V MYDISC"},
};

void MakeImage(const Maker& maker, const std::string& tree, const std::string& image) {
  std::string out;
  // A failed assertion returns from this helper only, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop their own test too.
  ASSERT_EQ(vxtest::RunCommand(std::string(maker.command) + " -o " + vxtest::ShellQuote(image) +
                                   " " + vxtest::ShellQuote(tree),
                               &out),
            0)
      << out;
}

void ExpectExtractsTo(const std::string& image, const std::string& tree, const std::string& work) {
  const std::string quoted = vxtest::ShellQuote(image);
  const std::string source = vxtest::ShellQuote(tree);
  std::string out;
  const std::string byXorriso = work + "/xorriso";
  ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + quoted + " -extract / " +
                                   vxtest::ShellQuote(byXorriso),
                               &out),
            0)
      << out;
  // Extracted folders can come out read-only, and files in them could then not be deleted
  // afterwards.
  ASSERT_EQ(vxtest::RunCommand("chmod -R u+w " + vxtest::ShellQuote(byXorriso)), 0);
  EXPECT_EQ(vxtest::RunCommand("diff -r " + source + " " + vxtest::ShellQuote(byXorriso), &out), 0)
      << out;
  // The second reader gets a folder of its own, so neither diff sees files of the other one.
  const std::string by7z = work + "/7z";
  ASSERT_EQ(vxtest::RunCommand("7zz x -y -o" + vxtest::ShellQuote(by7z) + " " + quoted, &out), 0)
      << out;
  EXPECT_EQ(vxtest::RunCommand("diff -r " + source + " " + vxtest::ShellQuote(by7z), &out), 0)
      << out;
}

// The Joliet tree of each maker's image becomes a Joliet builder's tree;
// the rebuilt image reads its files straight from the old one and
// extracts equal to the source.
TEST_F(ObrImport, JolietImagesOfOutsideMakersRebuildToTheSameTree) {
  VX_NEED_TOOLS("xorriso", "genisoimage", "7zz", "diff");
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    vxtest::TempDir dir;
    const std::string tree = dir / "tree";
    MakeTree(tree);
    const std::string old = dir / "old.iso";
    ASSERT_NO_FATAL_FAILURE(MakeImage(maker, tree, old));
    // Each flag starts as the opposite of what is expected, so a flag the probe leaves alone makes
    // the comparison fail.
    int iso = 0, joliet = 0, udf = 1, boot = 1;
    ASSERT_EQ(obrGetImageInfo(old.c_str(), &iso, &joliet, &udf, &boot), 0);
    EXPECT_EQ((std::vector<int>{iso, joliet, udf, boot}), (std::vector<int>{1, 1, 0, 0}));

    _OBR_ISO9660_DATE_TIME date = Date();
    void* fileSystem = nullptr;
    ASSERT_EQ(obrCreateJolietFileSystem(1, &date, &fileSystem), 0);
    ASSERT_EQ(obrImportImage(fileSystem, old.c_str(), 1), 0);
    // The Joliet label narrowed: its padding blanks are not d-characters.
    char volume[64] = {};
    ASSERT_EQ(obrGetFSVolumeIdentifier(fileSystem, volume), 0);
    EXPECT_STREQ(volume, "MYDISC_________");
    // An imported file reads straight from the old image.
    void* root = nullptr;
    ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
    // Goes down one level per step. The path is longer than ISO 9660 permits, so reaching its end
    // also shows that the folders came from the Joliet tree with their nesting kept.
    void* deep = root;
    for (const char16_t* part : {u"d1", u"d2", u"d3", u"d4", u"d5", u"d6", u"d7", u"d8", u"d9",
                                 u"d10", u"deep file.txt"}) {
      deep = ChildNamed(deep, part);
      ASSERT_NE(deep, nullptr) << static_cast<int>(part[0]);
    }
    const std::string extracted = dir / "deep.txt";
    // Done before the build: the content comes through the imported node, not from a finished
    // image.
    ASSERT_EQ(obrExtractFile(deep, extracted.c_str(), nullptr, 0), 0);
    EXPECT_EQ(vxtest::ReadFileBytes(extracted),
              vxtest::ReadFileBytes(tree + "/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/deep file.txt"));

    ASSERT_EQ(obrBuildImage(fileSystem), 0);
    const std::string rebuilt = dir / "new.iso";
    // The old image must still be there at this point, because the blocks of imported files are
    // fetched from it while the new image is written out.
    ASSERT_NO_FATAL_FAILURE(WriteImage(fileSystem, rebuilt));
    ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectExtractsTo(rebuilt, tree, dir / "out"));
  }
}

// A UDF builder takes the Joliet tree through its own record import: the
// UDF image it builds extracts equal to the source.
TEST_F(ObrImport, JolietTreeRebuildsAsUdf) {
  VX_NEED_TOOLS("xorriso", "7zz", "diff");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  MakeTree(tree);
  const std::string old = dir / "old.iso";
  ASSERT_NO_FATAL_FAILURE(MakeImage(kMakers[0], tree, old));
  _UDF_TIMESTAMP stamp{};
  stamp.typeAndTimezone = 0x1000;
  stamp.year = 2024;
  stamp.month = 12;
  stamp.day = 14;
  int context = 0;
  void* fileSystem = nullptr;
  ASSERT_EQ(obrCreateUDFFileSystem(&context, OBR_UDF_102, "IMPORTED", &stamp, &fileSystem), 0);
  // The last argument 1 asks for the Joliet tree, which has the long names the diff needs.
  ASSERT_EQ(obrImportImage(fileSystem, old.c_str(), 1), 0);
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  const std::string rebuilt = dir / "new.udf";
  ASSERT_NO_FATAL_FAILURE(WriteImage(fileSystem, rebuilt));
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
  const std::string out = dir / "7z";
  std::string log;
  // With -tudf 7-Zip has to use its UDF reader and cannot fall back on another format.
  ASSERT_EQ(
      vxtest::RunCommand(
          "7zz x -tudf -y -o" + vxtest::ShellQuote(out) + " " + vxtest::ShellQuote(rebuilt), &log),
      0)
      << log;
  EXPECT_EQ(vxtest::RunCommand(
                "diff -r " + vxtest::ShellQuote(tree) + " " + vxtest::ShellQuote(out), &log),
            0)
      << log;
}

// The ISO 9660 tree alone: names the maker already made d-characters come
// back as they were, the label with its padding.
TEST_F(ObrImport, Iso9660ImageRebuildsToTheSameTree) {
  VX_NEED_TOOLS("xorriso", "7zz", "diff");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  fs::create_directories(tree + "/DOCS/A/B");
  WriteFile(tree + "/README.TXT", 5000, 1);
  WriteFile(tree + "/DOCS/A/B/DEEP.TXT", 4096, 2);
  WriteFile(tree + "/DOCS/EMPTY.BIN", 0, 3);
  const std::string old = dir / "old.iso";
  std::string out;
  // Made without -J, so the image has no supplementary descriptor; the refused import below relies
  // on this. All names in the tree already fit ISO 9660 and come back unchanged.
  ASSERT_EQ(vxtest::RunCommand("xorriso -as mkisofs -quiet -V MYDISC -o " +
                                   vxtest::ShellQuote(old) + " " + vxtest::ShellQuote(tree),
                               &out),
            0)
      << out;
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  ASSERT_EQ(obrCreateISO9660FileSystem(0, &date, &fileSystem), 0);
  ASSERT_EQ(obrImportImage(fileSystem, old.c_str(), 0), 0);
  char volume[64] = {};
  ASSERT_EQ(obrGetFSVolumeIdentifier(fileSystem, volume), 0);
  EXPECT_EQ(std::string(volume), "MYDISC" + std::string(26, ' '));
  // Refused on a file system that already holds a tree. The build and the diff that follow show
  // that the refusal left that tree alone.
  EXPECT_EQ(obrImportImage(fileSystem, old.c_str(), 1), OBR_STATUS_INVALID) << "no Joliet";
  ASSERT_EQ(obrBuildImage(fileSystem), 0);
  const std::string rebuilt = dir / "new.iso";
  ASSERT_NO_FATAL_FAILURE(WriteImage(fileSystem, rebuilt));
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
  const std::string by7z = dir / "7z";
  ASSERT_EQ(vxtest::RunCommand(
                "7zz x -y -o" + vxtest::ShellQuote(by7z) + " " + vxtest::ShellQuote(rebuilt), &out),
            0)
      << out;
  EXPECT_EQ(vxtest::RunCommand(
                "diff -r " + vxtest::ShellQuote(tree) + " " + vxtest::ShellQuote(by7z), &out),
            0)
      << out;
}

// ---------------------------------------------------------------------------
// Images of outside makers as the disc in a simulated recorder.

class DiscImport : public ::testing::Test {
 protected:
  // The drive has to exist before Load, since obrInit looks for drives when it starts the core.
  void SetUp() override { drives.Add(0); }
  // Also runs after a test that has already called obrDone itself; a second call is harmless.
  void TearDown() override { obrDone(); }
  // Puts the image on the disc as its one data track and starts the
  // library, whose core finds the recorder as device 1.
  void Load(const std::vector<uint8_t>& image) {
    obrtest::PutImage(drives.At(0).disc, image, 0);
    ASSERT_EQ(obrInit(16, 1, nullptr), 0);
  }
  obrtest::FakeDrives drives;
};

// What isoinfo -d says of an image: its volume identifier, and whether it
// has a Joliet tree and a boot catalogue.
struct IsoinfoSays {
  // The text between "Volume id: " and the end of its line. It stays empty if isoinfo prints no
  // such line.
  std::string volume;
  // Both flags are kept as 0 or 1 so that they compare directly with the ints the library fills
  // in.
  int joliet = 0;
  int boot = 0;
};

IsoinfoSays Isoinfo(const std::string& image) {
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("isoinfo -d -i " + vxtest::ShellQuote(image), &out), 0) << out;
  IsoinfoSays says;
  const std::string key = "Volume id: ";
  const size_t at = out.find(key);
  if (at != std::string::npos)
    says.volume = out.substr(at + key.size(), out.find('\n', at) - at - key.size());
  says.joliet = out.find("Joliet with UCS level") != std::string::npos;
  says.boot = out.find("El Torito") != std::string::npos;
  return says;
}

// The disc reads back byte for byte through the block and raw sector
// reads; probing agrees with isoinfo; the imported tree, built as the
// disc's next session that refers to the old files where they are,
// extracts equal to the source.
TEST_F(DiscImport, DiscsOfOutsideMakersReadBackAndRebuildAsANextSession) {
  VX_NEED_TOOLS("xorriso", "genisoimage", "isoinfo", "diff");
  for (const Maker& maker : kMakers) {
    SCOPED_TRACE(maker.name);
    vxtest::TempDir dir;
    const std::string tree = dir / "tree";
    MakeTree(tree);
    const std::string old = dir / "old.iso";
    ASSERT_NO_FATAL_FAILURE(MakeImage(maker, tree, old));
    const std::vector<uint8_t> image = vxtest::ReadFileBytes(old);
    const uint32_t blocks = static_cast<uint32_t>(image.size() / OBR_LB_SIZE);
    // Each maker starts with an empty disc. This must happen before Load, and the library must be
    // stopped by then, which the end of the loop body takes care of.
    drives.At(0).disc = obrtest::FakeDisc{};
    ASSERT_NO_FATAL_FAILURE(Load(image));

    std::vector<uint8_t> back(image.size());
    constexpr uint32_t kChunk = 16;
    for (uint32_t lba = 0; lba < blocks; lba += kChunk) {
      // The last chunk can be shorter: with 370 blocks it starts at 368 and has 2.
      const uint32_t n = std::min(kChunk, blocks - lba);
      ASSERT_EQ(obrRead(1, back.data() + size_t{lba} * OBR_LB_SIZE, n * OBR_LB_SIZE,
                        static_cast<int>(lba), n),
                0)
          << lba;
    }
    EXPECT_TRUE(back == image);

    auto toc = std::make_unique<_OBR_TOC_INFO>();
    ASSERT_EQ(obrGetTOCInfo(1, toc.get()), 0);
    ASSERT_EQ(toc->EntryCount, 1);
    // LastLBA is inclusive: a track of 370 blocks from block 0 ends at 369.
    EXPECT_EQ(toc->Entries[0].LastLBA, static_cast<int>(blocks) - 1);
    // A raw sector has 2352 bytes. In a data sector of mode 1 the 2048 user bytes follow 12 bytes
    // of sync and 4 of header, hence the offset of 16 in the comparison.
    std::vector<uint8_t> raw(4 * 2352);
    int offset = 16;
    // Passed by address: it goes in as the number of sectors wanted and comes back as the number
    // read.
    uint32_t count = 4;
    ASSERT_EQ(obrReadTrack(1, 1, toc.get(), raw.data(), &offset, &count, OBR_READ_RAW_PW), 0);
    ASSERT_EQ(count, 4u);
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(std::memcmp(raw.data() + i * 2352 + 16, image.data() + (16 + i) * OBR_LB_SIZE,
                            OBR_LB_SIZE),
                0)
          << i;

    const IsoinfoSays says = Isoinfo(old);
    int iso = 0, joliet = 0, udf = 1, boot = 1;
    ASSERT_EQ(obrGetTrackInfo(1, 1, &iso, &joliet, &udf, &boot), 0);
    EXPECT_EQ((std::vector<int>{iso, joliet, udf, boot}),
              (std::vector<int>{1, says.joliet, 0, says.boot}));
    // 32 units and a terminator.
    char16_t volume[33] = {};
    ASSERT_EQ(obrGetVolumeIdentifier(1, 0, volume, 32), 0);
    EXPECT_EQ(std::u16string(volume), std::u16string(says.volume.begin(), says.volume.end()));
    EXPECT_EQ(obrGetVolumeIdentifier(1, 2, volume, 32), OBR_STATUS_INVALID);

    _OBR_ISO9660_DATE_TIME date = Date();
    void* fileSystem = nullptr;
    ASSERT_EQ(obrCreateJolietFileSystem(1, &date, &fileSystem), 0);
    // The disc has one track. The refused import must leave the file system usable, as the next
    // line imports track 1 into it.
    EXPECT_EQ(obrImportTrack(fileSystem, 1, 2, 1), OBR_STATUS_INVALID);
    ASSERT_EQ(obrImportTrack(fileSystem, 1, 1, 1), 0);
    // A file only the new session holds shows that it is the session read.
    const std::string added = tree + "/added in session 2.txt";
    WriteFile(dir / "added", 3000, 9);
    void* root = nullptr;
    void* node = nullptr;
    ASSERT_EQ(obrGetFileSystemRootNode(fileSystem, &root), 0);
    ASSERT_EQ(obrAddJolietTreeNodeA(root, 0, 0, (dir / "added").c_str(), &date, "ADDED.TXT",
                                    u"added in session 2.txt", 3000, &node),
              0);
    // Copied into the source tree after the first image was made, so that the diff at the end
    // expects it. A reader that showed the first session would lack this file.
    fs::copy_file(dir / "added", added);
    const uint32_t next = blocks + 150;
    // Set before the build, because the new session's block numbers count from the start of the
    // disc while the old files keep theirs.
    ASSERT_EQ(obrPutFSFirstLBA(fileSystem, next), 0);
    ASSERT_EQ(obrBuildImage(fileSystem), 0);
    std::vector<uint8_t> disc = obrtest::DiscImage(drives.At(0).disc, next);
    // The session's blocks are asked for at their places on the disc.
    int size = 0;
    ASSERT_EQ(obrGetImageSizeInLBs(fileSystem, &size), 0);
    std::vector<uint8_t> session(size_t(size) * OBR_LB_SIZE);
    for (int i = 0; i < size; ++i)
      ASSERT_EQ(
          obrGetImageData(fileSystem, next + uint32_t(i), session.data() + size_t(i) * OBR_LB_SIZE),
          0)
          << i;
    ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
    // The session has to land at block `next`, so `disc` must hold exactly that many blocks, gap
    // included, before it is appended.
    disc.insert(disc.end(), session.begin(), session.end());
    const std::string both = dir / "two-sessions.iso";
    obrtest::Save(disc, both);
    const std::string out = dir / "out";
    std::string log;
    // Loads the session that starts at this block instead of the one found at the front of the
    // image. Its old files are then read from the first session's area.
    ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -load sbsector " + std::to_string(next) +
                                     " -indev " + vxtest::ShellQuote(both) + " -extract / " +
                                     vxtest::ShellQuote(out),
                                 &log),
              0)
        << log;
    ASSERT_EQ(vxtest::RunCommand("chmod -R u+w " + vxtest::ShellQuote(out)), 0);
    EXPECT_EQ(vxtest::RunCommand(
                  "diff -r " + vxtest::ShellQuote(tree) + " " + vxtest::ShellQuote(out), &log),
              0)
        << log;
    obrDone();
  }
}

// ---------------------------------------------------------------------------
// Real images corrupted on purpose.

// Where the records of a genisoimage image stand: the root's record in the
// primary descriptor, and the root's own records by identifier.
struct Layout {
  std::vector<uint8_t> bytes;
  size_t rootRecord = 0;  // in the descriptor
  // Finds a record in the first block of the root and answers its offset in `bytes`. The full
  // identifier has to match, version included. A missing one fails the test and gives 0.
  size_t Record(const std::string& identifier) const {
    const uint32_t root = le::u32(bytes.data() + rootRecord + 2);
    size_t at = size_t{root} * OBR_LB_SIZE;
    const size_t end = at + OBR_LB_SIZE;
    while (at < end && bytes[at] != 0) {
      if (bytes[at + 32] == identifier.size() &&
          std::memcmp(bytes.data() + at + 33, identifier.data(), identifier.size()) == 0)
        return at;
      // The step is at least 1, since the loop ends at a length of zero.
      at += bytes[at];
    }
    ADD_FAILURE() << "no record " << identifier;
    return 0;
  }
};

TEST_F(ObrImport, CorruptedImagesAreRefusedCleanly) {
  VX_NEED_TOOLS("genisoimage");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  fs::create_directories(tree + "/SUB/INNER");
  WriteFile(tree + "/FILE.TXT", 3000, 1);
  WriteFile(tree + "/SUB/INNER/LEAF.TXT", 10, 2);
  const std::string clean = dir / "clean.iso";
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("genisoimage -quiet -J -R -o " + vxtest::ShellQuote(clean) + " " +
                                   vxtest::ShellQuote(tree),
                               &out),
            0)
      << out;
  Layout base;
  base.bytes = vxtest::ReadFileBytes(clean);
  // The primary descriptor is block 16 and its root record starts at byte 156: 32768 + 156 =
  // 32924.
  base.rootRecord = 16 * OBR_LB_SIZE + 156;
  const uint32_t blocks = static_cast<uint32_t>(base.bytes.size() / OBR_LB_SIZE);

  struct Case {
    const char* what;
    std::function<void(Layout&)> corrupt;
    int status;
  };
  // The byte offset of the folder SUB, taken from the little-endian extent in its record.
  const auto sub = [](const Layout& l) {
    return size_t{le::u32(l.bytes.data() + l.Record("SUB") + 2)} * OBR_LB_SIZE;
  };
  const Case cases[] = {
      {"clean", [](Layout&) {}, 0},
      {"bad record length", [](Layout& l) { l.bytes[l.Record("FILE.TXT;1")] = 20; },
       OBR_STATUS_INVALID},
      {"record past its directory",
       [](Layout& l) {
         const size_t file = l.Record("FILE.TXT;1");
         const uint32_t root = le::u32(l.bytes.data() + l.rootRecord + 2);
         // The root now ends ten bytes into the record of FILE.TXT. Here and in the other cases
         // only the little-endian half of a number is changed, as that is the half the import goes
         // by.
         le::put<uint32_t>(l.bytes.data() + l.rootRecord + 10,
                           static_cast<uint32_t>(file - size_t{root} * OBR_LB_SIZE + 10));
       },
       OBR_STATUS_INVALID},
      {"identifier longer than its record",
       [](Layout& l) { l.bytes[l.Record("FILE.TXT;1") + 32] = 200; }, OBR_STATUS_INVALID},
      {"a loop back to the root",
       [&](Layout& l) {
         size_t inner = sub(l);  // behind "." and ".." of SUB
         inner += l.bytes[inner];
         inner += l.bytes[inner];
         // Makes sure that the record behind "." and ".." is really a folder, so the loop is built
         // from INNER. On a failure the lambda returns early and the caller stops the test.
         ASSERT_EQ(l.bytes[inner + 25] & 2, 2);
         std::memcpy(l.bytes.data() + inner + 2, l.bytes.data() + l.rootRecord + 2, 4);
       },
       OBR_STATUS_INVALID},
      {"a folder past the end",
       [&](Layout& l) { le::put<uint32_t>(l.bytes.data() + l.Record("SUB") + 2, blocks + 5); },
       OBR_STATUS_INVALID},
      {"a folder of 4 GiB",
       [](Layout& l) { le::put<uint32_t>(l.bytes.data() + l.Record("SUB") + 10, 0xFFFFF000u); },
       OBR_STATUS_INVALID},
      {"a file past the end",
       [&](Layout& l) {
         // The last block exists, but 3000 bytes need two, so the file's end lies outside.
         le::put<uint32_t>(l.bytes.data() + l.Record("FILE.TXT;1") + 2, blocks - 1);
       },
       OBR_STATUS_INVALID},
      {"no primary descriptor", [](Layout& l) { l.bytes[16 * OBR_LB_SIZE + 1] = 'X'; },
       OBR_STATUS_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on its own copy, so the damage does not add up.
    Layout layout = base;
    ASSERT_NO_FATAL_FAILURE(c.corrupt(layout));
    const std::string image = dir / "corrupt.iso";
    ASSERT_TRUE(vxtest::WriteFileBytes(image, layout.bytes));
    _OBR_ISO9660_DATE_TIME date = Date();
    void* fileSystem = nullptr;
    ASSERT_EQ(obrCreateISO9660FileSystem(1, &date, &fileSystem), 0);
    EXPECT_EQ(obrImportImage(fileSystem, image.c_str(), 0), c.status);
    // What was imported before the fault still builds.
    EXPECT_EQ(obrBuildImage(fileSystem), 0);
    ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
  }
}

// ---------------------------------------------------------------------------
// The C functions' own answers.

TEST_F(ObrImport, ProbesAndImportAnswerForBadArguments) {
  vxtest::TempDir dir;
  const std::string missing = dir / "missing.iso";
  int flag = 7;
  // The null pointers stand for results the caller does not want. On failure the flag that was
  // passed keeps its value.
  EXPECT_NE(obrGetImageInfo(missing.c_str(), &flag, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(obrGetImageInfo(nullptr, &flag, nullptr, nullptr, nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(obrImportImage(nullptr, missing.c_str(), 0), OBR_STATUS_INVALID);
  _OBR_ISO9660_DATE_TIME date = Date();
  void* fileSystem = nullptr;
  ASSERT_EQ(obrCreateISO9660FileSystem(1, &date, &fileSystem), 0);
  EXPECT_NE(obrImportImage(fileSystem, missing.c_str(), 0), 0);
  // A short image: the descriptor blocks cannot be read.
  const std::string tiny = dir / "tiny.iso";
  // 5000 bytes are 3 blocks, far short of block 16, where the descriptors start.
  WriteFile(tiny, 5000, 1);
  EXPECT_EQ(obrGetImageInfo(tiny.c_str(), &flag, nullptr, nullptr, nullptr), OBR_STATUS_INVALID);
  EXPECT_EQ(obrImportImage(fileSystem, tiny.c_str(), 0), OBR_STATUS_INVALID);
  ASSERT_EQ(obrDestroyFileSystem(&fileSystem), 0);
  obrDone();
  EXPECT_EQ(obrGetImageInfo(tiny.c_str(), &flag, nullptr, nullptr, nullptr), OBR_STATUS_NOT_READY);
  // The file system is already destroyed here, yet the answer is about the stopped library: that
  // check comes before the arguments are looked at.
  EXPECT_EQ(obrImportImage(fileSystem, tiny.c_str(), 0), OBR_STATUS_NOT_READY);
  // Started again so that TearDown finds a running library, as after the other tests.
  ASSERT_EQ(obrInit(16, 0, nullptr), 0);
}

TEST_F(ObrImport, ProbeFindsEachKindOfDescriptor) {
  VX_NEED_TOOLS("xorriso", "genisoimage");
  vxtest::TempDir dir;
  const std::string tree = dir / "tree";
  fs::create_directories(tree);
  // The file is in every image, but a boot record is made only by the command with -b, so its mere
  // presence must not set the flag.
  WriteFile(tree + "/boot.img", 2048 * 4, 1);
  struct Case {
    const char* command;
    std::vector<int> flags;  // ISO 9660, Joliet, UDF, boot record
  };
  const Case cases[] = {
      {"xorriso -as mkisofs -quiet", {1, 0, 0, 0}},
      {"xorriso -as mkisofs -quiet -J", {1, 1, 0, 0}},
      {"xorriso -as mkisofs -quiet -b boot.img -no-emul-boot", {1, 0, 0, 1}},
      {"genisoimage -quiet -J -udf", {1, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::string image = dir / "probe.iso";
    std::string out;
    ASSERT_EQ(vxtest::RunCommand(std::string(c.command) + " -o " + vxtest::ShellQuote(image) + " " +
                                     vxtest::ShellQuote(tree),
                                 &out),
              0)
        << out;
    // 9 is neither answer, so a flag that is not written shows up in the comparison.
    std::vector<int> flags(4, 9);
    ASSERT_EQ(obrGetImageInfo(image.c_str(), &flags[0], &flags[1], &flags[2], &flags[3]), 0);
    EXPECT_EQ(flags, c.flags) << c.command;
  }
}

}  // namespace

}  // namespace import_test
