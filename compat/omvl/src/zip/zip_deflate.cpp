// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/zip/zip_deflate.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"

namespace omvl::zip {

namespace {
// Compresses input given in pieces with zlib and passes the output to a callback through one
// reused buffer. Start has to succeed before the first Feed, and the last Feed sets finish. The
// callback must use or copy its bytes before it returns, as the next round overwrites them.
constexpr size_t kOut = 256u << 10;
}

struct Deflater::State {
  z_stream stream{};
  bool started = false;
  std::vector<uint8_t> out = std::vector<uint8_t>(kOut);
};

Deflater::Deflater(int level) : m_level(level) {}

Deflater::~Deflater() {
  // Only a stream that deflateInit2 set up may be ended.
  if (m_state && m_state->started) deflateEnd(&m_state->stream);
}

uint32_t Deflater::Start() {
  m_state = std::make_unique<State>();
  // Negative window bits: raw deflate, as a zip entry holds it.
  if (deflateInit2(&m_state->stream, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return OMVL::OMVL_E_NO_MEMORY;
  m_state->started = true;
  return 0;
}

uint32_t Deflater::Feed(const void* data, uint32_t length, bool finish, const Put& put) {
  if (!m_state || !m_state->started) return OMVL::OMVL_E_BAD_STATE;
  z_stream& z = m_state->stream;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = length;
  const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
  for (;;) {
    z.next_out = m_state->out.data();
    z.avail_out = static_cast<uInt>(m_state->out.size());
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return OMVL::OMVL_E_BAD_STATE;
    const size_t made = m_state->out.size() - z.avail_out;
    if (made)
      if (uint32_t st = put(m_state->out.data(), made)) return st;
    // Without finish, room left in the buffer means zlib has taken all the input; a full buffer
    // may leave output waiting, so another round follows.
    if (finish ? rc == Z_STREAM_END : z.avail_out != 0) return 0;
  }
}

}  // namespace omvl::zip
