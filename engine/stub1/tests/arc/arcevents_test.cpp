// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's side of the container and optical libraries' dialogue: the
// questions each event puts to the host (a scripted host records them and
// answers from its script), the status lines each shows (a recording
// progress object), and what the answers do to the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/pathparams.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/operstatistic.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/arcevents.h"
#include "engine/stub1/arc/arcfiletoread.h"
#include "engine/stub1/arc/archchildref.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcrwblock.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/hostscript.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "polder/archprms.h"
#include "polder/imgblk.h"
#include "polder/imgref.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using vxarc::OwnedRefPtr;
using vxarc::TestArchive;

using namespace vxhost;

// ---- Status lines ----

class RecordingStat : public COperStatistic {
 public:
  JRV_STATUS Teletype(uint32_t, uint32_t, const char* text, int32_t) override {
    lines.emplace_back(text ? text : "");
    return 0;
  }
  JRV_STATUS Teletype(const char* text) override {
    lines.emplace_back(text ? text : "");
    return 0;
  }
  JRV_STATUS SetSubOperPercent(float percent) override {
    percents.push_back(percent);
    return 0;
  }
  std::vector<std::string> lines;
  std::vector<float> percents;
};

// ---- Archives and references ----

OwnedRefPtr Ref(const char* file, uint8_t kind = ARCREF_HOST_FILE, const char* label = nullptr) {
  OwnedRefPtr ref(CArchive::CreateEmptyRef3("", file, 0, false, label));
  if (ref) ref->kind = kind;
  return ref;
}

std::string FileOf(const polder::imgref_* ref) { return imgRef_GetFileName(ref); }

// An archive at a.qbf whose backup block carries the flags.
std::unique_ptr<TestArchive> ArchiveWithFlags(uint32_t flags, const char* file = "/bk/a.qbf") {
  auto a = std::make_unique<TestArchive>();
  EXPECT_EQ(a->Create(nullptr, Ref(file).get(), nullptr, nullptr), JRV_OK);
  std::vector<uint8_t> block(sizeof(_BACKUP_INFO), 0);
  auto& info = *reinterpret_cast<_BACKUP_INFO*>(block.data());
  info.length = sizeof(_BACKUP_INFO);
  info.flags = flags;
  EXPECT_EQ(a->SetBackupInfo(&info, sizeof(_BACKUP_INFO)), JRV_OK);
  return a;
}

int32_t Event(uint8_t event, void* data, CArchive* arc, void** out = nullptr) {
  return insertDiskCallback(event, data, arc, out, nullptr);
}

// ---- Next part ----

// Split names follow the settings: the defaults, never a settings file.
class ArchiveEventNextPart : public ::testing::Test {
 protected:
  vxarc::DefaultSettings settings_;
};

TEST_F(ArchiveEventNextPart, AsksWhereUnlessPartsNameThemselves) {
  struct Case {
    uint8_t event;
    uint32_t flags;
    bool asks;
  };
  // After a full medium (event 12) the user is asked even when the parts
  // name themselves: only the user knows where there is room.
  const Case cases[] = {
      {0, BACKUP_AUTO_NAMES, false}, {0, 0, true}, {12, BACKUP_AUTO_NAMES, true}, {12, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "event " << int{c.event} << " flags " << c.flags);
    auto arc = ArchiveWithFlags(c.flags);
    OwnedRefPtr ref = Ref("/bk/a.qbf");
    HostScript host({ReplyPath("/other/a.001")});
    EXPECT_EQ(Event(c.event, ref.get(), arc.get()), 0);
    if (c.asks) {
      ASSERT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_NEXT_PART_PLACE});
      // The host saw the next part's name, and its answer stands.
      EXPECT_NE(host.host().asked[0].path, "/bk/a.qbf");
      EXPECT_EQ(FileOf(ref.get()), "/other/a.001");
    } else {
      EXPECT_TRUE(host.host().asked.empty());
      EXPECT_NE(FileOf(ref.get()), "/bk/a.qbf");
    }
  }
}

TEST_F(ArchiveEventNextPart, TheHostsAnswerDecides) {
  struct Case {
    const char* what;
    Step step;
    int32_t result;
    const char* name;  // null: the engine's own next name stays
  };
  const Case cases[] = {
      {"refused", Reply(0), static_cast<int32_t>(JRV_E_NO_DISK_SPACE), nullptr},
      {"a block of the host's own", ReplyNewBlock("/new/p.001", ARCREF_HOST_FILE), 0, "/new/p.001"},
      // A hidden disk area is only ever named by the engine itself.
      {"a hidden area", ReplyNewBlock("/hidden/p.001", ARCREF_HIDDEN_AREA),
       static_cast<int32_t>(JRV_E_BAD_PARAMETER), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto arc = ArchiveWithFlags(BACKUP_AUTO_NAMES);
    OwnedRefPtr ref = Ref("/bk/a.qbf");
    HostScript host({c.step});
    EXPECT_EQ(Event(12, ref.get(), arc.get()), c.result);
    EXPECT_EQ(host.host().asked.size(), 1u);
    const std::string expected = c.name ? std::string(c.name) : host.host().asked[0].path;
    EXPECT_EQ(FileOf(ref.get()), expected);
    EXPECT_EQ(ref->kind, ARCREF_HOST_FILE);
  }
}

TEST_F(ArchiveEventNextPart, NetworkCredentialsGoOutAndComeBack) {
  auto arc = ArchiveWithFlags(0, "ftp://server/bk/a.qbf");
  _NetCredentials creds{};
  creds.kind = NETCRED_FTP;
  std::strcpy(creds.ftp.userName, "bob");
  arc->SetNetCredentials(&creds);
  OwnedRefPtr ref = Ref("ftp://server/bk/a.qbf");
  HostScript host({[](void* data) {
    _PATH_PARAMS* p = *static_cast<_PATH_PARAMS**>(data);
    std::strcpy(p->credentials.ftp.userName, "alice");
    std::strcpy(p->path, "ftp://server/bk/a.001");
    return 1;
  }});
  EXPECT_EQ(Event(0, ref.get(), arc.get()), 0);
  ASSERT_EQ(host.host().asked.size(), 1u);
  EXPECT_EQ(host.host().asked[0].user, "bob");
  EXPECT_STREQ(arc->GetNetCredentials()->ftp.userName, "alice");
}

TEST_F(ArchiveEventNextPart, OpticalPartsNeverAsk) {
  // Without a disc session there is no next disc to name: the backup
  // stops rather than asking the user for a file.
  auto arc = ArchiveWithFlags(BACKUP_BURN);
  OwnedRefPtr ref = Ref("/cd/a.QBF");
  HostScript host({ReplyPath("/elsewhere/a.001")});
  EXPECT_EQ(Event(0, ref.get(), arc.get()), static_cast<int32_t>(JRV_E_BROKEN_BY_USER));
  EXPECT_EQ(Event(12, ref.get(), arc.get()), static_cast<int32_t>(JRV_E_BROKEN_BY_USER));
  EXPECT_TRUE(host.host().asked.empty());
  EXPECT_EQ(FileOf(ref.get()), "/cd/a.QBF");
}

TEST_F(ArchiveEventNextPart, WithoutAnArchiveTheLastCharacterSteps) {
  OwnedRefPtr ref = Ref("/bk/a.qb1");
  HostScript host({});
  EXPECT_EQ(Event(0, ref.get(), nullptr), 0);
  EXPECT_EQ(FileOf(ref.get()), "/bk/a.qb2");
  EXPECT_TRUE(host.host().asked.empty());
}

// ---- Missing part ----

TEST(ArchiveEventMissingPart, DiscOrFileIsAskedFor) {
  vxtest::TempDir dir;
  const std::string onDisc = std::string(dir.path()) + "/a.002";  // on no optical drive
  struct Case {
    const char* what;
    uint8_t kind;
    const char* label;
    std::vector<Step> steps;
    int32_t result;
    std::vector<uint32_t> codes;
    const char* name;  // the reference's file name afterwards
  };
  std::vector<Case> cases;
  cases.push_back({"removable without a label: the file directly",
                   ARCREF_REMOVABLE,
                   nullptr,
                   {ReplyPath("/found/a.002")},
                   0,
                   {CRITANS_CHOOSE_ARCHIVE},
                   "/found/a.002"});
  cases.push_back({"labelled disc: the user chooses the file instead",
                   ARCREF_REMOVABLE,
                   "DISC2",
                   {Reply(0), ReplyPath("/found/a.002")},
                   0,
                   {CRITANS_INSERT_DISC, CRITANS_CHOOSE_ARCHIVE},
                   "/found/a.002"});
  cases.push_back({"labelled disc: aborted",
                   ARCREF_REMOVABLE,
                   "DISC2",
                   {Reply(-1)},
                   static_cast<int32_t>(JRV_E_BROKEN_BY_USER),
                   {CRITANS_INSERT_DISC},
                   nullptr});
  // A path on no optical drive counts as mounted once the user says so.
  cases.push_back({"labelled disc: inserted",
                   ARCREF_REMOVABLE,
                   "DISC2",
                   {Reply(1)},
                   0,
                   {CRITANS_INSERT_DISC},
                   nullptr});
  cases.push_back({"a host file: cancelled",
                   ARCREF_HOST_FILE,
                   nullptr,
                   {Reply(0)},
                   static_cast<int32_t>(JRV_E_BROKEN_BY_USER),
                   {CRITANS_CHOOSE_ARCHIVE},
                   nullptr});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedRefPtr ref = Ref(onDisc.c_str(), c.kind, c.label);
    HostScript host(c.steps);
    EXPECT_EQ(Event(2, ref.get(), nullptr), c.result);
    EXPECT_EQ(host.host().Codes(), c.codes);
    EXPECT_EQ(host.host().asked[0].path, onDisc);
    if (c.label) {
      EXPECT_EQ(host.host().asked[0].label, c.label);
    }
    EXPECT_EQ(FileOf(ref.get()), c.name ? std::string(c.name) : onDisc);
  }
}

// An archive whose information names an archive (itself, or another).
class InfoArchive : public TestArchive {
 public:
  using CArchive::KeepInfo;
  JRV_STATUS GetInfo2(_GET_ARCHIVE_INFO* info) override {
    std::memset(info, 0, sizeof *info);
    info->archiveHandle = HandleOf(named ? named : this);
    return JRV_OK;
  }
  CArchive* named = nullptr;
};

TEST(ArchiveEventMissingPart, AChildTriesTheArchivesOwnReferenceWhenItFits) {
  struct Case {
    const char* own;
    bool taken;
  };
  // The library's record has room for names of its own length only.
  const Case cases[] = {{"/moved/x.qbf", true},
                        {"/a/much/longer/folder/than/the/record/has/room/for/x.qbf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    InfoArchive arc;
    ASSERT_EQ(arc.Create(nullptr, Ref(c.own).get(), nullptr, nullptr), JRV_OK);
    ASSERT_EQ(arc.KeepInfo(_GET_ARCHIVE_INFO{}), JRV_OK);
    // The record as the library hands it: exactly as long as its names.
    OwnedRefPtr given(CArchive::CreateEmptyRef3("", "/old/x.qbf", 0, false, nullptr));
    const polder::RefStrings s =
        polder::GetRefStrings(reinterpret_cast<const uint8_t*>(given.get()), given->size);
    const size_t tight = static_cast<size_t>(s.fileName.data() + s.fileName.size() + 2 -
                                             reinterpret_cast<const char*>(given.get()));
    const size_t ownSize = arc.GetArchiveRef()->size;
    given->size = static_cast<uint16_t>(c.taken ? ownSize : std::min(tight, ownSize - 1));
    HostScript host({Reply(0)});
    const int32_t rc = Event(13, given.get(), &arc);
    if (c.taken) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(host.host().asked.empty());
      EXPECT_EQ(FileOf(given.get()), c.own);
    } else {
      EXPECT_EQ(rc, static_cast<int32_t>(JRV_E_BROKEN_BY_USER));
      EXPECT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_CHOOSE_ARCHIVE});
      EXPECT_EQ(FileOf(given.get()), "/old/x.qbf");
    }
  }
}

// ---- The other container events ----

TEST(ArchiveEventBadBlock, AsksWithTheBlocksSectorsAndPassesTheAnswerBack) {
  struct Case {
    uint8_t flags;
    uint64_t start;
    uint32_t clusters;
    int32_t answer;
  };
  const Case cases[] = {{0, 1000, 16, polder::kBadCrcIgnoreAll},
                        {polder::kBlk64BitStart, 0x1'2345'6789ull, 8, polder::kBadCrcAbort}};
  for (const Case& c : cases) {
    polder::imgblk_ block{};
    block.kind_flags = c.flags;
    if (c.flags) {
      block.start_sct = c.start;
    } else {
      block.start_sct32 = static_cast<uint32_t>(c.start);
    }
    block.clusters = c.clusters;
    HostScript host({Reply(c.answer)});
    EXPECT_EQ(Event(6, &block, nullptr), c.answer);
    ASSERT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_BAD_BLOCK});
    EXPECT_EQ(host.host().asked[0].sectors[0], c.start);
    EXPECT_EQ(host.host().asked[0].sectors[1], c.start + c.clusters);
  }
  // Nobody to ask: the damaged block is not read as good.
  const CRITANS_PROC saved = CritAns;
  CritAns = nullptr;
  polder::imgblk_ block{};
  EXPECT_EQ(Event(6, &block, nullptr), polder::kBadCrcAbort);
  CritAns = saved;
}

TEST(ArchiveEvents, QuestionEightAndQuietEvents) {
  HostScript host({Reply(7)});
  EXPECT_EQ(Event(1, nullptr, nullptr), 7);
  for (uint8_t quiet : {3, 9, 10, 14, 200}) EXPECT_EQ(Event(quiet, nullptr, nullptr), 0);
  EXPECT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_ARCHIVE_EVENT});
}

TEST(ArchiveEvents, APartOpenedForReadingIsShownWithoutItsUser) {
  RecordingStat stat;
  OwnedRefPtr ref = Ref("ftp://bob:secret@server/bk/a.003");
  EXPECT_EQ(Event(8, ref.get(), nullptr), 0);
  ASSERT_EQ(stat.lines.size(), 1u);
  EXPECT_EQ(stat.lines[0], "Processing file: ftp://server/bk/a.003");
  // Reading through the archived volume's block opens parts at random.
  g_sbIsDirectAccess = true;
  EXPECT_EQ(Event(8, ref.get(), nullptr), 0);
  g_sbIsDirectAccess = false;
  EXPECT_EQ(stat.lines.size(), 1u);
}

// ---- The optical library's events ----

TEST(OpticalEvents, StatusLinesAreTheLibrarysTexts) {
  const char* burner = "Burner X";
  const char* vendor = "Vendor Y";
  const char* media = "DVD+R";
  uintptr_t burnerWords[] = {reinterpret_cast<uintptr_t>(burner),
                             reinterpret_cast<uintptr_t>(vendor)};
  uintptr_t openWords[] = {1385, uintptr_t{4700} << 9, reinterpret_cast<uintptr_t>(media)};
  uintptr_t zero[] = {0};
  uintptr_t one[] = {1};
  uintptr_t left[] = {321};
  char path[] = "ftp://bob@server/x/a.qbf";
  char iso[] = "/tmp/disc.iso";
  struct Case {
    uint8_t event;
    void* data;
    const char* line;  // null: no line
  };
  const Case cases[] = {
      {0, nullptr, "Session opening..."},
      {1, burnerWords, "Used burner: Burner X  Vendor: Vendor Y"},
      {2, openWords, "DVD+R media is opened for burning at speed 1385 KB/s (Size: 4700 MB)"},
      {6, path, "Backup to file: ftp://server/x/a.qbf"},
      {7, nullptr, "Writing cache buffers (it may take some minutes)...                       "},
      {9, nullptr, "Session closing (it may take about a minute)...                           "},
      {11, zero, "Quick media erasing  (it may take about a minute)..."},
      {11, one, "Full media erasing (it may take some minutes)..."},
      {12, iso, "Form ISO9660 file: /tmp/disc.iso"},
      {13, iso, "/tmp/disc.iso file open error"},
      {14, left, "321 MB remained to burn..."},
      {14, zero, nullptr},
      {16, nullptr, "The operation was aborted by user"},
      {3, nullptr, nullptr},
      {17, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.event});
    RecordingStat stat;
    EXPECT_EQ(generalObrCB(c.event, nullptr, c.data, nullptr), 0);
    if (c.line) {
      ASSERT_EQ(stat.lines.size(), 1u);
      EXPECT_EQ(stat.lines[0], c.line);
    } else {
      EXPECT_TRUE(stat.lines.empty());
    }
  }
}

TEST(OpticalEvents, QuestionsCarryCopies) {
  uintptr_t word[] = {0x5A};
  uintptr_t none[] = {0};
  int target = 0;
  void* object = &target;
  HostScript host({Reply(3), Reply(4)});
  EXPECT_EQ(generalObrCB(10, nullptr, word, nullptr), 3);
  EXPECT_EQ(generalObrCB(10, nullptr, none, &object), 4);
  ASSERT_EQ(host.host().Codes(),
            (std::vector<uint32_t>{CRITANS_OPTICAL_WORD, CRITANS_OPTICAL_OBJECT}));
  EXPECT_EQ(host.host().asked[0].word, 0x5Au);
  EXPECT_EQ(host.host().asked[1].object, &target);
}

TEST(OpticalEvents, ProgressAnswersOneWhileABreakIsPending) {
  RecordingStat stat;
  uintptr_t percent[] = {42};
  // The user signals a break; told of it, the host marks the operation
  // broken.
  HostScript host({[](void*) {
    BreakOperation(0);
    return 1;
  }});
  BreakOperation(1);
  EXPECT_EQ(generalObrCB(15, nullptr, percent, nullptr), 1);
  EXPECT_EQ(host.host().Codes(), std::vector<uint32_t>{CRITANS_BREAK});
  GetBreakFlags();
  EXPECT_EQ(generalObrCB(15, nullptr, percent, nullptr), 0);
  ASSERT_FALSE(stat.percents.empty());
  EXPECT_FLOAT_EQ(stat.percents.back(), 42.0f);
}

// ---- Choosing a file ----

TEST(ChooseArchiveFile, AsksAgainUntilTheExtensionAndThePlaceFit) {
  OwnedRefPtr ref = Ref("/bk/a.qbf");
  HostScript host({ReplyPath("/found/a.txt"), ReplyNewBlock("/found/a.qbf", ARCREF_HIDDEN_AREA),
                   ReplyPath("/found/b.QBF")});
  EXPECT_EQ(ArcStub1GetFileToRead(ref.get(), nullptr, nullptr, nullptr), JRV_OK);
  EXPECT_EQ(host.host().Codes(), (std::vector<uint32_t>(3, CRITANS_CHOOSE_ARCHIVE)));
  EXPECT_EQ(FileOf(ref.get()), "/found/b.QBF");
  EXPECT_EQ(ref->kind, ARCREF_HOST_FILE);
  // Every round hands out the reference as it stands.
  EXPECT_EQ(host.host().asked[2].path, "/bk/a.qbf");
}

TEST(ChooseArchiveFile, CancelAndMissingReference) {
  OwnedRefPtr ref = Ref("/bk/a.qbf");
  HostScript host({Reply(0)});
  EXPECT_EQ(ArcStub1GetFileToRead(ref.get(), nullptr, nullptr, nullptr), JRV_E_BROKEN_BY_USER);
  EXPECT_EQ(FileOf(ref.get()), "/bk/a.qbf");
  EXPECT_EQ(ArcStub1GetFileToRead(nullptr, nullptr, nullptr, nullptr), JRV_E_BAD_PARAMETER);
}

TEST(ChooseArchiveFile, GivenCredentialsGoOutAndComeBack) {
  OwnedRefPtr ref = Ref("sftp://server/a.qbf");
  _NetCredentials creds{};
  creds.kind = NETCRED_FTP;
  std::strcpy(creds.ftp.userName, "bob");
  HostScript host({[](void* data) {
    _PATH_PARAMS* p = *static_cast<_PATH_PARAMS**>(data);
    std::strcpy(p->credentials.ftp.userName, "carol");
    std::strcpy(p->path, "sftp://server/b.qbf");
    return 1;
  }});
  EXPECT_EQ(ArcStub1GetFileToRead(ref.get(), nullptr, nullptr, &creds), JRV_OK);
  EXPECT_EQ(host.host().asked.at(0).user, "bob");
  EXPECT_STREQ(creds.ftp.userName, "carol");
}

// ---- Child archives ----

TEST(ChildArchives, ReferencesThatCannotBeFound) {
  TestArchive parent;
  ASSERT_EQ(parent.Create(nullptr, Ref("/bk/set.qbf").get(), nullptr, nullptr), JRV_OK);
  CArchive* out = &parent;
  OwnedRefPtr empty(CArchive::CreateEmptyRef3("", "", 0, false, nullptr));
  EXPECT_EQ(parent.GetChildArchHandle(empty.get(), &out, 0), JRV_E_INVALID_PATH);
  EXPECT_EQ(out, nullptr);
  // A disc part that the check could not find is not asked for again.
  OwnedRefPtr disc = Ref("/cd/part.001", ARCREF_OPTICAL_PART);
  HostScript host({});
  EXPECT_EQ(parent.GetChildArchHandle(disc.get(), &out, 1), JRV_E_BROKEN_BY_USER);
  EXPECT_TRUE(host.host().asked.empty());
}

TEST(ChildArchives, ReloadGivesTheChildItselfWhenItOpens) {
  TestArchive parent, child;
  ASSERT_EQ(child.Create(nullptr, Ref("/bk/c.qbf").get(), nullptr, nullptr), JRV_OK);
  CArchive* out = nullptr;
  EXPECT_EQ(parent.ReloadChildren(&child, &out, 1), JRV_OK);
  EXPECT_EQ(out, &child);
  EXPECT_EQ(child.opens, 1);
}

TEST(ChildArchives, OpenPartitionArchive) {
  struct Case {
    bool withParent;
    uint32_t mode;
    JRV_STATUS openStatus;
    int opens;
  };
  const Case cases[] = {
      {false, 1, JRV_OK, 1},
      {false, 1, JRV_E_FILE_IO, 1},
      // A child opened only for a look is left closed.
      {true, 0, JRV_OK, 0},
      // Reloaded through the parent (the child opens: it is its own), then
      // opened for the restore.
      {true, 1, JRV_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.withParent << " " << c.mode << " " << c.openStatus);
    TestArchive parent, child;
    child.openStatus = c.openStatus;
    if (c.withParent) child.SetParentArchive(&parent);
    CArchive* arc = &child;
    EXPECT_EQ(ArcOpenPartitionArchive(&arc, c.mode, 0), c.openStatus);
    EXPECT_EQ(arc, &child);
    EXPECT_EQ(child.opens, c.opens);
    EXPECT_EQ(parent.opens, 0);
  }
}

// ---- Free space, over the demo disk ----

class ArchiveEventOnDemo : public vxscan::ScanTest {};

TEST_F(ArchiveEventOnDemo, FreeSpaceIsTheVolumesAsItsOwnToolsCountIt) {
  if (!vxscan::Have("mdir")) VX_MISSING() << "mdir missing";
  const std::string image = DemoImage();
  Scan({image});
  CPartition* efi = Disk(0) ? Disk(0)->GetPartByStart(vxscan::kDemoEfi) : nullptr;
  ASSERT_NE(efi, nullptr);
  TestArchive arc(OBJ_TYPE_NEW_ARCHIVE, man_);
  ASSERT_EQ(arc.Create(efi, Ref("/a.qbf").get(), nullptr, nullptr), JRV_OK);
  ArcFreeSpaceQuery query{arc.GetArchiveRef(), 0};
  EXPECT_EQ(Event(11, &query, &arc), 0);
  // mtools prints "<n> bytes free" under the listing.
  const std::string listing = vxscan::Sh("MTOOLS_SKIP_CHECK=1 mdir -i '" + image + "@@" +
                                         std::to_string(vxscan::kDemoEfi * 512) + "' ::/");
  const size_t at = listing.find(" bytes free");
  ASSERT_NE(at, std::string::npos) << listing;
  size_t start = listing.rfind('\n', at);
  std::string digits;
  for (size_t i = start == std::string::npos ? 0 : start + 1; i < at; ++i)
    if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
  EXPECT_EQ(query.freeBytes, std::stoull(digits));
  EXPECT_EQ(efi->GetVolumeRWBlockRefsNumber(), 0u);
  // No archive (or no manager): nothing is measured.
  ArcFreeSpaceQuery untouched{arc.GetArchiveRef(), 7};
  EXPECT_EQ(Event(11, &untouched, nullptr), 0);
  EXPECT_EQ(untouched.freeBytes, 7u);
}

}  // namespace
