// SPDX-License-Identifier: GPL-2.0-or-later
// The support dump of a volume: read back by a short reader of its own
// (fsdump_reader.py: the header, the zlib pieces of at most 2 MiB, every
// dumped cluster equal to the volume's), holding the structures and none
// of a file's data, and written nowhere but as a plain new file of the
// engine's logs folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::ScanTest;
using vxscan::Sh;
namespace fs = std::filesystem;

constexpr char kMarker[] = "USER-DATA-THAT-NEVER-LEAVES";

class FsDump : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"python3", "ntfscp", "mkntfs", "mkfs.fat"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    image_ = DemoImage();
    // A file on the Windows volume whose every cluster holds the marker.
    const std::string part = image_ + ".ntfs", file = image_ + ".data";
    const uint64_t sectors = kDemoEnd + 1 - kDemoWin;
    int st = 0;
    ASSERT_TRUE(vxtest::ExtractRange(image_, kDemoWin * 512, sectors * 512, part));
    const std::string out = Sh(std::string("yes ") + kMarker + " | head -c 400000 > '" + file +
                                   "' && ntfscp -f '" + part + "' '" + file + "' /data.bin",
                               &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(part, image_, kDemoWin * 512));
    logs_ = Folder("logs");
    std::snprintf(EngineSettings::m_Layout.logsDirectory,
                  sizeof EngineSettings::m_Layout.logsDirectory, "%s", logs_.c_str());
    Scan({image_}, false);
    ASSERT_NE(Disk(0), nullptr);
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  std::string Folder(const std::string& name) {
    std::string path = fs::path(image_).parent_path() / name;
    fs::create_directories(path);
    return path;
  }
  // The reader's verdict; its last line on success.
  std::string Read(const std::string& dump, uint64_t start, int* st) {
    return Sh("python3 '" + vxtest::SourceDir() + "/engine/stub1/tests/fsdump_reader.py' '" + dump +
                  "' '" + image_ + "' " + std::to_string(start * 512) + " " + kMarker,
              st);
  }
  std::string image_, logs_;
};

TEST_F(FsDump, ADumpHoldsTheVolumesStructuresAndNoFileData) {
  for (uint64_t start : {kDemoMac, kDemoWin}) {
    SCOPED_TRACE(start);
    CPartition* p = Disk(0)->GetPartByStart(start);
    ASSERT_NE(p, nullptr);
    const std::string dump = logs_ + "/dump.bin";
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(p->DumpFS(dump.c_str(), nullptr), JRV_OK);
    CBaseObj::m_writeEnable = 0;
    struct stat sb {};
    ASSERT_EQ(::lstat(dump.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISREG(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    int st = 0;
    const std::string out = Read(dump, start, &st);
    EXPECT_EQ(st, 0) << out;
    unsigned long long clusters = 0, marked = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "clusters=%llu shift=%*u marked=%llu", &clusters, &marked),
              2)
        << out;
    EXPECT_GT(marked, 0u);
    EXPECT_LT(marked, clusters);
  }
  // The marker is there to be found: the whole Windows volume holds it.
  int st = 0;
  Sh("grep -q " + std::string(kMarker) + " '" + image_ + "'", &st);
  EXPECT_EQ(st, 0);
}

TEST_F(FsDump, ADumpIsWrittenOnlyAsANewPlainFileOfTheLogsFolder) {
  CPartition* mac = Disk(0)->GetPartByStart(kDemoMac);
  CPartition* win = Disk(0)->GetPartByStart(kDemoWin);
  CPartition* efi = Disk(0)->GetPartByStart(kDemoEfi);
  ASSERT_TRUE(mac && win && efi);
  const std::string other = Folder("other");
  const std::string victim = other + "/victim";
  ASSERT_TRUE(vxtest::WriteFileBytes(victim, std::string_view("keep")));
  ASSERT_EQ(::symlink(victim.c_str(), (logs_ + "/link.bin").c_str()), 0);
  fs::create_directories(logs_ + "/folder.bin");
  struct Case {
    const char* name;
    CPartition* part;
    std::string path;
    CPartition* target;
    JRV_STATUS want;
  };
  const Case cases[] = {
      {"another folder", mac, other + "/dump.bin", nullptr, JRV_E_DENIED},
      {"out by ..", mac, logs_ + "/../other/dump.bin", nullptr, JRV_E_DENIED},
      {"no name", mac, logs_ + "/", nullptr, JRV_E_INVALID_PATH},
      {"a link planted", mac, logs_ + "/link.bin", nullptr, JRV_E_FILE_IO},
      {"a folder in the way", mac, logs_ + "/folder.bin", nullptr, JRV_E_FILE_IO},
      {"into itself", mac, logs_ + "/dump.bin", mac, JRV_E_DUMP_TO_ITSELF},
      {"into another volume", mac, logs_ + "/dump.bin", win, JRV_E_DENIED},
      {"FAT is not dumped", efi, logs_ + "/dump.bin", nullptr, JRV_E_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(c.part->DumpFS(c.path.c_str(), c.target), c.want);
    CBaseObj::m_writeEnable = 0;
    EXPECT_FALSE(fs::exists(other + "/dump.bin"));
    EXPECT_FALSE(fs::exists(logs_ + "/dump.bin"));
  }
  EXPECT_EQ(vxtest::ReadFileBytes(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::is_symlink(logs_ + "/link.bin"));
  // A virtual step writes nothing.
  EXPECT_EQ(mac->DumpFS((logs_ + "/dump.bin").c_str(), nullptr), JRV_OK);
  EXPECT_FALSE(fs::exists(logs_ + "/dump.bin"));
}

// The dump after a check that found cross-linked files goes into the logs
// folder under a name of the disk and the start, unless the logs lie on
// the running system's own file system or logging is off.
TEST_F(FsDump, TheAutomaticDumpKeepsOffTheSystemVolume) {
  CPartition* mac = Disk(0)->GetPartByStart(kDemoMac);
  ASSERT_NE(mac, nullptr);
  char shm[] = "/dev/shm/vxdumpXXXXXX";
  if (!::mkdtemp(shm)) VX_MISSING() << "no /dev/shm";
  struct Case {
    const char* name;
    std::string folder;
    uint8_t mode;
    bool dumped;
  };
  const bool tmpOnRoot = Sh("stat -c %d / '" + logs_ + "' | uniq | wc -l").find('1') == 0;
  const Case cases[] = {
      {"off the system volume", shm, 3, true},
      {"logging off", shm, 1, false},
      {"on the system volume", logs_, 3, !tmpOnRoot},
  };
  char hex[32];
  std::snprintf(hex, sizeof hex, "_0x%llx.bin", static_cast<unsigned long long>(kDemoMac));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::snprintf(EngineSettings::m_Layout.logsDirectory,
                  sizeof EngineSettings::m_Layout.logsDirectory, "%s", c.folder.c_str());
    EngineSettings::m_Layout.logsWriteMode = c.mode;
    CBaseObj::m_writeEnable = 1;
    mac->DumpFSAuto();
    CBaseObj::m_writeEnable = 0;
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(c.folder))
      if (e.path().filename().string().rfind("fsdump_", 0) == 0) made.push_back(e.path());
    ASSERT_EQ(made.size(), c.dumped ? 1u : 0u);
    if (!made.empty()) {
      EXPECT_NE(made[0].find(hex), std::string::npos) << made[0];
      int st = 0;
      const std::string out = Read(made[0], kDemoMac, &st);
      EXPECT_EQ(st, 0) << out;
      fs::remove(made[0]);
    }
  }
  fs::remove_all(shm);
}

}  // namespace
