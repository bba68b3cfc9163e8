// SPDX-License-Identifier: GPL-2.0-or-later
// Reading an adaptation action file in phases: the file's bytes (bounded),
// the document (plain, else deciphered), the device identifiers, then the
// actions of the configurations that match.
#include "engine/p2action/p2actionfile.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/logfile.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/zvrfiles.h"
#include "engine/p2action/p2actionkey.h"
#include "mirel/mirel.h"
#include "polder/cnafile.h"

namespace {

// "Can not open physical-to-virtual configuration file - '%s'."
constexpr uint32_t kMessageCannotOpen = 763;
// "Filling actions list..."
constexpr uint32_t kMessageFillingActions = 764;

// Recover from errors, never reach the network; no external subset or
// entity is loaded or substituted (neither DTDLOAD nor NOENT), and the
// parser's complaints stay off the engine's standard error.
constexpr int kParseOptions =
    XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void Trace(CLogFile* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(CLogFile* log, const char* format, ...) {
  if (log == nullptr) return;
  char line[CLogFile::kLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  LogPrint(log, "%s", line);
}

bool NameIs(const xmlChar* name, const char* want) {
  return name != nullptr && strcasecmp(reinterpret_cast<const char*>(name), want) == 0;
}

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && NameIs(node->name, name);
}

// ---- the file's bytes --------------------------------------------------

struct FileCloser {
  void operator()(CNAFile* file) const {
    file->CloseFile();
    delete file;
  }
};

// The whole file, read in cipher-sized pieces; JRV_E_READ_FILE when it is
// larger than the bound or a piece does not come in full.
JRV_STATUS ReadWhole(const char* path, std::vector<char>* bytes) {
  std::unique_ptr<CNAFile, FileCloser> file(CreateArcFile());
  if (!file) return JRV_E_NO_MEMORY;
  if (file->OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return JRV_E_FILE_IO;
  const uint64_t size = file->GetFileSize();
  if (size > kP2ActionFileMaxBytes) return JRV_E_READ_FILE;
  bytes->assign(size + 1, 0);  // the zero after the text
  for (uint64_t at = 0; at < size; at += kP2ActionCipherPiece) {
    const uint32_t piece =
        static_cast<uint32_t>(std::min<uint64_t>(kP2ActionCipherPiece, size - at));
    if (file->ReadFile(bytes->data() + at, piece) != 0) return JRV_E_READ_FILE;
  }
  bytes->pop_back();
  return JRV_OK;
}

void Decipher(std::vector<char>* bytes) {
  uint8_t key[kP2ActionKeyBytes];
  P2ActionFileKey(key);
  for (size_t at = 0; at < bytes->size(); at += kP2ActionCipherPiece) {
    const size_t piece = std::min<size_t>(kP2ActionCipherPiece, bytes->size() - at);
    P2CipherPiece(reinterpret_cast<uint8_t*>(bytes->data() + at), static_cast<uint32_t>(piece),
                  key);
  }
  std::memset(key, 0, sizeof key);
}

// The document of the bytes: plain XML, else (when allowed, and only when
// the parser made a document without a root) the deciphered bytes.
xmlDoc* ParseBytes(std::vector<char>* bytes, bool decipher) {
  const auto size = static_cast<uint32_t>(bytes->size());
  xmlDoc* doc = P2_ParseActionText(bytes->data(), size);
  if (doc == nullptr || xmlDocGetRootElement(doc) != nullptr) return doc;
  P2_FreeActionDocument(doc);
  if (!decipher) return nullptr;
  Decipher(bytes);
  doc = P2_ParseActionText(bytes->data(), size);
  if (doc != nullptr && xmlDocGetRootElement(doc) == nullptr) {
    P2_FreeActionDocument(doc);
    return nullptr;
  }
  return doc;
}

// ---- the "os" tokens ----------------------------------------------------

struct VersionName {
  const char* name;
  uint32_t type;
};
constexpr VersionName kVersionNames[] = {
    {"2k", 4},   {"xp", 5}, {"2k3", 6},    {"vista", 7}, {"vs", 7},     {"win7", 8}, {"w7", 8},
    {"win8", 9}, {"w8", 9}, {"win81", 10}, {"w81", 10},  {"win10", 11}, {"w10", 11},
};

enum class TokenVerdict { Match, NoMatch, Invalid };

TokenVerdict MatchToken(std::string token, uint32_t type, uint32_t platform, const char* whole,
                        CLogFile* log) {
  uint32_t wanted = 0;  // no platform given
  const size_t dot = token.find('.');
  if (dot != std::string::npos) {
    const std::string after = token.substr(dot + 1);
    if (after.size() > 1) {
      const std::string two = after.substr(0, 2);
      if (two == "32") {
        wanted = 1;
      } else if (two == "64") {
        wanted = 2;
      } else if (strcasecmp(two.c_str(), "ia") == 0) {
        wanted = 3;
      } else {
        Trace(log, "\n!!!Error: invalid platform format - '%s' (full text - '%s')\n", after.c_str(),
              whole);
        return TokenVerdict::Invalid;
      }
    }
    token.resize(dot);
  }
  char sign = 0;
  if (!token.empty() && (token.back() == '+' || token.back() == '-')) {
    sign = token.back();
    token.pop_back();
  }
  uint32_t version = 0;
  if (!token.empty()) {
    for (const VersionName& v : kVersionNames)
      if (strcasecmp(token.c_str(), v.name) == 0) version = v.type;
    if (version == 0) {
      Trace(log, "\n!!!Error: invalid os format - '%s' (full text - '%s')\n", token.c_str(), whole);
      return TokenVerdict::Invalid;
    }
  }
  const bool versionHolds = sign == '+'   ? type >= version
                            : sign == '-' ? type <= version
                                          : type == version;
  const bool match = wanted == 0 ? version != 0 && versionHolds
                                 : wanted == platform && (version == 0 || versionHolds);
  return match ? TokenVerdict::Match : TokenVerdict::NoMatch;
}

// ---- the records -------------------------------------------------------

const char* Text(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// "flags": hexadecimal, "0x" allowed; what does not read (or does not
// fit 32 bits) is no flag at all.
uint32_t ReadFlags(const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint64_t value = 0;
  for (; *text != 0; ++text) {
    const char c = *text;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

int32_t KindOf(const xmlNode* node) {
  for (int32_t kind = P2_ACTION_FILE_COPY; kind <= P2_ACTION_DEL_REG; ++kind)
    if (NameIs(node->name, getP2ActionDescription(kind))) return kind;
  return P2_ACTION_NONE;
}

// The record of one action element, or null for an element of another
// name.
_P2_ACTION* RecordOf(xmlNode* node) {
  const int32_t kind = KindOf(node);
  if (kind == P2_ACTION_NONE) return nullptr;
  auto* action = new (std::nothrow) _P2_ACTION{};
  if (action == nullptr) return nullptr;
  xmlAttr* a = node->properties;
  action->kind = kind;
  switch (kind) {
    case P2_ACTION_FILE_COPY:
      action->source = getXmlPropertyByName(a, "source");
      action->target = getXmlPropertyByName(a, "target");
      action->flags = ReadFlags(getXmlPropertyByName(a, "flags"));
      break;
    case P2_ACTION_FILE_RENAME:
      action->source = getXmlPropertyByName(a, "source");
      action->target = getXmlPropertyByName(a, "target");
      action->data = getXmlPropertyByName(a, "dir");
      break;
    case P2_ACTION_FILE_DELETE:
      action->source = getXmlPropertyByName(a, "source");
      break;
    default:  // the registry kinds
      action->source = getXmlPropertyByName(a, "key");
      action->target = getXmlPropertyByName(a, "value");
      action->data = getXmlPropertyByName(a, "data");
      action->regType = getRegTypeByDescription(getXmlPropertyByName(a, "type"));
      action->flags = ReadFlags(getXmlPropertyByName(a, "flags"));
      break;
  }
  return action;
}

bool HasDevice(const char* deviceId, PtrsList<char>* ids) {
  if (deviceId == nullptr) return false;
  for (auto it = ids->begin(); it.isValid(); it++)
    if (strcasecmp(deviceId, it.get()) == 0) return true;
  return false;
}

// ---- the device identifiers --------------------------------------------

// The identifier the caller gave, without trailing blanks.
std::string Trimmed(const char* id) {
  std::string text(id);
  while (!text.empty() && std::strchr(" \t\n\r", text.back()) != nullptr) text.pop_back();
  return text;
}

bool Gather(xmlNode* root, const char* deviceId, const std::string& trimmed, const char* listName,
            PtrsList<char>* optional, PtrsList<char>* ids) {
  // Every identifier points into the document or at the caller's trimmed
  // copy; the list never frees them.
  ids->setNoDelete(true);
  if (deviceId != nullptr && deviceId[0] != 0) {
    ids->addToTail(const_cast<char*>(trimmed.c_str()));
    return true;
  }
  if (listName == nullptr) return true;
  if (listName[0] == 0 || !getP2VDeviceList(root->children, listName, optional, ids))
    getP2VDeviceList(root->children, "General", optional, ids);
  return ids->getCount() <= kP2MaxDeviceIds;
}

}  // namespace

_xmlDoc* P2_ParseActionText(const char* text, uint32_t size) {
  if (text == nullptr || size > kP2ActionFileMaxBytes) return nullptr;
  return xmlReadMemory(text, static_cast<int>(size), nullptr, "UTF-8", kParseOptions);
}

void P2_FreeActionDocument(_xmlDoc* document) {
  if (document != nullptr) xmlFreeDoc(document);
}

bool P2_OsListMatches(const char* os, WINVER_FLAGS version, CLogFile* log) {
  if (os == nullptr) return false;
  const uint32_t type = version & kWinTypeMask;
  const uint32_t platform = (version >> kWinMachineShift) & 0xF;
  const std::string_view whole(os);
  size_t at = 0;
  while (at < whole.size()) {
    const size_t end = std::min(whole.find_first_of(", ", at), whole.size());
    const std::string token(whole.substr(at, end - at));
    at = end + 1;
    if (token.empty()) continue;
    const TokenVerdict verdict = MatchToken(token, type, platform, os, log);
    if (verdict == TokenVerdict::Match) return true;
    if (verdict == TokenVerdict::Invalid) return false;
  }
  return false;
}

_xmlNode* getXmlNodeByName(_xmlNode* node, const char* name) {
  if (name == nullptr) return nullptr;
  const bool inputFile = strcasecmp(name, "inputfile") == 0;
  for (; node != nullptr; node = node->next) {
    if (IsElement(node, name)) return node;
    // The document's depth is bounded by the parser, and so is this.
    if (xmlNode* found = getXmlNodeByName(node->children, name)) return found;
    if (inputFile && node->next != nullptr &&
        (IsElement(node->next, "configurations") || IsElement(node->next, "configuration")))
      return nullptr;
  }
  return nullptr;
}

const char* getXmlPropertyByName(_xmlAttr* first, const char* name) {
  for (xmlAttr* a = first; a != nullptr; a = a->next) {
    if (!NameIs(a->name, name)) continue;
    if (a->children == nullptr || a->children->content == nullptr) return "";
    return Text(a->children->content);
  }
  return nullptr;
}

bool getXmlDeviceListByNode(_xmlNode* node, const char* name, PtrsList<char>* ids) {
  bool appended = false;
  for (xmlNode* found = getXmlNodeByName(node, name); found != nullptr;
       found = getXmlNodeByName(found->next, name)) {
    if (ids->getCount() > kP2MaxDeviceIds) break;  // the caller refuses the list
    xmlNode* text = found->children;
    if (text == nullptr || text->content == nullptr) continue;
    ids->addToTail(const_cast<char*>(Text(text->content)));
    appended = true;
  }
  return appended;
}

bool getP2VDeviceList(_xmlNode* start, const char* listName, PtrsList<char>* optional,
                      PtrsList<char>* ids) {
  ids->clear();
  xmlNode* list = getXmlNodeByName(start, listName);
  if (list == nullptr || list->children == nullptr) return false;
  bool appended = false;
  if (optional != nullptr)
    for (auto it = optional->begin(); it.isValid(); it++)
      appended |= getXmlDeviceListByNode(list->children, it.get(), ids);
  appended |= getXmlDeviceListByNode(list->children, "DevID", ids);
  return appended;
}

bool getP2VActionList(_xmlNode* start, WINVER_FLAGS version, PtrsList<char>* ids,
                      PtrsList<_P2_ACTION>* actions, CLogFile* log) {
  actions->clear();
  xmlNode* input = getXmlNodeByName(start, "inputfile");
  const char* infPath = input ? getXmlPropertyByName(input->properties, "path") : nullptr;
  uint32_t counter = 1;
  for (xmlNode* config = getXmlNodeByName(start, "configuration"); config != nullptr;
       config = getXmlNodeByName(config->next, "configuration")) {
    if (config->children == nullptr) continue;
    const char* deviceId = getXmlPropertyByName(config->properties, "DeviceID");
    if (!HasDevice(deviceId, ids)) continue;
    const char* os = getXmlPropertyByName(config->properties, "os");
    if (!P2_OsListMatches(os, version, log)) continue;
    const char* model = getXmlPropertyByName(config->properties, "model.name");
    bool yielded = false;
    for (xmlNode* child = config->children; child != nullptr; child = child->next) {
      if (child->type != XML_ELEMENT_NODE || child->properties == nullptr) continue;
      _P2_ACTION* action = RecordOf(child);
      if (action == nullptr) continue;
      if (actions->getCount() >= kP2MaxActions) {
        delete action;
        return false;
      }
      action->modelName = model;
      action->deviceId = deviceId;
      action->osList = os;
      action->infPath = infPath;
      action->configIndex = counter;
      if (!actions->addToTail(action).isValid()) {
        delete action;
        return false;
      }
      yielded = true;
    }
    if (yielded) ++counter;
  }
  return true;
}

JRV_STATUS P2_ReadActionDocument(_xmlDoc* document, CLogFile* log, const char* deviceId,
                                 PtrsList<_P2_ACTION>* actions, WINVER_FLAGS version,
                                 const char* listName, PtrsList<char>* optional) {
  if (document == nullptr || actions == nullptr || version == 0) return JRV_E_BAD_PARAMETER;
  xmlNode* root = xmlDocGetRootElement(document);
  if (root == nullptr || root->children == nullptr) {
    Trace(log, "!!!Error: Getting xml root entity    ... Failed\n");
    return JRV_E_READ_FILE;
  }
  Trace(log, "Getting xml root entity    ... Ok\n");
  const std::string trimmed = deviceId ? Trimmed(deviceId) : std::string();
  PtrsList<char> ids;
  if (!Gather(root, deviceId, trimmed, listName, optional, &ids)) return JRV_E_READ_FILE;
  if (ids.isEmpty()) {
    Trace(log, "\n!!!Warning: List of actual DeviceID's is empty\n");
    actions->clear();
    return JRV_OK;
  }
  Trace(log, "\nList of actual DeviceID's:\n");
  for (auto it = ids.begin(); it.isValid(); it++) Trace(log, "'%s'\n", it.get());
  if (g_pOperStat != nullptr) g_pOperStat->Teletype(getMessage(kMessageFillingActions));
  if (!getP2VActionList(root->children, version, &ids, actions, log)) {
    actions->clear();
    return JRV_E_READ_FILE;
  }
  return JRV_OK;
}

JRV_STATUS P2_ParseXmlConfigFile(const char* path, CLogFile* log, _xmlDoc** document,
                                 const char* deviceId, PtrsList<_P2_ACTION>* actions,
                                 WINVER_FLAGS version, const char* listName,
                                 PtrsList<char>* optional, int decipher) {
  if (path == nullptr || document == nullptr || actions == nullptr || version == 0)
    return JRV_E_BAD_PARAMETER;
  // A path that does not fit is refused, never cut to another file's name.
  if (std::strlen(path) >= kP2ActionPathBytes) return JRV_E_BAD_PARAMETER;
  std::string file(path);
  std::replace(file.begin(), file.end(), '\\', '/');
  Trace(log, "\n\nXML configuration file path is given: '%s'\n", file.c_str());
  if (!ZVR_FileExists(file.c_str(), nullptr)) {
    CStub1Teletype(0, kMessageCannotOpen, file.c_str());
    Trace(log, "!!!Error: Configuration file opening ... Failed\n");
    return JRV_E_FILE_IO;
  }
  Trace(log, "Configuration file opening ... Ok\n");
  std::vector<char> bytes;
  JRV_STATUS status = ReadWhole(file.c_str(), &bytes);
  xmlDoc* doc = status == JRV_OK ? ParseBytes(&bytes, decipher != 0) : nullptr;
  if (doc == nullptr) {
    Trace(log, "!!!Error: Configuration file parsing ... Failed\n");
    return status != JRV_OK ? status : JRV_E_READ_FILE;
  }
  Trace(log, "Configuration file parsing ... Ok\n");
  *document = doc;
  return P2_ReadActionDocument(doc, log, deviceId, actions, version, listName, optional);
}
