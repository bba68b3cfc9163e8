// SPDX-License-Identifier: GPL-2.0-or-later
// The registry actions of an adaptation: keys and values of the offline
// SYSTEM hive added and deleted through the hive engine, which changes the
// hive in memory; its host writes it back whole when the caller closes
// it. Only keys below HKLM\SYSTEM are touched, never the hive's root or a
// whole control set, and the strings of a multi-string value that an
// action does not name keep their characters as they are.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/p2v/p2actionkinds.h"
#include "prim/byteorder.h"

using namespace REGNT;

namespace {

constexpr char kSystemPrefix[] = "HKLM\\SYSTEM\\";
constexpr char kCcsPrefix[] = "CurrentControlSet\\";
constexpr size_t kKeyPathBytes = 1024;
// Windows nests keys at most 512 deep; a deeper walk is a damaged hive.
constexpr uint32_t kMaxKeyDepth = 512;

uint32_t Len(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

// The key of a registry action as a path of the hive, or the result that
// ends the action.
P2ActionResult HivePathOf(const _P2_ACTION& a, const P2ActionContext& context, std::string* path) {
  if (a.source == nullptr) return P2Warn(sP2_ActErr_RegKeyInvalid);
  if (strncasecmp(a.source, kSystemPrefix, sizeof kSystemPrefix - 1) != 0)
    return P2Warn(sP2_ActErr_RegKeyUnsupported);
  const char* rest = p2GetRegPath(a.source);
  const char* inSet = p2GetCCSRegPath(rest);
  const bool currentSet = strncasecmp(rest, kCcsPrefix, sizeof kCcsPrefix - 1) == 0;
  // The root of the hive or of a control set is never an action's key:
  // deleting it would take the whole system configuration with it.
  if (rest[0] == 0 || (currentSet && inSet[0] == 0)) return P2Warn(sP2_ActErr_RegKeyInvalid);
  char text[kKeyPathBytes];
  int n = 0;
  if (currentSet) {
    if (context.controlSet == 0) return {JRV_E_BAD_PARAMETER, sP2_ActErr_CCSNA};
    n = std::snprintf(text, sizeof text, "\\ControlSet%03u\\%s", context.controlSet, inSet);
  } else {
    n = std::snprintf(text, sizeof text, "\\%s", rest);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return P2Warn(sP2_ActErr_RegKeyInvalid);
  *path = text;
  return {JRV_OK, nullptr};
}

bool Missing(uint32_t rc) { return rc == REG_E_NOT_FOUND || rc == REG_E_NO_SUCH_VALUE; }

// A number of a DWORD or QWORD value: hexadecimal after "0x", else
// decimal; what does not read, or does not fit, is 0.
uint64_t ReadNumber(const char* text, uint64_t largest) {
  if (text == nullptr) return 0;
  uint64_t base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  uint64_t value = 0;
  for (; *text != 0; ++text) {
    const int c = std::tolower(static_cast<unsigned char>(*text));
    const int digit = std::isdigit(c) != 0                   ? c - '0'
                      : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                             : -1;
    if (digit < 0) break;
    if (value > (largest - static_cast<uint64_t>(digit)) / base) return 0;
    value = value * base + static_cast<uint64_t>(digit);
  }
  return value;
}

// ---- multi-string values ------------------------------------------------

using Units = std::u16string;

// The strings of a multi-string value, each with its characters as stored.
std::vector<Units> StringsOf(const void* data, uint32_t size) {
  std::vector<Units> strings;
  const auto* bytes = static_cast<const uint8_t*>(data);
  Units current;
  for (uint32_t at = 0; at + 1 < size; at += 2) {
    const char16_t unit = le::u16(bytes + at);
    if (unit != 0) {
      current.push_back(unit);
      continue;
    }
    if (current.empty()) break;  // the empty string that ends the list
    strings.push_back(current);
    current.clear();
  }
  if (!current.empty()) strings.push_back(current);
  return strings;
}

Units Widened(const std::string& text) {
  Units units;
  for (unsigned char c : text) units.push_back(c);
  return units;
}

// The action's text against a stored string, without regard to case for
// the characters that narrowing keeps.
bool SameString(const Units& stored, const std::string& text) {
  if (stored.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = stored[i];
    const auto c = static_cast<unsigned char>(text[i]);
    if (unit == c) continue;
    if (unit > 0x7F || std::tolower(unit) != std::tolower(c)) return false;
  }
  return true;
}

std::vector<uint8_t> MultiBytes(const std::vector<Units>& strings) {
  std::vector<uint8_t> bytes;
  auto put = [&bytes](char16_t u) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (const Units& s : strings) {
    for (char16_t u : s) put(u);
    put(0);
  }
  put(0);
  return bytes;
}

// The data split at carriage returns and line feeds.
std::vector<Units> SplitLines(const char* data) {
  std::vector<Units> strings;
  std::string piece;
  for (const char* p = data != nullptr ? data : "";; ++p) {
    if (*p == '\r' || *p == '\n' || *p == 0) {
      if (!piece.empty()) strings.push_back(Widened(piece));
      piece.clear();
      if (*p == 0) break;
    } else {
      piece.push_back(*p);
    }
  }
  return strings;
}

// ---- value data -----------------------------------------------------------

// The bytes of hexadecimal items separated by commas and spaces; false
// when an item does not read as one byte.
bool BinaryBytes(const char* data, std::vector<uint8_t>* out) {
  std::string item;
  for (const char* p = data != nullptr ? data : "";; ++p) {
    if (*p == ',' || *p == ' ' || *p == 0) {
      if (!item.empty()) {
        if (item.size() > 2 || std::strspn(item.c_str(), "0123456789abcdefABCDEF") != item.size())
          return false;
        out->push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
      }
      item.clear();
      if (*p == 0) return true;
    } else {
      item.push_back(*p);
    }
  }
}

struct ValueQuery {
  bool exists = false;
  t_RegType type = REG_NONE;
  const void* data = nullptr;
  uint32_t size = 0;
};

// The data an "AddReg" writes, or the result that ends it.
P2ActionResult DataOf(const _P2_ACTION& a, const ValueQuery& old, std::vector<uint8_t>* out) {
  P2ActionResult noted{};
  switch (a.regType) {
    case REG_DWORD: {
      const auto v = static_cast<uint32_t>(ReadNumber(a.data, UINT32_MAX));
      out->resize(4);
      le::put<uint32_t>(out->data(), v);
      return noted;
    }
    case REG_QWORD: {
      const uint64_t v = ReadNumber(a.data, UINT64_MAX);
      out->resize(8);
      le::put<uint64_t>(out->data(), v);
      return noted;
    }
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const std::string text = a.data != nullptr ? a.data : "";
      *out = MultiBytes({Widened(text)});
      out->resize(out->size() - 2);  // one zero unit ends a plain string
      return noted;
    }
    case REG_MULTI_SZ: {
      if ((a.flags & FLG_ADDREG_APPEND) != 0 && old.exists && old.type == REG_MULTI_SZ) {
        std::vector<Units> strings = StringsOf(old.data, old.size);
        for (const Units& s : strings)
          if (SameString(s, a.data)) return P2Warn(sP2_ActErr_DataFoundInRegVal);
        strings.push_back(Widened(a.data));
        *out = MultiBytes(strings);
        return noted;
      }
      if ((a.flags & FLG_ADDREG_APPEND) != 0 && old.exists)
        noted = P2Warn(sP2_ActErr_RegValTypeInvalid1);
      *out = MultiBytes(SplitLines(a.data));
      return noted;
    }
    case REG_BINARY:
    case REG_RESOURCE_LIST:
    case REG_FULL_RESOURCE_DESCRIPTOR:
    case REG_RESOURCE_REQUIREMENTS_LIST:
      // Bytes that do not read are refused rather than written as zeros.
      if (!BinaryBytes(a.data, out)) return {JRV_E_BAD_PARAMETER, sP2_ActErr_RegDataInvalid};
      return noted;
    default:
      return {JRV_E_NOT_IMPLEMENTED, sP2_ActErr_RegValTypeNotImpl};
  }
}

uint32_t QueryValue(HREG hive, HREGKEY key, const char* name, ValueQuery* q) {
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  const uint32_t rc = QueryRegValue(hive, key, name, false, Len(name), &data, &size, &type);
  if (rc != 0) return rc;
  q->exists = true;
  q->type = type;
  q->data = data;
  q->size = size;
  return 0;
}

}  // namespace

const char* p2GetRegPath(const char* key) {
  if (key == nullptr || strncasecmp(key, kSystemPrefix, sizeof kSystemPrefix - 1) != 0) return "";
  return key + sizeof kSystemPrefix - 1;
}

const char* p2GetCCSRegPath(const char* rest) {
  if (rest == nullptr || strncasecmp(rest, kCcsPrefix, sizeof kCcsPrefix - 1) != 0) return "";
  return rest + sizeof kCcsPrefix - 1;
}

uint32_t P2_GetCCSetNum(HREG hive, uint32_t* number) {
  if (number == nullptr) return REG_E_BAD_ARGUMENT;
  HREGKEY select = nullptr;
  if (uint32_t rc = OpenRegKey(hive, nullptr, "\\Select", false, 7, &select)) return rc;
  ValueQuery q;
  if (uint32_t rc = QueryValue(hive, select, "Current", &q)) return rc;
  uint8_t bytes[4] = {};
  std::memcpy(bytes, q.data, q.size < 5 ? q.size : 4);
  *number = le::u32(bytes);
  return *number == 0 ? uint32_t{REG_E_BAD_ARGUMENT} : 0u;
}

uint32_t AddRegKeyEx(HREG hive, const char* path, HREGKEY* key) {
  if (path == nullptr || key == nullptr) return REG_E_BAD_ARGUMENT;
  HREGKEY current = nullptr;  // the root
  const std::string whole(path);
  size_t at = 0;
  while (at <= whole.size()) {
    const size_t end = std::min(whole.find('\\', at), whole.size());
    const std::string name = whole.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    const auto length = static_cast<uint32_t>(name.size());
    HREGKEY next = nullptr;
    if (OpenRegKey(hive, current, name.c_str(), false, length, &next) != 0) {
      if (uint32_t rc = AddRegKey(hive, current, name.c_str(), false, length, &next)) return rc;
    }
    current = next;
  }
  *key = current;
  return 0;
}

uint32_t DelRegKeyEx(HREG hive, HREGKEY key) {
  // Deepest first, without recursion: a hive is outside input, and its
  // depth must not become this stack's.
  for (;;) {
    HREGKEY current = key;
    for (uint32_t depth = 0;; ++depth) {
      if (depth > kMaxKeyDepth) return REG_E_CORRUPTED;
      const void* name = nullptr;
      bool wide = false;
      uint32_t length = 0;
      HREGKEY sub = nullptr;
      const uint32_t rc = EnumRegKey(hive, current, 0, &name, &wide, &length, &sub);
      if (rc == REG_E_NO_MORE_ITEMS) break;
      if (rc != 0) return rc;
      current = sub;
    }
    if (uint32_t rc = DelRegKey(hive, current)) return rc;
    if (current == key) return 0;
  }
}

P2ActionResult P2AddReg(const _P2_ACTION& a, const P2ActionContext& context) {
  if (context.hive == nullptr) return {JRV_E_NOT_INITIALIZED, sP2_ActErr_RegOpsNA};
  std::string path;
  if (a.source == nullptr || strncasecmp(a.source, kSystemPrefix, sizeof kSystemPrefix - 1) != 0)
    return P2Warn(a.source != nullptr ? sP2_ActErr_RegKeyUnsupported : sP2_ActErr_RegKeyInvalid);
  if (a.target != nullptr && a.data == nullptr)
    return {JRV_E_BAD_PARAMETER, sP2_ActErr_RegDataInvalid};
  if (P2ActionResult r = HivePathOf(a, context, &path); r.status != JRV_OK || r.message) return r;
  if ((a.flags & FLG_ADDREG_APPEND) != 0 && (a.data == nullptr || a.data[0] == 0))
    return {JRV_E_BAD_PARAMETER, sP2_ActErr_RegDataInvalidFlg1};

  HREG hive = context.hive;
  HREGKEY key = nullptr;
  uint32_t rc = OpenRegKey(hive, nullptr, path.c_str(), false, Len(path.c_str()), &key);
  if (rc == REG_E_NOT_FOUND) rc = AddRegKeyEx(hive, path.c_str(), &key);
  if (rc != 0) return {rc, sP2_ActErr_CantCreateRegKey};
  if (a.target == nullptr) return {};

  ValueQuery old;
  rc = QueryValue(hive, key, a.target, &old);
  if (rc != 0 && !Missing(rc)) return {rc, sP2_ActErr_CantQueryVal};
  const bool noClobber = (a.flags & FLG_ADDREG_NOCLOBBER) != 0;
  const bool overwriteOnly = (a.flags & FLG_ADDREG_OVERWRITEONLY) != 0;
  const bool go =
      (!noClobber && !overwriteOnly) || (noClobber && !old.exists) || (overwriteOnly && old.exists);
  if (!go)
    return P2Warn(noClobber ? sP2_ActErr_RegValNotCreatedFlg1 : sP2_ActErr_RegValNotCreatedFlg2);

  std::vector<uint8_t> data;
  const P2ActionResult made = DataOf(a, old, &data);
  if (made.status != JRV_OK || made.message == sP2_ActErr_DataFoundInRegVal) return made;
  rc = SetValue(hive, key, a.target, false, Len(a.target), static_cast<t_RegType>(a.regType),
                data.data(), static_cast<uint32_t>(data.size()));
  if (rc == REG_E_NO_MEMORY) return {JRV_E_NO_MEMORY, sP2_ActErr_NoMemForVal};
  if (rc != 0) return {rc, sP2_ActErr_CantSetRegValData};
  return made;
}

P2ActionResult P2DelReg(const _P2_ACTION& a, const P2ActionContext& context) {
  if (context.hive == nullptr) return {JRV_E_NOT_INITIALIZED, sP2_ActErr_RegOpsNA};
  if (a.source == nullptr || strncasecmp(a.source, kSystemPrefix, sizeof kSystemPrefix - 1) != 0)
    return P2Warn(a.source != nullptr ? sP2_ActErr_RegKeyUnsupported : sP2_ActErr_RegKeyInvalid);
  std::string path;
  if (P2ActionResult r = HivePathOf(a, context, &path); r.status != JRV_OK || r.message) return r;
  const bool delString = (a.flags & FLG_DELREG_MULTI_SZ_DELSTRING) != 0;
  if (delString && (a.data == nullptr || a.data[0] == 0))
    return {JRV_E_BAD_PARAMETER, sP2_ActErr_RegDataInvalidFlg2};

  HREG hive = context.hive;
  HREGKEY key = nullptr;
  uint32_t rc = OpenRegKey(hive, nullptr, path.c_str(), false, Len(path.c_str()), &key);
  if (Missing(rc)) return P2Warn(sP2_ActErr_RegKeyNotFound);
  if (rc != 0) return {rc, sP2_ActErr_CantOpenRegKey};
  if (a.target == nullptr) {
    rc = DelRegKeyEx(hive, key);
    return rc != 0 ? P2ActionResult{rc, sP2_ActErr_CantDeleteRegKey} : P2ActionResult{};
  }

  P2ActionResult noted{};
  if (delString && a.regType == REG_MULTI_SZ) {
    ValueQuery old;
    rc = QueryValue(hive, key, a.target, &old);
    if (Missing(rc)) return P2Warn(sP2_ActErr_RegValueNotFound);
    if (rc != 0) return {rc, sP2_ActErr_CantQueryVal};
    if (old.type == REG_MULTI_SZ) {
      std::vector<Units> kept;
      for (const Units& s : StringsOf(old.data, old.size))
        if (!SameString(s, a.data)) kept.push_back(s);
      if (kept.size() == StringsOf(old.data, old.size).size())
        return P2Warn(sP2_ActErr_DataNotFoundInRegVal);
      const std::vector<uint8_t> bytes = MultiBytes(kept);
      rc = SetValue(hive, key, a.target, false, Len(a.target), REG_MULTI_SZ, bytes.data(),
                    static_cast<uint32_t>(bytes.size()));
      return rc != 0 ? P2ActionResult{rc, sP2_ActErr_CantSetRegValData} : P2ActionResult{};
    }
    noted = P2Warn(sP2_ActErr_RegValTypeInvalid2);
  }
  rc = DelRegValue(hive, key, a.target, false, Len(a.target));
  if (Missing(rc)) return P2Warn(sP2_ActErr_RegValueNotFound);
  if (rc != 0) return {rc, sP2_ActErr_CantDeleteRegVal};
  return noted;
}
