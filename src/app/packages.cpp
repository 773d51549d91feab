/*
 * Ties the name a script loads to the two init functions of a linked-in package, and walks that
 * table from top to bottom to announce the entries to Tcl. The application's init calls this after
 * it has announced Tk and before Tcl_Init, so scripts can load the packages by name without a
 * shared library on disk.
 */
#include "packages.h"

#include "coartpkg.h"
#include "lyre.h"
#include "misc.h"
#include "featurepkg.h"
#include "fsdetpkg.h"
#include "preppkg.h"
#include "pronunpkg.h"
#include "morphpkg.h"
#include "svec.h"
#include "mx.h"
#include "nnpkg.h"
#include "openglpkg.h"
#include "rtcl.h"
#include "subproc.h"
#include "thing.h"
#include "tnpkg.h"
#include "usearchpkg.h"
#include "wavepkg.h"
#include "winaudio.h"

namespace glossaly {

// Row order is visible to scripts through "info loaded", and the start-up test compares the full
// list. Thing gives one function for both inits, so a safe interpreter runs the same init as a
// normal one.
const EnginePackage kEnginePackages[] = {
    {"Coart", Coart_Init, Coart_SafeInit},
    {"OpenGL", OpenGL_Init, OpenGL_SafeInit},
    {"Morph", Morph_Init, Morph_SafeInit},
    {"Rtcl", Rtcl_Init, Rtcl_SafeInit},
    {"Subproc", Subproc_Init, Subproc_SafeInit},
    {"Thing", Thing_Init, Thing_Init},
    {"Wave", Wave_Init, Wave_SafeInit},
    {"Windows_Audio", Windows_Audio_Init, Windows_Audio_SafeInit},
    {"Fsdet", Fsdet_Init, Fsdet_SafeInit},
    {"Usearch", Usearch_Init, Usearch_SafeInit},
    {"Lyre", Lyre_Init, Lyre_SafeInit},
    {"Misc", Misc_Init, Misc_SafeInit},
    {"Mfccdd", Mfccdd_Init, Mfccdd_SafeInit},
    {"Prep", Prep_Init, Prep_SafeInit},
    {"Mx", Mx_Init, Mx_SafeInit},
    {"Feature", Feature_Init, Feature_SafeInit},
    {"Nn", Nn_Init, Nn_SafeInit},
    {"Pronun", Pronun_Init, Pronun_SafeInit},
    {"Textnorm", Textnorm_Init, Textnorm_SafeInit},
};
const int kEnginePackageCount = sizeof kEnginePackages / sizeof kEnginePackages[0];

void RegisterEnginePackages() {
  // The null interpreter marks a package as available but not yet loaded, so no init runs here.
  for (const EnginePackage& p : kEnginePackages) Tcl_StaticPackage(nullptr, p.name, p.init, p.safe_init);
}

}  // namespace glossaly
