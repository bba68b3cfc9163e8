// SPDX-License-Identifier: GPL-2.0-or-later
// Cabinets for the CAB tests, made by gcab from a few small files (one in
// a subfolder), stored and MSZIP-compressed; cabextract reads them as the
// outside judge; damaged copies made by changing a cabinet's fields.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace cabtest {

using vxtest::RunCommand;
using vxtest::RunShell;
using vxtest::ShellQuote;

// The members as the cabinets name them, in cabinet order.
inline const std::vector<std::string>& Members() {
  static const std::vector<std::string> members = {"a.sys", "B.inf", "sub\\c.dll"};
  return members;
}

// Makes stored.cab and mszip.cab in dir; false with the reason in *why.
inline bool MakeCabinets(const std::string& dir, std::string* why) {
  const std::string d = ShellQuote(dir);
  return RunCommand("cd " + d + " && mkdir -p src/sub && cd src && " +
                        "head -c 70000 /dev/urandom > a.sys && seq 1 20000 > B.inf && " +
                        "printf 'third member\\n' > sub/c.dll && " +
                        "gcab -c ../stored.cab a.sys B.inf sub/c.dll && " +
                        "gcab -c -z ../mszip.cab a.sys B.inf sub/c.dll",
                    why) == 0;
}

// A member's bytes as cabextract reads them ("/" between folders).
inline std::vector<uint8_t> CabextractBytes(const std::string& cab, const std::string& member) {
  std::string name = member;
  for (char& c : name)
    if (c == '\\') c = '/';
  const std::string out = cab + ".judge";
  if (RunCommand("cabextract -q -p -F " + ShellQuote(name) + " " + ShellQuote(cab) + " > " +
                 ShellQuote(out)) != 0)
    return {};
  return vxtest::ReadFileBytes(out);
}

// Every file under dir with its size, one a line, sorted.
inline std::string Tree(const std::string& dir) {
  return RunShell("cd " + ShellQuote(dir) + " && find . -type f -printf '%p %s\\n' | sort");
}

// Where the first file record of a cabinet starts (its header's coffFiles).
inline size_t FirstFileRecord(const std::vector<uint8_t>& cab) { return le::u32(&cab[16]); }
// Where the first folder's first data block starts (coffCabStart of the
// folder record that follows the 36-byte header).
inline size_t FirstDataBlock(const std::vector<uint8_t>& cab) { return le::u32(&cab[36]); }

// A cabinet spoiled one way, and the status asking it for "a.sys" gives.
struct DamagedCab {
  const char* what;
  std::vector<uint8_t> bytes;
  uint32_t status;
};

// Spoiled copies of the stored and the MSZIP cabinet; empty when either
// is missing.
inline std::vector<DamagedCab> DamagedCabinets(const std::vector<uint8_t>& stored,
                                               const std::vector<uint8_t>& mszip) {
  if (stored.size() < 2000 || mszip.size() < 2000) return {};
  std::vector<DamagedCab> cases;
  cases.push_back({"no cabinet", std::vector<uint8_t>(4096, 0x4D), JRV_E_FILE_IO});
  std::vector<uint8_t> b = mszip;
  b[0] = 'X';  // the signature
  cases.push_back({"bad header", b, JRV_E_FILE_IO});
  b = mszip;
  b.resize(b.size() * 2 / 3);
  cases.push_back({"truncated", b, JRV_E_FILE_IO});
  b = stored;
  b.resize(FirstDataBlock(b) + 1000);
  cases.push_back({"truncated in its first data block", b, JRV_E_FILE_IO});
  b = stored;
  le::put<uint32_t>(&b[FirstFileRecord(b)], 0x00F00000);  // a.sys longer than its folder
  cases.push_back({"member longer than its folder", b, JRV_E_INTERNAL});
  b = mszip;
  // gcab writes no checksums; one that the first data block fails.
  le::put<uint32_t>(&b[FirstDataBlock(b)], 0xDEADBEEF);
  cases.push_back({"data block failing its checksum", b, JRV_E_INTERNAL});
  return cases;
}

}  // namespace cabtest
