// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/fsckhfs/fsckmessages.h"

#include <algorithm>

namespace vxfsck {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // Neither are U+FFFE and U+FFFF in XML.
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  return n;
}

// Valid UTF-8 that XML 1.0 can carry: other bytes and control characters
// become '?'.
std::string CleanText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Length(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      out += '?';
      ++i;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Cuts clean UTF-8 to at most max bytes at a character boundary and marks
// the cut.
std::string Shorten(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max > 3 ? max - 3 : 0;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end) + "...";
}

std::string Body(MsgType type, const std::string& format, const std::vector<Param>& params) {
  std::string d = "<plist version=\"1.0\">\n<dict>\n";
  d += "\t<key>fsck_msg_type</key>\n\t<string>" + std::string(TypeName(type)) + "</string>\n";
  d += "\t<key>fsck_msg_string</key>\n\t<string>" + Escape(format) + "</string>\n";
  d += "\t<key>parameters</key>\n\t<array>\n";
  for (const Param& p : params) {
    if (p.number)
      d += "\t\t<integer>" + std::to_string(p.value) + "</integer>\n";
    else
      d += "\t\t<string>" + Escape(p.text) + "</string>\n";
  }
  d += "\t</array>\n</dict>\n</plist>\n";
  return d;
}

}  // namespace

const char* TypeName(MsgType type) {
  switch (type) {
    case MsgType::Verify:
      return "VERIFY";
    case MsgType::Progress:
      return "PROGRESS";
    case MsgType::Information:
      return "INFORMATION";
    case MsgType::Error:
      return "ERROR";
    case MsgType::Fail:
      return "FAIL";
    case MsgType::Success:
      return "SUCCESS";
  }
  return "INFORMATION";
}

std::string PlistDocument(MsgType type, const std::string& format,
                          const std::vector<Param>& given) {
  std::vector<Param> params = given;
  for (Param& p : params) p.text = CleanText(p.text);
  const std::string cleanFormat = Shorten(CleanText(format), kMaxDocument / 4);
  std::string body = Body(type, cleanFormat, params);
  while (body.size() > kMaxDocument) {
    auto longest = std::max_element(
        params.begin(), params.end(),
        [](const Param& a, const Param& b) { return a.text.size() < b.text.size(); });
    if (longest == params.end() || longest->text.size() <= 3) break;
    // Cut in proportion to what the text takes escaped, so that texts full
    // of entities keep their share.
    const size_t excess = body.size() - kMaxDocument;
    const size_t escaped = Escape(longest->text).size();
    const size_t keep = escaped > excess ? longest->text.size() * (escaped - excess) / escaped : 0;
    longest->text = Shorten(longest->text, std::min(keep, longest->text.size() - 1));
    body = Body(type, cleanFormat, params);
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
         body;
}

std::string FormatText(const std::string& format, const std::vector<Param>& params) {
  // Each placeholder is found in the format itself, so a parameter's own
  // text is never taken for one.
  std::vector<std::pair<size_t, size_t>> places;  // (position in format, parameter)
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string ph = "%" + std::to_string(i + 1) + "$@";
    const size_t at = format.find(ph);
    if (at != std::string::npos) places.emplace_back(at, i);
  }
  std::sort(places.begin(), places.end());
  std::string out;
  size_t from = 0;
  for (const auto& [at, i] : places) {
    out.append(format, from, at - from);
    out += params[i].number ? std::to_string(params[i].value) : params[i].text;
    from = at + std::to_string(i + 1).size() + 3;
  }
  out.append(format, from, std::string::npos);
  return out;
}

void Reporter::Message(MsgType type, const std::string& format, const std::vector<Param>& params) {
  if (m_xml)
    std::fputs(PlistDocument(type, format, params).c_str(), m_out);
  else if (type != MsgType::Progress)
    std::fprintf(m_out, "%s\n", FormatText(format, params).c_str());
  // The reader shows progress as it comes: nothing waits in our buffer.
  std::fflush(m_out);
}

void Reporter::Progress(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (percent == m_lastPercent) return;
  m_lastPercent = percent;
  Message(MsgType::Progress, "%1$@ percent checked", {Param::Number(percent)});
}

}  // namespace vxfsck
