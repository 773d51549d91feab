# The English text-normalisation rules: sets tnorm_rules to a list of
# {name from to} rules for `textnorm create`.
#
# Each rule sees one word of a text. Early stages recognise dates, times,
# addresses, amounts and numbers and rewrite them into tagged forms
# ("-MON-1-", "-YEAR-1999-", "-CARD-42-", "-ORD-" ...); later stages expand
# the tags into words, spell leftover letters and lower the case, so the
# result holds only a-z, apostrophe, hyphen and blanks.
#
# Conventions that keep the set sound:
# - a tag's digits follow a "-", and number contexts exclude "-", so no rule
#   reads the digits of a tag as a number again;
# - no group is nested in another (a group's text stops at an inner group);
# - no rule matches its own replacement again at the same position.

set tnorm_rules {}
proc rule {name from to} { lappend ::tnorm_rules [list $name $from $to] }

# A number's left edge: the start, or a character that is not part of a number or a tag.
set L {(^|[^0-9A-Za-z$.,:/-])}

# whitespace: one blank between words, none at the ends.
rule whitespace {[\t\r\n]} { }
rule whitespace {(^| ) +} {\0}

# date: m/d/yyyy.
rule date "$L\(0?\[1-9\]|1\[0-2\])/(0?\[1-9\]|\[12\]\[0-9\]|3\[01\])/(\[0-9\]\[0-9\]\[0-9\]\[0-9\])(\$|\[^0-9/\])" \
    {\0 -MON-\1- -CARD-\2--ORD- -YEAR-\3- \4}
set m 0
foreach month {january february march april may june july august september october november december} {
  rule date-MON "-MON-0?[incr m]-" $month
}
# Decades: the 1990s, the 80s.
rule date-YEAR "$L\(1\[0-9\]\[0-9\]0|20\[0-9\]0)'?s(\$|\[^A-Za-z\])" {\0 -YEAR-\1--PL- \2}
rule date-YEAR "$L\(\[1-9\]0)'?s(\$|\[^A-Za-z\])" {\0 -CARD-\1--PL- \2}
# date-YEAR: four digits from 1000 to 2099 standing alone are a year.
rule date-YEAR "$L\(1\[0-9\]\[0-9\]\[0-9\]|20\[0-9\]\[0-9\])(\[.,\]?)(\$|\[^0-9A-Za-z%.,:/-\])" {\0 -YEAR-\1- \2\3}
rule date-YEAR {-YEAR-([1-9])000-} {-CARD-\0\.000-}
rule date-YEAR {-YEAR-([1-9])00([1-9])-} {-CARD-\0\.00\1-}
rule date-YEAR {-YEAR-([1-9][0-9])00-} {-CARD-\0- hundred}
rule date-YEAR {-YEAR-([1-9][0-9])0([1-9])-} {-CARD-\0- oh -CARD-\1-}
rule date-YEAR {-YEAR-([1-9][0-9])([1-9][0-9])-} {-CARD-\0- -CARD-\1-}
rule date-YEAR {-YEAR-([0-9]+)-} {-CARD-\0-}

# time: h:mm with a.m. or p.m., and 3pm.
rule time "$L\(\[01\]?\[0-9\]|2\[0-3\]):(\[0-5\]\[0-9\])" {\0 -CARD-\1- -MIN-\2-}
rule time "$L\(1\[0-2\]|\[1-9\])(\[AaPp\])\\.?\[Mm\]\\.?(\$|\[^A-Za-z\])" {\0 -CARD-\1- -AMPM-\2- \3}
rule time {-MIN-([0-9][0-9])-([AaPp])\.?[Mm]\.?} {-MIN-\0- -AMPM-\1- }
rule time {-MIN-00- -AMPM-} {-AMPM-}
rule time {-MIN-00-} {o'clock}
rule time {-MIN-0([1-9])-} {oh -CARD-\0-}
rule time {-MIN-([1-5][0-9])-} {-CARD-\0-}
rule time {-AMPM-[Aa]-} {a m}
rule time {-AMPM-[Pp]-} {p m}
rule time {^[Pp]\.?[Mm]\.?$} {p m}
rule time {^[Aa]\.[Mm]\.?$} {a m}

# url and email: read out, symbol by symbol. A "-URL-" marker walks the address.
rule url {^[Hh][Tt][Tt][Pp][Ss]://} {-SPELL-h- -SPELL-t- -SPELL-t- -SPELL-p- -SPELL-s- colon slash slash -URL-}
rule url {^[Hh][Tt][Tt][Pp]://} {-SPELL-h- -SPELL-t- -SPELL-t- -SPELL-p- colon slash slash -URL-}
rule url {^[Ww][Ww][Ww]\.} {-SPELL-w- -SPELL-w- -SPELL-w- dot -URL-}
rule url {^([A-Za-z0-9]+)\.([Cc][Oo][Mm]|[Oo][Rr][Gg]|[Nn][Ee][Tt]|[Ee][Dd][Uu]|[Gg][Oo][Vv]|[Ii][Oo])($|/)} {-URL-\0.\1\2}
rule email {^([A-Za-z0-9._%+][A-Za-z0-9._%+-]*@[A-Za-z0-9.-]+\.[A-Za-z][A-Za-z]+)} {-URL-\0}
rule url {-URL-([^./:@_~?=&#%+-]*)([./:@_~?=&#%+-])} {\0 -SYM-\1- -URL-}
rule url {-URL-} { }
foreach {sym word} {. dot / slash : colon @ at _ underscore ~ tilde ? {question mark} = equals & and # hash % percent + plus - dash} {
  rule url "-SYM-\\$sym-" $word
}

# page: p.5, pp.5-7.
rule page {^[Pp][Pp]\.([0-9]+)[–-]([0-9]+)} {pages -CARD-\0- to -CARD-\1- }
rule page {^[Pp][Pp]\.([0-9]+)} {pages -CARD-\0- }
rule page {^[Pp]\.([0-9]+)} {page -CARD-\0- }

# percent.
rule percent {([0-9])%} {\0 percent }

# measure: a unit glued to its number; singular after exactly 1.
set units {
  km kilometer kilometers     kg kilogram kilograms     cm centimeter centimeters
  mm millimeter millimeters   ml milliliter milliliters mph {mile per hour} {miles per hour}
  lbs pound pounds            lb pound pounds           oz ounce ounces
  ft foot feet                kb kilobyte kilobytes     mb megabyte megabytes
  gb gigabyte gigabytes       tb terabyte terabytes     khz kilohertz kilohertz
  mhz megahertz megahertz     ghz gigahertz gigahertz
}
foreach {unit one many} $units {
  set pattern ""
  foreach ch [split $unit ""] { append pattern "\[[string toupper $ch]$ch\]" }
  rule measure "(\[0-9\]) ?$pattern\(\$|\[^A-Za-z\])" "\\0 -UNIT-$unit- \\1"
}
rule measure "$L\(1) -UNIT-(\[a-z\]+)-" {\0\1 -UNITONE-\2-}
foreach {unit one many} $units {
  rule measure "-UNITONE-$unit-" $one
  rule measure "-UNIT-$unit-" $many
}

# currency: dollars and cents as they are read; one fraction digit counts tens of cents.
rule currency {\$(0*1)\.([0-9][0-9])($|[^0-9])} {-CARD-\0- dollar -CARD-\1- -CENT-\1- \2}
rule currency {\$([0-9][0-9,]*)\.([0-9][0-9])($|[^0-9])} {-CARD-\0- dollars -CARD-\1- -CENT-\1- \2}
rule currency {\$(0*1)\.([0-9])($|[^0-9])} {-CARD-\0- dollar -CARD-\1\.0- cents \2}
rule currency {\$([0-9][0-9,]*)\.([0-9])($|[^0-9])} {-CARD-\0- dollars -CARD-\1\.0- cents \2}
rule currency {\$(0*1)($|[^0-9.,])} {-CARD-\0- dollar \1}
rule currency {\$([0-9][0-9,]*)} {-CARD-\0- dollars }
rule currency {-CENT-01-} {cent}
rule currency {-CENT-[0-9][0-9]-} {cents}
foreach {sign one many} {€ euro euros £ pound pounds ¥ yen yen} {
  rule currency "$sign\(0*1)(\$|\[^0-9.,\])" "-CARD-\\0- $one \\1"
  rule currency "$sign\(\[0-9\]\[0-9,\]*)" "-CARD-\\0- $many "
}

# phone: digit by digit.
set d {([0-9])}
rule phone "^1-$d$d$d-$d$d$d-$d$d$d$d\(\$|\[^0-9\])" \
    {one -CARD-\0- -CARD-\1- -CARD-\2- -CARD-\3- -CARD-\4- -CARD-\5- -CARD-\6- -CARD-\7- -CARD-\8- -CARD-\9- \10}
rule phone "^\\(?$d$d$d\\)?\[.-\]?$d$d$d\[.-\]$d$d$d$d\(\$|\[^0-9\])" \
    {-CARD-\0- -CARD-\1- -CARD-\2- -CARD-\3- -CARD-\4- -CARD-\5- -CARD-\6- -CARD-\7- -CARD-\8- -CARD-\9- \10}
rule phone "^$d$d$d-$d$d$d$d\(\$|\[^0-9\])" {-CARD-\0- -CARD-\1- -CARD-\2- -CARD-\3- -CARD-\4- -CARD-\5- -CARD-\6- \7}

# fraction: x/y as a count of parts.
set R {($|[^0-9/])}
rule fraction "${L}1/2$R" {\0 one half \1}
rule fraction "${L}1/4$R" {\0 one quarter \1}
rule fraction "$L\(\[0-9\]+)/2$R" {\0 -CARD-\1- halves \2}
rule fraction "$L\(\[0-9\]+)/4$R" {\0 -CARD-\1- quarters \2}
rule fraction "${L}1/(\[0-9\]+)$R" {\0 one -CARD-\1--ORD- \2}
rule fraction "$L\(\[0-9\]+)/(\[0-9\]+)$R" {\0 -CARD-\1- -CARD-\2--ORD-s \3}

# decimal: the fraction digits one by one.
rule decimal {([0-9])\.([0-9]+)} {\0 point -DIGITS-\1- }
rule decimal {(^|[^0-9A-Za-z])\.([0-9]+)} {\0 point -DIGITS-\1- }

# st, hwy: street words.
rule st {^[Ss][Tt]\.?($|[^A-Za-z])} {street \0}
rule st {^[Ss][Tt][Ee]\.($|[^A-Za-z])} {suite \0}
rule hwy {^[Hh][Ww][Yy]\.?($|[^A-Za-z])} {highway \0}
rule hwy {^[Ff][Ww][Yy]\.?($|[^A-Za-z])} {freeway \0}
rule hwy {^[Rr][Tt][Ee]\.?($|[^A-Za-z])} {route \0}
rule hwy {^[Ii]-([0-9]+)($|[^0-9])} {-SPELL-i- -CARD-\0- \1}

# abrv: common abbreviations.
foreach {abbr words} {
  etc {et cetera} vs versus e.g {for example} i.e {that is} approx approximately dept department
  jan january feb february mar march apr april jun june jul july aug august sep september
  sept september oct october nov november dec december
} {
  set pattern ^
  foreach ch [split $abbr ""] {
    append pattern [expr {$ch eq "." ? "\\." : "\[[string toupper $ch]$ch\]"}]
  }
  rule abrv "$pattern\\.(\$|\[^A-Za-z\])" "$words \\0"
}
rule abrv {^[Nn][Oo]\.([0-9])} {number \0}
rule abrv {^#([0-9])} {number \0}

# ordinal: 21st and the like.
rule ordinal {(^|[^0-9-])([0-9][0-9,]*)([Ss][Tt]|[Nn][Dd]|[Rr][Dd]|[Tt][Hh])($|[^A-Za-z])} {\0 -CARD-\1--ORD- \3}

# cardinal: every other number, thousands separators allowed.
rule cardinal {^-([0-9])} {minus \0}
rule cardinal {([0-9]),([0-9][0-9][0-9])} {\0\1}
rule cardinal {(^|[^0-9-])([0-9]+)} {\0 -CARD-\1- }
rule cardinal {-CARD-([0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+)-} {-DIGITS-\0-}
rule cardinal {-DIGITS-([0-9])} {-CARD-\0- -DIGITS-}
rule cardinal {-DIGITS--} { }
rule cardinal {-CARD-0+-} {zero}
rule cardinal {-CARD-([0-9])-} {-CARD-00\0-}
rule cardinal {-CARD-([0-9][0-9])-} {-CARD-0\0-}
rule cardinal {-CARD-([0-9][0-9][0-9][0-9])-} {-CARD-00\0-}
rule cardinal {-CARD-([0-9][0-9][0-9][0-9][0-9])-} {-CARD-0\0-}
rule cardinal {-CARD-([0-9][0-9][0-9][0-9][0-9][0-9][0-9])-} {-CARD-00\0-}
rule cardinal {-CARD-([0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9])-} {-CARD-0\0-}
rule cardinal {-CARD-([0-9][0-9][0-9])([0-9][0-9][0-9])([0-9][0-9][0-9])-} {-T-\0- -M- -T-\1- -K- -T-\2- }
rule cardinal {-CARD-([0-9][0-9][0-9])([0-9][0-9][0-9])-} {-T-\0- -K- -T-\1- }
rule cardinal {-CARD-([0-9][0-9][0-9])-} {-T-\0- }
rule cardinal {-T-000- -[MK]-} { }
rule cardinal {-T-000-} { }
rule cardinal {-M-} {million}
rule cardinal {-K-} {thousand}
rule cardinal {-T-0([0-9][0-9])-} {-TENS-\0-}
rule cardinal {-T-([1-9])([0-9][0-9])-} {-DIG-\0- hundred -TENS-\1-}
rule cardinal {-TENS-00-} { }
rule cardinal {-TENS-0([1-9])-} {-DIG-\0-}
set n 10
foreach word {ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen} {
  rule cardinal "-TENS-$n-" $word
  incr n
}
rule cardinal {-TENS-([2-9])0-} {-TY-\0-}
rule cardinal {-TENS-([2-9])([1-9])-} {-TY-\0- -DIG-\1-}
set n 2
foreach word {twenty thirty forty fifty sixty seventy eighty ninety} {
  rule cardinal "-TY-$n-" $word
  incr n
}
set n 1
foreach word {one two three four five six seven eight nine} {
  rule cardinal "-DIG-$n-" $word
  incr n
}
# ordinal: the last number word made an ordinal.
rule ordinal { +-ORD-} {-ORD-}
foreach {card ord} {one first two second three third five fifth eight eighth nine ninth twelve twelfth} {
  rule ordinal "$card-ORD-" $ord
}
rule ordinal {ty-ORD-} {tieth}
rule ordinal {([a-z])-ORD-} {\0th}
# date-YEAR: a decade's last word in the plural.
rule date-YEAR { +-PL-} {-PL-}
rule date-YEAR {ty-PL-} {ties}
rule date-YEAR {([a-z])-PL-} {\0s}

# abbreviations: titles and symbols; the short titles also without their period.
foreach {abbr words} {mr mister mrs missus ms miz dr doctor} {
  set pattern ^
  foreach ch [split $abbr ""] { append pattern "\[[string toupper $ch]$ch\]" }
  rule abbreviations "$pattern\\.?(\$|\[^A-Za-z\])" "$words \\0"
}
foreach {abbr words} {
  jr junior sr senior prof professor gov governor sen senator rep representative gen general
  capt captain lt lieutenant sgt sergeant rev reverend hon honorable mt mount ft fort ave avenue
  blvd boulevard rd road ln lane co company inc incorporated ltd limited corp corporation
} {
  set pattern ^
  foreach ch [split $abbr ""] { append pattern "\[[string toupper $ch]$ch\]" }
  rule abbreviations "$pattern\\.(\$|\[^A-Za-z\])" "$words \\0"
}
foreach {sym words} {& and + plus = equals @ at % percent ° degrees # number} {
  rule abbreviations "\\$sym" " $words "
}

# alpha: initialisms (U.S.A.), acronyms without a vowel (NBC) and lone
# letters other than a and i are spelt letter by letter.
rule alpha {^([A-Za-z])\.([A-Za-z])\.} {-INIT-\0.\1.}
rule alpha {-INIT-([A-Za-z])\.} {-SPELL-\0- -INIT-}
rule alpha {-INIT-} { }
rule alpha {^([B-DF-HJ-NP-TV-XZ][B-DF-HJ-NP-TV-XZ]+)($|[^A-Za-z'])} {-CONS-\0-\1}
rule alpha {-CONS-([A-Za-z])} {-SPELL-\0- -CONS-}
rule alpha {-CONS--} { }
rule alpha {^([B-HJ-Zb-hj-z])($|[^A-Za-z'])} {-SPELL-\0- \1}

# spell: letters as words.
foreach {letter word} {
  a ay b bee c see d dee e ee f ef g jee h aitch i eye j jay k kay l el m em
  n en o oh p pee q cue r ar s ess t tee u you v vee w double-you x ex y why z zee
} {
  rule spell "-SPELL-\[[string toupper $letter]$letter\]-" " $word "
}

# lowercase: accents off, tags that found no reading removed, capitals
# lowered, everything else outside the graphemes dropped.
rule lowercase {[‘’ʼ`´]} {'}
foreach {letters plain} {
  ÀÁÂÃÄÅàáâãäåāă a ÇçćčĆČ c ÐðďĎ d ÈÉÊËèéêëēėęěĒĖĘĚ e ÌÍÎÏìíîïīįĪĮ i ÑñńňŃŇ n
  ÒÓÔÕÖØòóôõöøōőŌŐ o ŠšśŚ s ÙÚÛÜùúûüūůűŪŮŰ u ÝýÿŸ y ŽžźżŹŻ z ß ss ÆæǼǽ ae Œœ oe Þþ th
  Łł l
} {
  rule lowercase "\[$letters\]" $plain
}
rule lowercase {-[A-Z][A-Z0-9]*-} { }
rule lowercase {([A-Z])} {\0+32}
rule lowercase {[^a-z' -]} { }
rule lowercase {['-]['-]+} { }
rule lowercase {(^| )['-]+} {\0}
rule lowercase {['-]+( |$)} {\0}
rule whitespace {(^| ) +} {\0}
rule whitespace { +$} {}

rename rule {}
unset -nocomplain L R d m n month word units unit one many pattern ch abbr words sym sign letter letters plain card ord
