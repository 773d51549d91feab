/*
 * Runs the csvmidi and midicsv tools inside a test's folder and turns their text into records. A
 * test makes its MIDI file from CSV, dumps that file, then puts the records in song order to
 * compute the expected result. A missing tool gives false or an empty list.
 */
#include "midifix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace midifix {

bool CsvToMidi(const th::TempDir& dir, const std::string& name, const std::string& csv) {
  std::string csvmidi = th::RequireTool("csvmidi", "midicsv");
  if (csvmidi.empty()) return false;
  dir.Write(name + ".csv", csv);
  th::RunResult r = th::Run(csvmidi, {name + ".csv", name}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::filesystem::remove(dir / (name + ".csv"));
  return r.status == 0;
}

std::vector<Record> Dump(const th::TempDir& dir, const std::string& name) {
  std::vector<Record> records;
  std::string midicsv = th::RequireTool("midicsv", "midicsv");
  if (midicsv.empty()) return records;
  th::RunResult r = th::Run(midicsv, {name}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream ls(line);
    // A blank field has no first non-space, so the search gives npos; the smaller of it and the
    // size makes an empty field instead of an exception.
    std::string field;
    while (std::getline(ls, field, ',')) f.push_back(field.substr(std::min(field.size(), field.find_first_not_of(' '))));
    if (f.size() < 3) continue;
    Record rec;
    rec.track = std::stoi(f[0]);
    rec.time = std::stoull(f[1]);
    rec.type = f[2];
    rec.fields.assign(f.begin() + 3, f.end());
    records.push_back(rec);
  }
  return records;
}

void SongOrder(std::vector<Record>* records) {
  std::stable_sort(records->begin(), records->end(), [](const Record& a, const Record& b) {
    return a.time != b.time ? a.time < b.time : a.track > b.track;
  });
}

}  // namespace midifix
