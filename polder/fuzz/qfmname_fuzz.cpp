// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the name field that opens a file map: the input is the
// whole file. A field that reads as whole must lie inside the file, end in
// its one zero and leave the file right behind it; written again it gives
// the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "polder/namemfile.h"
#include "polder/qfmname.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "polder_qfmname_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::unique_ptr<CNAMemFile> file(CNAMemFile::CreateInstance());
  if (!file) return 0;
  if (size && file->WriteFile(data, static_cast<uint32_t>(size)) != 0) return 0;
  if (file->SetFilePointer(0) != 0) return 0;
  std::string name;
  if (!polder::ReadQfmNameField(file.get(), &name)) {
    if (!name.empty()) Fail("a refused field left a name");
    return 0;
  }
  const size_t field = 4 + name.size() + 1;
  if (field > size) Fail("the field runs past the file");
  if (name.find('\0') != std::string::npos) Fail("a zero inside the name");
  if (file->GetFilePointer() != field) Fail("the file is not left at the map stream");
  std::unique_ptr<CNAMemFile> again(CNAMemFile::CreateInstance());
  if (!again || polder::WriteQfmNameField(again.get(), name.c_str()) != 0) return 0;
  std::string bytes(field, '\0');
  if (again->SetFilePointer(0) != 0 || again->ReadFile(bytes.data(), field) != 0) return 0;
  if (std::memcmp(bytes.data(), data, field) != 0) Fail("written again it differs");
  return 0;
}
