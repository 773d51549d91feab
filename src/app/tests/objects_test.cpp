// Named objects and object files driven by scripts in the real glossaly; an
// independent reader in plain tclsh walks the files it writes.
#include <gtest/gtest.h>

#include <string>

#include "glossaly_run.h"
#include "harness.h"

namespace {

// Definition files and hand-made serial forms for the scripts: a float
// vector, a pair of ints and a two-dimensional matrix, on top of the
// archive's raw.
const char* const kTypes = R"tcl(
package require Rtcl
proc defn {name size fields} {
    set f [open types/$name wb]
    puts -nonewline $f "x86_64 container definition for $name (t.h)\n0000 created on today\n"
    puts -nonewline $f [binary format ii $size [llength $fields]]
    foreach fd $fields {puts -nonewline $f [binary format i5 $fd]}
    close $f
}
file mkdir types
defn vec 16 {{4 0 1 0 0} {7 8 0 0 0}}
defn pair 8 {{4 0 2 0 0}}
defn mat 40 {{4 0 1 0 0} {5 8 0 0 0} {4 16 1 0 0} {7 24 2 0 0} {10 32 1 3 4}}
object path [list [file join [pwd] types] {*}[object path]]
proc form {type fields} {
    binary format Ia*a* [expr {[string length $type] + 2 + [string length $fields]}] $type\0\n $fields
}
proc forms {file args} {
    set f [open $file wb]
    foreach a $args {puts -nonewline $f $a}
    close $f
}
proc bytes {file} {
    set f [open $file rb]
    set b [read $f]
    close $f
    return $b
}
)tcl";

// The first script builds, rereads and then edits f.ob, and the second program walks the bytes it
// left, so the two halves must stay in this order. A change to the slot layout has to show in both
// expected texts.
TEST(Objects, NamesRoundTripsGapsAndDeletion) {
  th::TempDir dir;
  // Equality is judged by writing the reread objects to out.bin and comparing that with in.bin
  // byte for byte. The fifth read from in.bin is there to meet the end of the file; it uses up no
  // handle number, as the clone made next is vec:5. Field d is written before a is removed, so b's
  // slot is the one gap it can land in.
  dir.Write("t.tcl", std::string(kTypes) + R"tcl(
set f [obfile open f.ob w]
puts "first $f"
forms in.bin [form raw [binary format Ia* 3 abc]] [form vec [binary format IR3 3 {1.0 2.5 -1}]] \
    [form pair [binary format II 7 -8]] [form mat [binary format II2IR6 2 {2 3} 6 {1 2 3 4 5 6}]]
set ch [open in.bin rb]
set objs {}
for {set i 0} {$i < 4} {incr i} {lappend objs [object read $ch]}
catch {object read $ch} m
close $ch
puts "read $objs: $m"
puts "clone [set k [object clone [lindex $objs 1]]]"
puts "info [object info [lindex $objs 1]]"
foreach o $objs n {a b c m} {obfile write $f $n $o}
obfile close $f
# Read back equal: the serial forms written again are the bytes read.
set f [obfile open f.ob]
puts "fields [lsort [obfile fields $f]]"
set back {}
foreach n {a b c m} {lappend back [obfile read $f $n]}
set ch [open out.bin wb]
object write $ch {*}$back
close $ch
puts "equal [expr {[bytes in.bin] eq [bytes out.bin]}] [object container [lindex $back 3]]"
obfile close $f
# Gaps: b's slot holds the smaller d; the listing shows the gap left over.
set f [obfile open f.ob w]
obfile nuke $f b
obfile write $f d [lindex $objs 2]
obfile nuke $f a
puts [obfile stat $f]
puts "info [obfile info $f d]"
obfile close $f
puts "size [file size f.ob]"
nuke $objs $back $k no:such
puts "left [object list]"
# Cleanup commands run at deletion, never from the exit handler.
set ch [open in.bin rb]
set p [object read $ch]
set q [object read $ch]
close $ch
proc say {args} {puts "said $args"}
object nuke $p say deleted
object nuke $q say never
nuke $p
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A slot is its name, a zero byte and a newline, four bytes for the next offset, then the object
  // with its own four-byte length. For a that makes 3 + 4 + 4 + 5 + 7 = 23, where b's slot starts;
  // the nameless end slot adds 6 to 136. Files and objects share one handle counter: the later
  // opens take 6 and 11 and the reread objects 7 to 10, which is why the last raw is raw:12.
  EXPECT_EQ(r.out,
            "first objfile:0\n"
            "read raw:1 vec:2 pair:3 mat:4: unexpected eof\n"
            "clone vec:5\n"
            "info container vec length 25 nuke {}\n"
            "fields a b c m\n"
            "equal 1 mat\n"
            "   0:       0      23 --- empty slot ---   \n"
            "   1:      23      32 pair                 d\n"
            "   2:      55      25 pair                 c\n"
            "   3:      80      56 mat                  m\n"
            "info offset 23 length 24 container pair\n"
            "size 142\n"
            "left \n"
            "said deleted raw:12\n");
  // Nothing on standard error, although nuke was also given the unknown name no:such.
  EXPECT_EQ(r.err, "");

  // An independent reader: walk the slot chain with binary scan.
  dir.Write("walk.tcl", R"tcl(
set f [open [lindex $argv 0] rb]
set b [read $f]
close $f
set at 0
while 1 {
    set nul [string first \0 $b $at]
    set name [string range $b $at [expr {$nul - 1}]]
    binary scan $b @[expr {$nul + 2}]Iu next
    if {$name eq "" && $next == 0} {puts "end $at"; break}
    if {$name eq ""} {
        puts "gap $at $next"
    } else {
        binary scan $b @[expr {$nul + 6}]Iu n
        set type [string range $b [expr {$nul + 10}] [expr {[string first \0 $b [expr {$nul + 10}]] - 1}]]
        puts "slot $at $name $next $n $type [expr {$nul + 6 + 4 + $n <= $next}]"
    }
    set at $next
}
puts "bytes [string length $b]"
)tcl");
  th::RunResult w = th::Run(th::RequireTool("tclsh8.6", "tcl8.6"), {"walk.tcl", "f.ob"}, dir.path());
  ASSERT_EQ(w.status, 0) << w.err;
  // The last column tests that the object ends inside its slot. For d the zero byte is at 24, so
  // the object ends at 24 + 10 + 14 = 48 while the slot runs to 55, leaving 7 spare bytes; c ends
  // at 56 + 24 = 80, exactly where m begins.
  EXPECT_EQ(w.out,
            "gap 0 23\n"
            "slot 23 d 55 14 pair 1\n"
            "slot 55 c 80 14 pair 1\n"
            "slot 80 m 136 45 mat 1\n"
            "end 136\n"
            "bytes 142\n");
}

// Damaged files and forms: errors in the system's words; glossaly goes on.
TEST(Objects, DamagedFilesAndFormsAreErrors) {
  th::TempDir dir;
  // Some damage stops the open and some shows only when field a is read; the loop prints which.
  // The good slot is 23 bytes long, so the second slot of dup runs from 23 to 46, and the one of
  // back points behind itself. The working directory is cut from the messages because the
  // temporary path has no place in a fixed expected text.
  dir.Write("t.tcl", std::string(kTypes) + R"tcl(
set slot [binary format a*IIa* a\0\n 23 12 raw\0\n][binary format Ia3 3 abc]
set eod [binary format a*I \0\n 0]
set cases [list \
    dup $slot[binary format a*IIa* a\0\n 46 12 raw\0\n][binary format Ia3 3 abc]$eod \
    back $slot[binary format a*II b\0\n 2 0] \
    longname [string repeat n 3000]\0\n[binary format I 3010] \
    truncated [string range $slot 0 19] \
    lying [binary format a*II a\0\n 24 0xFFFFFFF0]raw\0\n$eod \
    dims [binary format a*I a\0\n 100][form mat [binary format II2IR4 2 {1000 1000} 4 {1 2 3 4}]] \
]
foreach {what bytes} $cases {
    forms bad.ob $bytes
    if {[catch {obfile open bad.ob} f]} {
        puts "$what open: [string map [list [pwd]/ {}] $f]"
        continue
    }
    catch {obfile read $f a} m
    puts "$what read: [string map [list [pwd]/ {}] $m]"
    obfile close $f
}
forms bad.bin [form raw [binary format I 0x7FFFFFFF]]
set ch [open bad.bin rb]
catch {object read $ch} m
close $ch
puts "form: $m"
forms bad.bin [binary format I 0xFFFFFFF0]
set ch [open bad.bin rb]
catch {object read $ch} m
close $ch
puts "huge: $m"
catch {object clone [obfile open bad.ob w]} m
puts "handle: $m"
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The truncated file keeps 20 bytes: after 3 for the name line, 4 for the next offset and 4 for
  // the length, 9 of the promised 12 remain. The huge form is nothing but its length word,
  // 0xFFFFFFF0 or 4294967280, so the limit has to be tested before the missing body is noticed.
  EXPECT_EQ(r.out,
            "dup open: duplicate field \"a\" in bad.ob\n"
            "back open: corrupt object file \"bad.ob\": the slot at 23 points to 2\n"
            "longname open: corrupt object file \"bad.ob\": the name line at 0 is too long\n"
            "truncated read: truncated file \"bad.ob\", read 9 of 12 bytes\n"
            "lying read: corrupt object file \"bad.ob\": the object at 0 is longer than its slot\n"
            "dims read: data block length (4) != dim[0]*dim[1]*...*dim[n] (1000000)\n"
            "form: corrupt object of container \"raw\": field 0 needs 2147483647 bytes, 0 left\n"
            "huge: object of 4294967280 bytes exceeds the limit of 268435456 bytes\n"
            "handle: objects of container \"objfile\" hold native handles and cannot be copied or serialised\n");
}

// Thing from the archive's package index: both versions, the diamond, next,
// rename and cascade deletion.
TEST(Objects, ThingFromTheArchive) {
  th::TempDir dir;
  // The walk bodies of B, C and D are built in double quotes, so the call to next is escaped to
  // run when the method does, not while it is defined. Object a has no walk of its own and starts
  // at A.
  dir.Write("t.tcl", R"tcl(
puts "[package require Thing 2.0.0] [lsearch -exact [info loaded {}] {{} Thing}]"
foreach t {A B C D} {Thing create $t; $t method who {} "return $t"}
A isa {B C}; B isa D; C isa D
foreach t {B C D} {$t method walk {} "concat $t \[\$thing next\]"}
A method walk {} {concat A [$thing next]}
A create a
rename a b
puts "[b walk] / [b info source]"
D method destroy {} {lappend ::gone $thing}
rename D ""
puts "[lsort $::gone] [info commands b] [array size ::Thing::Thing]"
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The 0 is a list index, meaning found: Thing is the first loaded package and has no file name.
  // D comes once, after both B and C, though each inherits from it. Deleting D takes its heirs and
  // their object along, and that object reports its new name ::b.
  EXPECT_EQ(r.out,
            "2.0 0\n"
            "A B C D / ::b ::A ::B ::C ::D ::Thing\n"
            "::A ::B ::C ::D ::b  2\n");
}

// Misc through the archive: auto-loaded commands, the script procedures and
// the above-others state on a real window.
TEST(Objects, MiscFromTheArchive) {
  std::string xprop = th::RequireTool("xprop", "x11-utils");
  th::TempDir dir;
  // The package is never required here: random and timestamp load it, and package present,
  // evaluated after them, would fail otherwise. The update lets the window appear before its state
  // is changed and read back.
  dir.Write("t.tcl", R"tcl(
puts "[random -seed 1 -int 0 32767] [timestamp diff {10 500} {9 900}] [package present Misc]"
wm geometry . 100x100+0+0
update
puts "[alwaysontop . 1] [exec )tcl" + xprop + R"tcl( -id [wm frame .] _NET_WM_STATE]"
puts "[alwaysontop . 0] [exec )tcl" + xprop + R"tcl( -id [wm frame .] _NET_WM_STATE]"
puts [username]
puts [catch {taskbar set [winfo id .]} m]$m
exit 0
)tcl");
  gt::Launch how;
  how.env = {"USERNAME=someone"};
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"}, how);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 41 is the generator's first value from seed 1, unscaled because the range asked for is its
  // full one. The time pairs are seconds and milliseconds: (10 - 9) * 1000 + 500 - 900 = 600.
  EXPECT_EQ(r.out,
            "41 600 1.0\n"
            "1 _NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE\n"
            "0 _NET_WM_STATE:  not found.\n"
            "someone\n"
            "1Could not set taskbar icon.\n");
}

// The sound-card class through the archive, on the file device that
// MARVISH_AUDIO names: what is played reaches its WAV.
TEST(Objects, WinaudioFromTheArchive) {
  th::TempDir dir;
  // The vwait holds the script until the device calls back, so the file size is taken after
  // playing. The safe interpreter loads the package under an empty file name, which picks the copy
  // linked into the program.
  dir.Write("t.tcl", R"tcl(
puts "[package require Windows_Audio] [package present Wave]"
set f [open in.raw wb]; puts -nonewline $f [binary format s* {5 -6 7 -8}]; close $f
set f [open in.raw rb]; set w [wave readpipe -rate 8000 $f]; close $f
set o [Winaudio outopen 0 8000 1 {set ::done 1}]
Winaudio write $o $w
vwait ::done
puts "[lmap d [Winaudio outdevs] {dict get $d name}] [file size out0.wav]"
interp create -safe s
load {} Windows_Audio s
puts [s eval {lmap d [Winaudio outdevs] {dict get $d name}}]
exit 0
)tcl");
  gt::Launch how;
  how.env = {"MARVISH_AUDIO=file:" + dir.path().string()};
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"}, how);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Four mono samples of two bytes follow a 44-byte WAV header: 44 + 8 = 52.
  EXPECT_EQ(r.out, "1.0 1.0\n{File output 0} {File output 1} 52\n{File output 0} {File output 1}\n");
  std::string sox = th::RequireTool("sox", "sox");
  // Dithering is turned off with -D so that the samples come out bit for bit.
  th::RunResult s = th::Run(sox, {"-D", (dir / "out0.wav").string(), "-t", "raw", "-"}, dir.path());
  // These are 5, -6, 7 and -8 as little-endian 16-bit values; the length is given because the
  // bytes contain zeros.
  EXPECT_EQ(s.out, std::string("\x05\x00\xfa\xff\x07\x00\xf8\xff", 8));
}

}  // namespace

// The face model the build writes into the archive, loaded through the Morph package.
TEST(Objects, MorphFaceFromTheArchive) {
  th::TempDir dir;
  // The last line compares the main interpreter with a safe child: priority succeeds in the first
  // and fails in the second, while the child may still create a scene.
  dir.Write("t.tcl", R"tcl(
puts [package require Morph]
package require Rtcl
set f [obfile open [file join $env(MARVISH_PREFIX) apps face.fob]]
puts [lsort [obfile fields $f]]
set o [obfile read $f obj_face]
obfile close $f
set s [Morph newscene]
Morph add $s $o
puts [Morph objectinfo -vertices -faces -textures $o]
puts [llength [lindex [Morph objectinfo -targets $o] 1]]
interp create -safe child
load {} Morph child
puts "[catch {Morph priority normal normal}] [child eval {catch {Morph priority normal normal}}] [child eval {Morph newscene}]"
exit 0
)tcl");
  // The output is compared as a prefix, which leaves the number in the child's scene handle open.
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Morph requires OpenGL, whose class prints its load steps.
  EXPECT_EQ(r.out.rfind("OPENGL1\nOPENGL2\nOPENGL3\nOPENGL4\n1.0\nconfig lights obj_face\n-vertices 1450 -faces 1912 -textures {{software 512 512}}\n48\n0 1 morph/scene:", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// The face's photo methods on Tk images: a background from a photo and back, a texture into one.
TEST(Objects, MorphPhotos) {
  th::TempDir dir;
  // The order of the steps carries the checks: the oversized photo comes while p is still the
  // background, so the width read next shows whether the failed call left it alone. Calling
  // bgimage with no photo then clears it.
  dir.Write("t.tcl", R"tcl(
package require Morph
package require Rtcl
set s [Morph newscene]
image create photo p -width 3 -height 2
p put {{red green blue} {white black #808080}}
puts [Morph bgimage -scale 2 $s p]
puts [Morph sceneinfo -bgimage $s]
image create photo q
Morph getbgimage $s q
puts "[image width q] [image height q] [q get 0 0] [q get 2 1]"
puts [catch {Morph bgimage $s nosuch} m]$m
puts [catch {Morph getbgimage $s nosuch} m]<$m>
image create photo big -width 40000 -height 1
puts [catch {Morph bgimage $s big} m]$m
puts [lindex [Morph sceneinfo -bgimage $s] 1 0]
puts "[Morph bgimage $s] [Morph sceneinfo -bgimage $s]"
set f [obfile open [file join $env(MARVISH_PREFIX) apps face.fob]]
set o [obfile read $f obj_face]
obfile close $f
image create photo t
Morph gettexture $o 0 t
puts "[image width t] [image height t] [lrange [t get 0 0] 0 2]"
puts [catch {Morph objtexture $o 1 t} m]$m
exit 0
)tcl");
  th::RunResult r = gt::Glossaly(dir, {"t.tcl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Red at 0 0 and grey at 2 1 show that the rows come back unflipped. The 3 after the failed big
  // image is still the width of p. Texture index 1 fails because the face has a single texture, at
  // index 0.
  EXPECT_EQ(r.out,
            "OPENGL1\nOPENGL2\nOPENGL3\nOPENGL4\n"
            "p\n-bgimage {3 2 3.0 2.0 1.0}\n3 2 255 0 0 128 128 128\n1Image \"nosuch\" not found.\n1<>\n"
            "1Image \"big\" is too large.\n3\n -bgimage {}\n512 512 57 39 26\n1texture index out of range\n");
}
