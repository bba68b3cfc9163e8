// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's entries of the backups into virtual disk containers,
// their increments and restores, read back from the file in a logs
// folder of the test's own. Every block is a heap array of exactly the
// length the entry is given, so a read past it is an out-of-bounds read
// that the sanitizer build reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actionlog_vdarcindex.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/tempdir.h"

namespace actionlog_vdarc_test {

namespace {

// The status expected both for a block shorter than its code's minimum, where no lines of the code
// are written, and for a record count larger than the block holds, where the records that fit
// still are.
constexpr JRV_STATUS kShort = JRV_E_NOT_SUPPORTED;
// All ones stands for no disk or no partition in an item of the 834 block; the count test also
// uses it as a huge item count.
constexpr uint32_t kNone = 0xFFFFFFFF;

// An action block of exactly `length` bytes on the heap.
class Block {
 public:
  // The trailing parentheses zero the array, so every field a case leaves out reads as 0 or as an
  // empty string. Expected lines such as "Attributes: 0 (0x0)" or an empty "Archive label: "
  // depend on that.
  explicit Block(uint32_t length) : data_(new uint8_t[length]()), length_(length) {}
  uint8_t* data() { return data_.get(); }
  uint32_t length() const { return length_; }
  template <class T>
  void Put(uint32_t at, T v) {
    // A failed ASSERT returns from Put alone: the write is skipped, the test is marked failed and
    // its body goes on.
    ASSERT_LE(at + sizeof v, length_);
    // Copied bytewise because the layouts are packed: the folder's handle, for one, lies at offset
    // 6, where a direct 8-byte store would be misaligned.
    std::memcpy(data_.get() + at, &v, sizeof v);
  }
  // Writes no terminator; the zeroed rest of the block ends the string, so text must not be put
  // over bytes that are already filled.
  void PutText(uint32_t at, const std::string& text) {
    ASSERT_LE(at + text.size(), length_);
    std::memcpy(data_.get() + at, text.data(), text.size());
  }
  // Writes a rising run, so that the byte order of a printed GUID can be seen: from 0 the bytes 00
  // 01 02 03 come out as 03020100, while the last eight keep their order.
  void PutBytes(uint32_t at, uint8_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Put<uint8_t>(at + i, static_cast<uint8_t>(first + i));
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_;
};

using L = std::vector<std::string>;

L Cat(std::initializer_list<L> parts) {
  L all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Makes one string of the lines, so that a mismatch is reported as a difference of whole texts. An
// empty list gives an empty string.
std::string Joined(const L& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The handles of the test model and the custom lists, as the cases fill
// them in.
struct Refs {
  // The first four belong to the disks and partitions SetUp adds; comp is taken from the base
  // fixture and serves as an object of the wrong kind.
  uint64_t mbr, gpt, ntfs, fat, comp;
  uint64_t tmp, writer, doc;  // lists "*.tmp", "w1", "*.doc"
};

// The index file the installed look-up answers for one archive.
IMAGE_GUID g_askedFor = 0;
// Global because the look-up is a plain function pointer and can carry no state of its own. The
// pointer it hands out stays valid after the call.
_STUB_FILE_INFO g_indexFile{};
// Records the identifier before comparing, so that a test can also see requests that find nothing.
// Identifier 0x99, for example, is recorded and answered with null.
const _STUB_FILE_INFO* FoundIndex(CStubMan*, const IMAGE_GUID* id) {
  g_askedFor = *id;
  return *id == 0x1122334455667788ull ? &g_indexFile : nullptr;
}

// Puts a log of its own into the engine's globals, over a small model of one MBR and one GPT disk.
// A test fills a block, passes it to LogAction and compares what Sections reads back. The globals
// are shared by the whole process, so whatever SetUp replaces has to be put back in TearDown.
class VDArcLog : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(logs_.ok());
    std::memset(&params_, 0, sizeof params_);
    // strncpy may leave out the terminator; the memset above and the size less one guarantee it.
    std::strncpy(params_.logsDirectory, logs_.dir().c_str(), sizeof params_.logsDirectory - 1);
    savedParams_ = gs_pStubInitParams;
    // Set before the log object is made, so that the test's folder is in place from the log's
    // first use on.
    gs_pStubInitParams = &params_;
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    savedLog_ = CStubMan::m_pActionLog;
    log_ = std::make_unique<CLogFile>("stubact.log", 0, 0, 0);
    CStubMan::m_pActionLog = log_.get();
    CStubMan::m_DoActionLog = 1;
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    // Only remembered here, not replaced: tests that install another look-up rely on TearDown to
    // bring this one back.
    savedLookup_ = actlog::GetVDArcIndexLookup();

    mbr_ = AddDisk(0, DISK_STYLE_MBR);
    ntfs_ = AddPrimary(mbr_, 0x07, 2048, (1u << 20) - 1);
    fat_ = AddPrimary(mbr_, 0x0C, 1u << 20, (1u << 21) - 2);
    gpt_ = AddDisk(1, DISK_STYLE_GPT);
    // Filled last, since the handles exist only once the disks and partitions do. The list strings
    // carry their length because they contain zero bytes: "*.tmp" is 5 characters plus the two
    // closing zeros, 7 in all, and a plain C string would lose those zeros.
    r_ = {HandleOf(mbr_),
          HandleOf(gpt_),
          HandleOf(ntfs_),
          HandleOf(fat_),
          HandleOf(comp_),
          List(std::string("*.tmp\0\0", 7)),
          List(std::string("w1\0\0", 4)),
          List(std::string("*.doc\0\0", 7))};
  }

  void TearDown() override {
    actlog::SetVDArcIndexLookup(savedLookup_);
    CustomListStore::ClearCustomLists();
    CBaseObj::m_writeEnable = savedWrite_;
    // The global goes back before log_ is destroyed, so it never points at a dead log. The init
    // parameters are restored after that, so the log can still reach its folder while it closes.
    CStubMan::m_pActionLog = savedLog_;
    CStubMan::m_DoActionLog = 1;
    log_.reset();
    gs_pStubInitParams = savedParams_;
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    ModelTest::TearDown();
  }

  // Registers a list and returns the identifier that blocks store. An identifier of 0 means
  // failure, and the error code is then printed with the failed expectation.
  static uint64_t List(const std::string& strings) {
    uint32_t error = 0;
    const uint64_t id = CustomListStore::AddCustomList(
        strings.data(), static_cast<uint32_t>(strings.size()), &error);
    EXPECT_NE(id, 0u) << error;
    return id;
  }

  // The lines of the last entry after its operation section.
  L Sections() {
    // Flushed first, so that the entry just logged is in the file when it is read.
    log_->Flush(man_);
    // The file is removed right after reading, so the next call sees only entries logged since. A
    // test that logs twice must therefore call Sections in between or lose the first entry.
    const std::string text = TempDir::Read(logs_.file("stubact.log"));
    ::unlink(logs_.file("stubact.log").c_str());
    std::istringstream in(text);
    L lines;
    std::string line;
    bool inOperation = false, after = false;
    while (std::getline(in, line)) {
      // A line of underscores opens an entry, so whatever was gathered from an earlier one is
      // dropped and the last entry wins.
      if (line.rfind("__________", 0) == 0) {
        lines.clear();
        inOperation = after = false;
        continue;
      }
      // Tested before the flags change, so the blank line that closes the operation section is not
      // returned itself. From "[Operation]", "x", "", "[Source]" only "[Source]" is kept. Later
      // blank lines are kept, because inOperation is false by then.
      if (after) lines.push_back(line);
      if (line.find("[Operation]") != std::string::npos) inOperation = true;
      if (inOperation && line.empty()) inOperation = false, after = true;
    }
    return lines;
  }

  // The same digits are printed as decimal and as hexadecimal, which agrees only for numbers 0 to
  // 9; the tests use 0 and 1.
  static L DiskLines(uint32_t number, const char* type) {
    return {"DiskNumber: " + std::to_string(number) + " (0x" + std::to_string(number) + ")",
            "DiskDynamic: 0 (0x0)", "DiskRetained: 0 (0x0)", "DiskVirtual: 0 (0x0)",
            std::string("DiskType: ") + type};
  }
  // The MBR disk's partitions: number 0 is the NTFS one, 1 the FAT one;
  // the hand-built model mounts no file system on them.
  static L PartLines(uint32_t number) {
    // Disk 0 is fixed because both partitions of the model lie on the MBR disk.
    L l = DiskLines(0, "Mbr");
    l.push_back("PartitionNumber: " + std::to_string(number) + " (0x" + std::to_string(number) +
                ")");
    l.push_back("Primary: 1 (0x1)");
    l.push_back("FSType: Unformatted");
    l.push_back("Mount point: ");
    return l;
  }
  // A list section as the log writes it: a blank line, the title, then the text. The fixture's
  // lists hold one string each, so one text line is enough.
  static L Masks(const char* title, const char* text) { return {"", title, text}; }

  TempDir logs_;
  STUB_INIT_PARAMS params_{};
  STUB_INIT_PARAMS* savedParams_ = nullptr;
  CLogFile* savedLog_ = nullptr;
  std::unique_ptr<CLogFile> log_;
  int savedWrite_ = 0;
  actlog::VDArcIndexLookup savedLookup_ = nullptr;
  CDisk* mbr_ = nullptr;
  CDisk* gpt_ = nullptr;
  CPartition* ntfs_ = nullptr;
  CPartition* fat_ = nullptr;
  Refs r_{};
};

// Field offsets of the blocks, as the engine interface lays them out.
constexpr uint32_t kTargetFolder = 5, kTargetPath = 170, kArcName = 1848, kArcLabel = 1928;
// Start of the virtual drive description. The cases fill the vendor at +0, attributes at +4, GUID
// at +8, label at +40, split size at +104 and compression at +124.
constexpr uint32_t kDescription = 2440;
constexpr uint32_t kBaseFile = 8, kBasePath = 173;
// Code 833 needs room for one item at least: 2853 + 192 gives its minimum of 3045.
constexpr uint32_t kItem833 = 2853, kItem833Size = 192;
// The 44-byte item is shared by 834, whose items start at 2725, and 835, whose items start at
// 2130. One item each gives the minimums 2769 and 2174. In 835 the targets follow directly after
// the last item.
constexpr uint32_t kItemVd = 44, kTargetSize = 1862;

struct Case {
  const char* what;
  int32_t code;
  uint32_t length;   // the block given
  // Must be exact: the test cuts the block to one byte less and expects the code's lines to
  // vanish.
  uint32_t minimum;  // the shortest block the code writes lines for
  std::function<void(Block&, const Refs&)> fill;
  std::function<L()> lines;
  // The answer for the full block only; the cut block is expected to give kShort in every case.
  JRV_STATUS status;
};

// Each case is logged twice, first with its full block and then with the same content cut below
// the minimum. To add a case, give the real minimum and the lines in the order of the log, which
// is not the order of the block.
TEST_F(VDArcLog, EveryCodeWritesItsLinesAndABlockShorterThanItsMinimumNone) {
  const L qvhd = {"[Virtual drive info]",
                  "Vendor: 7 (0x7)",
                  "Guid: 03020100-0504-0706-0809-0A0B0C0D0E0F",
                  "- QVHD",
                  "Attributes: 4 (0x4)",
                  "- read only",
                  "Label: Weekly",
                  "SplitSize (MB): 4096 (0x1000)",
                  "Compression: Normal"};
  const Case cases[] = {
      {"833: a partition and a disk into the engine's own containers", 833,
       kItem833 + 2 * kItem833Size, 3045,
       [](Block& b, const Refs& r) {
         b.Put<uint8_t>(0, 2 | 0x8 | 0x10);
         // The process priority. Over the cases 1 prints Low, 2 BelowNormal, 3 AboveNormal and 4
         // High, while 0 prints no line at all.
         b.Put<uint8_t>(4, 4);
         b.Put<uint8_t>(kTargetFolder, 1);
         b.Put<uint64_t>(kTargetFolder + 1, r.fat);
         b.PutText(kTargetPath, "/backups");
         b.PutText(kArcName, "mac");
         b.PutText(kArcLabel, "nightly");
         b.Put<uint32_t>(kDescription, 7);
         b.Put<uint32_t>(kDescription + 4, 0x4);
         b.PutBytes(kDescription + 8, 0, 16);
         b.PutText(kDescription + 40, "Weekly");
         // 4294967296 / 1048576 = 4096, hence "SplitSize (MB): 4096 (0x1000)".
         b.Put<uint64_t>(kDescription + 104, 4294967296ull);
         b.Put<uint32_t>(kDescription + 124, 2);
         // A list of the whole container. It stands before the items in the block but is printed
         // after them.
         b.Put<uint64_t>(2833, r.tmp);
         b.Put<uint32_t>(2849, 2);
         b.Put<uint64_t>(kItem833, r.ntfs);
         // Both low bits set, which gives the ExcludePartition and the file-level line for this
         // partition.
         b.Put<uint8_t>(kItem833 + 164, 3);
         b.Put<uint64_t>(kItem833 + 168, r.tmp);
         b.Put<uint64_t>(kItem833 + 176, r.writer);
         b.Put<uint64_t>(kItem833 + 184, r.doc);
         const uint32_t second = kItem833 + kItem833Size;
         b.Put<uint64_t>(second, r.gpt);
         b.Put<uint8_t>(second + 164, 3);  // no partition: the flags are not shown
         b.Put<uint64_t>(second + 168, r.tmp);
         b.Put<uint64_t>(second + 184, r.doc);  // nor a disk's file masks
       },
       [&] {
         return Cat({qvhd,
                     {"", "[Parameters]", "Raw policy: Skip", "ProcessPriority: High",
                      "Pin: 1 (0x1)", "MetadataOnly: 1 (0x1)", "", "[Target]"},
                     PartLines(1),
                     {"", "Archive path: /backups", "Archive name: mac", "Archive label: nightly",
                      "", "[Source]", "Items number: 2 (0x2)", "", "[Source 1]",
                      "ExcludePartition: 1 (0x1)", "Process file-level: 1 (0x1)", ""},
                     PartLines(0),
                     Masks("[Item exclude masks]", "*.tmp"),
                     Masks("[Item exclude writers]", "w1"),
                     Masks("[Item file masks]", "*.doc"),
                     {"", "[Source 2]"},
                     DiskLines(1, "Gpt"),
                     Masks("[Item exclude masks]", "*.tmp"),
                     Masks("[Container exclude masks]", "*.tmp")});
       },
       JRV_OK},
      {"834: two items, their lists and the container's", 834, 2725 + 2 * kItemVd, 2769,
       [](Block& b, const Refs& r) {
         b.Put<uint8_t>(kBaseFile, 1);
         b.Put<uint64_t>(kBaseFile + 1, r.fat);
         b.PutText(kBasePath, "/backups/base.qfi");
         // The two low bits choose the method: 0 prints Metadata, 2 Files and 3 Ite, as the 834
         // cases show. Bit 0x8 adds the Pin line.
         b.Put<uint8_t>(2108, 2 | 0x8);
         b.Put<uint8_t>(2112, 1);
         b.PutText(2113, "inc1");
         b.PutText(2193, "lbl");
         b.Put<uint64_t>(2705, r.tmp);
         b.Put<uint64_t>(2713, r.writer);
         b.Put<uint32_t>(2721, 2);
         b.Put<uint32_t>(2725, 0);
         b.Put<uint32_t>(2729, 1);
         b.Put<uint8_t>(2733, 1 | 2);
         b.Put<uint64_t>(2737, r.tmp);
         b.Put<uint64_t>(2753, r.doc);
         b.Put<uint32_t>(2769, 1);
         // With no partition number the item means the whole disk, so only its DiskNumber line is
         // expected.
         b.Put<uint32_t>(2773, kNone);
         b.Put<uint8_t>(2777, 1);  // a whole disk is not excluded as a partition
         b.Put<uint64_t>(2781, r.tmp);
       },
       [&] {
         return Cat(
             {{"[Parameters]", "Archive increment name: inc1", "Archive increment label: lbl",
               "Diff method: Files", "ProcessPriority: Low", "Pin: 1 (0x1)", "", "[Source]"},
              PartLines(1),
              {"", "Archive path: /backups/base.qfi", "Items number: 2 (0x2)", "", "[Item 1]",
               "ExcludePartition: 1 (0x1)", "", "DiskNumber: 0 (0x0)", "PartitionNumber: 1 (0x1)"},
              Masks("[Item exclude masks]", "*.tmp"),
              {"Process file-level: 1 (0x1)"},
              Masks("[Item file masks]", "*.doc"),
              {"", "[Item 2]", "DiskNumber: 1 (0x1)"},
              Masks("[Item exclude masks]", "*.tmp"),
              Masks("[Container exclude masks]", "*.tmp"),
              Masks("[Container exclude writers]", "w1")});
       },
       JRV_OK},
      {"834: an item count of 0 names all items", 834, 2769, 2769,
       [](Block& b, const Refs&) {
         // The folder's kind stays 0, so the path follows "[Source]" without partition lines. The
         // increment name is empty and its line is missing, whereas the empty label still gets
         // one.
         b.PutText(kBasePath, "/b.qfi");
         b.Put<uint8_t>(2108, 3);
       },
       [] {
         return L{"[Parameters]", "Archive increment label: ", "Diff method: Ite",       "",
                  "[Source]",     "Archive path: /b.qfi",      "Items number: All items"};
       },
       JRV_OK},
      {"834: an item without a disk ends the item lists", 834, 2725 + 2 * kItemVd, 2769,
       [](Block& b, const Refs& r) {
         b.Put<uint32_t>(2721, 2);
         // The first item shows nothing but its title. The second still shows its numbers, but its
         // flag and masks are gone too, while the container's list at the end remains.
         b.Put<uint32_t>(2725, kNone);
         b.Put<uint32_t>(2729, 3);
         b.Put<uint8_t>(2733, 2);
         b.Put<uint64_t>(2737, r.tmp);
         b.Put<uint64_t>(2753, r.doc);
         b.Put<uint32_t>(2769, 0);
         b.Put<uint32_t>(2773, 0);
         b.Put<uint8_t>(2777, 2);
         b.Put<uint64_t>(2781, r.tmp);
         b.Put<uint64_t>(2705, r.tmp);
       },
       [&] {
         return Cat({{"[Parameters]", "Archive increment label: ", "Diff method: Metadata", "",
                      "[Source]", "Archive path: ", "Items number: 2 (0x2)", "", "[Item 1]", "",
                      "[Item 2]", "DiskNumber: 0 (0x0)", "PartitionNumber: 0 (0x0)"},
                     Masks("[Container exclude masks]", "*.tmp")});
       },
       JRV_E_BAD_OBJECT_TYPE},
      {"835: an item and targets of every kind", 835, 2130 + kItemVd + 4 * kTargetSize, 2174,
       [](Block& b, const Refs& r) {
         b.PutText(kBasePath, "/b/idx.qfi");
         b.Put<uint8_t>(2108, 1);
         b.Put<uint8_t>(2112, 2);
         b.Put<uint32_t>(2114, 4);
         b.Put<uint32_t>(2126, 1);
         b.Put<uint8_t>(2138, 1 | 2 | 4 | 8);
         b.Put<uint64_t>(2158, r.doc);
         b.Put<uint64_t>(2166, 77);
         // 2130 + 1 * 44: the first target comes right after the single item.
         const uint32_t t = 2174;
         b.Put<uint64_t>(t, r.ntfs);
         // On a partition target this flag adds no line; the disk target below, with 3, gets
         // ResizeProportionaly and DeleteFreeSpaces.
         b.Put<uint8_t>(t + 164, 1);
         b.Put<uint64_t>(t + 168, 2048);
         b.Put<uint64_t>(t + 176, 4096);
         b.PutText(t + 838, "/restore");
         b.Put<uint64_t>(t + kTargetSize, r.gpt);
         b.Put<uint8_t>(t + kTargetSize + 164, 3);
         b.Put<uint64_t>(t + kTargetSize + 176, 100);
         // A handle without an object. Given a destination folder the target is shown by that
         // folder alone; the fourth target has the same handle but no folder and is marked as not
         // valid.
         b.Put<uint64_t>(t + 2 * kTargetSize, 0xDEAD);
         b.PutText(t + 2 * kTargetSize + 838, "/files");
         b.Put<uint64_t>(t + 3 * kTargetSize, 0xDEAD);
       },
       [&] {
         return Cat(
             {{"[Parameters]", "Restore mode: Restore asis", "Raw policy: Process", "", "[Source]",
               "Archive path: /b/idx.qfi", "Items number: 1 (0x1)", "", "[Item 1]",
               "DiskNumber: 0 (0x0)", "PartitionNumber: 0 (0x0)", "", "ExcludePartition: 1 (0x1)",
               "Process file-level: 1 (0x1)", "Leave existing files: 1 (0x1)"},
              Masks("[Item file masks]", "*.doc"),
              {"NewSize: 77 (0x4D)", "", "[Target]", "Targets number: 4 (0x4)", "", "[Target 1]"},
              PartLines(0),
              {"", "NewStart: 2048 (0x800)", "NewSize: 4096 (0x1000)", "FileLevelDstDir: /restore",
               "", "[Target 2]"},
              DiskLines(1, "Gpt"),
              {"", "ResizeProportionaly: 1 (0x1)", "NewSize: 100 (0x64)",
               "DeleteFreeSpaces: 1 (0x1)", "", "[Target 3]", "FileLevelDstDir: /files", "",
               "[Target 4]", "Object is not valid!!!", ""}});
       },
       JRV_OK},
      {"836: a Hyper-V machine into VHD containers", 836, 2853, 2853,
       [](Block& b, const Refs&) {
         b.Put<uint8_t>(0, 1 | 4);
         b.Put<uint8_t>(4, 2);
         b.PutText(kTargetPath, "/hv");
         b.PutText(kArcName, "vm");
         b.Put<uint32_t>(kDescription, 4);
         b.Put<uint32_t>(kDescription + 4, 0x41);
         b.Put<uint64_t>(kDescription + 104, 4294967296ull);  // not the engine's own format
         // The machine's GUID lies where 833 keeps its exclude masks and 839 its list of writers,
         // so the meaning of offset 2833 depends on the code.
         b.PutBytes(2833, 0x10, 16);
       },
       [] {
         return L{"[Virtual drive info]",
                  "Vendor: 4 (0x4)",
                  "Guid: 00000000-0000-0000-0000-000000000000",
                  "- VHD",
                  "Attributes: 65 (0x41)",
                  "- Microsoft Virtual PC image",
                  "- preallocated",
                  "",
                  "[Parameters]",
                  "UseIteMethod: 1 (0x1)",
                  "Pin: 1 (0x1)",
                  "ProcessPriority: BelowNormal",
                  "",
                  "[Source]",
                  "Hyper-V machine guid: 13121110-1514-1716-1819-1A1B1C1D1E1F",
                  "",
                  "[Target]",
                  "Archive path: /hv",
                  "Archive name: vm",
                  "Archive label: "};
       },
       JRV_OK},
      {"837: a Hyper-V increment", 837, 2709, 2709,
       [](Block& b, const Refs&) {
         b.PutText(kBasePath, "/i.qfi");
         b.Put<uint8_t>(2108, 4 | 1 | 8);
         b.Put<uint8_t>(2112, 3);
         b.PutText(2193, "l");
       },
       [] {
         return L{"[Parameters]",
                  "Diff method: ?",
                  "Pin: 1 (0x1)",
                  "ProcessPriority: AboveNormal",
                  "Archive increment label: l",
                  "",
                  "[Source]",
                  "Archive path: /i.qfi"};
       },
       JRV_OK},
      {"838: a Hyper-V restore", 838, 3393, 3393,
       [](Block& b, const Refs&) {
         // Here offset 2108 holds the priority itself; in the increments it holds flags and the
         // priority follows at 2112.
         b.Put<uint8_t>(2108, 4);
         b.PutText(kBasePath, "/h.qfi");
         b.PutText(2109, "web");
         b.PutText(2369, "/vms");
       },
       [] {
         return L{"[Parameters]", "ProcessPriority: High",     "",
                  "[Source]",     "Archive path: /h.qfi",      "",
                  "[Target]",     "Virtual machine name: web", "Virtual machine path: /vms"};
       },
       JRV_OK},
      {"839: the system state", 839, 2845, 2845,
       [](Block& b, const Refs& r) {
         b.Put<uint8_t>(0, 1);
         b.Put<uint32_t>(kDescription, 7);
         // 9 is expected to print None, where 2 printed Normal.
         b.Put<uint32_t>(kDescription + 124, 9);
         b.Put<uint64_t>(2833, r.writer);
         b.PutText(kTargetPath, "/ss");
       },
       [&] {
         return Cat(
             {{"[Virtual drive info]", "Vendor: 7 (0x7)",
               "Guid: 00000000-0000-0000-0000-000000000000", "- QVHD", "Attributes: 0 (0x0)",
               "Label: ", "Compression: None", "", "[Parameters]", "UseSystemWriters: 1 (0x1)"},
              Masks("[Container include writers]", "w1"),
              {"", "[Target]", "Archive path: /ss", "Archive name: ", "Archive label: "}});
       },
       JRV_OK},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block full(c.length);
    c.fill(full, r_);
    // A result of 0 adds no "[Result]" section, so the expected lines end with those of the code.
    EXPECT_EQ(man_->LogAction(c.code, full.data(), full.length(), 0, 0), c.status);
    EXPECT_EQ(Joined(Sections()), Joined(c.lines()));

    // One byte short of the minimum: no lines of the code, and the entry
    // still ends with its result.
    Block cut(c.minimum - 1);
    // Same content, shorter array: the length alone makes the difference, and a read of the
    // missing byte leaves the heap block.
    std::memcpy(cut.data(), full.data(), cut.length());
    // An operation result is passed in here to show that the closing section is written although
    // the block is refused. 0x1100B is 69643 in decimal.
    EXPECT_EQ(man_->LogAction(c.code, cut.data(), cut.length(), JRV_E_RESTART_NEEDED, 0), kShort);
    EXPECT_EQ(Joined(Sections()), Joined({"", "[Result]", "Error: 69643 (0x1100B)",
                                          "Restart is needed for operations completion"}));
  }
}

// The split size of the engine's own containers, in whole megabytes.
TEST_F(VDArcLog, TheSplitSizeIsShownOnlyWhenItSplits) {
  // Whole megabytes are counted: 1048576 bytes give 1, while 1048575 give 0 and no line. All ones
  // also gives no line, although divided it would be a huge number.
  const struct {
    uint64_t bytes;
    const char* line;  // null: no line
  } cases[] = {{4294967296ull, "SplitSize (MB): 4096 (0x1000)"},
               {1048576, "SplitSize (MB): 1 (0x1)"},
               {1048575, nullptr},
               {0, nullptr},
               {~0ull, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // 2845 is the minimum for 839, the shortest block that carries a drive description.
    Block b(2845);
    b.Put<uint32_t>(kDescription, 7);
    b.Put<uint64_t>(kDescription + 104, c.bytes);
    ASSERT_EQ(man_->LogAction(839, b.data(), b.length(), 0, 0), JRV_OK);
    const L lines = Sections();
    const auto split = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("SplitSize", 0) == 0;
    });
    if (c.line) {
      ASSERT_NE(split, lines.end());
      EXPECT_EQ(*split, c.line);
    } else {
      EXPECT_EQ(split, lines.end());
    }
  }
}

// An item count beyond what the block holds: the records it holds are
// shown, never one past its end, and the entry reports the cut block.
TEST_F(VDArcLog, ACountBeyondTheBlockShowsTheRecordsItHolds) {
  // The large counts matter for 32-bit arithmetic. 0x80000000 * 44 wraps to 0, and 0xFFFFFFFF *
  // 192 wraps to -192, so a wrapped size would seem to fit the block. In the third case 20 of the
  // second item's 44 bytes are present, which must not count as a record.
  const struct {
    int32_t code;
    uint32_t length, countAt, count;
    const char* title;
    size_t titles;
  } cases[] = {
      {833, 3045, 2849, 2, "[Source ", 1},        {833, 3045, 2849, kNone, "[Source ", 1},
      {834, 2769 + 20, 2721, 2, "[Item ", 1},     {834, 2769, 2721, 0x80000000, "[Item ", 1},
      {835, 2174, 2126, 1, "[Item ", 1},  // items held, no room for the target
      {835, 2174, 2126, 0x10000000, "[Item ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " count " + std::to_string(c.count));
    Block b(c.length);
    b.Put<uint32_t>(c.countAt, c.count);
    // Asks for one target although the block ends with its only item, so no target title may
    // appear.
    if (c.code == 835) b.Put<uint32_t>(2114, 1);
    // Gives the container a mask list, which is checked below as the end of the entry.
    if (c.code != 835) b.Put<uint64_t>(c.code == 833 ? 2833 : 2705, r_.tmp);
    // Unlike a block below the minimum, this one is reported as short and still has its lines
    // written.
    EXPECT_EQ(man_->LogAction(c.code, b.data(), b.length(), 0, 0), kShort);
    const L lines = Sections();
    const size_t titles = std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(c.title, 0) == 0; });
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Target 1]"), 0);
    // The fixed part's lists follow the items all the same.
    if (c.code != 835) {
      EXPECT_EQ(lines.end()[-2], "[Container exclude masks]");
      EXPECT_EQ(lines.back(), "*.tmp");
    }
  }
}

// An object of a kind that is neither a partition nor a disk: nothing of
// it is shown, no item lists from then on, and the answer says so; an
// object that is gone is shown as not valid and keeps its lists.
TEST_F(VDArcLog, ItemsOfTheWrongKindOrGoneAreMarked) {
  Block b(kItem833 + 3 * kItem833Size);
  // Three items in this order: one that is gone, one of the wrong kind, one valid disk. The order
  // matters, because the wrong kind suppresses the lists of the items after it but not of those
  // before.
  b.Put<uint32_t>(2849, 3);
  b.Put<uint64_t>(kItem833, 0xDEAD);
  b.Put<uint64_t>(kItem833 + 168, r_.tmp);
  b.Put<uint64_t>(kItem833 + kItem833Size, r_.comp);
  b.Put<uint64_t>(kItem833 + kItem833Size + 168, r_.tmp);
  b.Put<uint64_t>(kItem833 + 2 * kItem833Size, r_.gpt);
  b.Put<uint64_t>(kItem833 + 2 * kItem833Size + 168, r_.tmp);
  EXPECT_EQ(man_->LogAction(833, b.data(), b.length(), 0, 0), JRV_E_BAD_OBJECT_TYPE);
  L lines = Sections();
  const auto source = std::find(lines.begin(), lines.end(), "[Source]");
  ASSERT_NE(source, lines.end());
  // The drive and parameter sections are cut away, as this test is about the items only.
  lines.erase(lines.begin(), source);
  EXPECT_EQ(
      Joined(lines),
      Joined(Cat({{"[Source]", "Items number: 3 (0x3)", "", "[Source 1]", "Object is not valid!!!"},
                  Masks("[Item exclude masks]", "*.tmp"),
                  {"", "[Source 2]", "", "[Source 3]"},
                  DiskLines(1, "Gpt")})));

  // A restore target of the wrong kind, after no items.
  Block restore(2130 + kItemVd + kTargetSize);
  // The item count stays 0, so the target is expected at 2130, where the items would otherwise
  // begin.
  restore.Put<uint32_t>(2114, 1);
  restore.Put<uint64_t>(2130, r_.comp);
  EXPECT_EQ(man_->LogAction(835, restore.data(), restore.length(), 0, 0), JRV_E_BAD_OBJECT_TYPE);
  const L restoreLines = Sections();
  ASSERT_GE(restoreLines.size(), 3u);
  // Nothing stands between the title and the closing blank line: the object is neither described
  // nor marked as not valid.
  EXPECT_EQ(Joined({restoreLines.end()[-3], restoreLines.end()[-2], restoreLines.end()[-1]}),
            Joined({"", "[Target 1]", ""}));
}

// The base archive named by its identifier is shown where the installed
// look-up finds its index file; identifier 0 takes the file the block
// names.
TEST_F(VDArcLog, TheBaseArchiveIsFoundThroughTheInstalledLookUp) {
  std::memset(&g_indexFile, 0, sizeof g_indexFile);
  // Same form as the base file in a block: kind 1 with a partition handle, so the partition's
  // lines come before the path.
  g_indexFile.kind = 1;
  g_indexFile.partHandle = r_.fat;
  std::strcpy(g_indexFile.path, "/arc/x.qfi");
  const struct {
    const char* what;
    actlog::VDArcIndexLookup lookup;
    uint64_t id;
    L lines;  // after "[Source]"
    IMAGE_GUID asked;
  } cases[] = {
      {"found", FoundIndex, 0x1122334455667788ull,
       Cat({PartLines(1), {"", "Archive path: /arc/x.qfi"}}), 0x1122334455667788ull},
      {"not an open archive", FoundIndex, 0x99, {}, 0x99},
      {"no look-up installed", nullptr, 0x1122334455667788ull, {}, 0},
      {"identifier 0: the block's file", FoundIndex, 0, {"Archive path: /in/block.qfi"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    actlog::SetVDArcIndexLookup(c.lookup);
    // Cleared for each case, so a value left by the previous one cannot pass for a request.
    g_askedFor = 0;
    Block b(2709);
    // The identifier takes the first 8 bytes, directly before the base file's folder at offset 8.
    b.Put<uint64_t>(0, c.id);
    // Filled in every case, to show that the block's path is no fallback: with an identifier that
    // is not found, "[Source]" stays empty.
    b.PutText(kBasePath, "/in/block.qfi");
    EXPECT_EQ(man_->LogAction(837, b.data(), b.length(), 0, 0), JRV_OK);
    L lines = Sections();
    const auto source = std::find(lines.begin(), lines.end(), "[Source]");
    ASSERT_NE(source, lines.end());
    lines.erase(lines.begin(), source + 1);
    EXPECT_EQ(Joined(lines), Joined(c.lines));
    EXPECT_EQ(g_askedFor, c.asked);
  }
}

// The support of container backups installs its look-up as the engine's
// code is loaded; an identifier no open archive has shows no location.
TEST_F(VDArcLog, TheEngineInstallsItsLookUp) {
  // SetUp read this pointer before the test could change it, so a non-null value was installed
  // outside the test.
  ASSERT_NE(savedLookup_, nullptr);
  actlog::SetVDArcIndexLookup(savedLookup_);
  Block b(3393);
  b.Put<uint64_t>(0, 0x5A5A5A5A5A5A5A5Aull);
  b.PutText(kBasePath, "/in/block.qfi");
  EXPECT_EQ(man_->LogAction(838, b.data(), b.length(), 0, 0), JRV_OK);
  const L lines = Sections();
  const auto source = std::find(lines.begin(), lines.end(), "[Source]");
  ASSERT_NE(source, lines.end());
  ASSERT_NE(source + 1, lines.end());
  // A blank line directly after the title means no location was printed, although the block does
  // name a path.
  EXPECT_EQ(source[1], "");
  EXPECT_EQ(source[2], "[Target]");
}

}  // namespace

}  // namespace actionlog_vdarc_test
