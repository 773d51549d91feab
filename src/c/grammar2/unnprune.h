/*
 * unnprune.h --
 *
 *	Net-output pruning: an output-names descriptor cut down to the units a
 *	set of compiled searches can ask for (and what every search needs: the
 *	".pau" units, the extras, the sources of kept copies), and a net cut
 *	down to the kept descriptor's net outputs, matched by unit name.
 */
#pragma once

#include <string>
#include <vector>

#include "grammar2.h"
#include "nn.h"

/// The searches whose units are kept, by kind.
struct UnnSearches {
  std::vector<const UsSearchC *> coded;
  std::vector<const UsCSearchC *> ccoded;
  std::vector<const UsSearchFC3 *> flat;
  std::vector<const UsSearchCFC *> cflat;
};

/// The pruned descriptor (xmalloc blocks, freed by NnDescript2_Free); NULL with the reason.
NnDescript2 *Unn_UsedUnits(const NnDescript2 *d, const UnnSearches &s, std::string *why);
/// The nets cut to the pruned descriptor's net units; NULL when a count differs or a unit is missing.
InnC *Unn_PruneNet(const InnC *net, const NnDescript2 *old, const NnDescript2 *pruned, std::string *why);
CnnC *Unn_PruneCnet(const CnnC *net, const NnDescript2 *old, const NnDescript2 *pruned, std::string *why);
