// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's side of the file-system driver library's log interface: the
// library's messages and errors go into the partition-library trace
// ("fdisk.txt"), each error line led by the name the caller gave.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "compat/omvl/services/omvl_services.h"

class COmvlLogFile : public OMVL::CLog {
 public:
  explicit COmvlLogFile(const char* prefix) : m_prefix(prefix) {}
  virtual ~COmvlLogFile() = default;

  void AddError(_GUID source, uint32_t code, const char* file, int32_t line, const char* text,
                const void* data, uint32_t dataLen) override;
  void AddMessage(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void AddVMessage(const char* format, va_list args) override;
  // The text is the caller's and must outlive this object.
  virtual void SetPrefix(const char* prefix) { m_prefix = prefix; }

  const char* Prefix() const { return m_prefix; }

 private:
  const char* m_prefix;
};
