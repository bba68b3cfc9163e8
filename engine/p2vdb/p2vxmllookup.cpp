// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2vdb/p2vxmllookup.h"

#include <libxml/xmlstring.h>

namespace {

// The cast only changes the character type to the unsigned one libxml2 uses; the bytes stay the
// same.
bool SameName(const xmlChar* have, const char* want) {
  return have != nullptr && xmlStrcasecmp(have, reinterpret_cast<const xmlChar*>(want)) == 0;
}

}  // namespace

xmlNode* LookupXmlNodeByName(const xmlNode* element, const char* name, uint32_t depth) {
  if (element == nullptr || name == nullptr) return nullptr;
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    // Text, comments and other nodes sit in the same child list as elements.
    if (child->type != XML_ELEMENT_NODE) continue;
    if (SameName(child->name, name)) return child;
    if (depth > 0) {
      // Depth 1 reaches grandchildren. A match below an earlier child wins over a later direct
      // child.
      if (xmlNode* found = LookupXmlNodeByName(child, name, depth - 1)) return found;
    }
  }
  return nullptr;
}

xmlAttr* LookupXmlPropertyByName(const xmlNode* element, const char* name) {
  if (element == nullptr || name == nullptr) return nullptr;
  // Attributes form their own list, apart from the children.
  for (xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next)
    if (SameName(attr->name, name)) return attr;
  return nullptr;
}
