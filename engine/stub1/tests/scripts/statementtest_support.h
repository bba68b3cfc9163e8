// SPDX-License-Identifier: GPL-2.0-or-later
// What the statement tests share: identifiers of disks and partitions,
// blocks laid out by offset as their owners store them, a generator over
// a script in a fresh folder, and the table a statement case is checked
// by.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/scriptgen/genscript.h"
#include "engine/stub1/scripts/stubscriptmodel.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "testsupport/tempdir.h"

namespace stmttest {

inline ObjID_tag Part(uint32_t disk, uint32_t number, uint64_t start, bool primary) {
  ObjID_tag id{};
  id.objType = 6;
  id.diskNumber = disk;
  id.partNumber = number;
  id.partStart = start;
  id.partFlags = primary ? uint32_t{OBJID_PRIMARY} : 0u;
  return id;
}

inline ObjID_tag Disk(uint32_t disk) {
  ObjID_tag id{};
  id.objType = 5;
  id.diskNumber = disk;
  return id;
}

// A zeroed block of `size` bytes filled field by field at the owner's
// offsets.
class Bytes {
 public:
  explicit Bytes(size_t size) : b_(size, 0) {}
  Bytes& Id(size_t at, const ObjID_tag& id) { return Raw(at, &id, sizeof id); }
  Bytes& U8(size_t at, uint8_t v) { return Raw(at, &v, 1); }
  Bytes& U16(size_t at, uint16_t v) { return Raw(at, &v, 2); }
  Bytes& U32(size_t at, uint32_t v) { return Raw(at, &v, 4); }
  Bytes& U64(size_t at, uint64_t v) { return Raw(at, &v, 8); }
  Bytes& Text(size_t at, const std::string& s) { return Raw(at, s.data(), s.size()); }
  // A file reference: location kind, the partition, the path.
  Bytes& File(size_t at, uint8_t kind, const ObjID_tag& id, const std::string& path) {
    U8(at, kind);
    Id(at + 9, id);
    return Text(at + 165, path);
  }
  Bytes& Append(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Resize(size_t size) {
    b_.resize(size);
    return *this;
  }
  std::vector<uint8_t> Done() const { return b_; }
  operator std::vector<uint8_t>() const { return b_; }

 private:
  Bytes& Raw(size_t at, const void* p, size_t n) {
    if (at + n > b_.size()) b_.resize(at + n);
    std::memcpy(b_.data() + at, p, n);
    return *this;
  }
  std::vector<uint8_t> b_;
};

struct Statement {
  int32_t code;
  std::vector<uint8_t> block;
};

// A generator over a script in a fresh folder, without an engine.
class Script {
 public:
  explicit Script(uint32_t flags)
      : block_(scripttest::Request(dir_.file("s.qsl"), flags)),
        gen_(nullptr, scripttest::AsRequest(block_), static_cast<uint32_t>(block_.size())) {
    EXPECT_EQ(gen_.Open(), JRV_OK);
  }
  JRV_STATUS Put(const Statement& s, int noCheck = 0) {
    return gen_.PutInScript(s.code, s.block.data(), static_cast<uint32_t>(s.block.size()), 0,
                            noCheck, 0);
  }
  // `alwaysApply`: the apply lines follow whether or not a statement was
  // written, as for the actions that always take effect.
  JRV_STATUS Put(int32_t code, const std::vector<uint8_t>& block, int alwaysApply = 0) {
    return gen_.PutInScript(code, block.data(), static_cast<uint32_t>(block.size()), 0, 0,
                            alwaysApply);
  }
  CGenScript& g() { return gen_; }
  std::string Close() {
    EXPECT_EQ(gen_.Close(true), JRV_OK);
    return scripttest::ReadFile(path());
  }
  std::string path() const { return dir_.file("s.qsl"); }

 private:
  vxtest::TempDir dir_;
  std::vector<uint8_t> block_;
  StubGenScript gen_;
};

// One statement written alone with the request's flags: the text it gives
// must hold every `want` piece and none of the `never` pieces.
struct Case {
  const char* name;
  Statement statement;
  std::vector<std::string> want;
  std::vector<std::string> never = {};
  uint32_t flags = 0;
};

inline void CheckCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Script s(c.flags);
    ASSERT_EQ(s.Put(c.statement), JRV_OK) << c.name;
    const std::string text = s.Close();
    for (const std::string& w : c.want)
      EXPECT_NE(text.find(w), std::string::npos) << c.name << ": no «" << w << "» in\n" << text;
    for (const std::string& n : c.never)
      EXPECT_EQ(text.find(n), std::string::npos) << c.name << ": «" << n << "» in\n" << text;
  }
}

// A block a writer refuses, and its answer. A refused statement leaves
// nothing of itself and is followed by neither check nor apply.
struct Refusal {
  const char* name;
  Statement statement;
  JRV_STATUS want;
};

inline void CheckRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    Script s(GENSCRIPT_CHECK_ERROR | GENSCRIPT_APPLY);
    EXPECT_EQ(s.Put(c.statement), c.want) << c.name;
    const std::string text = s.Close();
    EXPECT_EQ(text.find("call check_error"), std::string::npos) << c.name;
    EXPECT_EQ(text.find("apply all"), std::string::npos) << c.name;
  }
}

// Custom lists registered for one test and dropped after it.
class CustomLists {
 public:
  CustomLists() { CustomListStore::ClearCustomLists(); }
  ~CustomLists() { CustomListStore::ClearCustomLists(); }
  uint64_t Add(const std::string& nulList) {
    uint32_t error = 0;
    const uint64_t id = CustomListStore::AddCustomList(
        nulList.data(), static_cast<uint32_t>(nulList.size()), &error);
    EXPECT_NE(id, 0u) << error;
    return id;
  }
};

}  // namespace stmttest
