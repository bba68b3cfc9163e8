// SPDX-License-Identifier: GPL-2.0-or-later
// RLEP, the engine's run-length format. A run item is b, b, k: k copies of
// b (written with k from 2 to 255; a reader takes any k). A literal is one
// byte not followed by an equal byte. Compression succeeds only when the
// result is shorter than the input.
#pragma once
#include <cstdint>

// 0 and the output length, or -1 (all bits set). Neither writes past
// `cap` bytes of `dst`.
uint32_t RlepCompress(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t cap, uint32_t* outLen);
uint32_t RlepDecompress(const uint8_t* src, uint32_t m, uint8_t* dst, uint32_t cap,
                        uint32_t* outLen);
