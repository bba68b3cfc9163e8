// SPDX-License-Identifier: GPL-2.0-or-later
// What the image library's tests share: host services (memory, host files,
// compression; testhost.h) behind a VimParam, a log that records what the
// library reports, qemu-img as the outside oracle, and patterns.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/tests/testhost.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace vimtest {

// Every error report and trace line of the library.
class RecordingLog : public OMVL::CLog {
 public:
  struct Error {
    uint32_t code;
    std::string file;
    int32_t line;
  };
  void AddError(_GUID, uint32_t code, const char* file, int32_t line, const char*, const void*,
                uint32_t) override {
    errors.push_back({code, file ? file : "", line});
  }
  void AddMessage(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    AddVMessage(format, args);
    va_end(args);
  }
  void AddVMessage(const char* format, va_list args) override {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    messages.emplace_back(text);
  }
  bool Said(const std::string& text) const {
    for (const std::string& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  }
  bool Reported(uint32_t code) const {
    for (const Error& e : errors)
      if (e.code == code) return true;
    return false;
  }
  void Clear() {
    errors.clear();
    messages.clear();
  }

  std::vector<Error> errors;
  std::vector<std::string> messages;
};

// A test with the host services, a recording log and a private folder.
class VimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    param.memoryManager = HeapMemory();
    param.log = &log;
    param.fileIo = PosixFiles();
    param.compressIo = ZlibCompression();
    param.cryptIo = nullptr;
    param.interfaces = nullptr;
  }

  std::string Path(const std::string& name) const { return dir.file(name); }

  RecordingLog log;
  VIM::VimParam param{};
  vxtest::TempDir dir;
};

// ---- Files and patterns ----

inline uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~uint64_t{0};
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A deterministic sector: its number and a seed spread over 512 bytes.
inline void FillSector(uint8_t* sector, uint64_t number, uint32_t seed) {
  uint32_t x = static_cast<uint32_t>(number * 2654435761u) ^ seed;
  for (int i = 0; i < 512; ++i) {
    x = x * 1103515245u + 12345u;
    sector[i] = static_cast<uint8_t>(x >> 16);
  }
}

inline std::vector<uint8_t> Pattern(uint64_t first, uint32_t count, uint32_t seed) {
  std::vector<uint8_t> data(size_t{count} * 512);
  for (uint32_t i = 0; i < count; ++i) FillSector(data.data() + size_t{i} * 512, first + i, seed);
  return data;
}

// Scattered runs that cross grain (128 sectors) and extent boundaries.
struct SectorRun {
  uint64_t sector;
  uint32_t count;
};

inline std::vector<SectorRun> ScatteredRuns(uint64_t sectors) {
  std::vector<SectorRun> runs = {{0, 1}, {5, 3}, {126, 5}, {1000, 300}, {4096, 128}};
  std::vector<SectorRun> fitting;
  for (const SectorRun& r : runs)
    if (r.sector + r.count <= sectors) fitting.push_back(r);
  fitting.push_back({sectors - 7, 7});
  return fitting;
}

// The raw file that the runs written with the pattern make; a sparse file,
// so that large images cost only their runs.
inline void WriteRawReference(const std::string& path, uint64_t sectors,
                              const std::vector<SectorRun>& runs, uint32_t seed) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(sectors * 512)), 0);
  for (const SectorRun& r : runs) {
    std::vector<uint8_t> p = Pattern(r.sector, r.count, seed);
    ASSERT_EQ(::pwrite(::fileno(f), p.data(), p.size(), static_cast<off_t>(r.sector * 512)),
              static_cast<ssize_t>(p.size()));
  }
  std::fclose(f);
}

// A file in memory that counts its reads and writes.
class MemFile : public OMVL::IFile {
 public:
  explicit MemFile(size_t size) : data(size) {
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  }
  explicit MemFile(const std::string& text) : data(text.begin(), text.end()) {}
  uint32_t Close() override { return 0; }
  uint32_t Flush() override {
    ++flushes;
    return 0;
  }
  uint32_t GetSize(uint64_t* size) override {
    *size = data.size();
    return 0;
  }
  uint32_t SetSize(uint64_t size) override {
    data.resize(size);
    return 0;
  }
  uint32_t ReadBytes(uint64_t offset, void* buffer, uint32_t length) override {
    ++reads;
    lastRead = {offset, length};
    if (offset + length > data.size()) return 0xA0000108;
    std::memcpy(buffer, data.data() + offset, length);
    return 0;
  }
  uint32_t WriteBytes(uint64_t offset, const void* buffer, uint32_t length) override {
    ++writes;
    lastWrite = {offset, length};
    if (offset + length > data.size()) data.resize(offset + length);
    std::memcpy(data.data() + offset, buffer, length);
    return 0;
  }
  uint32_t GetTimes(uint64_t*, uint64_t*, uint64_t*) override { return 0; }

  std::vector<uint8_t> data;
  int reads = 0, writes = 0, flushes = 0;
  std::pair<uint64_t, uint32_t> lastRead{}, lastWrite{};
};

// ---- qemu-img ----

inline std::string Quote(const std::string& s) { return vxtest::ShellQuote(s); }

// Runs qemu-img with arguments; its output (stdout and stderr) and exit code.
inline std::string QemuImg(const std::string& arguments, int* exitCode = nullptr) {
  std::string out;
  const int code = vxtest::RunCommand("qemu-img " + arguments, &out);
  if (exitCode) *exitCode = code;
  return out;
}

// ---- Identifiers ----

// A GUID in its 8-4-4-4-12 text, as Python's uuid module prints it, made
// here rather than by the library whose answers it judges.
inline std::string GuidAsText(const _GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<uint32_t>(g.Data1), static_cast<uint32_t>(g.Data2),
                static_cast<uint32_t>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}
inline constexpr char kZeroGuidText[] = "00000000-0000-0000-0000-000000000000";

// The GUIDs at `offsets` of a file as Python's uuid module reads them (in
// the Windows layout when littleEndian): each one's text, or "" for one
// that is not an RFC 4122 version-4 GUID. Needs python3.
inline std::vector<std::string> Version4Guids(const std::string& path,
                                              const std::vector<uint64_t>& offsets,
                                              bool littleEndian) {
  std::string at;
  for (uint64_t o : offsets) at += " " + std::to_string(o);
  const std::string script =
      "import sys, uuid\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "for o in map(int, sys.argv[2:]):\n"
      "    u = uuid.UUID(" +
      std::string(littleEndian ? "bytes_le" : "bytes") +
      "=d[o:o + 16])\n"
      "    print(u if u.version == 4 and u.variant == uuid.RFC_4122 else '-')\n";
  const std::string out = vxtest::RunShell("python3 -c " + Quote(script) + " " + Quote(path) + at);
  std::vector<std::string> guids;
  for (size_t from = 0; from < out.size();) {
    const size_t end = out.find('\n', from);
    const std::string line = out.substr(from, end - from);
    guids.push_back(line == "-" ? "" : line);
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return guids;
}

#define REQUIRE_QEMU_IMG() VX_NEED_TOOLS("qemu-img", "qemu-io")

}  // namespace vimtest
