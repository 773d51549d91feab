{boundary {{.}} {} rewrite}
{pseudophonemes {{ks}} {kc kh s} rewrite}
{pseudophonemes {{j&}} {j &} rewrite}
{pseudophonemes {{ju}} {j u} rewrite}
{pseudophonemes {{jU}} {j U} rewrite}
{pseudophonemes {{&m}} {& m} rewrite}
{flap {{E ^ i2 i u2 3r2 A1 ^2 aI1 eI A eI1 I1 ^1 3r u oU U1 @2 >i oU2 & A2 i: @ oU1 > I2 E1 I U2 >2 @1 >I1 aU2 ei i1 >1 U &r u1 3r1 ix E2 aI2 >I eI2 aU >I2 aU1 aI} {tc} {th} {E ^ i2 i u2 3r2 A1 ^2 aI1 eI A eI1 I1 ^1 3r u oU U1 @2 >i oU2 & A2 i: @ oU1 > I2 E1 I U2 >2 @1 >I1 aU2 ei i1 >1 U &r u1 3r1 ix E2 aI2 >I eI2 aU >I2 aU1 aI}} {$0 th_( $3} optional}
{flap {{E ^ i2 i u2 3r2 A1 ^2 aI1 eI A eI1 I1 ^1 3r u oU U1 @2 >i oU2 & A2 i: @ oU1 > I2 E1 I U2 >2 @1 >I1 aU2 ei i1 >1 U &r u1 3r1 ix E2 aI2 >I eI2 aU >I2 aU1 aI} {dc} {d} {E ^ i2 i u2 3r2 A1 ^2 aI1 eI A eI1 I1 ^1 3r u oU U1 @2 >i oU2 & A2 i: @ oU1 > I2 E1 I U2 >2 @1 >I1 aU2 ei i1 >1 U &r u1 3r1 ix E2 aI2 >I eI2 aU >I2 aU1 aI}} {$0 d_( $3} optional}
{syllabify {{&} {n}} {n=} optional}
{syllabify {{&} {m}} {m=} optional}
{syllabify {{&} {l}} {l=} optional}
{syllabify {{&} {N}} {N=} optional}
{palatalization {{s} {j}} {S j} optional}
{palatalization {{z} {j}} {Z j} optional}
{palatalization {{tc} {th} {j}} {tSc tS} optional}
{palatalization {{dc} {d} {j}} {dZc dZ} optional}
{finalreleasedeletion {{pc tc kc bc dc gc} {ph th kh b d g} {#}} {$0 $2} optional}
