// SPDX-License-Identifier: GPL-2.0-or-later
// The maintenance statements (disk online, MBR, partitioning style, boot
// repairs, conversion, merge, split, MFT, defragmentation, repair, dedup
// base, hardware adjustment) from blocks laid out as their handlers store
// them: every kind against a reviewed script, the edge cases one by one,
// and the blocks they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"

namespace maintenancestatements_test {

namespace {

using namespace std::string_literals;
using stmttest::Bytes;
using stmttest::Disk;
using stmttest::Part;

const ObjID_tag kSys = Part(0, 2, 1050624, true);

std::vector<uint8_t> DiskAt12(const ObjID_tag& id) { return Bytes(3110).Id(12, id); }

std::vector<uint8_t> Layout(uint8_t style, uint8_t type) {
  return Bytes(166).Id(8, Disk(1)).U8(164, style).U8(165, type);
}

std::vector<uint8_t> AddBoot(const ObjID_tag& first) {
  return Bytes(345).Id(8, first).Id(172, Disk(1));
}

std::vector<uint8_t> ConvertFs(uint8_t fs, uint32_t cluster, const std::string& exclude,
                               uint32_t excludeLength) {
  return Bytes(189)
      .Id(8, kSys)
      .U8(172, fs)
      .U32(173, cluster)
      .U32(185, excludeLength)
      .Append(exclude);
}

std::vector<uint8_t> Merge(const std::string& folder, const std::string& exclude) {
  Bytes b(336);
  b.Id(12, kSys).Id(176, Part(0, 3, 2099200, true)).Append(folder + "\0"s);
  if (!exclude.empty()) b.U32(332, static_cast<uint32_t>(337 + folder.size())).Append(exclude);
  return b;
}

std::vector<uint8_t> Split(uint16_t letter, const std::string& exclude, const std::string& files) {
  return Bytes(222)
      .Id(8, kSys)
      .U16(172, letter)
      .U64(174, 409600)
      .U32(214, files.empty() ? 0 : 1)
      .U32(218, static_cast<uint32_t>(exclude.size()))
      .Append(exclude)
      .Append(files);
}

std::vector<uint8_t> Defrag(uint32_t flags, uint32_t mapSize) {
  return Bytes(172).Id(0, kSys).U32(164, flags).U32(168, mapSize);
}

std::vector<uint8_t> Dedup(uint8_t compression, uint8_t baseCred, uint8_t dataCred) {
  return Bytes(3891)
      .Id(8, Disk(0))
      .U8(164, compression)
      .File(165, 1, Part(1, 1, 2048, true), "/dedup/base.db")
      .U8(165 + 1189, baseCred)
      .File(2008, 0, ObjID_tag{}, "/srv/dedup/data/")
      .U8(2008 + 1189, dataCred);
}

std::vector<uint8_t> Adjust(const ObjID_tag& id, uint32_t format, uint32_t mask,
                            const std::string& devices) {
  Bytes b(1399);
  b.Id(8, id).U32(164, format).File(168, 0, ObjID_tag{}, "/drivers/storage");
  b.U32(1357, mask);
  for (uint32_t i = 0; i < 9; ++i) b.U32(1361 + 4 * i, i == 1 ? 2048 : i + 1);
  if (!devices.empty()) b.U8(1397, 1).Resize(1398).Append(devices);
  return b;
}

TEST(MaintenanceStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  ObjID_tag guidDisk = Disk(1);
  for (uint8_t i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&guidDisk.diskGuid)[i] = i + 1;
  ObjID_tag uuidDisk = Disk(2);
  std::strcpy(uuidDisk.vgMemberUuid, "Nq3mvD-8cVb-0fXk-LvXy-1q0w-PmA7-Zt4h2W");
  ObjID_tag signedDisk = Disk(3);
  signedDisk.mbrId = 0x12345678;
  const std::vector<stmttest::Statement> all = {
      {9, DiskAt12(guidDisk)},
      {11, DiskAt12(uuidDisk)},
      {25, Layout(1, 0)},
      {27, DiskAt12(signedDisk)},
      {29, DiskAt12(Disk(4))},
      {33, AddBoot(Disk(0))},
      {299, Merge("/from D", "*.tmp\0pagefile.sys\0\0"s)},
      {304, Split('E', "*.iso\0\0"s, "/Users/ann\0/Users/bob\0\0"s)},
      {327, Bytes(168).Id(8, kSys).U8(164, 3)},
      {355, Adjust(kSys, 0, 0, "PCI\\VEN_8086\0iaStorV\0USB\\VID_1\0usbstor\0\0"s)},
      {356, Adjust(Disk(0), 32, 0x1FF, "")},
      {519, Defrag(0x200 | 0x001 | 0x040 | 0x800, 4096)},
      {521, ConvertFs(4, 4096, "*.bak\0\0"s, 7)},
      {523, Bytes(2589).Id(12, kSys)},
      {537, Bytes(168).Id(0, kSys).U8(164, 3)},
      {539, DiskAt12(Disk(0))},
      {540, DiskAt12(ObjID_tag{})},
      {548, Dedup(5, 0, 0)},
  };
  stmttest::Script s(GENSCRIPT_SELECT_DISK_BY_ID);
  for (const stmttest::Statement& st : all) ASSERT_EQ(s.Put(st), JRV_OK) << st.code;
  const std::string text = s.Close();
  scripttest::ExpectGolden(text, "maintenance.qsl");
  scripttest::ExpectCrlfUtf8(s.path());
}

TEST(MaintenanceStatements, EdgeCases) {
  stmttest::CheckCases({
      {"defragment mft wins over the sort bits",
       {519, Defrag(0x400 | 0x001 | 0x008, 10)},
       {"defragment mft\r\n\r\n"},
       {"sort", "defragment partition", "clusters_map_size"}},
      {"a drive letter below C opens no split options",
       {304, Split('B', "", "")},
       {"select partition offset 1050624\r\nsplit_fs /size = 204800\r\n\r\n"},
       {"splitoptions", "childdrive"}},
      {"drive letter C",
       {304, Split('C', "", "")},
       {"splitoptions\r\n\tchilddrive C\r\nsplit_fs /size = 204800\r\n\r\n"}},
      {"a conversion whose exclude length is 0 has no options even with list bytes",
       {521, ConvertFs(2, 0, "*.bak\0\0"s, 0)},
       {"convert_fs to fat32\r\n\r\n"},
       {"convertoptions", "clustersize"}},
      {"style and type outside their tables are empty",
       {25, Layout(7, 9)},
       {"set layout /style = \"\" /type = \"\"\r\n\r\n"}},
      {"LVM type", {25, Layout(0, 2)}, {"/style = \"MBR\" /type = \"LVM\""}},
      {"a first identifier of no object unselects all",
       {33, AddBoot(ObjID_tag{})},
       {"print \"\"\r\nunselect all\r\nselect copy disk 1\r\nfix_gptefinvram addefiboot\r\n\r\n"},
       {"select disk"}},
      {"BCD repair of a disk selects it",
       {540, DiskAt12(Disk(2))},
       {"select disk 2\r\nfix_bcd\r\n"}},
      {"memory 2048 is written after 0x",
       {356, Adjust(kSys, 1024, 0x2, "")},
       {"vmoptions\r\n\tvm_memory = 0x2048\r\nfix_p2v /format = \"LINUX_KVM\""},
       {"vm_processor"}},
      {"a format code outside the table is an empty name",
       {356, Adjust(kSys, 3, 0, "")},
       {"fix_p2v /format = \"\" /driver = \"/drivers/storage\"\r\n\r\n"},
       {"vmoptions"}},
      {"a device list without its flag writes no options",
       {355,
        [] {
          std::vector<uint8_t> b = Adjust(kSys, 0, 0, "A\0B\0\0"s);
          b[1397] = 0;
          return b;
        }()},
       {"fix_ar\r\n\r\n"},
       {"fix_ar_options"}},
      {"a lone last device has no partner",
       {355, Adjust(kSys, 0, 0, "A\0B\0C\0\0"s)},
       {"fix_ar_options\r\n\tar_device = \"A B\"\r\nfix_ar\r\n"},
       {"C\""}},
      {"compression alone opens the dedup options; no credentials",
       {548, Dedup(3, 0, 0)},
       {"select disk 0\r\nselect partitions all\r\ndedup_base_options\r\n\tcmp = 3\r\n",
        "dedup_base update /target_base_file = \"omvl://hard1/partstart2048/dedup/base.db\""
        " /target_data_dir = \"/srv/dedup/data/\"\r\n\r\n"},
       {"smb_"}},
      {"MFT compaction with move records only",
       {537, Bytes(168).Id(0, kSys).U8(164, 1)},
       {"compact mft move_records\r\n"},
       {"truncate"}},
      {"repair without options", {327, Bytes(168).Id(8, kSys)}, {"fixfs\r\n\r\n"}},
      {"a folder as long as the longest path is written whole",
       {299, Merge("/" + std::string(1023, 'f'), "")},
       {"merge_fs \"/" + std::string(1023, 'f') + "\"\r\n\r\n"}},
      {"merge without excludes",
       {299, Merge("/old", "")},
       {"select copy disk 0\r\nselect copy partition offset 2099200\r\n",
        "merge_fs \"/old\"\r\n\r\n"},
       {"mergeoptions"}},
      {"a failing statement is followed by neither check nor apply; a good one by both",
       {11, DiskAt12(Disk(0))},
       {"update mbr\r\n\r\n// Check for errors\r\ncall check_error\r\n\r\n// Apply all scheduled "
        "operations\r\napply all\r\n\r\n// Check for errors\r\n"},
       {},
       GENSCRIPT_APPLY | GENSCRIPT_CHECK_ERROR},
  });
}

TEST(MaintenanceStatements, BlocksTheWritersRefuse) {
  stmttest::CheckRefusals({
      {"conversion to code 3", {521, ConvertFs(3, 0, "", 0)}, JRV_E_UNKNOWN_FS_TYPE},
      {"conversion to code 0", {521, ConvertFs(0, 0, "", 0)}, JRV_E_UNKNOWN_FS_TYPE},
      {"exclude list longer than the block",
       {521, ConvertFs(4, 0, "a\0\0"s, 9)},
       JRV_E_BAD_PARAMETER},
      {"exclude list without its end", {521, ConvertFs(4, 0, "abc"s, 3)}, JRV_E_BAD_PARAMETER},
      {"exclude text leaving its quotes",
       {521, ConvertFs(4, 0, "a\"\r\nwipe disk 0\0\0"s, 17)},
       JRV_E_BAD_PARAMETER},
      {"merge folder leaving its quotes",
       {299, Merge("/x\"\r\nwipe disk 0", "")},
       JRV_E_BAD_PARAMETER},
      {"merge exclude offset past the block",
       {299,
        [] {
          std::vector<uint8_t> b = Merge("/x", "");
          b[332] = 0xFF;
          b[333] = 0xFF;
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      // A text longer than any path would be cut inside its quotes.
      {"merge folder longer than a path",
       {299, Merge(std::string(1025, 'a'), "")},
       JRV_E_BAD_PARAMETER},
      {"merge folder without its end",
       {299,
        [] {
          std::vector<uint8_t> b = Merge("/x", "");
          b.pop_back();
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"exclude text longer than a path",
       {304, Split('D', std::string(1025, 'a') + "\0\0"s, "")},
       JRV_E_BAD_PARAMETER},
      {"split lists past the block", {304, Split('D', "a"s, "")}, JRV_E_BAD_PARAMETER},
      {"object that is neither disk nor partition",
       {548,
        [] {
          std::vector<uint8_t> b = Dedup(0, 0, 0);
          b[8] = 4;
          return b;
        }()},
       JRV_E_BAD_OBJECT_TYPE},
      {"adjustment of no object", {356, Adjust(ObjID_tag{}, 1, 0, "")}, JRV_E_BAD_OBJECT_TYPE},
      {"dedup base on a network share: its password would go in clear",
       {548, Dedup(0, NETCRED_SHARE, 0)},
       JRV_E_NOT_SUPPORTED},
      {"dedup data on a network share", {548, Dedup(0, 0, NETCRED_SHARE)}, JRV_E_NOT_SUPPORTED},
      {"short online block", {9, std::vector<uint8_t>(100)}, JRV_E_BAD_PARAMETER},
      {"short defragmentation block", {519, std::vector<uint8_t>(170)}, JRV_E_BAD_PARAMETER},
      {"short adjustment block", {355, std::vector<uint8_t>(1397)}, JRV_E_BAD_PARAMETER},
      {"no block", {11, {}}, JRV_E_BAD_PARAMETER},
  });
}

}  // namespace

}  // namespace maintenancestatements_test
