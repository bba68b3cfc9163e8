// SPDX-License-Identifier: GPL-2.0-or-later
// The subset of the QM translation format that libmirel reads.
//
// A file: 16 bytes of signature, a tag byte and the big-endian length L1 of
// the hash table, L1 / 8 entries {hash, offset}, a tag byte and the length
// L2 of the messages section, then the messages one after another in the
// order of the entries. A message is a run of tagged fields: 1 ends it,
// 3 is the UTF-16BE translation, 5 the hash of the source text, 6 and 7 are
// skipped; any other tag spoils the file.
#pragma once
#include <cstdint>

class CQMFile {
 public:
  explicit CQMFile(const char* name);
  ~CQMFile();
  CQMFile(const CQMFile&) = delete;
  CQMFile& operator=(const CQMFile&) = delete;

  bool isNull() const { return m_fd < 0; }
  // True only when exactly `size` bytes were read.
  bool read(void* buffer, uint32_t size);
  // Bytes between the read position and the end of the file.
  uint64_t remaining() const { return m_size - m_pos; }

 private:
  int m_fd;
  uint64_t m_size;
  uint64_t m_pos;
};

class CMessage {
 public:
  enum : uint32_t { DECODING = 1, COMPLETE = 2 };

  explicit CMessage(uint32_t offset) : m_offset(offset) {}
  virtual ~CMessage();
  CMessage(const CMessage&) = delete;
  CMessage& operator=(const CMessage&) = delete;

  // Decodes one record; false when it is invalid.
  bool Decode(const uint8_t* record, uint32_t size);

  uint32_t m_state = DECODING;
  uint32_t m_hash = 0;
  uint32_t m_translationLength = 0;  // bytes, without the two zero bytes
  uint32_t m_offset;
  char16_t* m_translation = nullptr;  // host order, ends with a zero unit
  CMessage* m_next = nullptr;
};

class CMessageList {
 public:
  explicit CMessageList(uint32_t origin) : m_origin(origin) {}
  virtual ~CMessageList() { clear(); }
  CMessageList(const CMessageList&) = delete;
  CMessageList& operator=(const CMessageList&) = delete;

  void append(CMessage* message);
  void clear();
  // The first message in file order with the hash, or null.
  const CMessage* find(uint32_t hash) const;

  CMessage* m_first = nullptr;
  CMessage* m_last = nullptr;
  uint32_t m_origin;  // elfHash of the file name: the handle
};

// The newest loaded list with the handle, or null.
CMessageList* GetMessageListByHandle(uint32_t handle);

// UTF-16 units (host order) to a new malloc'd UTF-8 text in *out. Code
// points U+10FE01..U+10FEFF stand for the raw bytes 0x01..0xFF.
uint32_t WideCharToUTF8(const char16_t* units, uint32_t lengthBytes, char** out);

uint32_t pack2uint(const uint8_t* bytes);  // big-endian 32 bits
uint16_t pack(const uint8_t* bytes);       // big-endian 16 bits
