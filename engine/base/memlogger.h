// SPDX-License-Identifier: GPL-2.0-or-later
// The memory logger: text kept in a ring of fixed-size blocks instead of a
// file. A full ring drops its oldest block; every block carries an
// identifier that only grows, so a reader can ask for the text logged
// since a given block. All block memory is taken when the logger is made,
// so logging never allocates.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "mirel/errorcodes.h"

namespace Logger {

class CLoggerBlock {
 public:
  virtual uint32_t id() const = 0;
  virtual const char* text() const = 0;
  virtual uint32_t count() const = 0;
  virtual uint32_t size() const = 0;
  virtual bool add(const char* text, uint32_t length) = 0;
  virtual bool add(const char* text) = 0;
  virtual void clear() = 0;
  virtual ~CLoggerBlock() = default;
};

class CLoggerBlockImpl final : public CLoggerBlock {
 public:
  static constexpr uint32_t kCapacity = 4096;

  CLoggerBlockImpl();
  ~CLoggerBlockImpl() override = default;
  CLoggerBlockImpl(const CLoggerBlockImpl&) = delete;
  CLoggerBlockImpl& operator=(const CLoggerBlockImpl&) = delete;

  uint32_t id() const override { return m_id; }
  const char* text() const override { return m_text ? m_text.get() : ""; }
  uint32_t count() const override { return m_count; }
  uint32_t size() const override { return m_size; }
  bool add(const char* text, uint32_t length) override;
  bool add(const char* text) override;
  void clear() override;

 private:
  uint32_t m_id;
  uint32_t m_count = 0;
  uint32_t m_size = kCapacity;
  std::unique_ptr<char[]> m_text;  // m_size + 1 bytes, always zero-terminated
};

class CMemLogger {
 public:
  virtual uint32_t count() const = 0;
  virtual uint32_t size() const = 0;
  virtual void clear() = 0;
  virtual void clearToId(uint32_t id) = 0;
  virtual CLoggerBlock* currentBlock() = 0;
  virtual void add(const char* text, uint32_t length, bool newBlock) = 0;
  virtual void add(const char* text, bool newBlock) = 0;
  __attribute__((format(printf, 2, 3))) virtual void printf(const char* format, ...) = 0;
  // Copies the text of the blocks whose identifiers lie in [first, last].
  // A null buffer with length 0 measures. lengthOut gets the full size
  // needed, terminator included. 0, JRV_E_NO_MEMORY when the buffer is too small
  // (what fits is copied), JRV_E_BAD_PARAMETER for a bad combination of arguments.
  virtual JRV_STATUS collect(char* buffer, uint32_t length, uint32_t* lengthOut, uint32_t first,
                             uint32_t last) = 0;
  // Writes all kept text to "logger.txt" in the logs folder; nothing when
  // that cannot be opened.
  virtual void dump() = 0;
  virtual ~CMemLogger() = default;
};

class CMemLoggerImpl : public CMemLogger {
 public:
  static constexpr uint32_t kRingCapacity = 1024;
  static constexpr uint32_t kFormatSize = 4096;

  CMemLoggerImpl();
  ~CMemLoggerImpl() override;
  CMemLoggerImpl(const CMemLoggerImpl&) = delete;
  CMemLoggerImpl& operator=(const CMemLoggerImpl&) = delete;

  uint32_t count() const override { return m_count; }
  uint32_t size() const override { return m_capacity; }
  void clear() override;
  void clearToId(uint32_t id) override;
  CLoggerBlock* currentBlock() override;
  void add(const char* text, uint32_t length, bool newBlock) override;
  void add(const char* text, bool newBlock) override;
  __attribute__((format(printf, 2, 3))) void printf(const char* format, ...) override;
  void vprintf(const char* format, va_list args);
  JRV_STATUS collect(char* buffer, uint32_t length, uint32_t* lengthOut, uint32_t first,
                     uint32_t last) override;
  void dump() override;

  uint32_t oldestIndex() const { return m_oldest; }
  uint32_t newestIndex() const { return m_newest; }
  // The block at a ring position counted from the oldest one; null past
  // the blocks in use.
  CLoggerBlock* blockAt(uint32_t position) const;

 protected:
  // Clears the oldest block in use and lets it go; false when none is.
  bool freeOldest();
  void takeNewBlock();

 private:
  uint32_t m_count = 0;
  uint32_t m_capacity = kRingCapacity;
  uint32_t m_oldest = 0;
  uint32_t m_newest = 0;
  std::unique_ptr<CLoggerBlockImpl> m_blocks[kRingCapacity];
};

}  // namespace Logger
