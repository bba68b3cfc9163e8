// SPDX-License-Identifier: GPL-2.0-or-later
// What the Hyper-V export tests share: serializing a document the way the
// writer does (UTF-16 with its mark, standalone, two blanks a level) and
// the python check of CIM instances against the class table.
#pragma once
#include <string>
#include <vector>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmxml.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/treepaths.h"
#include "vmtesthost.h"

namespace hvtest {

inline uint32_t WriteDoc(VM::VmXMLHelper& helper, vmtest::HostFiles& files, VM::VmXMLDoc* doc,
                         const std::string& path) {
  uint32_t size = 0;
  if (const uint32_t rc =
          helper.CalcXMLFileSize(doc, 2, VM::XMLEncode::utf16, VM::XMLStandalone::yes, &size))
    return rc;
  OMVL::IFile* file = nullptr;
  if (const uint32_t rc = files.OpenCreate(path.c_str(), 3, OMVL::FILEIO_CREATE, &file)) return rc;
  uint32_t rc = file->SetSize(size);
  if (!rc)
    rc = helper.WriteToFile(file, size, doc, 2, VM::XMLEncode::utf16, VM::XMLStandalone::yes);
  const uint32_t closed = file->Close();
  return rc ? rc : closed;
}

// The checker's output for `paths`: "INSTANCE <class>" lines, then OK or
// FAILED after "BAD" lines.
inline std::string CheckInstances(const std::vector<std::string>& paths) {
  const std::string tests = vxtest::SourceDir() + "/engine/VM/tests/";
  std::string command = "python3 " + vxtest::ShellQuote(tests + "hyperv_cimcheck.py") + " " +
                        vxtest::ShellQuote(tests + "golden/hyperv_cim_classes.txt");
  for (const std::string& p : paths) command += " " + vxtest::ShellQuote(p);
  return vxtest::RunShell(command + " 2>&1");
}

// An ASCII text as the UTF-16 little-endian bytes the writer stores.
inline std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

inline std::string FileText(const std::string& path) {
  const auto bytes = vxtest::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace hvtest
