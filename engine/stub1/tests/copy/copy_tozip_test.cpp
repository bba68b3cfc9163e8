// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a partition's files into a zip archive (action 147), judged
// from outside: unzip -t and 7zz t test the archive, Python's zipfile
// lists and extracts it, and the extracted tree equals the one mtools
// copies out of the source FAT volume, or sleuthkit out of the source
// HFS+ or NTFS volume. Mask lists and folders choose the
// entries. Refusals and a simulated step leave the disks and the archive's
// folder as they were. An archive written onto a FAT partition of the
// model and cut at its writes leaves a FAT that fsck.fat finds clean, and
// under the asked name nothing or a complete archive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

constexpr int32_t kCopyToZip = 147;
const std::string kEfiAt = "@@" + std::to_string(kDemoEfi * 512);

// The system's Python: a version manager's shim in front of it costs a
// second a call.
std::string Python() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// "name size method" a line, sorted, then the comment and testzip's
// answer; the tree goes to the folder given.
constexpr char kReader[] = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in sorted(z.infolist(), key=lambda i: i.filename):
    print(i.filename, i.file_size, i.compress_type)
print("comment=" + z.comment.decode("utf-8"))
print("bad=" + str(z.testzip()))
z.extractall(sys.argv[2])
)PY";

// One command line from its pieces.
std::string Line(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

std::string Mtools(const std::string& tool) {
  return "LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 " + tool + " ";
}

class CopyToZip : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mcopy", "mdir", "fsck.fat", "unzip", "7zz", "python3");
    source_ = DemoImage("source.img");
    const std::string files = dir_ / "src";
    int st = -1;
    const std::string out =
        Sh("mkdir -p '" + files + "/Docs/Sub' '" + files + "/Empty' && printf 'hello\\n' > '" +
               files + "/a.txt' && head -c 300000 /dev/zero > '" + files +
               "/zeros.bin' && head -c 100000 /dev/urandom > '" + files +
               "/Docs/random.bin' && printf 'note' > '" + files +
               "/Docs/note.txt' && printf 'deep' > '" + files + "/Docs/Sub/deep.txt' && " +
               Mtools("mcopy") + "-s -Q -i '" + source_ + kEfiAt + "' '" + files + "'/* ::/",
           &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(Sh("cat > '" + (dir_ / "reader.py") + "' <<'EOF'\n" + kReader + "EOF\necho ok"),
              "ok\n");
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // The partition of a disk that starts at `start`.
  CPartition* PartAt(uint32_t disk, uint64_t start) {
    CDisk* d = Disk(disk);
    for (CPartition* p = d ? d->GetFirstPartition() : nullptr; p; p = d->GetNextPartition(p))
      if (!p->IsFreeSpace() && p->GetStart() == start) return p;
    ADD_FAILURE() << "no partition at " << start << " on disk " << disk;
    return nullptr;
  }

  // A request for the source's EFI partition into an archive at `path`
  // (on `on`, or a host path).
  std::vector<uint8_t> Request(const std::string& path, CPartition* on = nullptr) {
    std::vector<uint8_t> block(sizeof(_COPY_PARTITION_TO_ZIP_INFO), 0);
    auto* r = reinterpret_cast<_COPY_PARTITION_TO_ZIP_INFO*>(block.data());
    r->sourceHandle = HandleOf(PartAt(0, kDemoEfi));
    CStubMan::SFI_Create(on, path.c_str(), nullptr, &r->archive);
    r->level = 6;
    return block;
  }
  static _COPY_PARTITION_TO_ZIP_INFO* Info(std::vector<uint8_t>* block) {
    return reinterpret_cast<_COPY_PARTITION_TO_ZIP_INFO*>(block->data());
  }
  JRV_STATUS Act(std::vector<uint8_t>* block, uint32_t length, int write = 1) {
    CBaseObj::m_writeEnable = write;
    const JRV_STATUS rc = man_->ActCodes(kCopyToZip, block ? block->data() : nullptr, length);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }
  JRV_STATUS Act(std::vector<uint8_t>* block) {
    return Act(block, static_cast<uint32_t>(block->size()));
  }

  // Python's listing of an archive; its tree extracted into `into`.
  std::string Read(const std::string& zip, const std::string& into) {
    int st = -1;
    std::string out =
        Sh(Python() + " '" + (dir_ / "reader.py") + "' '" + zip + "' '" + into + "'", &st);
    EXPECT_EQ(st, 0) << out;
    return out;
  }
  static bool ToolsAccept(const std::string& zip) {
    int a = -1, b = -1;
    Sh("unzip -tq '" + zip + "'", &a);
    Sh("7zz t '" + zip + "'", &b);
    return a == 0 && b == 0;
  }
  // mtools' copy of a FAT volume's tree (from `folder`) into a new folder.
  std::string MtoolsTree(const std::string& image, const std::string& folder,
                         const std::string& name) {
    std::string into = dir_ / name;
    int st = -1;
    const std::string out = Sh("mkdir -p '" + into + "' && " + Mtools("mcopy") + "-s -n -i '" +
                                   image + kEfiAt + "' '::" + folder + "/*' '" + into + "'",
                               &st);
    EXPECT_EQ(st, 0) << out;
    return into;
  }

  std::string source_;
};

TEST_F(CopyToZip, ThePartitionsFilesGoIntoAHostArchive) {
  Scan({source_}, false);
  const std::string zip = dir_ / "saved/efi.zip";
  std::vector<uint8_t> block = Request(zip);
  std::strcpy(Info(&block)->archiveText, "EFI – before the move");
  ASSERT_EQ(Act(&block), JRV_OK);
  Close();
  EXPECT_TRUE(ToolsAccept(zip));
  EXPECT_EQ(Sh("ls '" + (dir_ / "saved") + "'"), "efi.zip\n");
  const std::string extracted = dir_ / "x";
  EXPECT_EQ(Read(zip, extracted),
            "Docs/ 0 0\nDocs/Sub/ 0 0\nDocs/Sub/deep.txt 4 8\nDocs/note.txt 4 8\n"
            "Docs/random.bin 100000 8\nEmpty/ 0 0\na.txt 6 8\nzeros.bin 300000 8\n"
            "comment=EFI – before the move\nbad=None\n");
  int st = -1;
  const std::string diff =
      Sh("diff -r '" + MtoolsTree(source_, "", "m") + "' '" + extracted + "'", &st);
  EXPECT_EQ(st, 0) << diff;
}

// Folders, levels and the mask lists (custom lists of the manager).
TEST_F(CopyToZip, FoldersLevelsAndMaskListsChooseTheEntries) {
  Scan({source_}, false);
  auto list = [](const std::vector<std::string>& masks) {
    std::string data;
    for (const std::string& m : masks) data += m + '\0';
    data += '\0';
    uint32_t error = 0;
    const uint64_t id = CustomListStore::AddCustomList(data.data(), uint32_t(data.size()), &error);
    EXPECT_EQ(error, 0u);
    return id;
  };
  struct Case {
    const char* what;
    uint8_t level;
    const char* from;
    const char* to;
    std::vector<std::string> excludes, files;
    const char* listing;
  };
  const std::vector<Case> cases = {
      {"a folder into a folder, stored",
       0,
       "/Docs",
       "kept/docs",
       {},
       {},
       "kept/ 0 0\nkept/docs/ 0 0\nkept/docs/Sub/ 0 0\nkept/docs/Sub/deep.txt 4 0\n"
       "kept/docs/note.txt 4 0\nkept/docs/random.bin 100000 0\n"},
      {"a level above 9 deflates, '/' both sides",
       200,
       "/",
       "/",
       {},
       {"deep.txt"},
       "Docs/ 0 0\nDocs/Sub/ 0 0\nDocs/Sub/deep.txt 4 8\n"},
      {"exclusions",
       6,
       nullptr,
       nullptr,
       {"*.bin", "/Docs/Sub", "/Empty"},
       {},
       "Docs/ 0 0\nDocs/note.txt 4 8\na.txt 6 8\n"},
      {"file masks, exclusions win",
       6,
       nullptr,
       nullptr,
       {"note.txt"},
       {"*.txt"},
       "Docs/ 0 0\nDocs/Sub/ 0 0\nDocs/Sub/deep.txt 4 8\na.txt 6 8\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = dir_ / ("case" + std::to_string(++n) + ".zip");
    std::vector<uint8_t> block = Request(zip);
    auto* r = Info(&block);
    r->level = c.level;
    if (c.from) std::strcpy(r->sourceFolder, c.from);
    if (c.to) std::strcpy(r->archiveFolder, c.to);
    if (!c.excludes.empty()) r->excludesList = list(c.excludes);
    if (!c.files.empty()) r->fileMasksList = list(c.files);
    ASSERT_EQ(Act(&block), JRV_OK);
    EXPECT_TRUE(ToolsAccept(zip));
    EXPECT_EQ(Read(zip, dir_ / ("x" + std::to_string(n))),
              std::string(c.listing) + "comment=\nbad=None\n");
  }
  CustomListStore::ClearCustomLists();
}

// Refusals, and a step only recorded (writing off), leave the disk and
// the archive's folder as they were.
TEST_F(CopyToZip, RefusalsAndASimulatedStepWriteNothing) {
  Scan({source_}, false);
  const std::string sum = vxtest::FileDigest(source_);
  const std::string zip = dir_ / "out/r.zip";
  std::vector<uint8_t> block = Request(zip);
  const auto length = static_cast<uint32_t>(block.size());
  EXPECT_EQ(Act(nullptr, length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Act(&block, length - 1), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(Act(&block, length, 0), JRV_OK);
  // A disk is no partition.
  std::vector<uint8_t> disk = block;
  Info(&disk)->sourceHandle = HandleOf(Disk(0));
  EXPECT_EQ(Act(&disk), JRV_E_INCOMPATIBLE_DATA);
  // An identifier that names nothing.
  std::vector<uint8_t> gone = block;
  Info(&gone)->sourceHandle = 0;
  std::memset(&Info(&gone)->sourceId, 0x5A, sizeof(ObjID_tag));
  EXPECT_NE(Act(&gone), JRV_OK);
  // The archive on the partition it copies.
  std::vector<uint8_t> itself = Request("self.zip", PartAt(0, kDemoEfi));
  EXPECT_EQ(Act(&itself), JRV_E_COPY_TO_ITSELF);
  // A source folder that climbs out, and one that is not valid UTF-8.
  for (const char* bad : {"../Docs",
                          "/Do\xC3"
                          "cs"}) {
    std::vector<uint8_t> b = block;
    std::strcpy(Info(&b)->sourceFolder, bad);
    EXPECT_NE(Act(&b), JRV_OK) << bad;
  }
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_), sum);
  EXPECT_EQ(Sh("ls -A '" + (dir_ / "out") + "' 2>/dev/null"), "");
}

// The Mac (HFS+) and Windows (NTFS) volumes as sources, holding what FAT
// lacks: long names, names beyond ASCII (one outside the 16-bit plane,
// "é" composed and decomposed), a deep folder chain, an empty file and an
// empty folder; NTFS adds a second name for a file (a hard link) and an
// alternate data stream. The tree the archive gives back must equal the
// one sleuthkit reads off the volume, except the stream: a file's entry
// holds its unnamed data only. HFS+ keeps names decomposed and the
// archive keeps them as stored.
struct SourceVolume {
  const char* name;
  const char* tsk;      // sleuthkit's name of the file system
  uint64_t start, end;  // sectors on the demo disk, end exclusive
};
const SourceVolume kHfsSource{"hfs", "hfs", kDemoMac, kDemoWin};
const SourceVolume kNtfsSource{"ntfs", "ntfs", kDemoWin, vxscan::kDemoEnd + 1};

// Names outside ASCII, spelled in UTF-8 bytes so that no editor or
// compiler changes their form.
constexpr char kComposed[] = "caf\xC3\xA9 composed.txt";       // U+00E9
constexpr char kDecomposed[] = "cafe\xCC\x81 decomposed.txt";  // e, U+0301
constexpr char kJapanese[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
constexpr char kGreek[] = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt";
constexpr char kBeyondPlane[] = "\xF0\x9F\x98\x80 smile.txt";  // U+1F600, a surrogate pair

// "name<TAB>size<TAB>crc" a line in archive order, then testzip's answer.
constexpr char kEntries[] = R"PY(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print("%s\t%d\t%08x" % (i.filename, i.file_size, i.CRC))
print("bad=" + str(z.testzip()))
)PY";

class CopyToZipFrom : public CopyToZip, public ::testing::WithParamInterface<const SourceVolume*> {
 protected:
  void SetUp() override {
    CopyToZip::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("tsk_recover", "fls", "icat", "ntfscp", "diff");
    tool_ = vxtest::BinaryDir() + "/tools/fixtures/vantryx-mkfixture";
    ASSERT_EQ(Sh("cat > '" + (dir_ / "entries.py") + "' <<'EOF'\n" + kEntries + "EOF\necho ok"),
              "ok\n");
  }

  // The tree both volumes get, under `top`.
  void MakeTree(const std::string& top) {
    std::string deep = "deep";
    for (int i = 1; i <= 24; ++i) deep += "/level " + std::to_string(i);
    const std::string longName = std::string(200, 'L') + " a long name.txt";
    int st = -1;
    const std::string out =
        Sh(Line({"mkdir -p '",
                 top,
                 "' && cd '",
                 top,
                 "' && mkdir -p Docs 'Empty folder' Unicode '",
                 deep,
                 "' && printf 'the first name\\n' > Docs/original.txt",
                 " && head -c 100000 /dev/urandom > Docs/random.bin",
                 " && head -c 1048577 /dev/urandom > 'Docs/one MiB plus one.bin'",
                 " && : > empty.txt && printf leaf > '",
                 deep,
                 "/leaf.txt' && printf long > '",
                 longName,
                 "' && for n in '",
                 kComposed,
                 "' '",
                 kDecomposed,
                 "' '",
                 kJapanese,
                 "' '",
                 kGreek,
                 "' '",
                 kBeyondPlane,
                 "'; do printf '%s' \"$n\" > \"Unicode/$n\"; done"}),
           &st);
    ASSERT_EQ(st, 0) << out;
  }

  // The tree into the source disk's volume.
  void Fill(const SourceVolume& v, const std::string& top) {
    int st = -1;
    std::string out;
    if (&v == &kHfsSource) {
      out = Sh(
          Line({"'", tool_, "' volume --type hfs --image '", source_, "' --offset ",
                std::to_string(v.start * 512), " --size ", std::to_string((v.end - v.start) * 512),
                " --label Macintosh --from '", top, "'"}),
          &st);
      ASSERT_EQ(st, 0) << out;
      return;
    }
    // NTFS through libntfs-3g on a file holding only the partition: the
    // folders, the files, a second name and a stream, then back.
    const std::string part = dir_ / "ntfs.part";
    const std::string secret = dir_ / "secret";
    ASSERT_TRUE(vxtest::ExtractRange(source_, v.start * 512, (v.end - v.start) * 512, part));
    out = Sh(Line({"cd '",
                   top,
                   "' && find . -mindepth 1 -type d -printf '%P\\0'",
                   " | xargs -0 '",
                   tool_,
                   "' ntfs-mkdir '",
                   part,
                   "' Links",
                   " && find . -type f -printf '%P\\0' | xargs -0 '",
                   tool_,
                   "' ntfs-put '",
                   part,
                   "' '",
                   top,
                   "' && '",
                   tool_,
                   "' ntfs-link '",
                   part,
                   "' /Docs/original.txt 'Links/second name.txt'",
                   " && printf 'in a stream' > '",
                   secret,
                   "' && ntfscp -q -N secret '",
                   part,
                   "' '",
                   secret,
                   "' /Docs/original.txt"}),
             &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(part, source_, v.start * 512));
  }

  // The volume's tree as sleuthkit reads it into `into`: every file's data,
  // and the folders and empty files its recovery leaves out, named from
  // fls. NTFS names hold no ':', so fls's "name:stream" is a file's named
  // stream, which stays out of the tree; its name and address are given.
  std::map<std::string, std::string> OutsideTree(const SourceVolume& v, const std::string& into) {
    const std::string at =
        Line({" -f ", v.tsk, " -o ", std::to_string(v.start), " '", source_, "'"});
    int st = -1;
    const std::string out = Sh(Line({"mkdir -p '", into, "' && tsk_recover -a", at, " '", into,
                                     "' && rm -rf '", into, "'/[$]*"}),
                               &st);
    EXPECT_EQ(st, 0) << out;
    std::map<std::string, std::string> streams;
    std::istringstream listing(Sh("fls -r -p" + at));
    for (std::string line; std::getline(listing, line);) {
      const size_t tab = line.find(":\t");
      if (tab == std::string::npos || line.size() < 4 || line.find(" * ") != std::string::npos)
        continue;
      const std::string kind = line.substr(0, 3), path = line.substr(tab + 2);
      // The file systems' own files and folders.
      if (path.empty() || path[0] == '$' || path.find("HFS+ Private") != std::string::npos)
        continue;
      if (&v == &kNtfsSource && path.find(':', path.rfind('/') + 1) != std::string::npos) {
        streams[path] = line.substr(4, tab - 4);
        continue;
      }
      const std::string full = std::string("'").append(into).append("/").append(path).append("'");
      if (kind == "d/d") Sh("mkdir -p " + full);
      if (kind == "r/r") Sh(std::string("test -e ").append(full).append(" || : > ").append(full));
    }
    return streams;
  }

  // Python's entries of an archive as name -> "size crc".
  std::map<std::string, std::string> Entries(const std::string& zip) {
    int st = -1;
    std::istringstream in(Sh(Python() + " '" + (dir_ / "entries.py") + "' '" + zip + "'", &st));
    EXPECT_EQ(st, 0);
    std::map<std::string, std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("bad=", 0) == 0) {
        EXPECT_EQ(line, "bad=None");
        continue;
      }
      const size_t tab = line.find('\t');
      out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
  }

  std::string tool_;
};

TEST_P(CopyToZipFrom, TheVolumesTreeComesBackFromTheArchive) {
  const SourceVolume& v = *GetParam();
  const std::string top = dir_ / "tree";
  ASSERT_NO_FATAL_FAILURE(MakeTree(top));
  ASSERT_NO_FATAL_FAILURE(Fill(v, top));
  Scan({source_}, false);
  const std::string sum = vxtest::FileDigest(source_);
  const std::string zip = dir_ / "saved/volume.zip";
  std::vector<uint8_t> block = Request(zip);
  Info(&block)->sourceHandle = HandleOf(PartAt(0, v.start));
  ASSERT_EQ(Act(&block), JRV_OK);
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_), sum);
  EXPECT_TRUE(ToolsAccept(zip));

  const std::map<std::string, std::string> entries = Entries(zip);
  for (const auto& entry : entries) {
    // No name an extractor could take outside its folder.
    const std::string& name = entry.first;
    EXPECT_NE(name.front(), '/') << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    EXPECT_EQ(("/" + name + "/").find("/../"), std::string::npos) << name;
  }
  EXPECT_EQ(entries.count("Empty folder/"), 1u);
  EXPECT_EQ(entries.count("empty.txt") ? entries.at("empty.txt") : "", "0\t00000000");
  const std::string extracted = dir_ / "x";
  Read(zip, extracted);
  const std::string outside = dir_ / "outside";
  const std::map<std::string, std::string> streams = OutsideTree(v, outside);
  if (&v == &kNtfsSource) {
    // The second name is an entry of its own with the same data.
    ASSERT_EQ(entries.count("Links/second name.txt"), 1u);
    EXPECT_EQ(entries.at("Links/second name.txt"), entries.at("Docs/original.txt"));
    // The stream, which both names show, is no entry.
    std::vector<std::string> named;
    for (const auto& [path, address] : streams) {
      named.push_back(path);
      EXPECT_EQ(
          Sh(Line({"icat -f ntfs -o ", std::to_string(v.start), " '", source_, "' ", address})),
          "in a stream");
    }
    EXPECT_EQ(named, (std::vector<std::string>{"Docs/original.txt:secret",
                                               "Links/second name.txt:secret"}));
    for (const auto& entry : entries) EXPECT_EQ(entry.first.find(':'), std::string::npos);
  } else {
    // Stored decomposed: the composed name comes back decomposed.
    EXPECT_EQ(entries.count("Unicode/cafe\xCC\x81 composed.txt"), 1u);
    EXPECT_EQ(entries.count(std::string("Unicode/") + kComposed), 0u);
  }
  int st = -1;
  const std::string diff = Sh("diff -r '" + outside + "' '" + extracted + "'", &st);
  EXPECT_EQ(st, 0) << diff;
  // The tree the volume was given, up to the form of its names.
  const std::string given =
      Sh("cd '" + top + "' && find . | " + Python() +
         " -c 'import sys, unicodedata; print(sorted(unicodedata.normalize(\"NFC\", l) for l in "
         "sys.stdin.read().split(\"\\n\") if l))'");
  EXPECT_EQ(Sh("cd '" + extracted + "' && find . | " + Python() +
               " -c 'import sys, unicodedata; print(sorted(unicodedata.normalize(\"NFC\", l) for l "
               "in sys.stdin.read().split(\"\\n\") if l and \"Links\" not in l))'"),
            given);
}

// A name that would climb out of the archive's folder on a system that
// reads the backslash as a separator: the copy is refused and no archive
// is left.
TEST_P(CopyToZipFrom, ANameWithABackslashStopsTheCopy) {
  const SourceVolume& v = *GetParam();
  const std::string top = dir_ / "tree";
  ASSERT_NO_FATAL_FAILURE(MakeTree(top));
  int st = -1;
  Sh("printf x > '" + top + "/Docs/..\\..\\escape.txt'", &st);
  ASSERT_EQ(st, 0);
  ASSERT_NO_FATAL_FAILURE(Fill(v, top));
  Scan({source_}, false);
  std::vector<uint8_t> block = Request(dir_ / "out/volume.zip");
  Info(&block)->sourceHandle = HandleOf(PartAt(0, v.start));
  EXPECT_EQ(Act(&block), JRV_E_INVALID_PATH);
  Close();
  EXPECT_EQ(Sh("ls -A '" + (dir_ / "out") + "' 2>/dev/null"), "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, CopyToZipFrom, ::testing::Values(&kHfsSource, &kNtfsSource),
                         [](const ::testing::TestParamInfo<const SourceVolume*>& info) {
                           return std::string(info.param->name);
                         });

class CopyToZipCut : public CopyToZip {
 protected:
  // The archive goes onto the EFI partition of a second disk. The copy is
  // cut at its writes through that disk (every one, or a sample from the
  // first to the last), from a fresh disk each time: fsck.fat finds the
  // FAT clean, and the asked name is absent or a complete archive.
  void Cuts(bool every) {
    const std::string fresh = DemoImage("target0.img");
    std::string target = dir_ / "target.img";
    Sh("cp --sparse=always '" + fresh + "' '" + target + "'");
    Scan({source_, target}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    std::vector<uint8_t> block = Request("/backup/efi.zip", PartAt(1, kDemoEfi));
    ASSERT_EQ(Act(&block), JRV_OK);
    guards_[1]->log = nullptr;
    Close();
    const std::string whole = MtoolsTree(target, "/backup", "whole");
    ASSERT_TRUE(ToolsAccept(whole + "/efi.zip"));
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 2);
    std::vector<int64_t> cuts;
    // The sample reaches the last writes, which give the archive its name.
    for (int64_t n = 0; n < total; ++n)
      if (every || n < 2 || n == total / 2 || n >= total - 4) cuts.push_back(n);
    for (int64_t cut : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      Sh(Line({"cp --sparse=always '", fresh, "' '", target, "'"}));
      Scan({source_, target}, false);
      guards_[1]->writesLeft = cut;
      std::vector<uint8_t> again = Request("/backup/efi.zip", PartAt(1, kDemoEfi));
      EXPECT_NE(Act(&again), JRV_OK);
      Close();
      const std::string part = dir_ / "efi.part";
      ASSERT_TRUE(vxtest::ExtractRange(target, kDemoEfi * 512, (kDemoMac - kDemoEfi) * 512, part));
      int st = -1;
      const std::string fsck = Sh("fsck.fat -n '" + part + "'", &st);
      // Clusters of the unfinished file that no entry names yet are only
      // space to reclaim; anything else is damage.
      const bool onlyLost = fsck.find("Reclaimed") != std::string::npos &&
                            fsck.find("share clusters") == std::string::npos &&
                            fsck.find("Truncating") == std::string::npos;
      EXPECT_TRUE(st == 0 || (st == 1 && onlyLost)) << fsck;
      const std::string names =
          Sh(Line({Mtools("mdir"), "-b -i '", target, kEfiAt, "' ::/backup 2>/dev/null"}));
      if (names.find("efi.zip\n") == std::string::npos) continue;
      const std::string out = dir_ / "cut.zip";
      Sh(Line({Mtools("mcopy"), "-n -i '", target, kEfiAt, "' ::/backup/efi.zip '", out, "'"}));
      EXPECT_TRUE(ToolsAccept(out));
    }
  }
};

TEST_F(CopyToZipCut, ACutAtSampledWritesLeavesACleanFatAndNoHalfArchive) { Cuts(false); }
TEST_F(CopyToZipCut, ACutAtEveryWriteLeavesACleanFatAndNoHalfArchive) { Cuts(true); }

}  // namespace
