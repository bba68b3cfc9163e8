// SPDX-License-Identifier: GPL-2.0-or-later
// Connection strings: the text form of a set of named arguments,
//   name=value;name=value;...
// with ';', '=', '@' and '\' inside names and values written as @s, @e,
// @@ and @b. Any other byte stands for itself, so UTF-8 passes through.
#pragma once

#include <cstdint>

namespace OMVL {
class CMemoryManager;
class CLog;
}  // namespace OMVL

// A parsed connection string. Immutable; freed with Destroy.
class ArgList {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t GetNumberOfArgs() = 0;
  // Value of the first item of exactly that name (case-sensitive); null
  // when there is none, for a null name, and for an item without value.
  virtual const char* GetArg(const char* name) = 0;
  // Name and value of the item at a 0-based index, through the pointers
  // that are not null; past the end both are left as they were.
  virtual void GetArg(uint32_t index, const char** name, const char** value) = 0;

 protected:
  ~ArgList() = default;
};

// ParseConnectionString flag: no trace messages (out of memory is still
// reported).
enum : uint32_t { CONNSTR_QUIET = 1 };

// Writes escaped name, '=', escaped value and ';' at target, without a
// terminating zero, and returns the number of characters. Null name or
// value count as empty; a null target only measures.
uint32_t CreateArg(const char* name, const char* value, char* target);

// The arguments of text, allocated through mm; null when mm is null or
// memory ran out. Any text parses; a null or empty one gives an empty
// list. Messages go to log when it is not null.
ArgList* ParseConnectionString(OMVL::CMemoryManager* mm, OMVL::CLog* log, uint32_t flags,
                               const char* text);
