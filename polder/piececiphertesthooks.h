// SPDX-License-Identifier: GPL-2.0-or-later
// A setting that tests use for the key derivation of the containers they
// write: a test that writes and reads back many enciphered containers (one
// cut at each of a run's writes) spends most of its time deriving keys at
// the product's count. A count within the bounds an open accepts keeps
// every container readable as the product reads it: the count is stored in
// the container and the reader derives with the stored one. Nothing sets
// it in the product.
#pragma once
#include <cstdint>

namespace polder::testhooks {

// The iterations new containers are written with; 0 puts back
// kPieceKdfIterations. False, and nothing changed, for a count outside
// [kPieceKdfMinIterations, kPieceKdfMaxIterations].
bool SetPieceKdfIterations(uint32_t iterations);

}  // namespace polder::testhooks
