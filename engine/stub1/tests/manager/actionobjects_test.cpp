// SPDX-License-Identifier: GPL-2.0-or-later
// Which objects a stored action works on: per code, the source, the target
// and the list found in a hand-built model, by handle or by identifier;
// outputs a code does not have are left as the caller set them; a copy
// too short for a field names nothing there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/tests/model_fixture.h"
#include "prim/ptrslist.h"

namespace actionobjects_test {

namespace {

// A caller's value the function must not overwrite for a code without
// that output.
CBaseObj* const kUntouched = reinterpret_cast<CBaseObj*>(0x1);

class ActionObjects : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    disk0_ = AddDisk(0);
    disk1_ = AddDisk(1);
    a_ = AddPrimary(disk0_, 0x07, 2048, 4095);
    b_ = AddPrimary(disk0_, 0x0C, 4096, 8191);
    auto* bad = static_cast<CPartition*>(
        Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk1_, 0x07, 2048, 4095,
             PART_FLAG_PRIMARY | PART_FLAG_ERROR | vxtest::kNoSlotBits));
    ASSERT_EQ(disk1_->AppendPartition(bad), 0u);
    inError_ = bad;
    c_ = AddPrimary(disk1_, 0x83, 4096, 8191);
  }

  // A block of `size` zero bytes.
  struct Block {
    std::vector<uint8_t> b;
    explicit Block(size_t size) : b(size, 0) {}
    Block& Handle(size_t at, CBaseObj* obj) {
      const uint64_t h = HandleOf(obj);
      std::memcpy(b.data() + at, &h, 8);
      return *this;
    }
    // The object named by its identifier only (handle 0), as after the
    // rewrite for a commit.
    Block& Id(size_t at, CBaseObj* obj) {
      ObjID_tag id{};
      EXPECT_EQ(CStubManBase::GetObjID(obj, &id), JRV_OK);
      std::memcpy(b.data() + at, &id, sizeof id);
      return *this;
    }
    // The copy ends at `size`.
    Block& Cut(size_t size) {
      b.resize(size);
      return *this;
    }
    Block& U8(size_t at, uint8_t v) {
      b[at] = v;
      return *this;
    }
    Block& U16(size_t at, uint16_t v) {
      std::memcpy(b.data() + at, &v, 2);
      return *this;
    }
    Block& U32(size_t at, uint32_t v) {
      std::memcpy(b.data() + at, &v, 4);
      return *this;
    }
    // A file record at `at` naming a path inside the partition.
    Block& FileOn(size_t at, CBaseObj* part) {
      b[at] = 1;  // on a partition's volume
      Handle(at + 1, part);
      std::strcpy(reinterpret_cast<char*>(b.data()) + at + 165, "/x");
      return *this;
    }
  };

  struct Answer {
    int result = 0;
    CBaseObj* source = kUntouched;
    CBaseObj* target = kUntouched;
    int listFlag = 0;
    std::vector<CBaseObj*> list;
  };

  Answer Ask(int32_t code, const Block& block, int value = 1, bool withList = true) {
    _STUBACTION a;
    std::vector<uint8_t> copy = block.b;
    a.code = code;
    a.params = copy.data();
    a.length = static_cast<uint32_t>(copy.size());
    Answer out;
    PtrsList<CBaseObj> list;
    list.setNoDelete(true);
    out.result = man_->GetActionObjects(&a, &out.source, &out.target, &out.listFlag,
                                        withList ? &list : nullptr, value);
    a.params = nullptr;
    for (auto it = list.begin(); it.isValid(); it++) out.list.push_back(it.get());
    return out;
  }

  CDisk* disk0_ = nullptr;
  CDisk* disk1_ = nullptr;
  CPartition *a_ = nullptr, *b_ = nullptr, *c_ = nullptr, *inError_ = nullptr;
};

TEST_F(ActionObjects, EachCodeGivesItsObjects) {
  struct Case {
    const char* name;
    int32_t code;
    Block block;
    CBaseObj* source;
    CBaseObj* target;
    std::vector<CBaseObj*> list = {};
    int listFlag = 0;
    int value = 1;
  };
  const Case cases[] = {
      {"disk copy", 1, Block(8621).Handle(0, disk0_).Handle(164, disk1_), disk0_, disk1_},
      {"partition copy by identifiers", 152, Block(8621).Id(8, a_).Id(172, disk1_), a_, disk1_},
      {"increment into an object", 370, Block(6640).Handle(0, a_).Handle(164, c_), a_, c_},
      {"increment into an image", 370, Block(6640).Handle(0, a_).Handle(164, c_).U16(328, 1), a_,
       kUntouched},
      {"label", 130, Block(2589).Handle(4, b_), b_, kUntouched},
      {"boot store", 540, Block(2589).Id(12, b_), b_, kUntouched},
      {"format", 516, Block(2600).Handle(0, c_), c_, kUntouched},
      {"undelete", 178, Block(400).Handle(8, disk1_), disk1_, kUntouched},
      {"restore", 272, Block(2000).Handle(44, a_), a_, kUntouched},
      {"backup", 274, Block(2000).Handle(1630, a_).Handle(1786, disk1_), a_, disk1_},
      {"primary slots", 291, Block(400).Handle(32, disk0_), disk0_, kUntouched},
      {"merge", 299, Block(400).Handle(4, a_).Handle(168, b_), a_, b_},
      {"move", 513, Block(400).Handle(20, b_), b_, kUntouched},
      {"defragment by handle", 519, Block(400).Handle(156, b_), b_, kUntouched},
      {"defragment by identifier", 519, Block(400).Id(0, c_), c_, kUntouched},
      {"mount that mounts", 167, Block(400).Handle(14, a_).U8(347, 1), a_, kUntouched},
      {"mount that does not", 167, Block(400).Handle(14, a_), kUntouched, kUntouched},
      {"copy into a file", 147, Block(2100).Handle(0, a_).FileOn(164, c_), a_, c_},
      {"selective copy, file copies left out",
       30,
       Block(5923 + 3 * 232)
           .Handle(168, disk1_)
           .U32(5919, 3)
           .Handle(5923, a_)
           .Handle(5923 + 232, b_)
           .U16(5923 + 232 + 188, 0x20)
           .Id(5923 + 464 + 8, c_),
       kUntouched,
       disk1_,
       {a_, c_},
       1},
      {"selective copy, all",
       30,
       Block(5923 + 3 * 232)
           .Handle(168, disk1_)
           .U32(5919, 3)
           .Handle(5923, a_)
           .Handle(5923 + 232, b_)
           .U16(5923 + 232 + 188, 0x20)
           .Id(5923 + 464 + 8, c_),
       kUntouched,
       disk1_,
       {a_, b_, c_},
       1,
       0},
      // A count past the copy's end: only the items that are there.
      {"LDM import",
       35,
       Block(4 + 2 * 164).U32(0, 9).Handle(4, disk1_).Id(4 + 164 + 8, disk0_),
       kUntouched,
       kUntouched,
       {disk1_, disk0_},
       1},
      {"layout check", 36, Block(168).Handle(0, disk1_), kUntouched, kUntouched, {inError_}, 1},
      {"container backup", 833, Block(2000).FileOn(5, b_), b_, kUntouched, {}, 1},
      {"container restore", 835, Block(2000).FileOn(8, c_), c_, kUntouched, {}, 1},
      {"a code with no objects", 296, Block(400).Handle(0, a_).Handle(4, a_), kUntouched,
       kUntouched},
      // The code has the output; what lies past the copy names nothing.
      {"a copy too short for its handle", 130, Block(10).Handle(0, a_), nullptr, kUntouched},
      {"an identifier cut by the copy's end", 152, Block(400).Id(8, a_).Cut(100), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got = Ask(c.code, c.block, c.value);
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.listFlag, c.listFlag);
    EXPECT_EQ(got.list, c.list);
  }
}

// Without a place for the source or the target nothing is written; the
// list and its flag are optional.
TEST_F(ActionObjects, MissingOutputs) {
  const Block label = Block(2589).Handle(4, b_);
  _STUBACTION a;
  std::vector<uint8_t> copy = label.b;
  a.code = 130;
  a.params = copy.data();
  a.length = static_cast<uint32_t>(copy.size());
  CBaseObj* source = kUntouched;
  CBaseObj* target = kUntouched;
  EXPECT_EQ(man_->GetActionObjects(&a, &source, nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(man_->GetActionObjects(&a, nullptr, &target, nullptr, nullptr, 1), 0);
  EXPECT_EQ(source, kUntouched);
  EXPECT_EQ(target, kUntouched);
  EXPECT_EQ(man_->GetActionObjects(nullptr, &source, &target, nullptr, nullptr, 1), 0);
  EXPECT_EQ(man_->GetActionObjects(&a, &source, &target, nullptr, nullptr, 1), 1);
  EXPECT_EQ(source, b_);
  a.params = nullptr;

  // A list asked without its flag, and a flag without a list.
  const Block check = Block(168).Handle(0, disk1_);
  EXPECT_EQ(Ask(36, check, 1, false).listFlag, 1);
  copy = check.b;
  a.code = 36;
  a.params = copy.data();
  a.length = static_cast<uint32_t>(copy.size());
  PtrsList<CBaseObj> list;
  source = target = nullptr;
  EXPECT_EQ(man_->GetActionObjects(&a, &source, &target, nullptr, &list, 1), 1);
  ASSERT_EQ(list.getCount(), 1u);
  EXPECT_EQ(list.begin().get(), inError_);
  a.params = nullptr;
  // The container backups set their flag only when a list is given too.
  EXPECT_EQ(Ask(833, Block(2000).FileOn(5, b_), 1, false).listFlag, 0);
}

}  // namespace

}  // namespace actionobjects_test
