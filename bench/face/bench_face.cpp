// The face on screen against references in the same run, on Mesa's software
// rasteriser (under a virtual X server when there is no display):
//  - frames per second of show on the morphing face at the application's
//    250 x 375 viewport against glmark2's client-array build scene at the same
//    size and thread count, each over glmark2's scene duration (goal: at least 1.0x);
//  - frames per second single-threaded at 800 x 1200 (goal: at least 24);
//  - creation to first frame of the face widget against a plain Togl widget
//    in wish8.6, each from an idle application to the end of its first display
//    (goal: at most 1.2x).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"

namespace {

std::string dir;

// Under xvfb-run with a screen big enough for the largest window, unless a display is there.
std::vector<std::string> OnScreen(std::vector<std::string> argv) {
  if (getenv("DISPLAY") && *getenv("DISPLAY")) return argv;
  std::vector<std::string> wrapped = {"xvfb-run", "-a", "-s", "-screen 0 1280x1400x24"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

std::string Slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Fail(const std::string &what) {
  fprintf(stderr, "bench_face: %s failed (is it installed? scripts/install-deps)\n", what.c_str());
  exit(1);
}

struct Face {
  double firstUs, fps;
  std::string viewport;
};

// glmark2's figure is the frames of a whole scene over its duration (10 s unless the scene
// is given another); ours is counted over as long a run, so both average the same span of
// the machine's state.
constexpr double kGlmark2Seconds = 10.0;

Face RunFace(int w, int h, int frames, double seconds = 0) {
  const std::string results = dir + "/face.txt";
  if (!bench::RunQuiet(OnScreen({bench::BuiltProgram("glossaly"), FACE_SCRIPT, results, std::to_string(w),
                                 std::to_string(h), std::to_string(frames), std::to_string(seconds), FACE_LOADER}),
                       dir))
    Fail("glossaly");
  Face f;
  std::istringstream in(Slurp(results));
  in >> f.firstUs >> f.fps;
  std::getline(in, f.viewport);
  return f;
}

double ToglFirstUs() {
  const std::string results = dir + "/togl.txt";
  if (!bench::RunQuiet(OnScreen({"wish8.6", TOGL_SCRIPT, results, "250", "375"}), dir)) Fail("wish8.6 with Togl");
  return std::stod(Slurp(results));
}

// glmark2's figure for its build scene with client arrays; its output goes to a file.
double Glmark2Fps(const std::string &size) {
  const std::string log = dir + "/glmark2.txt";
  std::vector<std::string> argv = OnScreen({"glmark2", "--size", size, "-b", "build:use-vbo=false"});
  fflush(stdout);  // the child must not write our buffered lines again
  pid_t pid = fork();
  if (pid == 0) {
    FILE *out = freopen(log.c_str(), "w", stdout);
    if (!out || chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("glmark2");
  std::string text = Slurp(log);
  size_t at = text.find("FPS: ");
  if (at == std::string::npos) Fail("reading glmark2's FPS");
  return std::stod(text.substr(at + 5));
}

std::string Spread(const std::vector<double> &v) {
  char b[64];
  snprintf(b, sizeof b, "%.1f-%.1f", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  return b;
}

}  // namespace

int main() {
  dir = bench::ScratchDir();
  const int runs = bench::Runs(3);
  const char *threads[] = {nullptr, "1"};
  for (const char *n : threads) {
    if (n)
      setenv("LP_NUM_THREADS", n, 1);
    else
      unsetenv("LP_NUM_THREADS");
    std::string viewport;
    // One run each unrecorded (files cached, the shader variants made), then rounds in turns,
    // so that a busy spell of the machine falls on both; the medians are compared.
    const std::vector<std::vector<double>> fps = bench::TakeTurns(
        {[&] {
           Face f = RunFace(250, 375, 1, kGlmark2Seconds);
           viewport = f.viewport;
           return f.fps;
         },
         [] { return Glmark2Fps("250x375"); }},
        runs);
    const double ours = bench::Median(fps[0]), theirs = bench::Median(fps[1]);
    const double ratio = ours / theirs;
    printf("show of the morphing face at 250 x 375 (viewport%s), %s threads: %.1f fps; glmark2 build "
           "(use-vbo=false): %.1f fps; ratio %.2f (%s; medians of %d rounds in turns, %s and %s)\n",
           viewport.c_str(), n ? n : "all", ours, theirs, ratio, bench::Goal(ratio, 1.0).c_str(), runs,
           Spread(fps[0]).c_str(), Spread(fps[1]).c_str());
    fflush(stdout);
  }
  setenv("LP_NUM_THREADS", "1", 1);
  const std::vector<double> big = bench::TakeTurns({[] { return RunFace(800, 1200, 120).fps; }}, runs)[0];
  printf("show of the morphing face at 800 x 1200, 1 thread: %.1f fps (%s; median of %d runs, %s)\n",
         bench::Median(big), bench::Goal(bench::Median(big), 24).c_str(), runs, Spread(big).c_str());
  unsetenv("LP_NUM_THREADS");
  // A creation takes a fraction of a second and single ones swing widely with the machine's
  // load: three times the rounds, the two taking turns, the least of each.
  const std::vector<std::vector<double>> first =
      bench::TakeTurns({[] { return RunFace(250, 375, 1).firstUs; }, ToglFirstUs}, 3 * runs);
  const double face = bench::Least(first[0]), togl = bench::Least(first[1]);
  const double ratio = face / togl;
  printf("creation to first frame: face widget %.1f ms; plain togl in wish8.6 %.1f ms; ratio %.2f (goal: at most "
         "1.2, %s; least of %d rounds in turns)\n",
         face / 1000, togl / 1000, ratio, ratio <= 1.2 ? "met" : "missed", 3 * runs);
  return 0;
}
