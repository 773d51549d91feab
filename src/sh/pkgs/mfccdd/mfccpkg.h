// What the Mfccdd package's command files share.
#pragma once

#include "subprocl.h"

const Subproc_TableEntry *Svec_Commands();
