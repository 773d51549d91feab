// glossaly under a virtual X server started for the run.
#include "glossaly_run.h"

#include "xserver.h"

namespace gt {

th::RunResult Glossaly(const th::TempDir& dir, const std::vector<std::string>& args, const Launch& how) {
  th::XServer x;
  std::vector<std::string> cmd = {"60", "env"};
  if (how.display) {
    if (!x.Start()) return {};
    cmd.insert(cmd.end(), {"DISPLAY=" + x.Display(), "XAUTHORITY=" + x.AuthFile()});
  } else {
    cmd.insert(cmd.end(), {"-u", "DISPLAY"});
  }
  cmd.insert(cmd.end(), how.env.begin(), how.env.end());
  cmd.push_back(how.program.empty() ? th::BinPath("glossaly") : how.program);
  cmd.insert(cmd.end(), args.begin(), args.end());
  return th::Run("timeout", cmd, dir.path(), how.input);
}

}  // namespace gt
