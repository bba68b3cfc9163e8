// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/memlogger.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/base/logfilebasic.h"
#include "engine/base/rootfile.h"
#include "unitext/unitext.h"

namespace Logger {

namespace {

// Process-wide and not atomic: a logger is used from one thread.
uint32_t g_blockIds = 0;

// The first identifier given is 1. Loggers in the same process draw from one counter, so the
// numbers within one logger can have gaps.
uint32_t NextBlockId() { return ++g_blockIds; }

constexpr char kDumpFileName[] = "logger.txt";
// 1024 blocks of 4096 bytes are 4194304, plus 1 gives 0x400001. It must follow kRingCapacity and
// kCapacity if either changes.
constexpr uint32_t kDumpSize = 0x400001;  // the whole ring and a terminator

}  // namespace

CLoggerBlockImpl::CLoggerBlockImpl()
    : m_id(NextBlockId()), m_text(new (std::nothrow) char[kCapacity + 1]()) {}

bool CLoggerBlockImpl::add(const char* text, uint32_t length) {
  if (!text || length == 0) return true;
  // The text goes in whole or not at all: with 4090 bytes used, 6 more fit and 7 are refused.
  // m_count never passes m_size, so the subtraction cannot wrap.
  if (!m_text || length > m_size - m_count) return false;
  std::memcpy(m_text.get() + m_count, text, length);
  m_count += length;
  return true;
}

bool CLoggerBlockImpl::add(const char* text) {
  return add(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void CLoggerBlockImpl::clear() {
  // add writes no terminator and relies on the bytes after the text being zero, so the whole
  // buffer is wiped, not just the count.
  if (m_text) std::memset(m_text.get(), 0, m_size + 1);
  m_count = 0;
  // A reused block gets a new identifier, so a reader does not take its new text for the old.
  m_id = NextBlockId();
}

CMemLoggerImpl::CMemLoggerImpl() {
  for (auto& block : m_blocks) block.reset(new (std::nothrow) CLoggerBlockImpl());
}

CMemLoggerImpl::~CMemLoggerImpl() {
  for (uint32_t i = m_capacity; i-- > 0;) m_blocks[i].reset();
}

// The block object stays in its slot for reuse; only its text goes. The index wraps, so after 1023
// comes 0.
bool CMemLoggerImpl::freeOldest() {
  if (m_count == 0) return false;
  if (m_blocks[m_oldest]) m_blocks[m_oldest]->clear();
  m_oldest = (m_oldest + 1) % m_capacity;
  // An empty ring must have both indexes equal, because takeNewBlock does not move m_newest for
  // the first block.
  if (--m_count == 0) m_oldest = m_newest = 0;
  return true;
}

void CMemLoggerImpl::takeNewBlock() {
  if (m_count == m_capacity) freeOldest();
  // Read after the oldest block may have been freed and before the count rises. On a full ring
  // with oldest 0 and newest 1023, the free moves oldest to 1 and the new block lands in slot 0.
  const bool wasEmpty = m_count == 0;
  ++m_count;
  if (!wasEmpty) m_newest = (m_newest + 1) % m_capacity;
}

void CMemLoggerImpl::clear() {
  while (freeOldest()) {
  }
}

void CMemLoggerImpl::clearToId(uint32_t id) {
  while (m_count > 0 && m_blocks[m_oldest] && m_blocks[m_oldest]->id() < id) freeOldest();
}

// Puts a first block into use when the ring is empty; the result is null if that slot's block
// could not be allocated.
CLoggerBlock* CMemLoggerImpl::currentBlock() {
  if (m_count == 0) takeNewBlock();
  return m_blocks[m_newest].get();
}

CLoggerBlock* CMemLoggerImpl::blockAt(uint32_t position) const {
  if (position >= m_count) return nullptr;
  return m_blocks[(m_oldest + position) % m_capacity].get();
}

void CMemLoggerImpl::add(const char* text, uint32_t length, bool newBlock) {
  // A new block is taken only when the newest one holds text, so repeated requests do not use up
  // empty blocks. This comes before the empty-text test, so a call without text can still start a
  // block.
  if (newBlock && m_count > 0 && m_blocks[m_newest] && m_blocks[m_newest]->count() > 0)
    takeNewBlock();
  if (!text || length == 0 || *text == '\0') return;
  // Stops at a zero or at length, so the text need not be terminated.
  uint32_t left = static_cast<uint32_t>(strnlen(text, length));
  while (left > 0) {
    CLoggerBlock* block = currentBlock();
    if (!block) return;  // the ring could not be made
    // Long text is split across blocks: with 4000 bytes used, a 200-byte text puts 96 here and 104
    // in the next block.
    uint32_t room = block->size() - std::min(block->count(), block->size());
    if (room == 0) {
      takeNewBlock();
      block = currentBlock();
      room = block ? block->size() : 0;
      if (room == 0) return;
    }
    const uint32_t piece = std::min(left, room);
    if (!block->add(text, piece)) {
      takeNewBlock();
      // A block without memory refuses too; its piece is lost rather than
      // retried for ever.
      if (CLoggerBlock* fresh = currentBlock()) fresh->add(text, piece);
    }
    text += piece;
    left -= piece;
  }
}

void CMemLoggerImpl::add(const char* text, bool newBlock) {
  // Empty text is passed on only when a new block is asked for, since that request works without
  // text.
  if (newBlock || (text && *text))
    add(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0, newBlock);
}

void CMemLoggerImpl::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void CMemLoggerImpl::vprintf(const char* format, va_list args) {
  if (!format) return;
  // Zeroed first, so add sees an empty string if the formatter writes nothing.
  char piece[kFormatSize] = {};
  utf8vsnprintf(piece, sizeof(piece), format, args);
  add(piece, false);
}

JRV_STATUS CMemLoggerImpl::collect(char* buffer, uint32_t length, uint32_t* lengthOut,
                                   uint32_t first, uint32_t last) {
  const bool measuring = !buffer && length == 0;
  if (!buffer && length != 0) return JRV_E_BAD_PARAMETER;
  if (measuring && !lengthOut) return JRV_E_BAD_PARAMETER;
  // A buffer without room for its terminator cannot be filled.
  if (buffer && length == 0) return JRV_E_BAD_PARAMETER;

  uint32_t room = 0;
  if (buffer) {
    std::memset(buffer, 0, length);
    // One byte is held back; with the buffer zeroed, it terminates the copied text.
    room = length - 1;
  }
  uint32_t position = 0;
  while (position < m_count && blockAt(position) && blockAt(position)->id() < first) ++position;

  JRV_STATUS status = JRV_OK;
  uint64_t needed = 1;
  uint32_t written = 0;
  for (; position < m_count; ++position) {
    const CLoggerBlock* block = blockAt(position);
    if (!block || block->id() > last) break;
    const uint32_t used = block->count();
    // Counting goes on after the buffer is full: blocks of 4096 and 10 bytes read into 100 bytes
    // copy 99, report 4107 and return JRV_E_NO_MEMORY.
    needed += used;
    if (!buffer) continue;
    const uint32_t fits = std::min(used, room - written);
    if (fits > 0) std::memcpy(buffer + written, block->text(), fits);
    written += fits;
    if (fits < used) status = JRV_E_NO_MEMORY;
  }
  if (lengthOut) *lengthOut = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
  if (measuring) return JRV_OK;
  return status;
}

void CMemLoggerImpl::dump() {
  char folder[CLogFileBasic::kMaxName + 1];
  if (CLogFileBasic::GetLogsLocation(nullptr, nullptr, folder) != JRV_OK) return;
  const int fd = OpenRootFileIn(folder, kDumpFileName, O_TRUNC);
  if (fd < 0) return;
  std::unique_ptr<char[]> text(new (std::nothrow) char[kDumpSize]);
  if (text) {
    uint32_t needed = 0;
    collect(text.get(), kDumpSize, &needed, 0, 0xFFFFFFFFu);
    // The length comes from strlen because the size collect reports includes the terminator, which
    // does not belong in the file.
    WriteAll(fd, text.get(), std::strlen(text.get()));
  }
  ::close(fd);
}

}  // namespace Logger
