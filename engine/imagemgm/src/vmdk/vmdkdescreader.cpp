// SPDX-License-Identifier: GPL-2.0-or-later
// The descriptor reader. It takes one character at a time from the stream
// through its tokenizer (ParseHelper), holding the current character. The
// first term of a line decides what the line is: a key, an extent line (an
// access word), a comment, or anything else, which is skipped. The
// tokenizer reads each key's value and tells whether it was valid; what
// counts as an error, and whether it ends the read, is decided here.
//
// The text is outside data. Values land in fixed buffers (260 characters,
// 270 for names), a line longer than kVmdkMaxLine characters ends the read
// as a format error, and so does an extent line beyond kVmdkMaxExtents.
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"
#include "engine/imagemgm/src/vmdk/vmdkdesc.h"
#include "engine/imagemgm/src/vmdk/vmdkparsehelper.h"
#include "engine/imagemgm/src/vmdk/vmdkwords.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vmdk/vmdkdesc"
constexpr uint32_t kTermSize = kVmdkTermSize;
constexpr uint32_t kNameSize = kVmdkNameSize;
// Give up on a text without a descriptor within its first 512 characters.
constexpr uint64_t kGiveUpPosition = 513;
// The type of an extent line whose type word is missing.
constexpr uint32_t kNoExtentType = 0xFFFFFFFF;

enum class Key {
  None,
  Version,
  Cid,
  ParentCid,
  ParentHint,
  CreateType,
  Adapter,
  Cylinders,
  Heads,
  Sectors,
  HwVersion,
  ToolsVersion,
  UuidImage,
  UuidParent,
  UuidModification,
  UuidParentModification,
  EsxUuid,
};

struct KeyName {
  const char* name;
  Key key;
};

constexpr KeyName kKeys[] = {
    {"version", Key::Version},
    {"CID", Key::Cid},
    {"parentCID", Key::ParentCid},
    {"parentFileNameHint", Key::ParentHint},
    {"createType", Key::CreateType},
    {"ddb.adapterType", Key::Adapter},
    {"ddb.geometry.cylinders", Key::Cylinders},
    {"ddb.geometry.heads", Key::Heads},
    {"ddb.geometry.sectors", Key::Sectors},
    {"ddb.virtualHWVersion", Key::HwVersion},
    {"ddb.toolsVersion", Key::ToolsVersion},
    {"ddb.uuid.image", Key::UuidImage},
    {"ddb.uuid.parent", Key::UuidParent},
    {"ddb.uuid.modification", Key::UuidModification},
    {"ddb.uuid.parentmodification", Key::UuidParentModification},
    {"ddb.uuid", Key::EsxUuid},
};

// A term equals a word: same length, same characters.
bool TermIs(const char* term, uint32_t len, const char* word) {
  return safe_strlen(word) == len && std::memcmp(term, word, len) == 0;
}

template <size_t N>
bool LookUp(const VmdkWord (&table)[N], const char* term, uint32_t len, uint32_t* value) {
  for (const VmdkWord& w : table) {
    if (TermIs(term, len, w.name)) {
      *value = w.value;
      return true;
    }
  }
  return false;
}

bool AllAscii(const char* text, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i)
    if (static_cast<uint8_t>(text[i]) & 0x80) return false;
  return true;
}

struct ExtentNode {
  VMDKDescExtent extent;
  ExtentNode* next;
};

class DescReader {
 public:
  DescReader(OMVL::CMemoryManager* mm, OMVL::CLog* log, ImFileStream* stream, uint32_t mode,
             uint32_t strictness, uint32_t lineEnds, const char* firstName)
      : m_mm(mm),
        m_log(log),
        m_stream(stream),
        m_p(mm, log, stream, lineEnds, (mode & VMDK_READ_REPORT) != 0),
        m_mode(mode),
        m_strictness(strictness),
        m_firstName(firstName) {}
  ~DescReader() { Release(); }
  DescReader(const DescReader&) = delete;
  DescReader& operator=(const DescReader&) = delete;

  uint32_t Run(uint32_t* errorCount, uint32_t* extentCount, VMDKDescParserResult** result);

 private:
  // ---- Characters and tokens, through the tokenizer ----
  uint32_t Next() { return m_p.Next(m_c); }
  bool AtEnd() const { return m_p.AtEnd(); }
  bool AtLineEnd() const { return m_p.AtLineEnd(m_c); }
  uint32_t SkipSpaces(uint32_t* count) {
    uint32_t n = 0;
    const uint32_t rc = m_p.SkipSpaces(m_c, n);
    if (count) *count = n;
    return rc;
  }
  uint32_t ReadTerm(char* buffer, uint32_t size, uint32_t* length) {
    return m_p.ReadTerm(m_c, buffer, size, *length);
  }
  uint32_t ReadVal(char* buffer, uint32_t size, bool* open, bool* close, uint32_t* length) {
    return m_p.ReadVal(m_c, buffer, size, *open, *close, *length);
  }
  // The rest of the line; stops on it once giving up is due.
  uint32_t SkipLast() {
    uint32_t passed = 0;
    return m_p.SkipLast(m_c, passed, GiveUpAt());
  }
  uint64_t GiveUpAt() const {
    return (m_mode & VMDK_READ_GIVE_UP_EARLY) && !m_content ? kGiveUpPosition : UINT64_MAX;
  }
  bool GiveUp() const { return m_stream->GetPos() >= GiveUpAt(); }

  // ---- Lines ----
  uint32_t HandleLine(const char* term, uint32_t len, bool indented);
  uint32_t HandleKey(Key key, bool indented);
  uint32_t HandleExtent(uint32_t access);
  // One extent line as it is read: its record, and what reading it found.
  struct ExtentLine {
    ExtentNode* node;
    bool invalid = false;  // malformed in a way the strictness may forgive
    bool failed = false;   // unusable: the line is not kept
    bool dropped = false;  // memory ran out: node freed, the line dropped
  };
  uint32_t ReadExtentFields(ExtentLine* line);
  uint32_t ReadExtentNumber(ExtentLine* line, uint64_t* field);
  uint32_t ReadExtentType(ExtentLine* line);
  uint32_t ReadExtentName(ExtentLine* line);
  uint32_t DropExtentLine(ExtentLine* line);
  uint32_t HandleComment(const char* term, uint32_t len, bool* lineDone);
  uint32_t ReadHexDword(uint32_t flag, uint32_t* field);
  uint32_t ReadDecimalDword(uint32_t flag, uint32_t* field);
  uint32_t ReadUuid(uint32_t maskBit, _GUID* field);
  uint32_t ReadEsxUuid();
  uint32_t ReadVersion(bool indented);
  uint32_t ReadParentHint();
  uint32_t ReadCreateType();
  uint32_t ReadAdapter();

  // One format error; fatal when the strictness says so. Fatal errors are
  // logged in report mode when `logIt`.
  uint32_t Error(bool fatal, bool logIt = true);

  void Release();

  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  ImFileStream* m_stream;
  ParseHelper m_p;
  uint32_t m_mode;
  uint32_t m_strictness;
  const char* m_firstName;

  char m_c = 0;            // the current character, unless AtEnd()
  bool m_content = false;  // something of a descriptor was met

  VMDKDescInfo m_info{};
  char* m_hint = nullptr;
  ExtentNode* m_first = nullptr;
  ExtentNode* m_last = nullptr;
  uint32_t m_kept = 0;
  uint32_t m_errors = 0;
  bool m_ascii = true;
  char m_value[kTermSize];
};

uint32_t DescReader::Error(bool fatal, bool logIt) {
  ++m_errors;
  if (!fatal) return 0;
  if ((m_mode & VMDK_READ_REPORT) && logIt) VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return VIM_E_INVALID_IMAGE;
}

// CID, parentCID: once, hexadecimal.
uint32_t DescReader::ReadHexDword(uint32_t flag, uint32_t* field) {
  const bool repeat = (m_info.flags & flag) != 0;
  bool valid = false;
  if (uint32_t rc = m_p.ReadCID(m_c, *field, valid)) return rc;
  m_info.flags |= flag;
  if (repeat)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  if (!valid)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  return 0;
}

// The geometry and version numbers of the disk database: no error counted,
// and an invalid value sets no flag.
uint32_t DescReader::ReadDecimalDword(uint32_t flag, uint32_t* field) {
  bool valid = false;
  if (uint32_t rc = m_p.ReadDecimalDword(m_c, *field, valid)) return rc;
  if (valid) m_info.flags |= flag;
  return 0;
}

// Identifier kind 1; the line is ignored once kind 2 was read.
uint32_t DescReader::ReadUuid(uint32_t maskBit, _GUID* field) {
  if (m_info.uuidKind != 0 && m_info.uuidKind != 1) return 0;
  bool valid = false;
  if (uint32_t rc = m_p.ReadUuid(m_c, *field, valid)) return rc;
  if (valid) {
    m_info.uuidMask |= maskBit;
    m_info.uuidKind = 1;
  }
  return 0;
}

// Identifier kind 2; the line is ignored once kind 1 was read.
uint32_t DescReader::ReadEsxUuid() {
  if (m_info.uuidKind != 0 && m_info.uuidKind != 2) return 0;
  bool valid = false;
  if (uint32_t rc = m_p.ReadEsxUuid(m_c, m_info.esxUuid, valid)) return rc;
  if (valid) m_info.uuidKind = 2;
  return 0;
}

uint32_t DescReader::HandleKey(Key key, bool indented) {
  switch (key) {
    case Key::Version:
      return ReadVersion(indented);
    case Key::Cid:
      return ReadHexDword(VMDK_DESC_CID, &m_info.CID);
    case Key::ParentCid:
      return ReadHexDword(VMDK_DESC_PARENT_CID, &m_info.parentCID);
    case Key::ParentHint:
      return ReadParentHint();
    case Key::CreateType:
      return ReadCreateType();
    case Key::Adapter:
      return ReadAdapter();
    case Key::Cylinders:
      return ReadDecimalDword(VMDK_DESC_CYLINDERS, &m_info.cylinders);
    case Key::Heads:
      return ReadDecimalDword(VMDK_DESC_HEADS, &m_info.heads);
    case Key::Sectors:
      return ReadDecimalDword(VMDK_DESC_SECTORS, &m_info.sectors);
    case Key::HwVersion:
      return ReadDecimalDword(VMDK_DESC_HW_VERSION, &m_info.virtualHWVersion);
    case Key::ToolsVersion:
      return ReadDecimalDword(VMDK_DESC_TOOLS_VERSION, &m_info.toolsVersion);
    case Key::UuidImage:
      return ReadUuid(VMDK_UUID_IMAGE, &m_info.imageUuid);
    case Key::UuidParent:
      return ReadUuid(VMDK_UUID_PARENT, &m_info.parentUuid);
    case Key::UuidModification:
      return ReadUuid(VMDK_UUID_MODIFICATION, &m_info.modificationUuid);
    case Key::UuidParentModification:
      return ReadUuid(VMDK_UUID_PARENT_MODIFICATION, &m_info.parentModificationUuid);
    case Key::EsxUuid:
      return ReadEsxUuid();
    case Key::None:
      break;
  }
  return 0;
}

// version=N: one number, the descriptor's first key; above 3 unknown.
uint32_t DescReader::ReadVersion(bool indented) {
  const bool anyFlag = m_info.flags != 0;
  uint32_t value = 0;
  bool valid = false;
  if (uint32_t rc = m_p.ReadVersion(m_c, value, valid)) return rc;
  m_info.flags |= VMDK_DESC_VERSION;
  m_info.version = value;
  if (anyFlag)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  if (!valid || indented)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  if (value > 3)
    if (uint32_t rc = Error(m_strictness >= 1, m_strictness > 1)) return rc;
  if (value == 0xFFFF) m_info.version = 0;
  return 0;
}

// parentFileNameHint="name", once.
uint32_t DescReader::ReadParentHint() {
  const bool repeat = m_hint != nullptr;
  auto* hint = static_cast<char*>(AllocZeroed(m_mm, kNameSize + 1));
  if (!hint) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (m_hint) m_mm->Free(m_hint);
  m_hint = hint;
  uint32_t len = 0;
  bool valid = false;
  if (uint32_t rc = m_p.ReadFileName(m_c, hint, len, valid)) return rc;
  if (!AllAscii(hint, len)) m_ascii = false;
  if (repeat)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  if (!valid)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  return 0;
}

// createType="word", once, one of the known words.
uint32_t DescReader::ReadCreateType() {
  const bool repeat = (m_info.flags & VMDK_DESC_CREATE_TYPE) != 0;
  bool valid = false;
  if (uint32_t rc = m_p.ReadCreateType(m_c, m_info.createType, valid)) return rc;
  m_info.flags |= VMDK_DESC_CREATE_TYPE;
  if (repeat)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  if (!valid)
    if (uint32_t rc = Error(m_strictness > 1)) return rc;
  return 0;
}

// ddb.adapterType = "word": a known word, or left unset; no error counted.
uint32_t DescReader::ReadAdapter() {
  bool valid = false;
  if (uint32_t rc = m_p.ReadAdapterType(m_c, m_info.adapterType, valid)) return rc;
  if (valid) m_info.flags |= VMDK_DESC_ADAPTER;
  return 0;
}

// access, blanks, size, blanks, type, blanks, quoted name, and for FLAT
// blanks and the offset.
uint32_t DescReader::HandleExtent(uint32_t access) {
  if (m_kept >= kVmdkMaxExtents) return Error(true);
  auto* node = static_cast<ExtentNode*>(AllocZeroed(m_mm, sizeof(ExtentNode)));
  if (!node) return 0;  // the line is dropped
  node->extent.access = access;
  ExtentLine line{node};
  const uint32_t rc = ReadExtentFields(&line);
  if (line.dropped) return 0;  // the node is freed already; the read goes on
  // An extent line is followed by at least one more character.
  if (AtEnd()) line.failed = true;
  if (rc != 0 || line.failed) {
    if (node->extent.fileName) m_mm->Free(node->extent.fileName);
    m_mm->Free(node);
    if (rc != 0) return rc;
    return Error(m_strictness != 0);
  }
  if (m_last)
    m_last->next = node;
  else
    m_first = node;
  m_last = node;
  ++m_kept;
  if (line.invalid) return Error(m_strictness > 1);
  return 0;
}

// Each field stops the line at the first status; a field that is not
// read leaves the ones behind it unread.
uint32_t DescReader::ReadExtentFields(ExtentLine* line) {
  VMDKDescExtent& e = line->node->extent;
  uint32_t rc = SkipSpaces(nullptr);
  if (rc == 0) rc = ReadExtentNumber(line, &e.size);
  if (rc == 0) rc = ReadExtentType(line);
  if (rc == 0) rc = ReadExtentName(line);
  if (rc != 0 || line->dropped) return rc;
  // The offset of a FLAT extent.
  if (e.type != VMDK_EXT_FLAT || line->failed) return 0;
  uint32_t blanks;
  if ((rc = SkipSpaces(&blanks))) return rc;
  if (blanks == 0) line->invalid = true;
  return ReadExtentNumber(line, &e.offset);
}

// A decimal number, unquoted; *field is set only when it reads whole.
uint32_t DescReader::ReadExtentNumber(ExtentLine* line, uint64_t* field) {
  bool open, close;
  uint32_t len;
  if (uint32_t rc = ReadVal(m_value, kTermSize, &open, &close, &len)) return rc;
  if (open || close) line->invalid = true;
  uint64_t v;
  if (len == 0 || str2num(m_value, len, &v, 10, 8) != len)
    line->failed = true;
  else
    *field = v;
  return 0;
}

// Blanks and one of the extent type words, unquoted.
uint32_t DescReader::ReadExtentType(ExtentLine* line) {
  uint32_t blanks;
  if (uint32_t rc = SkipSpaces(&blanks)) return rc;
  if (blanks == 0) line->invalid = true;
  bool open, close;
  uint32_t len;
  if (uint32_t rc = ReadVal(m_value, kTermSize, &open, &close, &len)) return rc;
  if (open || close || len == 0) line->invalid = true;
  uint32_t type = kNoExtentType;
  if (len > 0 && !LookUp(kExtentTypeWords, m_value, len, &type)) line->failed = true;
  line->node->extent.type = type;
  return 0;
}

// Blanks and the quoted file name; in first-name mode the first line
// takes the name the caller gave instead. Out of memory, the line is
// dropped (node and all) and the read goes on.
uint32_t DescReader::ReadExtentName(ExtentLine* line) {
  VMDKDescExtent& e = line->node->extent;
  uint32_t blanks;
  if (uint32_t rc = SkipSpaces(&blanks)) return rc;
  if (blanks == 0) line->invalid = true;
  e.fileName = static_cast<char*>(AllocZeroed(m_mm, kNameSize + 1));
  if (!e.fileName) return DropExtentLine(line);
  bool open, close;
  uint32_t len;
  if (uint32_t rc = ReadVal(e.fileName, kNameSize, &open, &close, &len)) return rc;
  e.fileName[len] = 0;
  if (!open)
    line->invalid = true;
  else if (!close)
    m_info.flags |= VMDK_DESC_OLD_LIBRARY;
  if (!AllAscii(e.fileName, len)) m_ascii = false;
  if ((m_mode & VMDK_READ_FIRST_NAME) && m_firstName && m_kept == 0) {
    const uint32_t n = safe_strlen(m_firstName);
    auto* copy = static_cast<char*>(m_mm->Malloc(uint64_t{n} + 1));
    if (!copy) return DropExtentLine(line);
    std::memcpy(copy, m_firstName, n + 1);
    m_mm->Free(e.fileName);
    e.fileName = copy;
  }
  return 0;
}

uint32_t DescReader::DropExtentLine(ExtentLine* line) {
  if (line->node->extent.fileName) m_mm->Free(line->node->extent.fileName);
  m_mm->Free(line->node);
  line->node = nullptr;
  line->dropped = true;
  VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  return 0;
}

uint32_t DescReader::HandleLine(const char* term, uint32_t len, bool indented) {
  for (const KeyName& k : kKeys) {
    if (TermIs(term, len, k.name)) {
      m_content = true;
      return HandleKey(k.key, indented);
    }
  }
  uint32_t access = 0;
  if (ParseHelper::CheckExtentAccess(term, len, access)) {
    m_content = true;
    return HandleExtent(access);
  }
  return 0;  // any other line is skipped
}

uint32_t DescReader::HandleComment(const char* term, uint32_t len, bool* lineDone) {
  m_content = true;
  *lineDone = false;
  if (!(m_mode & VMDK_READ_COMMENTS)) return 0;
  static const char kMark[] = "# The Disk Data Base";
  char text[21];
  uint32_t n = 0, total = 0;
  for (uint32_t i = 0; i < len; ++i, ++total)
    if (n < sizeof text) text[n++] = term[i];
  while (!AtEnd() && !AtLineEnd()) {
    if (n < sizeof text) text[n++] = static_cast<char>(m_c);
    ++total;
    if (uint32_t rc = Next()) return rc;
  }
  if (total == 20 && std::memcmp(text, kMark, 20) == 0) {
    m_info.flags |= VMDK_DESC_OTHER_VENDOR;
    m_mode &= ~VMDK_READ_COMMENTS;
  }
  // The next line's first term, read at once without skipping blanks.
  if (AtEnd()) {
    *lineDone = true;
    return 0;
  }
  if (uint32_t rc = Next()) return rc;
  if (AtEnd()) {
    *lineDone = true;
    return 0;
  }
  char next[kTermSize];
  uint32_t nextLen = 0;
  if (uint32_t rc = ReadTerm(next, kTermSize, &nextLen)) return rc;
  if (nextLen == 0 || next[0] == '#') return 0;  // that whole line is skipped
  return HandleLine(next, nextLen, false);
}

uint32_t DescReader::Run(uint32_t* errorCount, uint32_t* extentCount,
                         VMDKDescParserResult** result) {
  if (uint32_t rc = Next()) return rc;
  if (AtEnd()) return 0;  // an empty stream
  char term[kTermSize];
  for (;;) {
    uint32_t blanks = 0;
    if (uint32_t rc = SkipSpaces(&blanks)) return rc;
    if (AtEnd()) break;
    uint32_t len = 0;
    if (uint32_t rc = ReadTerm(term, kTermSize, &len)) return rc;
    if (GiveUp()) return 0;
    bool lineDone = false;
    if (len == 0) {
      // An empty line, or one that begins with '=': skipped.
    } else if (term[0] == '#') {
      if (uint32_t rc = HandleComment(term, len, &lineDone)) return rc;
    } else if (uint32_t rc = HandleLine(term, len, blanks > 0)) {
      return rc;
    }
    if (lineDone || AtEnd()) break;
    if (uint32_t rc = SkipLast()) return rc;
    if (GiveUp()) return 0;
  }

  VMDKDescParserResult* out = AllocDescResult(m_mm, m_kept);
  if (!out) return VIM_E_NO_MEMORY;
  out->info = m_info;
  if (m_ascii) out->info.flags |= VMDK_DESC_ASCII_NAMES;
  if (out->info.uuidKind != 1) {
    out->info.uuidMask = 0;
    std::memset(&out->info.imageUuid, 0, sizeof(_GUID) * 4);
  }
  if (out->info.uuidKind != 2) std::memset(&out->info.esxUuid, 0, sizeof(_GUID));
  out->parentFileNameHint = m_hint;
  m_hint = nullptr;
  uint32_t i = 0;
  for (ExtentNode* n = m_first; n; n = n->next, ++i) {
    out->extents[i] = n->extent;
    n->extent.fileName = nullptr;
  }
  if (errorCount) *errorCount = m_errors;
  *extentCount = m_kept;
  *result = out;
  return 0;
}

void DescReader::Release() {
  while (m_first) {
    ExtentNode* next = m_first->next;
    if (m_first->extent.fileName) m_mm->Free(m_first->extent.fileName);
    m_mm->Free(m_first);
    m_first = next;
  }
  m_last = nullptr;
  if (m_hint) m_mm->Free(m_hint);
  m_hint = nullptr;
}

}  // namespace

uint32_t VMDKDescParser::ReadDesc(ImFileStream* stream, uint32_t mode, uint32_t strictness,
                                  uint32_t lineEnds, const char* firstExtentName,
                                  uint32_t* errorCount, uint32_t* extentCount,
                                  VMDKDescParserResult** result) {
  if (result) *result = nullptr;
  if (!stream || !result || !extentCount) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  DescReader reader(m_mm, m_log, stream, mode, strictness, lineEnds, firstExtentName);
  uint32_t rc = reader.Run(errorCount, extentCount, result);
  if (rc == VIM_E_INVALID_IMAGE && !(mode & VMDK_READ_REPORT)) rc = VIM_E_UNKNOWN_FORMAT;
  return rc;
}

}  // namespace VIM

#undef VIM_SOURCE
