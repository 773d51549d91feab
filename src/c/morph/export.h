/*
 * export.h --
 *
 *	The compact model file of the export ("ZEB", big-endian, versions 0 to
 *	4): quantised positions, target ranges of signed-byte offsets, and the
 *	geometry as triangle strips; and the box filter of its textures.
 */
#pragma once

#include <string>
#include <vector>

#include "morph.h"

/// What one export writes: the version and the targets (indices, never the base).
struct ZebOptions {
  int version = 2;
  std::vector<int> targets;
};

/*
 * The model file's bytes. Progress lines ("max=...", strip counts) are
 * appended to progress; false with the message when a count does not fit
 * the format or the strip builder fails.
 */
bool Morph_ZebBytes(const MorphObject *o, const ZebOptions &options, std::string *bytes, std::string *progress,
                    std::string *error);

/// The texture box-filtered to width x height, RGB (alpha dropped).
std::vector<unsigned char> Morph_BoxFilterRgb(const MorphTexture &t, int width, int height);
