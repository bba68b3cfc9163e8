// SPDX-License-Identifier: GPL-2.0-or-later
// A two-level VMDK chain that the cut tests of the drive copies start
// from: base.vmdk under top.vmdk, each over the other in places, both also
// as raw images (base.raw, top.raw) to compare the results with.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "testsupport/command.h"

namespace vxtest {

// Runs a command in the shell and expects it to succeed; its output.
inline std::string ShOk(const std::string& command) {
  int rc = -1;
  std::string out = RunShell(command + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// The chain in `dir`; topWrite is the qemu-io write of top.vmdk that lies
// over base.vmdk's second run.
inline void MakeVmdkChain(const std::string& dir, const std::string& topWrite) {
  ShOk("cd " + ShellQuote(dir) +
       " && rm -f base.vmdk top.vmdk out.vhdx"
       " && qemu-img create -q -f vmdk base.vmdk 24M"
       " && qemu-io -f vmdk -c 'write -P 0xa1 0 64k' -c 'write -P 0xa2 5M 256k'"
       " -c 'write -P 0xa3 23M 1M' base.vmdk"
       " && qemu-img create -q -f vmdk -b base.vmdk -F vmdk top.vmdk"
       " && qemu-io -f vmdk -c 'write -P 0xc1 32k 64k' -c '" +
       topWrite +
       "' top.vmdk"
       " && qemu-img convert -q -O raw top.vmdk top.raw"
       " && qemu-img convert -q -O raw base.vmdk base.raw");
}

}  // namespace vxtest
