// SPDX-License-Identifier: GPL-2.0-or-later
// The checker's messages: with -x each one is an XML property list of its
// own ("fsck_msg_type", "fsck_msg_string", "parameters"), small enough for
// the engine's 1,024-byte reader; without -x the texts as plain lines.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vxfsck {

// The engine reads a document of at most 1,023 bytes from "<plist " on;
// ours stay below this.
inline constexpr size_t kMaxDocument = 1000;

enum class MsgType { Verify, Progress, Information, Error, Fail, Success };

struct Param {
  bool number = false;
  int64_t value = 0;
  std::string text;
  static Param Text(std::string t) { return {false, 0, std::move(t)}; }
  static Param Number(int64_t v) { return {true, v, {}}; }
};

const char* TypeName(MsgType type);

// The document for one message, from the XML declaration to "</plist>\n".
// Texts are made valid UTF-8 and XML; when the part from "<plist" on would
// exceed kMaxDocument, the longest texts are shortened (ending in "...").
std::string PlistDocument(MsgType type, const std::string& format,
                          const std::vector<Param>& params);

// The format with "%N$@" replaced by parameter N, each at its first place.
std::string FormatText(const std::string& format, const std::vector<Param>& params);

class Reporter {
 public:
  Reporter(FILE* out, bool xml) : m_out(out), m_xml(xml) {}
  void Message(MsgType type, const std::string& format, const std::vector<Param>& params = {});
  // A percentage; repeated values are not sent again.
  void Progress(int percent);

 private:
  FILE* m_out;
  bool m_xml;
  int m_lastPercent = -1;
};

}  // namespace vxfsck
