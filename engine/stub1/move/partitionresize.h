// SPDX-License-Identifier: GPL-2.0-or-later
// Resizing one partition together with its file system (partitionresize.cpp
// says how a crash is survived).
#pragma once

#include <cstdint>

#include "engine/stub1/model/part/part.h"

class CJrvRestartSaver;

class CPartitionResize {
 public:
  explicit CPartitionResize(CPartition& part) : m_part(part) {}

  // Resizes the partition and its file system together. The file system
  // never reaches past its entry, and a volume whose check finds damage is
  // not touched.
  JRV_STATUS Run(uint64_t newSize, CJrvRestartSaver* saver, ResizeOptionTestSurface testSurface,
                 ResizeOptionChangeRegistry changeRegistry, ResizeOptionOpenProgress openProgress,
                 ResizeOptionHotResize hot);

 private:
  // How the file system alone is resized (FileSystemByOmvl).
  struct OmvlOptions {
    bool withSaver = false;  // a restart record stands for the resize
    bool grow = false;       // the file system grows (else it shrinks)
  };

  // The live methods, on a volume the running system keeps mounted.
  JRV_STATUS ByAppleIoctl(uint64_t newSize, ResizeOptionOpenProgress openProgress);
  JRV_STATUS ByVds(uint64_t newSize);
  JRV_STATUS ByIoctl(uint64_t newSize);
  // The offline method, through the file-system library.
  JRV_STATUS ByOmvl(uint64_t newSize, uint64_t newFsSize, CJrvRestartSaver* saver,
                    ResizeOptionTestSurface testSurface, ResizeOptionOpenProgress openProgress);
  // The file system alone, to newFsSize sectors; withSaver says a restart
  // record stands for it (the shrink keeps its own otherwise). A grow that
  // fails sets mayHaveGrown, when given, where the volume may have its new
  // size on the disk: it reads larger after the failure, or a flush of the
  // disk failed on the way (the header may then have reached the disk or
  // not).
  JRV_STATUS FileSystemByOmvl(uint64_t newFsSize, const OmvlOptions& options,
                              ResizeOptionTestSurface testSurface,
                              ResizeOptionOpenProgress openProgress, bool* mayHaveGrown = nullptr);

  CPartition& m_part;
};
