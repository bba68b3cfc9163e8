// SPDX-License-Identifier: GPL-2.0-or-later
// The backups into virtual containers, their increments and restores
// (833 to 839) from blocks laid out as the handlers store them, against a
// reviewed script; their edge cases; the values and blocks refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/textpattern.h"

namespace container_statements_test {

namespace {

using stmttest::Disk;

using namespace std::string_literals;

constexpr int32_t kBackup = 833, kIncrement = 834, kRestore = 835, kBackupHv = 836,
                  kIncrementHv = 837, kRestoreHv = 838, kBackupVss = 839;

ObjID_tag Part(uint32_t disk, uint32_t number, uint64_t start) {
  ObjID_tag id{};
  id.objType = 6;
  id.diskNumber = disk;
  id.partNumber = number;
  id.partStart = start;
  id.partFlags = OBJID_PRIMARY;
  return id;
}

// Custom lists registered for one test and dropped after it.
class Lists {
 public:
  uint64_t Add(const std::string& nulList) {
    uint32_t error = 0;
    const uint64_t id = CustomListStore::AddCustomList(
        nulList.data(), static_cast<uint32_t>(nulList.size()), &error);
    EXPECT_NE(id, 0u) << error;
    ids_.push_back(id);
    return id;
  }
  ~Lists() {
    for (const uint64_t id : ids_) CustomListStore::DestroyCustomList(&id);
  }

 private:
  std::vector<uint64_t> ids_;
};

template <class T>
std::unique_ptr<T> Zeroed() {
  auto p = std::make_unique<T>();
  std::memset(p.get(), 0, sizeof *p);
  return p;
}

void SetTarget(_VD_BACKUP_TARGET* t, uint8_t flags, const char* name) {
  t->flags = flags;
  t->folder.kind = SFI_HOST_PATH;
  std::strcpy(t->folder.path, "/srv/containers");
  std::strncpy(t->name, name, sizeof t->name - 1);
  t->containerKind = VD_CONTAINER_VHDX;
  t->maxFileSize = ~uint64_t{0};
}

template <class T>
std::vector<uint8_t> Bytes(const T& fixed, const std::vector<uint8_t>& after = {}) {
  std::vector<uint8_t> b(sizeof fixed);
  std::memcpy(b.data(), &fixed, sizeof fixed);
  b.insert(b.end(), after.begin(), after.end());
  return b;
}

template <class T>
void Append(std::vector<uint8_t>* b, const T& record) {
  const auto* p = reinterpret_cast<const uint8_t*>(&record);
  b->insert(b->end(), p, p + sizeof record);
}

_BACKUP_TO_VIRTUAL_DRIVES_ITEM Item(const ObjID_tag& id, uint8_t flags, uint64_t excludes = 0,
                                    uint64_t masks = 0) {
  _BACKUP_TO_VIRTUAL_DRIVES_ITEM i{};
  i.id = id;
  i.flags = flags;
  i.excludeListId = excludes;
  i.fileMaskListId = masks;
  return i;
}

std::vector<uint8_t> Backup(uint8_t flags, const char* name,
                            const std::vector<_BACKUP_TO_VIRTUAL_DRIVES_ITEM>& items,
                            void (*edit)(_VD_BACKUP_TARGET*) = nullptr) {
  auto info = Zeroed<_BACKUP_TO_VIRTUAL_DRIVES_INFO>();
  SetTarget(&info->target, flags, name);
  if (edit) edit(&info->target);
  info->itemCount = static_cast<uint32_t>(items.size());
  std::vector<uint8_t> after;
  for (const auto& i : items) Append(&after, i);
  return Bytes(*info, after);
}

_VIRTUAL_DRIVES_ARCHIVE_ITEM ArcItem(uint32_t disk, uint32_t part, uint8_t flags, uint64_t size,
                                     uint64_t masks = 0) {
  _VIRTUAL_DRIVES_ARCHIVE_ITEM a{};
  a.diskNumber = disk;
  a.partNumber = part;
  a.flags = flags;
  a.size = size;
  a.fileMaskListId = masks;
  return a;
}

_RESTORE_FROM_VIRTUAL_DRIVES_TARGET Target(const ObjID_tag& id, uint8_t flags, uint64_t position,
                                           uint64_t size, const char* folder = "") {
  _RESTORE_FROM_VIRTUAL_DRIVES_TARGET t{};
  t.id = id;
  t.flags = flags;
  t.position = position;
  t.size = size;
  std::strcpy(t.folder, folder);
  return t;
}

std::vector<uint8_t> Restore(const std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM>& items,
                             const std::vector<_RESTORE_FROM_VIRTUAL_DRIVES_TARGET>& targets,
                             uint8_t raw = 0, uint8_t mode = VD_RESTORE_DISKS) {
  auto info = Zeroed<_RESTORE_FROM_VIRTUAL_DRIVES_INFO>();
  info->archive.kind = SFI_VOLUME_PATH;
  info->archive.partId = Part(1, 1, 2048);
  std::strcpy(info->archive.path, "/c/mac.vhdx");
  info->raw = raw;
  info->mode = mode;
  info->itemCount = static_cast<uint32_t>(items.size());
  info->targetCount = static_cast<uint32_t>(targets.size());
  std::vector<uint8_t> after;
  for (const auto& i : items) Append(&after, i);
  for (const auto& t : targets) Append(&after, t);
  return Bytes(*info, after);
}

std::vector<uint8_t> Increment(const std::vector<_VIRTUAL_DRIVES_ARCHIVE_ITEM>& items, uint8_t diff,
                               const char* label, const char* password) {
  auto info = Zeroed<_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO>();
  info->base.base.kind = SFI_HOST_PATH;
  std::strcpy(info->base.base.path, "/srv/containers/mac.vhdx");
  info->base.diff = diff;
  std::strcpy(info->base.label, label);
  std::strcpy(info->base.password, password);
  std::strcpy(info->base.name, "mac-inc");
  info->itemCount = static_cast<uint32_t>(items.size());
  std::vector<uint8_t> after;
  for (const auto& i : items) Append(&after, i);
  return Bytes(*info, after);
}

struct Statement {
  int32_t code;
  std::vector<uint8_t> block;
};

std::string Written(uint32_t flags, const std::vector<Statement>& all, JRV_STATUS* rc = nullptr,
                    std::string* path = nullptr) {
  vxtest::TempDir dir;
  std::vector<uint8_t> request = scripttest::Request(dir.file("s.qsl"), flags);
  StubGenScript g(nullptr, scripttest::AsRequest(request), static_cast<uint32_t>(request.size()));
  EXPECT_EQ(g.Open(), JRV_OK);
  JRV_STATUS got = JRV_OK;
  for (const Statement& s : all) {
    got = g.PutInScript(s.code, s.block.data(), static_cast<uint32_t>(s.block.size()), 0, 0, 0);
    if (got != JRV_OK) break;
  }
  if (rc) *rc = got;
  EXPECT_EQ(g.Close(true), JRV_OK);
  if (path) {
    // The outside tools judge the file before its folder goes.
    scripttest::ExpectCrlfUtf8(dir.file("s.qsl"));
  }
  return scripttest::ReadFile(dir.file("s.qsl"));
}

TEST(ContainerStatements, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  Lists lists;
  const uint64_t excludes = lists.Add("*.tmp\0/private/var/vm\0\0"s);
  const uint64_t masks = lists.Add("*.doc\0\0"s);
  std::vector<uint8_t> backup =
      Backup(uint8_t{VD_RAW_SKIP} | VDB_DATE_SUFFIX | VDB_PIN | VDB_METADATA_ONLY, "mac.vhdx",
             {Item(Disk(0), 0), Item(Part(0, 2, 411648), VD_ITEM_FILE_LEVEL, excludes, masks),
              Item(Part(1, 1, 2048), VD_ITEM_EXCLUDED)},
             [](_VD_BACKUP_TARGET* t) {
               t->priority = 3;
               std::strcpy(t->label, "Weekly");
               t->containerKind = VD_CONTAINER_VMDK;
               t->adapterKind = 8;
               t->adapterSubtype = 2;
             });
  reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(backup.data())->excludeListId = excludes;
  auto hv = Zeroed<_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO>();
  SetTarget(&hv->target, VDB_HV_USE_ITE, "vm");
  hv->target.containerKind = VD_CONTAINER_QVHD;
  hv->target.compression = 3;
  hv->target.maxFileSize = 4ull << 30;
  hv->target.cipherKind = 4;
  for (int i = 0; i < 16; ++i) reinterpret_cast<uint8_t*>(&hv->machineGuid)[i] = uint8_t(0x10 + i);
  auto vss = Zeroed<_BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO>();
  SetTarget(&vss->target, VDB_VSS_SYSTEM_STATE | VDB_HV_PIN, "state");
  vss->writerListId = lists.Add("Registry Writer\0\0"s);
  auto hvInc = Zeroed<_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO>();
  hvInc->base.base.kind = SFI_HOST_PATH;
  std::strcpy(hvInc->base.base.path, "/srv/containers/vm.vhdx");
  auto hvRestore = Zeroed<_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO>();
  std::strcpy(hvRestore->archive.path, "/srv/containers/vm.vhdx");
  hvRestore->priority = 1;
  std::strcpy(hvRestore->vmName, "Windows 11");
  std::strcpy(hvRestore->vmPath, "/srv/vms");
  const std::vector<Statement> all = {
      {kBackup, backup},
      {kIncrement, Increment({ArcItem(0, 0xFFFFFFFFu, 0, 0),
                              ArcItem(0, 2, VD_ITEM_SIZE_GIVEN | VD_ITEM_EXCLUDED, 1001)},
                             uint8_t{VD_DIFF_FILES} | VDI_PIN, "Daily", "")},
      {kRestore,
       Restore({ArcItem(0, 2, VD_ITEM_FILE_LEVEL | VD_ITEM_NO_OVERWRITE, 0, masks),
                ArcItem(0, 0xFFFFFFFFu, 0, 0)},
               {Target(Part(1, 2, 0), VD_ITEM_EXCLUDED | 0x2, 0, 0),
                Target(Disk(2), 0x1, 2048, 409600), Target(ObjID_tag{}, 0, 0, 0, "/restored")},
               3, VD_RESTORE_AS_IS)},
      {kBackupHv, Bytes(*hv)},
      {kIncrementHv, Bytes(*hvInc)},
      {kRestoreHv, Bytes(*hvRestore)},
      {kBackupVss, Bytes(*vss)},
  };
  std::string path;
  JRV_STATUS rc = JRV_OK;
  const std::string text = Written(GENSCRIPT_CHECK_ERROR, all, &rc, &path);
  ASSERT_EQ(rc, JRV_OK);
  scripttest::ExpectGolden(text, "container_statements.qsl");
}

struct Case {
  const char* name;
  std::vector<Statement> statements;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(ContainerStatements, EdgeCases) {
  const ObjID_tag d0 = Disk(0), d1 = Disk(1);
  const Case cases[] = {
      {"two disks: each item then its check, then the name lines and vd_store",
       {{kBackup, Backup(0, "n", {Item(d0, 0), Item(d1, 0)})}},
       {"select disk 0\r\nvd_store_item disk\r\n\r\n// Check for errors\r\ncall check_error\r\n\r\n"
        "select disk 1\r\nvd_store_item disk\r\n\r\n// Check for errors\r\ncall check_error\r\n\r\n"
        "// Backup partitions or disks to virtual containers\r\n",
        "print \"\"\r\nvd_store /path = \"/srv/containers\" /name = \"n\" /vendor = "
        "\"VHDX\"\r\n\r\n"},
       {}},
      {"metadata-only bit alone opens no options",
       {{kBackup, Backup(VDB_METADATA_ONLY, "n", {Item(d0, 0)})}},
       {"vd_store /path"},
       {"vd_store_options", "metadataonly"}},
      {"raw mode 3 is an empty word",
       {{kBackup, Backup(3, "n", {Item(d0, 0)})}},
       {"vd_store_options\r\n\traw \r\nvd_store"},
       {}},
      {"date suffix before the extension of the file name",
       {{kBackup, Backup(VDB_DATE_SUFFIX, "mac.vhd", {Item(d0, 0)})}},
       {"/name = \"mac_$(YEAR)_$(MONTH)$(DAY).vhd\""},
       {}},
      {"date suffix at the end of a name without a dot",
       {{kBackup, Backup(VDB_DATE_SUFFIX, "mac", {Item(d0, 0)})}},
       {"/name = \"mac_$(YEAR)_$(MONTH)$(DAY)\""},
       {}},
      {"a dot in a folder of the name does not count",
       {{kBackup, Backup(VDB_DATE_SUFFIX, "b.d/mac", {Item(d0, 0)})}},
       {"/name = \"b.d/mac_$(YEAR)_$(MONTH)$(DAY)\""},
       {}},
      {"the Hyper-V date bit is 0x02",
       {{kBackupHv,
         [] {
           auto hv = Zeroed<_BACKUP_HV_TO_VIRTUAL_DRIVES_INFO>();
           SetTarget(&hv->target, VDB_HV_DATE_SUFFIX, "vm.vhdx");
           return Bytes(*hv);
         }()}},
       {"/name = \"vm_$(YEAR)_$(MONTH)$(DAY).vhdx\" /id = "
        "\"00000000-0000-0000-0000-000000000000\""},
       {"useite"}},
      {"whole-disk archive item: disk alone and one line end",
       {{kRestore,
         Restore({ArcItem(3, 0xFFFFFFFFu,
                          VD_ITEM_FILE_LEVEL | VD_ITEM_SIZE_GIVEN | VD_ITEM_EXCLUDED, 64)},
                 {})}},
       {"\"\r\nvd_archive_item disk 3\r\nvd_archive restore disks\r\n\r\n"},
       {" partition ", "/size", "/exclude"}},
      {"restore target at the beginning, of the largest size",
       {{kRestore, Restore({ArcItem(0, 1, 0, 0)}, {Target(Part(0, 1, 2048), 0x1, 0, 0)})}},
       {"vd_restore_target partition /position = beginning /size = max\r\n\r\n"},
       {}},
      {"increment: the base line first, no action-name lines",
       {{kIncrement, Increment({}, 0, "", "")}},
       {"base = \"/srv/containers/mac.vhdx\"\r\nvd_store_increment /name = \"mac-inc\"\r\n\r\n"},
       {"// Backup", "vd_store_increment_options"}},
      {"increment difference method 4 and above is metadata",
       {{kIncrementHv,
         [] {
           auto inc = Zeroed<_BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO>();
           inc->base.diff = 5;
           return Bytes(*inc);
         }()}},
       {"vd_store_increment_options\r\n\tdiffmethod metadata\r\nvd_store_increment hyperv\r\n"},
       {}},
      {"restore: targets before the action-name lines and the img line",
       {{kRestore, Restore({ArcItem(0, 1, 0, 0)}, {Target(Disk(4), 0, 0, 0)})}},
       {"select disk 4\r\nvd_restore_target disk /position = beginning\r\n\r\n// Check for "
        "errors\r\ncall check_error\r\n\r\n// Restore partitions or disks from virtual "
        "containers\r\n",
        "img = \"omvl://hard1/partstart2048/c/mac.vhdx\"\r\nvd_archive_item disk 0 partition "
        "1\r\n"},
       {}},
  };
  for (const Case& c : cases) {
    JRV_STATUS rc = JRV_OK;
    const std::string text = Written(GENSCRIPT_CHECK_ERROR, c.statements, &rc);
    // The increments write nothing before their base line.
    if (c.statements[0].code == kIncrement) {
      EXPECT_EQ(text.rfind("base = ", 0), 0u) << c.name << "\n" << text;
    }
    EXPECT_EQ(rc, JRV_OK) << c.name;
    for (const std::string& p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << "\n" << text;
    for (const std::string& a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << "\n" << text;
  }
}

TEST(ContainerStatements, RefusedValuesAndBlocks) {
  Lists lists;
  const uint64_t injectedList = lists.Add("a\"\r\nwipe disk 0\0\0"s);
  const uint64_t unended = lists.Add("abc"s);
  const struct {
    const char* name;
    Statement statement;
    JRV_STATUS want;
  } cases[] = {
      {"backup without items", {kBackup, Backup(0, "n", {})}, JRV_E_BAD_PARAMETER},
      {"more items than the block holds",
       {kBackup,
        [] {
          std::vector<uint8_t> b = Backup(0, "n", {Item(Disk(0), 0)});
          reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(b.data())->itemCount = 2;
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"item of no selectable type",
       {kBackup, Backup(0, "n", {Item(ObjID_tag{}, 0)})},
       JRV_E_BAD_OBJECT_TYPE},
      {"name leaving its quotes",
       {kBackup, Backup(0, "x\"\r\nwipe disk 0\r\n//", {Item(Disk(0), 0)})},
       JRV_E_BAD_PARAMETER},
      {"label with a line break",
       {kBackup, Backup(0, "n", {Item(Disk(0), 0)},
                        [](_VD_BACKUP_TARGET* t) { std::strcpy(t->label, "a\nwipe disk 0"); })},
       JRV_E_BAD_PARAMETER},
      {"exclude list leaving its quotes",
       {kBackup, Backup(0, "n", {Item(Disk(0), 0, injectedList)})},
       JRV_E_BAD_PARAMETER},
      {"custom list not ended inside its data",
       {kBackup, Backup(0, "n", {Item(Disk(0), 0, unended)})},
       JRV_E_BAD_PARAMETER},
      {"folder on a network share",
       {kBackup, Backup(0, "n", {Item(Disk(0), 0)},
                        [](_VD_BACKUP_TARGET* t) {
                          t->folder.credentials.kind = NETCRED_SHARE;
                          std::strcpy(t->folder.credentials.share.userName, "u");
                        })},
       JRV_E_NOT_SUPPORTED},
      {"QVHD password longer than the enciphered field",
       {kBackup, Backup(0, "n", {Item(Disk(0), 0)},
                        [](_VD_BACKUP_TARGET* t) {
                          t->containerKind = VD_CONTAINER_QVHD;
                          std::strcpy(t->password, "fourteen chars");
                        })},
       JRV_E_NOT_SUPPORTED},
      {"restore without items",
       {kRestore, Restore({}, {Target(Disk(0), 0, 0, 0)})},
       JRV_E_BAD_PARAMETER},
      {"restore targets beyond the block",
       {kRestore,
        [] {
          std::vector<uint8_t> b = Restore({ArcItem(0, 1, 0, 0)}, {});
          reinterpret_cast<_RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(b.data())->targetCount = 1;
          return b;
        }()},
       JRV_E_BAD_PARAMETER},
      {"restore target of no type and no folder",
       {kRestore, Restore({ArcItem(0, 1, 0, 0)}, {Target(ObjID_tag{}, 0, 0, 0)})},
       JRV_E_BAD_OBJECT_TYPE},
      {"restore target folder leaving its quotes",
       {kRestore, Restore({ArcItem(0, 1, 0, 0)},
                          {Target(ObjID_tag{}, 0, 0, 0, "/r\"\r\nwipe disk 0\r\n//")})},
       JRV_E_BAD_PARAMETER},
      {"Hyper-V machine name leaving its quotes",
       {kRestoreHv,
        [] {
          auto r = Zeroed<_RESTORE_HV_FROM_VIRTUAL_DRIVES_INFO>();
          std::strcpy(r->vmName, "v\"\r\nwipe disk 0\r\n//");
          return Bytes(*r);
        }()},
       JRV_E_BAD_PARAMETER},
      {"short increment block", {kIncrement, std::vector<uint8_t>(100)}, JRV_E_BAD_PARAMETER},
  };
  for (const auto& c : cases) {
    JRV_STATUS rc = JRV_OK;
    const std::string text = Written(GENSCRIPT_CHECK_ERROR, {c.statement}, &rc);
    EXPECT_EQ(rc, c.want) << c.name;
    EXPECT_EQ(text.find("wipe disk"), std::string::npos) << c.name;
  }
}

// The container passwords, as every other, only enciphered.
TEST(ContainerStatements, PasswordsAreWrittenEncipheredOnly) {
  const char* const password = "vd-secret";
  std::vector<uint8_t> restore = Restore({ArcItem(0, 1, 0, 0)}, {});
  std::strcpy(reinterpret_cast<_RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(restore.data())->password,
              password);
  const std::vector<Statement> all = {
      {kBackup, Backup(0, "n", {Item(Disk(0), 0)},
                       [](_VD_BACKUP_TARGET* t) {
                         t->containerKind = VD_CONTAINER_QVHD;
                         std::strcpy(t->password, "vd-secret");
                       })},
      {kIncrement, Increment({}, 0, "", password)},
      {kRestore, restore},
  };
  JRV_STATUS rc = JRV_OK;
  const std::string text = Written(0, all, &rc);
  ASSERT_EQ(rc, JRV_OK);
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_EQ(text.find("pwd ="), std::string::npos) << text;
  const vxtest::TextPattern field("\tpwde = \"[0-9a-f]{32}\"\r\n");
  EXPECT_EQ(field.FindAll(text).size(), 3u) << text;
}

}  // namespace

}  // namespace container_statements_test
