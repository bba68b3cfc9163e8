// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's general random generator for identifiers and padding: ISAAC,
// seeded at construction from the C library's generator, which is seeded
// once per process from the system's random device.
#pragma once
#include <cstdint>

#include "engine/base/isaac.h"

// Created where needed and deleted as a CStubRandom (no derived classes).
class CStubRandom final {
 public:
  CStubRandom();

  virtual uint32_t GetSeedSize();
  // Takes GetSeedSize bytes.
  virtual void SetSeed(unsigned char* seed);
  virtual uint8_t GetRandom1();
  virtual uint32_t GetRandom4();
  virtual uint64_t GetRandom8();

  // len bytes: whole 32-bit values in host byte order, then the low-order
  // bytes of one more value for the rest.
  void GetRandomBuf(void* data, unsigned len);

  // Seeds the C library's generator once per process.
  static void InitRandSeed();

 private:
  _randctx m_ctx;
};
