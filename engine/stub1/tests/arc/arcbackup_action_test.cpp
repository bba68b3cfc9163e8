// SPDX-License-Identifier: GPL-2.0-or-later
// The backup action (274) and the size prediction (297) over a disk made
// with sfdisk and mkfs.fat: a FAT16 partition to back up and a FAT32 one
// to receive the archive. A step is recorded with writing off and a
// stored copy, as the dispatcher hands it; the copy is judged byte by
// byte against what the replay in another model needs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/arcbackupblock.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/arc/arclookup_blocks.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"
#include "testsupport/files.h"

namespace arcbackup_action_test {
namespace {

constexpr uint64_t kSourceStart = 2048;
constexpr uint64_t kTargetStart = 43008;

// The host's answers and the texts it was asked.
struct Host {
  static inline int32_t answer = 1;
  static inline std::vector<std::string> texts;
  static inline std::vector<uint32_t> styles;
  static int32_t Answer(uint32_t code, void* data) {
    if (code != CRITANS_MESSAGE_BOX) return 0;
    const auto* box = static_cast<const MESSAGE_BOX_QUESTION*>(data);
    texts.emplace_back(box->text ? box->text : "");
    styles.push_back(box->style);
    return answer;
  }
};

_BACKUP_INFO* Info(std::vector<uint8_t>& b) { return reinterpret_cast<_BACKUP_INFO*>(b.data()); }

// A block for an archive at `path`, with `room` bytes of variable area
// after the path.
std::vector<uint8_t> Block(const std::string& path, uint32_t room = 0) {
  std::vector<uint8_t> b(sizeof(_BACKUP_INFO) + path.size() + 1 + room, 0);
  std::memcpy(b.data() + sizeof(_BACKUP_INFO), path.c_str(), path.size() + 1);
  Info(b)->length = static_cast<uint32_t>(b.size());
  Info(b)->splitSize = arcbackup::kNoSplit;
  return b;
}

// The stored copy the dispatcher makes of a physical action in a step.
struct Stored {
  explicit Stored(const std::vector<uint8_t>& b) {
    action.code = 274;
    action.params = new uint8_t[b.size()];
    std::memcpy(action.params, b.data(), b.size());
    action.length = static_cast<uint32_t>(b.size());
  }
  ~Stored() { delete[] action.params; }
  _BACKUP_INFO* Info() { return reinterpret_cast<_BACKUP_INFO*>(action.params); }
  _STUBACTION action;
};

bool SameId(const ObjID_tag& a, const ObjID_tag& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class ArcBackupAction : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    Host::answer = 1;
    Host::texts.clear();
    Host::styles.clear();
    ExternCritAns = Host::Answer;
    CritAns = Host::Answer;
  }
  void TearDown() override {
    CritAns = nullptr;
    CBaseObj::m_writeEnable = 0;
    vxstub::EngineTest::TearDown();
  }
  void StartBare() { ASSERT_EQ(Start("", STUBINIT_NO_DISKS), 0u); }
  // 128 MiB: FAT16 at 2048 (20 MiB), FAT32 at 43008 (88 MiB).
  void StartWithDisk() {
    VX_NEED_TOOLS("mcopy");
    const std::string image = work_.file("disk.img");
    int st = 0;
    const std::string out = vxscan::Sh(
        "truncate -s 128M '" + image +
            "' && printf 'label: dos\\nstart=2048, size=40960, type=e\\n"
            "start=43008, size=180224, type=c\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
            image + "' && mkfs.fat -F16 --offset 2048 '" + image +
            "' 20480 && mkfs.fat -F32 -s 1 --offset 43008 '" + image +
            "' 90112 && head -c 3M /dev/urandom > '" + work_.file("data.bin") + "' && mcopy -i '" +
            image + "@@1048576' '" + work_.file("data.bin") + "' ::/",
        &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_EQ(Start(image), 0u);
    disk_ = Disk(0);
    source_ = PartAt(disk_, kSourceStart);
    target_ = PartAt(disk_, kTargetStart);
  }
  CStubMan* Man() { return CStubMan::m_pMan; }
  CPartition* Part(uint64_t handle) { return CPartition::FromObject(ObjectFromHandle(handle)); }

  uint64_t disk_ = 0, source_ = 0, target_ = 0;
  vxarc::DefaultSettings settings_;
};

// ---- The block's own checks ----------------------------------------------------

// Every length and offset is checked against the block before it is
// followed; the vector is exactly as long as passed, so a read past it
// would show under the sanitizers.
TEST_F(ArcBackupAction, ABlockIsCheckedBeforeAnyOffsetIsFollowed) {
  StartBare();
  struct Case {
    const char* what;
    uint32_t passed;
    void (*shape)(std::vector<uint8_t>&);
    JRV_STATUS want;
  };
  const Case cases[] = {
      {"3,973 bytes", 3973, [](std::vector<uint8_t>&) {}, JRV_E_PARAM_TOO_SMALL},
      {"declared above passed", 0,
       [](std::vector<uint8_t>& b) { Info(b)->length = static_cast<uint32_t>(b.size() + 1); },
       JRV_E_BAD_PARAMETER},
      {"declared below the least", 0, [](std::vector<uint8_t>& b) { Info(b)->length = 3973; },
       JRV_E_BAD_PARAMETER},
      {"archive path unterminated", 0,
       [](std::vector<uint8_t>& b) { std::memset(b.data() + 3973, 'a', b.size() - 3973); },
       JRV_E_BAD_PARAMETER},
      {"excludes past the end", 0,
       [](std::vector<uint8_t>& b) {
         Info(b)->excludeOffset = 3980;
         Info(b)->excludeLength = static_cast<uint32_t>(b.size() - 3979);
       },
       JRV_E_BAD_PARAMETER},
      {"excludes length wraps", 0,
       [](std::vector<uint8_t>& b) {
         Info(b)->excludeOffset = 3980;
         Info(b)->excludeLength = 0xFFFFFFF0u;
       },
       JRV_E_BAD_PARAMETER},
      {"writers start past the end", 0,
       [](std::vector<uint8_t>& b) {
         Info(b)->writersOffset = static_cast<uint32_t>(b.size() + 4);
       },
       JRV_E_BAD_PARAMETER},
      {"base path unterminated", 0,
       [](std::vector<uint8_t>& b) {
         Info(b)->baseArchiveOffset = static_cast<uint32_t>(b.size() - 4);
         std::memset(b.data() + b.size() - 4, 'b', 4);
       },
       JRV_E_BAD_PARAMETER},
      {"base path at the end", 0,
       [](std::vector<uint8_t>& b) {
         Info(b)->baseArchiveOffset = static_cast<uint32_t>(b.size());
       },
       JRV_E_BAD_PARAMETER},
      {"trailing area past the end", 0,
       [](std::vector<uint8_t>& b) {
         Info(b)->trailerOffset = static_cast<uint32_t>(b.size() + 1);
       },
       JRV_E_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = Block("/x/a.tib", 16);
    c.shape(b);
    const uint32_t passed = c.passed ? c.passed : static_cast<uint32_t>(b.size());
    b.resize(passed);
    EXPECT_EQ(Man()->ArcBackup(b.data(), passed, nullptr), c.want) << c.what;
    EXPECT_EQ(Man()->ArcPredictArchiveSize(b.data(), passed, nullptr), c.want) << c.what;
  }
  EXPECT_EQ(Man()->ArcBackup(nullptr, 4000, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(Man()->ArcPredictArchiveSize(nullptr, 4000, nullptr), JRV_E_BAD_PARAMETER);

  // 3,974 bytes declaring 3,974 pass the checks: without a source the
  // object is what is missing.
  std::vector<uint8_t> least = Block("");
  ASSERT_EQ(least.size(), 3974u);
  EXPECT_EQ(Man()->ArcBackup(least.data(), 3974, nullptr), JRV_E_BAD_OBJECT_TYPE);
  EXPECT_EQ(Man()->ArcPredictArchiveSize(least.data(), 3974, nullptr), JRV_E_BAD_PARAMETER);
  // A block longer than it declares is read only as far as it declares.
  least.resize(4100, 'z');
  EXPECT_EQ(Man()->ArcBackup(least.data(), 4100, nullptr), JRV_E_BAD_OBJECT_TYPE);
}

// ---- Split and disc settings ---------------------------------------------------

TEST(ArcBackupSplit, TheSmallestPartIs8MiBAndNoneMeansNoLimit) {
  struct Case {
    uint32_t given, want;
    bool autoNames;
  };
  for (const Case& c :
       {Case{0, arcbackup::kNoSplit, true}, Case{1, 8, false}, Case{7, 8, false}, Case{8, 8, false},
        Case{650, 650, false}, Case{arcbackup::kNoSplit, arcbackup::kNoSplit, false}}) {
    std::vector<uint8_t> b = Block("/a.tib");
    Info(b)->splitSize = c.given;
    arcbackup::FixSplitSize(Info(b));
    EXPECT_EQ(uint32_t{Info(b)->splitSize}, c.want) << c.given;
    EXPECT_EQ((Info(b)->flags & BACKUP_AUTO_NAMES) != 0, c.autoNames) << c.given;
  }
}

// A disc backup ends the same whatever the caller sent: no split, level
// 2, signed, and the disc sizes and boot disc of the settings.
TEST(ArcBackupSplit, ADiscBackupTakesItsSettings) {
  auto layout = std::make_unique<t_Layout>();
  layout->dvdMaximumSize = 4400;
  layout->dvdReservedSize = 120;
  layout->bootableBackup = 2;
  std::strcpy(layout->bootableBackupIso, "rescue.iso");
  std::vector<uint8_t> b = Block("/a.tib");
  Info(b)->flags = BACKUP_BURN | BACKUP_NO_SIGNATURE;
  Info(b)->splitSize = 100;
  Info(b)->compression = 9;
  std::memset(Info(b)->bootImage, 'x', sizeof Info(b)->bootImage);
  arcbackup::ApplyDiscSettings(Info(b), *layout);
  EXPECT_EQ(uint32_t{Info(b)->splitSize}, arcbackup::kNoSplit);
  EXPECT_EQ(uint32_t{Info(b)->flags}, uint32_t{BACKUP_BURN | BACKUP_AUTO_NAMES});
  EXPECT_EQ(uint32_t{Info(b)->compression}, 2u);
  EXPECT_EQ(uint32_t{Info(b)->maxDiscSize}, 4400u);
  EXPECT_EQ(uint32_t{Info(b)->discReserve}, 120u);
  EXPECT_EQ(uint32_t{Info(b)->bootDiscMode}, 2u);
  EXPECT_STREQ(Info(b)->bootImage, "rescue.iso");
}

// ---- Size texts ----------------------------------------------------------------

TEST(ArcBackupSizeText, NumbersAndUnits) {
  struct Case {
    uint64_t mib;
    const char* number;
    uint32_t unit;
  };
  for (const Case& c :
       {Case{0, "0", 938}, Case{1023, "1023", 938}, Case{1024, "1.0", 939},
        Case{1024 + 512, "1.4", 939}, Case{(1024u << 10) - 1, "1023.9", 939},
        Case{1024u << 10, "1.0", 940}, Case{(3u << 20) + (700u << 10), "3.6", 940}}) {
    const arcbackup::SizeText text = arcbackup::ArchiveSizeText(c.mib);
    EXPECT_EQ(text.number, c.number) << c.mib;
    EXPECT_EQ(text.unitMessage, c.unit) << c.mib;
  }
  EXPECT_STREQ(getMessage(938), "MB");
  EXPECT_STREQ(getMessage(939), "GB");
  EXPECT_STREQ(getMessage(940), "TB");
  const arcbackup::DiscCounts none = arcbackup::DiscsNeeded(0);
  EXPECT_EQ(none.cd, 1u);
  EXPECT_EQ(none.dvd, 1u);
  EXPECT_EQ(none.bd, 1u);
  const arcbackup::DiscCounts some = arcbackup::DiscsNeeded(4700);
  EXPECT_EQ(some.cd, 7u);
  EXPECT_EQ(some.dvd, 2u);
  EXPECT_EQ(some.bd, 1u);
}

// ---- The stored copy -----------------------------------------------------------

// The base path goes in front of the trailing area, which moves along
// whole; the offsets and the length grow by the path and its NUL.
TEST(ArcBackupStoredCopy, TheBasePathIsInsertedAtTheTrailingArea) {
  std::vector<uint8_t> b = Block("/n/inc.tib", 6);
  const uint32_t trailer = static_cast<uint32_t>(b.size() - 6);
  std::memcpy(b.data() + trailer, "TRAIL", 6);
  Info(b)->trailerOffset = trailer;
  Stored stored(b);
  std::strcpy(Info(b)->password, "secret");
  Info(b)->credentials.kind = 1;
  const std::string path = "C:/full.tib";
  ASSERT_EQ(arcbackup::InsertBasePath(&stored.action, path, Info(b)), JRV_OK);
  const uint32_t grown = static_cast<uint32_t>(b.size() + path.size() + 1);
  ASSERT_EQ(stored.action.length, grown);
  _BACKUP_INFO* copy = stored.Info();
  EXPECT_EQ(uint32_t{copy->length}, grown);
  EXPECT_EQ(uint32_t{copy->baseArchiveOffset}, trailer);
  EXPECT_EQ(uint32_t{copy->trailerOffset}, trailer + path.size() + 1);
  EXPECT_EQ(
      0, std::memcmp(stored.action.params + 4, b.data() + 4, offsetof(_BACKUP_INFO, password) - 4));
  EXPECT_STREQ(reinterpret_cast<char*>(stored.action.params) + trailer, path.c_str());
  EXPECT_STREQ(reinterpret_cast<char*>(stored.action.params) + copy->trailerOffset, "TRAIL");
  EXPECT_STREQ(copy->password, "secret");
  EXPECT_EQ(copy->credentials.kind, 1);
  EXPECT_EQ(arcbackup::BasePathOf(copy), path);
  EXPECT_EQ(arcbackup::CheckBlock(copy, grown), JRV_OK);

  // A copy whose trailing area lies outside it is refused untouched.
  Stored broken(b);
  broken.Info()->trailerOffset = static_cast<uint32_t>(b.size() + 1);
  EXPECT_EQ(arcbackup::InsertBasePath(&broken.action, path, Info(b)), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(broken.action.length, b.size());
}

// In a step the copy names its objects by identifier and carries the
// level the settings chose; nothing is written.
TEST_F(ArcBackupAction, AStepsCopyNamesObjectsByIdentifier) {
  StartWithDisk();
  EngineSettings::m_Layout.bestCompressionLevel = 6;
  struct Case {
    uint32_t level, want;
  };
  for (const Case& c : {Case{2, 6}, Case{11, 6}, Case{5, 5}, Case{0, 0}}) {
    std::vector<uint8_t> b = Block("/a" + std::to_string(c.level) + ".tib");
    Info(b)->sourceHandle = source_;
    Info(b)->targetPartHandle = target_;
    Info(b)->compression = c.level;
    Info(b)->splitSize = 100;
    std::strcpy(Info(b)->indexFile.path, "/index.qfi");
    Info(b)->indexFile.kind = 1;
    Info(b)->indexFile.partHandle = source_;
    Stored stored(b);
    EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), &stored.action), JRV_OK)
        << c.level;
    _BACKUP_INFO* copy = stored.Info();
    EXPECT_EQ(uint64_t{copy->sourceHandle}, 0u);
    EXPECT_EQ(uint64_t{copy->targetPartHandle}, 0u);
    EXPECT_EQ(uint64_t{copy->baseHandle}, 0u);
    EXPECT_EQ(uint64_t{copy->indexFile.partHandle}, 0u);
    EXPECT_TRUE(SameId(copy->sourceId, IdOf(source_)));
    EXPECT_TRUE(SameId(copy->targetPartId, IdOf(target_)));
    EXPECT_TRUE(SameId(copy->indexFile.partId, IdOf(source_)));
    EXPECT_EQ(uint32_t{copy->compression}, c.want) << c.level;
    EXPECT_EQ(uint32_t{copy->trailerOffset}, b.size());
    // The block keeps its handles; a level of 2 follows the setting there too.
    EXPECT_EQ(uint64_t{Info(b)->sourceHandle}, source_);
    if (c.level == 2) {
      EXPECT_EQ(uint32_t{Info(b)->compression}, 6u);
    }
  }
  EXPECT_TRUE(Host::texts.empty());
}

// Through the dispatcher: a step records the action with the copy the
// handler rewrote, and the engine's own disks are not touched.
TEST_F(ArcBackupAction, AStepRecordsTheRewrittenCopy) {
  StartWithDisk();
  const uint64_t step = OpenStep();
  ASSERT_NE(step, 0u);
  const uint64_t disk = Disk(0, step);
  const uint64_t source = PartAt(disk, kSourceStart, step);
  const uint64_t target = PartAt(disk, kTargetStart, step);
  std::vector<uint8_t> b = Block("/step.tib");
  Info(b)->sourceHandle = source;
  Info(b)->targetPartHandle = target;
  Info(b)->splitSize = 100;
  ASSERT_EQ(stubAct(step, Code(ActCode::backup), b.data(), static_cast<uint32_t>(b.size())), 0u);
  auto* man = static_cast<CStubMan*>(ObjectFromHandle(step));
  ASSERT_NE(man, nullptr);
  const _STUBACTION* recorded = nullptr;
  for (const _STUBACTION* a = man->GetActionList(); a; a = a->next)
    if (a->code == 274) recorded = a;
  ASSERT_NE(recorded, nullptr);
  ASSERT_GE(recorded->length, arcbackup::kLeastBlock);
  const auto* copy = reinterpret_cast<const _BACKUP_INFO*>(recorded->params);
  EXPECT_EQ(uint64_t{copy->sourceHandle}, 0u);
  EXPECT_EQ(uint64_t{copy->targetPartHandle}, 0u);
  EXPECT_TRUE(SameId(copy->sourceId, IdOf(source, step)));
  EXPECT_TRUE(SameId(copy->targetPartId, IdOf(target, step)));
  EXPECT_EQ(uint32_t{copy->trailerOffset}, uint32_t{copy->length});
}

// ---- The FAT32 limit -----------------------------------------------------------

TEST_F(ArcBackupAction, AFat32TargetCutsThePartsAfterTheHostAgreed) {
  StartWithDisk();
  ASSERT_TRUE(Part(target_)->IsFAT32());
  auto block = [&](uint32_t split) {
    std::vector<uint8_t> b = Block("/a.tib");
    Info(b)->sourceHandle = source_;
    Info(b)->targetPartHandle = target_;
    Info(b)->splitSize = split;
    return b;
  };
  // Refused: the action stops, the split stays.
  Host::answer = 0;
  std::vector<uint8_t> b = block(arcbackup::kNoSplit);
  Stored refused(b);
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), &refused.action),
            JRV_E_BROKEN_BY_USER);
  ASSERT_EQ(Host::texts.size(), 1u);
  EXPECT_EQ(Host::texts[0], getMessage(47));
  EXPECT_EQ(Host::styles[0], uint32_t{MESSAGE_BOX_YES_NO});
  Host::answer = 2;  // only a yes goes on
  b = block(5000);
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr),
            JRV_E_BROKEN_BY_USER);

  Host::answer = 1;
  Host::texts.clear();
  b = block(arcbackup::kNoSplit);
  Stored agreed(b);
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), &agreed.action), JRV_OK);
  EXPECT_EQ(uint32_t{Info(b)->splitSize}, 4095u);
  EXPECT_EQ(Host::texts.size(), 1u);

  // Parts that fit need no question.
  Host::texts.clear();
  b = block(2000);
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr), JRV_OK);
  EXPECT_EQ(uint32_t{Info(b)->splitSize}, 2000u);
  EXPECT_TRUE(Host::texts.empty());
}

// ---- Refusals ------------------------------------------------------------------

TEST_F(ArcBackupAction, AnArchiveOnWhatItBacksUpIsRefused) {
  StartWithDisk();
  std::vector<uint8_t> b = Block("/self.tib");
  Info(b)->sourceHandle = target_;
  Info(b)->targetPartHandle = target_;
  Info(b)->splitSize = 100;
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr),
            JRV_E_BACKUP_TO_ITSELF);
}

// An increment needs a partition source and a partition archive as base,
// and a base that cannot be found is never taken for a success.
TEST_F(ArcBackupAction, AnIncrementNeedsPartitionsOnBothSides) {
  StartWithDisk();
  auto* partArchive = new vxarc::TestArchive(OBJ_TYPE_ARCHIVE);
  partArchive->kindOnRead = ARC_KIND_PARTITION;
  auto* diskArchive = new vxarc::TestArchive(OBJ_TYPE_ARCHIVE);
  diskArchive->kindOnRead = ARC_KIND_DISK;
  ASSERT_EQ(CStubMan::m_pArcList->AddArcToList(partArchive), 0u);
  ASSERT_EQ(CStubMan::m_pArcList->AddArcToList(diskArchive), 0u);
  struct Case {
    uint64_t source;
    CArchive* base;
    JRV_STATUS want;
  };
  for (const Case& c : {Case{disk_, partArchive, JRV_E_BASE_NOT_PARTITION},
                        Case{source_, diskArchive, JRV_E_BASE_NOT_PARTITION},
                        Case{source_, nullptr, JRV_E_ARCHIVE_BASE_OPEN}}) {
    std::vector<uint8_t> b = Block("/inc.tib");
    Info(b)->sourceHandle = c.source;
    Info(b)->targetPartHandle = target_;
    Info(b)->baseHandle = HandleOf(c.base);
    Info(b)->flags = BACKUP_INCREMENTAL;
    Info(b)->splitSize = 100;
    EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr), c.want);
  }
}

// ---- Archives that exist -------------------------------------------------------

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// In a step the host is asked and nothing is deleted; the replay deletes
// without a question.
TEST_F(ArcBackupAction, ReplacingAnArchiveAsksInAStepAndDeletesInTheReplay) {
  StartWithDisk();
  const std::string plain = work_.file("plain.qbf");
  const std::string locked = work_.file("locked.qbf");
  vxarclist::MakeContainer(plain);
  vxarclist::MakeContainer(locked, "right");
  auto block = [&](const std::string& path) {
    std::vector<uint8_t> b = Block(path);
    Info(b)->sourceHandle = source_;
    Info(b)->flags = BACKUP_REPLACE;
    Info(b)->splitSize = 100;
    std::strcpy(Info(b)->password, "wrong");
    return b;
  };
  struct Case {
    const std::string& path;
    int32_t answer;
    uint32_t message;
    JRV_STATUS want;
  };
  for (const Case& c : {Case{plain, 0, 1292, JRV_E_BROKEN_BY_USER}, Case{plain, 1, 1292, JRV_OK},
                        Case{locked, 0, 1293, JRV_E_BROKEN_BY_USER}}) {
    Host::texts.clear();
    Host::answer = c.answer;
    std::vector<uint8_t> b = block(c.path);
    Stored stored(b);
    EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), &stored.action), c.want)
        << c.path << " " << c.answer;
    ASSERT_EQ(Host::texts.size(), 1u) << c.path;
    EXPECT_EQ(Host::texts[0], getMessage(c.message));
    EXPECT_EQ(Host::styles[0], uint32_t{MESSAGE_BOX_CONFIRM_OVERWRITE});
    EXPECT_TRUE(Exists(c.path)) << c.path;
  }
  // Nothing of that name: no question.
  Host::texts.clear();
  std::vector<uint8_t> none = block(work_.file("new.qbf"));
  EXPECT_EQ(Man()->ArcBackup(none.data(), static_cast<uint32_t>(none.size()), nullptr), JRV_OK);
  EXPECT_TRUE(Host::texts.empty());

  // The replay: the old archive goes and the new one takes its name.
  const std::vector<uint8_t> old = vxtest::ReadFileBytes(plain);
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = block(plain);
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr), JRV_OK);
  EXPECT_TRUE(Host::texts.empty());
  EXPECT_TRUE(Exists(plain));
  EXPECT_NE(vxtest::ReadFileBytes(plain), old);
}

// An increment is made onto the base it is given, a full archive or an
// increment of one; a base whose own base is an increment is refused.
TEST_F(ArcBackupAction, AnIncrementGoesOntoTheNamedBaseOneLinkPastTheFull) {
  StartWithDisk();
  const std::string full = work_.file("full.qbf");
  const std::string first = work_.file("inc1.qbf");
  const std::string second = work_.file("inc2.qbf");
  vxarclist::MakeContainer(full);
  {
    auto base = vxarc::NewArchiveAt(full);
    ASSERT_EQ(base->Open(0, 0), JRV_OK);
    vxarclist::MakeContainer(first, nullptr, base.get());
    EXPECT_EQ(base->Close(1), 0u);
  }
  {
    auto base = vxarc::NewArchiveAt(first);
    ASSERT_EQ(base->Open(0, 0), JRV_OK);
    vxarclist::MakeContainer(second, nullptr, base.get());
    EXPECT_EQ(base->Close(1), 0u);
  }
  auto listed = [](const std::string& path) {
    std::vector<uint8_t> look = vxarclist::LookUp("", path);
    EXPECT_EQ(vxarclist::Act(278, look), 0u) << path;
    return vxarclist::HandleIn(look);
  };
  // The test containers read as partition archives. In a step the copy
  // names the given base by its path, never that base's own base.
  struct Case {
    const std::string& base;
    JRV_STATUS want;
  };
  for (const Case& c :
       {Case{full, JRV_OK}, Case{first, JRV_OK}, Case{second, JRV_E_BASE_IS_INCREMENT}}) {
    std::vector<uint8_t> b = Block(work_.file("next.qbf"));
    Info(b)->sourceHandle = source_;
    Info(b)->baseHandle = listed(c.base);
    Info(b)->flags = BACKUP_INCREMENTAL;
    Info(b)->splitSize = 100;
    Stored stored(b);
    EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), &stored.action), c.want)
        << c.base;
    if (c.want != JRV_OK) continue;
    ASSERT_EQ(stored.action.length, b.size() + full.size() + 1) << c.base;
    EXPECT_EQ(arcbackup::BasePathOf(stored.Info()), c.base);
    EXPECT_EQ(uint64_t{stored.Info()->baseHandle}, 0u);
  }
  // Found by its path, as a replay finds it, the same rules hold.
  std::vector<uint8_t> b = Block(work_.file("next.qbf"), 1024);
  const uint32_t at = static_cast<uint32_t>(b.size() - 1024);
  std::memcpy(b.data() + at, second.c_str(), second.size() + 1);
  Info(b)->baseArchiveOffset = at;
  Info(b)->sourceHandle = source_;
  Info(b)->flags = BACKUP_INCREMENTAL;
  Info(b)->splitSize = 100;
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr),
            JRV_E_BASE_IS_INCREMENT);
}

// ---- With writing enabled ------------------------------------------------------

// The object's own backup decides the result, and the partitions are
// unlocked again whatever it was.
TEST_F(ArcBackupAction, ARealStepReportsTheObjectsResultAndUnlocks) {
  StartWithDisk();
  CBaseObj::m_writeEnable = 1;
  std::vector<uint8_t> b = Block("/real.tib");
  Info(b)->sourceHandle = source_;
  Info(b)->targetPartHandle = target_;
  Info(b)->splitSize = 100;
  Info(b)->archiveSize = uint64_t{1024} << 20;
  // The archive lands on the target volume (the end-to-end tests judge it).
  EXPECT_EQ(Man()->ArcBackup(b.data(), static_cast<uint32_t>(b.size()), nullptr), JRV_OK);
  EXPECT_FALSE(Part(target_)->IsLocked());
  EXPECT_FALSE(Part(source_)->IsLocked());
  EXPECT_TRUE(Host::texts.empty());
}

// ---- 297 -----------------------------------------------------------------------

TEST_F(ArcBackupAction, ThePredictionAsksTheSourceUnlessOnlyRecordsAreKept) {
  StartWithDisk();
  CPartition* part = Part(source_);
  for (uint32_t only :
       {uint32_t{BACKUP_MBR}, uint32_t{BACKUP_FIRST_TRACK}, uint32_t{BACKUP_LAYOUT}}) {
    std::vector<uint8_t> b = Block("/p.tib");
    Info(b)->sourceHandle = source_;
    Info(b)->flags = only;
    EXPECT_EQ(Man()->ArcPredictArchiveSize(b.data(), static_cast<uint32_t>(b.size()), nullptr), 0u);
    EXPECT_EQ(uint64_t{Info(b)->archiveSize}, 0x200000u);
  }
  std::vector<uint8_t> b = Block("/p.tib");
  Info(b)->sourceHandle = source_;
  Info(b)->predictType = PREDICT_USED_SIZE;
  Info(b)->compression = 0x305;  // only the low byte counts
  EXPECT_EQ(Man()->ArcPredictArchiveSize(b.data(), static_cast<uint32_t>(b.size()), nullptr), 0u);
  EXPECT_EQ(uint64_t{Info(b)->archiveSize},
            part->GetUsedSize() * part->GetSectorSize() + 0x200000u);
  EXPECT_GT(part->GetUsedSize(), 0u);

  // A base that is no container archive, and a source that is gone.
  Info(b)->flags = BACKUP_INCREMENTAL;
  Info(b)->baseHandle = source_;
  EXPECT_EQ(Man()->ArcPredictArchiveSize(b.data(), static_cast<uint32_t>(b.size()), nullptr),
            JRV_E_BAD_PARAMETER);
  Info(b)->baseHandle = 0;
  EXPECT_EQ(Man()->ArcPredictArchiveSize(b.data(), static_cast<uint32_t>(b.size()), nullptr), 0u);
  Info(b)->sourceHandle = 0;
  EXPECT_EQ(Man()->ArcPredictArchiveSize(b.data(), static_cast<uint32_t>(b.size()), nullptr),
            JRV_E_BAD_PARAMETER);
}

}  // namespace
}  // namespace arcbackup_action_test
