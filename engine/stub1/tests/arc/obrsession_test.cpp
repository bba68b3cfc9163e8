// SPDX-License-Identifier: GPL-2.0-or-later
// Backups onto emulated burners: the split parts written through disc file
// objects the way the container writes them land in ISO files, one per
// disc, that outside readers take for whole discs (isovfy, isoinfo,
// xorriso) and whose parts put together give back the bytes written; a
// cancel keeps the finished discs; the ISO files go only into the folder
// named for them. The name and pool arithmetic are tables from the
// documented examples.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/arc/diskarchivedisc.h"
#include "engine/stub1/arc/obrsession.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/oldsplitnames.h"
#include "engine/stub1/arc/partarchivedisc.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "obr/obr.h"
#include "obr/testing/fakedrive.h"
#include "polder/archguid.h"
#include "testsupport/command.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace obrsession_test {
namespace {

namespace fs = std::filesystem;

// ---- Names and pool arithmetic ----

TEST(OldSplitNames, AdvanceInTheOrderOfTheOldNames) {
  const std::map<std::string, std::string> next = {
      {"a.qbf", "a.qb0"}, {"a.qb0", "a.qb1"}, {"a.qb9", "a.q00"}, {"a.q09", "a.q10"},
      {"a.q99", "a.000"}, {"a.123", "a.124"}, {"a.999", "a.000"}, {"a.qcf", "a.qcf"},
      {"a.QBF", "a.QBF"}, {"a.qb", "a.qb"},   {"noext", "noext"}, {"d.x/a.qb5", "d.x/a.qb6"},
  };
  for (const auto& [from, to] : next) {
    std::string path = from;
    EXPECT_EQ(std::string(getNextOldFileName(path.data())), to) << from;
  }
  EXPECT_EQ(getNextOldFileName(nullptr), nullptr);
}

TEST(OldSplitNames, ValidExtensionsAndDigits) {
  for (const char* ok : {"qbf", "qb0", "qb9", "q00", "q57", "000", "999"})
    EXPECT_EQ(isExtentionValid(ok), 1) << ok;
  for (const char* bad : {"qbg", "qba", "q0a", "qq1", "0a0", "QBF", "qb", "qbf0", ""})
    EXPECT_EQ(isExtentionValid(bad), 0) << bad;
  EXPECT_EQ(getNextNum('q'), '0');
  EXPECT_EQ(getNextNum('9'), '0');
  EXPECT_EQ(getNextNum('4'), '5');
  EXPECT_EQ(getNextNum('x'), 0);
  EXPECT_EQ(isNum('7'), 1);
  EXPECT_EQ(isNum('a'), 0);
}

// The count of a split set is kept in 8 bits: a set that does not fit is
// refused, never burned in part as if it were whole.
TEST(OldSplitNames, CountsTheSetAndRefusesMoreThanTheCountHolds) {
  struct Case {
    const char* first;
    uint32_t present;  // files present, in name order from the first
    uint32_t status;
    uint32_t count;
  };
  const Case cases[] = {
      {"d/a.qbf", 3, JRV_OK, 3},          {"d/a.qbf", 0, JRV_OK, 0},
      {"d/a.bin", 1, JRV_OK, 1},          {"d/a.qbf", 255, JRV_OK, 255},
      {"d/a.qbf", 256, JRV_E_PARTIAL, 0}, {"d/a.qbf", 1200, JRV_E_PARTIAL, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::string name = c.first;
    for (uint32_t i = 0; i < c.present; ++i) {
      names.push_back(name);
      getNextOldFileName(name.data());
    }
    uint32_t count = 0;
    const uint32_t rc = CountOldSplitFiles(
        c.first,
        [&names](const char* path) {
          return std::find(names.begin(), names.end(), path) != names.end();
        },
        &count);
    EXPECT_EQ(rc, c.status) << c.first << " " << c.present;
    EXPECT_EQ(count, c.count) << c.first << " " << c.present;
  }
}

TEST(ObrSplitNames, ExtensionCountsInHexadecimal) {
  EXPECT_EQ(ObrSplitName("a.QBF", 0), "a.QBF");
  EXPECT_EQ(ObrSplitName("a.QBF", 4), "a.004");
  EXPECT_EQ(ObrSplitName("a.QBF", 10), "a.00A");
  EXPECT_EQ(ObrSplitName("backup.qb", 3), "backup.qb");
  EXPECT_EQ(ObrSplitName("backup", 3), "backup");
  char name[260] = "a.QBF";
  ASSERT_EQ(OBR_GetCurrentFileName(name), JRV_OK);
  EXPECT_STREQ(name, "a.QBF");
}

TEST(ObrPool, PoolFilesOfTheDocumentedExamples) {
  // An emulated DVD: 2,284,864 free blocks less an image of 100 blocks.
  std::vector<uint32_t> dvd(8, 256000);
  dvd.push_back(236764);
  EXPECT_EQ(PoolFileBlocks(2284764, 2048), dvd);
  // A remainder below 3 MiB (1,536 blocks) is not used.
  EXPECT_EQ(PoolFileBlocks(256000 * 2 + 1535, 2048), std::vector<uint32_t>(2, 256000));
  EXPECT_EQ(PoolFileBlocks(256000 * 2 + 1536, 2048), (std::vector<uint32_t>{256000, 256000, 1536}));
  // Below one pool file but at least 3 MiB: one file with all of it.
  EXPECT_EQ(PoolFileBlocks(2000, 2048), std::vector<uint32_t>{2000});
  EXPECT_TRUE(PoolFileBlocks(1535, 2048).empty());
}

TEST(ObrDrives, EmulatedDiscCapacities) {
  EXPECT_EQ(EmulatedDiscBlocks('e'), 359847u);
  EXPECT_EQ(EmulatedDiscBlocks('f'), 2295104u);
  EXPECT_EQ(EmulatedDiscBlocks('g'), 4171712u);
  EXPECT_EQ(EmulatedDiscBlocks('h'), 12219392u);
  EXPECT_EQ(EmulatedDiscBlocks(1), 0u);
  EXPECT_EQ(OBR_EjectDisc('e'), JRV_E_CANT_EJECT_CD);
}

// ---- Backups onto an emulated burner ----

// Blocks of the test discs: the 20 MiB reserve, the file system and a
// little over 3 MiB for the archive's part.
constexpr uint32_t kDiscBlocks = 10240 + 64 + 1600;
constexpr uint32_t kReserveBlocks = 10240;
constexpr uint32_t kBlock = 2048;

// A cut of the writing as a power cut makes it: after `cutAt` steps (each
// piece the writer hands over and each event of the session, which comes
// between the session's own block writes) the process ends at once.
int64_t g_steps = 0;
int64_t g_cutAt = -1;
void Step() {
  if (++g_steps == g_cutAt) ::_exit(0);
}

// The session callback of the tests: a disc information text as a memory
// file and labels naming the disc, like the archives' own callbacks; a
// cancel asked for while disc `cancelDisc` (from 1) is being filled.
struct Recorder {
  static Recorder* current;
  std::vector<std::string> isoNames;
  uint32_t cancelDisc = 0;
  std::vector<std::string> infoTexts;   // one per disc, alive until closed
  std::vector<uintptr_t> fillProgress;  // the values of event 15, in order
  // A further memory file put on every disc, when named.
  std::string smallName, smallData;
  // A file from the host put on every disc, when named; the answer given
  // when it cannot be added, and the paths it was refused for.
  std::string staticName, staticHostPath;
  int staticFailedAnswer = 0;
  std::vector<std::string> staticFailed;
  // A file from the host put on every disc and left where it is, when named.
  std::string keptName, keptHostPath;

  static int Callback(uint8_t event, void* /*archive*/, void* data, void* /*extra*/) {
    Recorder& r = *current;
    Step();
    const uint32_t disc = OBR_GetCurrentDiskNum() + 1;
    switch (event) {
      case OBR_EV_FORM_FS: {
        std::string text = "Disc " + std::to_string(disc) + " of the test\r\n";
        text.resize(kInfoTxtBytes, '\0');
        r.infoTexts.push_back(text);
        if (!r.smallName.empty())
          if (const uint32_t rc =
                  OBR_AddMemoryFile(r.smallData.data(), static_cast<uint32_t>(r.smallData.size()),
                                    r.smallName.c_str(), 0, nullptr, nullptr, "", nullptr, nullptr))
            return static_cast<int>(rc);
        if (!r.staticName.empty()) {
          // There when it is named, gone when the image is built from it.
          std::ofstream(r.staticHostPath) << "0123456789";
          const uint32_t rc = OBR_AddNode(false, 0, r.staticName.c_str(), r.staticHostPath.c_str(),
                                          10, nullptr, nullptr, "", nullptr, nullptr);
          std::remove(r.staticHostPath.c_str());
          if (rc) return static_cast<int>(rc);
        }
        if (!r.keptName.empty())
          if (const uint32_t rc = OBR_AddNode(false, 0, r.keptName.c_str(), r.keptHostPath.c_str(),
                                              static_cast<uint32_t>(fs::file_size(r.keptHostPath)),
                                              nullptr, nullptr, "", nullptr, nullptr))
            return static_cast<int>(rc);
        return static_cast<int>(OBR_AddMemoryFile(r.infoTexts.back().data(), kInfoTxtBytes,
                                                  kInfoTxtName, 0, nullptr, nullptr, "", nullptr,
                                                  nullptr));
      }
      case OBR_EV_STATIC_FAILED:
        r.staticFailed.emplace_back(static_cast<const char*>(data));
        return r.staticFailedAnswer;
      case OBR_EV_LABELS: {
        auto* label = static_cast<OBR_Label_tag*>(data);
        std::snprintf(label->volumeId, sizeof label->volumeId, "VXTEST_%u", disc);
        std::snprintf(label->volumeSetId, sizeof label->volumeSetId, "SET:%u", disc);
        std::snprintf(label->abstractFile, sizeof label->abstractFile, "%s", kInfoTxtName);
        return 0;
      }
      case OBR_EV_ISO_NAMED:
        r.isoNames.emplace_back(static_cast<const char*>(data));
        return 0;
      case OBR_EV_FILL_PROGRESS:
        r.fillProgress.push_back(*static_cast<uintptr_t*>(data));
        return r.cancelDisc == disc ? 1 : 0;
      default:
        return 0;
    }
  }
};
Recorder* Recorder::current = nullptr;

class EmulatedBurner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's folder, where its settings file is read and written,
    // is the test's own, never the working folder.
    engineDir_ = engine_.path() + "/";
    savedEngineDir_ = g_currentDirectory;
    g_currentDirectory = engineDir_.data();
    // The image builder only; no recording core.
    ASSERT_EQ(obrInit(16, 0, nullptr), 0);
    settings_ = CStubManBase::Settings();
    ASSERT_NE(settings_, nullptr);
    std::memcpy(savedIso_, settings_->isoDirectory, sizeof savedIso_);
    savedEntire_ = settings_->burnEntireDisc;
    isoDir_ = dir_.path() + "/iso";
    SetIsoFolder(isoDir_);
    settings_->burnEntireDisc = 0;
    SetEmulatedDiscBlocks(kDiscBlocks);
    OBR_ResetCurrentDiskNumber();
    Recorder::current = &recorder_;
    OBR_SetSessionCallback(Recorder::Callback, nullptr);
  }
  void TearDown() override {
    OBR_CloseSessions(true);
    SetEmulatedDiscBlocks(0);
    std::memcpy(settings_->isoDirectory, savedIso_, sizeof savedIso_);
    settings_->burnEntireDisc = savedEntire_;
    Recorder::current = nullptr;
    obrDone();
    g_currentDirectory = savedEngineDir_;
  }
  void SetIsoFolder(const std::string& folder) {
    std::memset(settings_->isoDirectory, 0, sizeof settings_->isoDirectory);
    std::memcpy(settings_->isoDirectory, folder.data(), folder.size());
  }

  // Writes `data` as the container does: each part through a new disc
  // file, as much as the file takes; the next part's name is asked before
  // the full part is closed. The status of the first failure.
  uint32_t WriteParts(const std::string& base, const std::vector<uint8_t>& data) {
    std::string name = base;
    size_t at = 0;
    while (at < data.size()) {
      COBRFile file;
      file.SetDrive(OBR_EMULATED_CD);
      if (const uint32_t rc = file.OpenCreateFile(name.c_str(), 0, 0, 0)) return rc;
      const size_t take = std::min<size_t>(file.GetFileSize(), data.size() - at);
      // In pieces that do not divide the staging buffer.
      for (size_t done = 0; done < take;) {
        const auto piece = static_cast<uint32_t>(std::min<size_t>(piece_, take - done));
        if (const uint32_t rc = file.WriteFile(data.data() + at + done, piece)) return rc;
        done += piece;
        Step();
      }
      partSizes_.push_back(take);
      at += take;
      if (at < data.size()) {
        uint32_t disc = 0;
        if (const uint32_t rc = OBR_GetNextSplitName(name.data(), &disc)) return rc;
      }
      file.CloseFile();
    }
    return JRV_OK;
  }

  static std::vector<uint8_t> Data(size_t bytes) {
    std::vector<uint8_t> data(bytes);
    std::mt19937 gen(7);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    return data;
  }

  std::string Iso(uint32_t disc) const {
    return isoDir_ + "/backup_" + std::to_string(disc) + ".iso";
  }

  // The discs' parts extracted with xorriso and put together in name
  // order, each cut to the bytes the writer put into it.
  std::vector<uint8_t> Reassemble(uint32_t discs) {
    std::vector<uint8_t> all;
    const fs::path out = dir_.path() + "/extract";
    size_t part = 0;
    for (uint32_t d = 0; d < discs; ++d) {
      const fs::path one = out / std::to_string(d);
      std::string log;
      EXPECT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + vxtest::ShellQuote(Iso(d)) +
                                       " -extract / " + vxtest::ShellQuote(one.string()) + " 2>&1",
                                   &log),
                0)
          << log;
      std::vector<fs::path> parts;
      for (const auto& e : fs::directory_iterator(one))
        if (e.path().filename() != kInfoTxtName) parts.push_back(e.path());
      std::sort(parts.begin(), parts.end());
      for (const fs::path& p : parts) {
        std::ifstream in(p, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_LE(bytes.size(), uint64_t{kDiscBlocks - kReserveBlocks} * kBlock) << p;
        if (part < partSizes_.size() && bytes.size() > partSizes_[part])
          bytes.resize(partSizes_[part]);
        ++part;
        all.insert(all.end(), bytes.begin(), bytes.end());
      }
    }
    return all;
  }

  vxtest::TempDir dir_;
  vxtest::TempDir engine_;
  std::string engineDir_;
  char* savedEngineDir_ = nullptr;
  std::string isoDir_;
  t_Layout* settings_ = nullptr;
  char savedIso_[sizeof(t_Layout::isoDirectory)] = {};
  uint8_t savedEntire_ = 0;
  Recorder recorder_;
  std::vector<size_t> partSizes_;
  size_t piece_ = 1000;
};

TEST_F(EmulatedBurner, PartsSpanDiscsThatOutsideReadersTakeWhole) {
  VX_NEED_TOOLS("isovfy", "isoinfo", "xorriso");
  const std::vector<uint8_t> data = Data(8u << 20);
  ASSERT_EQ(WriteParts("/elsewhere/backup.QBF", data), JRV_OK);
  ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
  ASSERT_GE(recorder_.isoNames.size(), 3u);
  const auto discs = static_cast<uint32_t>(recorder_.isoNames.size());
  EXPECT_EQ(recorder_.isoNames[0], "backup_0.iso");
  EXPECT_EQ(recorder_.isoNames[1], "backup_1.iso");

  for (uint32_t d = 0; d < discs; ++d) {
    const std::string iso = vxtest::ShellQuote(Iso(d));
    std::string out;
    vxtest::RunCommand("isovfy " + iso + " 2>&1", &out);
    EXPECT_EQ(out.find("**"), std::string::npos) << out;
    ASSERT_EQ(vxtest::RunCommand("isoinfo -d -i " + iso, &out), 0);
    EXPECT_NE(out.find("Volume id: VXTEST_" + std::to_string(d + 1)), std::string::npos) << out;
    EXPECT_NE(out.find("Volume set id: SET:" + std::to_string(d + 1)), std::string::npos) << out;
    EXPECT_NE(out.find("Abstract File id: INFO.TXT"), std::string::npos) << out;
    ASSERT_EQ(vxtest::RunCommand("isoinfo -R -l -i " + iso, &out), 0);
    EXPECT_NE(out.find(" INFO.TXT"), std::string::npos) << out;
    EXPECT_NE(out.find(d == 0 ? " backup.QBF" : " backup.00" + std::to_string(d)),
              std::string::npos)
        << out;
    ASSERT_EQ(vxtest::RunCommand("isoinfo -R -i " + iso + " -x /INFO.TXT", &out), 0);
    EXPECT_EQ(out.substr(0, out.find('\r')), "Disc " + std::to_string(d + 1) + " of the test");
    EXPECT_EQ(out.size(), kInfoTxtBytes);
  }
  EXPECT_EQ(Reassemble(discs), data);
  EXPECT_EQ(OBR_GetCurrentDiskNum(), 0u);  // started afresh by the close
  // Nothing but finished discs in the folder.
  for (const auto& e : fs::directory_iterator(isoDir_))
    EXPECT_EQ(e.path().extension(), ".iso") << e.path();
}

// The last disc of a backup: two pool files laid out (500 MiB and a
// remainder), 3 MiB written into the first. xorriso lists and extracts the
// image whole: the part holds exactly what was written, the unused pool
// file is no entry, and the volume the descriptor claims is the image.
TEST_F(EmulatedBurner, TheLastDiscIsAWholeFileSystemOfWhatWasWritten) {
  VX_NEED_TOOLS("xorriso", "isoinfo");
  constexpr uint32_t kPoolBlocks = 256000;
  SetEmulatedDiscBlocks(kReserveBlocks + kPoolBlocks + 3000);
  const std::vector<uint8_t> data = Data(3u << 20);
  ASSERT_EQ(WriteParts("big.QBF", data), JRV_OK);
  ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
  const std::string iso = isoDir_ + "/big_0.iso";
  const std::string q = vxtest::ShellQuote(iso);

  std::string out;
  ASSERT_EQ(vxtest::RunCommand("xorriso -indev " + q + " -find / -type f 2>&1", &out), 0) << out;
  EXPECT_EQ(out.find("FAILURE"), std::string::npos) << out;
  EXPECT_EQ(out.find("larger than readable size"), std::string::npos) << out;
  EXPECT_NE(out.find("'/big.QBF'"), std::string::npos) << out;
  EXPECT_NE(out.find("'/INFO.TXT'"), std::string::npos) << out;
  EXPECT_EQ(out.find("big.001"), std::string::npos) << out;

  const fs::path one = dir_.path() + "/whole";
  ASSERT_EQ(vxtest::RunCommand("xorriso -osirrox on -indev " + q + " -extract / " +
                                   vxtest::ShellQuote(one.string()) + " 2>&1",
                               &out),
            0)
      << out;
  EXPECT_EQ(out.find("FAILURE"), std::string::npos) << out;
  std::ifstream in(one / "big.QBF", std::ios::binary);
  const std::vector<uint8_t> part((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(part.size(), data.size());
  EXPECT_TRUE(part == data);

  ASSERT_EQ(vxtest::RunCommand("isoinfo -d -i " + q, &out), 0);
  const size_t at = out.find("Volume size is: ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(at + 16)) * kBlock, fs::file_size(iso)) << out;
}

// The times of a disc as outside readers show them, under a zone east of
// Greenwich and at Greenwich: a file from the host has its own time, as ls
// shows it; the part, the root and the volume have the time of the backup.
TEST_F(EmulatedBurner, TimesOnTheDiscAreThoseOfTheSourceInEveryZone) {
  VX_NEED_TOOLS("xorriso", "ls", "touch", "date");
  const std::string kept = dir_.path() + "/kept.txt";
  std::ofstream(kept) << "kept";
  recorder_.keptName = "KEPT.TXT";
  recorder_.keptHostPath = kept;
  const char* saved = std::getenv("TZ");
  const std::string savedZone = saved ? saved : "";
  for (const char* zone : {"Europe/Moscow", "UTC"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    fs::remove_all(isoDir_);
    recorder_.isoNames.clear();
    OBR_SetSessionCallback(Recorder::Callback, nullptr);
    // An hour ago, so that the readers show the hour and minute.
    ASSERT_EQ(vxtest::RunCommand("touch -d '-1 hour' " + vxtest::ShellQuote(kept)), 0);
    std::string out;
    const auto minute = [&out] {
      vxtest::RunCommand("date '+%b %e %H:%M'", &out);
      return out.substr(0, out.find('\n'));
    };
    const std::string before = minute();
    ASSERT_EQ(WriteParts("backup.QBF", Data(1u << 20)), JRV_OK);
    ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
    const std::string after = minute();
    const std::string q = vxtest::ShellQuote(Iso(0));

    ASSERT_EQ(
        vxtest::RunCommand("ls -l --time-style='+%b %e %H:%M' " + vxtest::ShellQuote(kept), &out),
        0);
    const std::string source = out.substr(out.find(" 4 ") + 3, 12);
    std::string root;
    ASSERT_EQ(vxtest::RunCommand("xorriso -indev " + q + " -lsdl / 2>/dev/null", &root), 0);
    ASSERT_EQ(vxtest::RunCommand("xorriso -indev " + q + " -lsl / 2>/dev/null", &out), 0);
    out += root;
    const auto shown = [&out](const std::string& name) {
      const size_t at = out.find(" '" + name + "'");
      if (at == std::string::npos) return std::string("(missing)");
      return out.substr(at - 12, 12);
    };
    EXPECT_EQ(shown("KEPT.TXT"), source) << out;
    for (const char* name : {"backup.QBF", "/"}) {
      const std::string when = shown(name);
      EXPECT_TRUE(when == before || when == after) << name << " at " << when << out;
    }
    ASSERT_EQ(vxtest::RunCommand("xorriso -indev " + q + " -pvd_info 2>/dev/null", &out), 0);
    EXPECT_EQ(out.find("Creation Time: 2003"), std::string::npos) << out;
    EXPECT_NE(out.find("Creation Time: " + std::to_string(1900 +
                                                          [] {
                                                            const std::time_t now =
                                                                std::time(nullptr);
                                                            std::tm t{};
                                                            localtime_r(&now, &t);
                                                            return t.tm_year;
                                                          }())),
              std::string::npos)
        << out;
  }
  if (saved)
    ::setenv("TZ", savedZone.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// While the first disc holds the parts QBF, 001 and 002 (three pool files
// laid out, none used yet), the names asked for next are 001 and 002 on
// this disc and 003 on the next.
TEST_F(EmulatedBurner, NextSplitNamesFollowTheDiscsLayout) {
  constexpr uint32_t kPoolBlocks = 256000;
  // Three pool files; the few blocks left over are too few for a fourth.
  SetEmulatedDiscBlocks(kReserveBlocks + 3 * kPoolBlocks + 600);
  {
    COBRFile file;
    file.SetDrive(OBR_EMULATED_DVD);
    ASSERT_EQ(file.OpenCreateFile("backup.QBF", 0, 0, 0), JRV_OK);
    EXPECT_EQ(ObrSplitCounter(), 3u);
    const struct {
      const char* name;
      uint32_t disc;
    } expected[] = {{"backup.001", 0}, {"backup.002", 0}, {"backup.003", 1}};
    std::string name = "backup.QBF";
    for (const auto& e : expected) {
      uint32_t disc = 99;
      ASSERT_EQ(OBR_GetNextSplitName(name.data(), &disc), JRV_OK);
      EXPECT_EQ(name, e.name);
      EXPECT_EQ(disc, e.disc) << e.name;
    }
    // Nothing more is written: the disc is given up.
    OBR_CancelSession();
  }
  OBR_CloseSessions(false);
  // The given-up disc still counts; the counters of the names start afresh.
  EXPECT_EQ(OBR_GetCurrentDiskNum(), 1u);
  EXPECT_EQ(ObrSplitCounter(), 0u);
  OBR_ResetCurrentDiskNumber();
  uint32_t disc = 0;
  std::string name = "backup.QBF";
  EXPECT_EQ(OBR_GetNextSplitName(name.data(), &disc), uint32_t{JRV_E_BROKEN_BY_USER});
}

// A cancel while the third disc is closed answers its code; the two
// finished discs stay whole and counted, the cancelled one leaves nothing
// that could be taken for a disc.
TEST_F(EmulatedBurner, CancelKeepsTheFinishedDiscs) {
  VX_NEED_TOOLS("isovfy");
  recorder_.cancelDisc = 3;
  const std::vector<uint8_t> data = Data(8u << 20);
  const uint32_t written = WriteParts("backup.QBF", data);
  const uint32_t closed = OBR_CloseSessions(false);
  EXPECT_TRUE(written == JRV_E_BROKEN_BY_USER || closed == JRV_E_BROKEN_BY_USER)
      << written << " " << closed;
  EXPECT_EQ(OBR_GetCurrentDiskNum(), 3u);
  for (uint32_t d = 0; d < 2; ++d) {
    std::string out;
    vxtest::RunCommand("isovfy " + vxtest::ShellQuote(Iso(d)) + " 2>&1", &out);
    EXPECT_TRUE(fs::exists(Iso(d)));
    EXPECT_EQ(out.find("**"), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(Iso(2)));
  EXPECT_FALSE(fs::exists(Iso(2) + ".part"));
  OBR_ResetCurrentDiskNumber();
}

// The archive's name cannot steer where the image goes: only its file name
// is used, inside the folder named for images.
TEST_F(EmulatedBurner, ImagesGoOnlyIntoTheNamedFolder) {
  const std::vector<uint8_t> data = Data(1u << 20);
  ASSERT_EQ(WriteParts("../../outside/backup.QBF", data), JRV_OK);
  ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
  EXPECT_TRUE(fs::exists(Iso(0)));
  EXPECT_FALSE(fs::exists(dir_.path() + "/outside"));
  size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // the folder and its one image
}

// A disc without part files (memory files only) is written whole when it
// is closed.
TEST_F(EmulatedBurner, ADiscWithoutPartsIsWrittenWhole) {
  VX_NEED_TOOLS("isovfy", "isoinfo");
  ASSERT_EQ(OBR_StartSessionWithoutPool(OBR_EMULATED_DVD, OBR_SPEED_FASTEST, "notes.QBF"), JRV_OK);
  const std::string iso = isoDir_ + "/notes_0.iso";
  ASSERT_TRUE(fs::exists(iso));
  std::string out;
  vxtest::RunCommand("isovfy " + vxtest::ShellQuote(iso) + " 2>&1", &out);
  EXPECT_EQ(out.find("**"), std::string::npos) << out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -R -i " + vxtest::ShellQuote(iso) + " -x /INFO.TXT", &out),
            0);
  EXPECT_EQ(out.substr(0, out.find('\r')), "Disc 1 of the test");
  EXPECT_EQ(OBR_GetCurrentDiskNum(), 0u);
}

// One part written in pieces of 1,000 bytes, stopping 200 blocks short of
// its pool file's end, then closed: the closing fill has 199 blocks to go
// past the current one. The image grows only in whole units of the 16-block
// staging buffer (32 KiB) while the part is written.
TEST_F(EmulatedBurner, APartReachesTheImageIn32KiBUnitsAndTheFillReportsEachPercentOnce) {
  VX_NEED_TOOLS("isovfy");
  std::vector<uint64_t> sizes;
  {
    COBRFile file;
    file.SetDrive(OBR_EMULATED_CD);
    ASSERT_EQ(file.OpenCreateFile("backup.QBF", 0, 0, 0), JRV_OK);
    ASSERT_GT(file.GetFileSize(), uint64_t{300} * kBlock);
    const std::vector<uint8_t> data = Data(file.GetFileSize() - uint64_t{200} * kBlock);
    for (size_t at = 0; at < data.size(); at += piece_) {
      const auto piece = static_cast<uint32_t>(std::min(piece_, data.size() - at));
      ASSERT_EQ(file.WriteFile(data.data() + at, piece), JRV_OK);
      sizes.push_back(fs::file_size(Iso(0) + ".part"));
    }
    EXPECT_TRUE(recorder_.fillProgress.empty()) << "the filling before a part reports nothing";
    file.CloseFile();
  }
  uint64_t grown = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(sizes[i] % (16 * kBlock), 0u) << "after piece " << i;
    if (i && sizes[i] != sizes[i - 1]) ++grown;
  }
  // About one unit per 33 pieces: the data is not held back longer.
  EXPECT_GE(grown, sizes.size() / 33 - 1);
  std::vector<uintptr_t> percents(101);
  for (uintptr_t p = 0; p <= 100; ++p) percents[p] = p;
  EXPECT_EQ(recorder_.fillProgress, percents);
  std::string out;
  vxtest::RunCommand("isovfy " + vxtest::ShellQuote(Iso(0)) + " 2>&1", &out);
  EXPECT_EQ(out.find("**"), std::string::npos) << out;
}

// A memory file of 100 bytes takes one block of the disc: its bytes, then
// zeros to the block's end.
TEST_F(EmulatedBurner, AHundredByteMemoryFileTakesOneBlock) {
  VX_NEED_TOOLS("isoinfo");
  recorder_.smallName = "SMALL.TXT";
  recorder_.smallData = std::string(100, 'S');
  ASSERT_EQ(WriteParts("backup.QBF", Data(1u << 20)), JRV_OK);
  ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -R -l -i " + vxtest::ShellQuote(Iso(0)), &out), 0);
  // "... 100 Dec 18 2026 [     27 00]  SMALL.TXT": the size and the extent.
  const size_t at = out.find(" SMALL.TXT");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
  const size_t open = line.find('[');
  ASSERT_NE(open, std::string::npos) << line;
  const uint64_t extent = std::stoull(line.substr(open + 1));
  std::istringstream fields(line.substr(0, open));
  std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
  ASSERT_GE(words.size(), 5u) << line;
  EXPECT_EQ(words[4], "100") << line;
  std::ifstream iso(Iso(0), std::ios::binary);
  iso.seekg(static_cast<std::streamoff>(extent * kBlock));
  std::string block(kBlock, '?');
  iso.read(block.data(), kBlock);
  ASSERT_TRUE(iso.good());
  EXPECT_EQ(block, std::string(100, 'S') + std::string(kBlock - 100, '\0'));
}

// A file from the host that the image builder cannot take (it went away
// after it was named) is named to the callback (event 13); answered with 0
// it is left out and the disc is written without it, answered otherwise
// the disc fails and leaves no image.
TEST_F(EmulatedBurner, AStaticFileThatCannotBeAddedIsNamedAndLeftOut) {
  VX_NEED_TOOLS("isoinfo");
  const std::string missing = dir_.path() + "/gone.bin";
  recorder_.staticName = "HOST.BIN";
  recorder_.staticHostPath = missing;
  ASSERT_EQ(WriteParts("backup.QBF", Data(1u << 20)), JRV_OK);
  ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
  EXPECT_EQ(recorder_.staticFailed, std::vector<std::string>{missing});
  std::string out;
  ASSERT_EQ(vxtest::RunCommand("isoinfo -R -l -i " + vxtest::ShellQuote(Iso(0)), &out), 0);
  EXPECT_EQ(out.find("HOST.BIN"), std::string::npos) << out;
  EXPECT_NE(out.find(" INFO.TXT"), std::string::npos) << out;

  recorder_.staticFailed.clear();
  recorder_.staticFailedAnswer = 1;
  OBR_ResetCurrentDiskNumber();
  OBR_SetSessionCallback(Recorder::Callback, nullptr);  // the reset of the close dropped it
  EXPECT_NE(WriteParts("again.QBF", Data(1u << 20)), JRV_OK);
  OBR_CloseSessions(true);
  EXPECT_EQ(recorder_.staticFailed, std::vector<std::string>{missing});
  EXPECT_FALSE(fs::exists(isoDir_ + "/again_0.iso"));
}

// The drive list over a recording core that finds no drive: with emulation
// on, the four emulated burners are the list; a buffer with room for 3 is
// too small and the count tells the room needed, as it does for a caller
// that asks with none; with emulation off the list is empty.
TEST(ObrDrives, TheEmulatedBurnersAndTheRoomTheyNeed) {
  obrtest::FakeDrives none;
  ASSERT_EQ(obrInit(16, 1, nullptr), 0);
  SetBurnerEmulation(true);
  struct RoomCase {
    uint8_t room;
    bool buffer;
    uint32_t rc;
  };
  const RoomCase cases[] = {{3, true, JRV_E_NO_MEMORY},
                            {0, false, JRV_E_NO_MEMORY},
                            {4, true, JRV_OK},
                            {10, true, JRV_OK}};
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.room));
    uint8_t drives[10] = {};
    uint8_t count = c.room;
    EXPECT_EQ(OBR_GetDrives(c.buffer ? drives : nullptr, &count), c.rc);
    EXPECT_EQ(count, 4u);
    if (c.rc == JRV_OK)
      EXPECT_EQ(std::string(drives, drives + 5), std::string("efgh") + '\0');
    else
      EXPECT_EQ(drives[0], 0u) << "nothing written";
  }
  SetBurnerEmulation(false);
  uint8_t count = 10;
  uint8_t drives[10] = {};
  EXPECT_EQ(OBR_GetDrives(drives, &count), JRV_OK);
  EXPECT_EQ(count, 0u);
  obrDone();
}

// Without a usable folder nothing is written anywhere else.
TEST_F(EmulatedBurner, NoImageWithoutItsFolder) {
  const std::string blocked = dir_.path() + "/file";
  std::ofstream(blocked) << "x";
  SetIsoFolder(blocked + "/iso");
  const std::vector<uint8_t> data = Data(1u << 20);
  EXPECT_EQ(WriteParts("backup.QBF", data), JRV_E_SYSTEM);
  OBR_CloseSessions(true);
  EXPECT_FALSE(fs::exists("backup_0.iso"));
  EXPECT_FALSE(fs::exists("backup_0.iso.part"));
}

// Each image in the folder that carries a disc's own name is a whole disc:
// isovfy finds nothing wrong and its part holds the bytes of that part,
// which follow those of the discs before it. The discs present are the
// first ones; when `whole`, their parts together are all of the data.
void ExpectOnlyWholeDiscs(const std::string& folder, const std::vector<uint8_t>& data,
                          const std::string& work, bool whole) {
  std::map<uint32_t, fs::path> discs;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() != ".iso") continue;
    const std::string name = e.path().filename().string();
    discs[static_cast<uint32_t>(std::stoul(name.substr(name.find('_') + 1)))] = e.path();
  }
  size_t from = 0;
  uint32_t expected = 0;
  for (const auto& [disc, path] : discs) {
    const std::string name = path.filename().string();
    ASSERT_EQ(disc, expected++) << name << ": a disc before it is missing";
    std::string out;
    vxtest::RunCommand("isovfy " + vxtest::ShellQuote(path.string()) + " 2>&1", &out);
    EXPECT_EQ(out.find("**"), std::string::npos) << name << out;
    const std::string part = disc == 0 ? "/backup.QBF" : "/backup.00" + std::to_string(disc);
    const std::string got = std::string(work).append("/").append(name).append(".part0");
    ASSERT_EQ(vxtest::RunCommand("isoinfo -R -i " + vxtest::ShellQuote(path.string()) + " -x " +
                                 part + " > " + vxtest::ShellQuote(got)),
              0);
    std::ifstream in(got, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const size_t room = size_t{kDiscBlocks - kReserveBlocks - 64} * kBlock;
    ASSERT_GE(bytes.size(), room / 2) << name;
    ASSERT_LE(from + bytes.size(), data.size()) << name;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<ptrdiff_t>(from)))
        << name;
    from += bytes.size();
  }
  if (whole) {
    EXPECT_EQ(from, data.size());
  }
}

class EmulatedBurnerCrash : public EmulatedBurner {
 protected:
  // Cuts the backup after each sampled step (every step with `every`),
  // then starts it again as a user would: the discs finished before the
  // cut are whole, the disc being written is nowhere under a disc's name,
  // and the backup run again leaves every disc whole.
  void CutAndStartAgain(bool every) {
    VX_NEED_TOOLS("isovfy", "isoinfo");
    piece_ = every ? 256u << 10 : 1000;
    const std::vector<uint8_t> data = Data(8u << 20);
    g_steps = 0;
    ASSERT_EQ(WriteParts("backup.QBF", data), JRV_OK);
    ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
    const auto total = static_cast<size_t>(g_steps);
    for (const int64_t cut : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("cut after step " + std::to_string(cut + 1) + " of " + std::to_string(total));
      fs::remove_all(isoDir_);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_steps = 0;
        g_cutAt = cut + 1;
        OBR_ResetCurrentDiskNumber();
        partSizes_.clear();
        WriteParts("backup.QBF", data);
        OBR_CloseSessions(true);
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ExpectOnlyWholeDiscs(isoDir_, data, dir_.path(), false);
      // Started again: the whole backup, over what the cut left.
      g_steps = 0;
      OBR_ResetCurrentDiskNumber();
      ASSERT_EQ(WriteParts("backup.QBF", data), JRV_OK);
      ASSERT_EQ(OBR_CloseSessions(true), JRV_OK);
      size_t discs = 0;
      for (const auto& e : fs::directory_iterator(isoDir_)) {
        EXPECT_EQ(e.path().extension(), ".iso") << e.path();
        ++discs;
      }
      EXPECT_EQ(discs, 3u);
      ExpectOnlyWholeDiscs(isoDir_, data, dir_.path(), true);
    }
  }
};

TEST_F(EmulatedBurnerCrash, ACutAtSampledStepsLeavesOnlyWholeDiscs) { CutAndStartAgain(false); }
TEST_F(EmulatedBurnerCrash, ACutAtEveryStepLeavesOnlyWholeDiscs) { CutAndStartAgain(true); }

// ---- Disk archives on discs ----

TEST(DiskArchiveDisc, InformationTextAndLabelOfTheThirdDisc) {
  polder::ARCHIV_GUID guid{};
  guid.low = 0x11112222;
  guid.high = 0xAAAABBBB;
  naSetSessionGuid(&guid);
  OBR_ResetCurrentDiskNumber();
  OBR_CountFinishedDisc();
  OBR_CountFinishedDisc();
  char text[kInfoTxtBytes];
  std::memset(text, 'x', sizeof text);
  FormDiskInfoTXT(1, "averyveryverylonghost", "Thu Dec 17 10:00:00 2026", text);
  const std::string whole(text);
  EXPECT_EQ(whole,
            "DiskID: aaaabbbb:11112222:3\r\n"
            "Archive of the disk #1 \r\n"
            "Computer name: averyveryverylonghost\r\n"
            "CD creation time:  Thu Dec 17 10:00:00 2026\r\n"
            "CD Disk #3\r\n");
  for (size_t i = whole.size(); i < kInfoTxtBytes; ++i) ASSERT_EQ(text[i], 0) << i;
  OBR_Label_tag label;
  std::memset(&label, 'x', sizeof label);
  FormDiskDiscLabel(1, "averyveryverylonghost", &label);
  EXPECT_STREQ(label.volumeId, "CD3:averyveryv:1 ");
  EXPECT_STREQ(label.volumeSetId, "aaaabbbb:11112222:3");
  EXPECT_STREQ(label.abstractFile, "INFO.TXT");
  naSetSessionGuid(nullptr);
  OBR_ResetCurrentDiskNumber();
}

TEST(DiskArchiveDisc, ReservedFileOfADeadContainerWritesNothing) {
  COBRFile out;
  uintptr_t key = kDiskQbfKey;
  EXPECT_EQ(DiskArchiveObrCB(OBR_EV_ONCLOSE_FILE, nullptr, &key, &out), 0);
  EXPECT_EQ(out.GetFilePointer(), 0u);
}

}  // namespace
}  // namespace obrsession_test
