// SPDX-License-Identifier: GPL-2.0-or-later
// The receiver of the disk-management service's calls while it resizes a
// CoreStorage stack: it forwards progress and texts to the caller and
// tells run() when the service is done.
#pragma once
#include <condition_variable>
#include <mutex>

#include "compat/volumes/diskmanagement.h"
#include "engine/platform/hfs/corestorage.h"

class DMDelegate : public compat::volumes::dm::ClientDelegate {
 public:
  // initWithPercentCallback:andMessageCallback:andContext:
  DMDelegate(CSPercentProc percent, CSMessageProc message, void* context);

  // Waits, in one-second slices, until the service reports the end; the
  // service's main error.
  int run();

  void dmAsyncStartedForDisk(const char* disk) override;
  void dmAsyncProgressForDisk(const char* disk, int barberPole, float percent) override;
  void dmAsyncMessageForDisk(const char* disk, const char* text) override;
  void dmAsyncFinishedForDisk(const char* disk, int mainError, int detailError) override;

 private:
  bool _done = false;
  int _result = 0;
  CSMessageProc _putMessageCallback;
  CSPercentProc _setPercentCallback;
  void* _progressContext;
  std::mutex _mutex;
  std::condition_variable _finished;
};
