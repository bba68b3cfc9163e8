// SPDX-License-Identifier: GPL-2.0-or-later
// The list of open archives: look-up, adding and replacing, releasing and
// clearing, and the opening of archives by selector or identifier with
// reuse, reread, an index beside a container file, a rebuilt index and
// the password of a protected archive. The index files are stood in for by
// a reader that knows a few paths; the ciphers are the engine's own.
#include "engine/stub1/vdarc/vdarclist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/omvllogfile.h"
#include "engine/cryptolibs/src/cryptio.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/arc/vdarclist.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/vdarc/vdarc_builder.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace {

using namespace VD_Arc;

// Given to a record by ArcOf when its entry is protected, since the password option and the blob
// go with this container type here. Other records get kVhd, the default in MakeArc.
constexpr uint16_t kQvhd = 7;
constexpr uint16_t kVhd = 4;
// What the index-file library answers for a missing file.
constexpr JRV_STATUS kFileNotFound = 0xA000010B;

// A stand-in for the index files: what reading each path gives.
struct FakeIndex {
  // Anything but JRV_OK makes FakeRead return before a record is built, so the fields below count
  // for readable indexes alone. The test for success is "rc is not zero", which relies on JRV_OK
  // being 0.
  JRV_STATUS rc = JRV_OK;
  uint64_t guid = 0;
  bool isProtected = false;
  uint32_t blobMethod = 0;  // the cipher the blob was made with
  std::string blobPassword;
};

struct Script {
  // Keyed by the exact path, letter case included. A path with no entry reads as a missing file.
  std::map<std::string, FakeIndex> files;
  // Paths in the order they were asked for. A read is noted before the look-up, so failed reads
  // are counted too.
  std::vector<std::string> reads;
  std::vector<std::string> questions;
  int32_t answer = 0;
  std::vector<std::string> built;  // container paths an index was built for
  JRV_STATUS buildRc = JRV_OK;
  uint64_t buildGuid = 0;
  std::vector<uint64_t> registered;
  bool registerResult = true;  // what the database answers
};
Script* g_script = nullptr;

FakeIndex Index(JRV_STATUS rc, uint64_t guid = 0) {
  FakeIndex f;
  f.rc = rc;
  f.guid = guid;
  return f;
}
// The method and password describe how the blob is made, not what the caller will offer. ArcOf
// passes them to MakeBlob when the index is read.
FakeIndex ProtectedIndex(uint64_t guid, uint32_t method, const std::string& password) {
  FakeIndex f = Index(JRV_OK, guid);
  f.isProtected = true;
  f.blobMethod = method;
  f.blobPassword = password;
  return f;
}

// Fills the record's password blob with the engine's own cipher, so that opening is tested against
// a real blob. It returns void because the ASSERT macros leave the function with a plain return. A
// failed step ends this function but not its caller, which goes on with the record as it is.
void MakeBlob(VDArc* arc, uint32_t method, const std::string& password) {
  // One byte more than strncpy may write: a password of 256 characters or longer is cut at 256 and
  // still ends in a zero.
  char buffer[257] = {};
  std::strncpy(buffer, password.c_str(), 256);
  static COmvlLogFile log("TestCrypto");
  OMVL::ICryptIo* io = nullptr;
  ASSERT_EQ(CRYPTO::CreateCryptIo(&log, OMVL_GetMemoryManager(), &io), 0u);
  OMVL::ICrypt* c = nullptr;
  ASSERT_EQ(io->CreateProvider(method | 0x10000, &c), 0u);
  // The 13 is the number of password characters that go into the blob. "right password" has 14, so
  // its last letter makes no difference, which the password test relies on.
  ASSERT_EQ(c->MakeBlobKey(buffer, 13, arc->passwordBlob, sizeof arc->passwordBlob), 0u);
  // The provider goes first, because it was made by the object destroyed on the next line.
  c->Destroy();
  io->Destroy();
}

// A record as small as a record can be: the fixed part and no disks.
VDArc* MakeArc(uint64_t guid, uint16_t type = kVhd) {
  // Zeroed memory means no disks, no type options and an empty blob unless set later. No test
  // frees a record itself: it is handed to the list through AddItem or a host function and must
  // not be used by the caller as its own after that.
  auto* arc = static_cast<VDArc*>(std::calloc(1, kVDArcFixedSize));
  arc->length = kVDArcFixedSize;
  arc->version = kVDArcVersion;
  arc->containerType = type;
  arc->ownId.guid.Set(guid);
  return arc;
}

// Builds a new record at each call, so two reads of one path give two addresses. The reuse test
// needs that to tell a kept record from a replaced one. The method is not written to typeOptions,
// so opening has to find it.
VDArc* ArcOf(const FakeIndex& f) {
  VDArc* arc = MakeArc(f.guid, f.isProtected ? kQvhd : kVhd);
  if (f.isProtected) {
    arc->typeOptions = VDARC_QVHD_PASSWORD;
    MakeBlob(arc, f.blobMethod, f.blobPassword);
  }
  return arc;
}

// Answers in a fixed order: note the read, then a missing file, then the scripted failure, then a
// new record. *arc is written on success alone, so a caller must not look at it after an error.
JRV_STATUS FakeRead(CStubMan*, CPartition*, const char* path, _NetCredentials*, VDArc** arc) {
  g_script->reads.push_back(path);
  auto it = g_script->files.find(path);
  if (it == g_script->files.end()) return kFileNotFound;
  if (it->second.rc) return it->second.rc;
  *arc = ArcOf(it->second);
  return JRV_OK;
}

// On success the index path is added to the script as well, so a later read of it succeeds as it
// would after a real build. With buildRc set, the attempt is noted but no index appears and *arc
// is left alone.
JRV_STATUS FakeBuild(CStubMan*, const char* container, CPartition*, const char* index, const char*,
                     _NetCredentials*, VDArc** arc) {
  g_script->built.push_back(container);
  if (g_script->buildRc) return g_script->buildRc;
  g_script->files[index] = Index(JRV_OK, g_script->buildGuid);
  *arc = MakeArc(g_script->buildGuid);
  return JRV_OK;
}

// Records the text of message boxes and checks that they offer yes and no. Questions with another
// code get the same answer but leave no trace in the list. In the rebuild cases 1 agrees and 0
// refuses.
int32_t FakeAsk(uint32_t code, void* data) {
  if (code == CRITANS_MESSAGE_BOX) {
    auto* box = static_cast<MESSAGE_BOX_QUESTION*>(data);
    g_script->questions.push_back(box->text ? box->text : "");
    EXPECT_EQ(box->style, MESSAGE_BOX_YES_NO);
  }
  return g_script->answer;
}

// A fixed number that is easy to recognise: finding it in an item shows that the size came from
// the host, as items added by hand in this fixture have size 0.
uint64_t FakeSize(VDArc*, CPartition*, const char*, _NetCredentials*) { return 4242; }

// The size check shows that the size is worked out before the archive is registered. The call is
// noted before the result is returned, so refused registrations are counted too.
bool FakeRegister(CStubMan*, VDArc* arc, CPartition*, const char*, _NetCredentials*,
                  uint64_t size) {
  EXPECT_EQ(size, 4242u);
  g_script->registered.push_back(arc->ownId.guid.Value());
  return g_script->registerResult;
}

// Answers "no partition, and no error". The error has to be written, since the caller passes a
// variable to be filled in.
CPartition* NoPartition(CStubMan*, _STUB_FILE_INFO*, uint32_t* error) {
  *error = 0;
  return nullptr;
}

class VDArcListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    saved_ = VD_Arc_VDArcList_GetHost();
    VDArcListHost host{};
    host.getOmvlPart = &NoPartition;
    host.readArc = &FakeRead;
    host.createIndex = &FakeBuild;
    host.arcSize = &FakeSize;
    host.registerArc = &FakeRegister;
    host.ask = &FakeAsk;
    VD_Arc_VDArcList_SetHost(host);
    // The list is global to the program, so items left by an earlier test would change counts and
    // order here.
    VD_Arc_VDArcList_Clear(false);
  }
  void TearDown() override {
    VD_Arc_VDArcList_Clear(false);
    VD_Arc_VDArcList_SetHost(saved_);
    g_script = nullptr;
  }

  static _STUB_FILE_INFO File(const std::string& path) {
    _STUB_FILE_INFO f{};
    f.kind = SFI_HOST_PATH;
    // The structure was zeroed above and the last byte is left out of the copy, so a path that is
    // too long is cut and still terminated.
    std::strncpy(f.path, path.c_str(), sizeof f.path - 1);
    return f;
  }
  static _VIRTUAL_DRIVES_ARCHIVE_SELECTOR Selector(const std::string& path,
                                                   const std::string& password = "") {
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s{};
    s.file = File(path);
    std::strncpy(s.password, password.c_str(), 256);
    return s;
  }
  // The path stays empty, so the archive can be found by its identifier alone.
  static _VIRTUAL_DRIVES_ARCHIVE_SELECTOR GuidSelector(uint64_t guid) {
    _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s{};
    s.arcGuid = guid;
    return s;
  }
  static IMAGE_GUID Image(uint64_t guid) {
    _VDGuid g{};
    g.Set(guid);
    return VD_Arc_ImageFromGuid(g);
  }
  // Puts a record straight into the list, with no manager, no reading and size 0. The path need
  // not exist in the script, which lets a test list an archive whose file is gone.
  VDArcListItem* Add(uint64_t guid, const std::string& path, const char* password = nullptr) {
    const _STUB_FILE_INFO f = File(path);
    return VD_Arc_VDArcList_AddItem(nullptr, MakeArc(guid), &f, password, 0);
  }
  // Goes through the full opening, unlike Add: the host functions may be called and the status is
  // written to rc. Passing a null selector with an identifier opens by identifier.
  VDArcListItem* Open(const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* s, JRV_STATUS* rc,
                      VDArcOpenFlags flags = {}, const IMAGE_GUID* id = nullptr) {
    return VD_Arc_VDArcList_GetItem(man(), id, s, rc, flags);
  }
  // Any manager will do: the stand-ins never look at it.
  CStubMan* man() { return reinterpret_cast<CStubMan*>(&manStandIn_); }

  // The identifiers from head to tail, so a comparison checks order as well as content. An item
  // whose record was dropped shows as 0.
  static std::vector<uint64_t> Guids() {
    std::vector<uint64_t> out;
    for (auto it = g_VDArcList.begin(); it.isValid(); it++)
      out.push_back(it->arc ? it->arc->ownId.guid.Value() : 0);
    return out;
  }

  Script script_;
  VDArcListHost saved_{};
  int manStandIn_ = 0;
};

// In 0x1122334455667788 the low half is 0x55667788 and the high half 0x11223344. Were the halves
// swapped, the first check could still hold if both directions swapped them, hence the look at the
// fields.
TEST_F(VDArcListTest, TheIdentifierOfAnImageIsTheArchivesGuidLowHalfFirst) {
  const IMAGE_GUID id = Image(0x1122334455667788ull);
  EXPECT_EQ(id, 0x1122334455667788ull);
  const _VDGuid guid = VD_Arc_GuidFromImage(id);
  EXPECT_EQ(uint32_t{guid.low}, 0x55667788u);
  EXPECT_EQ(uint32_t{guid.high}, 0x11223344u);
}

TEST_F(VDArcListTest, LookUpByGuidAndIndexFile) {
  Add(0x10, "/a/one.qfi");
  Add(0x20, "/a/two.qfi");
  struct Case {
    const char* what;
    uint64_t guid;
    const char* path;  // null: no file description
    bool withMan;
    uint64_t found;  // 0: none
  };
  // With a manager and a file, both identifier and path must match: 0x10 is listed, but not under
  // /a/two.qfi, so nothing is found. Without a manager the file is ignored, and 0x20 is found in
  // spite of a foreign path.
  const Case cases[] = {
      {"zero guid", 0, nullptr, false, 0},
      {"unknown guid", 0x30, nullptr, false, 0},
      {"guid alone", 0x20, nullptr, false, 0x20},
      {"guid and file without manager: guid alone", 0x20, "/b/other.qfi", false, 0x20},
      {"same file", 0x10, "/a/one.qfi", true, 0x10},
      {"same file in other letter case", 0x10, "/A/ONE.QFI", true, 0x10},
      {"other file", 0x10, "/a/two.qfi", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _VDGuid g{};
    g.Set(c.guid);
    _STUB_FILE_INFO f = File(c.path ? c.path : "");
    VDArcListItem* item =
        VD_Arc_VDArcList_GetItem(&g, c.path ? &f : nullptr, c.withMan ? man() : nullptr);
    EXPECT_EQ(item ? item->arc->ownId.guid.Value() : 0, c.found);
  }
  EXPECT_EQ(VD_Arc_VDArcList_GetItem(nullptr, nullptr, nullptr), nullptr);
}

// Replacing must not lose a computer in use. The computer and its use count move to the new item,
// while path and password come from the new call.
TEST_F(VDArcListTest, AddingTheSameArchiveReplacesItsItemAndCarriesItsComputerOver) {
  VDArcListItem* first = Add(0x10, "/a/one.qfi", "secret");
  Add(0x20, "/a/two.qfi");
  auto* comp = new CComputer;
  first->computer = comp;
  first->useCount = 3;
  // From here on "first" must not be touched, because its item has been replaced. No password is
  // given, and the last check shows that the old "secret" is not inherited.
  VDArcListItem* second = Add(0x10, "/a/one-again.qfi");
  ASSERT_NE(second, nullptr);
  // The new item is at the tail, the old one is gone.
  EXPECT_EQ(Guids(), (std::vector<uint64_t>{0x20, 0x10}));
  EXPECT_EQ(second->computer, comp);
  EXPECT_EQ(second->useCount, 3u);
  EXPECT_STREQ(second->selector.file.path, "/a/one-again.qfi");
  EXPECT_EQ(second->selector.password[0], '\0');
}

TEST_F(VDArcListTest, AnItemKeepsTheFirst256CharactersOfAPasswordAndAZeroGuid) {
  const std::string longPassword(300, 'p');
  VDArcListItem* item = Add(0x10, "/a/one.qfi", longPassword.c_str());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(std::string(item->selector.password), std::string(256, 'p'));
  // The selector's identifier stays 0 although the record's own is 0x10, so code that needs the
  // identifier has to take it from the record.
  EXPECT_EQ(uint64_t{item->selector.arcGuid}, 0u);
  EXPECT_EQ(item->size, 0u);
}

TEST_F(VDArcListTest, DeletingByGuidRemovesOnlyTheFirstItemOfThatArchive) {
  Add(0x10, "/a/one.qfi");
  Add(0x20, "/a/two.qfi");
  _VDGuid g{};
  g.Set(0x10);
  EXPECT_TRUE(VD_Arc_VDArcList_DeleteItem(&g));
  EXPECT_EQ(Guids(), (std::vector<uint64_t>{0x20}));
  // The second deletion finds nothing and says so by its result. A zero identifier is refused in
  // the same way, and the other archive stays listed.
  EXPECT_FALSE(VD_Arc_VDArcList_DeleteItem(&g));
  g.Set(0);
  EXPECT_FALSE(VD_Arc_VDArcList_DeleteItem(&g));
  EXPECT_EQ(Guids(), (std::vector<uint64_t>{0x20}));
}

// The overload that takes an item releases what the item holds but leaves it in the list, unlike
// the one that takes an identifier. With keep false the record goes too, so a listed item can have
// a null arc.
TEST_F(VDArcListTest, ReleasingAnItemKeepsItListed) {
  struct Case {
    bool keep;
    bool arcLeft;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.keep);
    VDArcListItem* item = Add(0x10, "/a/one.qfi");
    VDArc* arc = item->arc;
    item->computer = new CComputer;
    item->useCount = 2;
    VD_Arc_VDArcList_DeleteItem(item, c.keep);
    EXPECT_EQ(item->arc != nullptr, c.arcLeft);
    EXPECT_EQ(item->computer, nullptr);
    EXPECT_EQ(item->useCount, 0u);
    EXPECT_EQ(g_VDArcList.getCount(), 1u);
    if (c.keep) {
      EXPECT_EQ(item->arc, arc);
    }
    // Removes the released item, so that the next case starts from an empty list and a count of 1
    // means its own item.
    VD_Arc_VDArcList_Clear(false);
  }
}

TEST_F(VDArcListTest, ClearKeepingArchivesOnlyReleasesComputers) {
  struct Case {
    bool keep;
    uint32_t itemsLeft;
  };
  for (const Case c : {Case{true, 2}, Case{false, 0}}) {
    SCOPED_TRACE(c.keep);
    VDArcListItem* a = Add(0x10, "/a/one.qfi");
    Add(0x20, "/a/two.qfi");
    a->computer = new CComputer;
    a->useCount = 1;
    VD_Arc_VDArcList_Clear(c.keep);
    EXPECT_EQ(g_VDArcList.getCount(), c.itemsLeft);
    // With keep false the list is already empty and the loop body does not run; the count above is
    // the check for that case.
    for (auto it = g_VDArcList.begin(); it.isValid(); it++) {
      EXPECT_NE(it->arc, nullptr);
      EXPECT_EQ(it->computer, nullptr);
      EXPECT_EQ(it->useCount, 0u);
    }
    VD_Arc_VDArcList_Clear(false);
  }
}

// An archive is listed under 0x10 throughout, so a refusal cannot come from an empty list. The
// final check on the reads shows that these requests are turned down before any index is opened.
TEST_F(VDArcListTest, WhatNamesNoArchiveIsABadParameter) {
  Add(0x10, "/a/one.qfi");
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR emptySelector{};
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR unknown = GuidSelector(0x99);
  const IMAGE_GUID zeroId = 0;
  const IMAGE_GUID unknownId = Image(0x99);
  struct Case {
    const char* what;
    const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector;
    const IMAGE_GUID* id;
  };
  const Case cases[] = {
      {"neither selector nor identifier", nullptr, nullptr},
      {"selector with empty path and zero guid", &emptySelector, nullptr},
      {"selector with an unlisted guid", &unknown, nullptr},
      {"zero identifier", nullptr, &zeroId},
      {"unlisted identifier", nullptr, &unknownId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts as success, so the check below proves that the error was written. Tests that expect
    // JRV_OK start from 1 for the same reason.
    JRV_STATUS rc = 0;
    EXPECT_EQ(Open(c.selector, &rc, {}, c.id), nullptr);
    EXPECT_EQ(rc, JRV_E_BAD_PARAMETER);
    EXPECT_EQ(Guids(), (std::vector<uint64_t>{0x10}));
  }
  EXPECT_TRUE(script_.reads.empty());
}

TEST_F(VDArcListTest, ByIdentifierWithoutRereadTheListedItemIsReturnedEvenWithItsFileGone) {
  // The script has no entry for this path, so any attempt to read it would give kFileNotFound.
  // Getting the item back therefore shows that the list alone answered.
  VDArcListItem* listed = Add(0x10, "/a/gone.qfi");
  const IMAGE_GUID id = Image(0x10);
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR bySelector = GuidSelector(0x10);
  JRV_STATUS rc = 1;
  EXPECT_EQ(Open(nullptr, &rc, {}, &id), listed);
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_EQ(Open(&bySelector, &rc), listed);
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_TRUE(script_.reads.empty());
  // Read again, the missing file fails and the item stays.
  VDArcOpenFlags reread;
  reread.reread = true;
  EXPECT_EQ(Open(nullptr, &rc, reread, &id), nullptr);
  EXPECT_EQ(rc, kFileNotFound);
  EXPECT_EQ(g_VDArcList.getCount(), 1u);
  // The same address as before: a failed reading must not remove or replace the item that callers
  // may still hold.
  EXPECT_EQ(g_VDArcList.begin().get(), listed);
}

TEST_F(VDArcListTest, ByIdentifierWithRereadTheItemIsReadAgainFromItsIndexFile) {
  script_.files["/a/one.qfi"] = Index(JRV_OK, 0x10);
  VDArcListItem* listed = Add(0x10, "/a/one.qfi");
  VDArcOpenFlags reread;
  reread.reread = true;
  const IMAGE_GUID id = Image(0x10);
  JRV_STATUS rc = 1;
  VDArcListItem* item = Open(nullptr, &rc, reread, &id);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_NE(item, listed);  // a fresh copy replaced it
  // The caller gave just an identifier, so this path can only have come from the listed item's
  // selector.
  EXPECT_EQ(script_.reads, std::vector<std::string>{"/a/one.qfi"});
  EXPECT_EQ(Guids(), (std::vector<uint64_t>{0x10}));
}

// A null item can come with JRV_OK, so a caller has to test the pointer and not the status alone.
// The index is in the script, so it is the null manager that stops the reading.
TEST_F(VDArcListTest, WithoutAManagerNothingIsReadAndNoErrorIsReported) {
  script_.files["/a/one.qfi"] = Index(JRV_OK, 0x10);
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/a/one.qfi");
  JRV_STATUS rc = 1;
  EXPECT_EQ(VD_Arc_VDArcList_GetItem(nullptr, nullptr, &s, &rc, {}), nullptr);
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_TRUE(script_.reads.empty());
  EXPECT_EQ(g_VDArcList.getCount(), 0u);
}

TEST_F(VDArcListTest, ReuseReturnsTheListedItemAndWithoutReuseANewItemReplacesIt) {
  script_.files["/a/one.qfi"] = Index(JRV_OK, 0x10);
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/a/one.qfi");
  VDArcOpenFlags reuse;
  reuse.reuse = true;
  JRV_STATUS rc = 1;
  VDArcListItem* first = Open(&s, &rc, reuse);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size, 4242u);
  VDArc* firstArc = first->arc;
  // The index is read again even with reuse, and then the listed item is returned. Reuse saves the
  // replacement, not the reading.
  EXPECT_EQ(Open(&s, &rc, reuse), first);
  EXPECT_EQ(first->arc, firstArc);  // the fresh copy was dropped
  EXPECT_EQ(g_VDArcList.getCount(), 1u);
  // Without reuse the fresh copy replaces the item, computer and all.
  auto* comp = new CComputer;
  first->computer = comp;
  first->useCount = 1;
  VDArcListItem* second = Open(&s, &rc, {});
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->computer, comp);
  EXPECT_EQ(second->useCount, 1u);
  EXPECT_EQ(g_VDArcList.getCount(), 1u);
  // One read for each of the three openings, the reused one included.
  EXPECT_EQ(script_.reads.size(), 3u);
}

// Opens one archive three times without reuse, so that each opening makes a new item with its own
// registered flag: registered, not asked for, and refused by the database.
TEST_F(VDArcListTest, RegisteringTakesTheNewItemsSizeAndKeepsItsResult) {
  script_.files["/a/one.qfi"] = Index(JRV_OK, 0x10);
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/a/one.qfi");
  VDArcOpenFlags flags;
  flags.registerInDb = true;
  JRV_STATUS rc = 1;
  const VDArcListItem* item = Open(&s, &rc, flags);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->registered);
  EXPECT_EQ(script_.registered, std::vector<uint64_t>{0x10});
  flags.registerInDb = false;
  item = Open(&s, &rc, flags);
  ASSERT_NE(item, nullptr);
  // The flag of the replaced item is not carried over, unlike its computer: it speaks for the
  // opening that made this item.
  EXPECT_FALSE(item->registered);
  EXPECT_EQ(script_.registered.size(), 1u);
  // Rows the database could not take: the archive opens all the same, and
  // its item says that it is not registered.
  script_.registerResult = false;
  flags.registerInDb = true;
  item = Open(&s, &rc, flags);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_FALSE(item->registered);
  // The refused attempt did reach the database function, so the false flag above is its answer and
  // not a skipped call.
  EXPECT_EQ(script_.registered.size(), 2u);
}

// A container file named in place of the index: the index beside it, a
// built one, or none.
TEST_F(VDArcListTest, AContainerFileOpensTheIndexBesideItOrOneBuiltForIt) {
  struct Case {
    const char* what;
    const char* password;
    bool besideIndex;     // an index of ours lies beside the container
    bool besideOrdinary;  // an ordinary backup's index lies there
    bool rebuild;
    int32_t answer;
    JRV_STATUS buildRc;
    JRV_STATUS expected;
    size_t questions;
    size_t builds;
  };
  // The order of decisions: an index beside the container wins; without one, the rebuild flag must
  // be set, then the user must agree, then the build must succeed. A wrong password from the build
  // is passed on, while another failure, such as JRV_E_NO_MEMORY, is reported as
  // JRV_E_NOT_AN_ARCHIVE.
  const Case cases[] = {
      {"index beside: no question", "", true, false, true, 1, JRV_OK, JRV_OK, 0, 0},
      {"no index, no rebuild", "", false, false, false, 1, JRV_OK, JRV_E_NOT_AN_ARCHIVE, 0, 0},
      {"rebuild refused", "", false, false, true, 0, JRV_OK, JRV_E_NOT_AN_ARCHIVE, 1, 0},
      {"rebuild agreed", "", false, false, true, 1, JRV_OK, JRV_OK, 1, 1},
      // Building writes files: asked even with a password.
      {"rebuild with a password is asked too", "pw", false, false, true, 1, JRV_OK, JRV_OK, 1, 1},
      {"rebuild with a password refused", "pw", false, false, true, 0, JRV_OK, JRV_E_NOT_AN_ARCHIVE,
       1, 0},
      {"build with a wrong password", "pw", false, false, true, 1, JRV_E_WRONG_PASSWORD,
       JRV_E_WRONG_PASSWORD, 1, 1},
      {"build failing otherwise", "", false, false, true, 1, JRV_E_NO_MEMORY, JRV_E_NOT_AN_ARCHIVE,
       1, 1},
      {"ordinary backup index beside: no rebuild", "", false, true, true, 1, JRV_OK,
       JRV_E_NOT_AN_ARCHIVE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so g_script still points to it. This drops the index that FakeBuild may
    // have added in the case before, which would otherwise be found beside the container.
    script_ = Script{};
    script_.files["/d/hdd-0.vhd"] = Index(JRV_E_NOT_AN_ARCHIVE);
    if (c.besideIndex) script_.files["/d/hdd-0.qfi"] = Index(JRV_OK, 0x50);
    // This index can be read but belongs to another kind of backup, which differs from a missing
    // file: no question may be asked, as a rebuild would write to the same path.
    if (c.besideOrdinary) script_.files["/d/hdd-0.qfi"] = Index(JRV_E_NOT_VD_ARCHIVE);
    script_.answer = c.answer;
    script_.buildRc = c.buildRc;
    script_.buildGuid = 0x60;
    const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/d/hdd-0.vhd", c.password);
    VDArcOpenFlags flags;
    flags.rebuild = c.rebuild;
    JRV_STATUS rc = 1;
    VDArcListItem* item = Open(&s, &rc, flags);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(script_.questions.size(), c.questions);
    for (const std::string& q : script_.questions)
      EXPECT_EQ(q, "Archive does not have a valid index.\nDo you want to rebuild it?");
    EXPECT_EQ(script_.built.size(), c.builds);
    for (const std::string& b : script_.built) EXPECT_EQ(b, "/d/hdd-0.vhd");
    if (c.expected == JRV_OK) {
      ASSERT_NE(item, nullptr);
      // The item names the index, not the container.
      EXPECT_STREQ(item->selector.file.path, "/d/hdd-0.qfi");
    } else {
      EXPECT_EQ(item, nullptr);
      EXPECT_EQ(g_VDArcList.getCount(), 0u);
    }
    VD_Arc_VDArcList_Clear(false);
  }
}

TEST_F(VDArcListTest, AProtectedArchiveOpensOnlyWithItsPassword) {
  // The record does not tell which method made its blob, so opening has to find it; running
  // through the four methods shows that each can be found.
  for (uint32_t method = 1; method <= 4; ++method) {
    SCOPED_TRACE(method);
    script_.files["/p/arc.qfi"] = ProtectedIndex(0x70, method, "right password");
    VDArcOpenFlags flags;
    flags.password = true;
    struct Case {
      const char* password;
      JRV_STATUS expected;
    };
    // "right passwordXYZ" and "right password" share their first 13 characters, "right passwor",
    // so both open. The refused passwords come first, while the list is still empty.
    const Case cases[] = {
        {"wrong", JRV_E_WRONG_PASSWORD},
        {"", JRV_E_WRONG_PASSWORD},
        // Only the first 13 characters count, as when the blob was made.
        {"right passwordXYZ", JRV_OK},
        {"right password", JRV_OK},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.password);
      const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/p/arc.qfi", c.password);
      JRV_STATUS rc = 1;
      VDArcListItem* item = Open(&s, &rc, flags);
      EXPECT_EQ(rc, c.expected);
      if (c.expected != JRV_OK) {
        EXPECT_EQ(item, nullptr);
        continue;
      }
      ASSERT_NE(item, nullptr);
      // The password is kept as the caller typed it, with the extra XYZ, and not cut to the 13
      // characters that were compared.
      EXPECT_STREQ(item->selector.password, c.password);
      // The method that opened the blob is noted in the record.
      EXPECT_EQ((item->arc->typeOptions & VDARC_QVHD_METHOD_MASK) >> VDARC_QVHD_METHOD_SHIFT,
                method);
    }
    VD_Arc_VDArcList_Clear(false);
  }
}

TEST_F(VDArcListTest, AKeptPasswordIsNotLentToACallerWithoutOneOrWithAWrongOne) {
  script_.files["/p/arc.qfi"] = ProtectedIndex(0x70, 2, "right password");
  VDArcOpenFlags flags;
  flags.password = true;
  JRV_STATUS rc = 1;
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR right = Selector("/p/arc.qfi", "right password");
  VDArcListItem* item = Open(&right, &rc, flags);
  ASSERT_NE(item, nullptr);
  // The archive is listed with the right password by now, which must not help a caller who offers
  // none or a wrong one. The refusal also has to leave the item and its stored password alone.
  for (const char* password : {"", "wrong"}) {
    SCOPED_TRACE(password);
    const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/p/arc.qfi", password);
    EXPECT_EQ(Open(&s, &rc, flags), nullptr);
    EXPECT_EQ(rc, JRV_E_WRONG_PASSWORD);
    // The list is as it was.
    ASSERT_EQ(g_VDArcList.getCount(), 1u);
    EXPECT_EQ(g_VDArcList.begin().get(), item);
    EXPECT_STREQ(item->selector.password, "right password");
  }
  // Without the password flag the record is opened as it is.
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR none = Selector("/p/arc.qfi");
  // Opened without reuse, so this item takes the place of the one that held the password. "item"
  // must not be used after this line.
  VDArcListItem* unchecked = Open(&none, &rc, {});
  ASSERT_NE(unchecked, nullptr);
  EXPECT_EQ(rc, JRV_OK);
  EXPECT_EQ(unchecked->selector.password[0], '\0');
}

// The password flag asks for a check, but this record carries no password option, so an empty
// password is accepted.
TEST_F(VDArcListTest, AnUnprotectedArchiveNeedsNoPassword) {
  script_.files["/p/open.qfi"] = Index(JRV_OK, 0x71);
  VDArcOpenFlags flags;
  flags.password = true;
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR s = Selector("/p/open.qfi");
  JRV_STATUS rc = 1;
  EXPECT_NE(Open(&s, &rc, flags), nullptr);
  EXPECT_EQ(rc, JRV_OK);
}

}  // namespace

namespace {

using namespace VD_Arc;

// The containers of an archive as drive locators beside its index file.
class VDArcLocatorsTest : public ::testing::Test {
 protected:
  // Builds an archive of three disks in memory. The refusal test calls this again for each case,
  // to undo a stored name that the case before has overwritten.
  void SetUp() override {
    using namespace vdarctest;
    vdarctest::DiskSpec d0, d1, d2;
    d0.fileName = "hdd-0.vhd";
    d1.fileName = "hdd-1.vhd";
    d2.fileName = "hdd-2.vhd";
    block_ = vdarctest::ArcBlock({DiskRecord(d0), DiskRecord(d1), DiskRecord(d2)});
  }
  void TearDown() override { locators_.clear(); }
  // Points into block_, so the pointer is good until SetUp builds a new block.
  VDArc* arc() { return reinterpret_cast<VDArc*>(block_.data()); }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (auto it = locators_.begin(); it.isValid(); it++) out.push_back(it->file.path);
    return out;
  }

  vdarctest::Bytes block_;
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators_;
};

TEST_F(VDArcLocatorsTest, TheChosenDisksContainersLieBesideTheIndex) {
  struct Case {
    const char* what;
    std::vector<uint32_t> indices;
    // Tells "no list", which means every disk, from a list that names no existing disk, which
    // gives none.
    bool useList;
    std::vector<std::string> paths;
  };
  // The locators follow the order of the disks, not of the request: {2, 0} gives hdd-0 before
  // hdd-2. An index past the last disk, such as 7, is skipped and the call still returns JRV_OK.
  const Case cases[] = {
      {"only the second disk", {1}, true, {"/backups/b1/hdd-1.vhd"}},
      {"first and last", {2, 0}, true, {"/backups/b1/hdd-0.vhd", "/backups/b1/hdd-2.vhd"}},
      {"every disk",
       {},
       false,
       {"/backups/b1/hdd-0.vhd", "/backups/b1/hdd-1.vhd", "/backups/b1/hdd-2.vhd"}},
      {"an index beyond the disks", {7}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    locators_.clear();
    // The folder is taken from the index path and the stored name is put after it:
    // /backups/b1/b1.qfi and hdd-1.vhd give /backups/b1/hdd-1.vhd.
    EXPECT_EQ(VD_Arc_GetVDArcDriveLocators(arc(), nullptr, "/backups/b1/b1.qfi", false, &locators_,
                                           nullptr, c.useList ? &c.indices : nullptr),
              JRV_OK);
    EXPECT_EQ(Paths(), c.paths);
    for (auto it = locators_.begin(); it.isValid(); it++) {
      EXPECT_EQ(it->kind, VDL_FILE);
      EXPECT_EQ(it->file.kind, SFI_HOST_PATH);
    }
  }
}

TEST_F(VDArcLocatorsTest, AHostPathCarriesTheCredentials) {
  _NetCredentials creds{};
  creds.kind = NETCRED_SHARE;
  std::strcpy(creds.share.userName, "backup");
  const std::vector<uint32_t> only{0};
  ASSERT_EQ(VD_Arc_GetVDArcDriveLocators(arc(), nullptr, "/mnt/share/b1.qfi", false, &locators_,
                                         &creds, &only),
            JRV_OK);
  ASSERT_EQ(locators_.getCount(), 1u);
  // The credentials have to be in the locator itself, since whoever opens the container later gets
  // the locator and not the call's arguments.
  EXPECT_EQ(locators_.begin()->file.credentials.kind, NETCRED_SHARE);
  EXPECT_STREQ(locators_.begin()->file.credentials.share.userName, "backup");
}

// A stored name comes from the archive's own data, so it must be a plain file name: a folder part
// could lead out of the index's folder and is refused as an invalid archive. An index path of a
// plug-in form is refused with another status.
TEST_F(VDArcLocatorsTest, WhatCannotNameAContainerBesideTheIndexIsRefused) {
  struct Case {
    const char* what;
    const char* indexPath;
    const char* storedName;  // of the first disk; null keeps it
    JRV_STATUS expected;
  };
  const Case cases[] = {
      {"another plug-in", "plugin://{2157E24A-8F9B-4F7A-8404-98CE144C3F5C}:qrm://x/b1.qfi", nullptr,
       JRV_E_NOT_IMPLEMENTED},
      {"a location that cannot be read", "PLUGIN://nonsense", nullptr, JRV_E_NOT_IMPLEMENTED},
      {"a stored name leaving the folder", "/backups/b1/b1.qfi", "../../etc/shadow.vhd",
       JRV_E_INVALID_ARCHIVE},
      {"a stored name with a folder", "/backups/b1/b1.qfi", "sub/hdd-0.vhd", JRV_E_INVALID_ARCHIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.storedName) {
      char* name =
          reinterpret_cast<char*>(block_.data()) + vdarctest::kArcFixed + vdarctest::kDiskFileName;
      // Clears the old name first, so that no rest of it stays behind a shorter one.
      std::memset(name, 0, 1024);
      std::strcpy(name, c.storedName);
    }
    locators_.clear();
    EXPECT_EQ(VD_Arc_GetVDArcDriveLocators(arc(), nullptr, c.indexPath, true, &locators_, nullptr,
                                           nullptr),
              c.expected);
    // The second and third disks have good names, yet no locator is left: a refusal gives an empty
    // list, not a partial one.
    EXPECT_EQ(locators_.getCount(), 0u);
  }
}

}  // namespace

namespace {

// The engine's start, rebuild and end clear the list through the
// operation manager's hook, which the list installed for itself.
TEST(VDArcListHook, TheManagersClearingReachesTheList) {
  using namespace VD_Arc;
  VD_Arc_VDArcList_Clear(false);
  // Two different identifiers, because a second record with the same one would replace the first.
  // The shared path does no harm, as the identifier tells archives apart.
  for (uint64_t guid : {0x10u, 0x20u}) {
    auto* arc = static_cast<VDArc*>(std::calloc(1, kVDArcFixedSize));
    arc->ownId.guid.Set(guid);
    _STUB_FILE_INFO f{};
    std::strcpy(f.path, "/x.qfi");
    ASSERT_NE(VD_Arc_VDArcList_AddItem(nullptr, arc, &f, nullptr, 0), nullptr);
  }
  g_VDArcList.begin()->computer = new CComputer;
  // Called through the manager's side and not through VD_Arc_VDArcList_Clear, so the effect on the
  // list shows that the hook is connected. True keeps both records and releases the computer.
  vdarclist::Clear(true);
  ASSERT_EQ(g_VDArcList.getCount(), 2u);
  EXPECT_EQ(g_VDArcList.begin()->computer, nullptr);
  EXPECT_NE(g_VDArcList.begin()->arc, nullptr);
  vdarclist::Clear(false);
  EXPECT_EQ(g_VDArcList.getCount(), 0u);
}

}  // namespace
