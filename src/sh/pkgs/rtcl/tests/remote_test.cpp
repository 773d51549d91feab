// Remote Tcl between real glossaly processes on the loopback, and against
// peers written in plain tclsh that build the wire bytes themselves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// Runs one script in its own glossaly process on another thread and hands back a future for its
// exit status and output. The thread reads dir by reference, so the directory must outlive the
// future; the tests get that by declaring dir first, since locals are destroyed in reverse order.
// A future from std::async also waits in its destructor, so a test that leaves early still stays
// until the process has ended.
std::future<th::RunResult> Start(const th::TempDir& dir, const std::string& script) {
  // The async policy is needed: a deferred launch would start the process only at get(), and the
  // client would meanwhile poll for a port file that nobody writes. The script name is captured by
  // copy because the caller's temporary string is gone once Start has returned.
  return std::async(std::launch::async, [&dir, script] { return gt::Glossaly(dir, {script}); });
}

// Runs server and client as two processes in one directory and compares what each prints. The
// client asks for work with eval and async, and the server calls back through aliases, so the
// transcripts cover both directions. Client numbers start at 0 and a refused login uses one: the
// wrong password is client 0, lnk is 1 and lnk2 is 2.
TEST(Remote, TwoEnginesEvalSendAliasesAndEvents) {
  th::TempDir dir;
  // The empty -interp makes remote scripts run in the server's own main interpreter, which is why
  // the client can call srv client and read ::big there. The close handler counts to three, for
  // the refused login, lnk and lnk2, and then exits; the timer ends the process with status 1 if a
  // close never comes. An object over 100 bytes is compared and its verdict kept in ::big, so
  // megabytes never reach the transcript.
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
proc got {s c type obj} {
    set b [rawbytes $obj]
    nuke $obj
    if {[string length $b] > 100} {
        set ::big [expr {$b eq "[string repeat abcdefghij 300000]\0"}]
        return
    }
    puts "got $s $c $type $b"
}
srv container raw got
proc echo {args} {return $args}
publish $port
after 30000 {puts timeout; exit 1}
)tcl");
  // The steps build on each other, and an added or removed request shifts the numbers expected
  // below. The eval of update gives the server's event loop a turn to deliver the object sent just
  // before it. raw create -value stores a closing NUL that mkraw does not add, hence the \0 in the
  // comparisons of big objects. The rtcl_result handler is installed after the last recv, while
  // the reply to the preceding async is still unread, so that reply reaches it too.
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
# Objects of megabytes arrive in many reads, both ways.
lnk send [raw create -value [string repeat abcdefghij 300000]]
puts "big [lnk eval set ::big]"
lnk async {srv send [srv client] [raw create -value [string repeat 0123456789 300000]]}
puts "back [expr {[rawbytes [lnk recv]] eq "[string repeat 0123456789 300000]\0"}]"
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
# A remote script that deletes the server ends its own connection.
puts "kill [catch {lnk2 eval {rename srv {}}} m] $m [info commands lnk2]"
exit
)tcl");
  // The client may start before the server is ready: serverport looks for port.txt up to 600 times
  // at 50 ms intervals, about 30 seconds. publish renames a finished file into place, so a
  // half-written port number is never read.
  auto server = Start(dir, "srv.tcl");
  th::RunResult c = gt::Glossaly(dir, {"cli.tcl"});
  // Returns once the server has exited, through its third close event or else its timer. Called
  // before the client had run, it would only wait for that timer.
  th::RunResult s = server.get();
  // Aliases are made inside ::srv::1, so one called set leaves the server's own command alone: set
  // y 5 still gives 5, while ::srv::1::set 1 1 runs add and gives 2. For the same reason info
  // commands plus finds nothing, which leaves the double space in the name line.
  EXPECT_EQ(c.status, 0) << c.err;
  // Requests are numbered from 0. Five evals take 0 to 4, so the first two asyncs return 5 and 6.
  // Up to the info line there are fifteen evals and asyncs and seven alias commands, queries and
  // the failed removal included, so the next number is 22. The following four requests take 22 to
  // 25: the handler reports 24 for the big object sent back and 25 for the late error. Both reply
  // lines precede the wait line because the eval inside that puts reads them while it waits.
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
            "big 1\n"
            "back 1\n"
            "containers rtcl_result\n"
            "reply lnk rtcl_result 24 ok {} {} {}\n"
            "reply lnk rtcl_result 25 error late late {L T}\n"
            "wait 3 25\n"
            "die lnk\n"
            "gone \n"
            "second 2\n"
            "kill 1 unexpected eof \n");
  // A server that ran into its timer has status 1; stopping here reports its output once instead
  // of failing the comparison as well.
  ASSERT_EQ(s.status, 0) << s.out << s.err;
  // The text holds a real NUL in abc\0def, so it needs the s suffix; as a plain C string it would
  // end there. The password is reported cut to eight characters, s3cretXYZ giving s3cretXY. Client
  // 0 has a close line but no connect line, because its login was refused. Client 1 closes with
  // plus and set still registered, yet its list is empty: a connection's aliases are gone before
  // its close handler runs.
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


// The independent peer's side of the protocol, in plain Tcl: the response
// from Perl's crypt, objects built and taken apart with binary format/scan.
const char* const kPeer = R"tcl(
set perl {
    my ($t, $p) = @ARGV;
    my @k = split //, substr($t, 2);
    my @p = split //, substr($p, 0, 8);
    for (my $i = 0; $i < @k && $i < @p; ++$i) {
        my $c = (ord($k[$i]) ^ ord($p[$i])) & 0x7F;
        $c += 48 if $c < 48;
        $k[$i] = chr($c);
    }
    print crypt(substr(join('', @k), 0, 8), $t);
}
proc response {token password} {exec perl -e $::perl $token $password}
proc serverport {} {
    for {set i 0} {$i < 600 && ![file exists port.txt]} {incr i} {after 50}
    set f [open port.txt]
    set p [string trim [read $f]]
    close $f
    return $p
}
proc connect {port} {
    set s [socket 127.0.0.1 $port]
    fconfigure $s -translation binary -buffering full
    return $s
}
proc login {s password} {
    set banner [gets $s]
    set token [gets $s]
    puts $s [response $token $password]
    flush $s
    return [list $banner $token [gets $s]]
}
proc str {text} {binary format Ia*x [expr {[string length $text] + 1}] $text}
proc form {type fields} {binary format Ia* [expr {[string length $type] + 2 + [string length $fields]}] $type\0\n$fields}
proc request {script id {mode 0} {name ""}} {
    form rtcl [str $script][expr {$name eq "" ? [binary format I 0] : [str $name]}][binary format II $mode $id]
}
proc aliasreq {name target opcode id} {
    form rtcl_alias [str $name][expr {$target eq "" ? [binary format I 0] : [str $target]}][binary format II $opcode $id]
}
proc result {code text id} {
    form rtcl_result [str $text][binary format IIII 0 0 $code $id]
}
proc sendobj {s bytes} {puts -nonewline $s $bytes; flush $s}
# One object: its type and its field bytes.
proc readobj {s} {
    set w [read $s 4]
    if {[string length $w] < 4} {return eof}
    binary scan $w I n
    set body [read $s $n]
    set nul [string first \0 $body]
    return [list [string range $body 0 [expr {$nul - 1}]] [string range $body [expr {$nul + 2}] end]]
}
# A string field at *at, which moves past it.
proc takestr {bytes atVar} {
    upvar $atVar at
    binary scan $bytes @${at}I n
    incr at 4
    set t [string range $bytes $at [expr {$at + $n - 2}]]
    incr at $n
    return $t
}
proc takeint {bytes atVar} {
    upvar $atVar at
    binary scan $bytes @${at}I v
    incr at 4
    return $v
}
proc reply {s} {
    lassign [readobj $s] type f
    if {$type ne "rtcl_result"} {return "$type?"}
    set at 0
    set r [takestr $f at]
    set ei [takestr $f at]
    set ec [takestr $f at]
    set code [takeint $f at]
    set id [takeint $f at]
    return [list $id $code $r $ec]
}
)tcl";

// Drives the server from a tclsh script that builds each object with binary format, so a change of
// the wire layout cannot cancel out between two equal ends. An object is a length word, the type
// name with a NUL and a newline, and the fields; the length counts everything after itself.
TEST(Remote, TclshPeerAgainstAServer) {
  th::TempDir dir;
  // The local request has length 31: 6 for the type name with its NUL and newline, 4 + 9 for the
  // counted script, and three words of 4 for the empty name, the mode and the id 3. Without
  // -interp, scripts run in the child srv.eval, so q is looked up there. The server stays up until
  // the peer creates the file done, which watch looks for every 50 ms.
  dir.Write("srv.tcl", std::string(kPrelude) + R"tcl(
publish [context tcp srv -password pw7chars!!]
proc watch {} {if {[file exists done]} exit; after 50 watch}
watch
after 50000 {puts timeout; exit 1}
# A request made here, outside any connection: evaluated, nobody to answer.
set f [open req.bin wb]
puts -nonewline $f [binary format Ia*Ia*III 31 rtcl\0\n 9 "set q 42\0" 0 0 3]
close $f
set f [open req.bin rb]
srv process [object read $f]
close $f
puts "processed [srv.eval eval set q] [object list]"
)tcl");
  // Alias opcode 1 sets or, with an empty target, removes; 2 lists; 0 asks for a target; 9 stands
  // for an unknown one. Requests written together must be answered one by one in order. Each of
  // the first eight silent clients reads its banner and token before the next connects, so the
  // server already counts it as waiting when the ninth arrives. The file done is created last,
  // because the server exits on seeing it.
  dir.Write("peer.tcl", std::string(kPeer) + R"tcl(
set port [serverport]
set s [connect $port]
lassign [login $s pw7chars] banner token ok
puts "banner [regexp {^\S+\(\d+\) Rtcl-1\.0 ready at \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}$} $banner]"
puts "token [regexp {^[0-9A-Za-y]{9}$} $token] $ok"
sendobj $s [request {expr {6*7}} 7]
puts "eval [reply $s]"
sendobj $s [request {error bad {} {E C}} 8]
puts "error [reply $s]"
sendobj $s [request {exec ls} 9]
puts "safe [reply $s]"
sendobj $s [aliasreq set somewhere 1 10][aliasreq other x 1 11][aliasreq "" "" 2 12][aliasreq set "" 0 13]
puts "alias [reply $s] [reply $s] [reply $s] [reply $s]"
sendobj $s [aliasreq set "" 9 14][aliasreq ::set x 1 15][aliasreq nope "" 1 16]
puts "bad [reply $s] [reply $s] [reply $s]"
# Strings must end with their NUL.
sendobj $s [form rtcl [binary format Ia3III 3 abc 0 0 17]]
puts "nul [reply $s]"
close $s

# Wrong password; a long line before the login; garbage.
set s [connect $port]
puts "seven [lindex [login $s pw7charZ-and-more] 2]"
close $s
set s [connect $port]
puts "wrong [lrange [login $s pw7Xhars] 2 end] [eof $s][read $s][eof $s]"
close $s
set s [connect $port]
gets $s; gets $s
puts -nonewline $s [string repeat x 200]
flush $s
puts "long [gets $s] [read $s][eof $s]"
close $s

# After the login: an oversized length word closes the connection; a
# length word and silence freezes nothing.
set s [connect $port]
login $s pw7chars
sendobj $s [binary format I 0x7FFFFFFF]
puts "huge [read $s][eof $s]"
close $s
set s [connect $port]
login $s pw7chars
sendobj $s [form ../../etc/x [binary format I 1]]
puts "type [read $s][eof $s]"
close $s
set stuck [connect $port]
login $stuck pw7chars
sendobj $stuck [binary format Ia* 100 0123456789]
set s [connect $port]
login $s pw7chars
sendobj $s [request {expr {1+1}} 1]
puts "alive [reply $s]"
close $s
close $stuck

# Silent clients: eight may wait for their login, the ninth is closed at
# once; the eight hear the time-out after five seconds.
set silent {}
for {set i 0} {$i < 9} {incr i} {
    lappend silent [set c [connect $port]]
    if {$i < 8} {gets $c; gets $c}
}
puts "ninth [gets [lindex $silent 8]][eof [lindex $silent 8]]"
set c [lindex $silent 0]
puts "silent [gets $c] [read $c][eof $c]"
foreach c $silent {close $c}
close [open done w]
)tcl");
  auto server = Start(dir, "srv.tcl");
  // Runs in the test directory, so the peer finds port.txt and its done file lands where the
  // server looks. If the peer stops early, the server's 50-second timer still lets the get() below
  // return.
  th::RunResult p = th::Run(th::RequireTool("tclsh8.6", "tcl8.6"), {"peer.tcl"}, dir.path());
  th::RunResult s = server.get();
  EXPECT_EQ(p.status, 0) << p.err;
  // Of the nine token characters two are the salt and seven are mixed with the password, so the
  // eighth password character has no effect: pw7charZ is accepted, while pw7Xhars differs in the
  // fourth and is denied. The 01 after that denial is eof before the read, an empty read, then eof
  // after it. For huge, type and ninth the lone 1 means that the server closed without sending a
  // word.
  EXPECT_EQ(p.out,
            "banner 1\n"
            "token 1 OK\n"
            "eval 7 0 42 {}\n"
            "error 8 1 bad {E C}\n"
            "safe 9 1 {invalid command name \"exec\"} {TCL LOOKUP COMMAND exec}\n"
            "alias 10 0 set {} 11 0 other {} 12 0 {other set} {} 13 0 somewhere {}\n"
            "bad 14 1 {bad opcode} {} 15 1 {bad alias name \"::set\"} {} 16 1 {alias \"nope\" not found} {}\n"
            "nul 17 1 {malformed request: the script does not end with its NUL} {}\n"
            "seven OK\n"
            "wrong {access denied} 01\n"
            "long access denied 1\n"
            "huge 1\n"
            "type 1\n"
            "alive 1 0 2 {}\n"
            "ninth 1\n"
            "silent timeout waiting for password from 127.0.0.1 1\n");
  EXPECT_EQ(s.status, 0) << s.out << s.err;
  // The trailing space comes from an empty object list: srv process has used up the request object
  // it was given.
  EXPECT_EQ(s.out, "processed 42 \n");
}


// A server in plain tclsh that checks the client's response with Perl and
// then asks it for what a client must not do.
TEST(Remote, ClientTrustsNoServer) {
  // The fake server keeps to the protocol through the login, so the client accepts it, and only
  // then sends requests of its own. The client must run a call only if it names a registered alias
  // and its command is that alias's target.
  th::TempDir dir;
  // pending is a stack of the client's unanswered evals. Calls nest, so a result from the client
  // belongs to the innermost one, and the last id is popped and answered with the same code and
  // text. An error therefore travels outwards one level per result. serve blocks in its read loop
  // until the client disconnects, then prints the count and lets vwait finish.
  dir.Write("fake.tcl", std::string(kPeer) + R"tcl(
proc publish {port} {
    set f [open port.tmp w]
    puts $f $port
    close $f
    file rename -force port.tmp port.txt
}
set pending {}
proc serve {s addr port} {
    fconfigure $s -translation binary -buffering full
    set token Tk1234567
    puts $s "fake(1) Rtcl-1.0 ready at Mon Jan 01 00:00:00 2024\n$token"
    flush $s
    set line [gets $s]
    if {$line ne [response $token secret]} {puts $s "access denied"; close $s; return}
    puts $s OK
    flush $s
    while 1 {
        lassign [readobj $s] type f
        if {$type eq "eof"} break
        set at 0
        if {$type eq "rtcl_alias"} {
            set name [takestr $f at]
            set target [takestr $f at]
            set op [takeint $f at]
            set id [takeint $f at]
            puts "alias $name $target $op"
            sendobj $s [result 0 $name $id]
        } elseif {$type eq "rtcl"} {
            set script [takestr $f at]
            takestr $f at
            takeint $f at
            set id [takeint $f at]
            if {$script eq "probe"} {
                # A script to evaluate; a call of an alias never made.
                sendobj $s [request {exec touch pwned} 100]
                puts "mode0 [reply $s]"
                sendobj $s [request {puts hi} 101 1 nobody]
                puts "unregistered [reply $s]"
                # An alias called with its registered target, and with another.
                sendobj $s [request "myproc 1 2" 200 1 hello]
                puts "call [reply $s]"
                sendobj $s [request "exec touch pwned" 201 1 hello]
                puts "other [reply $s]"
                sendobj $s [result 0 probed $id]
                continue
            }
            # Every eval of "deep n" is answered by a call of deep n+1, so
            # the client's calls nest until it stops them.
            lappend ::pending $id
            sendobj $s [request "deep [expr {[lindex $script 1] + 1}]" [expr {1000 + [lindex $script 1]}] 1 deep]
        } elseif {$type eq "rtcl_result"} {
            set r [takestr $f at]
            takestr $f at
            takestr $f at
            set code [takeint $f at]
            if {$code} {lappend ::errors $r}
            set id [lindex $::pending end]
            set ::pending [lrange $::pending 0 end-1]
            sendobj $s [result $code $r $id]
        }
    }
    puts "nested [llength $::errors] [lsort -unique $::errors]"
    close $s
    set ::done 1
}
set l [socket -server serve -myaddr 127.0.0.1 0]
# A server that never greets.
set quiet [socket -server {apply {{s a p} {lappend ::quiet $s}}} -myaddr 127.0.0.1 0]
publish "[lindex [fconfigure $l -sockname] 2] [lindex [fconfigure $quiet -sockname] 2]"
after 50000 {puts timeout; exit 2}
vwait done
)tcl");
  // The port file holds two numbers here, the fake server's and that of a listener that accepts
  // but stays silent. Linking to the silent one must give up by itself, after at least nine
  // seconds. deep is both a local procedure and an alias to itself, so each call from the server
  // makes the client send another eval before it can answer.
  dir.Write("cli.tcl", std::string(kPrelude) + R"tcl(
lassign [serverport] port quiet
set t [clock milliseconds]
puts "quiet [catch {context link q 127.0.0.1 $quiet secret} m] $m [expr {[clock milliseconds] - $t >= 9000}]"
context link lnk 127.0.0.1 $port secret
proc myproc {args} {return "my:$args"}
lnk alias hello myproc
proc deep {n} {lnk eval deep $n}
lnk alias deep deep
puts "probe [lnk eval probe]"
puts "deep [catch {lnk eval deep 0} m] $m"
puts "pwned [file exists pwned]"
exit
)tcl");
  // Start cannot be used because this server runs under tclsh, not glossaly. The lambda also holds
  // dir by reference, under the same lifetime rule.
  auto fake = std::async(std::launch::async, [&dir] {
    return th::Run(th::RequireTool("tclsh8.6", "tcl8.6"), {"fake.tcl"}, dir.path());
  });
  th::RunResult c = gt::Glossaly(dir, {"cli.tcl"});
  // The client's exit closes the connection, which ends the fake server's read loop; if the client
  // never connects to it, the 50-second timer ends the wait.
  th::RunResult f = fake.get();
  EXPECT_EQ(c.status, 0) << c.err;
  // The pwned file would appear in the shared directory if either exec request had run, so its
  // absence is checked besides the error replies.
  EXPECT_EQ(c.out,
            "quiet 1 timeout waiting for the server 1\n"
            "probe probed\n"
            "deep 1 too many nested remote calls\n"
            "pwned 0\n");
  EXPECT_EQ(f.status, 0) << f.err;
  // Evals of deep 0, deep 1 and so on are answered by calls of deep 1, deep 2 and so on. The
  // client stops the nesting at deep 32, and the one error comes back through each open call, so
  // 32 failed results arrive with a single distinct message.
  EXPECT_EQ(f.out,
            "alias hello myproc 1\n"
            "alias deep deep 1\n"
            "mode0 100 1 {remote scripts are not evaluated by this client} {}\n"
            "unregistered 101 1 {alias \"nobody\" is not registered by this client} {}\n"
            "call 200 0 {my:1 2} {}\n"
            "other 201 1 {alias call \"hello\" does not match its target} {}\n"
            "nested 32 {too many nested remote calls}\n");
}

// Without options a server listens on the loopback only, with a password of
// its own; an empty password is refused.
TEST(Remote, DefaultsAreSafe) {
  th::TempDir dir;
  // The password file is written before publish, so a peer that has seen port.txt can read it.
  // With the rtcl handler removed, a script request falls to the unknown handler, which must nuke
  // the object itself. Deleting srv has to take its child interpreter along, which the last line
  // checks.
  dir.Write("srv.tcl", std::string(kPrelude) + R"tcl(
puts "empty [catch {context tcp e -password {}} m] $m"
set port [context tcp srv]
array set i [srv info]
puts "password [regexp {^[0-9A-Za-y]{9}$} $i(password)] [expr {$i(port) == $port}]"
puts "child [interp issafe srv.eval]"
# Remote evaluation off: requests go to the unknown handler, unanswered.
srv container rtcl {}
srv container unknown apply {{s c t o} {puts "unknown $s $c $t [object container $o]"; nuke $o}}
puts "handlers [srv container] [srv container rtcl_alias]"
set f [open pw.txt w]
puts $f $i(password)
close $f
publish $port
proc watch {} {if {[file exists done]} {rename srv {}; puts "gone [interp exists srv.eval]"; exit}; after 50 watch}
watch
after 30000 {puts timeout; exit 1}
)tcl");
  auto server = Start(dir, "srv.tcl");
  std::string port;
  // Same limit as serverport, 600 waits of 50 ms. The server must be listening before the kernel
  // tables are read, and the port file shows that it is.
  for (int i = 0; i < 600 && !dir.Exists("port.txt"); ++i) usleep(50000);
  std::istringstream(dir.Read("port.txt")) >> port;
  char hex[8];
  // The kernel tables print a port as four uppercase hex digits, so 8080 has to become 1F90 to
  // match.
  snprintf(hex, sizeof hex, "%04X", atoi(port.c_str()));
  std::vector<std::string> listening;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is a listening socket. The local field is address:port, as in 0100007F:1F90; the
      // port part selects this server and the address part is kept. A server bound to every
      // interface would show up as an address of zeros.
      if (state == "0A" && local.substr(local.find(':') + 1) == hex) listening.push_back(local.substr(0, local.find(':')));
    }
  }
  // The script request with id 5 goes out ahead of the alias listing with id 6. If the server
  // answered it, its reply would arrive first, so reading a single reply is enough to prove the
  // silence.
  dir.Write("peer.tcl", std::string(kPeer) + R"tcl(
set f [open pw.txt]
set pw [string trim [read $f]]
close $f
set s [connect [serverport]]
puts "login [lindex [login $s $pw] 2]"
sendobj $s [request {set x 1} 5][aliasreq "" "" 2 6]
puts "first reply [reply $s]"
close $s
)tcl");
  th::RunResult p = th::Run(th::RequireTool("tclsh8.6", "tcl8.6"), {"peer.tcl"}, dir.path());
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, "login OK\nfirst reply 6 0 {} {}\n");
  // Leaves the server time to handle the peer's disconnect before it is told to delete srv and
  // exit.
  usleep(200000);
  // Must come after the socket scan and the peer's run, since the server leaves within about 50 ms
  // of seeing this file.
  dir.Write("done", "");
  th::RunResult s = server.get();
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.out,
            "empty 1 the password must not be empty\n"
            "password 1 1\n"
            "child 1\n"
            "handlers unknown callback is an internal C function\n"
            "unknown srv 0 rtcl rtcl\n"
            "gone 0\n");
  // IPv4 is read first, but its address sorts after the IPv6 one, so sorting fixes the order for
  // the comparison. Both entries are expected, so the host needs an IPv6 loopback.
  std::sort(listening.begin(), listening.end());
  // 127.0.0.1 and ::1 as the kernel lists them.
  EXPECT_EQ(listening, (std::vector<std::string>{"00000000000000000000000001000000", "0100007F"}));
}

}  // namespace
