// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/lvm/lvmconfig.h"

#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/layout/dltext.h"
#include "prim/crc32.h"

namespace FDISK {

namespace {

// Metadata nests five levels deep; anything far deeper is no metadata and
// would only run the parser's stack down.
constexpr uint32_t kMaxDepth = 32;
// Names are at most 128 bytes; descriptions and tags stay far below this.
constexpr uint32_t kMaxToken = 65536;

enum TokenKind {
  TOK_END,
  TOK_STRING,  // either quote
  TOK_INT,
  TOK_SECTION_B,  // {
  TOK_SECTION_E,  // }
  TOK_ARRAY_B,    // [
  TOK_ARRAY_E,    // ]
  TOK_EQ,
  TOK_COMMA,
  TOK_IDENTIFIER,
  // Matches nothing the grammar asks for, so an oversized token fails the parse wherever it
  // stands.
  TOK_TOO_LONG,
};

// Recursive descent with one token of lookahead. m_kind, m_begin and m_tokEnd describe the token
// not yet consumed, and the grammar methods test it before they advance. Nodes receive pointers
// into the text, never copies.
class Parser {
 public:
  Parser(OMVL::CMemoryManager* mm, const char* text, uint32_t length)
      : m_mm(mm), m_p(text), m_end(text + length), m_line(1) {
    // A start value that is none of "=", "[" and ",", so a digit at the very start of the text
    // opens a name and not a number.
    m_previous = TOK_SECTION_E;
    _get_token();
  }

  // Collects the top-level nodes into a sibling list through a pointer to the last link, which
  // keeps the order of the text. One failed node discards the nodes before it too. Text with
  // nothing but spaces and comments also gives null, so a caller can't tell it from a failure.
  config_node* Parse() {
    config_node* first = nullptr;
    config_node** tail = &first;
    while (m_kind != TOK_END) {
      config_node* node = _section(0);
      if (!node) {
        CloseConfig(m_mm, first);
        return nullptr;
      }
      *tail = node;
      tail = &node->sibling;
    }
    return first;
  }

 private:
  // A zero byte ends the text just as m_end does, so a zero-padded buffer may be passed with its
  // full length. The bound is tested first, so *p is not read past the end.
  bool AtEnd(const char* p) const { return p >= m_end || *p == 0; }

  void EatSpace() {
    while (!AtEnd(m_p)) {
      const char c = *m_p;
      if (c == '#') {
        while (!AtEnd(m_p) && *m_p != '\n') ++m_p;
      } else if (c == ' ' || c == '\t' || c == '\n') {
        if (c == '\n') ++m_line;
        ++m_p;
      } else {
        break;
      }
    }
  }

  void _get_token() {
    // On the first call m_kind is TOK_END and m_begin is still null, so the value set by the
    // constructor survives. On later calls m_begin is set and the old kind is remembered.
    if (m_kind != TOK_END || m_begin) m_previous = m_kind;
    EatSpace();
    m_begin = m_p;
    if (AtEnd(m_p)) {
      m_kind = TOK_END;
      m_tokEnd = m_p;
      return;
    }
    const char c = *m_p;
    switch (c) {
      case '{':
        m_kind = TOK_SECTION_B;
        ++m_p;
        break;
      case '}':
        m_kind = TOK_SECTION_E;
        ++m_p;
        break;
      case '[':
        m_kind = TOK_ARRAY_B;
        ++m_p;
        break;
      case ']':
        m_kind = TOK_ARRAY_E;
        ++m_p;
        break;
      case '=':
        m_kind = TOK_EQ;
        ++m_p;
        break;
      case ',':
        m_kind = TOK_COMMA;
        ++m_p;
        break;
      case '"':
      // Only double quotes know the backslash. In "a\"b" the escaped quote is stepped over and the
      // last one closes the token, while in single quotes a backslash is an ordinary character.
      // The text is not unescaped, so readers get the backslash as well.
      case '\'': {
        ++m_p;
        while (!AtEnd(m_p) && *m_p != c) {
          if (c == '"' && *m_p == '\\' && !AtEnd(m_p + 1)) ++m_p;
          ++m_p;
        }
        if (!AtEnd(m_p)) ++m_p;  // the closing quote
        m_kind = TOK_STRING;
        break;
      }
      default: {
        // A digit or sign starts a number only where a value may stand. In "x = 25" the 25 follows
        // "=" and becomes an integer; a line that begins with 25 after a finished value gives a
        // name, so keys may start with a digit.
        const bool number =
            (c == '+' || c == '-' || (c >= '0' && c <= '9')) &&
            (m_previous == TOK_EQ || m_previous == TOK_ARRAY_B || m_previous == TOK_COMMA);
        if (number) {
          ++m_p;
          while (!AtEnd(m_p) && *m_p >= '0' && *m_p <= '9') ++m_p;
          m_kind = TOK_INT;
        } else {
          // Brackets, commas and quotes do not end a name, so "a,b" is a single identifier. The
          // first character is none of the stop characters, so a token has at least one byte and
          // the parse moves forward.
          while (!AtEnd(m_p) && *m_p != ' ' && *m_p != '\t' && *m_p != '\n' && *m_p != '#' &&
                 *m_p != '=' && *m_p != '{' && *m_p != '}')
            ++m_p;
          m_kind = TOK_IDENTIFIER;
        }
        break;
      }
    }
    m_tokEnd = m_p;
    if (m_tokEnd - m_begin > static_cast<ptrdiff_t>(kMaxToken)) m_kind = TOK_TOO_LONG;
  }

  bool _match_aux(TokenKind kind) {
    if (m_kind != kind) return false;
    _get_token();
    return true;
  }

  config_node* NewNode() {
    auto* node = static_cast<config_node*>(m_mm->Malloc(sizeof(config_node)));
    if (node) std::memset(node, 0, sizeof *node);
    return node;
  }

  // Parses either "name { ... }" or "name = value". On failure it frees its own node with all that
  // already hangs below it and returns null, so callers clean up only what they hold themselves.
  config_node* _section(uint32_t depth) {
    if (depth > kMaxDepth || m_kind != TOK_IDENTIFIER) return nullptr;
    config_node* node = NewNode();
    if (!node) return nullptr;
    node->key.begin = m_begin;
    node->key.end = m_tokEnd;
    _match_aux(TOK_IDENTIFIER);
    if (_match_aux(TOK_SECTION_B)) {
      config_node** tail = &node->child;
      while (m_kind != TOK_SECTION_E) {
        // The end of the text inside an open section is a failure. Each child is linked as soon as
        // it is complete, so the CloseConfig call below reaches all earlier ones.
        config_node* child = m_kind == TOK_END ? nullptr : _section(depth + 1);
        if (!child) {
          CloseConfig(m_mm, node);
          return nullptr;
        }
        *tail = child;
        tail = &child->sibling;
      }
      _match_aux(TOK_SECTION_E);
      return node;
    }
    _match_aux(TOK_EQ);
    if (!_value(node)) {
      CloseConfig(m_mm, node);
      return nullptr;
    }
    return node;
  }

  // Reads one value or an array. The first element lives in the node and only further ones are
  // allocated: [1, 2, 3] takes two extra config_value blocks. Elements are linked before they are
  // filled, so after a failure the caller's CloseConfig finds them.
  bool _value(config_node* node) {
    if (!_match_aux(TOK_ARRAY_B)) {
      _type(&node->value);
      // A token that is no value leaves the kind at CONFIG_NONE and is not consumed; the next
      // _section call sees it. Only an oversized token fails here.
      return m_kind != TOK_TOO_LONG;
    }
    config_value* last = nullptr;
    while (m_kind != TOK_ARRAY_E) {
      config_value* v = last ? nullptr : &node->value;
      if (!v) {
        v = static_cast<config_value*>(m_mm->Malloc(sizeof(config_value)));
        if (!v) return false;
        std::memset(v, 0, sizeof *v);
        last->next = v;
      }
      if (!_type(v)) return false;  // no element: an identifier, the end, ...
      last = v;
      // The comma is optional, so a trailing one as in ["a", "b",] is accepted.
      _match_aux(TOK_COMMA);
    }
    if (!last) node->value.kind = CONFIG_EMPTY_ARRAY;
    _match_aux(TOK_ARRAY_E);
    return true;
  }

  // A string or an integer into v; anything else is left in place.
  bool _type(config_value* v) {
    if (m_kind == TOK_STRING) {
      v->kind = CONFIG_STRING;
      v->begin = m_begin + 1;
      // A string may run into the end of the text without a closing quote. The length test keeps a
      // lone opening quote from being taken for its own closing one, which would put end before
      // begin.
      const bool closed = m_tokEnd - m_begin >= 2 && m_tokEnd[-1] == *m_begin;
      v->end = closed ? m_tokEnd - 1 : m_tokEnd;
      _get_token();
      return true;
    }
    if (m_kind == TOK_INT) {
      v->kind = CONFIG_INT;
      v->integer = FDISK::strtoll(m_begin, static_cast<uint32_t>(m_tokEnd - m_begin));
      _get_token();
      return true;
    }
    v->kind = CONFIG_NONE;
    return false;
  }

  OMVL::CMemoryManager* m_mm;
  const char* m_p;
  const char* m_end;
  uint32_t m_line;
  TokenKind m_kind = TOK_END;
  TokenKind m_previous = TOK_END;
  const char* m_begin = nullptr;
  const char* m_tokEnd = nullptr;
};

// Wants the exact kind. An array carries the kind of its first element, so reading a list of
// strings through here yields its first string.
const config_node* FindValue(const config_node* list, const char* name, uint32_t kind) {
  const config_node* node = FindConfigNode(list, name);
  return node && node->value.kind == kind ? node : nullptr;
}

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#";
constexpr uint32_t kGroupSize[] = {6, 4, 4, 4, 4, 4, 6};

// A lookup by byte value, built at compile time. The loop stops at 64 so that the terminator of
// kAlphabet doesn't count as a valid character.
struct ValidChars {
  bool v[256] = {};
  constexpr ValidChars() {
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = true;
  }
};
constexpr ValidChars s_valid;

}  // namespace

// In this table and the two below, the length must equal the length of the name, since
// String2Flags compares it without measuring. The row with the null name ends the search and must
// stay last.
const lvm_flag _vg_flags[] = {
    {VG_EXPORTED, "EXPORTED", 8},
    {VG_RESIZEABLE, "RESIZEABLE", 10},
    {VG_PARTIAL, "PARTIAL", 7},
    {VG_PVMOVE, "PVMOVE", 6},
    {LVM_READ, "READ", 4},
    {LVM_WRITE, "WRITE", 5},
    {VG_CLUSTERED, "CLUSTERED", 9},
    {VG_SHARED, "SHARED", 6},
    {0, nullptr, 0},
};
const lvm_flag _pv_flags[] = {
    {PV_ALLOCATABLE, "ALLOCATABLE", 11},
    {PV_EXPORTED, "EXPORTED", 8},
    {0, nullptr, 0},
};
const lvm_flag _lv_flags[] = {
    {LVM_READ, "READ", 4},          {LVM_WRITE, "WRITE", 5},  {LV_FIXED_MINOR, "FIXED_MINOR", 11},
    {LV_VISIBLE, "VISIBLE", 7},     {LV_PVMOVE, "PVMOVE", 6}, {LV_LOCKED, "LOCKED", 6},
    {LV_NOTSYNCED, "NOTSYNCED", 9}, {0, nullptr, 0},
};

config_node* ParseConfig(OMVL::CMemoryManager* mm, const char* text, uint32_t length) {
  if (!mm || !text) return nullptr;
  Parser parser(mm, text, length);
  return parser.Parse();
}

// Flattens the tree as it goes: the children of a node are spliced in front of its remaining
// siblings, so the sibling links themselves serve as the stack. For A with children B and C and
// sibling D, freeing A leaves B, C, D. The links are read before their node is freed.
void CloseConfig(OMVL::CMemoryManager* mm, config_node* tree) {
  config_node* stack = tree;
  while (stack) {
    config_node* node = stack;
    stack = node->sibling;
    if (node->child) {
      config_node* last = node->child;
      while (last->sibling) last = last->sibling;
      last->sibling = stack;
      stack = node->child;
    }
    // Starts at next because the first value is part of the node itself.
    for (config_value* v = node->value.next; v;) {
      config_value* next = v->next;
      mm->Free(v);
      v = next;
    }
    mm->Free(node);
  }
}

bool _tok_match(const config_key& key, const char* begin, const char* end) {
  const ptrdiff_t n = key.end - key.begin;
  return n == end - begin && std::memcmp(key.begin, begin, static_cast<size_t>(n)) == 0;
}

// Walks one path component per round, descending into the children of the match. Of several nodes
// with the same name the first wins. An empty path, or one of slashes only, gives null.
const config_node* FindConfigNode(const config_node* list, const char* path) {
  while (*path == '/') ++path;
  const config_node* found = nullptr;
  while (*path) {
    const char* end = path;
    while (*end && *end != '/') ++end;
    found = nullptr;
    for (const config_node* n = list; n; n = n->sibling)
      if (_tok_match(n->key, path, end)) {
        found = n;
        break;
      }
    if (!found) return nullptr;
    path = *end ? end + 1 : end;
    list = found->child;
  }
  return found;
}

bool ReadConfig32(const config_node* list, const char* name, uint32_t* out) {
  const config_node* n = FindValue(list, name, CONFIG_INT);
  if (!n) return false;
  *out = static_cast<uint32_t>(n->value.integer);
  return true;
}

bool ReadConfig64(const config_node* list, const char* name, uint64_t* out) {
  const config_node* n = FindValue(list, name, CONFIG_INT);
  if (!n) return false;
  *out = static_cast<uint64_t>(n->value.integer);
  return true;
}

bool ReadString(const config_node* list, const char* name, const char** begin, const char** end) {
  const config_node* n = FindValue(list, name, CONFIG_STRING);
  if (!n) return false;
  *begin = n->value.begin;
  *end = n->value.end;
  return true;
}

bool id_valid(const LvmId& id) {
  for (char c : id.uuid)
    if (!s_valid.v[static_cast<uint8_t>(c)]) {
      _FDiskTrace("UUID contains invalid character\n");
      return false;
    }
  return true;
}

// Skips dashes at any position, so both the grouped and the plain form are read. Exactly 32 other
// characters must remain. On failure id may already be partly overwritten.
bool String2Id(const char* text, uint32_t length, LvmId* id) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == '-') continue;
    if (n == sizeof id->uuid) return false;
    id->uuid[n++] = text[i];
  }
  return n == sizeof id->uuid && id_valid(*id);
}

// Inserts a dash before each group but the first: 32 characters, 6 dashes and the zero make 39
// bytes.
bool Id2String(const LvmId& id, char* text, uint32_t size, OMVL::CMemoryManager*) {
  if (size < kLvmIdTextSize) return false;
  uint32_t at = 0, from = 0;
  for (uint32_t g = 0; g < 7; ++g) {
    if (g) text[at++] = '-';
    for (uint32_t i = 0; i < kGroupSize[g]; ++i) text[at++] = id.uuid[from++];
  }
  text[at] = 0;
  return true;
}

// Writes the number in base 64 with the lowest digit last, padded with "0" on the left. For 100,
// which is 1 * 64 + 36, the text ends in "1A", because kAlphabet[36] is "A".
void uuid_from_num(uint32_t number, LvmId* id) {
  for (int i = 31; i >= 0; --i) {
    id->uuid[i] = kAlphabet[number & 63];
    number >>= 6;
  }
}

void lvid_from_lvnum(const LvmId& vg, uint32_t number, lvid* out) {
  out->vg = vg;
  uuid_from_num(number, &out->lv);
}

bool ReadId(const config_node* list, LvmId* id) {
  const char *b, *e;
  return ReadString(list, "id", &b, &e) && String2Id(b, static_cast<uint32_t>(e - b), id);
}

// Gathers the bits in a local and merges them only at the end, so a wrong element leaves *flags
// untouched. Bits already set there are kept, which lets ReadStatus add two lists into one word.
bool String2Flags(const config_value* value, const lvm_flag* table, uint32_t* flags,
                  OMVL::CMemoryManager*) {
  if (value->kind == CONFIG_EMPTY_ARRAY) return true;
  uint32_t bits = 0;
  for (const config_value* v = value; v; v = v->next) {
    if (v->kind != CONFIG_STRING) {
      _FDiskTrace("Status value is not a string.\n");
      return false;
    }
    const lvm_flag* row = table;
    for (; row->name; ++row)
      if (row->length == static_cast<uint32_t>(v->end - v->begin) &&
          std::memcmp(row->name, v->begin, row->length) == 0)
        break;
    if (!row->name) {
      _FDiskTrace("Unknown status flag '%.*s'.\n", static_cast<int>(v->end - v->begin), v->begin);
      return false;
    }
    bits |= row->bit;
  }
  *flags |= bits;
  return true;
}

bool ReadStatus(const config_node* list, const lvm_flag* table, uint32_t* flags,
                OMVL::CMemoryManager* mm) {
  const config_node* status = FindConfigNode(list, "status");
  if (!status || status->value.kind != CONFIG_STRING ||
      !String2Flags(&status->value, table, flags, mm))
    return false;
  // The search begins at the status node, so it covers that node and the siblings after it. The
  // list is optional, and an empty array adds nothing.
  const config_node* more = FindConfigNode(status, "flags");
  return !more || String2Flags(&more->value, table, flags, mm);
}

uint32_t String2Policy(const char* text, uint32_t length, OMVL::CMemoryManager*) {
  // The index is returned as the policy, so the order must follow the ALLOC_ constants from 0 to
  // 4.
  static const char* const names[] = {"contiguous", "cling", "normal", "anywhere", "inherit"};
  if (length > 10) return ALLOC_NONE;
  for (uint32_t i = 0; i < 5; ++i)
    if (std::strlen(names[i]) >= length && std::memcmp(names[i], text, length) == 0) return i;
  return ALLOC_NONE;
}

namespace {
struct SegTypeRow {
  uint32_t type;
  const char* name;
};
// Searched in both directions, by name and by type. Both searches compare the stored fields, so
// the order of the rows doesn't matter.
constexpr SegTypeRow s_SegTypes[] = {
    {SEG_ERROR, "error"},
    {SEG_LINEAR, "linear"},
    {SEG_MIRROR, "mirror"},
    {SEG_SNAPSHOT, "snapshot"},
    {SEG_SNAPSHOT_ORIGIN, "snapshot-origin"},
    {SEG_STRIPED, "striped"},
    {SEG_ZERO, "zero"},
};
}  // namespace

int32_t SegStr2Type(const char* text, uint32_t length, OMVL::CMemoryManager*) {
  for (const SegTypeRow& row : s_SegTypes)
    if (std::strlen(row.name) == length && std::memcmp(row.name, text, length) == 0)
      return static_cast<int32_t>(row.type);
  return -1;
}

const char* SegTypeName(uint32_t type) {
  for (const SegTypeRow& row : s_SegTypes)
    if (row.type == type) return row.name;
  return "unknown";
}

uint32_t LvmCrc(const void* data, uint32_t length) {
  // The shared CRC complements its register on entry and exit; the LVM2
  // checksum starts from its own value and is not complemented.
  return ~crc32::Compute(data, length, ~0xF597A6CFu);
}

}  // namespace FDISK
