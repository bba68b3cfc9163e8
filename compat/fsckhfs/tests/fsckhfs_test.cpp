// SPDX-License-Identifier: GPL-2.0-or-later
// The HFS+ checker program on volumes made by our formatter: clean ones,
// ones with damage written into them and volumes inside larger images. Its
// messages are read back by Python's plistlib.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compat/fsckhfs/tests/checkerpath.h"
#include "compat/fsckhfs/tests/hfsvolume.h"
#include "testsupport/command.h"
#include "testsupport/tempdir.h"

namespace {

using hfstest::kMiB;

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}

class FsckHfs : public ::testing::Test {
 public:  // the damage table below reaches the image through a pointer
  void SetUp() override { image_ = dir_ + "/hfs.img"; }

  // An HFS+ volume of `mib` MiB at `offset` in an image of offset + mib +
  // `after` MiB, made and filled by our own driver.
  void MakeVolume(uint64_t mib, uint64_t offset = 0, uint64_t after = 0,
                  const std::string& label = "Fixture") {
    ASSERT_EQ(hfstest::MakeVolume(image_, mib, offset, after, label), "");
  }

  std::vector<uint8_t> Read(uint64_t at, size_t n) {
    std::vector<uint8_t> b(n);
    std::ifstream f(image_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    return b;
  }
  void Write(uint64_t at, const std::vector<uint8_t>& b) { hfstest::WriteAt(image_, at, b); }
  std::vector<uint8_t> WholeImage() { return Read(0, std::filesystem::file_size(image_)); }

  // Runs the checker; its output goes to a file of its own for the
  // oracles (lastOut_), and comes back as text.
  std::string Fsck(const std::string& args, int* code) {
    lastOut_ = dir_ + "/out-" + std::to_string(++runs_) + ".txt";
    vxtest::RunShell(std::string("'") + CheckerPath() + "' " + args + " > '" + lastOut_ +
                     "' 2>/dev/null; echo $? > '" + lastOut_ + ".rc'");
    std::ifstream rc(lastOut_ + ".rc");
    rc >> *code;
    std::ifstream in(lastOut_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The messages of each output file as Python's plistlib reads them, one
  // line each: TYPE|formatted text (placeholders filled in by Python). One
  // Python run for all the files: it takes longer to start than the
  // checker takes to run.
  std::vector<std::vector<std::string>> MessagesOf(const std::vector<std::string>& outputs) {
    const std::string script =
        "import plistlib, re, sys\n"
        "for n, name in enumerate(sys.argv[1:]):\n"
        "    text = open(name, 'rb').read()\n"
        "    docs = [d for d in text.split(b'<?xml ') if d.strip()]\n"
        "    for d in docs:\n"
        "        body = d[d.index(b'<plist'):]\n"
        "        assert len(body) < 1023, len(body)\n"
        "        m = plistlib.loads(b'<?xml ' + d)\n"
        "        s = m['fsck_msg_string']\n"
        "        for i, p in enumerate(m['parameters'], 1):\n"
        "            s = s.replace('%%%d$@' % i, str(p), 1)\n"
        "        print('%d|%s|%s' % (n, m['fsck_msg_type'], s))\n";
    std::ofstream(dir_ + "/read.py") << script;
    std::string files;
    for (const std::string& o : outputs) files += " '" + o + "'";
    int code = -1;
    const std::string out =
        vxtest::RunShell("python3 '" + dir_ + "/read.py'" + files + " 2>&1", &code);
    EXPECT_EQ(code, 0) << out;
    std::vector<std::vector<std::string>> messages(outputs.size());
    size_t from = 0;
    for (size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
      const std::string line = out.substr(from, nl - from);
      const size_t bar = line.find('|');
      const size_t n = bar == std::string::npos ? outputs.size() : std::stoul(line.substr(0, bar));
      if (n < outputs.size()) messages[n].push_back(line.substr(bar + 1));
    }
    return messages;
  }
  // Those of the last run.
  std::vector<std::string> Messages() { return MessagesOf({lastOut_})[0]; }

  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  vxtest::TempDir tmp_;
  const std::string& dir_ = tmp_.path();
  std::string image_;
  std::string lastOut_;
  int runs_ = 0;
};

TEST_F(FsckHfs, CleanVolumeChecksConsistent) {
  MakeVolume(32, 0, 0, "Mac & <Disk> 日本");
  int code = -1;
  Fsck("-fn -l -x '" + image_ + "'", &code);
  EXPECT_EQ(code, 0);
  const auto m = Messages();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m.front(), "VERIFY|Checking the HFS+ volume Mac & <Disk> 日本.");
  EXPECT_EQ(m.back(), "SUCCESS|The volume Mac & <Disk> 日本 is consistent.");
  // Progress climbs to 100 without going back.
  int last = -1;
  for (const auto& l : m) {
    if (l.rfind("PROGRESS|", 0) != 0) continue;
    const int p = std::atoi(l.c_str() + 9);
    EXPECT_GT(p, last);
    last = p;
  }
  EXPECT_EQ(last, 100);
  // Without -x: the same texts as lines.
  const std::string plain = Fsck("-fn '" + image_ + "'", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(plain.find("The volume Mac & <Disk> 日本 is consistent.\n"), std::string::npos)
      << plain;
}

TEST_F(FsckHfs, DamageFailsTheCheckAndIsNotRepairedUnasked) {
  struct Case {
    const char* what;
    void (*damage)(FsckHfs*);
    const char* message;
  } const cases[] = {
      {"free block count",
       [](FsckHfs* t) {
         t->Write(1024 + 48, {0, 0, 0, 5});
       },
       "ERROR|Problem: volume header: free block count 5 should be"},
      {"bitmap cleared",
       [](FsckHfs* t) {
         const auto vh = t->Read(1024, 512);
         t->Write(uint64_t(Be32(vh, 128)) * Be32(vh, 40), {0x00});  // first allocation-file byte
       },
       "blocks in use but marked free in the bitmap"},
      {"catalog root node zeroed",
       [](FsckHfs* t) {
         const auto vh = t->Read(1024, 512);
         const uint64_t catalog = uint64_t(Be32(vh, 288)) * Be32(vh, 40);
         const auto header = t->Read(catalog, 64);
         const uint32_t root = Be32(header, 16);
         const uint32_t nodeSize = (uint32_t(header[32]) << 8) | header[33];
         t->Write(catalog + uint64_t(root) * nodeSize, std::vector<uint8_t>(nodeSize, 0));
       },
       "ERROR|Problem: catalog B-tree: node"},
      {"volume header zeroed", [](FsckHfs* t) { t->Write(1024, std::vector<uint8_t>(512, 0)); },
       "FAIL|The HFS+ volume on"},
      {"both headers zeroed",
       [](FsckHfs* t) {
         t->Write(1024, std::vector<uint8_t>(512, 0));
         t->Write(16 * kMiB - 1024, std::vector<uint8_t>(512, 0));
       },
       "FAIL|"},
  };
  std::vector<std::string> outputs;
  for (const auto& c : cases) {
    MakeVolume(16);
    c.damage(this);
    const std::vector<uint8_t> before = WholeImage();
    int code = -1;
    Fsck("-fn -l -x '" + image_ + "'", &code);
    outputs.push_back(lastOut_);
    EXPECT_EQ(code, 8) << c.what;
    EXPECT_TRUE(WholeImage() == before) << c.what << ": a check without -y changed the image";
  }
  const auto messages = MessagesOf(outputs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& m = messages[i];
    EXPECT_TRUE(Has(m, c.message)) << c.what << ": " << ::testing::PrintToString(m);
    ASSERT_FALSE(m.empty()) << c.what;
    EXPECT_EQ(m.back().rfind("FAIL|", 0), 0u) << c.what << ": " << m.back();
  }
}

TEST_F(FsckHfs, RepairsWhenAskedAndThenChecksClean) {
  MakeVolume(16);
  const auto vh = Read(1024, 512);
  Write(1024 + 48, {0, 0, 0, 5});
  int code = -1;
  Fsck("-fy -x '" + image_ + "'", &code);
  EXPECT_EQ(code, 0);
  const auto m = Messages();
  EXPECT_TRUE(Has(m, "INFORMATION|Repaired: volume header: free block count 5 should be"))
      << ::testing::PrintToString(m);
  EXPECT_TRUE(Has(m, "SUCCESS|The volume Fixture was repaired; problems mended: 1."))
      << ::testing::PrintToString(m);
  EXPECT_EQ(Read(1024 + 48, 4), std::vector<uint8_t>(vh.begin() + 48, vh.begin() + 52));
  Fsck("-fn -x '" + image_ + "'", &code);
  EXPECT_EQ(code, 0);
  // sleuthkit agrees on the mended count: blocks in use = total - free.
  const std::string stat = vxtest::RunShell("fsstat -f hfs '" + image_ + "' 2>&1");
  const std::string used = vxtest::RunShell("blkls -f hfs -l -a '" + image_ + "' | grep -c '|a$'");
  const size_t t = stat.find("Block Range: 0 - "), f = stat.find("Number of Free Blocks: ");
  ASSERT_NE(t, std::string::npos) << stat;
  ASSERT_NE(f, std::string::npos) << stat;
  EXPECT_EQ(std::stol(used), std::stol(stat.substr(t + 17)) + 1 - std::stol(stat.substr(f + 23)));
}

// A volume that a cut-off resize left: its header marked ("RSZ+", not
// unmounted) and its free count behind. The check says so in a note and
// finds the count; -y mends the count and takes the mark off, giving the
// volume back the mount version its alternate header kept.
TEST_F(FsckHfs, AnInterruptedResizeIsNotedAndARepairTakesItsMarkOff) {
  MakeVolume(16);
  const auto alt = Read(16 * kMiB - 1024, 512);
  auto vh = Read(1024, 512);
  vh[6] &= static_cast<uint8_t>(~0x01);  // attributes bit 8: unmounted
  const std::vector<uint8_t> mark = {'R', 'S', 'Z', '+'};
  std::copy(mark.begin(), mark.end(), vh.begin() + 8);
  vh[48] = vh[49] = vh[50] = 0;
  vh[51] = 5;  // free blocks
  Write(1024, vh);
  int code = -1;
  Fsck("-fn -x '" + image_ + "'", &code);
  const std::string checked = lastOut_;
  EXPECT_EQ(code, 8);
  Fsck("-fy -x '" + image_ + "'", &code);
  const std::string repaired = lastOut_;
  EXPECT_EQ(code, 0);
  Fsck("-fn -x '" + image_ + "'", &code);
  EXPECT_EQ(code, 0);
  const auto m = MessagesOf({checked, repaired, lastOut_});
  EXPECT_TRUE(Has(m[0], "INFORMATION|Note: the volume was left by an interrupted resize."))
      << ::testing::PrintToString(m[0]);
  EXPECT_TRUE(Has(m[0], "ERROR|Problem: volume header: free block count 5 should be"))
      << ::testing::PrintToString(m[0]);
  EXPECT_TRUE(Has(m[1], "INFORMATION|Repaired: volume header: free block count 5"))
      << ::testing::PrintToString(m[1]);
  EXPECT_FALSE(Has(m[2], "Note:")) << ::testing::PrintToString(m[2]);
  const auto after = Read(1024, 512);
  EXPECT_TRUE(std::equal(after.begin() + 8, after.begin() + 12, alt.begin() + 8));
  EXPECT_NE(after[6] & 0x01, 0) << "unmounted cleanly again";
}

TEST_F(FsckHfs, ArgumentsAndWindows) {
  MakeVolume(16, 3 * kMiB, 2);
  const std::string img = "'" + image_ + "'";
  struct Case {
    std::string args;
    int code;
    const char* message;  // for exit 8
  } const cases[] = {
      {"-fn -x " + img, 8, "holds no HFS+ volume"},
      {"-fn -x --offset 3M --length 10M " + img, 8, "larger than the space under it"},
      {"-fn -x --offset 3M --length 16M " + img, 0, nullptr},
      {"-fn -x --offset 3145728 " + img, 0, nullptr},  // to the end: 2 MiB more than the volume
      {"-fn -x --offset 1000 " + img, 8, "Cannot open"},
      {"-fn -x --offset 3M --length 64M " + img, 8, "past the end"},
      {"-fn -x '" + dir_ + "/missing.img'", 8, "No such file"},
      {"-fn -x " + dir_, 8, "neither a regular file nor a block device"},
      {"-n -y " + img, 16, nullptr},
      {"-y -l " + img, 16, nullptr},
      {"-fn", 16, nullptr},
      {"-fn -q " + img, 16, nullptr},
      {"-fn --offset 3X " + img, 16, nullptr},
  };
  std::vector<std::string> outputs;
  for (const auto& c : cases) {
    int code = -1;
    Fsck(c.args, &code);
    outputs.push_back(lastOut_);
    EXPECT_EQ(code, c.code) << c.args;
  }
  const auto messages = MessagesOf(outputs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    if (c.code == 0) {
      EXPECT_TRUE(Has(messages[i], "SUCCESS|")) << c.args;
    }
    if (c.message) {
      EXPECT_TRUE(Has(messages[i], c.message))
          << c.args << ": " << ::testing::PrintToString(messages[i]);
    }
  }
}

}  // namespace
