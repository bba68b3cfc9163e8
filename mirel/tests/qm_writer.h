// SPDX-License-Identifier: GPL-2.0-or-later
// Writes translation files in the QM form that libmirel reads: a 16-byte
// signature, the hash table (tag 0x42) of {hash, offset} entries and the
// messages section (tag 0x69), all numbers big-endian. Each message is
// source text (tag 6), translation (tag 3, UTF-16BE), hash (tag 5) and the
// end tag 1. The hash is the ELF hash of the translation key, computed here
// on its own so that the library's hash is checked against it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mireltest {

struct QMEntry {
  QMEntry(std::string k, std::optional<std::u16string> t = std::nullopt)
      : key(std::move(k)), translation(std::move(t)) {}

  std::string key;                            // the source text as a translation key
  std::optional<std::u16string> translation;  // no field at all when empty
  std::vector<unsigned char> extraFields;     // raw fields put before the end tag
  bool endTag = true;
};

using Bytes = std::vector<unsigned char>;

uint32_t ElfHashOracle(const std::string& text);

// The bytes of one message record.
Bytes QMRecord(const QMEntry& e);
// A whole file from records (the table's offsets follow the records).
Bytes QMFileFromRecords(const std::vector<Bytes>& records);
Bytes QMFile(const std::vector<QMEntry>& entries);

void PutBE32(Bytes& b, size_t at, uint32_t v);
void AppendBE32(Bytes& b, uint32_t v);

// Where the fields of a file made by QMFile sit.
constexpr size_t QM_L1_AT = 17;
constexpr size_t QM_TABLE_AT = 21;
inline size_t QMMessagesLengthAt(size_t entries) { return QM_TABLE_AT + 8 * entries + 1; }
inline size_t QMMessagesAt(size_t entries) { return QM_TABLE_AT + 8 * entries + 5; }

}  // namespace mireltest
