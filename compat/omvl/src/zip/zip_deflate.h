// SPDX-License-Identifier: GPL-2.0-or-later
// Raw deflate (no zlib or gzip wrapper), as zip entries hold it, fed in
// pieces and handing its output on as it comes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace omvl::zip {

class Deflater {
 public:
  // The put function takes each piece of output; a status stops the feed.
  using Put = std::function<uint32_t(const uint8_t* data, size_t length)>;

  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // 0 or OMVL_E_NO_MEMORY.
  uint32_t Start();
  // More input; with finish the stream is ended after it.
  uint32_t Feed(const void* data, uint32_t length, bool finish, const Put& put);

 private:
  struct State;
  int m_level;
  std::unique_ptr<State> m_state;
};

}  // namespace omvl::zip
