/*
 * Reads and writes the text form of the spy's log and puts the spy into a folder under a tool's
 * name. Escape turns tabs and newlines inside values into visible pairs, so a tab can part the
 * fields of a record and a newline can end it; Unescape takes that back after the line has been
 * split. ReadLog gives the lines after a start to that call until an end or the next start, and
 * finds the call an end belongs to by its process id.
 */
#include "toolspy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace toolspy {

std::string Escape(const std::string& bytes) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not below 0x20 and pass as they
  // are.
  for (unsigned char c : bytes) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  size_t a = 0, b;
  while ((b = line.find('\t', a)) != std::string::npos) f.push_back(line.substr(a, b - a)), a = b + 1;
  f.push_back(line.substr(a));
  return f;
}

}  // namespace

std::vector<Call> ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Call> calls;
  std::map<int, size_t> open;  // pid -> call without an end yet
  std::string line;
  Call* cur = nullptr;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "start" && f.size() == 4) {
      calls.push_back(Call{});
      // Set again after each push_back, which may move the calls; open keeps indices for the same
      // reason.
      cur = &calls.back();
      cur->tool = Unescape(f[1]);
      cur->pid = std::stoi(f[2]);
      cur->start_ns = std::stoll(f[3]);
      open[cur->pid] = calls.size() - 1;
    } else if (f[0] == "cwd" && f.size() == 2 && cur) {
      cur->cwd = Unescape(f[1]);
    } else if (f[0] == "arg" && f.size() == 2 && cur) {
      cur->args.push_back(Unescape(f[1]));
    } else if (f[0] == "file" && f.size() == 3 && cur) {
      cur->files.emplace_back(Unescape(f[1]), Unescape(f[2]));
    } else if (f[0] == "end" && f.size() == 5) {
      cur = nullptr;
      const auto it = open.find(std::stoi(f[2]));
      if (it == open.end()) continue;
      calls[it->second].end_ns = std::stoll(f[3]);
      calls[it->second].status = Unescape(f[4]);
      open.erase(it);
    }
  }
  // Stable: calls with equal start times stay in the order of the log.
  std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.start_ns < b.start_ns; });
  return calls;
}

std::string Program() { return TOOLSPY_PROGRAM; }

bool Install(const std::string& folder, const std::string& tool, std::string* err) {
  const std::string link = folder + "/" + tool;
  ::unlink(link.c_str());
  // symlink fails on a name that exists, hence the unlink first.
  if (::symlink(Program().c_str(), link.c_str()) != 0) {
    *err = "cannot make " + link;
    return false;
  }
  return true;
}

}  // namespace toolspy
