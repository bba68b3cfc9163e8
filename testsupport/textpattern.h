// SPDX-License-Identifier: GPL-2.0-or-later
// Regular expressions for the tests' reading of outside tools' output and
// of logs. std::regex is compiled here, in one object of the support
// library: its templates cost every test batch that instantiated them
// about four seconds of processor time at the test programs' -Og, and most
// test batches used one or two patterns.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace vxtest {

enum class PatternGrammar { kEcmaScript, kPosixExtended };

// The groups of one match: [0] the whole match, [i] group i (empty when
// the group took no part).
using PatternGroups = std::vector<std::string>;

class TextPattern {
 public:
  explicit TextPattern(const std::string& pattern,
                       PatternGrammar grammar = PatternGrammar::kEcmaScript);
  ~TextPattern();
  TextPattern(TextPattern&&) noexcept;
  TextPattern& operator=(TextPattern&&) noexcept;

  // The whole of `text` matches (std::regex_match).
  bool Matches(const std::string& text, PatternGroups* groups = nullptr) const;
  // Some part of `text` matches (std::regex_search); the first match.
  bool Finds(const std::string& text, PatternGroups* groups = nullptr) const;
  // Every match, in order.
  std::vector<PatternGroups> FindAll(const std::string& text) const;
  // `text` with every match replaced by `format` ($1 names a group).
  std::string Replace(const std::string& text, const std::string& format) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace vxtest
