// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/random.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

namespace {

bool bInited = false;

constexpr uint32_t kSeedSize = sizeof(_randctx::randrsl);
static_assert(kSeedSize == 1024);

uint32_t ReadDeviceSeed() {
  uint32_t seed = 0;
  int fd = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  auto* p = reinterpret_cast<unsigned char*>(&seed);
  size_t got = 0;
  while (got < sizeof seed) {
    const ssize_t n = ::read(fd, p + got, sizeof seed - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return seed;
}

}  // namespace

void CStubRandom::InitRandSeed() {
  if (bInited) return;
  uint32_t seed = ReadDeviceSeed();
  if (seed == 0) {
    ::usleep(20000);
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    seed = static_cast<uint32_t>(tv.tv_sec) * static_cast<uint32_t>(tv.tv_usec) *
           static_cast<uint32_t>(::getpid());
  }
  std::srand(seed);
  bInited = true;
}

CStubRandom::CStubRandom() {
  InitRandSeed();
  // The buffer lives on the stack, so seeding cannot fail for want of
  // memory and every generator is initialised.
  unsigned char seed[kSeedSize];
  for (unsigned char& b : seed) b = static_cast<unsigned char>((std::rand() / 128) % 255);
  SetSeed(seed);
  std::memset(seed, 0, sizeof seed);
}

uint32_t CStubRandom::GetSeedSize() { return kSeedSize; }

void CStubRandom::SetSeed(unsigned char* seed) {
  std::memcpy(m_ctx.randrsl, seed, kSeedSize);
  randinit(&m_ctx, 1);
}

uint32_t CStubRandom::GetRandom4() {
  if (m_ctx.randcnt == 0) {
    isaac(&m_ctx);
    m_ctx.randcnt = RANDSIZ - 1;
  } else {
    --m_ctx.randcnt;
  }
  return m_ctx.randrsl[m_ctx.randcnt];
}

void CStubRandom::GetRandomBuf(void* data, unsigned len) {
  auto* out = static_cast<unsigned char*>(data);
  for (unsigned i = 0; i < len / 4; ++i, out += 4) {
    const uint32_t v = GetRandom4();
    std::memcpy(out, &v, 4);
  }
  if (len % 4) {
    const uint32_t v = GetRandom4();
    // The low-order bytes, wherever the host keeps them.
    for (unsigned i = 0; i < len % 4; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

uint8_t CStubRandom::GetRandom1() {
  uint8_t b;
  GetRandomBuf(&b, 1);
  return b;
}

// Eight bytes of GetRandomBuf: the first value is the low half.
uint64_t CStubRandom::GetRandom8() {
  const uint64_t low = GetRandom4();
  return low | static_cast<uint64_t>(GetRandom4()) << 32;
}
