// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "random_text.h"
#include "test_support.h"
#include "unitext/unitext.h"

using namespace unitext_test;

namespace {

using Convert = int (*)(char*, const char*, uint32_t);

// Pairs a conversion with the name printed on failure, so each test can run identical checks over
// both functions through one pointer type.
struct Direction {
  const char* name;
  Convert fn;
};

const Direction kDirections[] = {{"utf8stombs", utf8stombs}, {"mbstoutf8s", mbstoutf8s}};

// Both directions copy valid UTF-8 unchanged; Python's strict decoder (with
// U+FFFE and U+FFFF refused, as the library does) decides validity.
TEST(MultibyteCopy, AgreesWithPythonOnValidity) {
  // The fixed seed repeats the same 2000 texts on each run with the same library, and the traced
  // hex names the one that failed.
  std::mt19937 rng(77);
  std::vector<std::string> inputs;
  std::string hex;
  for (int i = 0; i < 2000; ++i) {
    inputs.push_back(random_utf8ish(rng));
    hex += to_hex(inputs.back()) + "\n";
  }
  TempDir dir;
  write_file(dir / "cases", hex);
  const char* script = R"PY(
import sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    try:
        s = b.decode('utf-8')
        print('BAD' if ('\ufffe' in s or '\uffff' in s) else 'OK')
    except UnicodeDecodeError:
        print('BAD')
)PY";
  auto answers = split_lines(run_python(script, {dir / "cases"}));
  // Answers are matched to inputs by position, so a missing line has to stop the test here. An
  // empty input still yields one line, since an empty hex line decodes to an empty text and prints
  // OK.
  ASSERT_EQ(answers.size(), inputs.size());
  for (const auto& d : kDirections) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      const std::string& in = inputs[i];
      SCOPED_TRACE(std::string(d.name) + " input " + to_hex(in));
      int measured = d.fn(nullptr, in.c_str(), 0);
      // One byte more than the input leaves room for the terminator. The nonzero fill makes a
      // terminator that was not written show up in the comparison of the whole buffer.
      std::string out(in.size() + 1, '\x5a');
      int copied = d.fn(out.data(), in.c_str(), static_cast<uint32_t>(out.size()));
      if (answers[i] == "BAD") {
        EXPECT_EQ(measured, -1);
        EXPECT_EQ(copied, -1);
      } else {
        EXPECT_EQ(measured, static_cast<int>(in.size()));
        EXPECT_EQ(copied, measured);
        EXPECT_EQ(out, in + std::string(1, '\0'));
      }
    }
  }
}

TEST(MultibyteCopy, CopiesWholeSequencesOnly) {
  // "é" (2 bytes) then "€" (3 bytes): capacities cut between characters.
  const char* text = "\xc3\xa9\xe2\x82\xac";
  // With capacity 4, the first character takes 2 bytes and the 3-byte one does not fit in the
  // remaining 2, so the result is 2. Capacity 0 with a real buffer also gives 0: the null
  // destination, not the zero, asks for the length.
  const std::vector<std::pair<uint32_t, int>> cases = {{0, 0}, {1, 0}, {2, 2}, {3, 2},
                                                       {4, 2}, {5, 5}, {6, 5}};
  for (const auto& d : kDirections) {
    for (auto [cap, expected] : cases) {
      char out[8];
      std::fill(std::begin(out), std::end(out), '\x5a');
      EXPECT_EQ(d.fn(out, text, cap), expected) << d.name << " capacity " << cap;
      EXPECT_EQ(std::string(out, expected), std::string(text, expected));
      // Capacity 5 holds all the text but no terminator, so the byte after it keeps its fill; from
      // 6 on it becomes zero.
      EXPECT_EQ(out[expected], cap > 5 ? '\0' : '\x5a') << d.name << " capacity " << cap;
    }
  }
}

}  // namespace
