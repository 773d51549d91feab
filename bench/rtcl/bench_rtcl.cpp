// Remote Tcl between two glossaly processes on the loopback against plain
// tclsh sockets between two tclsh processes, in the same run: round trips of
// a small eval against a line echo, and a 10 MB object against fcopy of the
// same number of bytes. Each client times its own loops (start-up is not
// counted) and starts its server itself, as an argument vector.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.h"

namespace {

// Holds four Tcl scripts, a server and a client for each side, writes them to two folders and runs
// the clients one after the other. A client starts its server in the background, learns the port
// from port.txt, and writes a line per run to times.txt with the microseconds of the small loop
// and of the bulk transfer. The servers write port.tmp and rename it, so a client never reads a
// half-written port. Main turns the times into best and median figures for the report.
const char* const kOurServer = R"tcl(
package require Rtcl
set port [context tcp srv -password bench -interp {}]
srv container raw apply {{s c t o} {nuke $o}}
srv event close apply {{s c e} {exit}}
set f [open port.tmp w]
puts $f $port
close $f
file rename -force port.tmp port.txt
)tcl";

// Polls for port.txt up to 600 times, 20 ms apart, so it waits about 12 seconds at most. The eval
// after lnk send lies inside the timed span, as the final gets does in kRefClient.
const char* const kOurClient = R"tcl(
package require Rtcl
lassign $argv server calls runs
exec [info nameofexecutable] $server &
for {set i 0} {$i < 600 && ![file exists port.txt]} {incr i} {after 20}
set f [open port.txt]
set port [string trim [read $f]]
close $f
context link lnk 127.0.0.1 $port bench
set data [raw create -length 10000000]
set out [open times.txt w]
for {set r 0} {$r < $runs} {incr r} {
    set t [clock microseconds]
    for {set i 0} {$i < $calls} {incr i} {lnk eval {set x 1}}
    set small [expr {[clock microseconds] - $t}]
    set t [clock microseconds]
    lnk send $data
    lnk eval {set done 1}
    puts $out "$small [expr {[clock microseconds] - $t}]"
}
close $out
exit
)tcl";

// Echoes lines until one reads "bulk". It then takes the readable handler off, so that line can't
// consume the data while fcopy moves exactly 10,000,000 bytes to /dev/null; done answers ok and
// puts the handler back for the next run. End of file from the client ends the process.
const char* const kRefServer = R"tcl(
proc serve {s addr port} {
    fconfigure $s -translation binary -buffering line -buffersize 1000000
    fileevent $s readable [list line $s]
}
proc line {s} {
    if {[gets $s l] < 0} {close $s; exit}
    if {$l eq "bulk"} {
        fileevent $s readable {}
        set null [open /dev/null wb]
        fcopy $s $null -size 10000000 -command [list done $s $null]
        return
    }
    puts $s $l
}
proc done {s null args} {
    close $null
    puts $s ok
    fileevent $s readable [list line $s]
}
set l [socket -server serve -myaddr 127.0.0.1 0]
set f [open port.tmp w]
puts $f [lindex [fconfigure $l -sockname] 2]
close $f
file rename -force port.tmp port.txt
vwait forever
)tcl";

// The channel is fully buffered, so each request needs its flush before gets waits for the answer.
// The data goes out with -nonewline because a further byte would be left over after fcopy's fixed
// count and be read as an empty line, whose echo would put later replies out of step. The last
// gets waits for ok, so the span covers the server's whole copy.
const char* const kRefClient = R"tcl(
lassign $argv server calls runs
exec [info nameofexecutable] $server &
for {set i 0} {$i < 600 && ![file exists port.txt]} {incr i} {after 20}
set f [open port.txt]
set port [string trim [read $f]]
close $f
set s [socket 127.0.0.1 $port]
fconfigure $s -translation binary -buffering full -buffersize 1000000
set data [binary format x10000000]
set out [open times.txt w]
for {set r 0} {$r < $runs} {incr r} {
    set t [clock microseconds]
    for {set i 0} {$i < $calls} {incr i} {puts $s {set x 1}; flush $s; gets $s}
    set small [expr {[clock microseconds] - $t}]
    set t [clock microseconds]
    puts $s bulk
    puts -nonewline $s $data
    flush $s
    gets $s
    puts $out "$small [expr {[clock microseconds] - $t}]"
}
close $out
close $s
exit
)tcl";

// The temporary stream closes at the end of the statement, so the script is complete on disk
// before a client starts.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Seconds of each run's two loops, as the client wrote them.
bool ReadTimes(const std::string& path, std::vector<double>* small, std::vector<double>* bulk) {
  std::ifstream in(path);
  double a, b;
  // Reads pairs and turns microseconds into seconds: "250000 8000" adds 0.25 and 0.008. It stops
  // at the first incomplete pair, so both vectors grow equally.
  while (in >> a >> b) {
    small->push_back(a * 1e-6);
    bulk->push_back(b * 1e-6);
  }
  return !small->empty();
}

// Takes a copy because it sorts. The vector must not be empty, which ReadTimes ensures by
// returning false without a pair. With 5 runs the median is v[2]; with 4 it is also v[2], the
// higher of the middle two.
bench::Timing Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  bench::Timing t;
  t.best = v.front();
  t.median = v[v.size() / 2];
  t.runs = static_cast<int>(v.size());
  return t;
}

}  // namespace

int main() {
  const int runs = bench::Runs(5);
  const int calls = 10000;
  // Separate folders, since both sides use the same names for scripts, port.txt and times.txt.
  std::string ours = bench::ScratchDir() + "/ours", ref = bench::ScratchDir() + "/ref";
  std::string mk = "mkdir";
  if (!bench::RunQuiet({mk, "-p", ours, ref}, "/")) return 1;
  Write(ours + "/srv.tcl", kOurServer);
  Write(ours + "/cli.tcl", kOurClient);
  Write(ref + "/srv.tcl", kRefServer);
  Write(ref + "/cli.tcl", kRefClient);
  std::string n = std::to_string(calls), r = std::to_string(runs);
  if (!bench::RunQuiet({"xvfb-run", "-a", GLOSSALY, "cli.tcl", "srv.tcl", n, r}, ours) ||
      !bench::RunQuiet({"tclsh8.6", "cli.tcl", "srv.tcl", n, r}, ref)) {
    fprintf(stderr, "bench_rtcl: a client failed (needs xvfb-run and tclsh8.6)\n");
    return 1;
  }
  std::vector<double> oursSmall, oursBulk, refSmall, refBulk;
  if (!ReadTimes(ours + "/times.txt", &oursSmall, &oursBulk) || !ReadTimes(ref + "/times.txt", &refSmall, &refBulk)) {
    fprintf(stderr, "bench_rtcl: no timings written\n");
    return 1;
  }
  bench::Report(n + " round trips of lnk eval {set x 1} (goal: within 3x)", Summary(oursSmall),
                "tclsh line echo", Summary(refSmall));
  bench::Report("10 MB raw object, lnk send (goal: within 1.5x)", Summary(oursBulk), "tclsh fcopy", Summary(refBulk));
  return 0;
}
