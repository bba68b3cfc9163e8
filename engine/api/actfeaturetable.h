// SPDX-License-Identifier: GPL-2.0-or-later
// The action-feature table as the host and the engine's logs read it: every
// action code with its short name and a word of feature bits (mail-logged,
// virtual, informational). The host reads the table through action 536 and
// calls these interfaces, so their slot order is fixed. The table itself is
// the operation manager's (engine/stub1/actions/actfeatures.h).
#pragma once
#include <cstdint>

enum : uint32_t {
  ACTF_MAIL_LOGGED = 0x1,
  ACTF_VIRTUAL = 0x10000,        // applies steps
  ACTF_INFORMATIONAL = 0x20000,  // only asks; changes nothing
  ACTF_CHANGES = 0x40000,        // changes disks, files or settings
  ACTF_SPECIAL = 0x80000,        // long-running or special
};

// One entry. It is never deleted through this interface, so it has no
// virtual destructor.
class ActFeatures {
 public:
  virtual int32_t code() const = 0;
  virtual uint32_t features() const = 0;
  virtual uint32_t defaultFeatures() const = 0;
  // Only the low 16 bits can change.
  virtual void setFeatures(uint32_t value) = 0;
  virtual const char* name() const = 0;
  // The display name from libmirel, or "actcode %x (name unknown)" in a
  // buffer shared by all entries that the next such call overwrites.
  virtual const char* description() const = 0;
  virtual bool isVirtual() const = 0;
  virtual bool isInformational() const = 0;
  virtual bool isMailLogged() const = 0;

 protected:
  ~ActFeatures() = default;
};

class ActsFeatures {
 public:
  virtual int32_t count() const = 0;
  virtual int32_t size() const = 0;
  virtual ActsFeatures* add(int32_t code, const char* name, uint32_t features) = 0;
  // The code's entry, or the default entry (code -1, features 0) for a code
  // without one.
  virtual ActFeatures& operator[](int32_t code) = 0;
  virtual ActFeatures* getByIndex(uint32_t index) = 0;
  // "code:value" pairs; see the implementation.
  virtual void loadFromString(const char* text) = 0;
  // The pairs that differ from their defaults; the caller frees the text
  // with free().
  virtual char* saveToString() const = 0;
  virtual ~ActsFeatures() = default;
};
