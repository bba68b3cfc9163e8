// SPDX-License-Identifier: GPL-2.0-or-later
// The service manager as the installer drives it: units are loaded (read
// again, enabled and their socket started) and unloaded (stopped and
// disabled). The real one is systemctl; tests put their own program at
// its place under the root.
#pragma once
#include <string>
#include <vector>

namespace vxinstall {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Stops and disables the units; whether that worked does not matter
  // (they may never have been loaded).
  virtual void Unload(const std::vector<std::string>& units) = 0;
  // Reads the units again, then enables and starts the socket unit. True
  // when every step ran and ended with status 0.
  virtual bool Load(const std::string& socketUnit) = 0;
};

// systemctl at the path given (the root's /usr/bin/systemctl).
class Systemctl : public ServiceManager {
 public:
  explicit Systemctl(std::string program) : program_(std::move(program)) {}
  void Unload(const std::vector<std::string>& units) override;
  bool Load(const std::string& socketUnit) override;

 private:
  std::string program_;
};

// Runs a program with arguments (argv[0] is its path), waits for it and
// gives its exit status; -1 when it could not start or a signal ended it.
int RunAndWait(const std::vector<std::string>& argv);

}  // namespace vxinstall
