// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_hvconfig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/guarded.h"
#include "engine/base/logfile.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"
#include "unitext/unitext.h"

namespace VD_ArcSuppHv {
namespace {

// Turns a record's stored configuration text into a file the host can import. The text is held in
// one malloc'd buffer, and each edit swaps that buffer for a newly built one, so later edits see
// the results of earlier ones. The caller's path and name edits come first and stop the import
// when one fails; a fixed table of further edits follows, whose results are ignored. The final
// text is converted to UTF-16, written under the target folder and passed to the host, and the
// outcome decides whether the file stays.
constexpr size_t npos = std::string_view::npos;

// Logs the scope tag that was not found and gives the code to return, so that a caller can do both
// in one return statement.
JRV_STATUS TagMissing(CLogFile* log, const char* tag) {
  LogPrint(log, "!!!Error: Can't find tag '%s' ... Failed (Result = 0x%x)\n", tag,
           JRV_E_HV_CONFIG_FORMAT);
  return JRV_E_HV_CONFIG_FORMAT;
}

JRV_STATUS StringMissing(CLogFile* log, const char* what) {
  LogPrint(log, "!!!Error: Can't find string '%s' ... Failed (Result = 0x%x)\n", what,
           JRV_E_HV_CONFIG_FORMAT);
  return JRV_E_HV_CONFIG_FORMAT;
}

// The edited text: what lies before `from`, then `insert`, then what lies
// from `to` on.
struct Edit {
  // Offsets into the old text, with `to` one past the last byte dropped. An empty `insert` makes
  // the edit a plain removal.
  size_t from = 0, to = 0;
  std::string insert;
};

// Where the edit of the occurrence at `at` goes, or the reason there is none.
JRV_STATUS PlanEdit(std::string_view s, size_t at, const char* tag, const char* text,
                    const char* replacement, bool until, CLogFile* log, Edit* edit) {
  edit->from = at;
  // With `until`, `replacement` is not inserted but marks the end of what goes. The search starts
  // behind `text`, so an end mark that overlaps the start mark is not taken, and `insert` stays
  // empty.
  if (text && until) {
    const size_t end = s.find(replacement, at + std::strlen(text));
    if (end == npos) return StringMissing(log, replacement);
    edit->to = end + std::strlen(replacement);
    return JRV_OK;
  }
  if (text) {
    edit->to = at + std::strlen(text);
    // Inserted as it stands, unlike the tag form below: a caller of the text form escapes its own
    // strings, as RequiredEdits does.
    edit->insert = replacement ? replacement : "";
    return JRV_OK;
  }
  // The search for the closing bracket starts behind the tag name, so attributes are skipped. For
  // <size>512</size> at offset 0, `open` is 5 and `close` is 9, and the edit replaces the bytes
  // from 6 up to 9.
  const size_t open = s.find('>', at + std::strlen(tag));
  const size_t close = open == npos ? npos : s.find('<', open + 1);
  // The test for npos has to come first, since `open - 1` is an index only when a bracket was
  // found. A slash just before the bracket means a self-closing element.
  if (open == npos || close == npos || s[open - 1] == '/') {
    LogPrint(log, "!!!Error: Can't replace string '%s' ... Failed (Result = 0x%x)\n", tag,
             JRV_E_HV_CONFIG_FORMAT);
    return JRV_E_HV_CONFIG_FORMAT;
  }
  edit->from = open + 1;
  edit->to = close;
  edit->insert = replacement ? VD_ArcSuppHv_XmlEscape(replacement) : "";
  return JRV_OK;
}

// Finds the occurrence, plans the edit and builds the new text in a second buffer. *buffer and
// *length change only after everything has succeeded, so after a failure the caller still holds
// the old text.
JRV_STATUS Replace(const char* tag, const char* text, const char* replacement, char** buffer,
                   uint32_t* length, CLogFile* log, const char* scopeStart, const char* scopeEnd,
                   bool until) {
  // The text ends at the first zero byte or at *length, whichever comes first, so a buffer without
  // a terminator is not read past its end.
  const std::string_view s(*buffer, strnlen(*buffer, *length));
  size_t from = 0, to = s.size();
  if (scopeStart) {
    from = s.find(scopeStart);
    if (from == npos) return TagMissing(log, scopeStart);
  }
  if (scopeEnd) {
    // Searched from the scope's start, so an end tag that stands earlier in the text is not
    // matched.
    to = s.find(scopeEnd, from);
    if (to == npos) return TagMissing(log, scopeEnd);
  }
  const char* pattern = text ? text : tag;
  const size_t at = s.find(pattern, from);
  // The whole pattern must lie before the scope's end. Only the first occurrence is looked at: if
  // it lies behind the scope, the edit fails.
  if (at == npos || at + std::strlen(pattern) > to) return StringMissing(log, pattern);
  Edit edit;
  if (JRV_STATUS rc = PlanEdit(s, at, tag, text, replacement, until, log, &edit)) return rc;
  // Head, insert, tail and one byte for the terminating zero. Replacing 512 by 0 in the 16-byte
  // text <size>512</size> gives 6 + 1 + 7 + 1 = 15.
  const size_t made = edit.from + edit.insert.size() + (s.size() - edit.to) + 1;
  // *length is a 32-bit count, so a longer result could not be reported to the caller.
  if (made > UINT32_MAX) return JRV_E_NO_MEMORY;
  char* out = static_cast<char*>(std::malloc(made));
  if (!out) {
    LogPrint(log,
             "!!!Error: Can't allocate memory for temporary data, %u Bytes ... Failed (Result = "
             "0x%x)\n",
             static_cast<uint32_t>(made), JRV_E_NO_MEMORY);
    return JRV_E_NO_MEMORY;
  }
  std::memcpy(out, s.data(), edit.from);
  std::memcpy(out + edit.from, edit.insert.data(), edit.insert.size());
  std::memcpy(out + edit.from + edit.insert.size(), s.data() + edit.to, s.size() - edit.to);
  out[made - 1] = '\0';
  // Freed only now because `s` points into the old buffer and the three copies above read from it.
  std::free(*buffer);
  *buffer = out;
  *length = static_cast<uint32_t>(made);
  return JRV_OK;
}

// A malloc'd text that the edits replace.
struct TextBuffer {
  // Edits get the address of this pointer and exchange the buffer behind it, so the destructor
  // frees whichever buffer came last. Null before the text is loaded, which free accepts.
  char* data = nullptr;
  uint32_t length = 0;  // the terminating zero included
  ~TextBuffer() { std::free(data); }
};

// The conversion works in place on a NUL-terminated char array, so it is given a copy and the
// caller's path stays as it was.
std::string Backslashed(const std::string& path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  EnginePaths::ConvertSlashes(copy.data(), false);
  return copy.data();
}

// The record's configuration text, NUL-terminated.
JRV_STATUS CopyConfigText(const VD_Arc::VDArcHv* record, TextBuffer* text, CLogFile* log) {
  const uint32_t size = record->configLength;
  if (size == 0) {
    LogPrint(log,
             "!!!Error: Config file data is absent inside index file ... Failed (Result = 0x%x)\n",
             JRV_E_INVALID_ARCHIVE);
    return JRV_E_INVALID_ARCHIVE;
  }
  text->data = static_cast<char*>(std::malloc(size_t{size} + 1));
  if (!text->data) {
    LogPrint(log,
             "!!!Error: Can't allocate memory for config file data, %u Bytes ... Failed (Result = "
             "0x%x)\n",
             size + 1, JRV_E_NO_MEMORY);
    return JRV_E_NO_MEMORY;
  }
  // The configuration text lies behind the fixed part and the drive paths. Both lengths are taken
  // from the record, so the record must have passed the soundness check in
  // VD_ArcSuppHv_ImportConfigFile first.
  const uint8_t* at = reinterpret_cast<const uint8_t*>(record) + VD_Arc::kVDArcHvFixedSize +
                      record->drivePathsLength;
  std::memcpy(text->data, at, size);
  text->data[size] = '\0';
  text->length = size + 1;
  return JRV_OK;
}

// The caller's edits: every disk path, then the machine's name. Each must
// be made.
JRV_STATUS RequiredEdits(const HvImportTarget& target, TextBuffer* text, CLogFile* log) {
  // Paths without a partner in the other list are left alone: three to find and two to replace
  // make two edits.
  const size_t pairs = std::min(target.find.size(), target.replace.size());
  for (size_t i = 0; i < pairs; ++i) {
    // The stored text holds its paths in escaped form, so the path must be escaped to match: a
    // folder R&D is looked for as R&amp;D. The new path is escaped as well, because the text form
    // inserts it unchanged.
    const std::string find = VD_ArcSuppHv_XmlEscape(target.find[i]);
    const std::string replace = VD_ArcSuppHv_XmlEscape(Backslashed(target.replace[i]));
    if (JRV_STATUS rc =
            VD_ArcSuppHv_XmlReplaceString(nullptr, find.c_str(), replace.c_str(), &text->data,
                                          &text->length, log, nullptr, nullptr, false))
      return rc;
  }
  // The name goes in unescaped because the tag form escapes it. The scope keeps the edit to the
  // properties section, whatever name elements stand elsewhere.
  return VD_ArcSuppHv_XmlReplaceString("<name", nullptr, target.machineName.c_str(), &text->data,
                                       &text->length, log, "<properties>", "</properties>", false);
}

// The edits a configuration may not need: each is made where it can be.
void OptionalEdits(const HvImportTarget& target, TextBuffer* text) {
  // The separator is added before the conversion, so both data roots end in one.
  const std::string root = Backslashed(target.dataRoot + "\\");
  struct Step {
    const char* tag;
    const char* text;
    const char* replacement;
    const char* scopeStart;
    const char* scopeEnd;
    bool until;
  };
  // A row with a tag replaces an element's content, and a null replacement empties it. The
  // savedstate row uses the text form with `until`, which removes the element together with its
  // two tags.
  const Step steps[] = {
      {"<slp_data_root", nullptr, root.c_str(), "<global_settings>", "</global_settings>", false},
      {"<data_root", nullptr, root.c_str(), "<snapshots>", "</snapshots>", false},
      {"<size", nullptr, "0", "<snapshots>", "</snapshots>", false},
      {"<parent_instance_id", nullptr, nullptr, "<properties>", "</properties>", false},
      {nullptr, "<savedstate>", "</savedstate>", nullptr, nullptr, true},
      {"<disk_merge_pending", nullptr, "False", "<global_settings>", "</global_settings>", false},
  };
  // No log is passed and the result is dropped, since a missing element is no error here. A failed
  // edit leaves the text as it was for the next row.
  for (const Step& s : steps)
    static_cast<void>(VD_ArcSuppHv_XmlReplaceString(s.tag, s.text, s.replacement, &text->data,
                                                    &text->length, nullptr, s.scopeStart,
                                                    s.scopeEnd, s.until));
}

// The text as little-endian UTF-16 bytes.
JRV_STATUS Utf16Bytes(const TextBuffer& text, std::vector<uint8_t>* out, CLogFile* log) {
  // One unit per byte is enough room: a UTF-8 sequence never has more UTF-16 units than bytes.
  // Four bytes, for example, become at most two units.
  std::vector<char16_t> units(text.length, 0);
  const int n = utf8stoutf16s(units.data(), text.data, text.length);
  if (n < 0) {
    LogPrint(log, "!!!Error: Can't convert data buffer to UTF-16 ... Failed (Result = 0x%x)\n",
             JRV_E_INTERNAL);
    return JRV_E_INTERNAL;
  }
  out->assign(size_t(n) * 2, 0);
  // Stored unit by unit through le::put, so the byte order of the file does not depend on the
  // machine this runs on.
  for (int i = 0; i < n; ++i) le::put(out->data() + 2 * i, static_cast<uint16_t>(units[i]));
  return JRV_OK;
}

// The configuration file written anew; false when it was not created.
JRV_STATUS WriteConfigFile(CNAFile* file, const std::string& path,
                           const std::vector<uint8_t>& bytes, bool* created, CLogFile* log) {
  *created = false;
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) !=
      0) {
    LogPrint(log, "!!!Error: Create config file '%s' ... Failed (Result = 0x%x)\n", path.c_str(),
             JRV_E_FILE_IO);
    return JRV_E_FILE_IO;
  }
  *created = true;
  JRV_STATUS rc = JRV_OK;
  // A failed write does not return at once: the file must still be closed, and `created` stays
  // true so that Import deletes what was written.
  if (!bytes.empty() && file->WriteFile(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) {
    LogPrint(log, "!!!Error: Write config file '%s' ... Failed (Result = 0x%x)\n", path.c_str(),
             JRV_E_WRITE_FILE);
    rc = JRV_E_WRITE_FILE;
  }
  file->CloseFile();
  return rc;
}

// The path is worked out before anything is allocated or logged, so an unusable name or folder
// ends the import early.
JRV_STATUS Import(const VD_Arc::VDArcHv* record, const HvImportTarget& target, CLogFile* log) {
  std::string path;
  if (JRV_STATUS rc = VD_ArcSuppHv_ConfigFilePath(target.folder, target.machineName, &path))
    return rc;
  TextBuffer text;
  if (JRV_STATUS rc = CopyConfigText(record, &text, log)) return rc;
  // The length without the terminating zero, which belongs to the buffer but not to the text.
  VD_ArcSuppHv_PutConfigFileToLog(log, "original", text.data, text.length - 1);
  if (JRV_STATUS rc = RequiredEdits(target, &text, log)) return rc;
  OptionalEdits(target, &text);
  VD_ArcSuppHv_PutConfigFileToLog(log, "fixed", text.data, text.length - 1);
  std::vector<uint8_t> bytes;
  if (JRV_STATUS rc = Utf16Bytes(text, &bytes, log)) return rc;
  // WriteFile takes a 32-bit count, and the UTF-16 form can be twice as long as the text.
  if (bytes.size() > UINT32_MAX) return JRV_E_NO_MEMORY;
  std::unique_ptr<CNAFile> file(CreateArcFile());
  if (!file) return JRV_E_NO_MEMORY;
  bool created = false;
  JRV_STATUS rc = WriteConfigFile(file.get(), path, bytes, &created, log);
  if (rc == JRV_OK) {
    // The file is closed by now, as WriteConfigFile closes it before returning, so the host can
    // open it by its path.
    rc = VD_ArcSuppHv_ImportMachine(path.c_str());
    if (rc != JRV_OK) {
      // Kept, so that the file the host refused can be looked at.
      LogPrint(log, "!!!Error: Import virtual machine from file '%s' ... Failed (Result = 0x%x)\n",
               path.c_str(), rc);
      return rc;
    }
  }
  // Reached after a successful import and after a failed write. If the file could not be created
  // there is nothing of this import to delete, and a file already at that path is left alone.
  if (created) file->DeleteFile(path.c_str());
  return rc;
}

}  // namespace

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again.
// Text that is already escaped would be: &lt; becomes &amp;lt;.
std::string VD_ArcSuppHv_XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

JRV_STATUS VD_ArcSuppHv_XmlReplaceString(const char* tag, const char* text, const char* replacement,
                                         char** buffer, uint32_t* length, CLogFile* log,
                                         const char* scopeStart, const char* scopeEnd, bool until) {
  if (!buffer || !*buffer || !length || *length == 0) return JRV_E_BAD_PARAMETER;
  const char* pattern = text ? text : tag;
  // An empty pattern would match at the scope's start and edit an arbitrary place.
  if (!pattern || !*pattern) return JRV_E_BAD_PARAMETER;
  // `until` needs both ends of the stretch to remove, and an empty end mark would match at once.
  if (until && (!text || !replacement || !*replacement)) return JRV_E_BAD_PARAMETER;
  // The guard turns exceptions, such as a failed allocation while escaping, into status codes.
  // They can arise only before *buffer is exchanged.
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    return Replace(tag, text, replacement, buffer, length, log, scopeStart, scopeEnd, until);
  });
}

void VD_ArcSuppHv_PutConfigFileToLog(CLogFile* log, const char* label, const char* text,
                                     uint32_t length) {
  if (!log) return;
  LogPrint(log, "\nConfig file data (%s):\n", label ? label : "");
  LogPrint(log, "============================\n");
  // The raw text is flushed piece by piece as it is printed.
  if (text) LogPrintRaw(log, text, length);
  LogPrint(log, "\n============================\n\n");
}

JRV_STATUS VD_ArcSuppHv_ConfigFilePath(const std::string& folder, const std::string& machineName,
                                       std::string* path) {
  // A folder that fills the whole array is refused, so the copy below always leaves a zero byte
  // behind it.
  if (!path || folder.empty() || folder.size() >= VD_ArcSupp::kVDArcPathBytes)
    return JRV_E_BAD_PARAMETER;
  char buffer[VD_ArcSupp::kVDArcPathBytes] = {};
  std::memcpy(buffer, folder.c_str(), folder.size());
  // The parts are joined in this order onto the same buffer, and the first one that is refused
  // ends the call with *path unchanged.
  for (const char* part : {machineName.c_str(), "Virtual Machines", "vmcfgtmp.xml"})
    if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_FormatPath(buffer, part, true,
                                                          VD_ArcSupp::kVDArcIndexFile, 0, 0))
      return rc;
  *path = buffer;
  return JRV_OK;
}

JRV_STATUS VD_ArcSuppHv_ImportConfigFile(const VD_Arc::VDArcHv* record,
                                         const HvImportTarget& target, CLogFile* log) {
  if (!record) return JRV_E_BAD_PARAMETER;
  // Must come before Import, which trusts the lengths inside the record to find and copy the
  // configuration text.
  if (!VD_Arc::VD_ArcHv_IsVDArcHvSound(reinterpret_cast<const uint8_t*>(record), record->length))
    return JRV_E_INVALID_ARCHIVE;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL,
                 [&]() -> JRV_STATUS { return Import(record, target, log); });
}

}  // namespace VD_ArcSuppHv
