// SPDX-License-Identifier: GPL-2.0-or-later
// CPathRelocator: where a path under one folder lies once that folder's
// tree is found under another. Given a source and a target folder path, it
// finds the deepest folder of the source that also occurs in the target
// and joins the target's side up to that folder with the source's side
// from it on ("/mnt/a/arc/x.qbf" with "/media/b/arc/" gives
// "/media/b/arc/x.qbf").
#pragma once
#include <cstdint>

class CPathRelocator {
 public:
  static constexpr uint32_t kMaxPath = 1024;

  CPathRelocator();

  // Takes the pair apart at its separators. 0 when a path is null, empty
  // or kMaxPath characters or longer; else 1.
  int ParsePair(const char* source, const char* target);
  // The path under the source placed under the target, with '/' as the
  // separator; "/" when no folder matches ("" when `underTarget` is
  // empty); null when the result would not fit kMaxPath bytes. The text
  // lives until the next call.
  const char* MakePath(const char* underSource, const char* underTarget);

 private:
  struct Split {
    char text[kMaxPath];
    uint32_t positions[kMaxPath];  // just behind each separator
    uint32_t count;
  };
  static void Parse(const char* path, Split* split);
  // Length of component k (between separators k-1 and k).
  static uint32_t ComponentLength(const Split& s, uint32_t k);

  Split m_target;
  Split m_source;
  char m_result[kMaxPath];
};
