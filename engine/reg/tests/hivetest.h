// SPDX-License-Identifier: GPL-2.0-or-later
// Test helpers of the hive engine: a host over a byte image in memory, the
// smallest hive (hivex edits hives but cannot make one), hivex's export and
// merge, and our own export in hivexregedit's form, so that the two can be
// compared line by line.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/reg/src/regapi.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace hivetest {

using namespace REGNT;

// A host over a byte image: reads and writes go to `image`, which grows
// as the engine writes past its end; every trace line is kept.
class MemHost final : public RegApi {
 public:
  explicit MemHost(std::vector<uint8_t> bytes = {}) : image(std::move(bytes)) {}
  void* Malloc(uint32_t size) override {
    if (refuseFrom && size >= refuseFrom) return nullptr;
    return std::malloc(size ? size : 1);
  }
  void Free(void* block) override { std::free(block); }
  uint32_t Read(uint32_t offset, void* buffer, uint32_t size) override {
    if (uint64_t{offset} + size > image.size()) return kShortRead;
    std::memcpy(buffer, image.data() + offset, size);
    return 0;
  }
  uint32_t Write(uint32_t offset, const void* buffer, uint32_t size) override {
    ++writes;
    if (failWrites) return kWriteFailed;
    if (uint64_t{offset} + size > image.size()) image.resize(uint64_t{offset} + size);
    std::memcpy(image.data() + offset, buffer, size);
    return 0;
  }
  uint32_t SetSize(uint32_t size) override {
    ++writes;
    if (failWrites) return kWriteFailed;
    image.resize(size);
    return 0;
  }
  void Trace(uint32_t, const char* format, ...) override {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    traces.emplace_back(line);
  }
  uint32_t EndWrite(uint32_t failure) override {
    if (failure == 0) ++commits;
    return failure;
  }
  bool Traced(const std::string& text) const {
    for (const auto& t : traces)
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  static constexpr uint32_t kShortRead = 0x5EAD;
  static constexpr uint32_t kWriteFailed = 0x3717E;
  std::vector<uint8_t> image;
  std::vector<std::string> traces;
  uint32_t writes = 0;
  uint32_t commits = 0;
  bool failWrites = false;
  uint32_t refuseFrom = 0;  // Malloc refuses blocks of this size and more; 0 never
};

inline void PutChecksum(std::vector<uint8_t>& hive) {
  uint32_t sum = 0;
  for (int i = 0; i < 127; ++i) sum ^= le::u32(hive.data() + 4 * i);
  if (sum == 0) sum = 1;
  if (sum == 0xFFFFFFFF) sum = 0xFFFFFFFE;
  le::put<uint32_t>(hive.data() + 0x1FC, sum);
}

// One cell: its size (negative: used) and data, padded to the size.
inline void PutCell(std::vector<uint8_t>& bin, int32_t size, const std::vector<uint8_t>& data) {
  const size_t at = bin.size();
  const uint32_t magnitude =
      size < 0 ? 0u - static_cast<uint32_t>(size) : static_cast<uint32_t>(size);
  bin.resize(at + magnitude);
  le::put<int32_t>(bin.data() + at, size);
  const size_t n = data.size() < magnitude - 4 ? data.size() : magnitude - 4;
  if (n) std::memcpy(bin.data() + at + 4, data.data(), n);
}

// A root key record (flags: root, no delete, single-byte name) with its
// security record at `sk`.
inline std::vector<uint8_t> RootKey(uint32_t sk, const std::string& name = "ROOT") {
  std::vector<uint8_t> nk(0x4C + name.size(), 0);
  nk[0] = 'n';
  nk[1] = 'k';
  le::put<uint16_t>(&nk[2], 0x2C);
  le::put<uint32_t>(&nk[0x10], 0xFFFFFFFF);
  le::put<uint32_t>(&nk[0x1C], 0xFFFFFFFF);
  le::put<uint32_t>(&nk[0x20], 0xFFFFFFFF);
  le::put<uint32_t>(&nk[0x28], 0xFFFFFFFF);
  le::put<uint32_t>(&nk[0x2C], sk);
  le::put<uint32_t>(&nk[0x30], 0xFFFFFFFF);
  le::put<uint16_t>(&nk[0x48], static_cast<uint16_t>(name.size()));
  std::memcpy(&nk[0x4C], name.data(), name.size());
  return nk;
}

// A security record in a ring of its own, used by `references` keys.
inline std::vector<uint8_t> SecurityRecord(uint32_t self, uint32_t references = 1) {
  std::vector<uint8_t> sk(0x14 + 20, 0);
  sk[0] = 's';
  sk[1] = 'k';
  le::put<uint32_t>(&sk[4], self);
  le::put<uint32_t>(&sk[8], self);
  le::put<uint32_t>(&sk[12], references);
  le::put<uint32_t>(&sk[16], 20);
  sk[0x14] = 1;  // revision
  sk[0x16] = 0x00;
  sk[0x17] = 0x80;  // self-relative
  return sk;
}

// A hive of one 4 KiB bin holding the root key and its security record,
// the rest of the bin one free cell: what hivex needs to start from.
inline std::vector<uint8_t> EmptyHive(uint32_t minor = 5) {
  std::vector<uint8_t> bin(32, 0);
  std::memcpy(bin.data(), "hbin", 4);
  le::put<uint32_t>(&bin[8], 4096);
  le::put<uint32_t>(&bin[0x1C], 4096);
  const uint32_t rootCell = 0x20;
  const uint32_t skCell = 0x20 + 0x58;  // 4 + 0x4C + 4 bytes of name: 0x54, padded to 0x58
  PutCell(bin, -0x58, RootKey(skCell));
  PutCell(bin, -0x30, SecurityRecord(skCell));
  PutCell(bin, static_cast<int32_t>(4096 - bin.size()), {});
  std::vector<uint8_t> hive(4096, 0);
  std::memcpy(hive.data(), "regf", 4);
  le::put<uint32_t>(&hive[4], 1);
  le::put<uint32_t>(&hive[8], 1);
  le::put<uint32_t>(&hive[0x14], 1);
  le::put<uint32_t>(&hive[0x18], minor);
  le::put<uint32_t>(&hive[0x1C], 0);
  le::put<uint32_t>(&hive[0x20], 1);
  le::put<uint32_t>(&hive[0x24], rootCell);
  le::put<uint32_t>(&hive[0x28], 4096);
  le::put<uint32_t>(&hive[0x2C], 1);
  hive.resize(4096 + bin.size());
  std::memcpy(hive.data() + 4096, bin.data(), bin.size());
  PutChecksum(hive);
  return hive;
}

inline const char kPrefix[] = "HKEY_LOCAL_MACHINE\\SYSTEM";

// hivexregedit makes a key only under an existing one: every parent of a
// key line gets a line of its own before its first child.
inline std::string WithParents(const std::string& reg) {
  const std::string head = std::string("[") + kPrefix + "\\";
  std::vector<std::string> seen;
  std::string out;
  size_t at = 0;
  while (at < reg.size()) {
    size_t end = reg.find('\n', at);
    if (end == std::string::npos) end = reg.size();
    const std::string line = reg.substr(at, end - at);
    if (line.compare(0, head.size(), head) == 0 && line.back() == ']') {
      const std::string path = line.substr(head.size(), line.size() - head.size() - 1);
      for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
        const std::string parent = path.substr(0, cut);
        if (std::find(seen.begin(), seen.end(), parent) == seen.end()) {
          seen.push_back(parent);
          out += head + parent + "]\n\n";
        }
      }
      seen.push_back(path);
    }
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// hivexregedit --merge of .reg text into the hive file; its exit status.
inline int HivexMerge(const std::string& hive, const std::string& dir, const std::string& text) {
  const std::string file = dir + "/merge.reg";
  const std::string reg = WithParents(text);
  vxtest::WriteFileBytes(file, reg.data(), reg.size());
  return vxtest::RunCommand("hivexregedit --merge --prefix '" + std::string(kPrefix) + "' " +
                            vxtest::ShellQuote(hive) + " " + vxtest::ShellQuote(file));
}

// A hive made by hivex from .reg lines whose keys are written below the
// root as "[\\Key]"; empty when hivexregedit fails.
inline std::vector<uint8_t> HivexHive(const std::string& dir, const std::string& body,
                                      uint32_t minor = 5) {
  std::string reg = "Windows Registry Editor Version 5.00\n\n";
  for (size_t i = 0; i < body.size(); ++i) {
    reg += body[i];
    if (body[i] == '[' && (i == 0 || body[i - 1] == '\n')) reg += kPrefix;
  }
  const std::string file = dir + "/made-by-hivex";
  const std::vector<uint8_t> empty = EmptyHive(minor);
  if (!vxtest::WriteFileBytes(file, empty) || HivexMerge(file, dir, reg + "\n") != 0) return {};
  return vxtest::ReadFileBytes(file);
}

// hivexregedit --export of the whole hive; empty when it fails.
inline std::string HivexExport(const std::string& hive) {
  int status = -1;
  std::string out = vxtest::RunShell("hivexregedit --export --prefix '" + std::string(kPrefix) +
                                         "' " + vxtest::ShellQuote(hive) + " '\\' 2>/dev/null",
                                     &status);
  return status == 0 ? out : std::string();
}

inline void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A stored name as UTF-8: single bytes are Latin-1, UTF-16 may pair.
inline std::string NameUtf8(const void* name, bool wide, uint32_t length) {
  std::string out;
  const auto* b = static_cast<const uint8_t*>(name);
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t cp = wide ? le::u16(b + 2 * i) : b[i];
    if (wide && cp >= 0xD800 && cp < 0xDC00 && i + 1 < length) {
      const uint32_t low = le::u16(b + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// UTF-16LE bytes of UTF-8 text (no terminator).
inline std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// How hivexregedit prints a name or path (Perl without an output layer):
// as Latin-1 bytes when every character fits, else as UTF-8.
inline std::string PerlPrinted(const std::string& utf8) {
  std::string latin1;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<uint8_t>(utf8[i]);
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      latin1 += static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3F));
      ++i;
    } else {
      return utf8;
    }
  }
  return latin1;
}

inline std::string Escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// The data as hivexregedit writes them.
inline std::string ValueText(uint32_t type, const uint8_t* data, uint32_t size) {
  char buf[16];
  if (type == REG_DWORD && size == 4) {
    std::snprintf(buf, sizeof buf, "dword:%08x", le::u32(data));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "hex(%x):", type);
  std::string out = buf;
  for (uint32_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Our own export of a key and everything below it, in hivexregedit's form
// (values and subkeys sorted by their UTF-8 names). Each failing call of
// the engine is noted in `failures`.
inline void ExportKey(HREG hive, HREGKEY key, const std::string& path, std::string* out,
                      std::vector<std::string>* failures) {
  *out += "[" + std::string(kPrefix) + PerlPrinted(path) + "]\n";
  std::vector<std::pair<std::string, std::string>> values;
  for (uint32_t i = 0;; ++i) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0, size = 0;
    void* data = nullptr;
    t_RegType type = REG_NONE;
    const uint32_t rc = EnumRegValue(hive, key, i, &name, &wide, &length, &data, &size, &type);
    if (rc == REG_E_NO_MORE_ITEMS) break;
    if (rc != 0) {
      failures->push_back(path + " value " + std::to_string(i) + ": " + std::to_string(rc));
      break;
    }
    const std::string n = NameUtf8(name, wide, length);
    values.emplace_back(n,
                        (n.empty() ? std::string("@=") : "\"" + Escaped(PerlPrinted(n)) + "\"=") +
                            ValueText(type, static_cast<const uint8_t*>(data), size));
  }
  std::sort(values.begin(), values.end());
  for (const auto& v : values) *out += v.second + "\n";
  *out += "\n";
  std::vector<std::pair<std::string, HREGKEY>> children;
  for (uint32_t i = 0;; ++i) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY sub = nullptr;
    const uint32_t rc = EnumRegKey(hive, key, i, &name, &wide, &length, &sub);
    if (rc == REG_E_NO_MORE_ITEMS) break;
    if (rc != 0) {
      failures->push_back(path + " key " + std::to_string(i) + ": " + std::to_string(rc));
      break;
    }
    children.emplace_back(NameUtf8(name, wide, length), sub);
  }
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& c : children)
    ExportKey(hive, c.second, (path == "\\" ? path : path + "\\") + c.first, out, failures);
}

inline std::string ExportHive(HREG hive, std::vector<std::string>* failures) {
  std::string out = "Windows Registry Editor Version 5.00\n\n";
  HREGKEY root = nullptr;
  if (OpenRegKey(hive, nullptr, "", false, 0, &root) != 0) {
    failures->push_back("no root");
    return out;
  }
  ExportKey(hive, root, "\\", &out, failures);
  return out;
}

// Where two long texts part: the first differing line of each, so that a
// failure says what differs without printing whole hives.
inline std::string Difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  auto line = [at](const std::string& s) {
    const size_t from = s.rfind('\n', at ? at - 1 : 0);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    return s.substr(start, std::min<size_t>(160, s.size() - start));
  };
  return "first difference at byte " + std::to_string(at) + ":\n  " + line(a) + "\n  " + line(b);
}
#define EXPECT_SAME_TEXT(a, b) EXPECT_EQ(::hivetest::Difference((a), (b)), "")

// A narrow name as the API takes it.
struct Narrow {
  explicit Narrow(const char* s) : text(s), length(static_cast<uint32_t>(std::strlen(s))) {}
  const char* text;
  uint32_t length;
};

}  // namespace hivetest
