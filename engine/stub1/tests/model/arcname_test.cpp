// SPDX-License-Identifier: GPL-2.0-or-later
// The names of sub-archives, made from the parent archive's reference: the
// short 8.3 form and the long form, the place of the suffix on removable
// media, characters of more than one byte, the index name carried along,
// the role code, and a record without room left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/arc/archive_double.h"
#include "engine/stub1/tests/model_fixture.h"
#include "polder/imgref.h"
#include "prim/byteorder.h"

namespace arcname_test {

namespace {

using Bytes = std::vector<uint8_t>;

// A reference record of `size` bytes (0: just large enough) with an empty
// label, the file name and the index name.
Bytes Ref(const std::string& file, const std::string& index, uint8_t kind = 0, size_t size = 0,
          uint8_t role = 0x80) {
  Bytes r(polder::kRefFixedBytes, 0);
  r.push_back(0);
  r.insert(r.end(), file.begin(), file.end());
  r.push_back(0);
  r.insert(r.end(), index.begin(), index.end());
  r.push_back(0);
  if (r.size() < size) r.resize(size, 0);
  le::put<uint16_t>(r.data(), static_cast<uint16_t>(r.size()));
  r[2] = role;
  r[3] = kind;
  return r;
}

polder::imgref_* AsRef(Bytes& r) { return reinterpret_cast<polder::imgref_*>(r.data()); }

constexpr size_t kRoomy = 600;

TEST(SubArchiveNames, TheRuleNamesEachSubArchiveAfterItsParent) {
  struct Case {
    const char* parent;
    uint8_t refKind;
    bool primary, extended;
    uint32_t disk, relative;
    bool shortNames;
    const char* want;
  };
  const Case cases[] = {
      {"backup.qbf", 0, true, false, 1, 2, true, "back0102.p00"},
      {"a.qbf", 0, true, false, 1, 2, true, "a___0102.p00"},
      {"/mnt/arc/backup.qbf", 3, false, false, 0, 5, true, "/mnt/arc/back0005.l00"},
      {"/arc/\xC3\x9Cn\xC3\xAF"
       "code.qbf",
       0, true, false, 1, 2, true,
       "/arc/\xC3\x9Cn\xC3\xAF"
       "c0102.p00"},  // four characters of six bytes
      {"/arc/ab\xFF\xFE.qbf", 0, true, false, 1, 2, true, "/arc/ab__0102.p00"},
      {"E:\\backup.qbf", 1, true, false, 1, 2, true, "E:\\back0102.p00"},
      {"/arc/backup.qbf", 0, true, true, 0, 3, true, "/arc/back0003.e00"},
      {"D:\\arc\\backup.qbf", 0, true, false, 1, 2, false, "D:\\arc\\backup_0102p.000"},
      {"backup", 0, false, false, 1, 2, false, "backup_0102l.000"},
      {"/mnt/my.dir/backup", 3, false, false, 1, 2, false, "/mnt/my.dir/backup_0102l.000"},
      {"/arc/backup.2024.qbf", 0, true, true, 0, 3, false, "/arc/backup.2024_0003e.000"},
      {"/arc/backup.qbf", 0, true, false, 3, 12, false, "/arc/backup_0312p.000"},
      {"/arc/backup.qbf", 0, true, false, 100, 7, false, "/arc/backup_10007p.000"},
      // Removable media: the suffix follows the drive.
      {"E:\\backup.qbf", 1, true, false, 1, 2, false, "E:_0102p.000"},
      {"E", 1, false, false, 1, 2, false, "E_0102l.000"},
      {"ftp://host/arc/backup.qbf", 1, true, false, 1, 2, false, "ftp://host/arc/backup_0102p.000"},
      {"pipe:/backup.qbf", 1, true, false, 1, 2, false, "pipe:/backup_0102p.000"},
  };
  for (const Case& c : cases) {
    Bytes r = Ref(c.parent, "/idx/backup.qfi", c.refKind, kRoomy);
    ASSERT_EQ(CPartition::ArcFormNameFromParent(AsRef(r), c.primary, c.extended, c.disk, c.relative,
                                                c.shortNames),
              JRV_OK)
        << c.parent;
    EXPECT_STREQ(imgRef_GetFileName(AsRef(r)), c.want) << c.parent;
    EXPECT_STREQ(imgRef_GetIdxFName(AsRef(r)), "/idx/backup.qfi") << c.parent;
    EXPECT_EQ(r[2], c.extended ? 5 : 6) << c.parent;  // the role, its top bit cleared
    EXPECT_EQ(r[3], c.refKind);
    EXPECT_EQ(le::get<uint16_t>(r.data()), kRoomy);
  }
}

TEST(SubArchiveNames, ARecordWithoutRoomForTheNewNamesIsLeftAsItWas) {
  const struct {
    const char* parent;
    bool shortNames;
  } cases[] = {{"/arc/backup.qbf", false}, {"/arc/a.q", true}};
  for (const auto& c : cases) {
    // Room for the names as they are and not a byte more.
    const Bytes before = Ref(c.parent, "/idx/backup.qfi");
    Bytes r = before;
    EXPECT_EQ(CPartition::ArcFormNameFromParent(AsRef(r), true, false, 1, 2, c.shortNames),
              JRV_E_BAD_PARAMETER)
        << c.parent;
    EXPECT_EQ(r, before) << c.parent;
  }
  EXPECT_EQ(CPartition::ArcFormNameFromParent(nullptr, true, false, 1, 2, false),
            JRV_E_BAD_PARAMETER);
  Bytes cut(polder::kRefFixedBytes - 1, 0);
  le::put<uint16_t>(cut.data(), static_cast<uint16_t>(cut.size()));
  EXPECT_EQ(CPartition::ArcFormNameFromParent(AsRef(cut), true, false, 1, 2, false),
            JRV_E_BAD_PARAMETER);
}

class SubArchiveNamesOfModel : public vxtest::ModelTest {
 protected:
  static std::string Named(CPartition* part, Bytes r) {
    if (part->ArcFormNameFromParent(AsRef(r)) != JRV_OK) return "refused";
    return std::string(imgRef_GetFileName(AsRef(r))) + " role " + std::to_string(r[2]);
  }
  vxarc::DefaultSettings settings_;
};

TEST_F(SubArchiveNamesOfModel, APartitionNamesItsSubArchiveByItsDiskPlaceAndKind) {
  AddDisk(0);
  CDisk* disk = AddDisk(1);
  AddFree(disk, 63, 2047);
  CPartition* primary = AddPrimary(disk, 0x07, 2048, 99'999);
  CExtendedPartition* ext = AddExtended(disk, 100'000, 499'999);
  AddLogical(ext, disk, 0x07, 100'063, 199'999);
  CPartition* logical = AddLogical(ext, disk, 0x06, 200'063, 299'999);
  const Bytes parent = Ref("/arc/backup.qbf", "/arc/backup.qfi", 0, kRoomy);

  EngineSettings::m_Layout.create83Names = 0;
  EXPECT_EQ(Named(primary, parent), "/arc/backup_0101p.000 role 6");
  EXPECT_EQ(Named(ext, parent), "/arc/backup_0102e.000 role 5");
  EXPECT_EQ(Named(logical, parent), "/arc/backup_0101l.000 role 6");
  EngineSettings::m_Layout.create83Names = 1;
  EXPECT_EQ(Named(primary, parent), "/arc/back0101.p00 role 6");
  EXPECT_EQ(Named(logical, parent), "/arc/back0101.l00 role 6");
}

}  // namespace

}  // namespace arcname_test
