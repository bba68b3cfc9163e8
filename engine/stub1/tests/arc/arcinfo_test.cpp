// SPDX-License-Identifier: GPL-2.0-or-later
// The archive information record. A partition of the demo disk is backed
// up as a backup writes it (a container whose handle area describes the
// partition, and an index file with its UID, merge list, partition record
// and info block); a new archive object, found through its index file
// alone, describes it field by field, and python readers of the raw
// container header and index file judge the record's bytes. Then the
// record's rules over headers of every type, the cache, a child's record
// made from its parent's, and the look-up of the source partition through
// the index file's partition records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/handles.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/arc/ifstub.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "polder/archprms.h"
#include "testsupport/command.h"
#include "testsupport/treepaths.h"

namespace arcinfo_test {
namespace {

using StubBackupInfoIndex::CBackupIndexBlock;
using vxscan::kDemoWin;

// These two halves go into the partition record and, through SetArchivePartGuid, into the info
// block. The hand-built older and moved records carry the same pair, so those cases differ in date
// or start and not in GUID.
constexpr uint32_t kPartGuidLow = 0x51525354, kPartGuidHigh = 0x61626364;
constexpr char kComment[] = "weekly";
// Spelled out as bytes because the ending zeros are part of the stored lists: sizeof gives 6 here,
// 4 for the writers and 7 for the comment "weekly", and the tests compare exactly those lengths.
constexpr uint8_t kExcludes[] = {'*', '.', 't', 'm', 'p', 0};
constexpr uint8_t kWriters[] = {'w', '1', 0, 0};
// Seventy characters: the record keeps sixty-four.
constexpr char kLongDescription[] =
    "0123456789012345678901234567890123456789012345678901234567890123456789";

// A file that cannot be opened gives an empty vector and no error, so a caller must check the size
// before it casts the bytes to a structure.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the whole object, padding and unnamed bytes included, so a comparison also catches changes
// in fields that no test names.
std::vector<uint8_t> BytesOf(const _GET_ARCHIVE_INFO& info) {
  const auto* p = reinterpret_cast<const uint8_t*>(&info);
  return {p, p + sizeof info};
}

// Frees the reference when the scope ends, also when an ASSERT leaves the test early. It must not
// be copied: both copies would free the same pointer.
struct RefHolder {
  polder::imgref_* ref;
  ~RefHolder() { std::free(ref); }
};

// An archive over a header the test gives: opens and closes are counted,
// and the kind can be set as a disk archive sets its children's.
class HeaderArchive : public CArchive {
 public:
  // The header-only tests pass no manager; the tests that look up partitions or index blocks need
  // the fixture's.
  explicit HeaderArchive(CStubMan* man = nullptr) : CArchive(OBJ_TYPE_NEW_ARCHIVE, man) {}
  using CArchive::SetArchType;
  // Succeeds without touching a file, so GetInfo works on whatever SetHeader stored. The count
  // tells how a record came about: 1 when it was built from the archive itself, 0 when it came
  // from a parent.
  JRV_STATUS Open(uint32_t, uint32_t) override {
    ++opens;
    return JRV_OK;
  }
  JRV_STATUS Close(uint32_t) override { return JRV_OK; }
  int opens = 0;
};

// Lays out the fixed part, then the handle area, then the comment, and header_size covers all
// three. With comment = 5 and no handle area the size is kHeaderFixedBytes + 5 and the last five
// bytes are "abcde", with no ending zero.
std::vector<uint8_t> Header(uint8_t type, uint8_t flags, uint32_t version, uint32_t comment,
                            const std::vector<uint8_t>& handleArea = {}) {
  std::vector<uint8_t> h(polder::kHeaderFixedBytes + handleArea.size() + comment, 0);
  // The buffer starts as zeros, so fields not set here, such as the GUID halves, label, options
  // and caller_time, read as zero until a test fills them.
  auto* hdr = reinterpret_cast<polder::IMGHDR*>(h.data());
  hdr->version = version;
  hdr->engine_version = ARCHDR_ENGINE_TAG;
  hdr->header_size = static_cast<uint32_t>(h.size());
  hdr->arc_kind = type;
  hdr->flags = flags;
  hdr->state = polder::kStateCreating;  // the first part
  hdr->hdl_size = static_cast<uint32_t>(handleArea.size());
  hdr->cmt_size = comment;
  std::copy(handleArea.begin(), handleArea.end(), h.begin() + polder::kHeaderFixedBytes);
  for (uint32_t i = 0; i < comment; ++i) h[h.size() - comment + i] = static_cast<uint8_t>('a' + i);
  return h;
}

class ArcInfo : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    vxscan::ScanTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the scan would go on without its prerequisites.
    if (IsSkipped() || HasFatalFailure()) return;
    Scan({DemoImage()});
    // The partition is picked by its start sector, so the tests depend on the demo disk's layout
    // and not on the order of its partitions.
    windows_ = Disk(0)->GetPartByStart(kDemoWin);
    ASSERT_NE(windows_, nullptr);
    archive_ = dir_ / "win.qbf";
    index_ = dir_ / "win.qfi";
  }

  // The same bytes serve as the container's handle area and as the stored record of a child
  // archive. The check is an EXPECT because ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<uint8_t> PartRecord() {
    std::vector<uint8_t> record(SourceRecords::kPartRecordBytes, 0);
    EXPECT_EQ(CArchive::FillPartHandle(windows_, record.data(), record.size()), JRV_OK);
    return record;
  }

  // The container, written as a partition backup writes it; answers its
  // archive GUID.
  polder::ARCHIV_GUID WriteContainer() {
    // This writer is separate from the object that later reads the container, so what the tests
    // see has come from the files and not from the writer's memory.
    CNewArchive writer(man_);
    RefHolder ref{CArchive::CreateEmptyRef3(index_.c_str(), archive_.c_str(), 0, false, nullptr)};
    EXPECT_EQ(writer.Create(nullptr, ref.ref, nullptr, nullptr), JRV_OK);
    // Type 0 is the partition kind (the table of kinds below maps it to 1). The 16 comment bytes
    // "a" to "p" must not win over the index block's comment, which the record is expected to
    // report.
    std::vector<uint8_t> header = Header(0, 0, 0, 16, PartRecord());
    auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
    // Copies the first 64 of the 70 characters and fills the label to its last byte. It has no
    // ending zero, so the record has to supply one.
    std::memcpy(h->label, kLongDescription, sizeof h->label);
    polder::archprms_ p{};
    writer.FillContainerParams(&p);
    // Set after FillContainerParams, so that call cannot overwrite it.
    p.PartSectors = 0;
    EXPECT_EQ(writer.CreateArchive(&p, h, nullptr, nullptr, nullptr), JRV_OK);
    polder::ARCHIV_GUID guid{};
    // The header passed in carried a zero GUID; the real one is read back from the writer's own
    // header and copied before Close. If there is no header the answer stays zero, which the
    // field-by-field test rejects.
    if (const polder::IMGHDR* written = writer.GetHeader()) {
      guid.low = written->guid_low;
      guid.high = written->guid_high;
    }
    EXPECT_EQ(writer.Close(1), 0u);
    return guid;
  }

  // The index file: UID, merge list, the partition's record, info block.
  void WriteIndex(const polder::ARCHIV_GUID& guid,
                  const std::vector<uint8_t>* extraRecord = nullptr, bool withPart = true,
                  bool withStrings = true) {
    // The structure is zeroed and the copy stops one byte short of the array, so the path ends
    // with a zero even when it is cut.
    _STUB_FILE_INFO file{};
    std::strncpy(file.path, index_.c_str(), sizeof file.path - 1);
    CBackupIndexBlock w(IndexFileHostOf(comp_), file);
    ASSERT_EQ(w.Open(StubBackupInfoIndex::OPEN_UPDATE), JRV_OK);
    ASSERT_EQ(w.WriteBackupUUID(), JRV_OK);
    // The list gets one entry, with the container's path and GUID. It is also the last entry, the
    // one CreateIndexBlock falls back to when the reference has no GUID.
    ASSERT_EQ(w.CreateMergeBlock(1), JRV_OK);
    const polder::ARCHIV_GUID none{};
    ASSERT_EQ(w.AddMergedArchiveEx(archive_.c_str(), guid, none, 1), JRV_OK);
    ASSERT_EQ(w.WriteMergeBlock(), JRV_OK);
    // Appends raw bytes in place of a record made by IF_WritePart, which lets a test plant a date
    // or start that the live partition would not give. The cases that use it pass withPart as
    // false, so the file then holds just that one partition record.
    if (extraRecord) {
      ASSERT_EQ(
          w.GetIndexFile()->Append(extraRecord->data(), static_cast<uint32_t>(extraRecord->size()),
                                   OMVL::INDEX_APPEND_FLUSH, nullptr),
          0u);
    }
    if (withPart) {
      ASSERT_EQ(
          IF_Stub::IF_WritePart(w.GetIndexFile(), windows_, nullptr, kPartGuidLow, kPartGuidHigh),
          JRV_OK);
    }
    // The info block comes after the merge list and the partition records. The setters and
    // AddStrings fill it in memory, so they must run before Save.
    ASSERT_EQ(w.Init(), JRV_OK);
    w.SetArchiveGuid(guid.low, guid.high);
    w.SetArchivePartGuid(kPartGuidLow, kPartGuidHigh);
    w.SetArchivePath(archive_.c_str());
    w.SetArchiveType(StubBackupInfoIndex::ARCTYPE_PARTITION);
    // The reader script checks this as "inc 1" in the index file.
    w.SetCanIncremented(true);
    if (withStrings) {
      // The lists as a backup block carries them: excludes, writers, and
      // the comment behind them.
      std::vector<uint8_t> block(sizeof(_BACKUP_INFO) + 64, 0);
      // The 64 spare bytes hold the three lists, which need 6 + 4 + 7 = 17. A longer list must fit
      // in this room, as the copies below do not check it.
      auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
      info->length = static_cast<uint32_t>(block.size());
      // The offsets count from the start of the block. With S = sizeof(_BACKUP_INFO), the excludes
      // lie at S, the writers at S + 6 and the comment at S + 10.
      uint32_t at = sizeof(_BACKUP_INFO);
      std::memcpy(block.data() + at, kExcludes, sizeof kExcludes);
      info->excludeOffset = at;
      info->excludeLength = sizeof kExcludes;
      at += sizeof kExcludes;
      std::memcpy(block.data() + at, kWriters, sizeof kWriters);
      info->writersOffset = at;
      info->writersLength = sizeof kWriters;
      at += sizeof kWriters;
      std::memcpy(block.data() + at, kComment, sizeof kComment);
      // The comment gets an offset but no length of its own, so the block must end right behind
      // it: (S + 17) - (S + 10) = 7 bytes. That is why length is set again here and the padded
      // size does not stay.
      info->trailerOffset = at;
      info->length = at + static_cast<uint32_t>(sizeof kComment);
      w.AddStrings(info);
    }
    ASSERT_EQ(w.Save(), JRV_OK);
  }

  // A new archive object found as the list finds one: its index block
  // first, then a reference that names only the index file.
  std::unique_ptr<CNewArchive> OpenByIndex() {
    RefHolder ref{CArchive::CreateEmptyRef3(index_.c_str(), "", 0, false, nullptr)};
    // A value that is no expected status, so a call that returns without writing the status is
    // noticed.
    JRV_STATUS error = 0x7777;
    CBackupIndexBlock* block =
        CArchive::CreateIndexBlock(man_, nullptr, ref.ref, true, nullptr, &error, false);
    EXPECT_EQ(error, JRV_OK);
    EXPECT_NE(block, nullptr);
    // The raw block pointer goes to the archive object, and nothing here frees it.
    auto arc = std::make_unique<CNewArchive>(man_, block);
    EXPECT_EQ(arc->Create(nullptr, ref.ref, nullptr, nullptr), JRV_OK);
    return arc;
  }

  CPartition* windows_ = nullptr;
  std::string archive_, index_;
};

TEST_F(ArcInfo, APartitionBackupDescribesItselfFieldByField) {
  const polder::ARCHIV_GUID guid = WriteContainer();
  WriteIndex(guid);
  auto arc = OpenByIndex();
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  ASSERT_EQ(arc->GetInfo(info.get(), 1), JRV_OK);
  // Building the record needs the container, but leaves neither it nor the index file open: the
  // open count is back at zero and the block holds no file.
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  EXPECT_EQ(arc->GetIndexBlock()->GetIndexFile(), nullptr);
  // The reference had an empty archive name, so this path can only have come from the index file.
  EXPECT_STREQ(arc->GetArchiveName(), archive_.c_str());

  const std::vector<uint8_t> raw = ReadFile(archive_);
  // Must stop the test here, because the next line reads the bytes as a header.
  ASSERT_GE(raw.size(), polder::kHeaderFixedBytes);
  const auto& h = *reinterpret_cast<const polder::IMGHDR*>(raw.data());
  EXPECT_EQ(uint64_t{info->archiveHandle}, HandleOf(arc.get()));
  EXPECT_EQ(uint64_t{info->parentHandle}, 0u);
  EXPECT_EQ(uint32_t{info->kind}, uint32_t{ARCKIND_PARTITION});
  EXPECT_EQ(arc->GetArchType(), ARC_KIND_PARTITION);
  EXPECT_EQ(uint32_t{info->version}, uint32_t{h.version});
  EXPECT_EQ(uint64_t{info->creationTime}, le::u64(h.caller_time));
  EXPECT_EQ(uint32_t{info->engineTag}, ARCHDR_ENGINE_TAG);
  // Signed blocks, the index file read, the first part; nothing else.
  uint32_t flags = ARCFLAG_BLOCK_CRC | ARCFLAG_INDEX_READ;
  // Whether the writer compressed is read from the written header and not assumed, so the test
  // does not depend on the default container parameters.
  if (h.flags & polder::kHdrCompressed) flags |= ARCFLAG_COMPRESSED;
  EXPECT_EQ(uint32_t{info->flags}, flags);
  EXPECT_EQ(uint32_t{info->flags2}, uint32_t{ARCFLAG2_ALL});
  EXPECT_EQ(uint64_t{info->source.part.NewStart}, kDemoWin);
  // The expected source values come from the scanned partition itself, so the comparison follows
  // the demo disk if its contents change.
  auto live = std::make_unique<_PARTITION_INFO>();
  ASSERT_EQ(windows_->GetInfo(live.get()), JRV_OK);
  EXPECT_EQ(uint64_t{info->source.part.Size}, uint64_t{live->Size});
  EXPECT_EQ(info->source.part.FSType, live->FSType);
  EXPECT_STREQ(info->source.part.VolumeLabel, live->VolumeLabel);
  EXPECT_EQ(uint32_t{info->guidLow}, guid.low);
  EXPECT_EQ(uint32_t{info->guidHigh}, guid.high);
  // Keeps the two comparisons above from passing with zero on both sides, as they would if
  // WriteContainer had found no header.
  EXPECT_NE(uint32_t{info->guidLow} | uint32_t{info->guidHigh}, 0u);
  EXPECT_EQ(uint32_t{info->baseGuidLow} | uint32_t{info->baseGuidHigh}, 0u);
  // Reading the label as a C string stops at the first zero, so this equality also shows that the
  // record ended the 64 characters itself.
  EXPECT_EQ(std::string(info->label), std::string(kLongDescription, 64));
  // With an index file known, the record's name is the index file and not the container; without
  // one it is the archive file.
  EXPECT_STREQ(info->name, index_.c_str());
  // The lists travel beside the record: only their lengths are in it, the
  // index block's comment exactly as stored.
  EXPECT_EQ(
      uint32_t{info->longCommentRef} | uint32_t{info->excludesRef} | uint32_t{info->writersRef},
      0u);
  uint32_t length = 0;
  const uint8_t* list = arc->GetInfoList(CArchive::InfoList::AdditionalData, &length);
  EXPECT_EQ(uint32_t{info->longCommentLength}, sizeof kComment);
  ASSERT_EQ(length, sizeof kComment);
  EXPECT_EQ(std::memcmp(list, kComment, length), 0);
  list = arc->GetInfoList(CArchive::InfoList::Excludes, &length);
  EXPECT_EQ(uint32_t{info->excludesLength}, sizeof kExcludes);
  ASSERT_EQ(length, sizeof kExcludes);
  EXPECT_EQ(std::memcmp(list, kExcludes, length), 0);
  list = arc->GetInfoList(CArchive::InfoList::Writers, &length);
  EXPECT_EQ(uint32_t{info->writersLength}, sizeof kWriters);
  ASSERT_EQ(length, sizeof kWriters);
  EXPECT_EQ(std::memcmp(list, kWriters, length), 0);
  // The source partition found through the index file.
  EXPECT_EQ(arc->GetIndexPartition(), windows_);
  IF_Stub::_IB_Reg source;
  // Copied out because the stored record is handed over as raw bytes.
  std::memcpy(&source, arc->GetSourcePartRecord(), sizeof source);
  EXPECT_EQ(uint64_t{source.start}, kDemoWin);

  // The record's bytes against the container header and the index file,
  // each read by a reader of its own.
  const std::string dump = dir_ / "info.bin";
  {
    // The inner scope closes the stream, so the whole record is on disk before the script reads
    // it. The script file is written in the same way.
    std::ofstream out(dump, std::ios::binary);
    out.write(reinterpret_cast<const char*>(info.get()), sizeof *info);
  }
  const std::string script = dir_ / "check.py";
  {
    std::ofstream out(script);
    // The offsets are literals on purpose: a shifted field fails here even if the C++ side agrees
    // with itself. The name takes bytes 3310 to 4334, and seven 32-bit words follow up to 4334 +
    // 28 = 4362, the record's full size. Among them, words 0, 2 and 4 are the references and 1, 3
    // and 5 the lengths.
    out << "import struct, subprocess, sys\n"
           "info = open(sys.argv[1], 'rb').read()\n"
           "hdr = open(sys.argv[2], 'rb').read(1240)\n"
           "assert len(info) == 4362, len(info)\n"
           "assert struct.unpack_from('<I', info, 16)[0] == 1\n"
           "assert info[20:24] == hdr[4:8] and info[32:36] == hdr[8:12]\n"
           "assert info[24:32] == hdr[16:24]\n"
           "assert info[3154:3162] == hdr[216:224]\n"
           "assert info[3182:3246] == hdr[52:116] and info[3246:3310] == bytes(64)\n"
           "name = info[3310:4334].split(b'\\0')[0].decode()\n"
           "assert name == sys.argv[3], name\n"
           "assert struct.unpack_from('<Q', info, 44 + 449)[0] == int(sys.argv[4])\n"
           "lens = struct.unpack_from('<IIIIIII', info, 4334)\n"
           "assert lens[0] == 0 and lens[2] == 0 and lens[4] == 0, lens\n"
           "out = subprocess.run([sys.executable, sys.argv[5], sys.argv[3]], "
           "capture_output=True, text=True).stdout\n"
           "facts = dict(l.split(' ', 1) for l in out.splitlines() if ' ' in l)\n"
           "lo, hi = struct.unpack_from('<II', info, 3154)\n"
           "assert facts['info'].startswith('guid %08x%08x' % (hi, lo)), facts['info']\n"
           "assert ' inc 1 ' in facts['info'], facts['info']\n"
           "assert len(bytes.fromhex(facts['excludes'])) == lens[3], facts\n"
           "assert len(bytes.fromhex(facts['writers'])) == lens[5], facts\n"
           "assert len(bytes.fromhex(facts['comment'])) == lens[1], facts\n"
           "print('ok')\n";
  }
  int status = -1;
  // Error output is folded into the captured text, so a failed assertion in the script shows its
  // message in the test log. It also means that a stray warning would break the exact match with
  // "ok".
  const std::string out = vxtest::RunShell(
      "python3 " + vxtest::ShellQuote(script) + " " + vxtest::ShellQuote(dump) + " " +
          vxtest::ShellQuote(archive_) + " " + vxtest::ShellQuote(index_) + " " +
          std::to_string(kDemoWin) + " " +
          vxtest::ShellQuote(vxtest::SourceDir() + "/engine/backupindex/tests/index_reader.py") +
          " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
}

TEST_F(ArcInfo, TheRecordIsBuiltOnceAndTheActionsAnswerIt) {
  const polder::ARCHIV_GUID guid = WriteContainer();
  WriteIndex(guid);
  auto arc = OpenByIndex();
  // A zeroed byte vector in place of a structure, so the actions' answers can be compared with it
  // byte by byte.
  std::vector<uint8_t> first(sizeof(_GET_ARCHIVE_INFO), 0);
  ASSERT_EQ(arc->GetInfo(reinterpret_cast<_GET_ARCHIVE_INFO*>(first.data()), 1), JRV_OK);
  // With the container gone, the kept record still answers: nothing is
  // opened again, whatever the open mode.
  ASSERT_EQ(std::rename(archive_.c_str(), (archive_ + ".gone").c_str()), 0);
  // The first two actions must repeat the kept record exactly. The last one refreshes the source
  // partition, so it is checked field by field.
  for (ActCode code :
       {ActCode::getArchiveInfo, ActCode::getArchiveInfo2, ActCode::getArchiveIndexInfo}) {
    SCOPED_TRACE(static_cast<int>(code));
    // The fill makes bytes that the action leaves unwritten differ from the first record. The same
    // block is input and output: the archive's handle goes in its first eight bytes, and the
    // record then replaces the whole.
    std::vector<uint8_t> block(sizeof(_GET_ARCHIVE_INFO), 0xEE);
    le::put<uint64_t>(block.data(), HandleOf(arc.get()));
    ASSERT_EQ(
        stubAct(0, static_cast<uint32_t>(code), block.data(), static_cast<uint32_t>(block.size())),
        0u);
    if (code == ActCode::getArchiveIndexInfo) {
      // Brought up to date from the partition the index file names.
      const auto* r = reinterpret_cast<const _GET_ARCHIVE_INFO*>(block.data());
      EXPECT_EQ(uint64_t{r->source.part.NewStart}, kDemoWin);
      // The last sector is inclusive, hence the minus one: a partition at 2048 with 100 sectors
      // ends at 2147.
      EXPECT_EQ(uint64_t{r->source.part.lastSector}, kDemoWin + uint64_t{r->source.part.Size} - 1);
      EXPECT_STREQ(r->source.part.VolumeLabel, "Windows");
    } else {
      EXPECT_EQ(block, first);
    }
  }
  EXPECT_EQ(arc->GetOpenCount(), 0u);
  // Once a record is kept, a call without a buffer succeeds as well.
  EXPECT_EQ(arc->GetInfo(nullptr, 0), JRV_OK);
}

TEST_F(ArcInfo, TheIndexBlockIsOpenedForTheReferenceOrTheLastMergeEntry) {
  const polder::ARCHIV_GUID guid = WriteContainer();
  WriteIndex(guid);
  // A 64-bit reference GUID has the high half on top. The last case uses 0x99, which no entry has:
  // it still succeeds because skipLoad looks at the UID block alone, and the block then reports a
  // zero GUID.
  struct Case {
    const char* name;
    uint64_t refGuid;
    bool fallback, skipLoad;
    JRV_STATUS rc;
  } cases[] = {
      {"the reference's GUID", (uint64_t{guid.high} << 32) | guid.low, false, false, JRV_OK},
      {"no GUID, the last merge entry's", 0, true, false, JRV_OK},
      {"no GUID and no fallback", 0, false, false, JRV_E_INDEX_NO_BLOCK},
      {"only the UID block checked", 0x99, false, true, JRV_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefHolder ref{
        CArchive::CreateEmptyRef3(index_.c_str(), archive_.c_str(), c.refGuid, false, nullptr)};
    JRV_STATUS error = 0x7777;
    // No archive object takes the block here, so the test owns and deletes it.
    std::unique_ptr<CBackupIndexBlock> block(CArchive::CreateIndexBlock(
        man_, nullptr, ref.ref, c.fallback, nullptr, &error, c.skipLoad));
    EXPECT_EQ(error == JRV_OK, c.rc == JRV_OK) << std::hex << error;
    // Status and pointer go together: a block on success, null on failure.
    EXPECT_EQ(block != nullptr, c.rc == JRV_OK);
    if (!block) continue;
    uint32_t low = 0, high = 0;
    block->GetArchiveGuid(&low, &high);
    EXPECT_EQ(low, c.skipLoad ? 0u : guid.low);
    EXPECT_EQ(high, c.skipLoad ? 0u : guid.high);
  }
  // A file without the UID block is no backup index.
  const std::string foreign = dir_ / "foreign.qfi";
  { std::ofstream(foreign) << "not an index"; }
  RefHolder ref{CArchive::CreateEmptyRef3(foreign.c_str(), archive_.c_str(), 0, false, nullptr)};
  // Starts as success, so the failure has to be written by the call. skipLoad is true below, which
  // shows that the UID block is checked even then.
  JRV_STATUS error = JRV_OK;
  EXPECT_EQ(CArchive::CreateIndexBlock(man_, nullptr, ref.ref, true, nullptr, &error, true),
            nullptr);
  EXPECT_NE(error, JRV_OK);
}

TEST_F(ArcInfo, TheSourcePartitionIsLookedUpByThePartitionRecords) {
  const polder::ARCHIV_GUID guid = WriteContainer();
  // Records of an older program only; none at all; one whose partition
  // moved since (its stored start is elsewhere).
  auto older = std::make_unique<IF_Stub::IB_Part>();
  // The tag is four characters without an ending zero, so it is copied as bytes.
  std::memcpy(older->head.tag, "Prt:", 4);
  // One below the limit is already too old and gives JRV_E_INDEX_TOO_OLD; the moved record below
  // uses kPartRecordDate itself and is accepted.
  older->date = IF_Stub::kPartRecordDate - 1;
  older->guidLow = kPartGuidLow;
  older->guidHigh = kPartGuidHigh;
  std::vector<uint8_t> olderBytes(sizeof *older);
  std::memcpy(olderBytes.data(), older.get(), sizeof *older);
  // Starts as a copy of the older record and so keeps its tag and GUID; only the date and the
  // source are then changed.
  auto moved = std::make_unique<IF_Stub::IB_Part>(*older);
  moved->date = IF_Stub::kPartRecordDate;
  _PARTITION_INFO live{};
  ASSERT_EQ(windows_->GetInfo(&live), JRV_OK);
  // The id and size are those of the live partition and only the start is off, by 2048 sectors.
  // That alone is enough for the partition not to be found.
  moved->source.id = live.partId;
  moved->source.start = kDemoWin + 2048;
  moved->source.size = live.Size;
  std::vector<uint8_t> movedBytes(sizeof *moved);
  std::memcpy(movedBytes.data(), moved.get(), sizeof *moved);
  // rc and found are separate because a matching record whose partition has moved is no error: the
  // call answers JRV_OK with a null partition.
  struct Case {
    const char* name;
    const std::vector<uint8_t>* extra;
    bool withPart;
    JRV_STATUS rc;
    bool found;
  } cases[] = {
      {"only older records", &olderBytes, false, JRV_E_INDEX_TOO_OLD, false},
      {"no partition record", nullptr, false, JRV_E_INDEX_NO_BLOCK, false},
      {"the partition moved", &movedBytes, false, JRV_OK, false},
      {"the partition in place", nullptr, true, JRV_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // WriteIndex opens the file for update, so the old file is removed first; otherwise records of
    // the case before could still be found.
    std::remove(index_.c_str());
    WriteIndex(guid, c.extra, c.withPart);
    RefHolder ref{CArchive::CreateEmptyRef3(index_.c_str(), archive_.c_str(), 0, false, nullptr)};
    JRV_STATUS error = JRV_OK;
    HeaderArchive arc(man_);
    ASSERT_EQ(arc.Create(nullptr, ref.ref, nullptr, nullptr), JRV_OK);
    arc.SetIndexBlock(
        CArchive::CreateIndexBlock(man_, nullptr, ref.ref, true, nullptr, &error, false));
    ASSERT_EQ(error, JRV_OK);
    // Any non-null address serves here. It is only compared and never followed, and shows that the
    // call resets the output on failure too.
    CPartition* part = reinterpret_cast<CPartition*>(&arc);
    EXPECT_EQ(arc.GetPartFromIndexFile(&part), c.rc);
    EXPECT_EQ(part, c.found ? windows_ : nullptr);  // never the value from before
    // The stored source is kept whenever a record matched.
    IF_Stub::_IB_Reg kept;
    std::memcpy(&kept, arc.GetSourcePartRecord(), sizeof kept);
    // The older record and the missing one leave zeros, the moved record leaves kDemoWin + 2048,
    // and the partition in place leaves kDemoWin.
    const uint64_t want = c.rc != JRV_OK ? 0 : c.found ? kDemoWin : kDemoWin + 2048;
    EXPECT_EQ(uint64_t{kept.start}, want);
    // Without its index file, and without a block.
    arc.GetIndexBlock()->Close();
    // The order matters: the block is first kept with its file closed, then taken away, and each
    // state has its own error. A null output pointer is accepted in both calls.
    EXPECT_EQ(arc.GetPartFromIndexFile(nullptr), JRV_E_INDEX_BAD_SIGNATURE);
    arc.SetIndexBlock(nullptr);
    EXPECT_EQ(arc.GetPartFromIndexFile(nullptr), JRV_E_INDEX_WRONG);
  }
}

TEST_F(ArcInfo, AChildIsDescribedFromItsParentsRecordAndItsStoredRecord) {
  HeaderArchive parent(man_);
  RefHolder ref{CArchive::CreateEmptyRef3(index_.c_str(), archive_.c_str(), 0, false, nullptr)};
  ASSERT_EQ(parent.Create(nullptr, ref.ref, nullptr, nullptr), JRV_OK);
  std::vector<uint8_t> header =
      Header(3, polder::kHdrCompressed | polder::kHdrEnciphered, 0x30001, 0);
  auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
  std::strcpy(h->label, "disk set");
  h->options = 1u << 3 | 1u << 4;  // a GPT disk; excludes
  le::put<uint64_t>(h->caller_time, 1700000000);
  // Only the parent gets a header. The child has none, so the version, time, engine tag and label
  // expected below must come from the parent.
  ASSERT_EQ(parent.SetHeader(header.data(), header.size()), JRV_OK);

  HeaderArchive child(man_);
  child.SetParentArchive(&parent);
  // The kind is set on the child itself: the parent's type 3 stands for kind 3, while the child
  // has to answer 1.
  child.SetArchType(ARC_KIND_PARTITION);
  const std::vector<uint8_t> stored = PartRecord();
  child.SetObjHandle(stored.data(), static_cast<uint32_t>(stored.size()));
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  ASSERT_EQ(child.GetInfo2(info.get()), JRV_OK);
  EXPECT_EQ(child.opens, 0);
  EXPECT_EQ(uint64_t{info->archiveHandle}, HandleOf(&child));
  EXPECT_EQ(uint32_t{info->kind}, 1u);
  EXPECT_EQ(uint32_t{info->version}, 0x30001u);
  EXPECT_EQ(uint64_t{info->creationTime}, 1700000000u);
  EXPECT_EQ(uint32_t{info->engineTag}, ARCHDR_ENGINE_TAG);
  EXPECT_STREQ(info->label, "disk set");
  // Of the parent's bits only the inherited ones: not its excludes bit.
  EXPECT_EQ(uint32_t{info->flags},
            uint32_t{ARCFLAG_ENCRYPTED | ARCFLAG_COMPRESSED | ARCFLAG_GPT_DISK});
  // The operation bits are not passed down: a type 3 header alone would give 0x1FF.
  EXPECT_EQ(uint32_t{info->flags2}, 0u);
  EXPECT_EQ(uint64_t{info->source.part.NewStart}, kDemoWin);
  EXPECT_STREQ(info->source.part.VolumeLabel, "Windows");
  EXPECT_STREQ(info->name, index_.c_str());
  EXPECT_EQ(uint32_t{info->guidLow} | uint32_t{info->guidHigh}, 0u);

  // Kept: another parent changes nothing, and nothing is asked of it.
  HeaderArchive other(man_);
  // This parent has no header, so a record rebuilt from it could not carry the label "disk set".
  // Equal bytes therefore mean the kept record was used.
  child.SetParentArchive(&other);
  auto again = std::make_unique<_GET_ARCHIVE_INFO>();
  ASSERT_EQ(child.GetInfo2(again.get()), JRV_OK);
  EXPECT_EQ(BytesOf(*again), BytesOf(*info));
  EXPECT_EQ(other.opens, 0);
  // The second parent is declared after the child and so is destroyed before it. Detaching here
  // leaves the child without a pointer to a dead object.
  child.SetParentArchive(nullptr);
}

// The record's rules over headers alone (no index file).
TEST(ArcInfoHeader, KindsOperationsAndPropertiesFollowTheHeader) {
  constexpr uint8_t kInc = polder::kHdrIsIncrement;
  // Types 12 and 11 share the kinds of 0 and 3, but as virtual archives drop from 0x1FF to 0x89.
  // For type 5 the increment flag clears bits 1 and 8, 0x1FF to 0xFD. The last row shows that
  // encryption, compression and one-to-one change the properties and leave the operations alone.
  struct Case {
    uint8_t type, flags;
    uint32_t kind, ops, props;
  } cases[] = {
      {0, 0, 1, 0x1FF, 0},
      {12, 0, 1, 0x89, ARCFLAG_VIRTUAL},
      {1, 0, 2, 0x1FF, 0},
      {3, 0, 3, 0x1FF, 0},
      {11, 0, 3, 0x89, ARCFLAG_VIRTUAL},
      {6, 0, 4, 0x19, 0},
      {10, 0, 4, 0x19, 0},
      {7, 0, 5, 0x19, 0},
      {13, 0, 0, 0x18B, ARCFLAG_VIRTUAL | ARCFLAG_INDEX_READ},
      {2, 0, 0, 0x1FF, 0},
      {5, 0, 0, 0x1FF, 0},
      {5, kInc, 0, 0xFD, ARCFLAG_INCREMENT},
      {9, 0, 0, 0x1FF, 0},
      {14, 0, 0, 0x1FF, 0},
      {0, polder::kHdrEnciphered | polder::kHdrCompressed | polder::kHdrOneToOne, 1, 0x1FF,
       ARCFLAG_ENCRYPTED | ARCFLAG_COMPRESSED | ARCFLAG_ONE_TO_ONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " flags " << int(c.flags));
    HeaderArchive arc;
    const std::vector<uint8_t> h = Header(c.type, c.flags, 0x30001, 0);
    ASSERT_EQ(arc.SetHeader(h.data(), h.size()), JRV_OK);
    // Not cleared beforehand, so the fields compared below have to be written by GetInfo.
    _GET_ARCHIVE_INFO info;
    ASSERT_EQ(arc.GetInfo(&info, 1), JRV_OK);
    EXPECT_EQ(uint32_t{info.kind}, c.kind);
    EXPECT_EQ(arc.GetArchType(), static_cast<int32_t>(c.kind));
    EXPECT_EQ(uint32_t{info.flags2}, c.ops);
    EXPECT_EQ(uint32_t{info.flags}, c.props);
    // One build opens the archive exactly once.
    EXPECT_EQ(arc.opens, 1);
  }
}

TEST(ArcInfoHeader, TextsAreCutAndOldFormatsLeaveTheSourceZero) {
  // An old-format header: its bit, and no source, whatever the handle area.
  std::vector<uint8_t> area(SourceRecords::kDiskRecordLegacyBytes, 0x5A);
  {
    // The handle area is filled with 0x5A, so any byte copied from it into the source would show
    // up against the zeros below.
    HeaderArchive arc;
    const std::vector<uint8_t> h = Header(3, 1u << 6, 0x20001, 0, area);
    ASSERT_EQ(arc.SetHeader(h.data(), h.size()), JRV_OK);
    auto info = std::make_unique<_GET_ARCHIVE_INFO>();
    ASSERT_EQ(arc.GetInfo(info.get(), 1), JRV_OK);
    EXPECT_EQ(uint32_t{info->flags} & ARCFLAG_OLD_FORMAT, uint32_t{ARCFLAG_OLD_FORMAT});
    const std::vector<uint8_t> zero(sizeof info->source, 0);
    EXPECT_EQ(std::memcmp(&info->source, zero.data(), zero.size()), 0);
    // The kept handle-area copy is the legacy disk record's length.
    EXPECT_EQ(arc.GetObjHandleLength(), SourceRecords::kDiskRecordLegacyBytes);
  }
  // Descriptions: exactly 64 characters whole, a longer one cut; the name
  // is the archive file without an index name; a header comment of n
  // bytes is kept with an ending zero.
  struct Case {
    const char* description;
    const char* want;
  } cases[] = {
      {kLongDescription + 6, kLongDescription + 6},
      {kLongDescription, "0123456789012345678901234567890123456789012345678901234567890123"},
  };
  for (const Case& c : cases) {
    HeaderArchive arc;
    RefHolder ref{CArchive::CreateEmptyRef3("", "/arc/only.qbf", 0, false, nullptr)};
    ASSERT_EQ(arc.Create(nullptr, ref.ref, nullptr, nullptr), JRV_OK);
    std::vector<uint8_t> h = Header(0, 0, 0x30001, 5);
    // Copies at most the label's 64 bytes and no ending zero, so both cases present a completely
    // full label.
    std::memcpy(reinterpret_cast<polder::IMGHDR*>(h.data())->label, c.description,
                std::min<size_t>(64, std::strlen(c.description)));
    ASSERT_EQ(arc.SetHeader(h.data(), h.size()), JRV_OK);
    auto info = std::make_unique<_GET_ARCHIVE_INFO>();
    // Fills the record with a non-zero pattern, so the label's last byte is zero only if GetInfo
    // clears it.
    std::memset(info.get(), 0xEE, sizeof *info);
    ASSERT_EQ(arc.GetInfo(info.get(), 1), JRV_OK);
    EXPECT_STREQ(info->label, c.want);
    EXPECT_EQ(info->label[127], 0);
    EXPECT_STREQ(info->name, "/arc/only.qbf");
    uint32_t length = 0;
    const uint8_t* comment = arc.GetInfoList(CArchive::InfoList::AdditionalData, &length);
    // The two lengths differ on purpose: the record counts the 5 bytes in the header, the list has
    // 6 with the added zero. A comment from the index block already holds its zero, so there both
    // are equal.
    EXPECT_EQ(uint32_t{info->longCommentLength}, 5u);
    ASSERT_EQ(length, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment)), "abcde");
  }
}

TEST(ArcInfoHeader, AFailedBuildKeepsNothingAndTheGuidNeedsNoHeader) {
  HeaderArchive arc;
  _GET_ARCHIVE_INFO info{};
  // Without a header the build fails, and that failure must not be kept: the same object has to
  // answer once SetImageGUID has given it a header.
  EXPECT_EQ(arc.GetInfo(&info, 1), JRV_E_INVALID_ARCHIVE);
  EXPECT_FALSE(arc.IsArcInfoLoaded());
  EXPECT_EQ(arc.GetArchType(), ARC_KIND_UNREAD);
  ASSERT_EQ(arc.SetImageGUID(0x11, 0x22), JRV_OK);
  ASSERT_NE(arc.GetHeader(), nullptr);
  EXPECT_EQ(arc.GetHeaderBytes(), CArchive::kStubHeaderBytes);
  EXPECT_EQ(uint32_t{arc.GetHeader()->header_size}, CArchive::kStubHeaderBytes);
  // The low half 0x11 fills the lower 32 bits and the high half 0x22 the upper ones.
  EXPECT_EQ(arc.GetHeader()->Guid(), 0x0000002200000011ull);
  // The stand-in header now answers, with its GUID and no source.
  ASSERT_EQ(arc.GetInfo(&info, 1), JRV_OK);
  EXPECT_EQ(uint32_t{info.guidLow}, 0x11u);
  EXPECT_EQ(uint32_t{info.guidHigh}, 0x22u);
  EXPECT_EQ(arc.GetObjHandle(0), nullptr);
  // A second call changes the GUID in the header that is already there.
  ASSERT_EQ(arc.SetImageGUID(0x33, 0x44), JRV_OK);
  EXPECT_EQ(arc.GetHeader()->Guid(), 0x0000004400000033ull);
}

}  // namespace
}  // namespace arcinfo_test
