// SPDX-License-Identifier: GPL-2.0-or-later
#include "qm_writer.h"

namespace mireltest {

// Builds translation files in memory, from single fields up to whole files. QMFile turns each
// entry into a record, and QMFileFromRecords puts the signature and the table of offsets before
// them, so tests can also supply damaged records. The hash stored in a record folds overflow from
// the top four bits back in and turns 0 into 1.
uint32_t ElfHashOracle(const std::string& text) {
  uint32_t h = 0;
  for (unsigned char c : text) {
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h == 0 ? 1 : h;
}

void PutBE32(Bytes& b, size_t at, uint32_t v) {
  // Overwrites four existing bytes, so at + 4 must not exceed b.size().
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

void AppendBE32(Bytes& b, uint32_t v) {
  b.resize(b.size() + 4);
  PutBE32(b, b.size() - 4, v);
}

Bytes QMRecord(const QMEntry& e) {
  Bytes r;
  r.push_back(6);
  AppendBE32(r, static_cast<uint32_t>(e.key.size()));
  r.insert(r.end(), e.key.begin(), e.key.end());
  if (e.translation) {
    r.push_back(3);
    // The length counts bytes, two per UTF-16 unit: "eins" gives 8.
    AppendBE32(r, static_cast<uint32_t>(e.translation->size() * 2));
    for (char16_t u : *e.translation) {
      r.push_back(static_cast<unsigned char>(u >> 8));
      r.push_back(static_cast<unsigned char>(u & 0xFF));
    }
  }
  r.push_back(5);
  AppendBE32(r, ElfHashOracle(e.key));
  r.insert(r.end(), e.extraFields.begin(), e.extraFields.end());
  if (e.endTag) r.push_back(1);
  return r;
}

Bytes QMFileFromRecords(const std::vector<Bytes>& records) {
  static const unsigned char kSignature[16] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                               0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
  Bytes f(kSignature, kSignature + 16);
  f.push_back(0x42);
  AppendBE32(f, static_cast<uint32_t>(records.size() * 8));
  uint32_t offset = 0;
  for (const Bytes& r : records) {
    AppendBE32(f, 0);  // the table's own hash field, which readers ignore
    // Offsets count from the first message byte: records of 30 and 20 bytes get 0 and 30, and the
    // final 50 becomes the section length.
    AppendBE32(f, offset);
    offset += static_cast<uint32_t>(r.size());
  }
  f.push_back(0x69);
  AppendBE32(f, offset);
  for (const Bytes& r : records) f.insert(f.end(), r.begin(), r.end());
  return f;
}

Bytes QMFile(const std::vector<QMEntry>& entries) {
  std::vector<Bytes> records;
  for (const QMEntry& e : entries) records.push_back(QMRecord(e));
  return QMFileFromRecords(records);
}

}  // namespace mireltest
