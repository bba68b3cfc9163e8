// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the cipher library tests: a log that records failures, a memory
// manager that counts and can be told to fail, hex text, and the openssl
// oracle for AES.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_services.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace cryptotest {

using Bytes = std::vector<uint8_t>;

struct LoggedError {
  uint32_t code;
  std::string file;
  int line;
  bool fromLibrary;  // the library family's source identifier
  bool bare;         // no text and no data
};

class RecordingLog : public OMVL::CLog {
 public:
  void AddError(_GUID source, uint32_t code, const char* file, int32_t line, const char* text,
                const void* data, uint32_t dataLen) override {
    errors.push_back({code, file ? file : "", line,
                      std::memcmp(&source, &OMVL::OMVL_ERROR_SOURCE_ID, sizeof source) == 0,
                      !text && !data && dataLen == 0});
  }
  void AddMessage(const char*, ...) override {}
  void AddVMessage(const char*, va_list) override {}

  bool Has(uint32_t code) const {
    for (const auto& e : errors)
      if (e.code == code && e.fromLibrary && e.bare && e.line > 0 &&
          e.file.find("cryptolibs/src/") != std::string::npos)
        return true;
    return false;
  }

  std::vector<LoggedError> errors;
};

// Counts every allocation; with failAt = n the n-th call (from 1) and all
// later ones fail.
class TestMemory : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override {
    ++calls;
    if (failAt && calls >= failAt) return nullptr;
    ++live;
    return std::malloc(len);
  }
  void Free(void* mem) override {
    if (!mem) return;
    --live;
    std::free(mem);
  }
  int calls = 0;
  int failAt = 0;
  int live = 0;
};

inline Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

using vxtest::TempDir;

inline std::string Shell(const std::string& command, int* status = nullptr) {
  return vxtest::RunShell(command, status);
}
inline void WriteFile(const std::string& path, const Bytes& data) {
  vxtest::WriteFileBytes(path, data);
}
inline Bytes ReadFile(const std::string& path) { return vxtest::ReadFileBytes(path); }

// AES of whole blocks by openssl, each block on its own (ECB, no padding).
inline Bytes OpensslEcb(const Bytes& key, const Bytes& blocks) {
  TempDir dir;
  WriteFile(dir.file("in"), blocks);
  const std::string cmd = "openssl enc -aes-" + std::to_string(key.size() * 8) + "-ecb -nopad -K " +
                          ToHex(key) + " -in " + dir.file("in") + " -out " + dir.file("out") +
                          " 2>&1";
  int status = -1;
  const std::string said = Shell(cmd, &status);
  EXPECT_EQ(status, 0) << said;
  return ReadFile(dir.file("out"));
}

// The keystream of counter mode as the format defines it: block k is the
// cipher of the IV whose last four bytes, little-endian, grew by k + 1.
inline Bytes OpensslCtrKeystream(const Bytes& key, const Bytes& iv, size_t length) {
  Bytes blocks;
  const size_t count = (length + 15) / 16;
  uint32_t tail =
      uint32_t(iv[12]) | uint32_t(iv[13]) << 8 | uint32_t(iv[14]) << 16 | uint32_t(iv[15]) << 24;
  for (size_t k = 0; k < count; ++k) {
    Bytes block(iv.begin(), iv.begin() + 12);
    const uint32_t c = tail + static_cast<uint32_t>(k) + 1;
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(c >> (8 * i)));
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  Bytes ks = OpensslEcb(key, blocks);
  ks.resize(length);
  return ks;
}

}  // namespace cryptotest
