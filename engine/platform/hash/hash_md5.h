// SPDX-License-Identifier: GPL-2.0-or-later
// MD5 (RFC 1321) over a message given in pieces: middle pieces of whole
// 64-byte blocks, then one final piece of any length.
#pragma once
#include <cstdint>

// The failure of AddBuff and get.
inline constexpr int MD5_E_STATE = -1;

class OMVL_Md5 {
 public:
  OMVL_Md5() = default;
  // A whole message in one step.
  OMVL_Md5(const void* data, uint32_t length);

  void Init();
  // 0, or MD5_E_STATE when the state is not running or a middle piece
  // leaves bytes over (its whole blocks are taken all the same).
  int AddBuff(const void* data, uint32_t length, bool final);
  // 0 and the 16-byte digest once finished, else MD5_E_STATE.
  int get(uint8_t digest[16]) const;

 private:
  void Transform();

  uint8_t m_Block[64] = {};
  // The whole message length in bytes. 64 bits: the padding carries the
  // length in bits modulo 2^64, which a 32-bit count gets wrong from 4 GiB.
  uint64_t m_Length = 0;
  uint32_t m_A = 0, m_B = 0, m_C = 0, m_D = 0;
  uint32_t m_Status = 0;  // 0 unset, 1 running, 2 finished
};
