// glossaly under a virtual X server started for the run.
#include "glossaly_run.h"

#include "xserver.h"

namespace gt {

// It looks for up to a minute, which a loaded machine can take to show the box.
// A [winfo interps] drops the entry of an application whose registration is
// still under way, and then [send] cannot reach it: wait for the box's window
// (by its resource name) before asking for the applications.
const char kPressBox[] = R"tcl(
for {set i 0} {$i < 1200} {incr i} {
    if {![catch {exec xwininfo -root -tree} tree] && [string match {*("__tk__messagebox" *} $tree]} break
    after 50
}
set me [tk appname]
for {set i 0} {$i < 1200} {incr i} {
    foreach app [winfo interps] {
        if {$app ne $me && ![catch {send $app {winfo exists .__tk__messagebox}} up] && $up} {
            puts "title [send $app {wm title .__tk__messagebox}]"
            puts "text [send $app {.__tk__messagebox.msg cget -text}]"
            send -async $app {set ::tk::Priv(button) ok}
            exit 0
        }
    }
    after 50
}
puts "no box"
exit 1
)tcl";;

th::RunResult Glossaly(const th::TempDir& dir, const std::vector<std::string>& args, const Launch& how) {
  th::XServer x;
  std::vector<std::string> cmd = {std::to_string(how.seconds), "env"};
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
