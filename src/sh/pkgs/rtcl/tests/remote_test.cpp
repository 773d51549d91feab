// Remote Tcl between real glossaly processes on the loopback, and against
// peers written in plain tclsh that build the wire bytes themselves.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "glossaly_run.h"
#include "harness.h"

using namespace std::string_literals;

namespace {

// Both sides: the port file the server writes, and raw objects made from
// their serial form.
const char* const kPrelude = R"tcl(
package require Rtcl
proc publish {port} {
    set f [open port.tmp w]
    puts $f $port
    close $f
    file rename -force port.tmp port.txt
}
proc serverport {} {
    for {set i 0} {$i < 600 && ![file exists port.txt]} {incr i} {after 50}
    set f [open port.txt]
    set p [string trim [read $f]]
    close $f
    return $p
}
proc mkraw {bytes} {
    set f [open raw.bin wb]
    puts -nonewline $f [binary format Ia*Ia* [expr {5 + 4 + [string length $bytes]}] raw\0\n \
        [string length $bytes] $bytes]
    close $f
    set f [open raw.bin rb]
    set o [object read $f]
    close $f
    return $o
}
proc rawbytes {o} {
    set f [open out.bin wb]
    object write $f $o
    close $f
    set f [open out.bin rb]
    set b [read $f]
    close $f
    set at [expr {[string first \n $b] + 1}]
    binary scan $b @${at}I len
    return [string range $b [expr {$at + 4}] [expr {$at + 3 + $len}]]
}
)tcl";

std::future<th::RunResult> Start(const th::TempDir& dir, const std::string& script) {
  return std::async(std::launch::async, [&dir, script] { return gt::Glossaly(dir, {script}); });
}

TEST(Remote, TwoEnginesEvalSendAliasesAndEvents) {
  th::TempDir dir;
  dir.Write("srv.tcl", std::string(kPrelude) + R"tcl(
set port [context tcp srv -password s3cretXYZ -interp {}]
array set i [srv info]
puts "info $i(hostname) [expr {$i(port) == $port}] $i(password) $i(fork)"
puts "events [srv eventlist] [srv container rtcl]"
puts "outside [catch {srv client} m] $m"
srv event connect apply {{s c e} {puts "$e $s $c [dict get [srv info $c] authentication]"}}
srv event close apply {{s c e} {
    puts "$e $s $c aliases [info commands ::srv::${c}::*]"
    if {[incr ::closed] == 3} {exit}
}}
proc got {s c type obj} {puts "got $s $c $type [rawbytes $obj]"; nuke $obj}
srv container raw got
proc echo {args} {return $args}
publish $port
after 30000 {puts timeout; exit 1}
)tcl");
  dir.Write("cli.tcl", std::string(kPrelude) + R"tcl(
set port [serverport]
puts "wrong [catch {context link bad 127.0.0.1 $port s3cret} m] $m"
context link lnk 127.0.0.1 $port s3cretXYZ-other-tail
puts "eval [lnk eval expr {6*7}]"
puts "error [catch {lnk eval {error boom {} {X Y}}} m] $m $::errorCode"
puts "trace [string match "boom\n    while executing\n\"error boom*" $::errorInfo]"
puts "client [lnk eval srv client]"
set c [lnk eval srv client]
lnk send [mkraw abc\0def]
lnk eval update
puts "async [lnk async set x 1] [lnk async set x 2]"
proc add {a b} {expr {$a + $b}}
puts "alias [lnk alias plus add] [lnk alias plus] [lnk alias]"
puts "call [lnk eval ::srv::${c}::plus 2 3]"
puts "name [lnk eval {info commands plus}] [lnk eval "srv alias $c"]"
lnk alias set add
puts "builtin [lnk eval {set y 5}] [lnk eval ::srv::${c}::set 1 1]"
puts "unregistered [catch {lnk eval "srv alias $c zz echo; zz 1"} m] $m"
lnk alias gone nosuchproc
puts "target [catch {lnk eval ::srv::${c}::gone 1} m] $m"
puts "remove [lnk alias gone {}] [catch {lnk alias gone {}} m] $m"
puts "bad [catch {lnk eval ::srv::${c}::nothere} m] $m"
puts "info [dict get [lnk info] sequence] [lnk eventlist] [lnk buffered]"
lnk async {
    set o [mkraw xyz]
    srv send [srv client] $o
    nuke $o
}
puts "recv [rawbytes [lnk recv]]"
proc reply {l type id code result ei ec} {puts [list reply $l $type $id $code $result [lindex [split $ei \n] 0] $ec]}
lnk container rtcl_result reply
puts "containers [lnk container]"
set id [lnk async {error late {} {L T}}]
puts "wait [lnk eval set x 3] $id"
lnk event die apply {{l e} {puts "$e $l"}}
rename lnk {}
puts "gone [info commands lnk]"
context link lnk2 127.0.0.1 $port s3cretXYZ
puts "second [lnk2 eval {srv list}]"
rename lnk2 {}
exit
)tcl");
  auto server = Start(dir, "srv.tcl");
  th::RunResult c = gt::Glossaly(dir, {"cli.tcl"});
  th::RunResult s = server.get();
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out,
            "wrong 1 access denied\n"
            "eval 42\n"
            "error 1 boom X Y\n"
            "trace 1\n"
            "client 1\n"
            "async 5 6\n"
            "alias plus add plus\n"
            "call 5\n"
            "name  plus\n"
            "builtin 5 2\n"
            "unregistered 1 alias \"zz\" is not registered by this client\n"
            "target 1 alias target \"nosuchproc\" for \"gone\" not found\n"
            "remove  1 alias \"gone\" not found\n"
            "bad 1 invalid command name \"::srv::1::nothere\"\n"
            "info 22 die 0\n"
            "recv xyz\n"
            "containers rtcl_result\n"
            "reply lnk rtcl_result 22 ok {} {} {}\n"
            "reply lnk rtcl_result 23 error late late {L T}\n"
            "wait 3 23\n"
            "die lnk\n"
            "gone \n"
            "second 2\n");
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_EQ(s.out,
            "info localhost 1 s3cretXY 0\n"
            "events connect close die child parent callback is an internal C function\n"
            "outside 1 invoked \"srv client\" in parent interpreter\n"
            "close srv 0 aliases \n"
            "connect srv 1 in progress\n"
            "got srv 1 raw abc\0def\n"
            "close srv 1 aliases \n"
            "connect srv 2 in progress\n"
            "close srv 2 aliases \n"s);
}

}  // namespace
