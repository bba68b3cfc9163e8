// SPDX-License-Identifier: GPL-2.0-or-later
// The action-feature table of the operation manager: the built-in entries
// of every action code, behind the interfaces that the host reads
// (api/actfeaturetable.h).
#pragma once
#include <cstdint>

#include "engine/api/actfeaturetable.h"

class ActFeaturesImpl final : public ActFeatures {
 public:
  ActFeaturesImpl(int32_t code, const char* name, uint32_t features)
      : m_code(code), m_name(name), m_defaultFeatures(features), m_features(features) {}
  ~ActFeaturesImpl() = default;

  int32_t code() const override { return m_code; }
  uint32_t features() const override { return m_features; }
  uint32_t defaultFeatures() const override { return m_defaultFeatures; }
  void setFeatures(uint32_t value) override {
    m_features = (m_features & 0xFFFF0000u) | (value & 0xFFFFu);
  }
  const char* name() const override { return m_name; }
  const char* description() const override;
  bool isVirtual() const override { return m_features & ACTF_VIRTUAL; }
  bool isInformational() const override { return m_features & ACTF_INFORMATIONAL; }
  bool isMailLogged() const override { return m_features & ACTF_MAIL_LOGGED; }

 private:
  int32_t m_code;
  const char* m_name;
  uint32_t m_defaultFeatures;
  uint32_t m_features;
};

class ActsFeaturesImpl final : public ActsFeatures {
 public:
  static constexpr int32_t kCapacity = 512;

  // Holds the built-in entries.
  ActsFeaturesImpl();
  ~ActsFeaturesImpl() override;
  ActsFeaturesImpl(const ActsFeaturesImpl&) = delete;
  ActsFeaturesImpl& operator=(const ActsFeaturesImpl&) = delete;

  int32_t count() const override { return m_count; }
  int32_t size() const override { return kCapacity; }
  // A full table takes nothing more.
  ActsFeaturesImpl* add(int32_t code, const char* name, uint32_t features) override;
  ActFeatures& operator[](int32_t code) override;
  ActFeatures* getByIndex(uint32_t index) override;
  void loadFromString(const char* text) override;
  char* saveToString() const override;

  // The first entry with the code, or null.
  ActFeaturesImpl* item(int32_t code) const;

 private:
  int32_t m_count = 0;
  ActFeaturesImpl* m_items[kCapacity] = {};
};

// The process-wide table. Made on first demand unless onlyExisting is set,
// in which case the current table (possibly null) is returned.
ActsFeaturesImpl* getActsFeatures(bool onlyExisting);
void freeActsFeatures();
