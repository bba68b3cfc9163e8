// SPDX-License-Identifier: GPL-2.0-or-later
// The library's own small XML tree: elements, comments and text with
// attributes, built top-down by the XML writers and walked by the
// serializer. It only grows; nothing parses XML into it. A document is
// made by VmXMLHelper::CreateXML and ends with its last Release.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/VM/src/base/vmbase.h"

namespace VM {

enum class VmNodeType : uint32_t { element = 1, comment = 2, text = 3 };

// Bit 0 of a node's flags: write everything inside the element on the line
// of its start tag.
inline constexpr uint32_t kXmlInline = 1;

class VmXMLAttrib {
 public:
  virtual const char* GetName() = 0;
  virtual const char* GetValue() = 0;
  virtual VmXMLAttrib* GetNext() = 0;

 protected:
  ~VmXMLAttrib() = default;
};

class VmXMLNode {
 public:
  virtual VmNodeType GetType() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetData() = 0;
  virtual VmXMLNode* GetChild() = 0;
  virtual VmXMLNode* GetNext() = 0;
  virtual VmXMLAttrib* GetAttrib() = 0;
  // Appends a child; `out` (may be null) receives it. Texts are copied.
  virtual uint32_t AddNode(VmNodeType type, const char* name, const char* data,
                           VmXMLNode** out) = 0;
  // Appends an attribute after the existing ones (duplicates kept).
  virtual uint32_t AddAttrib(const char* name, const char* value) = 0;
  virtual uint32_t GetFlags() = 0;
  virtual void SetFlags(uint32_t flags) = 0;

 protected:
  ~VmXMLNode() = default;  // nodes end only with their document
};

class VmXMLDoc {
 public:
  virtual uint32_t AddRef() = 0;
  virtual void Release() = 0;
  virtual VmXMLNode* GetRoot() = 0;
  virtual uint32_t AddRoot(VmNodeType type, const char* name, const char* data,
                           VmXMLNode** out) = 0;

 protected:
  ~VmXMLDoc() = default;
};

// The output encodings: 0 none (nothing can be written), 1 the stored bytes
// without a mark or an encoding name, 2 UTF-8 with its mark, 3 UTF-16
// little-endian with its mark.
enum class XMLEncode : uint32_t { none = 0, plain = 1, utf8 = 2, utf16 = 3 };
// The declaration's "standalone" attribute: 0 none, 1 "yes", 2 "no".
enum class XMLStandalone : uint32_t { none = 0, yes = 1, no = 2 };

class OFStream;

class VmXMLHelper : public LogBased {
 public:
  using LogBased::LogBased;

  // The size pass: the bytes the write pass would write (`size` may be
  // null).
  uint32_t CalcXMLFileSize(VmXMLDoc* doc, uint32_t tabSize, XMLEncode encoding,
                           XMLStandalone standalone, uint32_t* size);
  // The write pass into `file` over [0, size); a null file only measures.
  uint32_t WriteToFile(OMVL::IFile* file, uint32_t size, VmXMLDoc* doc, uint32_t tabSize,
                       XMLEncode encoding, XMLStandalone standalone);
  // Both passes: measures when `file` is null, else writes.
  uint32_t ProcessDoc(OMVL::IFile* file, uint32_t* size, VmXMLDoc* doc, uint32_t tabSize,
                      XMLEncode encoding, XMLStandalone standalone);
  // One piece of text in the encoding, and what it measures.
  uint32_t EncodedWrite(XMLEncode encoding, OFStream* stream, const char* text, uint32_t length);
  uint32_t EncodedCalcSize(XMLEncode encoding, const char* text, uint32_t length);

  // A new empty document with one reference.
  uint32_t CreateXML(VmXMLDoc** out);
  // `node` or a sibling after it: the first element named `name`.
  static VmXMLNode* FindElementByName(VmXMLNode* node, const char* name);
  static VmXMLAttrib* FindAttribByName(VmXMLNode* node, const char* name);
};

}  // namespace VM
