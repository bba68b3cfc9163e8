// SPDX-License-Identifier: GPL-2.0-or-later
// What the statement writers share when they read a stored parameter
// block: bounded field reads (a stored block is read only inside the
// length it was stored with), the NUL lists inside a block or named as
// custom lists, and the option lines several statements carry.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/scriptgen/genscript.h"
#include "prim/byteorder.h"

namespace GenScriptBlock {

constexpr uint32_t kDiskType = 5, kFirstPartType = 6, kDynamicVolumeType = 7, kLastPartType = 8;

inline bool IsDisk(const ObjID_tag& id) { return id.objType == kDiskType; }
inline bool IsPartType(uint32_t type) { return type >= kFirstPartType && type <= kLastPartType; }
inline bool IsPartKind(const ObjID_tag& id) { return IsPartType(id.objType); }

// The word of a task's priority (1 to 4); null for the default one.
const char* PriorityName(uint8_t priority);

// The longest text a statement quotes from a list or a text that runs to
// the end of its block: the longest path the engine takes. A longer one
// would not fit its piece of script whole, and a piece cut short loses
// its closing quote.
constexpr uint32_t kMaxText = 1024;

// A stored block and its length. Every read names its offset, as the
// block's owner lays it out; a read past the end gives zeros, and the
// writers check `Has` for their fixed part first so that none happens.
class Block {
 public:
  Block(const void* block, uint32_t length)
      : at_(static_cast<const uint8_t*>(block)), length_(block ? length : 0) {}

  bool Has(uint64_t end) const { return at_ && end <= length_; }
  uint32_t Length() const { return length_; }

  uint8_t U8(uint32_t at) const { return Has(uint64_t{at} + 1) ? at_[at] : 0; }
  uint16_t U16(uint32_t at) const { return Has(uint64_t{at} + 2) ? le::u16(at_ + at) : 0; }
  uint32_t U32(uint32_t at) const { return Has(uint64_t{at} + 4) ? le::u32(at_ + at) : 0; }
  uint64_t U64(uint32_t at) const { return Has(uint64_t{at} + 8) ? le::u64(at_ + at) : 0; }
  ObjID_tag Id(uint32_t at) const {
    ObjID_tag id{};
    if (Has(uint64_t{at} + sizeof id)) std::memcpy(&id, at_ + at, sizeof id);
    return id;
  }
  // The NUL-terminated text at `at`, at most `width` bytes and never past
  // the block.
  std::string Text(uint32_t at, uint32_t width) const {
    if (!Has(uint64_t{at})) return std::string();
    const uint64_t room = std::min<uint64_t>(width, length_ - at);
    const char* text = reinterpret_cast<const char*>(at_ + at);
    return std::string(text, strnlen(text, room));
  }
  // The text at `at` that runs to the end of the block, ended by its NUL
  // within kMaxText bytes; false when it is not.
  bool EndedText(uint32_t at, std::string* text) const {
    if (!Has(uint64_t{at} + 1)) return false;
    const uint64_t room = std::min<uint64_t>(kMaxText + 1, length_ - at);
    const size_t n = strnlen(Chars(at), room);
    if (n == room) return false;
    text->assign(Chars(at), n);
    return true;
  }
  const char* Chars(uint32_t at) const { return reinterpret_cast<const char*>(at_ + at); }

 private:
  const uint8_t* at_;
  uint32_t length_;
};

// The texts of a NUL list in `room` bytes, up to the empty text that ends
// it. False when a text or the list runs past its bytes, or a text is
// longer than kMaxText: such a list is not one and its statement is
// refused rather than guessed at.
inline bool ParseNulList(const char* at, uint64_t room, std::vector<std::string>* texts) {
  texts->clear();
  for (uint64_t i = 0; i < room;) {
    const size_t n = strnlen(at + i, room - i);
    if (i + n >= room || n > kMaxText) return false;
    if (n == 0) return true;
    texts->emplace_back(at + i, n);
    i += n + 1;
  }
  return room == 0;
}

// The NUL-terminated text at `offset`; false when no NUL ends it before
// `length`.
inline bool ReadText(const void* block, uint32_t length, uint64_t offset, std::string* text) {
  if (offset >= length) return false;
  const char* at = static_cast<const char*>(block) + offset;
  const size_t n = strnlen(at, length - offset);
  if (offset + n >= length) return false;
  text->assign(at, n);
  return true;
}

// The NUL list at `offset`: texts, each ended by a NUL, up to and without
// the first empty one; false when the list's end is not inside the block.
inline bool ReadNulList(const void* block, uint32_t length, uint64_t offset,
                        std::vector<std::string>* texts) {
  texts->clear();
  for (std::string text;; offset += text.size() + 1) {
    if (!ReadText(block, length, offset, &text)) return false;
    if (text.empty()) return true;
    texts->push_back(text);
  }
}

// A fixed-size text field: up to its NUL or its end.
inline std::string Field(const char* text, size_t size) {
  return std::string(text, strnlen(text, size));
}

// A statement line ends with its line end and an empty line.
inline JRV_STATUS EndLine(CGenScript* g, JRV_STATUS rc) {
  return rc == JRV_OK ? g->Write("\r\n\r\n") : rc;
}

// The three NUL lists behind a copy block (_COPY_INFO): exclude, writers,
// masks. False when they run past the block or are not lists.
bool ReadCopyLists(const Block& b, std::vector<std::string>* exclude,
                   std::vector<std::string>* writers, std::vector<std::string>* masks);

// The NUL list that a custom list identifier names among the model's; no
// list for 0, an unknown identifier (or no model) or an empty first text.
// False for a list that runs past its own bytes.
bool CustomList(const ScriptModel* model, uint64_t id, std::vector<std::string>* texts);

// "\t<keyword> = \"<text>\"\r\n" per text.
JRV_STATUS WriteList(CGenScript* g, const char* keyword, const std::vector<std::string>& texts);

// The hot-processing lines: hotbackup, tempdrive and usevss, for modes 4,
// 5 and 6 only.
bool HotMode(uint32_t mode);
JRV_STATUS WriteHotLines(CGenScript* g, uint32_t mode, uint8_t letter, bool vss);

// Fixed lines chosen by flag bits, in the order given.
struct FlagLine {
  uint32_t flag;
  const char* line;
};
template <size_t N>
JRV_STATUS WriteFlagLines(CGenScript* g, uint32_t flags, const FlagLine (&lines)[N]) {
  JRV_STATUS rc = JRV_OK;
  for (const FlagLine& row : lines)
    if (rc == JRV_OK && (flags & row.flag)) rc = g->WriteLiteral(row.line);
  return rc;
}

// A file reference of a block as a path assignment: on the partition it
// names when its kind says so, else on the host.
JRV_STATUS PutFile(CGenScript* g, const char* name, const Block& b, uint32_t fileInfoAt,
                   bool lineEnd);

// A disk gets its selection and "select partitions all", a partition kind
// its partition selection; anything else is a bad object type.
JRV_STATUS PutObjectSelection(CGenScript* g, int32_t code, const ObjID_tag& id);

}  // namespace GenScriptBlock
