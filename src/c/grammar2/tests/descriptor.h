// Output-names descriptors made in the tests: phones with their durations and optional context
// lists, mapped phones, units.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "nn.h"

/// A descriptor phone as the tests write it.
struct TestPhone {
  std::string name;
  uint16_t mindur, maxdur;
  uint16_t unit = NN_NO_UNIT;
  std::vector<uint16_t> left, right;  ///< empty: no context list
};
/// A mapped phone.
struct TestMap {
  std::string name;
  uint16_t target, mindur, maxdur;
};

/// Owns the descriptor's arrays (plain malloc: the tests never hand it to the container layer).
class TestDescriptor {
 public:
  TestDescriptor(const std::vector<TestPhone> &phones, const std::vector<TestMap> &maps = {}, uint16_t nunits = 16) {
    // Fields not assigned below stay zero, the number of extras among them; a test that needs
    // extras sets them afterwards.
    memset(&d_, 0, sizeof d_);
    phones_.resize(phones.size());
    maps_.resize(maps.size());
    for (size_t i = 0; i < phones.size(); ++i) {
      NnPhone &p = phones_[i];
      memset(&p, 0, sizeof p);
      p.name = Intern(phones[i].name);
      p.mindur = phones[i].mindur;
      p.maxdur = phones[i].maxdur;
      p.unit = phones[i].unit;
      lists_.push_back(phones[i].left);
      lists_.push_back(phones[i].right);
    }
    for (size_t j = 0; j < maps.size(); ++j) maps_[j] = {Intern(maps[j].name), maps[j].target, maps[j].mindur, maps[j].maxdur};
    // lists_ holds two entries per phone, left at 2 * i and right at 2 * i + 1, so phone 3 uses
    // entries 6 and 7. An empty list becomes a count of 0 with a null pointer.
    for (size_t i = 0; i < phones.size(); ++i) {
      auto &l = lists_[2 * i], &r = lists_[2 * i + 1];
      phones_[i].nleft = static_cast<uint16_t>(l.size());
      phones_[i].left = l.empty() ? nullptr : l.data();
      phones_[i].nright = static_cast<uint16_t>(r.size());
      phones_[i].right = r.empty() ? nullptr : r.data();
    }
    d_.nphones = static_cast<uint16_t>(phones.size());
    d_.nmaps = static_cast<uint16_t>(maps.size());
    d_.phones = phones_.data();
    d_.maps = maps_.empty() ? nullptr : maps_.data();
    // The pool's address is taken only after the last Intern, since appending may move the buffer.
    d_.phonePoolLength = static_cast<uint32_t>(pool_.size());
    d_.phonePool = pool_.data();
    d_.nunits = nunits;
    d_.firstCopy = nunits;
    // The offset is recorded before the characters are appended. With the terminator u0 to u9 take
    // three bytes each, so u1 starts at 3 and u10 at 30.
    for (uint16_t u = 0; u < nunits; ++u) {
      unitNames_.push_back(static_cast<uint32_t>(unitPool_.size()));
      std::string n = "u" + std::to_string(u);
      unitPool_.insert(unitPool_.end(), n.begin(), n.end());
      unitPool_.push_back('\0');
    }
    d_.unitNames = unitNames_.empty() ? nullptr : unitNames_.data();
    d_.unitPoolLength = static_cast<uint32_t>(unitPool_.size());
    d_.unitPool = unitPool_.empty() ? nullptr : unitPool_.data();
  }
  const NnDescript2 *get() const { return &d_; }

 private:
  // Appends the name and its terminator and returns the offset, which stays right when the pool
  // grows. Nothing is looked up, so a repeated name is stored twice. Phones a and b as the first
  // two get 0 and 2.
  uint32_t Intern(const std::string &s) {
    uint32_t off = static_cast<uint32_t>(pool_.size());
    pool_.insert(pool_.end(), s.begin(), s.end());
    pool_.push_back('\0');
    return off;
  }
  // Points into the vectors below. Moving the object carries their buffers along, but a copy would
  // still point into the source's.
  NnDescript2 d_;
  std::vector<NnPhone> phones_;
  std::vector<NnMap> maps_;
  std::vector<std::vector<uint16_t>> lists_;
  std::vector<char> pool_;
  std::vector<uint32_t> unitNames_;
  std::vector<char> unitPool_;  ///< "u0", "u1", ...
};
