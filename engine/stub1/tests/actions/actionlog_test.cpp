// SPDX-License-Identifier: GPL-2.0-or-later
// The action log's entries, read back from the file in a logs folder of
// the test's own. Every block is a heap array of exactly the length the
// entry is given, so a read past it is an out-of-bounds read that the
// sanitizer build reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/p2vdb/p2vtables.h"
#include "engine/stub1/actions/actnames.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/arc/arclist.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/tempdir.h"
#include "mirel/mirel.h"
#include "testsupport/textpattern.h"

namespace {

constexpr JRV_STATUS kShort = JRV_E_NOT_SUPPORTED;

// An action block of exactly `length` bytes on the heap.
class Block {
 public:
  explicit Block(uint32_t length) : data_(new uint8_t[length]()), length_(length) {}
  uint8_t* data() { return data_.get(); }
  uint32_t length() const { return length_; }
  template <class T>
  void Put(uint32_t at, T v) {
    ASSERT_LE(at + sizeof v, length_);
    std::memcpy(data_.get() + at, &v, sizeof v);
  }
  void PutText(uint32_t at, const std::string& text) {
    ASSERT_LE(at + text.size(), length_);
    std::memcpy(data_.get() + at, text.data(), text.size());
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_;
};

class ActionLog : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_TRUE(logs_.ok());
    std::memset(&params_, 0, sizeof params_);
    std::strncpy(params_.logsDirectory, logs_.dir().c_str(), sizeof params_.logsDirectory - 1);
    savedParams_ = gs_pStubInitParams;
    gs_pStubInitParams = &params_;
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    savedLog_ = CStubMan::m_pActionLog;
    log_ = std::make_unique<CLogFile>("stubact.log", 0, 0, 0);
    CStubMan::m_pActionLog = log_.get();
    CStubMan::m_DoActionLog = 1;
    savedWrite_ = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;

    mbr_ = AddDisk(0, DISK_STYLE_MBR);
    ntfs_ = AddPrimary(mbr_, 0x07, 2048, (1u << 20) - 1);
    fat_ = AddPrimary(mbr_, 0x0C, 1u << 20, (1u << 21) - 2);
    gpt_ = AddDisk(1, DISK_STYLE_GPT);
  }

  void TearDown() override {
    CBaseObj::m_writeEnable = savedWrite_;
    CStubMan::m_pActionLog = savedLog_;
    CStubMan::m_DoActionLog = 1;
    log_.reset();
    gs_pStubInitParams = savedParams_;
    std::memset(&EngineSettings::m_Layout, 0, sizeof(t_Layout));
    ModelTest::TearDown();
  }

  // The log's text so far; the flush empties its buffer.
  std::string Text() {
    log_->Flush(man_);
    text_ += TempDir::Read(logs_.file("stubact.log"));
    ::unlink(logs_.file("stubact.log").c_str());
    return text_;
  }

  // The lines of the last entry after its operation section (the break
  // line's time left out).
  std::vector<std::string> Sections() {
    std::istringstream in(Text());
    std::vector<std::string> lines;
    std::string line;
    bool inOperation = false, after = false;
    while (std::getline(in, line)) {
      if (line.rfind("__________", 0) == 0) {
        lines.clear();
        inOperation = after = false;
        continue;
      }
      if (after) lines.push_back(line);
      if (line.find("[Operation]") != std::string::npos) inOperation = true;
      // The blank line that closes the operation section.
      if (inOperation && line.empty()) inOperation = false, after = true;
    }
    return lines;
  }

  static std::vector<std::string> DiskLines(uint32_t number, const char* type) {
    return {"DiskNumber: " + std::to_string(number) + " (0x" + std::to_string(number) + ")",
            "DiskDynamic: 0 (0x0)", "DiskRetained: 0 (0x0)", "DiskVirtual: 0 (0x0)",
            std::string("DiskType: ") + type};
  }
  // The MBR disk's partitions: number 0 is the NTFS one, 1 the FAT one.
  // The hand-built model mounts no file system on them.
  static std::vector<std::string> PartLines(uint32_t number, const char* fs = "Unformatted") {
    std::vector<std::string> l = DiskLines(0, "Mbr");
    l.push_back("PartitionNumber: " + std::to_string(number) + " (0x" + std::to_string(number) +
                ")");
    l.push_back("Primary: 1 (0x1)");
    l.push_back(std::string("FSType: ") + fs);
    l.push_back("Mount point: ");
    return l;
  }
  static std::vector<std::string> PartBlock(const char* title, uint32_t number,
                                            const char* fs = "Unformatted") {
    std::vector<std::string> l{title};
    for (const std::string& s : PartLines(number, fs)) l.push_back(s);
    l.push_back("");
    return l;
  }

  TempDir logs_;
  STUB_INIT_PARAMS params_{};
  STUB_INIT_PARAMS* savedParams_ = nullptr;
  CLogFile* savedLog_ = nullptr;
  std::unique_ptr<CLogFile> log_;
  int savedWrite_ = 0;
  std::string text_;
  CDisk* mbr_ = nullptr;
  CDisk* gpt_ = nullptr;
  CPartition* ntfs_ = nullptr;
  CPartition* fat_ = nullptr;
};

std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The handles of the test model, as the cases fill them in.
struct Refs {
  uint64_t mbr, gpt, ntfs, fat;
};

struct Case {
  int32_t code;
  uint32_t length;  // full block; the short block is one byte less
  std::function<void(Block&, const Refs&)> fill;
  std::function<std::vector<std::string>()> lines;
  bool endsCall;             // a short block ends the call: no result section
  uint32_t shortLength = 0;  // 0: one byte less than the full block
};

using L = std::vector<std::string>;

TEST_F(ActionLog, EveryCodeWritesItsLinesAndAShortBlockEndsTheEntry) {
  const Refs r{HandleOf(mbr_), HandleOf(gpt_), HandleOf(ntfs_), HandleOf(fat_)};
  auto diskInfo = [](Block& b, const Refs& r) { b.Put<uint64_t>(4, r.mbr); };
  auto partInfo = [](Block& b, const Refs& r) {
    b.Put<uint64_t>(4, r.ntfs);
    b.Put<uint8_t>(368, 7);
    b.Put<uint64_t>(385, 1000);
    b.Put<uint32_t>(1126, 0x8);
    b.Put<uint32_t>(1055, 4096);
    b.Put<uint64_t>(449, 4096);
    b.PutText(1187, "DATA");
  };
  auto partInfoLines = [] {
    return Cat(
        {{"[Source]"},
         PartLines(0),
         {"", "[Parameters]", "Bootable: 1 (0x1)", "Hidden: 0 (0x0)", "Size: 1000 (0x3E8)",
          "FSType: 7 (0x7)", "FATCount: 0 (0x0)", "ReservedSectors: 0 (0x0)", "RootEnries: 0 (0x0)",
          "ClusterSize: 4096 (0x1000)", "NewStart: 4096 (0x1000)", "VolumeLabel: DATA"}});
  };
  auto twoDisks = [](uint32_t sourceAt, uint32_t targetAt) {
    return [=](Block& b, const Refs& r) {
      b.Put<uint64_t>(sourceAt, r.mbr);
      b.Put<uint64_t>(targetAt, r.gpt);
    };
  };
  auto twoDiskLines = [](bool blankAfterTarget) {
    L l = Cat({{"[Source]"}, DiskLines(0, "Mbr"), {"", "[Target]"}, DiskLines(1, "Gpt")});
    if (blankAfterTarget) l.push_back("");
    return l;
  };
  auto nothing = [] { return L{}; };

  const Case cases[] = {
      {1, 8621,
       [&](Block& b, const Refs& r) {
         twoDisks(0, 164)(b, r);
         b.Put<uint64_t>(336, 5);
         b.Put<uint32_t>(344, (1u << 0) | (1u << 7) | (1u << 30));
         b.PutText(2204 + 165, "/idx");
       },
       [&] {
         return Cat(
             {twoDiskLines(true),
              {"[Parameters]", "NewSize: 5 (0x5)", "Autoresize: 1 (0x1)", "SurfaceTest: 0 (0x0)",
               "Verify: 0 (0x0)", "VSSCopy: 0 (0x0)", "HBOptions: 0 (0x0)", "PartRawCopy: 0 (0x0)",
               "DeleteFreeSpaces: 0 (0x0)", "DiskRawCopy: 0 (0x0)", "HddIncrementCopy: 1 (0x1)",
               "SaveDstIndexFile: 1 (0x1)", "", "[Target index]", "Filename: /idx"}});
       },
       true},
      {9, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {11, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {19, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {20, 676, [](Block& b, const Refs& r) { b.Put<uint64_t>(0, r.mbr); },
       [] { return DiskLines(0, "Mbr"); }, false},
      {26, 345,
       [&](Block& b, const Refs& r) {
         twoDisks(0, 164)(b, r);
         b.Put<uint8_t>(336, 0x21);
         b.Put<uint64_t>(328, 9);
       },
       [&] {
         return Cat({twoDiskLines(true),
                     {"[Parameters]", "SurfaceTest: 1 (0x1)", "Verify: 0 (0x0)", "VSSCopy: 0 (0x0)",
                      "HBOptions: 0 (0x0)", "DeleteFreeSpaces: 0 (0x0)", "bHddCopyMetaID: 0 (0x0)",
                      "Retain: 1 (0x1)", "NewSize: 9 (0x9)"}});
       },
       true},
      {27, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {29, 3110, diskInfo, nothing, false},
      {30, 6155,
       [&](Block& b, const Refs& r) {
         twoDisks(4, 168)(b, r);
         b.Put<uint64_t>(340, 77);
         b.Put<uint32_t>(5919, 1);
         b.Put<uint64_t>(5923, r.fat);
         b.Put<uint16_t>(5923 + 188, 0x21);
       },
       [&] {
         return Cat({twoDiskLines(true),
                     {"[Parameters]",
                      "NewStart: 0 (0x0)",
                      "NewSize: 77 (0x4D)",
                      "ResizeProportionaly: 0 (0x0)",
                      "SurfaceTest: 0 (0x0)",
                      "Verify: 0 (0x0)",
                      "DiskRawCopy: 0 (0x0)",
                      "VSSCopy: 0 (0x0)",
                      "HBOptions: 0 (0x0)",
                      "KeepLayout: 0 (0x0)",
                      "destinationAlignment: 0 (0x0)",
                      "destinationSectorsPerTrack: 0 (0x0)",
                      "destinationTracksPerCylinder: 0 (0x0)",
                      "partitionsNumber: 1 (0x1)",
                      "",
                      "[Source]",
                      "Partitions number: 1 (0x1)",
                      "",
                      "[Source 1]",
                      "Size: 77 (0x4D)",
                      "Autoresize: 1 (0x1)",
                      "SurfaceTest: 0 (0x0)",
                      "Verify: 0 (0x0)",
                      "PartRawCopy: 0 (0x0)",
                      "VSSCopy: 0 (0x0)",
                      "PartFilesCopy: 1 (0x1)",
                      ""},
                     PartLines(1)});
       },
       true},
      {32, 8621, twoDisks(0, 164), [&] { return twoDiskLines(true); }, true},
      {33, 345, twoDisks(0, 164), [&] { return twoDiskLines(false); }, true},
      {35, 168,
       [](Block& b, const Refs& r) {
         b.Put<uint32_t>(0, 1);
         b.Put<uint64_t>(4, r.gpt);
       },
       [] {
         return Cat({{"[Source]"}, DiskLines(1, "Gpt"), {""}});
       },
       true},
      {36, 168, [](Block& b, const Refs& r) { b.Put<uint64_t>(0, r.mbr); },
       [] {
         return Cat({{"[Source]"}, DiskLines(0, "Mbr"), {""}});
       },
       true},
      {130, 2589, [&](Block& b, const Refs& r) { partInfo(b, r); },
       [] {
         return Cat({{"[Source]"}, PartLines(0), {"", "[Parameters]", "VolumeLabel: DATA"}});
       },
       false},
      {145, 2589, partInfo, partInfoLines, false},
      {146, 2589, partInfo, partInfoLines, false},
      {147, 4337,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.ntfs);
         b.Put<uint8_t>(164, 1);
         b.Put<uint64_t>(165, r.fat);
         b.PutText(329, "/backups/a.zip");
         b.PutText(2007, "archive-secret");
         b.Put<uint8_t>(2264, 3);
         b.PutText(2265, "/src");
       },
       [] {
         return Cat(
             {PartBlock("[Source]", 0),
              {"[Target]"},
              PartLines(1),
              {"", "Archive path: /backups/a.zip", "", "[Parameters]", "CompressionLevel: 3 (0x3)",
               "Encrypted: 1 (0x1)", "FileCopySrcSubDir: /src", "FileCopyDstSubDir: "}});
       },
       false},
      {152, 8621,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.ntfs);
         b.Put<uint64_t>(164, r.fat);
         b.Put<uint64_t>(336, 64);
         b.Put<uint32_t>(344, (1u << 4) | (1u << 24));
       },
       [] {
         return Cat(
             {PartBlock("[Source]", 0),
              PartBlock("[Target]", 1),
              {"[Parameters]", "NewStart: 0 (0x0)", "Size: 64 (0x40)", "Autoresize: 0 (0x0)",
               "SurfaceTest: 0 (0x0)", "Verify: 0 (0x0)", "VSSCopy: 0 (0x0)", "HBOptions: 0 (0x0)",
               "PartRawCopy: 0 (0x0)", "Begin: 0 (0x0)", "KeepEncrypted: 1 (0x1)"}});
       },
       false},
      {167, 349,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(14, r.ntfs);
         b.Put<uint32_t>(4, 2);
         b.Put<uint8_t>(346, 7);
       },
       [] {
         return Cat({PartBlock("[Source]", 0),
                     {"[Parameters]", "Action: Mount partition", "Flags: 2 (0x2)",
                      std::string("Mount as: ") + getFTypeName(7), "Mount point: "}});
       },
       false},
      {175, 2589, partInfo, partInfoLines, false},
      {176, 2589, partInfo, partInfoLines, false},
      {177, 2589,
       [&](Block& b, const Refs& r) {
         partInfo(b, r);
         b.Put<uint8_t>(1186, 4);
         b.Put<uint32_t>(1170, 0x04030201);
       },
       [] {
         return Cat({{"[Source]"}, PartLines(0), {"", "[Parameters]", "SerialNumber: 04030201"}});
       },
       false},
      {178, 180,
       [](Block& b, const Refs&) {
         b.Put<uint64_t>(0, 10);
         b.Put<uint64_t>(8, 20);
       },
       [] {
         return L{"[Parameters]", "StartSector: 10 (0xA)", "EndSector: 20 (0x14)"};
       },
       false},
      {181, 2589, partInfo, partInfoLines, false},
      {182, 168,
       [](Block& b, const Refs& r) {
         b.Put<uint32_t>(0, 2);
         b.Put<uint64_t>(4, r.gpt);
       },
       [] {
         return Cat({{"[Source]"}, DiskLines(1, "Gpt"), {"", "[Parameters]", "Level: 2 (0x2)"}});
       },
       false, 3},
      {183, 2589,
       [&](Block& b, const Refs& r) {
         partInfo(b, r);
         b.Put<uint8_t>(1451, 0x27);
       },
       [] {
         return Cat({{"[Source]"}, PartLines(0), {"", "[Parameters]", "PartMbrType: 39 (0x27)"}});
       },
       false},
      {187, 186,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.fat);
         b.Put<uint32_t>(164, 255);
         b.Put<uint8_t>(185, 1);
       },
       [] {
         return Cat({PartBlock("[Target]", 1),
                     {"[Parameters]", "heads: 255 (0xFF)", "track size: 0 (0x0)",
                      "optimize: 0 (0x0)", "use warmlix: 0 (0x0)", "CheckFsPolicy: 0 (0x0)",
                      "RestartPolicy: 1 (0x1)", "logical sector align: 0 (0x0)"}});
       },
       false},
      {189, 2007,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.ntfs);
         b.PutText(329, "/tmp/dump");
       },
       [] {
         return Cat({PartBlock("[Target]", 0), {"[Target]", "Filename: /tmp/dump"}});
       },
       false},
      {192, 164, [](Block& b, const Refs& r) { b.Put<uint64_t>(0, r.ntfs); },
       [] { return PartBlock("[Source]", 0); }, false},
      {299, 337,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(4, r.ntfs);
         b.Put<uint64_t>(168, r.fat);
         b.PutText(336, "");
       },
       [] {
         return L{"[Parent]",
                  "DiskNumber: 0 (0x0)",
                  "DiskDynamic: 0 (0x0)",
                  "DiskRetained: 0 (0x0)",
                  "DiskVirtual: 0 (0x0)",
                  "DiskType: Mbr",
                  "PartitionNumber: 0 (0x0)",
                  "Primary: 1 (0x1)",
                  "Mount point: ",
                  "",
                  "[Child]",
                  "DiskNumber: 0 (0x0)",
                  "PartitionNumber: 1 (0x1)",
                  "Primary: 1 (0x1)",
                  "Mount point: ",
                  "",
                  "DIRECTORY: "};
       },
       false},
      {303, 172,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint8_t>(8, 3);
       },
       [] {
         return Cat(
             {{"[Source]"}, DiskLines(1, "Gpt"), {"", "[Parameters]", "PrimaryNumber: 3 (0x3)"}});
       },
       false},
      {304, 226,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.ntfs);
         b.Put<uint16_t>(172, 'E');
         b.Put<uint64_t>(174, 8);
         b.Put<uint32_t>(218, 2);  // exclude masks "a\0"
         b.Put<uint32_t>(214, 2);  // split masks "b\0"
         b.PutText(222, std::string("a\0b\0", 4));
       },
       [] {
         return Cat({PartBlock("[Source]", 0),
                     {"[Parameters]", "NewSize: 8 (0x8)", "Child Letter: E", "", "[Split masks]",
                      "b", "", "[Exclude masks]", "a"}});
       },
       false, 222},
      {327, 168,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.ntfs);
         b.Put<uint8_t>(164, 2);
       },
       [] {
         return Cat({PartBlock("[Target]", 0),
                     {"[Parameters]", "fix errors: 0 (0x0)", "check for bad: 1 (0x1)"}});
       },
       false},
      {332, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {340, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {341, 165,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint8_t>(164, 2);
       },
       [] {
         return Cat({DiskLines(1, "Gpt"), {"PrimariesNumber: 2 (0x2)"}});
       },
       false},
      {342, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {346, 176,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint32_t>(164, 1);
         b.Put<uint64_t>(168, 1u << 30);
       },
       [] {
         return Cat({{"[Target]"},
                     DiskLines(1, "Gpt"),
                     {"", "[Parameters]", "Keep mac: 1 (0x1)",
                      "Windows partition size: 1073741824 (0x40000000)"}});
       },
       false},
      {513, 188,
       [](Block& b, const Refs& r) {
         b.Put<uint16_t>(0, 0x8);
         b.Put<uint64_t>(4, 4096);
         b.Put<uint64_t>(12, 2048);
         b.Put<uint64_t>(20, r.fat);
       },
       [] {
         return Cat({PartBlock("[Source]", 1),
                     {"[Parameters]", "NewStart: 4096 (0x1000)", "NewSize: 2048 (0x800)",
                      "SurfaceTest: 0 (0x0)", "MoveLeft: 1 (0x1)", "MoveRight: 0 (0x0)",
                      "Autoresize: 0 (0x0)"}});
       },
       false},
      {515, 6455,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.fat);
         b.Put<uint64_t>(172, 100);
         b.Put<uint64_t>(180, 200);
         b.Put<uint8_t>(188, 0x02 | 0x08);  // primary; backup kist without boot: no boot target
       },
       [] {
         L l{"[Target]"};
         L p = PartLines(1);
         p.pop_back();  // no mount point line
         return Cat(
             {l,
              p,
              {"", "[Parameters]", "Start: 100 (0x64)", "Size: 200 (0xC8)",
               "Create extended: 0 (0x0)", "Create primary: 1 (0x1)", "Create logical: 0 (0x0)",
               "Create backup kist: 1 (0x1)", "Create bootable backup kist: 0 (0x0)",
               "Auto resize extended: 0 (0x0)", "Create as is: 0 (0x0)"}});
       },
       false},
      {516, 6310,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.fat);
         b.Put<uint8_t>(164, 1);
         b.Put<uint8_t>(168, 7);
         b.PutText(225, "NEW");
         b.Put<uint32_t>(169, 4096);
       },
       [] {
         return Cat({PartBlock("[Source]", 1),
                     {"[Parameters]", "SurfaceTest: 1 (0x1)",
                      std::string("Format as: ") + getFTypeName(7), "VolumeLabel: NEW",
                      "ClusterSize: 4096 (0x1000)", "BootSize: 0 (0x0)", "RootSize: 0 (0x0)"}});
       },
       false},
      {519, 172,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(156, r.ntfs);
         b.Put<uint32_t>(164, 0x40 | 0x100 | 0x4);
       },
       [] {
         return Cat(
             {PartBlock("[Target]", 0),
              {"[Parameters]", "Only analyze: 0 (0x0)", "Use old NTFS defragmentation: 0 (0x0)",
               "Skip content of pagefile and hiberfil: 0 (0x0)", "Put directories: first",
               "Sort by modification time: last", "Sort by size: asis"}});
       },
       false},
      {521, 192,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.fat);
         b.Put<uint8_t>(172, 7);
         b.Put<uint32_t>(185, 3);
         b.PutText(189, std::string("*.x\0", 3));
       },
       [] {
         return Cat({PartBlock("[Source]", 1),
                     {"[Parameters]", std::string("Convert to: ") + getFTypeName(7),
                      "ClusterSize: 0 (0x0)", "", "[Exclude masks]", "*.x"}});
       },
       false, 189},
      {523, 2589, partInfo, partInfoLines, false},
      {525, 200,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint32_t>(164, 2);
         b.Put<uint64_t>(168, 1);
         b.Put<uint64_t>(176, 2);
         b.Put<uint64_t>(184, 3);
         b.Put<uint64_t>(192, 4);
       },
       [] {
         return Cat({{"[Target]"},
                     DiskLines(1, "Gpt"),
                     {"", "[Parameters]", "Extents number: 2 (0x2)", "", "[Extent 1]",
                      "Extent start: 1 (0x1)", "Extent size: 2 (0x2)", "", "[Extent 2]",
                      "Extent start: 3 (0x3)", "Extent size: 4 (0x4)"}});
       },
       false, 183},
      {537, 168,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(156, r.ntfs);
         b.Put<uint8_t>(164, 2);
       },
       [] {
         return Cat({PartBlock("[Source]", 0),
                     {"[Parameters]", "Move records to head: 0 (0x0)", "Truncate MFT: 1 (0x1)"}});
       },
       false},
      {539, 3110, diskInfo, [] { return DiskLines(0, "Mbr"); }, false},
      {540, 3110, diskInfo, nothing, false},
      {542, 210,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint32_t>(164, 3);
         b.Put<uint32_t>(170, 1);
         b.Put<uint32_t>(186, 1);
       },
       [] {
         return Cat({{"[Source]"},
                     DiskLines(1, "Gpt"),
                     {"", "WipeMethodNumber: 3 (0x3)", "Verify: 0 (0x0)", "WipeAllSectors: 1 (0x1)",
                      "Write wipe sign: 1 (0x1)"}});
       },
       false},
      {269, 203,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint32_t>(164, 2);
         b.Put<uint8_t>(168, 2);
         b.Put<uint8_t>(169, 0xA1);
         b.Put<uint8_t>(170, 0xB2);
         b.Put<uint8_t>(173, 3);
         b.Put<uint8_t>(174, 1);
         b.Put<uint8_t>(177, 100);
         b.Put<uint8_t>(178, 0x02);
         b.Put<uint32_t>(179, 1);
       },
       [] {
         return Cat(
             {{"[Source]"},
              DiskLines(1, "Gpt"),
              {"", "[Parameters]", "Group passes: 2 (0x2)", "Sets in group: 2 (0x2)", "Mask 0: A1",
               "Pass 0: 3 (0x3)", "Mask 1: B2", "Pass 1: 1 (0x1)", "Verify: 100 (0x64)",
               "WipeAllSectors: 1 (0x1)", "Write wipe sign: 1 (0x1)"}});
       },
       false},
      {544, 204,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.ntfs);
         b.Put<uint64_t>(188, 1u << 29);
         b.Put<uint32_t>(200, 1);
       },
       [] {
         return Cat({PartBlock("[Source]", 0),
                     {"[Parameters]", "NewSize: 536870912 (0x20000000)",
                      "ResizeOnlyLeftPartition: 1 (0x1)"}});
       },
       false},
      {546, 212,
       [](Block& b, const Refs& r) {
         b.Put<uint32_t>(0, 210);
         b.Put<uint64_t>(160, r.ntfs);
         b.PutText(168, "{GUID}");
         b.PutText(207, "abc");
       },
       [] {
         return Cat({PartBlock("[Target]", 0), {"[Parameters]", "Guid: {GUID}", "DirName: abc"}});
       },
       false, 207},
      {548, 3891,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint8_t>(164, 5);
         b.PutText(165 + 165, "/base");
         b.PutText(2008 + 165, "/data");
       },
       [] {
         return Cat({{"[Source]"},
                     DiskLines(1, "Gpt"),
                     {"[Parameters]", "CompressionLevel: 5 (0x5)", "", "[Base file info]",
                      "Filename: /base", "", "[Data dir info]", "Filename: /data"}});
       },
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    Block full(c.length);
    c.fill(full, r);
    EXPECT_EQ(man_->LogAction(c.code, full.data(), full.length(), 0, 0), JRV_OK);
    EXPECT_EQ(Joined(Sections()), Joined(c.lines()));

    // The short block: the lines of the code are left out, and with a lock
    // error to report the entry ends without it only where the code ends
    // the call.
    Block cut(c.shortLength ? c.shortLength : c.length - 1);
    std::memcpy(cut.data(), full.data(), cut.length());
    EXPECT_EQ(man_->LogAction(c.code, cut.data(), cut.length(), JRV_E_RESTART_NEEDED, 0), kShort);
    const L expected = c.endsCall ? L{}
                                  : L{"", "[Result]", "Error: 69643 (0x1100B)",
                                      "Restart is needed for operations completion"};
    EXPECT_EQ(Joined(Sections()), Joined(expected));
  }
}

// Codes without parameter lines write only the frame, whatever the block.
TEST_F(ActionLog, CodesWithoutLinesWriteTheFrameOnly) {
  for (int32_t code : {25, 291, 334, 281, 343}) {
    SCOPED_TRACE(code);
    Block b(4);
    EXPECT_EQ(man_->LogAction(code, b.data(), b.length(), 0, 0), JRV_OK);
    EXPECT_TRUE(Sections().empty());
  }
}

// The adaptations to new hardware (355) and to a virtual machine (356):
// the target, then the custom drivers or the virtual machine's target.
// The block's length is not checked; a list stops at the block's end.
TEST_F(ActionLog, TheAdaptationsShowTheirTargetAndWhatTheyAreGiven) {
  const Refs r{HandleOf(mbr_), HandleOf(gpt_), HandleOf(ntfs_), HandleOf(fat_)};
  // Two pairs, then the list's end.
  const std::string pairs = std::string("PCI\\DEV_A\0/x/a.xml\0PCI\\DEV_B\0/x/b.xml\0\0", 38);
  const struct {
    const char* name;
    int32_t code;
    uint32_t length;
    uint64_t object;
    uint32_t target;
    uint8_t custom;
    std::string list;
    L lines;
  } cases[] = {
      {"virtual, on a partition", 356, 1399, r.ntfs, 0x80, 0, "",
       Cat({{"[Target]"},
            PartLines(0),
            {"", "[Parameters]", "Format: Oracle VirtualBox", "Code: 128 (0x80)"}})},
      {"virtual, an unknown target", 356, 1399, r.mbr, 0x3, 0, "",
       Cat({{"[Target]"}, DiskLines(0, "Mbr"), {"", "[Parameters]", "Format: ", "Code: 3 (0x3)"}})},
      {"physical with custom drivers", 355, 1399 + 40, r.mbr, 0, 1, pairs,
       Cat({{"[Target]"},
            DiskLines(0, "Mbr"),
            {"", "[Devices]", "DevID: PCI\\DEV_A", "Path : /x/a.xml", "", "DevID: PCI\\DEV_B",
             "Path : /x/b.xml"}})},
      {"physical, the list not given", 355, 1399 + 40, r.mbr, 0, 0, pairs,
       Cat({{"[Target]"}, DiskLines(0, "Mbr")})},
      {"physical, the block ends in the second pair", 355, 1398 + 24, r.mbr, 0, 1, pairs,
       Cat({{"[Target]"},
            DiskLines(0, "Mbr"),
            {"", "[Devices]", "DevID: PCI\\DEV_A", "Path : /x/a.xml"}})},
      {"a handle that names nothing", 355, 1399, 0xFFFFFFF0u, 0, 0, "", L{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block b(c.length);
    b.Put<uint64_t>(0, c.object);
    b.Put<uint32_t>(164, c.target);
    b.Put<uint8_t>(1397, c.custom);
    b.PutText(1398, c.list.substr(0, c.length - 1398));
    EXPECT_EQ(man_->LogAction(c.code, b.data(), b.length(), 0, 0), JRV_OK);
    EXPECT_EQ(Joined(Sections()), Joined(c.lines));
  }
}

// The virtual-drive actions and the machine configuration: where the
// drive lies, what it is (only on the real disks, or for a new drive
// without a parent), and the machine's devices. A block of another length
// writes no lines; a count that outruns its block stops at the block's end.
TEST_F(ActionLog, TheVirtualDriveActionsShowTheirDrivesAndMachine) {
  const Refs r{HandleOf(mbr_), HandleOf(gpt_), HandleOf(ntfs_), HandleOf(fat_)};
  // A file location (kind 1) at `at`, on a partition when one is given.
  auto file = [](Block& b, uint32_t at, const std::string& path, uint64_t part = 0) {
    b.Put<uint32_t>(at, 1);
    if (part) {
      b.Put<uint8_t>(at + 4, 1);
      b.Put<uint64_t>(at + 5, part);
    }
    b.PutText(at + 169, path);
  };
  auto guid = [](Block& b, uint32_t at) {
    for (uint8_t i = 0; i < 16; ++i) b.Put<uint8_t>(at + i, static_cast<uint8_t>(i + 1));
  };
  const std::string kGuid = "Guid: 04030201-0605-0807-090A-0B0C0D0E0F10";
  // A create with a parent: the drive on an ESX host, a VMDK of a SCSI
  // adapter.
  auto create = [&](Block& b, const Refs&) {
    b.Put<uint32_t>(0, 2);
    b.Put<uint32_t>(265, 3);
    b.Put<uint32_t>(269, 0xF);
    guid(b, 273);
    b.Put<uint32_t>(297, 8);
    b.Put<uint32_t>(301, 2);
    file(b, 1214, "/vd/base.vmdk");
    b.Put<uint32_t>(3069, 2);
    b.PutText(3073, "esx1");
    b.PutText(3069 + 906, "[ds] a.vmdk");
  };
  const L createdWhere = {"Action type: Create",
                          "",
                          "Drive location:",
                          "Type: esx",
                          "Connection",
                          "Server name: esx1",
                          "Disk: [ds] a.vmdk",
                          "",
                          "Parent drive location:",
                          "Type: path",
                          "File path: /vd/base.vmdk"};
  struct DriveCase {
    const char* name;
    int32_t code;
    uint32_t length;
    bool recorded;
    std::function<void(Block&, const Refs&)> fill;
    L lines;
  };
  const DriveCase cases[] = {
      {"open a file-backed drive",
       350,
       4924,
       false,
       [&](Block& b, const Refs& r) {
         b.Put<uint32_t>(0, 1);
         b.Put<uint32_t>(265, 8);
         b.Put<uint32_t>(269, 0x101);
         guid(b, 273);
         b.Put<uint64_t>(658, 1000);
         b.Put<uint64_t>(666, 3000);
         b.Put<uint64_t>(674, 2000);
         file(b, 3069, "/vd/a.vhdx");
         b.Put<uint64_t>(4916, r.mbr);
       },
       {"Action type: Open", "", "Drive location:", "Type: path", "File path: /vd/a.vhdx",
        "Disk number: 0 (0x0)", "", "Drive info:", "Vendor: 8 (0x8)", kGuid, "- VHDX",
        "Attributes: 257 (0x101)", "- Microsoft Hyper-V image", "- preallocated",
        "Size: 1000 (0x3E8)", "", "Drive file(s):", "Total size: 2000 (0x7D0)",
        "Size limit: 3000 (0xBB8)"}},
      {"create with a parent, recorded", 350, 4924, true, create, createdWhere},
      {"create with a parent, applied", 350, 4924, false, create,
       Cat({createdWhere,
            {"", "Drive info:", "Vendor: 3 (0x3)", kGuid, "- VMDK", "Attributes: 15 (0xF)",
             "- ESX server image (preallocated)", "- splitted", "- read only", "Adapter: 8 (0x8)",
             "Subtype: 2 (0x2)", "- SCSI LSILOGIC", "Size: 0 (0x0)"}})},
      {"disconnect a disk", 351, 2019, false,
       [](Block& b, const Refs& r) { b.Put<uint64_t>(0, r.gpt); }, DiskLines(1, "Gpt")},
      {"disconnect by reference",
       351,
       2019,
       false,
       [](Block& b, const Refs& r) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint32_t>(164, 4);
         b.PutText(168, "qrm://x");
         b.Put<uint32_t>(164 + 268, 5);
       },
       {"Drive location:", "Type: qrm", "Ref: qrm://x", "Flags: 5 (0x5)"}},
      {"connect two, the second empty",
       352,
       265 + 2 * 1855,
       false,
       [&](Block& b, const Refs&) {
         b.Put<uint32_t>(0, 1);
         b.Put<uint32_t>(261, 2);
         file(b, 265, "/a.vhd");
       },
       {"Flags: 1 (0x1)", "Disks number: 2 (0x2)", "", "Drive location:", "Type: path",
        "File path: /a.vhd"}},
      {"delete a flat drive on a partition", 354, 2113, false,
       [&](Block& b, const Refs& r) {
         b.Put<uint8_t>(0, 1);
         file(b, 258, "/d.vhd", r.ntfs);
       },
       Cat({{"Drive location:", "Type: path", "Partition"},
            PartBlock("[Target]", 0),
            {"File path: /d.vhd", "Delete as flat"}})},
      {"copy",
       362,
       4228,
       false,
       [&](Block& b, const Refs&) {
         b.Put<uint32_t>(0, 3);
         file(b, 518, "/s.vhd");
         b.Put<uint32_t>(2373, 9);
       },
       {"Source drive location:", "Type: path", "File path: /s.vhd", "",
        "Target drive location:", "Type: unknown", "Flags: 3 (0x3)"}},
      {"convert", 363, 16, false, [](Block&, const Refs&) {}, {}},
      {"merge",
       368,
       3975,
       false,
       [&](Block& b, const Refs&) {
         b.Put<uint32_t>(0, 1);
         b.Put<uint32_t>(261, 2);
         file(b, 265, "/m.vhd");
       },
       {"Drive location:", "Type: path", "File path: /m.vhd", "Flags: 1 (0x1)", "Level: 2 (0x2)"}},
      {"make bootable with an index file",
       369,
       3698,
       false,
       [&](Block& b, const Refs&) {
         file(b, 0, "/b.vhd");
         b.PutText(1855 + 165, "/idx");
       },
       {"Drive location:", "Type: path", "File path: /b.vhd", "", "[Source index]",
        "Filename: /idx"}},
      {"make bootable without one",
       369,
       3698,
       false,
       [&](Block& b, const Refs&) { file(b, 0, "/b.vhd"); },
       {"Drive location:", "Type: path", "File path: /b.vhd"}},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBaseObj::m_writeEnable = c.recorded ? 0 : 1;
    Block b(c.length);
    c.fill(b, r);
    EXPECT_EQ(man_->LogAction(c.code, b.data(), b.length(), 0, 0), JRV_OK);
    L lines;
    std::istringstream in(Text());
    bool after = false, inOperation = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("__________", 0) == 0) {
        lines.clear();
        after = inOperation = false;
        continue;
      }
      if (line.rfind(">> ", 0) == 0) line.erase(0, 3);
      if (after) lines.push_back(line);
      if (line == "[Operation]") inOperation = true;
      if (inOperation && line.empty()) inOperation = false, after = true;
    }
    EXPECT_EQ(Joined(lines), Joined(c.lines));
    if (c.code == 363) continue;
    // One byte short of the minimum (or, for the exact lengths, one too
    // many): no lines.
    const std::map<int32_t, uint32_t> wrong = {{350, 4925}, {351, 2020}, {352, 2119}, {354, 2112},
                                               {362, 4227}, {368, 3974}, {369, 3697}};
    Block other(wrong.at(c.code));
    std::memcpy(other.data(), b.data(), std::min(b.length(), other.length()));
    EXPECT_EQ(man_->LogAction(c.code, other.data(), other.length(), 0, 0), kShort);
    EXPECT_TRUE(Sections().empty()) << Joined(Sections());
  }
  CBaseObj::m_writeEnable = 1;

  // The machine: no name, an image disk and a processor; its target has
  // no name table and writes an empty text.
  constexpr uint32_t kM = 1863, kDevices = kM + 28, kStrings = kDevices + 2 * 44;
  Block vm(kStrings + 15);
  vm.Put<uint32_t>(0, 0x2);
  vm.Put<uint32_t>(4, 1);
  vm.Put<uint32_t>(8, 2);
  vm.Put<uint32_t>(12, 3);
  vm.Put<uint32_t>(16, kM);
  vm.Put<uint8_t>(20, 1);
  vm.Put<uint64_t>(21, 0xFFFFFFF0u);
  vm.PutText(185, "/vm");
  vm.Put<uint32_t>(kM, 0x4);
  vm.Put<uint32_t>(kM + 4, 0x2);
  vm.Put<uint32_t>(kM + 8, 2);
  vm.Put<uint32_t>(kM + 12, 0);
  vm.Put<uint32_t>(kM + 20, kStrings - kDevices);
  vm.Put<uint32_t>(kM + 24, 0xFFFFFFFF);
  vm.Put<uint32_t>(kDevices, 0x80);
  vm.Put<uint32_t>(kDevices + 8, 0xFFFFFFFF);
  vm.Put<uint32_t>(kDevices + 12, 4);
  vm.Put<uint32_t>(kDevices + 16, 1);
  vm.Put<uint64_t>(kDevices + 20, 4096);
  guid(vm, kDevices + 28);
  vm.Put<uint32_t>(kDevices + 44, 1);
  vm.Put<uint32_t>(kDevices + 44 + 12, 2);
  vm.Put<uint32_t>(kStrings, 2);
  vm.PutText(kStrings + 4, "aa");
  vm.Put<uint32_t>(kStrings + 6, 5);
  vm.PutText(kStrings + 10, "b.vhd");
  auto text = [](P2vLogTxtKind kind, uint32_t id, uint32_t sub = 0) {
    return std::string(P2V_GetLogTxt(kind, id, sub));
  };
  const L machine = {"Target: ",
                     "Application code: 1 (0x1)",
                     "Version code: 2 (0x2)",
                     "Format: " + text(P2vLogTxtKind::format, 3),
                     "OMVL partition: 1 (0x1)",
                     "Unable retrieve partition information",
                     "File path: /vm",
                     "Virtual machine",
                     "Name: <none>",
                     "Operating system: " + text(P2vLogTxtKind::os, 4),
                     "Boot mode: Bios",
                     "",
                     "Device 00",
                     "Type: " + text(P2vLogTxtKind::deviceType, 0x80),
                     "Subtype: " + text(P2vLogTxtKind::deviceSubtype, 0x80, 0),
                     "Vendor: VHD",
                     "Capacity: 4096 (0x1000)",
                     kGuid,
                     "File: b.vhd",
                     "",
                     "Device 01",
                     "Type: " + text(P2vLogTxtKind::deviceType, 1),
                     "Subtype: " + text(P2vLogTxtKind::deviceSubtype, 1, 0),
                     "Number: 2 (0x2)",
                     "Parent index: 0 (0x0)"};
  EXPECT_EQ(man_->LogAction(358, vm.data(), vm.length(), 0, 0), JRV_OK);
  EXPECT_EQ(Joined(Sections()), Joined(machine));

  // Counts past the block: the devices and drives that fit, then the
  // block is reported cut.
  vm.Put<uint32_t>(kM + 8, 3);
  EXPECT_EQ(man_->LogAction(358, vm.data(), vm.length(), 0, 0), kShort);
  EXPECT_EQ(Joined(Sections()), Joined(machine));
  Block drives(265 + 2 * 1855);
  drives.Put<uint32_t>(261, 0xFFFFFFFF);
  file(drives, 265 + 1855, "/z.vhd");
  EXPECT_EQ(man_->LogAction(352, drives.data(), drives.length(), 0, 0), kShort);
  EXPECT_EQ(Joined(Sections()), Joined({"Flags: 0 (0x0)", "Disks number: 4294967295 (0xFFFFFFFF)",
                                        "", "Drive location:", "Type: path", "File path: /z.vhd"}));
}

// Lists whose count or stated length reaches past the block: the entry
// stops at the block's end and says so.
TEST_F(ActionLog, ListsLongerThanTheirBlockStopAtItsEnd) {
  const Refs r{HandleOf(mbr_), HandleOf(gpt_), HandleOf(ntfs_), HandleOf(fat_)};
  struct Overrun {
    int32_t code;
    uint32_t length;
    std::function<void(Block&)> fill;
    const char* lastLine;
  };
  const Overrun cases[] = {
      {35, 168,
       [&](Block& b) {
         b.Put<uint32_t>(0, 1000);
         b.Put<uint64_t>(4, r.mbr);
       },
       ""},
      {525, 184,
       [&](Block& b) {
         b.Put<uint64_t>(0, r.gpt);
         b.Put<uint32_t>(164, 0xFFFFFFFF);
       },
       "Extent size: 0 (0x0)"},
      {30, 6155,
       [&](Block& b) {
         b.Put<uint64_t>(4, r.mbr);
         b.Put<uint64_t>(168, r.gpt);
         b.Put<uint32_t>(5919, 50);
       },
       "[Source 1]"},
      {546, 208,
       [&](Block& b) {
         b.Put<uint32_t>(0, 0xFFFFFFFF);
         b.Put<uint64_t>(160, r.ntfs);
         b.Put<uint8_t>(207, 'x');
       },
       "DirName: x"},
      {152, 8621,
       [&](Block& b) {
         b.Put<uint64_t>(0, r.ntfs);
         b.Put<uint64_t>(164, r.fat);
         b.Put<uint32_t>(8616, 0x7FFFFFFF);
         b.Put<uint8_t>(8620, 'm');
       },
       "m"},
      {299, 337,
       [&](Block& b) {
         b.Put<uint64_t>(4, r.ntfs);
         b.Put<uint64_t>(168, r.fat);
         b.Put<uint32_t>(332, 5000);
       },
       "DIRECTORY: "},
  };
  for (const Overrun& c : cases) {
    SCOPED_TRACE(c.code);
    Block b(c.length);
    c.fill(b);
    const JRV_STATUS rc = man_->LogAction(c.code, b.data(), b.length(), 0, 0);
    const L lines = Sections();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.lastLine);
    if (c.code != 152) {
      EXPECT_EQ(rc, kShort);
    }
  }
}

TEST_F(ActionLog, TheFrameAroundAnActionAndItsResult) {
  Block b(204);
  b.Put<uint64_t>(0, HandleOf(ntfs_));
  b.Put<uint64_t>(188, 4096);
  ASSERT_EQ(man_->LogAction(544, b.data(), b.length(), 0, 0), JRV_OK);
  ASSERT_EQ(man_->LogAction(544, nullptr, 0, JRV_E_BROKEN_BY_USER, 1), JRV_OK);
  ASSERT_EQ(man_->LogAction(544, nullptr, 0, 0, 1), JRV_OK);
  const std::string text =
      vxtest::TextPattern(R"(\d\d\.\d\d\.\d+ \d\d:\d\d:\d\d)").Replace(Text(), "TIME");
  EXPECT_EQ(text,
            std::string(58, '_') + "TIME\n" +
                "[Environment]\nOS Version: Mac OS X\n\n[Operation]\nRedistribute partitions\n"
                "Code: 544 (0x220)\nVirtual: 0 (0x0)\n\n" +
                Joined(PartBlock("[Source]", 0)) +
                "[Parameters]\nNewSize: 4096 (0x1000)\nResizeOnlyLeftPartition: 0 (0x0)\n"
                "\n[Result]\nError: 65681 (0x10091)\nAborted by user\n"
                "\n[Result]\nError: 0 (0x0)\n");
}

// The restart check's entry: the lock error is shown in the operation
// section and closes the entry with its own result.
TEST_F(ActionLog, ALockErrorShowsCheckLockAndItsResult) {
  Block b(168);
  b.Put<uint64_t>(0, HandleOf(ntfs_));
  ASSERT_EQ(man_->LogAction(327, b.data(), b.length(), JRV_E_RESTART_NEEDED, 0), JRV_OK);
  const std::string text = Text();
  EXPECT_NE(text.find("Virtual: 0 (0x0)\nCheckLock: 1 (0x1)\n\n[Target]\n"), std::string::npos);
  const std::string tail =
      "check for bad: 0 (0x0)\n\n[Result]\nError: 69643 (0x1100B)\n"
      "Restart is needed for operations completion\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A step records with ">> " and "Virtual" set; the break line has no prefix.
TEST_F(ActionLog, ARecordedActionIsMarkedVirtual) {
  CBaseObj::m_writeEnable = 0;
  Block b(168);
  b.Put<uint64_t>(0, HandleOf(ntfs_));
  ASSERT_EQ(man_->LogAction(327, b.data(), b.length(), 0, 0), JRV_OK);
  ASSERT_EQ(man_->LogAction(327, nullptr, 0, 0, 1), JRV_OK);
  std::istringstream in(Text());
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind(std::string(58, '_'), 0), 0u);
  int lines = 0;
  bool virtualSeen = false;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_EQ(line.rfind(">> ", 0), 0u) << line;
    virtualSeen |= line == ">> Virtual: 1 (0x1)";
  }
  EXPECT_TRUE(virtualSeen);
  EXPECT_GT(lines, 20);
  // The prefix does not outlive the entry.
  EXPECT_STREQ(log_->Prefix(), "");
}

// The boot manager's install and the recovery resource's install: the
// objects their blocks name and their parameters; a recovery block of any
// other length and the other boot and recovery codes write the frame only.
TEST_F(ActionLog, TheBootManagerAndRecoveryInstallsWriteTheirLines) {
  struct BootCase {
    const char* name;
    int32_t code;
    uint32_t length;
    std::function<void(Block&)> fill;
    L lines;
  };
  const uint64_t ntfs = HandleOf(ntfs_), fat = HandleOf(fat_), mbr = HandleOf(mbr_);
  const L params{"[Parameters]", "useAltPrms: 0 (0x0)"};
  const BootCase cases[] = {
      {"install with target and every parameter", 770, 2110,
       [&](Block& b) {
         b.Put<uint8_t>(0, 1);
         b.Put<uint64_t>(1, ntfs);
         b.Put<uint64_t>(1843, fat);
         b.Put<uint64_t>(2007, mbr);
         b.Put<uint32_t>(2015, 1);
         b.Put<uint16_t>(2019, 7);
         b.Put<uint16_t>(2021, 2);
         b.Put<uint8_t>(2023, 0x44);
         b.PutText(2024, "F10: recovery");
         b.Put<uint16_t>(2104, 0x20);
         b.Put<uint32_t>(2106, 1);
       },
       Cat({PartBlock("[Source]", 0),
            PartBlock("[Target]", 1),
            {"[Parameters]", "useAltPrms: 1 (0x1)", "AltSec: 7 (0x7)", "AltShift: 2 (0x2)",
             "AltKey: 68 (0x44)", "AltMes: F10: recovery", "Flags: 32 (0x20)", "Flags: 1 (0x1)"}})},
      {"install with neither target nor disk", 770, 2110,
       [&](Block& b) { b.Put<uint64_t>(1, ntfs); }, Cat({PartBlock("[Source]", 0), params})},
      {"install onto a disk without target", 770, 2110,
       [&](Block& b) {
         b.Put<uint64_t>(1, ntfs);
         b.Put<uint32_t>(2007, static_cast<uint32_t>(mbr));
       },
       Cat({PartBlock("[Source]", 0), {"[Target]"}, DiskLines(0, "Mbr"), {""}, params})},
      {"install from the host", 770, 2110, [&](Block& b) { b.Put<uint64_t>(1843, fat); }, {}},
      {"recovery resource from the host to the default place",
       780,
       5824,
       [](Block& b) {
         b.Put<uint32_t>(4, 4);
         b.PutText(177, "/isos/re.iso");
       },
       {"[Parameters]", "OS: 4 (0x4)", "[Source]", "/isos/re.iso", "[Target]",
        "Default ZVR location"}},
      {"recovery resource between partitions", 780, 5824,
       [&](Block& b) {
         b.Put<uint32_t>(4, 1);
         b.Put<uint8_t>(12, 1);
         b.Put<uint64_t>(13, ntfs);
         b.Put<uint8_t>(1855, 1);
         b.Put<uint64_t>(1856, fat);
       },
       Cat({{"[Parameters]", "OS: 1 (0x1)"}, PartBlock("[Source]", 0), PartBlock("[Target]", 1)})},
      {"recovery resource, no source, target gone",
       780,
       5824,
       [](Block& b) {
         b.Put<uint8_t>(1855, 1);
         b.Put<uint64_t>(1856, 0xDEAD);
       },
       {"[Parameters]", "OS: 0 (0x0)"}},
      {"recovery block one byte short", 780, 5823, [](Block& b) { b.Put<uint32_t>(4, 4); }, {}},
      {"recovery block one byte long", 780, 5825, [](Block& b) { b.Put<uint32_t>(4, 4); }, {}},
      {"removal", 771, 2110, [&](Block& b) { b.Put<uint64_t>(2007, mbr); }, {}},
      {"recovery files installed", 777, 5824, [](Block& b) { b.Put<uint32_t>(4, 4); }, {}},
      {"boot manager configured", 779, 5824, [](Block& b) { b.Put<uint32_t>(4, 4); }, {}},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.name);
    Block b(c.length);
    c.fill(b);
    man_->LogAction(c.code, b.data(), b.length(), 0, 0);
    EXPECT_EQ(Joined(Sections()), Joined(c.lines));
  }
}

// A replayed action names its objects by identifier only; the lines are
// those of the handle.
TEST_F(ActionLog, AnObjectGivenByItsIdentifierShowsTheSameLines) {
  Block byHandle(204), byId(204);
  byHandle.Put<uint64_t>(0, HandleOf(fat_));
  ObjID_tag id{};
  ASSERT_EQ(CStubManBase::GetObjID(fat_, &id), JRV_OK);
  byId.Put<ObjID_tag>(8, id);
  ASSERT_EQ(man_->LogAction(544, byHandle.data(), byHandle.length(), 0, 0), JRV_OK);
  const L viaHandle = Sections();
  ASSERT_EQ(man_->LogAction(544, byId.data(), byId.length(), 0, 0), JRV_OK);
  EXPECT_EQ(Sections(), viaHandle);
  EXPECT_EQ(viaHandle.front(), "[Source]");
}

TEST_F(ActionLog, NothingIsWrittenForDryRunsOtherCodesOrAMissingBlock) {
  Block b(204);
  b.Put<uint64_t>(0, HandleOf(ntfs_));
  CStubMan::m_DoActionLog = 0;
  EXPECT_EQ(man_->LogAction(544, b.data(), b.length(), 0, 0), JRV_OK);
  EXPECT_EQ(man_->LogAction(544, nullptr, 0, 0, 1), JRV_OK);
  CStubMan::m_DoActionLog = 1;
  Block info(3110);
  EXPECT_EQ(man_->LogAction(17, info.data(), info.length(), 0, 0), JRV_OK);
  EXPECT_EQ(man_->LogAction(17, nullptr, 0, 0, 1), JRV_OK);
  EXPECT_EQ(man_->LogAction(544, nullptr, 0, 0, 0), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Text(), "");
}

// The dispatcher writes the entries around the action; a dry-run switch
// keeps the same call out of the log.
TEST_F(ActionLog, TheDispatcherLogsBeforeAndAfterEachPhysicalAction) {
  Block b(168);
  b.Put<uint64_t>(0, HandleOf(ntfs_));
  const JRV_STATUS rc = man_->ActCodes(327, b.data(), b.length());
  const std::string text = Text();
  EXPECT_NE(text.find("Check file system integrity\nCode: 327 (0x147)"), std::string::npos);
  EXPECT_NE(text.find("[Result]\nError: " + std::to_string(rc)), std::string::npos);
  CStubMan::m_DoActionLog = 0;
  man_->ActCodes(327, b.data(), b.length());
  EXPECT_EQ(Text(), text);
}

// What reaches the file: never a password or a credential record, even
// when the block carries them; a location's password is masked.
TEST_F(ActionLog, SecretsOfTheBlockNeverReachTheFile) {
  Block zip(4337);
  zip.Put<uint64_t>(0, HandleOf(ntfs_));
  zip.PutText(329, "ftp://bob:hunter2@example.org/a.zip");
  zip.PutText(2007, "zip-password");
  zip.PutText(164 + 1189 + 1, "share-user");
  zip.PutText(164 + 1189 + 278, "share-password");
  ASSERT_EQ(man_->LogAction(147, zip.data(), zip.length(), 0, 0), JRV_OK);
  const std::string text = Text();
  EXPECT_NE(text.find("Archive path: ftp://bob:********@example.org/a.zip"), std::string::npos);
  for (const char* secret : {"hunter2", "zip-password", "share-user", "share-password"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// The file is our own regular file in the logs folder: created 0600, and
// a link planted under its name is neither followed nor replaced.
TEST_F(ActionLog, TheFileIsPrivateAndNeverReachedThroughALink) {
  Block b(4);
  ASSERT_EQ(man_->LogAction(25, b.data(), b.length(), 0, 0), JRV_OK);
  ASSERT_EQ(log_->Flush(man_), JRV_OK);
  struct stat st {};
  ASSERT_EQ(::lstat(logs_.file("stubact.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::unlink(logs_.file("stubact.log").c_str()), 0);

  TempDir elsewhere;
  const std::string victim = elsewhere.file("victim");
  { std::ofstream(victim) << "keep\n"; }
  ASSERT_EQ(::symlink(victim.c_str(), logs_.file("stubact.log").c_str()), 0);
  ASSERT_EQ(man_->LogAction(25, b.data(), b.length(), 0, 0), JRV_OK);
  log_->Flush(man_);
  EXPECT_EQ(TempDir::Read(victim), "keep\n");
  ASSERT_EQ(::lstat(logs_.file("stubact.log").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ActionLog, EveryPhysicalCodeHasANameAndNoOtherCodeHasOne) {
  EXPECT_STREQ(getActLogName(544), "Redistribute partitions");
  EXPECT_STREQ(getActLogName(327), "Check file system integrity");
  EXPECT_STREQ(getActLogName(181), "Check file system");
  for (uint32_t code = 0; code < 900; ++code) {
    const char* name = getActLogName(code);
    const char* comment = getActCodeComment(code);
    if (CStubMan::IsActPhysical(code)) {
      ASSERT_NE(name, nullptr) << code;
    } else {
      EXPECT_EQ(name, comment) << code;
    }
  }
}

// ---- Backup, restore and increment entries ---------------------------------------

// A test's block for the archive codes, and the lines its entry must show.
struct ArchiveCase {
  const char* name;
  int32_t code;
  uint32_t length;
  uint32_t minLength;  // one byte less is refused
  std::function<void(Block&)> fill;
  L lines;
};

// The codes as their callers fill them. Every block reaches up to the
// lists or texts behind its record, so a list placed wrongly shows.
TEST_F(ActionLog, TheBackupAndIncrementCodesWriteTheirLines) {
  const uint64_t ntfs = HandleOf(ntfs_), fat = HandleOf(fat_), gpt = HandleOf(gpt_);
  ObjID_tag ntfsId{};
  ASSERT_EQ(CStubManBase::GetObjID(ntfs_, &ntfsId), JRV_OK);
  // A file location of a virtual drive (kind 1) at `at`.
  auto driveFile = [](Block& b, uint32_t at, const std::string& path) {
    b.Put<uint32_t>(at, 1);
    b.PutText(at + 169, path);
  };
  // A file-level increment to another partition, given its source by
  // identifier only, with both index files and all three lists.
  auto increment = [&](Block& b) {
    b.Put<ObjID_tag>(8, ntfsId);
    b.Put<uint64_t>(164, fat);
    b.Put<uint16_t>(328, (2 << 5) | 0x10 | 0x4 | 0x8);
    b.PutText(344 + 165, "/idx/base.qfi");
    b.PutText(2187 + 165, "/idx/new.qfi");
    b.PutText(4046, "/Users");
    b.PutText(5070, "/inc");
    b.Put<uint32_t>(6094, 6);
    b.Put<uint32_t>(6631, 3);
    b.Put<uint32_t>(6635, 6);
    b.PutText(6639, std::string("*.tmp\0w1\0*.doc\0", 15));
  };
  const ArchiveCase cases[] = {
      {"backup of a partition, burnt, incremental, with index and lists", 274, 4300, 3974,
       [&](Block& b) {
         b.Put<uint64_t>(4, ntfs);
         b.Put<uint64_t>(12, fat);
         b.Put<uint32_t>(28, 0x40 | 0x200 | 0x400 | 0x1000 | 0x10000);
         b.Put<uint8_t>(32, 0x1 | 0x2);
         b.Put<uint32_t>(36, 5);
         b.Put<uint8_t>(40, 3);
         b.Put<uint32_t>(41, 650);
         b.PutText(45, "x");
         b.PutText(956, "weekly");
         b.Put<uint32_t>(1084, 3);
         b.Put<uint32_t>(1088, 7);
         b.Put<uint32_t>(1624, 2);
         b.Put<uint32_t>(2106, 4000);
         b.Put<uint32_t>(2114, 4100);
         b.Put<uint32_t>(2122, 4200);
         b.PutText(2130 + 165, "/idx/mac.qfi");
         b.PutText(3973, "/backups/mac.qbf");
         b.PutText(4000, std::string("*.tmp\0/swapfile\0", 16));
         b.PutText(4100, "w1");
         b.PutText(4200, "/backups/base.qbf");
       },
       Cat({{"[Source]"},
            PartLines(0),
            {"BaseArchive: /backups/base.qbf",
             "",
             "[Target]",
             "Archive: /backups/mac.qbf",
             "CD Burner: 3 (0x3)",
             "OMVLPartition: Hdd0Primary1",
             "FSType: Unformatted",
             "",
             "[Parameters]",
             "ProcessPriority: AboveNormal",
             "One2One: 1 (0x1)",
             "BurnSpeed: Default",
             "Backup1Track: 1 (0x1)",
             "SetNamesAutomatically: 1 (0x1)",
             "CompressionLevel: 5 (0x5)",
             "SplitSize (MB): 650 (0x28A)",
             "Encrypted: 1 (0x1)",
             "Incremental: 1 (0x1)",
             "SignArchive: 1 (0x1)",
             "BurnEntireDisc: 1 (0x1)",
             "Label: weekly",
             "VSSBackup: 1 (0x1)",
             "HBOptions: 2 (0x2)",
             "",
             "[Target index]",
             "Filename: /idx/mac.qfi",
             "",
             "[Exclude masks]",
             "*.tmp",
             "/swapfile",
             "",
             "[Exclude writers]",
             "w1"}})},
      {"incremental backup of a disk's boot record, unsigned, without a base", 274, 4000, 3974,
       [&](Block& b) {
         // The block's own length stands where a base path offset of 0
         // would point: an incremental backup without a base path names none.
         b.Put<uint32_t>(0, 4000);
         b.Put<uint64_t>(4, gpt);
         b.Put<uint32_t>(28, 0x800 | 0x2000 | 0x10000 | 0x100000);
         b.Put<uint8_t>(40, 9);
         b.Put<uint32_t>(41, 0xFFFFFFFF);
         b.PutText(3973, "/backups/mbr.qbf");
       },
       Cat({{"[Source]"},
            DiskLines(1, "Gpt"),
            {"BaseArchive: ", "", "[Target]", "Archive: /backups/mbr.qbf", "", "[Parameters]",
             "One2One: 0 (0x0)", "BackupMBR: 1 (0x1)", "SetNamesAutomatically: 0 (0x0)",
             "CompressionLevel: 0 (0x0)", "Encrypted: 0 (0x0)", "Incremental: 1 (0x1)",
             "SignArchive: 0 (0x0)", "BurnEntireDisc: 0 (0x0)", "Label: ", "VSSBackup: 0 (0x0)",
             "HBOptions: 0 (0x0)"}})},
      {"backup of an object that is gone",
       274,
       4000,
       3974,
       [](Block& b) {
         b.Put<uint64_t>(4, 0xDEAD);
         b.PutText(3973, "/backups/x.qbf");
       },
       {}},
      {"removal of a folder on a partition", 345, 1847, 1847,
       [&](Block& b) {
         b.Put<uint8_t>(0, 1);
         b.Put<uint64_t>(1, fat);
         b.PutText(165, "/Backups/old");
         b.Put<uint32_t>(1843, 1);
       },
       Cat({{"[Parameters]"},
            PartLines(1),
            {"", "Folder Path: /Backups/old", "Update Archive DB: 1 (0x1)"}})},
      {"removal of a host folder",
       345,
       1900,
       1847,
       [](Block& b) { b.PutText(165, "/srv/old"); },
       {"[Parameters]", "Folder Path: /srv/old", "Update Archive DB: 0 (0x0)"}},
      {"file-level increment to a partition", 370, 6654, 6640, increment,
       Cat({PartBlock("[Source]", 0),
            PartBlock("[Target]", 1),
            {"[Parameters]",
             "DiffMethod: Files",
             "CopyToVirtual: 0 (0x0)",
             "CopyToVirtualPart: 0 (0x0)",
             "PartFilesIncrement: 1 (0x1)",
             "FileIncrementSrcSubDir: /Users",
             "FileIncrementDstSubDir: /inc",
             "LoadSrcIndexFile: 1 (0x1)",
             "SaveDstIndexFile: 1 (0x1)",
             "",
             "[Source index]",
             "Filename: /idx/base.qfi",
             "",
             "[Target index]",
             "Filename: /idx/new.qfi",
             "",
             "[File masks]",
             "*.doc",
             "",
             "[Exclude masks]",
             "*.tmp",
             "",
             "[Exclude writers]",
             "w1"}})},
      {"increment into a place of an image, its compare masks behind the image's location", 370,
       8500, 6640,
       [&](Block& b) {
         b.Put<uint64_t>(0, ntfs);
         b.Put<uint16_t>(328, (1 << 5) | 0x1 | 0x2 | 0x10);
         b.Put<uint32_t>(332, 6639);
         b.Put<uint64_t>(336, 2048);
         b.Put<uint32_t>(6094, 6);
         driveFile(b, 6639, "/vd/mac.vhd");
         b.PutText(6639 + 1855, "*.jpg");
       },
       Cat({PartBlock("[Source]", 0),
            {"Drive location:", "Type: path", "File path: /vd/mac.vhd", "", "[Parameters]",
             "DiffMethod: Volume", "CopyToVirtual: 1 (0x1)", "CopyToVirtualPart: 1 (0x1)",
             "Start: 2048 (0x800)", "PartFilesIncrement: 1 (0x1)",
             "FileIncrementSrcSubDir: ", "FileIncrementDstSubDir: ", "LoadSrcIndexFile: 0 (0x0)",
             "SaveDstIndexFile: 0 (0x0)", "", "[File masks]", "*.jpg"}})},
      {"increment of a disk to a target that is gone", 370, 6640, 6640,
       [&](Block& b) {
         b.Put<uint64_t>(0, gpt);
         b.Put<uint64_t>(164, 0xDEAD);
       },
       Cat({{"[Source]"}, DiskLines(1, "Gpt"), {""}})},
      {"incremental backup", 375, 6654, 6640, increment,
       Cat({PartBlock("[Source]", 0),
            {"", "[File masks]", "*.doc", "", "[Exclude masks]", "*.tmp"}})},
      {"increment of continuous data protection", 371, 2682, 2677,
       [&](Block& b) {
         b.Put<uint64_t>(0, fat);
         b.PutText(164, "mac-cdp");
         b.Put<uint32_t>(424, 3);
         b.Put<uint32_t>(428, 0x11);
         b.Put<uint32_t>(456, 8);
         b.Put<uint32_t>(460, 2);
         driveFile(b, 817, "/cdp/mac.vmdk");
         b.Put<uint32_t>(2672, 6);
         b.PutText(2676, "*.tmp");
       },
       Cat({PartBlock("[Source]", 1),
            {"Taskname: mac-cdp", "", "Storage location:", "Type: path", "File path: /cdp/mac.vmdk",
             "", "Drive info:", "Vendor: 3 (0x3)", "Guid: 00000000-0000-0000-0000-000000000000",
             "- VMDK", "Attributes: 17 (0x11)", "- stream-optimized VMDK image", "- preallocated",
             "Adapter: 8 (0x8)", "Subtype: 2 (0x2)", "- SCSI LSILOGIC", "", "[Exclude masks]",
             "*.tmp"}})},
      {"increment of continuous data protection of a partition that is gone",
       371,
       2682,
       2677,
       [](Block& b) {
         b.Put<uint64_t>(0, 0xDEAD);
         b.PutText(164, "mac-cdp");
       },
       {}},
  };
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Block full(c.length);
    c.fill(full);
    EXPECT_EQ(man_->LogAction(c.code, full.data(), full.length(), 0, 0), JRV_OK);
    EXPECT_EQ(Joined(Sections()), Joined(c.lines));

    Block cut(c.minLength - 1);
    std::memcpy(cut.data(), full.data(), cut.length());
    EXPECT_EQ(man_->LogAction(c.code, cut.data(), cut.length(), 0, 0), kShort);
    EXPECT_TRUE(Sections().empty());
  }
}

// An archive object without a container that answers the information
// record the test keeps in it.
class LoggedArchive : public CArchive {
 public:
  explicit LoggedArchive(CStubMan* man) : CArchive(OBJ_TYPE_NEW_ARCHIVE, man) {}
  JRV_STATUS Open(uint32_t, uint32_t) override { return JRV_OK; }
  JRV_STATUS Close(uint32_t) override { return JRV_OK; }
  JRV_STATUS Keep(const _GET_ARCHIVE_INFO& info) { return KeepInfo(info); }
};

// Archives in the manager's list of open archives for one test; the list
// is made for them when the manager has none.
class ListedArchives {
 public:
  explicit ListedArchives(CStubMan* man) : man_(man) {
    if (!CStubMan::m_pArcList) {
      made_ = std::make_unique<CArcList>(man);
      CStubMan::m_pArcList = made_.get();
    }
  }
  ~ListedArchives() {
    if (made_) {
      made_->FreeArcsList();
      CStubMan::m_pArcList = nullptr;
      return;
    }
    for (CArchive* a : listed_) CStubMan::m_pArcList->DelArcFromList(a);
  }
  ListedArchives(const ListedArchives&) = delete;
  ListedArchives& operator=(const ListedArchives&) = delete;

  // An archive file at `path` (in the partition when one is given), listed.
  LoggedArchive* Add(const char* path, CPartition* part = nullptr, const char* password = nullptr,
                     const _NetCredentials* credentials = nullptr) {
    auto* archive = new LoggedArchive(man_);
    vxarc::OwnedRefPtr ref = vxarc::OwnedRef(path);
    EXPECT_EQ(archive->Create(part, ref.get(), password, credentials), JRV_OK);
    EXPECT_EQ(CStubMan::m_pArcList->AddArcToList(archive), JRV_OK);
    listed_.push_back(archive);
    return archive;
  }

 private:
  CStubMan* man_;
  std::unique_ptr<CArcList> made_;
  std::vector<CArchive*> listed_;
};

// A restore block naming the archive by handle, or, with handle 0, by a
// copy of the archive's own reference behind the record.
Block RestoreBlock(CArchive* archive, uint64_t handle, uint64_t target, uint16_t flags = 0) {
  const polder::imgref_* ref = archive->GetArchiveRef();
  Block b(1119 + (ref ? uint32_t{ref->size} : 1u));
  b.Put<uint64_t>(4, target);
  b.Put<uint64_t>(20, handle);
  b.Put<uint16_t>(32, flags);
  b.Put<uint64_t>(36, 2048);
  b.Put<uint64_t>(44, 4096);
  if (ref) std::memcpy(b.data() + 1119, ref, ref->size);
  return b;
}

TEST_F(ActionLog, ARestoreNamesItsArchiveWhatItHoldsAndItsTarget) {
  ListedArchives list(man_);
  // A partition backup lying in the FAT partition, its record read.
  LoggedArchive* archive = list.Add("/Backups/mac.qbf", fat_);
  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  info->kind = ARCKIND_PARTITION;
  info->flags = ARCFLAG_ONE_TO_ONE | ARCFLAG_COMPRESSED | ARCFLAG_ENCRYPTED;
  std::strcpy(info->label, "weekly");
  info->source.part.PartMbrType = 7;
  info->source.part.FSType = 3;
  info->source.part.Size = 1000;
  info->source.part.UsedSize = 600;
  std::strcpy(info->source.part.VolumeLabel, "MAC");
  ASSERT_EQ(archive->Keep(*info), JRV_OK);
  // A GPT disk backup, its record read; and one whose record is not.
  LoggedArchive* diskArchive = list.Add("/Backups/disk.qbf", fat_);
  std::memset(info.get(), 0, sizeof *info);
  info->kind = ARCKIND_DISK;
  info->flags = ARCFLAG_GPT_DISK;
  info->source.disk.gptRetained = 1;
  ASSERT_EQ(diskArchive->Keep(*info), JRV_OK);
  LoggedArchive* unread = list.Add("/Backups/other.qbf", fat_);

  const L archiveLines{"[Source]",
                       "Archive: /Backups/mac.qbf",
                       "OMVLPartition: Hdd0Primary1",
                       "One2One: 1 (0x1)",
                       "Compressed: 1 (0x1)",
                       "Splitted: 0 (0x0)",
                       "Encrypted: 1 (0x1)",
                       "GPT: 0 (0x0)",
                       "Label: weekly",
                       "ArchiveType: Partition",
                       "Type: 7 (0x7)",
                       "FSType: 3 (0x3)",
                       "Size: 1000 (0x3E8)",
                       "UsedSize: 600 (0x258)",
                       "Label: MAC"};
  const L params{"",
                 "[Parameters]",
                 "Restore asis: 1 (0x1)",
                 "Enable files restore: 1 (0x1)",
                 "NewStart: 2048 (0x800)",
                 "NewSize: 4096 (0x1000)"};
  const L toNtfs = Cat({archiveLines, {"", "[Target]"}, PartLines(0), params});
  struct RestoreCase {
    const char* name;
    CArchive* archive;
    uint64_t handle;
    uint64_t target;
    uint16_t flags;
    L lines;
  };
  const RestoreCase cases[] = {
      {"by handle onto a partition", archive, HandleOf(archive), HandleOf(ntfs_), 0x24, toNtfs},
      {"by its reference, found in the list", archive, 0, HandleOf(ntfs_), 0x24, toNtfs},
      {"a GPT disk backup onto a disk", diskArchive, HandleOf(diskArchive), HandleOf(gpt_), 0,
       Cat({{"[Source]", "Archive: /Backups/disk.qbf", "OMVLPartition: Hdd0Primary1",
             "One2One: 0 (0x0)", "Compressed: 0 (0x0)", "Splitted: 0 (0x0)", "Encrypted: 0 (0x0)",
             "GPT: 1 (0x1)", "Label: ", "ArchiveType: Disk", "Retained: 1 (0x1)", "", "[Target]"},
            DiskLines(1, "Gpt"),
            {"", "[Parameters]", "Restore asis: 0 (0x0)", "Enable files restore: 0 (0x0)",
             "NewStart: 2048 (0x800)", "NewSize: 4096 (0x1000)"}})},
      {"an archive whose record is not read", unread, HandleOf(unread), HandleOf(mbr_), 0,
       Cat({{"[Source]", "Archive: /Backups/other.qbf", "OMVLPartition: Hdd0Primary1", "",
             "[Target]"},
            DiskLines(0, "Mbr"),
            {"", "[Parameters]", "Restore asis: 0 (0x0)", "Enable files restore: 0 (0x0)",
             "NewStart: 2048 (0x800)", "NewSize: 4096 (0x1000)"}})},
      {"a target that is gone", archive, HandleOf(archive), 0xDEAD, 0x24, archiveLines},
      {"an archive handle that names nothing", archive, 0xDEAD, HandleOf(ntfs_), 0, {}},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    Block b = RestoreBlock(c.archive, c.handle, c.target, c.flags);
    EXPECT_EQ(man_->LogAction(272, b.data(), b.length(), 0, 0), JRV_OK);
    EXPECT_EQ(Joined(Sections()), Joined(c.lines));
  }

  // A reference that runs past the block, and a block without its
  // reference's first byte, write nothing of the archive.
  Block cut = RestoreBlock(archive, 0, HandleOf(ntfs_));
  Block shorter(cut.length() - 1);
  std::memcpy(shorter.data(), cut.data(), shorter.length());
  EXPECT_EQ(man_->LogAction(272, shorter.data(), shorter.length(), 0, 0), kShort);
  EXPECT_TRUE(Sections().empty());
  Block noRef(1119);
  std::memcpy(noRef.data(), cut.data(), noRef.length());
  EXPECT_EQ(man_->LogAction(272, noRef.data(), noRef.length(), 0, 0), kShort);
  EXPECT_TRUE(Sections().empty());
}

// The passwords and network credentials a backup or restore carries never
// reach the file; archive locations lose the user part of ftp and sftp
// locations.
TEST_F(ActionLog, BackupAndRestoreLeaveNoSecretInTheFile) {
  ListedArchives list(man_);
  _NetCredentials credentials{};
  credentials.kind = NETCRED_FTP;
  std::strcpy(credentials.ftp.userName, "cred-user");
  std::strcpy(credentials.ftp.password, "cred-pass");
  std::strcpy(credentials.ftp.passPhrase, "cred-phrase");
  // Found through its reference: the look-up needs the block's password
  // and credentials, and must not write them.
  CArchive* remote =
      list.Add("sftp://dave-user:restore-pass@nas/r.qbf", nullptr, "restore-pw", &credentials);
  Block restore = RestoreBlock(remote, 0, HandleOf(ntfs_));
  restore.PutText(208, "restore-pw");
  restore.Put<_NetCredentials>(465, credentials);
  ASSERT_EQ(man_->LogAction(272, restore.data(), restore.length(), 0, 0), JRV_OK);
  EXPECT_EQ(Sections().at(1), "Archive: sftp://nas/r.qbf");

  LoggedArchive base(man_);
  vxarc::OwnedRefPtr baseRef = vxarc::OwnedRef("ftp://eve-user:base-pass@nas/base.qbf");
  ASSERT_EQ(base.Create(nullptr, baseRef.get(), nullptr, nullptr), JRV_OK);
  Block backup(4100);
  backup.Put<uint64_t>(4, HandleOf(ntfs_));
  backup.Put<uint64_t>(20, HandleOf(&base));
  backup.PutText(45, "backup-pw");
  backup.Put<_NetCredentials>(302, credentials);
  backup.PutText(2130 + 165, "/idx/mac.qfi");
  backup.Put<_NetCredentials>(2130 + 1189, credentials);
  backup.PutText(3973, "ftp://bob-user:ftp-pass@nas/b/mac.qbf");
  ASSERT_EQ(man_->LogAction(274, backup.data(), backup.length(), 0, 0), JRV_OK);
  const L lines = Sections();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "BaseArchive: ftp://nas/base.qbf"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Archive: ftp://nas/b/mac.qbf"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Encrypted: 1 (0x1)"), lines.end());

  const std::string text = Text();
  for (const char* secret :
       {"dave-user", "restore-pass", "restore-pw", "cred-user", "cred-pass", "cred-phrase",
        "eve-user", "base-pass", "backup-pw", "bob-user", "ftp-pass"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
