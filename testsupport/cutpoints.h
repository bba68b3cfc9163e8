// SPDX-License-Identifier: GPL-2.0-or-later
// Where a crash test cuts an operation that made `total` writes when it
// ran whole: after every write (the exhaustive variants), or after a
// sample that holds the first and the last write, the quarters between,
// and the writes the caller names where a fault once showed.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vxtest {

inline std::vector<int64_t> CutPoints(size_t total, bool every,
                                      std::initializer_list<size_t> also = {}) {
  std::vector<int64_t> points;
  if (total == 0) return points;
  if (every) {
    for (size_t k = 0; k < total; ++k) points.push_back(static_cast<int64_t>(k));
    return points;
  }
  std::vector<size_t> sample = {0, total / 4, total / 2, total * 3 / 4, total - 1};
  sample.insert(sample.end(), also.begin(), also.end());
  std::sort(sample.begin(), sample.end());
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  for (size_t k : sample)
    if (k < total) points.push_back(static_cast<int64_t>(k));
  return points;
}

}  // namespace vxtest
