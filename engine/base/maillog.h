// SPDX-License-Identifier: GPL-2.0-or-later
// The mail log: an XML report of the engine's work while it is loaded -
// every action with its parameters, its result and, after each physical
// action, a snapshot of the fixed disks. It is a memory logger whose text
// is XML; saving drains that text into "maillog.xml" in the logs folder.
#pragma once
#include <cstdint>
#include <string>

#include "engine/base/memlogger.h"

class CDiskBase;
class CPartitionBase;

namespace Logger {

// An escaped copy of a text for an XML attribute value: & < > and the
// double quote become entities, every other byte (the apostrophe too) is
// kept; null gives the empty text.
class xmlchardata {
 public:
  explicit xmlchardata(const char* text);
  ~xmlchardata();
  xmlchardata(const xmlchardata&) = delete;
  xmlchardata& operator=(const xmlchardata&) = delete;
  const char* get() const { return m_text ? m_text : ""; }

 private:
  char* m_text = nullptr;
};

class CMailLogger : public CMemLogger {
 public:
  virtual const char* location() const = 0;
  virtual const char* setLocation(const char* path) = 0;
  virtual JRV_STATUS load(int flag) = 0;
  virtual JRV_STATUS save(bool root) = 0;
  __attribute__((format(printf, 2, 3))) virtual void logDebug(const char* format, ...) = 0;
  virtual JRV_STATUS logActionStart(int32_t code, const void* block, uint32_t length,
                                    bool isVirtual) = 0;
  virtual JRV_STATUS logActionEnd(int32_t code, const void* block, uint32_t length, bool isVirtual,
                                  JRV_STATUS result) = 0;
  virtual void logDiskSystemState() = 0;
  virtual void logDiskState(CDiskBase* disk) = 0;
  virtual void logPartitionState(CPartitionBase* part) = 0;
};

// The file name the mail log is saved under, inside the logs folder.
inline constexpr char kMailLogFileName[] = "maillog.xml";

class CMailLoggerImpl final : public CMailLogger, private CMemLoggerImpl {
 public:
  static constexpr uint32_t kMaxDepth = 64;

  CMailLoggerImpl();
  ~CMailLoggerImpl() override;

  // Memory-logger operations go to the ring; clear also restarts the
  // action sequence.
  uint32_t count() const override { return CMemLoggerImpl::count(); }
  uint32_t size() const override { return CMemLoggerImpl::size(); }
  void clear() override;
  void clearToId(uint32_t id) override { CMemLoggerImpl::clearToId(id); }
  CLoggerBlock* currentBlock() override { return CMemLoggerImpl::currentBlock(); }
  void add(const char* text, uint32_t length, bool newBlock) override {
    CMemLoggerImpl::add(text, length, newBlock);
  }
  void add(const char* text, bool newBlock) override { CMemLoggerImpl::add(text, newBlock); }
  __attribute__((format(printf, 2, 3))) void printf(const char* format, ...) override;
  JRV_STATUS collect(char* buffer, uint32_t length, uint32_t* lengthOut, uint32_t first,
                     uint32_t last) override {
    return CMemLoggerImpl::collect(buffer, length, lengthOut, first, last);
  }
  void dump() override { CMemLoggerImpl::dump(); }

  const char* location() const override { return m_location; }
  const char* setLocation(const char* path) override;
  JRV_STATUS load(int flag) override;
  JRV_STATUS save(bool root) override;
  __attribute__((format(printf, 2, 3))) void logDebug(const char* format, ...) override;
  JRV_STATUS logActionStart(int32_t code, const void* block, uint32_t length,
                            bool isVirtual) override;
  JRV_STATUS logActionEnd(int32_t code, const void* block, uint32_t length, bool isVirtual,
                          JRV_STATUS result) override;
  void logDiskSystemState() override;
  void logDiskState(CDiskBase* disk) override;
  void logPartitionState(CPartitionBase* part) override;

  int32_t sequence() const { return m_sequence; }
  uint32_t depth() const { return m_depth; }

 private:
  friend class MailActionWriter;  // the per-action writers (maillog_writer.h)
  // Pieces of the XML text (maillog_xml.cpp).
  void write(const std::string& text) { CMemLoggerImpl::add(text.data(), text.size(), false); }
  void indent();
  void startTag(const char* name);
  // Writes "<name " and leaves the element open for its attributes.
  void startTagWithAttributes(const char* name);
  void endTag();
  void paramString(const char* name, uint32_t number, const char* value,
                   const char* valueDescription = nullptr);
  void paramInt(const char* name, uint32_t number, int32_t value,
                const char* valueDescription = nullptr);
  void paramInt64(const char* name, uint32_t number, uint64_t value,
                  const char* valueDescription = nullptr);
  void paramBool(const char* name, uint32_t number, bool value,
                 const char* valueDescription = nullptr);
  void codeElement(const char* name, JRV_STATUS code);

  // The action's data by its code (maillog_actions.cpp).
  JRV_STATUS writeActionData();

  char* m_location = nullptr;
  int32_t m_code = 0;
  const void* m_block = nullptr;
  uint32_t m_length = 0;
  bool m_virtual = false;
  int32_t m_sequence = 0;
  uint32_t m_depth = 0;  // open elements, those beyond kMaxDepth included
  const char* m_names[kMaxDepth] = {};
};

CMailLogger* CreateMailLogger();

// The description that the log gives a result code: "" for 0, else the
// error text of the code, read as an engine code when it names no family.
const char* MailErrorDescription(JRV_STATUS code);

}  // namespace Logger
