// SPDX-License-Identifier: GPL-2.0-or-later
// The XML serializer: one walk of a document that either measures the file
// (size pass) or writes it (write pass), so that both agree byte for byte.
// Texts and attribute values are escaped as XML requires, and what no
// escape can make well-formed (control characters, a name that is no
// name, "--" in a comment) is refused in both passes: a name or a path
// that reaches a configuration file cannot add elements to it.
#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmstream.h"
#include "engine/VM/src/base/vmtext.h"
#include "engine/VM/src/base/vmunicode.h"
#include "engine/VM/src/base/vmxml.h"

namespace VM {

namespace {

struct EncodingRow {
  uint32_t code;
  char name[16];
  uint8_t mark[4];
  uint32_t markLength;
};
const EncodingRow a_Encodings[4] = {
    {0, "", {0}, 0},
    {1, "", {0}, 0},
    {2, "UTF-8", {0xEF, 0xBB, 0xBF, 0}, 3},
    {3, "UTF-16", {0xFF, 0xFE, 0, 0}, 2},
};
struct StandaloneRow {
  uint32_t code;
  char text[4];
};
const StandaloneRow a_Standalone[3] = {{0, ""}, {1, "yes"}, {2, "no"}};

uint32_t XML_ENCODE(XMLEncode encoding) {
  for (uint32_t i = 0; i < 4; ++i)
    if (a_Encodings[i].code == static_cast<uint32_t>(encoding)) return i;
  return 0;
}

uint32_t XML_SA(XMLStandalone standalone) {
  for (uint32_t i = 0; i < 3; ++i)
    if (a_Standalone[i].code == static_cast<uint32_t>(standalone)) return i;
  return 0;
}

// The walk's lists of nodes with their depths, from the memory manager.
class VmNodeList : public LogBased {
 public:
  using LogBased::LogBased;
  ~VmNodeList() override {
    while (!IsEmpty()) PopFront();
  }
  uint32_t Push(VmXMLNode* node, uint32_t level, bool atFront) {
    auto* e = static_cast<Entry*>(m_mem->Malloc(sizeof(Entry)));
    if (!e) return Report(m_log, VM_E_NO_MEMORY);
    *e = Entry{node, level, nullptr};
    if (atFront) {
      e->next = m_head;
      m_head = e;
      if (!m_tail) m_tail = e;
    } else {
      if (m_tail)
        m_tail->next = e;
      else
        m_head = e;
      m_tail = e;
    }
    return VM_OK;
  }
  VmXMLNode* PopFront() {
    if (!m_head) return nullptr;
    Entry* e = m_head;
    m_head = e->next;
    if (!m_head) m_tail = nullptr;
    VmXMLNode* node = e->node;
    m_mem->Free(e);
    return node;
  }
  bool IsEmpty() const { return m_head == nullptr; }
  uint32_t LookUpLevel() const { return m_head ? m_head->level : 0; }
  VmXMLNode* Front() const { return m_head ? m_head->node : nullptr; }

 private:
  struct Entry {
    VmXMLNode* node;
    uint32_t level;
    Entry* next;
  };
  Entry* m_head = nullptr;
  Entry* m_tail = nullptr;
};

// First in, first out: the nodes in document order.
class VmNodeQueue : public VmNodeList {
 public:
  using VmNodeList::VmNodeList;
  uint32_t Push(VmXMLNode* node, uint32_t level) { return VmNodeList::Push(node, level, false); }
  VmXMLNode* Pop() { return PopFront(); }
};

// Last in, first out: the open elements.
class VmNodeStack : public VmNodeList {
 public:
  using VmNodeList::VmNodeList;
  uint32_t Push(VmXMLNode* node, uint32_t level) { return VmNodeList::Push(node, level, true); }
  VmXMLNode* Pop() { return PopFront(); }
};

bool IsNameByte(unsigned char c) {
  return c > 0x20 && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'' && c != '=' &&
         c != '/' && c != '!' && c != '?' && c != 0x7F;
}

// The escape of a byte of a text or attribute value; null when it is
// written as it is. Tab, line feed and carriage return stay in texts but
// are escaped in attribute values, where a reader would turn them into
// blanks.
const char* EscapeOf(unsigned char c, bool attribute) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\t':
      return attribute ? "&#9;" : nullptr;
    case '\n':
      return attribute ? "&#10;" : nullptr;
    case '\r':
      return attribute ? "&#13;" : nullptr;
    default:
      return nullptr;
  }
}

// One run of the serializer: every piece is measured, or written through
// the stream; the first failure stops all further pieces.
class XmlOut {
 public:
  XmlOut(VmXMLHelper* helper, OFStream* stream, XMLEncode encoding)
      : m_helper(helper), m_stream(stream), m_encoding(encoding) {}

  void Text(const char* text, uint32_t length) {
    if (m_rc) return;
    if (m_stream) {
      m_rc = m_helper->EncodedWrite(m_encoding, m_stream, text, length);
      if (m_rc) return;
    }
    Add(m_helper->EncodedCalcSize(m_encoding, text, length));
  }
  void Text(const char* text) {
    if (!text) return Refuse();
    Text(text, Strlen(text));
  }
  void Raw(const uint8_t* bytes, uint32_t length) {
    if (m_rc || length == 0) return;
    if (m_stream && (m_rc = m_stream->Write(bytes, length))) return;
    Add(length);
  }
  void Blanks(uint32_t n) {
    for (uint32_t i = 0; i < n && !m_rc; ++i) Text(" ", 1);
  }
  void Name(const char* name) {
    if (!name || !*name) return Refuse();
    for (const char* p = name; *p; ++p)
      if (!IsNameByte(static_cast<unsigned char>(*p))) return Refuse();
    Text(name);
  }
  // A text or attribute value, escaped.
  void Escaped(const char* text, bool attribute) {
    if (!text) return Refuse();
    const char* run = text;
    for (const char* p = text; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      const char* escape = EscapeOf(c, attribute);
      if (!escape && c >= 0x20) continue;
      if (!escape && c != '\t' && c != '\n' && c != '\r') return Refuse();
      if (!escape) continue;
      Text(run, static_cast<uint32_t>(p - run));
      Text(escape);
      run = p + 1;
    }
    Text(run);
  }
  void Comment(const char* text) {
    if (!text) return Refuse();
    const uint32_t n = Strlen(text);
    for (uint32_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
          (c == '-' && (i + 1 == n || text[i + 1] == '-')))
        return Refuse();
    }
    Text(text, n);
  }
  void Refuse() {
    if (!m_rc) m_rc = Report(m_helper->Log(), VM_E_INVALID);
  }
  uint32_t Status() const { return m_rc; }
  uint64_t Count() const { return m_count; }

 private:
  void Add(uint64_t n) {
    m_count += n;
    if (m_count > UINT32_MAX) m_rc = Report(m_helper->Log(), VM_E_INVALID);  // files fit 32 bits
  }
  VmXMLHelper* m_helper;
  OFStream* m_stream;
  XMLEncode m_encoding;
  uint64_t m_count = 0;
  uint32_t m_rc = VM_OK;
};

// The emit state of step 6 and 7.
struct EmitState {
  bool text = false;
  VmXMLNode* oneLine = nullptr;
  bool Plain() const { return !text && !oneLine; }
};

void EndTag(XmlOut& out, VmXMLNode* element) {
  out.Text("</", 2);
  out.Name(element->GetName());
  out.Text(">", 1);
}

void StartTag(XmlOut& out, VmXMLNode* element, bool empty) {
  out.Text("<", 1);
  out.Name(element->GetName());
  for (VmXMLAttrib* a = element->GetAttrib(); a; a = a->GetNext()) {
    out.Text(" ", 1);
    out.Name(a->GetName());
    out.Text("=\"", 2);
    out.Escaped(a->GetValue(), true);
    out.Text("\"", 1);
  }
  if (empty)
    out.Text("/>", 2);
  else
    out.Text(">", 1);
}

}  // namespace

uint32_t VmXMLHelper::EncodedCalcSize(XMLEncode encoding, const char* text, uint32_t length) {
  if (!text) return 0;
  if (encoding == XMLEncode::utf16) return 2 * UTF8ToUTF16(text, length, nullptr, 0, false);
  if (encoding == XMLEncode::plain || encoding == XMLEncode::utf8) return length;
  return 0;
}

uint32_t VmXMLHelper::EncodedWrite(XMLEncode encoding, OFStream* stream, const char* text,
                                   uint32_t length) {
  if (!text || !stream) return Report(m_log, VM_E_INVALID);
  if (encoding == XMLEncode::plain || encoding == XMLEncode::utf8) {
    if (length == 0) return VM_OK;
    return stream->Write(text, length);
  }
  if (encoding != XMLEncode::utf16) return Report(m_log, VM_E_INVALID);
  const uint32_t units = UTF8ToUTF16(text, length, nullptr, 0, false);
  if (units == 0) return VM_OK;
  auto* wide = static_cast<char16_t*>(m_mem->Malloc(uint64_t{units} * 2));
  if (!wide) return Report(m_log, VM_E_NO_MEMORY);
  UTF8ToUTF16(text, length, wide, units, false);
  // Little-endian whatever the machine: each unit low byte first.
  auto* bytes = reinterpret_cast<uint8_t*>(wide);
  for (uint32_t i = 0; i < units; ++i) {
    const char16_t u = wide[i];
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  const uint32_t rc = stream->Write(bytes, units * 2);
  m_mem->Free(wide);
  return rc;
}

uint32_t VmXMLHelper::CalcXMLFileSize(VmXMLDoc* doc, uint32_t tabSize, XMLEncode encoding,
                                      XMLStandalone standalone, uint32_t* size) {
  return ProcessDoc(nullptr, size, doc, tabSize, encoding, standalone);
}

uint32_t VmXMLHelper::WriteToFile(OMVL::IFile* file, uint32_t size, VmXMLDoc* doc, uint32_t tabSize,
                                  XMLEncode encoding, XMLStandalone standalone) {
  uint32_t local = size;
  return ProcessDoc(file, &local, doc, tabSize, encoding, standalone);
}

uint32_t VmXMLHelper::ProcessDoc(OMVL::IFile* file, uint32_t* size, VmXMLDoc* doc, uint32_t tabSize,
                                 XMLEncode encoding, XMLStandalone standalone) {
  uint32_t local = 0;
  if (!size) size = &local;
  if (!file) *size = 0;
  VmNodeStack stack(m_log, m_mem);
  VmNodeQueue queue(m_log, m_mem);
  OFStream stream(m_log, m_mem);
  if (file) {
    if (const uint32_t rc = stream.Init(file, 0, *size, 256)) return Report(m_log, rc);
  }
  XmlOut out(this, file ? &stream : nullptr, encoding);

  const EncodingRow& row = a_Encodings[XML_ENCODE(encoding)];
  out.Raw(row.mark, row.markLength);
  out.Text("<?xml version=\"1.0\"");
  if (XML_ENCODE(encoding) != 0 && encoding != XMLEncode::plain) {
    out.Text(" encoding=\"");
    out.Text(row.name);
    out.Text("\"");
  }
  if (const uint32_t sa = XML_SA(standalone); sa != 0) {
    out.Text(" standalone=\"");
    out.Text(a_Standalone[sa].text);
    out.Text("\"");
  }
  out.Text("?>");

  // Document order with depths, without recursion.
  VmXMLNode* current = doc ? doc->GetRoot() : nullptr;
  uint32_t level = 0;
  while (current) {
    if (const uint32_t rc = queue.Push(current, level)) return Report(m_log, rc);
    if (const uint32_t rc = stack.Push(current, level)) return Report(m_log, rc);
    if (VmXMLNode* child = current->GetChild()) {
      current = child;
      ++level;
      continue;
    }
    current = nullptr;
    while (!stack.IsEmpty() && !current) {
      level = stack.LookUpLevel();
      current = stack.Pop()->GetNext();
    }
  }

  EmitState state;
  while (!queue.IsEmpty() && !out.Status()) {
    const uint32_t j = queue.LookUpLevel();
    VmXMLNode* n = queue.Pop();
    const auto type = n->GetType();
    if (type == VmNodeType::comment) {
      state.text = false;
      out.Text("\r\n", 2);
      out.Blanks(j * tabSize);
      out.Text("<!-- ", 5);
      out.Comment(n->GetData());
      out.Text(" -->", 4);
      continue;
    }
    if (type == VmNodeType::text) {
      state.text = true;
      out.Escaped(n->GetData(), false);
      continue;
    }
    if (type != VmNodeType::element) continue;
    if (state.Plain()) out.Text("\r\n", 2);
    while (!stack.IsEmpty() && stack.LookUpLevel() >= j) {
      const uint32_t l = stack.LookUpLevel();
      VmXMLNode* e = stack.Pop();
      if (state.Plain()) out.Blanks(l * tabSize);
      if (e == state.oneLine) out.Text("\r\n", 2);
      state.text = false;
      EndTag(out, e);
      if (e == state.oneLine) state.oneLine = nullptr;
      if (!state.oneLine) out.Text("\r\n", 2);
    }
    if (state.Plain()) out.Blanks(j * tabSize);
    state.text = false;
    const bool empty = queue.IsEmpty() || queue.LookUpLevel() <= j;
    if (!empty) {
      if (const uint32_t rc = stack.Push(n, j)) return Report(m_log, rc);
      if (!state.oneLine && (n->GetFlags() & kXmlInline)) state.oneLine = n;
    }
    StartTag(out, n, empty);
  }
  while (!stack.IsEmpty() && !out.Status()) {
    const uint32_t l = stack.LookUpLevel();
    VmXMLNode* e = stack.Pop();
    if (e == state.oneLine || state.Plain()) out.Text("\r\n", 2);
    if (state.Plain()) out.Blanks(l * tabSize);
    if (e == state.oneLine) state.oneLine = nullptr;
    state.text = false;
    EndTag(out, e);
  }

  if (const uint32_t rc = out.Status()) return Report(m_log, rc);
  if (file) {
    if (const uint32_t rc = stream.Flush()) return Report(m_log, rc);
  } else {
    *size = static_cast<uint32_t>(out.Count());
  }
  return VM_OK;
}

}  // namespace VM
