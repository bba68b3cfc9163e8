// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/maillogslot.h"

namespace MailLogSlot {

namespace {

Logger::CMailLogger*& Slot() {
  static Logger::CMailLogger* logger = nullptr;
  return logger;
}

}  // namespace

Logger::CMailLogger* Current() { return Slot(); }

Logger::CMailLogger* Replace(Logger::CMailLogger* logger) {
  Logger::CMailLogger* old = Slot();
  Slot() = logger;
  return old;
}

}  // namespace MailLogSlot
