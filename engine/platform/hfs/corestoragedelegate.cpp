// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/hfs/corestoragedelegate.h"

#include <chrono>

DMDelegate::DMDelegate(CSPercentProc percent, CSMessageProc message, void* context)
    : _putMessageCallback(message), _setPercentCallback(percent), _progressContext(context) {}

int DMDelegate::run() {
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_done) _finished.wait_for(lock, std::chrono::seconds(1));
  return _result;
}

void DMDelegate::dmAsyncStartedForDisk(const char*) {}

void DMDelegate::dmAsyncProgressForDisk(const char*, int, float percent) {
  if (_setPercentCallback && _progressContext) _setPercentCallback(_progressContext, percent);
}

void DMDelegate::dmAsyncMessageForDisk(const char*, const char* text) {
  if (_putMessageCallback && _progressContext && text) _putMessageCallback(_progressContext, text);
}

void DMDelegate::dmAsyncFinishedForDisk(const char*, int mainError, int) {
  // Notified under the lock: once run() sees the end it returns and its
  // caller destroys this delegate, so the service's thread must be done
  // with the condition before run() can look.
  std::lock_guard<std::mutex> lock(_mutex);
  _done = true;
  _result = mainError;
  _finished.notify_all();
}
