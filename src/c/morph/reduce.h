/*
 * reduce.h --
 *
 *	Editing an object in place for export: reduction by collapsing
 *	vertices, removal of a material with what only it used, and the texture
 *	atlas. Progress lines are appended to *progress.
 */
#pragma once

#include <string>
#include <vector>

#include "morph.h"

/*
 * Collapses vertices until numpolys faces of the selected materials (all
 * when selected is empty) remain beside the others. Triangles only: false
 * with "Can only do triangle models." otherwise, the object unchanged.
 */
bool Morph_Reduce(MorphObject *o, int numpolys, const std::vector<int> &selected, std::string *progress,
                  std::string *error);
/* Removes material m, its faces, the vertices only it used and textures no longer used. */
void Morph_RemoveMaterial(MorphObject *o, int m, std::string *progress);

/// One texture's place in the atlas: its cell and the optional light shading.
struct AtlasCell {
  int x0, y0, width, height;
  double meanpos = 0, stdv = 0;
};
/// Where untextured materials get solid cells, when they do.
struct AtlasSolid {
  bool given = false;
  int x0, y0, width, height, pixWidth, pixHeight;
};
/*
 * Merges every texture into one W x H atlas (cells checked against it
 * first); false with the message, the textures as they were.
 */
bool Morph_CombineTextures(MorphObject *o, int W, int H, const std::vector<AtlasCell> &cells, const AtlasSolid &solid,
                           std::string *progress, std::string *error);
