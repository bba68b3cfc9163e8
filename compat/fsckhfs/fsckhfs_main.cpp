// SPDX-License-Identifier: GPL-2.0-or-later
// vantryx-fsck-hfs: checks an HFS+ volume and reports what it finds, as
// plain lines or (-x) as XML property-list messages.
//
//   vantryx-fsck-hfs [-f] [-n | -y] [-l] [-x] [--offset BYTES] [--length BYTES] DEVICE
//
// -f checks even a volume that looks clean (every volume is checked);
// -n never repairs; -y repairs what can be mended without guessing; -l
// checks a volume that may be in use, so it never repairs either; -x
// writes the messages as property lists. DEVICE is a block device or an
// image file; --offset and --length pick the volume out of a larger image.
// Exit 0: consistent (or repaired); 8: problems left or no check possible;
// 16: wrong arguments.
#include <getopt.h>

#include <cstdio>
#include <string>

#include "compat/fsckhfs/fsckmessages.h"
#include "compat/fsckhfs/fsckrun.h"
#include "compat/fsckhfs/hostblock.h"

namespace {

int Usage(const char* why) {
  std::fprintf(
      stderr,
      "vantryx-fsck-hfs: %s\n"
      "usage: vantryx-fsck-hfs [-f] [-n | -y] [-l] [-x] [--offset BYTES] [--length BYTES] DEVICE\n",
      why);
  return vxfsck::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  static const option kLong[] = {
      {"offset", required_argument, nullptr, 'o'},
      {"length", required_argument, nullptr, 's'},
      {nullptr, 0, nullptr, 0},
  };
  vxfsck::CheckRequest req;
  bool no = false, yes = false, live = false, xml = false;
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "fnylx", kLong, nullptr)) != -1;) {
    switch (c) {
      case 'f':
        break;
      case 'n':
        no = true;
        break;
      case 'y':
        yes = true;
        break;
      case 'l':
        live = true;
        break;
      case 'x':
        xml = true;
        break;
      case 'o':
        if (!vxhost::ParseByteCount(optarg, &req.offset)) return Usage("bad --offset");
        break;
      case 's':
        if (!vxhost::ParseByteCount(optarg, &req.length) || req.length == 0)
          return Usage("bad --length");
        break;
      default:
        return Usage("unknown option");
    }
  }
  if (optind + 1 != argc) return Usage("exactly one device is needed");
  if (yes && no) return Usage("-n and -y exclude each other");
  if (yes && live) return Usage("a volume in use (-l) is never repaired");
  req.device = argv[optind];
  req.repair = yes;
  vxfsck::Reporter reporter(stdout, xml);
  return vxfsck::RunCheck(req, &reporter);
}
