// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxheaders.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhdx/vhdxstructure.h"
#include "prim/crc32.h"

namespace VIM::VHDX {

namespace {
// Checks, reads and writes the file type identifier and the two headers, and supplies the CRC-32C
// routine that the log code shares. Both managers need Init with a file before they read or write.
// A header write reads both slots, picks sequence numbers above the old ones, then for each slot
// seals the header with CorrectHeader and writes it. Reading the active header applies the same
// rule for which slot is current, so the two must change together.
#define VIM_SOURCE "vhdxheaders"
constexpr char kFileSignature[8] = {'v', 'h', 'd', 'x', 'f', 'i', 'l', 'e'};
}  // namespace

// Computes the checksum as if the window's bytes were zero, leaving the buffer untouched, by
// chaining three CRC calls. For a 4096-byte buffer with a 4-byte window at offset 4, it feeds 4
// real bytes, 4 zeros and then the remaining 4088.
uint32_t CalulateCrc32cCheckSumm(const void* data, uint64_t length, const void* window,
                                 uint64_t windowLength, uint32_t seed) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto* w = static_cast<const uint8_t*>(window);
  // A null, empty or outside window masks nothing, so the buffer is summed as it stands.
  if (!w || windowLength == 0 || w < p || w >= p + length) return crc32::ComputeC(p, length, seed);
  const auto before = static_cast<uint64_t>(w - p);
  // A window running past the buffer is cut at its end, which keeps the length of the last call
  // from going below zero.
  const uint64_t inside = std::min(windowLength, length - before);
  static constexpr uint8_t kZeros[64] = {};
  uint32_t crc = crc32::ComputeC(p, before, seed);
  for (uint64_t done = 0; done < inside;) {
    const uint64_t n = std::min<uint64_t>(sizeof kZeros, inside - done);
    crc = crc32::ComputeC(kZeros, n, crc);
    done += n;
  }
  return crc32::ComputeC(w + inside, length - before - inside, crc);
}

// ---- The file type identifier ----

uint32_t FileIdentifierManager::Init(ImFile* file) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  return 0;
}

// Compares just the eight signature bytes; the identifier's other content is not judged.
bool FileIdentifierManager::Validate(const FileIdentifier& identifier) {
  return std::memcmp(identifier.Signature, kFileSignature, 8) == 0;
}

uint32_t FileIdentifierManager::Read(FileIdentifier* out) {
  if (!m_file || !out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t size = 0;
  if (const uint32_t rc = m_file->GetSize(&size)) return VIM_FAIL(m_log, rc);
  // Anything too short for the head of the file is not this format.
  if (size < sizeof *out) return VIM_E_UNKNOWN_FORMAT;
  if (const uint32_t rc = ReadStructute(m_file, 0, *out)) return VIM_FAIL(m_log, rc);
  return Validate(*out) ? 0u : static_cast<uint32_t>(VIM_E_UNKNOWN_FORMAT);
}

uint32_t FileIdentifierManager::Write(const FileIdentifier& identifier) {
  if (!m_file || !Validate(identifier)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = WriteStructute(m_file, 0, identifier, false)) return VIM_FAIL(m_log, rc);
  return 0;
}

// ---- The headers ----

uint32_t HeaderManager::Init(ImFile* file) {
  if (!file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  return 0;
}

// The stored checksum is compared with one taken over the header with its own checksum field
// masked to zero.
bool HeaderManager::Validate(const Header* header) {
  if (!header || header->Signature != kHeaderSignature || header->Version != 1) return false;
  return header->Checksum == CalulateCrc32cCheckSumm(header, sizeof *header, &header->Checksum,
                                                     sizeof header->Checksum, 0);
}

// Seals a header for writing. The sequence number and GUIDs are left as the caller set them, so
// this must run again after any later change to a field, or Validate fails.
void HeaderManager::CorrectHeader(Header* header) {
  std::memset(header->Reserved, 0, sizeof header->Reserved);
  header->Signature = kHeaderSignature;
  header->LogVersion = 0;
  header->Version = 1;
  // The field is zeroed before the sum, which gives the same result as the masked window in
  // Validate.
  header->Checksum = 0;
  header->Checksum = CalulateCrc32cCheckSumm(header, sizeof *header, nullptr, 0, 0);
}

// A damaged header is not an error here: the call returns 0 with *valid false, and the caller
// decides.
uint32_t HeaderManager::ReadSpecifiedHeader(HeaderId id, Header* out, bool* valid) {
  if (!m_file || !out || !valid || id > kHeader2) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = ReadStructute(m_file, kHeaderOffset[id], *out))
    return VIM_FAIL(m_log, rc);
  *valid = Validate(out);
  return 0;
}

// Refuses a header that does not pass Validate, so CorrectHeader has to come first.
uint32_t HeaderManager::WriteSpecifiedHeader(HeaderId id, const Header* header) {
  if (!m_file || !Validate(header) || id > kHeader2) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = WriteStructute(m_file, kHeaderOffset[id], *header, false))
    return VIM_FAIL(m_log, rc);
  return 0;
}

namespace {
// Two header buffers from the memory manager, given back on every path.
struct HeaderPair {
  // Either allocation may fail, so ok() is checked before the buffers are used; the destructor
  // frees whichever one succeeded.
  explicit HeaderPair(OMVL::CMemoryManager* mm)
      : mm(mm),
        h{static_cast<Header*>(mm->Malloc(sizeof(Header))),
          static_cast<Header*>(mm->Malloc(sizeof(Header)))} {}
  ~HeaderPair() {
    for (Header* p : h)
      if (p) mm->Free(p);
  }
  // A copy would free the same two buffers twice.
  HeaderPair(const HeaderPair&) = delete;
  HeaderPair& operator=(const HeaderPair&) = delete;
  bool ok() const { return h[0] && h[1]; }
  OMVL::CMemoryManager* mm;
  Header* h[2];
};
}  // namespace

uint32_t HeaderManager::ReadActiveHeader(Header* out) {
  if (!out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  HeaderPair pair(m_mm);
  if (!pair.ok()) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  bool valid[2] = {false, false};
  for (uint32_t i = 0; i < 2; ++i) {
    if (const uint32_t rc = ReadSpecifiedHeader(static_cast<HeaderId>(i), pair.h[i], &valid[i]))
      return rc;
    if (!valid[i]) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  // On equal sequence numbers the second header wins, as it does in WriteHeader.
  const int current = pair.h[1]->SequenceNumber >= pair.h[0]->SequenceNumber ? 1 : 0;
  std::memcpy(out, pair.h[current], sizeof *out);
  return 0;
}

// Changes the caller's header: its sequence number, checksum and fixed fields end up as written to
// the current slot.
uint32_t HeaderManager::WriteHeader(Header* header, bool force) {
  if (!header) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  HeaderPair pair(m_mm);
  if (!pair.ok()) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  bool valid[2] = {false, false};
  for (uint32_t i = 0; i < 2; ++i)
    if (const uint32_t rc = ReadSpecifiedHeader(static_cast<HeaderId>(i), pair.h[i], &valid[i]))
      return rc;
  // These starting values serve a forced write over slots that are not both valid: header 1 gets
  // sequence 1 and header 2 gets sequence 2.
  uint64_t base = 0;
  HeaderId current = kHeader2;
  if (valid[0] && valid[1]) {
    const uint64_t s0 = pair.h[0]->SequenceNumber, s1 = pair.h[1]->SequenceNumber;
    base = s0 > s1 ? s0 : s1;
    current = s1 >= s0 ? kHeader2 : kHeader1;
  } else if (!force) {
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  const HeaderId other = current == kHeader2 ? kHeader1 : kHeader2;
  // With stored numbers 7 and 8, header 2 is current, so header 1 is written with 9 and then
  // header 2 with 10. Header 2 stays current afterwards.
  header->SequenceNumber = base + 1;
  CorrectHeader(header);
  if (const uint32_t rc = WriteSpecifiedHeader(other, header)) return rc;
  header->SequenceNumber = base + 2;
  CorrectHeader(header);
  return WriteSpecifiedHeader(current, header);
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
