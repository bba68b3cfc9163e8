// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/hfsplist.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Turns an XML property list into a tree of PlistValue objects and writes simple values back as
// text. ParsePropertyList has libxml2 build the document and gives its single value to ParseValue,
// which recurses directly for arrays and through ParseDict for dictionaries. A bad element ends
// the whole parse with false, and the caller's root is assigned only after everything was read.
// The tree holds copies of the texts, so it outlives the document.
constexpr int kMaxDepth = 32;

const char* Name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

std::string Content(const xmlNode* n) {
  // libxml2 returns an allocated copy that has to be freed here; a null result becomes an empty
  // string.
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// Steps over the whitespace and comments that libxml2 keeps as sibling nodes. It returns n itself
// when n is an element, so callers pass c->next to advance.
const xmlNode* NextElement(const xmlNode* n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

bool ParseValue(const xmlNode* n, int depth, PlistValue* out);

// Children must alternate between key and value. Repeated keys are all kept in order, and Find
// returns the first of them.
bool ParseDict(const xmlNode* n, int depth, PlistValue* out) {
  out->kind = PlistValue::Dict;
  for (const xmlNode* c = NextElement(n->children); c; c = NextElement(c->next)) {
    if (std::strcmp(Name(c), "key") != 0) return false;
    const xmlNode* v = NextElement(c->next);
    if (!v) return false;
    PlistValue value;
    if (!ParseValue(v, depth + 1, &value)) return false;
    out->entries.push_back(PlistEntry{Content(c), std::move(value)});
    // Moves from the key to its value, so that the loop's own step lands on the next key.
    c = v;
  }
  return true;
}

bool ParseValue(const xmlNode* n, int depth, PlistValue* out) {
  // The top value has depth 0, so depth 32 still passes and 33 fails; this bounds the recursion.
  if (depth > kMaxDepth) return false;
  const std::string name = Name(n);
  if (name == "dict") return ParseDict(n, depth, out);
  if (name == "array") {
    out->kind = PlistValue::Array;
    for (const xmlNode* c = NextElement(n->children); c; c = NextElement(c->next)) {
      PlistValue item;
      if (!ParseValue(c, depth + 1, &item)) return false;
      out->items.push_back(std::move(item));
    }
    return true;
  }
  if (name == "string") {
    out->kind = PlistValue::String;
    out->text = Content(n);
    return true;
  }
  if (name == "integer") {
    const std::string t = Content(n);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an older error would look like a
    // failed conversion.
    errno = 0;
    out->kind = PlistValue::Integer;
    out->integer = std::strtoll(t.c_str(), &end, 10);
    // Empty text is tested apart because end then points at the terminator too. "12x" fails on the
    // last test.
    return !t.empty() && errno == 0 && *end == '\0';
  }
  if (name == "real") {
    const std::string t = Content(n);
    char* end = nullptr;
    out->kind = PlistValue::Real;
    out->real = std::strtod(t.c_str(), &end);
    return !t.empty() && *end == '\0';
  }
  if (name == "true" || name == "false") {
    out->kind = PlistValue::Boolean;
    out->boolean = name == "true";
    return true;
  }
  return false;
}

}  // namespace

const PlistValue* PlistValue::Find(const std::string& key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

bool ParsePropertyList(const char* data, size_t size, PlistValue* root) {
  // libxml2 takes the length as an int, so a larger size would be changed by the cast below.
  if (!data || size > INT32_MAX) return false;
  // No network, no entities from outside, no noise on stderr.
  xmlDoc* doc = xmlReadMemory(data, static_cast<int>(size), "plist", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return false;
  // Freed also when a container throws for want of memory.
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
  bool ok = false;
  const xmlNode* top = xmlDocGetRootElement(doc);
  if (top && std::strcmp(Name(top), "plist") == 0) {
    const xmlNode* value = NextElement(top->children);
    PlistValue parsed;
    if (value && !NextElement(value->next) && ParseValue(value, 0, &parsed)) {
      *root = std::move(parsed);
      ok = true;
    }
  }
  return ok;
}

bool PlistValueText(const PlistValue& value, std::string* text) {
  char buf[64];
  switch (value.kind) {
    case PlistValue::String:
      *text = value.text;
      return true;
    case PlistValue::Integer:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value.integer));
      *text = buf;
      return true;
    case PlistValue::Real:
      // strtod accepts "inf" and "nan" and turns 1e999 into infinity, so a parsed real need not be
      // finite.
      if (!std::isfinite(value.real)) return false;
      std::snprintf(buf, sizeof buf, "%.15g", value.real);
      *text = buf;
      return true;
    case PlistValue::Boolean:
      *text = value.boolean ? "true" : "false";
      return true;
    case PlistValue::Dict:
      // The rule applies again to the inner value: a dictionary holding only a dictionary that
      // holds only the integer 5 gives "5".
      return value.entries.size() == 1 && PlistValueText(value.entries[0].value, text);
    case PlistValue::Array:
      break;
  }
  return false;
}
