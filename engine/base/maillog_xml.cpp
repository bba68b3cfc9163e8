// SPDX-License-Identifier: GPL-2.0-or-later
// The XML pieces of the mail log: escaping, tags and parameter lines.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/maillog.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace Logger {

// Turns text into escaped XML and writes it as indented tags and one-line params. m_depth ties the
// parts together: the start methods raise it, endTag lowers it, and indent takes the number of
// tabs from it, so starts and ends must stay paired. The param methods share ParamHead for the
// opening part of the line and add the value and its description themselves. Text passes through
// xmlchardata, which replaces the four characters & < > and the double quote and treats null as
// empty.
xmlchardata::xmlchardata(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += *p;
        break;
    }
  }
  // The buffer comes from malloc because the destructor releases it with free; m_text is null when
  // the allocation fails.
  m_text = static_cast<char*>(std::malloc(out.size() + 1));
  if (m_text) std::memcpy(m_text, out.c_str(), out.size() + 1);
}

xmlchardata::~xmlchardata() { std::free(m_text); }

namespace {

std::string Esc(const char* text) { return xmlchardata(text).get(); }

// Names and descriptions come from our own tables; they are escaped too,
// so that a text with a quote or an ampersand cannot break the file.
std::string ParamHead(const char* name, uint32_t number, const char* type) {
  // The text ends inside the open value attribute, so the caller must add an escaped value and the
  // closing quote. The type goes in unescaped; callers pass fixed words.
  return "<param name=\"" + Esc(name) + "\" description=\"" + Esc(getActParamComment(number)) +
         "\" type=\"" + type + "\" value=\"";
}

}  // namespace

void CMailLoggerImpl::indent() {
  const uint32_t tabs = m_depth < kMaxDepth ? m_depth : kMaxDepth;
  write(std::string(tabs, '\t'));
}

void CMailLoggerImpl::startTag(const char* name) {
  if (m_depth < kMaxDepth) {
    indent();
    write(std::string("<") + name + ">\n");
    m_names[m_depth] = name;
  }
  // Depth is counted even when the tag was too deep to write, so that the matching endTag undoes
  // this step and not that of an outer element.
  ++m_depth;
}

void CMailLoggerImpl::startTagWithAttributes(const char* name) {
  if (m_depth < kMaxDepth) {
    indent();
    write(std::string("<") + name + " ");
    m_names[m_depth] = name;
  }
  ++m_depth;
}

void CMailLoggerImpl::endTag() {
  if (m_depth == 0) return;
  // Lowered before indenting, so the closing tag lines up with its opening tag and m_names gives
  // the name stored there.
  --m_depth;
  // Elements beyond the stack were never written, so they are not closed.
  if (m_depth >= kMaxDepth) return;
  indent();
  write(std::string("</") + m_names[m_depth] + ">\n");
}

void CMailLoggerImpl::paramString(const char* name, uint32_t number, const char* value,
                                  const char* valueDescription) {
  indent();
  // Without a separate description the value itself is repeated as the description.
  write(ParamHead(name, number, "string") + Esc(value) + "\" valuedescription=\"" +
        Esc(valueDescription ? valueDescription : value) + "\"/>\n");
}

void CMailLoggerImpl::paramInt(const char* name, uint32_t number, int32_t value,
                               const char* valueDescription) {
  const std::string decimal = std::to_string(value);
  indent();
  write(ParamHead(name, number, "int") + decimal + "\"  valuedescription=\"" +
        (valueDescription ? Esc(valueDescription) : decimal) + "\"/>\n");
}

void CMailLoggerImpl::paramInt64(const char* name, uint32_t number, uint64_t value,
                                 const char* valueDescription) {
  // The value is unsigned, so one above the signed 64-bit range is still written as a positive
  // number, though the type reads "int".
  const std::string decimal = std::to_string(value);
  indent();
  write(ParamHead(name, number, "int") + decimal + "\" valuedescription=\"" +
        (valueDescription ? Esc(valueDescription) : decimal) + "\"/>\n");
}

void CMailLoggerImpl::paramBool(const char* name, uint32_t number, bool value,
                                const char* valueDescription) {
  const char* text = value ? "true" : "false";
  indent();
  write(ParamHead(name, number, "boolean") + text + "\" valuedescription=\"" +
        Esc(valueDescription ? valueDescription : text) + "\"/>\n");
}

void CMailLoggerImpl::codeElement(const char* name, JRV_STATUS code) {
  startTagWithAttributes(name);
  char head[32];
  // At most 17 characters and a terminator: code="0x takes 8, the digits up to 8, and the last
  // quote 1.
  std::snprintf(head, sizeof(head), "code=\"0x%x\"", code);
  write(std::string(head) + " description=\"" + Esc(MailErrorDescription(code)) + "\">\n");
  endTag();
}

const char* MailErrorDescription(JRV_STATUS code) {
  if (code == 0) return "";
  // A code with neither family bit is looked up as a member of JRV_E_FAMILY, so 5 becomes
  // JRV_E_FAMILY | 5; a code that already carries one is left alone.
  if (!(code & JRV_E_FAMILY) && !(code & JRV_E_ARCHIVE_FAMILY)) code |= JRV_E_FAMILY;
  return getErrorDescription(code);
}

}  // namespace Logger
