// SPDX-License-Identifier: GPL-2.0-or-later
#include "testsupport/textpattern.h"

#include <regex>

namespace vxtest {

// Holds a std::regex compiled once in the constructor, so a malformed pattern throws
// std::regex_error there and not at the first match. The matching methods run the standard
// algorithms on that object and hand their results out as plain strings through GroupsOf. A
// moved-from TextPattern has a null compiled_, so it may only be destroyed or assigned to.
struct TextPattern::Compiled {
  std::regex regex;
};

namespace {

// An smatch only points into the searched text; str() copies each group, so the result may outlive
// it.
PatternGroups GroupsOf(const std::smatch& m) {
  PatternGroups groups;
  groups.reserve(m.size());
  for (const auto& sub : m) groups.push_back(sub.str());
  return groups;
}

}  // namespace

TextPattern::TextPattern(const std::string& pattern, PatternGrammar grammar)
    : compiled_(std::make_unique<Compiled>(Compiled{std::regex(
          pattern, grammar == PatternGrammar::kPosixExtended ? std::regex::extended
                                                             : std::regex::ECMAScript)})) {}

// Defaulted here because unique_ptr can delete Compiled only where it is complete.
TextPattern::~TextPattern() = default;
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

bool TextPattern::Matches(const std::string& text, PatternGroups* groups) const {
  std::smatch m;
  // A failed match leaves *groups untouched.
  if (!std::regex_match(text, m, compiled_->regex)) return false;
  if (groups) *groups = GroupsOf(m);
  return true;
}

bool TextPattern::Finds(const std::string& text, PatternGroups* groups) const {
  std::smatch m;
  if (!std::regex_search(text, m, compiled_->regex)) return false;
  if (groups) *groups = GroupsOf(m);
  return true;
}

std::vector<PatternGroups> TextPattern::FindAll(const std::string& text) const {
  std::vector<PatternGroups> all;
  // The iterator steps past empty matches itself: a* on "baa" gives "", "aa", "".
  for (auto it = std::sregex_iterator(text.begin(), text.end(), compiled_->regex);
       it != std::sregex_iterator(); ++it) {
    all.push_back(GroupsOf(*it));
  }
  return all;
}

std::string TextPattern::Replace(const std::string& text, const std::string& format) const {
  return std::regex_replace(text, compiled_->regex, format);
}

}  // namespace vxtest
