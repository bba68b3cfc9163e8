// SPDX-License-Identifier: GPL-2.0-or-later
// The progress of a redistribution as vantryx-cli prints it: each stage
// once, by its name, and the operation's overall percentage in steps of
// ten, its first value and 100 always.
#pragma once
#include <functional>
#include <string>

namespace vxcli {

inline const char* StageName(int stage) {
  switch (stage) {
    case 0:
      return "Checking the Mac volume";
    case 1:
      return "Checking the Windows volume";
    case 2:
      return "Moving the boundary";
    default:
      return "Finishing";
  }
}

class ProgressPrinter {
 public:
  explicit ProgressPrinter(std::function<void(const std::string& line)> out)
      : out_(std::move(out)) {}

  // percent -1: stage begins; else the overall percentage.
  void operator()(int stage, int percent) {
    if (percent < 0) {
      // The same stage told twice, or the engine's later steps that all
      // read "Finishing": one line.
      const char* name = StageName(stage);
      if (name == stage_) return;
      stage_ = name;
      out_(std::string(name) + "...");
      return;
    }
    if (percent == printed_) return;
    if (printed_ >= 0 && percent / 10 == printed_ / 10 && percent != 100) return;
    out_("  " + std::to_string(percent) + "%");
    printed_ = percent;
  }

 private:
  std::function<void(const std::string&)> out_;
  const char* stage_ = nullptr;  // the name last printed
  int printed_ = -1;             // none yet
};

}  // namespace vxcli
