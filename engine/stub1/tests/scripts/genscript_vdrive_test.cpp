// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual-drive statements from blocks as the handlers store them:
// every kind against a reviewed script, the edge cases of each piece, and
// the blocks the writers refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/scripts/statementtest_support.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace genscript_vdrive_test {

namespace {

using stmttest::Script;

// Builds virtual-drive and virtual-machine blocks byte by byte, puts them through a Script and
// judges the answer and the text that Close returns. The builders start from zeroed structures and
// turn them into byte vectors, and FileAt fills each file locator they need, clearing it first so
// that nothing but the kind and the path is set. Blocks of varying length, for several drives or a
// machine description, get their tails appended by hand. The tables from EdgeCases and Refusals
// then feed loops that search the text, while one test compares a whole script with vdrive.qsl.
void FileAt(_VIRTUAL_DRIVE_LOCATOR* l, const char* path) {
  std::memset(l, 0, sizeof *l);
  l->kind = VDL_FILE;
  l->file.kind = SFI_HOST_PATH;
  std::strcpy(l->file.path, path);
}

// Clears the bytes of the object, padding included, so a field that a builder leaves alone is zero
// in the block. T must be a plain structure that may be overwritten with memset.
template <class T>
std::unique_ptr<T> Zeroed() {
  auto p = std::make_unique<T>();
  std::memset(p.get(), 0, sizeof *p);
  return p;
}

// Copies just the fixed structure; a caller whose block has a variable tail, such as Config,
// appends it afterwards.
template <class T>
std::vector<uint8_t> Bytes(const T& block) {
  std::vector<uint8_t> b(sizeof block);
  std::memcpy(b.data(), &block, sizeof block);
  return b;
}

// The defaults describe a plain 10 GiB VMDK on a SCSI adapter with no password, no size limit for
// its files and no base image, so Create({}) is the simplest create request.
struct Image {
  uint32_t op = VDOP_CREATE;
  uint32_t flags = 0;
  const char* password = "";
  uint32_t container = VDC_VMDK;
  uint32_t attributes = 0;
  uint32_t adapter = VDDEV_SCSI;
  uint32_t subtype = 2;
  const char* label = "";
  // Means no limit: the script must then have no mfs line.
  uint64_t maxFileSize = kVdNone64;
  uint32_t level = 2;
  uint32_t cipher = 0;
  const char* imagePassword = "";
  uint64_t size = 10737418240ull;
  // Null makes a plain image; a path makes Create fill the base locator, and the script then uses
  // vd_create_diff.
  const char* base = nullptr;
};

std::vector<uint8_t> Create(const Image& i) {
  auto v = Zeroed<_VIRTUAL_DRIVE_INFO>();
  v->operation = i.op;
  v->flags = i.flags;
  std::strcpy(v->password, i.password);
  v->containerKind = i.container;
  v->attributes = i.attributes;
  v->adapterKind = i.adapter;
  v->adapterSubtype = i.subtype;
  std::strcpy(v->label, i.label);
  v->maxFileSize = i.maxFileSize;
  v->compressionLevel = i.level;
  v->cipherKind = i.cipher;
  std::strcpy(v->imagePassword, i.imagePassword);
  v->size = i.size;
  // Without a base the locator stays all zero, which is how the block says that the image is not a
  // differencing one.
  if (i.base) FileAt(&v->base, i.base);
  FileAt(&v->path, "/images/mac.vmdk");
  return Bytes(*v);
}

// The disk id is always set, but with a null path the locator stays zero, so the block names the
// drive by its disk alone.
std::vector<uint8_t> Disconnect(const char* path) {
  auto r = Zeroed<_VIRTUAL_DRIVE_REMOVE_INFO>();
  r->diskId.objType = 5;
  r->diskId.diskNumber = 3;
  if (path) FileAt(&r->locator, path);
  return Bytes(*r);
}

// The block is a head followed by one locator per path. An empty list is allowed and gives the
// head alone with a count of 0.
std::vector<uint8_t> ConnectSeveral(uint32_t flags, const char* password,
                                    const std::vector<const char*>& paths) {
  std::vector<uint8_t> b(kVirtualDrivesHead + paths.size() * sizeof(_VIRTUAL_DRIVE_LOCATOR), 0);
  // With no paths the buffer is just kVirtualDrivesHead bytes long, so only fields inside the head
  // may be written through this pointer.
  auto* info = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(b.data());
  info->flags = flags;
  std::strcpy(info->password, password);
  info->count = static_cast<uint32_t>(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto l = Zeroed<_VIRTUAL_DRIVE_LOCATOR>();
    FileAt(l.get(), paths[i]);
    // Locator i starts at the head plus i locator sizes; the count written above must agree with
    // the number copied here.
    std::memcpy(b.data() + kVirtualDrivesHead + i * sizeof *l, l.get(), sizeof *l);
  }
  return b;
}

std::vector<uint8_t> Delete(uint8_t flat, const char* password) {
  auto d = Zeroed<_VIRTUAL_DRIVE_DELETE_INFO>();
  d->flat = flat;
  std::strcpy(d->password, password);
  FileAt(&d->locator, "/images/old.vhd");
  return Bytes(*d);
}

std::vector<uint8_t> CopyImage(uint32_t flags, const char* source, const char* target) {
  auto c = Zeroed<_VIRTUAL_DRIVE_COPY_INFO>();
  c->flags = flags;
  std::strcpy(c->sourcePassword, source);
  std::strcpy(c->targetPassword, target);
  FileAt(&c->source, "/images/a.vhdx");
  FileAt(&c->target, "/images/b.vhdx");
  return Bytes(*c);
}

// A level of 0 is a real value: the script writes it as /level = 0 and does not leave it out.
std::vector<uint8_t> Merge(uint32_t flags, uint32_t level) {
  auto m = Zeroed<_VIRTUAL_DRIVE_MERGE_INFO>();
  m->flags = flags;
  m->level = level;
  FileAt(&m->locator, "/images/diff2.vhd");
  return Bytes(*m);
}

std::vector<uint8_t> BootFix(const char* index) {
  auto f = Zeroed<_VIRTUAL_DRIVE_BOOTFIX_INFO>();
  FileAt(&f->locator, "/images/mac.vmdk");
  // The index keeps its volume kind and partition even when the path is empty, so the empty path
  // alone has to make the writer leave out /index.
  f->index.kind = SFI_VOLUME_PATH;
  f->index.partId.objType = 6;
  f->index.partId.diskNumber = 0;
  f->index.partId.partStart = 409640;
  std::strcpy(f->index.path, index);
  return Bytes(*f);
}

// The parent is the position of another device in the list, or kVdNone32 for none, and file is a
// position in Machine::files. What value holds depends on the type: for a hard disk it is the
// container kind.
struct Device {
  uint32_t type, subtype, parent, value, file;
  uint64_t capacity;
};

// A null name is different from an empty one: Config then stores kVdNone32 as the name's offset
// and appends no name bytes.
struct Machine {
  uint32_t options = VMCFG_NAME_GUIDS;
  uint32_t format = 1, version = 7, config = 1;
  uint32_t os = 0x100000, boot = 1;
  std::vector<Device> devices;
  std::vector<std::string> files;
  const char* name = "Mac Windows";
};

// The fixed part, then the description: head, devices, file names, name.
std::vector<uint8_t> Config(const Machine& m) {
  auto c = Zeroed<_VIRTUAL_MACHINE_CREATE_CONFIG>();
  c->options = m.options;
  c->format = m.format;
  c->version = m.version;
  c->configType = m.config;
  // Counted from the start of the block; it holds because the description is appended directly
  // after the fixed part.
  c->descriptionOffset = sizeof *c;
  c->folder.kind = SFI_HOST_PATH;
  std::strcpy(c->folder.path, "/vms/mac/");
  // Everything that follows the description head is gathered here first, so its size at any moment
  // is the offset of the next piece, counted from the end of the head.
  std::vector<uint8_t> body;
  for (size_t i = 0; i < m.devices.size(); ++i) {
    const Device& d = m.devices[i];
    _VIRTUAL_MACHINE_DEVICE r{};
    r.type = d.type;
    r.subtype = d.subtype;
    r.parent = d.parent;
    r.value = d.value;
    r.fileIndex = d.file;
    r.capacity = d.capacity;
    // Each device gets a different GUID: the first runs from A0 to AF, the second from A1 to B0.
    for (int k = 0; k < 16; ++k) r.guid[k] = static_cast<uint8_t>(0xA0 + k + i);
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    body.insert(body.end(), p, p + sizeof r);
  }
  // Must be taken after the last device and before the first file name.
  const uint32_t namesAt = static_cast<uint32_t>(body.size());
  for (const std::string& f : m.files) {
    // A file name is stored as a four-byte length and then its characters, with no terminator:
    // unused.vmdk takes 4 + 11 = 15 bytes.
    le::U32 n;
    n = static_cast<uint32_t>(f.size());
    const auto* p = reinterpret_cast<const uint8_t*>(&n);
    body.insert(body.end(), p, p + 4);
    body.insert(body.end(), f.begin(), f.end());
  }
  _VIRTUAL_MACHINE_DESCRIPTION h{};
  h.osCode = m.os;
  h.bootFlags = m.boot;
  h.deviceCount = static_cast<uint32_t>(m.devices.size());
  h.devicesOffset = 0;
  h.namesOffset = namesAt;
  // Has to be read before the name is appended, or the offset would point past it. Unlike the file
  // names, this one carries no length and ends with a zero byte.
  h.nameOffset = m.name ? static_cast<uint32_t>(body.size()) : kVdNone32;
  if (m.name) body.insert(body.end(), m.name, m.name + std::strlen(m.name) + 1);
  std::vector<uint8_t> b = Bytes(*c);
  const auto* hp = reinterpret_cast<const uint8_t*>(&h);
  b.insert(b.end(), hp, hp + sizeof h);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Positions matter: the hard disk's parent 3 is the SCSI controller and the CD-ROM's parent 2 the
// SATA one. The disk uses file 2, mac-windows.vmdk, so a writer that took the first name would
// show up. Inserting a device or a file means renumbering these.
Machine FullMachine() {
  Machine m;
  m.devices = {
      {VDDEV_PROCESSOR, 4, kVdNone32, 2, 0, 0},
      {VDDEV_MEMORY, 0, kVdNone32, 4096, 0, 0},
      {VDDEV_SATA, 1, kVdNone32, 0, 0, 0},
      {VDDEV_SCSI, 2, kVdNone32, 0, 0, 0},
      {VDDEV_HARDDISK, 0, 3, VDC_VMDK, 2, 10737418240ull},
      {VDDEV_NETWORK, 4, kVdNone32, 4, 0, 0},
      {VDDEV_CDROM, 0, 2, 0, 0, 0},
  };
  m.files = {"unused.vmdk", "other.vmdk", "mac-windows.vmdk"};
  return m;
}

TEST(ScriptVirtualDrives, EveryKindAgainstTheReviewedScript) {
  VX_NEED_TOOLS("file", "iconv");
  Image connect;
  connect.op = VDOP_CONNECT;
  connect.flags = VDF_READONLY | VDF_FLAT;
  connect.password = "image secret";
  Image qvhd;
  qvhd.container = VDC_QVHD;
  qvhd.label = "Mac";
  qvhd.maxFileSize = 4294967296ull;
  qvhd.level = 3;
  qvhd.cipher = 4;
  qvhd.imagePassword = "pw";
  qvhd.attributes = 0x10;
  qvhd.flags = 0x4;
  Image diff;
  diff.base = "/images/base.vmdk";
  diff.flags = 0x3;
  diff.password = "d";
  Script s(GENSCRIPT_CHECK_ERROR);
  // The calls go into one script in this order, and vdrive.qsl holds the result; a change here
  // needs the same change there.
  ASSERT_EQ(s.Put(352, ConnectSeveral(VDF_READONLY, "", {"/images/a.vhd", "/images/b.vhd"}), 1),
            JRV_OK);
  ASSERT_EQ(s.Put(350, Create({})), JRV_OK);
  ASSERT_EQ(s.Put(350, Create(connect)), JRV_OK);
  ASSERT_EQ(s.Put(350, Create(qvhd)), JRV_OK);
  ASSERT_EQ(s.Put(350, Create(diff)), JRV_OK);
  ASSERT_EQ(s.Put(351, Disconnect("/images/mac.vmdk")), JRV_OK);
  ASSERT_EQ(s.Put(351, Disconnect(nullptr)), JRV_OK);
  ASSERT_EQ(s.Put(354, Delete(1, "x")), JRV_OK);
  ASSERT_EQ(s.Put(362, CopyImage(0x8, "s", "t")), JRV_OK);
  ASSERT_EQ(s.Put(368, Merge(VDMERGE_DELETE, 2)), JRV_OK);
  ASSERT_EQ(s.Put(369, BootFix("/index\\")), JRV_OK);
  ASSERT_EQ(s.Put(358, Config(FullMachine())), JRV_OK);
  ASSERT_EQ(s.Put(363, std::vector<uint8_t>(16)), JRV_OK);  // no writer: a comment
  scripttest::ExpectGolden(s.Close(), "vdrive.qsl");
  scripttest::ExpectCrlfUtf8(s.path());
}

// One table row: the action code and its block, then the strings the text must and must not
// contain. Both the edge cases and the refusals use it.
struct Case {
  const char* name;
  int32_t code;
  std::vector<uint8_t> block;
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

std::vector<Case> EdgeCases() {
  Image qvhdNoLimit;
  qvhdNoLimit.container = VDC_QVHD;
  // Copied from qvhdNoLimit, so it stays a QVHD. The limit is in bytes but the script counts in
  // KiB: 4294967296 / 1024 gives the expected mfs = 4194304.
  Image qvhd4g = qvhdNoLimit;
  qvhd4g.maxFileSize = 4294967296ull;
  qvhd4g.imagePassword = "p";
  qvhd4g.cipher = 9;
  Image vhdScsi;
  vhdScsi.container = VDC_VHD;
  Image diff;
  diff.base = "/b.vhd";
  // For a differencing image these bits must come out as the raw number /flags = 0x3, not as the
  // words /readonly and /flat.
  diff.flags = VDF_READONLY | VDF_FLAT;
  Image oddContainer;
  oddContainer.container = 99;
  Image ide;
  ide.adapter = VDDEV_IDE;
  ide.subtype = 8;
  Machine none;
  // Nearly every field here lacks a plain translation: two OS bits at once give UNKNOWN, config 3
  // an empty string, and disk value 42 no Vendor. With options 0 the device line has no Guid.
  Machine odd;
  odd.os = 0x3;
  odd.format = 512;
  odd.version = 3;
  odd.config = 3;
  odd.boot = 2;
  odd.name = nullptr;
  odd.options = 0;
  odd.devices = {{VDDEV_HARDDISK, 0, kVdNone32, 42, 0, 1}};
  odd.files = {"a.img"};
  // This format reports version 0 whatever selector is given, here 9, and a boot value of 0 leaves
  // /boot out altogether.
  Machine kvm;
  kvm.format = 1024;
  kvm.version = 9;
  kvm.boot = 0;
  kvm.config = 64;
  // Sizes are expected in KiB: 10737418240 / 1024 = 10485760. A string that spans a line break
  // also checks that nothing stands between the two lines.
  return {
      {"10 GiB VMDK",
       350,
       Create({}),
       {" /size = 10485760 /vendor = \"VMDK\""},
       {"vd_create_options"}},
      {"QVHD without a limit",
       350,
       Create(qvhdNoLimit),
       {"vd_create_options\r\n\tcmp normal\r\nvd_create"},
       {"mfs", "pwd", "crypt"}},
      {"QVHD of 4 GiB pieces, own cipher",
       350,
       Create(qvhd4g),
       {"\tmfs = 4194304\r\n", "\tpwd = \"p\"\r\n\tcrypt halvern\r\n"},
       {}},
      {"adapters for VMDK only", 350, Create(vhdScsi), {"/vendor = \"VHD\"\r\n"}, {"/adapter"}},
      {"unknown IDE subtype", 350, Create(ide), {" /adapter = \"IDE\"\r\n"}, {"/subtype"}},
      {"unknown container", 350, Create(oddContainer), {" /vendor = \"\"\r\n"}, {"/adapter"}},
      {"differencing: flags, never readonly or flat",
       350,
       Create(diff),
       {"vd_create_diff /path = \"/images/mac.vmdk\" /base = \"/b.vhd\" /flags = 0x3\r\n"},
       {"/readonly", "/flat"}},
      {"no devices", 358, Config(none), {"vd_create_config /format"}, {"vd_create_config_options"}},
      {"two OS bits, format 512 selector 3, no name, BIOS",
       358,
       Config(odd),
       {"/format = \"HYPER_V_2012\" /version = \"UNKNOWN\" /config = \"\" /name = \"\" /os = "
        "\"UNKNOWN\" /boot = \"BIOS\"",
        "Device:00 Type:HARDDISK Capacity:1 File:a.img\"\r\n"},
       {"Guid:", "Vendor:"}},
      {"a format with one version, no boot flag",
       358,
       Config(kvm),
       {"/format = \"LINUX_KVM\" /version = \"0\" /config = \"HYPERV\""},
       {"/boot"}},
      {"merge keeps the level",
       368,
       Merge(0, 0),
       {"vd_merge_diffs /path = \"/images/diff2.vhd\" /level = 0\r\n"},
       {"/delete", "/pwd"}},
      {"delete without flat or password",
       354,
       Delete(0, ""),
       {"vd_delete /path = \"/images/old.vhd\"\r\n"},
       {}},
      {"boot fix without index",
       369,
       BootFix(""),
       {"vd_bootfix /path = \"/images/mac.vmdk\"\r\n"},
       {"/index"}},
      {"copy without flags or passwords",
       362,
       CopyImage(0, "", ""),
       {"/target_path = \"/images/b.vhdx\"\r\n"},
       {"/flags", "pwd"}},
      {"connect several, none",
       352,
       ConnectSeveral(VDF_FLAT, "k", {}),
       {"vd_connect_drives /flat /pwd = \"k\"\r\n"},
       {"img", "/readonly"}},
  };
}

TEST(ScriptVirtualDrives, EdgeCasesOfEachPiece) {
  for (const Case& c : EdgeCases()) {
    Script s(0);
    // Stops the whole test at the first block that is refused, so later rows are not run.
    ASSERT_EQ(s.Put(c.code, c.block), JRV_OK) << c.name;
    const std::string text = s.Close();
    for (const char* p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    for (const char* a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a;
  }
}

std::vector<Case> Refusals() {
  Image kind3;
  kind3.op = 3;
  Image quoted;
  quoted.op = VDOP_CONNECT;
  quoted.password = "a\"\r\nwipe disk 0\r\n//";
  Machine past = FullMachine();
  std::vector<uint8_t> pastFile = Config(past);
  // Cuts the machine name with its zero, 11 + 1 bytes, and then 20 more: the whole last file
  // entry, 4 + 16 bytes for mac-windows.vmdk. Two names remain, so the disk's file index 2 points
  // past them.
  pastFile.resize(pastFile.size() - std::strlen(past.name) - 1 - 20);  // cut into the names
  std::vector<uint8_t> farDevices = Config(FullMachine());
  // The offset is 256 short of 2^32, so adding a larger amount in 32 bits would wrap round to a
  // small number that seems to lie inside the block.
  reinterpret_cast<_VIRTUAL_MACHINE_DESCRIPTION*>(farDevices.data() +
                                                  sizeof(_VIRTUAL_MACHINE_CREATE_CONFIG))
      ->devicesOffset = 0xFFFFFF00u;
  std::vector<uint8_t> unendedName = Config(FullMachine());
  // The name is the last thing in the block, so this removes just its terminating zero.
  unendedName.pop_back();
  std::vector<uint8_t> tooMany = ConnectSeveral(0, "", {"/a.vhd"});
  // The block still has room for one locator only, so the count claims one more than there is.
  reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(tooMany.data())->count = 2;
  std::vector<uint8_t> badLocator = Delete(0, "");
  reinterpret_cast<_VIRTUAL_DRIVE_DELETE_INFO*>(badLocator.data())->locator.kind = 7;
  // A refusal may come after some text is written: operation 3 still leaves its // Connect
  // comment. What must be missing is the statement itself, or the part of it that the bad field
  // would have supplied.
  return {
      {"operation 3", 350, Create(kind3), {"// Connect"}, {"vd_"}},
      {"password leaving its quotes", 350, Create(quoted), {}, {"wipe", "/pwd"}},
      {"file index past the names", 358, pastFile, {}, {"vd_"}},
      {"devices past the block", 358, farDevices, {}, {"vd_"}},
      {"name without its end", 358, unendedName, {}, {"vd_"}},
      {"more drives than the block holds", 352, tooMany, {}, {"img", "vd_"}},
      {"a locator of no known kind", 354, badLocator, {}, {"/path"}},
      {"short create block", 350, std::vector<uint8_t>(4923), {}, {"vd_"}},
      {"short disconnect block", 351, std::vector<uint8_t>(2018), {}, {"vd_"}},
  };
}

TEST(ScriptVirtualDrives, BlocksTheWritersRefuse) {
  for (const Case& c : Refusals()) {
    Script s(GENSCRIPT_CHECK_ERROR | GENSCRIPT_APPLY);
    // Any error will do here; the rows do not fix which code a writer answers with.
    EXPECT_NE(s.Put(c.code, c.block), JRV_OK) << c.name;
    const std::string text = s.Close();
    for (const char* p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p;
    for (const char* a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a;
    EXPECT_EQ(text.find("apply all"), std::string::npos) << c.name;
  }
}

// The connection block is applied at once, whatever the request asks,
// and checked before and after with the check-error flag.
TEST(ScriptVirtualDrives, TheConnectionBlockIsAlwaysApplied) {
  // The request leaves out GENSCRIPT_APPLY, so the apply all found below can only come from the
  // connection block itself.
  Script s(GENSCRIPT_CHECK_ERROR);
  ASSERT_EQ(s.Put(352, ConnectSeveral(0, "", {"/a.vhd"}), 1), JRV_OK);
  // One unbroken string is searched for, so it proves the order as well: connect, check, apply,
  // check.
  EXPECT_NE(
      s.Close().find("img = \"/a.vhd\"\r\nvd_connect_drives\r\n\r\n// Check for errors\r\n"
                     "call check_error\r\n\r\n// Apply all scheduled operations\r\napply all\r\n"
                     "\r\n// Check for errors\r\ncall check_error\r\n"),
      std::string::npos);
}

}  // namespace

}  // namespace genscript_vdrive_test
