// SPDX-License-Identifier: GPL-2.0-or-later
// A link file: a tagged list file naming an archive set (its location) and
// the layout template saved for it (its metadata path), each both as an
// absolute path and relative to the link file, with '/' as separator.
// Items: 3 {u32 0, absolute location, NUL, u32 0}, 1 {relative location,
// NUL}, 4 {absolute metadata path, NUL, u32 0}, 2 {relative one, NUL}.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/qbfrwb/src/qbfpaths.h"
#include "engine/qbfrwb/src/twlbase.h"

namespace QBF {

enum LinkTag : uint32_t {
  kTagRelLocation = 1,
  kTagRelMeta = 2,
  kTagAbsLocation = 3,
  kTagAbsMeta = 4,
};

class TwlLink : public TwlBase {
 public:
  TwlLink(OMVL::CMemoryManager* mm, OMVL::CLog* log, OMVL::IFileIo* fileIo)
      : TwlBase(mm, log), m_fileIo(fileIo) {}
  ~TwlLink() override { FreeTexts(m_texts); }

  // Reads the link file `path`, open as `file`; relative items are resolved
  // against `path`. On failure the texts held before stay.
  uint32_t Open(const char* path, OMVL::IFile* file);
  uint32_t Create(const char* location, const char* meta);
  uint32_t Save(const char* path, OMVL::IFile* file);

  const char* GetFullPath() const { return m_texts[kAbsLocation]; }
  const char* GetFullMeta() const { return m_texts[kAbsMeta]; }
  // The relative items resolved against the link file's own path.
  const char* GetResolvedPath() const { return m_texts[kResolvedLocation]; }
  const char* GetResolvedMeta() const { return m_texts[kResolvedMeta]; }
  void TraceInfo() const;

 private:
  enum Text { kAbsLocation, kResolvedLocation, kAbsMeta, kResolvedMeta, kTextCount };
  using Texts = char* [kTextCount];
  void FreeTexts(Texts& texts);
  char* Copy(const char* text);
  using PathConversion = size_t (*)(const char*, const char*, char*, size_t, AbsoluteCheck, char);
  char* Convert(PathConversion convert, const char* text, const char* path);
  char* Resolve(const char* rel, const char* path);
  char* Relative(const char* full, const char* path);
  uint32_t AddPath(class TwlDataList* list, uint32_t tag, const char* text, uint32_t before,
                   uint32_t after);

  OMVL::IFileIo* m_fileIo;
  Texts m_texts = {};
};

}  // namespace QBF
