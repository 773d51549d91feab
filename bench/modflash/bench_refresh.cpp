// The custom-data dialog's Refresh, from the call to "Custom data built
// successfully.", against custpack run by hand on the same response file: a
// sound table of 128 KB with 200 sounds and four vocabulary projects with
// trigger and command grammars. The dialog runs on Qt's offscreen platform.
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench.h"
#include "settings.h"
#include "soundtabledlg.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the user: file choices come from a prepared list, and a message box ends the
// program, since nobody is there to answer it on the offscreen platform.
class QuietUi : public zv::ModuleUi {
 public:
  // Never returns to the dialog, so a run that raises a box ends with exit status 1 instead of
  // yielding a timing.
  int MessageBox(const std::string& text, const std::string&, int) override {
    fprintf(stderr, "unexpected box: %s\n", text.c_str());
    exit(1);
  }
  void SetStatus(const std::string&) override {}
  void WaitCursor(bool) override {}
  bool IsUiThread() const override { return true; }
  void Pump() override { QCoreApplication::processEvents(); }
  // Hands out the front path and removes it, so each call gets the next one in order. Once the
  // list is used up the answer is an empty string.
  std::string ChooseOpenFile(const std::string&, const std::string&, const std::string&) override {
    std::string next = files.empty() ? std::string() : files.front();
    if (!files.empty()) files.erase(files.begin());
    return next;
  }
  // Paths still to be handed out; main fills it before the first import click.
  std::vector<std::string> files;
};

// The temporary stream closes at the end of the statement, so the file is complete before a tool
// reads it or its time is changed.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Writes and assembles a source with one public constant segment of the given size. The size is
// also the seed, so every run builds the same data, and two modules of equal size hold equal bytes
// under different symbols.
void Module(const fs::path& dir, const std::string& name, const std::string& symbol, size_t bytes) {
  std::string src = "    .PUBLIC " + symbol + "\n    .RSEG Seg" + symbol + ", const\n" + symbol + ":\n";
  uint32_t seed = static_cast<uint32_t>(bytes);
  // Sixteen values a row, so 128 KB makes 8192 rows; the inner bound cuts the last row short when
  // the size is not a multiple of 16.
  for (size_t at = 0; at < bytes; at += 16) {
    src += "    .dcb ";
    for (size_t k = at; k < std::min(bytes, at + 16); ++k) {
      seed = seed * 1103515245u + 12345u;
      // Bits 16 to 23 are used because the low bits of this generator repeat after short periods.
      // A 6 KB module starts with the value 90.
      src += (k > at ? ", " : "") + std::to_string((seed >> 16) & 0xFF);
    }
    src += "\n";
  }
  Write(dir / (name + ".mca"), src + ".end\n");
  if (!bench::RunQuiet({bench::BuiltProgram("asmolder"), name + ".mca"}, dir.string())) {
    fprintf(stderr, "asmolder failed on %s\n", name.c_str());
    exit(1);
  }
}

// The projects, older than their outputs; their paths in list order.
std::vector<std::string> MakeProjects(const fs::path& dir) {
  std::vector<std::string> projects;
  Write(dir / "sounds.qxp", "project\n");
  std::string h = "extern far cdata SNDTBL_SOUNDS;\n";
  for (int k = 0; k < 200; ++k) h += "#define SND_sound" + std::to_string(k) + " " + std::to_string(k) + "\n";
  Write(dir / "sounds.h", h);
  Module(dir, "sounds", "SNDTBL_SOUNDS", 128 * 1024);
  projects.push_back((dir / "sounds.qxp").string());
  // Each project gets two grammars of 6 KB and a net of 24 KB, 36 KB in all; four of them and the
  // sound table come to 272 KB of module data.
  for (const std::string g : {"lights", "doors", "music", "robot"}) {
    Write(dir / (g + ".kelvane"), "project\n");
    for (const std::string part : {"trig", "comm"}) {
      std::string symbol = "gsearch_" + part + "_" + g, words;
      // Words are numbered from 1 to 12, which leaves 13 for the nota entry written below.
      for (int w = 0; w < 12; ++w) words += "#define G_" + part + "_" + g + "_WORD" + std::to_string(w) + "\t(" + std::to_string(w + 1) + ")\n";
      // Only the comm header declares the nn_ symbol, so each project declares its net once.
      Write(dir / (part + "_kelvaneApp_" + g + ".h"),
            (part == "comm" ? "extern far cdata nn_" + g + ";\n" : std::string()) + "extern far cdata " + symbol + ";\n" +
                "#define G_" + part + "_" + g + "_nota\t(13)\n" + words);
      Module(dir, part + "_kelvaneGram_" + g, symbol, 6 * 1024);
    }
    Module(dir, "kelvaneNet_" + g, "nn_" + g, 24 * 1024);
    projects.push_back((dir / (g + ".kelvane")).string());
  }
  // sounds.mco is the first module assembled, so an hour before it is earlier than every module
  // built here.
  for (const std::string& p : projects) fs::last_write_time(p, fs::last_write_time(dir / "sounds.mco") - std::chrono::hours(1));
  return projects;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The last argument 0 keeps a platform already chosen in the environment. It has to be set
  // before QApplication is constructed, which is when Qt picks its platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  fs::path dir = bench::ScratchDir();
  // custpack takes asmolder and imagesmith beside itself when the machine store is empty.
  setenv("QUENLAR_MACHINE_REGISTRY", (dir / "machine.ini").c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  QApplication app(argc, argv);
  std::vector<std::string> projects = MakeProjects(dir);

  zv::CAppSettings settings(bench::BuiltProgram("Vocamod-Ziruvavor"), (dir / "Settings.ini").string());
  QuietUi ui;
  zv::CSoundTableDlg dialog(&settings, &ui, nullptr);
  dialog.ShowCustomData();
  // The sound project comes first, then the four vocabularies; the list must be filled before the
  // clicks below.
  ui.files = projects;
  for (size_t k = 0; k < projects.size(); ++k) {
    dialog.findChild<QPushButton*>("importButton")->click();
    QCoreApplication::processEvents();  // the build the import starts
  }
  int runs = bench::Runs(10);
  // The status is checked inside the timed call, so a build that fails early ends the program and
  // cannot pass for a fast one.
  bench::Timing ours = bench::TimeFunction([&] {
    dialog.Refresh();
    if (dialog.Status() != "Custom data built successfully.") {
      fprintf(stderr, "the build failed: %s\n", dialog.Status().c_str());
      exit(1);
    }
  }, runs);

  // The last build's response file, its output elsewhere.
  std::ifstream in(fs::path(dialog.DownloadFile()).replace_extension(".rsp"), std::ios::binary);
  // The empty braces give a default iterator, which marks the end of the stream.
  std::string rsp((std::istreambuf_iterator<char>(in)), {});
  // Only the first line is replaced, up to but not including its newline, so the options after it
  // stay as the dialog wrote them. This relies on the output option standing alone on that line.
  rsp.replace(0, rsp.find('\n'), "-o \"" + (dir / "hand").string() + "\"");
  Write(dir / "hand.rsp", rsp);
  bench::Timing byHand = bench::TimeCommand({bench::BuiltProgram("custpack"), "@" + (dir / "hand.rsp").string()}, dir.string(), runs);
  printf("custom data: %zu projects, %ju bytes of HEX\n", projects.size(),
         static_cast<uintmax_t>(fs::file_size(dialog.DownloadFile())));
  bench::Report("Refresh to \"Custom data built successfully.\" vs custpack by hand", ours, "custpack", byHand);
  // Above 1 the dialog takes longer than the bare tool: medians of 1.1 s and 1.0 s give 1.1, which
  // meets the goal.
  double ratio = ours.median / byHand.median;
  printf("median ratio %.3f, goal at most 1.2, %s\n", ratio, ratio <= 1.2 ? "met" : "missed");
  return 0;
}
