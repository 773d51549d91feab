// The seeded float net, its input rows and the numpy model's lines, shared by
// the tests of the nets and of the nn commands.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "nn.h"

#ifndef NN_MODEL
#error "define NN_MODEL, the numpy model of the nets"
#endif

namespace nntest {

constexpr int kI = 20, kH = 7, kO = 6;

// "name=v0 v1 ...", the model's line form.
inline std::string Join(const std::string &name, const int16_t *v, size_t n) {
  std::string s = name + "=";
  for (size_t i = 0; i < n; ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}
template <typename T>
inline std::string Join(const std::string &name, const std::vector<T> &v) {
  return Join(name, std::vector<int16_t>(v.begin(), v.end()).data(), v.size());
}
inline std::string Bytes(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

/// A seeded float net whose rows cover the awkward cases: an all-zero hidden
/// and output row, a weight near the 16-bit scale's limit, tiny weights, a
/// row of equal weights.
struct Fixture {
  std::vector<float> w;
  std::vector<int16_t> x;  // Q12 rows
  std::vector<float> f;    // float rows
  std::vector<uint8_t> mask = {1, 0, 1, 1, 0, 1};
  NnC net{};
  Fixture() {
    std::mt19937 gen(35);
    std::normal_distribution<float> normal(0.0f, 1.5f);
    for (int j = 0; j < kI * kH + kH * kO; ++j) w.push_back(normal(gen));
    for (int j = 0; j < kI; ++j) w[2 * kI + j] = 0;         // hidden unit 2
    for (int j = 0; j < kH; ++j) w[kI * kH + 3 * kH + j] = 0;  // output 3
    w[4 * kI + 1] = 63.9f;
    for (int j = 0; j < kI; ++j) w[5 * kI + j] = 1e-4f * (j + 1);
    for (int j = 0; j < kI; ++j) w[6 * kI + j] = 1.0f;  // its saturated sums pass 2^31
    std::uniform_int_distribution<int> value(-12000, 12000);
    for (int r = 0; r < 6; ++r)
      for (int j = 0; j < kI - 1; ++j) x.push_back(static_cast<int16_t>(value(gen)));
    // Saturated rows: every sum of the big unit wraps past 2^31.
    for (int j = 0; j < kI - 1; ++j) x.push_back(32767);
    for (int j = 0; j < kI - 1; ++j) x.push_back(-32768);
    std::normal_distribution<float> feat(0.0f, 2.0f);
    for (int r = 0; r < 5; ++r)
      for (int j = 0; j < kI - 1; ++j) f.push_back(feat(gen));
    for (int j = 0; j < kI - 1; ++j) f.push_back(j % 2 ? 20.0f : -20.0f);  // beyond the Q12 range
    net.sizes[0] = kI;
    net.sizes[1] = kH;
    net.sizes[2] = kO;
    net.nweights = static_cast<uint32_t>(w.size());
    net.weights = w.data();
  }
  size_t Rows() const { return x.size() / (kI - 1); }
  size_t FloatRows() const { return f.size() / (kI - 1); }
};

inline std::map<std::string, std::string> ModelLines(const th::TempDir &dir, const Fixture &fx) {
  dir.Write("w.f32", Bytes(fx.w.data(), fx.w.size() * 4));
  dir.Write("x.s16", Bytes(fx.x.data(), fx.x.size() * 2));
  dir.Write("f.f32", Bytes(fx.f.data(), fx.f.size() * 4));
  dir.Write("mask.u8", Bytes(fx.mask.data(), fx.mask.size()));
  th::RunResult r = th::Run("/usr/bin/python3",
                            {NN_MODEL, dir.path().string(), std::to_string(kI), std::to_string(kH), std::to_string(kO)},
                            dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> lines;
  std::istringstream in(dir.Read("model.txt"));
  std::string line;
  int diag = 0;
  while (std::getline(in, line)) {
    if (line.rfind("innScaleLayer", 0) == 0) {
      lines["diag " + std::to_string(diag++)] = line;
      continue;
    }
    lines[line.substr(0, line.find('='))] = line;
  }
  return lines;
}

// A descriptor of three phones over eight units: outputs 0..3, one copy of
// unit 1 at 4, two extras at 5 and 6, unit 7 filled and given the context maxima;
// every unit is some phone's own or context unit.
struct Descriptor {
  std::vector<uint16_t> left0 = {0, 1, 3, 7}, right1 = {2, 6, 4, 7}, shortList = {0, 5};
  std::vector<NnPhone> phones;
  std::vector<NnMap> maps = {{6, 1, 30, 90}};
  std::string ppool = std::string("a\0b\0c\0a1\0", 9), upool = std::string("a\0b\0c\0d\0e\0g\0n\0m\0", 16);
  std::vector<uint32_t> unames = {0, 2, 4, 6, 8, 10, 12, 14};
  std::vector<uint16_t> copies = {1};
  NnDescript2 d{};
  Descriptor() {
    phones = {{4, 0, 0, 5, 40, 200, 0, left0.data(), nullptr},
              {0, 4, 2, 0, 20, 100, 2, nullptr, right1.data()},
              {2, 0, 3, 0, 10, 50, 4, shortList.data(), nullptr}};
    d.nphones = 3;
    d.phones = phones.data();
    d.nmaps = 1;
    d.maps = maps.data();
    d.phonePoolLength = static_cast<uint32_t>(ppool.size());
    d.phonePool = ppool.data();
    d.nunits = 8;
    d.unitNames = unames.data();
    d.unitPoolLength = static_cast<uint32_t>(upool.size());
    d.unitPool = upool.data();
    d.ncopies = 1;
    d.copies = copies.data();
    d.firstCopy = 4;
    d.nextras = 2;
  }
};

}  // namespace nntest
