// SPDX-License-Identifier: GPL-2.0-or-later
// Reading QM files: the file, one message record, one file's messages.
#include "mirel/qmfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "prim/byteorder.h"

// Turns a translation file into messages in memory. CQMFile hands out exact runs of bytes in file
// order, CMessage::Decode parses one such record, and CMessageList owns the decoded messages and
// searches them by hash. WideCharToUTF8 then makes the caller's text from the UTF-16 units that
// Decode stored in host order.
CQMFile::CQMFile(const char* name) : m_fd(-1), m_size(0), m_pos(0) {
  if (!name) return;
  // Non-blocking so that a FIFO planted under the name cannot hang the
  // caller; only a regular file is read.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  // Asked of the descriptor, so the answer is about the file that was opened. On failure m_fd
  // stays -1, which isNull reports.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    close(fd);
    return;
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(st.st_size);
}

CQMFile::~CQMFile() {
  if (m_fd >= 0) close(m_fd);
}

bool CQMFile::read(void* buffer, uint32_t size) {
  if (m_fd < 0) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    // A short read is continued where it stopped. End of file before `size` bytes is a failure,
    // though m_pos has moved by then.
    ssize_t n = ::read(m_fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
    m_pos += static_cast<uint64_t>(n);
  }
  return true;
}

uint32_t pack2uint(const uint8_t* bytes) { return be::u32(bytes); }

uint16_t pack(const uint8_t* bytes) { return be::u16(bytes); }

CMessage::~CMessage() { delete[] m_translation; }

bool CMessage::Decode(const uint8_t* record, uint32_t size) {
  enum : uint8_t {
    TAG_END = 1,
    TAG_TRANSLATION = 3,
    TAG_HASH = 5,
    TAG_SOURCE = 6,
    TAG_CONTEXT = 7
  };
  uint32_t pos = 0;
  // Reads a 32-bit field that must lie inside the record.
  auto field32 = [&](uint32_t* value) {
    // pos never exceeds size, so this subtraction cannot wrap, as pos + 4 could.
    if (size - pos < 4) return false;
    *value = pack2uint(record + pos);
    pos += 4;
    return true;
  };
  while (pos < size) {
    const uint8_t tag = record[pos++];
    uint32_t n = 0;
    switch (tag) {
      case TAG_END:
        // Bytes behind the end field are ignored.
        m_state = COMPLETE;
        return true;
      case TAG_TRANSLATION: {
        if (!field32(&n) || n > size - pos) return false;
        // An odd last byte is left out of the text but still skipped: n = 7 gives 3 units, a
        // length of 6, and pos moves by 7.
        const uint32_t units = n / 2;
        auto* text = new (std::nothrow) char16_t[units + 1];
        if (!text) return false;
        for (uint32_t i = 0; i < units; ++i)
          text[i] = static_cast<char16_t>(pack(record + pos + 2 * i));
        text[units] = 0;
        // A repeated field replaces the earlier text.
        delete[] m_translation;
        m_translation = text;
        m_translationLength = units * 2;
        pos += n;
        break;
      }
      case TAG_HASH:
        if (!field32(&m_hash)) return false;
        break;
      case TAG_SOURCE:
      case TAG_CONTEXT:
        if (!field32(&n) || n > size - pos) return false;
        pos += n;
        break;
      default:
        return false;
    }
  }
  return false;  // ran out of bytes before the end field
}

// Takes ownership: clear deletes the message, so it must come from new and be in one list only.
void CMessageList::append(CMessage* message) {
  message->m_next = nullptr;
  if (m_last)
    m_last->m_next = message;
  else
    m_first = message;
  m_last = message;
}

void CMessageList::clear() {
  CMessage* m = m_first;
  while (m) {
    // Fetched before the delete, which takes m_next with it.
    CMessage* next = m->m_next;
    delete m;
    m = next;
  }
  m_first = m_last = nullptr;
}

const CMessage* CMessageList::find(uint32_t hash) const {
  for (const CMessage* m = m_first; m; m = m->m_next)
    if (m->m_hash == hash) return m;
  return nullptr;
}

uint32_t WideCharToUTF8(const char16_t* units, uint32_t lengthBytes, char** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!units || lengthBytes < 2) return 0;
  const uint32_t count = lengthBytes / 2;
  // Three bytes per unit are enough: a single unit needs at most 3, a surrogate pair 4 for its two
  // units.
  auto* text = static_cast<char*>(malloc(size_t{count} * 3 + 1));
  if (!text) return 0;
  auto* o = reinterpret_cast<uint8_t*>(text);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t u = units[i];
    if (u < 0x80) {
      *o++ = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<uint8_t>(0xC0 | (u >> 6));
      *o++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      const uint32_t cp = ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u) + 0x10000;
      ++i;
      // The pair DBFF DE41 gives 0x10FE41 and so the single byte 0x41; this way a text can carry
      // bytes that are not valid UTF-8.
      if (cp >= 0x10FE01 && cp < 0x10FF00) {
        *o++ = static_cast<uint8_t>(cp & 0xFF);
      } else {
        *o++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
        *o++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
      }
    } else {
      *o++ = static_cast<uint8_t>(0xE0 | (u >> 12));
      *o++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
  }
  *o = 0;
  *out = text;
  return 1;
}
