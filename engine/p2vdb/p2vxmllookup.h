// SPDX-License-Identifier: GPL-2.0-or-later
// The two look-ups the database reader finds its elements and attributes
// with. Names match without regard to ASCII case: the database file was
// always written by hand and its authors spelled names as they liked.
#pragma once
#include <cstdint>

#include <libxml/tree.h>

// The first child element of `element` named `name`; with depth > 0 each
// child that does not match is searched in turn, depth first, before the
// next child. Null when none matches or either argument is null.
xmlNode* LookupXmlNodeByName(const xmlNode* element, const char* name, uint32_t depth);
// The first attribute of `element` named `name`, or null.
xmlAttr* LookupXmlPropertyByName(const xmlNode* element, const char* name);
