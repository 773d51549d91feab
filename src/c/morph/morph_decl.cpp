// Container declarations of the face's records.
#include <cstddef>

#include "cntr_decl.h"
#include "morph.h"

namespace {

// Describes the memory layout of the morph records to the container layer, as one table of fields
// per record type. The macros turn a member into its type, its offset and either a fixed element
// count or the position of the field that holds the count. Each namespace sets R to its struct
// before using them. The tables are then wrapped in named declarations with the struct's size, and
// those are registered at the end. Positions count from 0 within a table, so inserting or moving a
// field means renumbering the pointer entries that refer to later ones.
#define F(type, member, n) {CNTR_##type, offsetof(R, member), n, 0, 0, nullptr}
// The third slot has a different meaning here than in F: it is the table position of the count
// field, not a number of elements.
#define P(type, member, count) {CNTR_##type, offsetof(R, member), count, 0, 0, nullptr}
// The count position goes in the fourth slot, followed by the size and declared name of one
// element. That name has to match the string in the element's own declaration below.
#define S(member, count, sub, subName) \
  {CNTR_STRUCTP, offsetof(R, member), 0, count, sizeof(sub), subName}

namespace name {
using R = MorphName;
const Cntr_FieldDecl kFields[] = {F(INT, length, 1), P(CHARP, chars, 0)};
}  // namespace name

namespace texture {
using R = MorphTexture;
// Position 3 is byteCount, so pixels are measured in bytes, not in width or height.
const Cntr_FieldDecl kFields[] = {F(INT, glName, 1), F(INT, width, 1), F(INT, height, 1), F(INT, byteCount, 1),
                                  P(CHARP, pixels, 3)};
}  // namespace texture

namespace material {
using R = MorphMaterial;
// texCoords is counted by texCoordCount at position 11 and spare by spareCount at position 14.
// Both counts are in floats.
const Cntr_FieldDecl kFields[] = {
    F(INT, nameLength, 1),     P(CHARP, name, 0),       F(FLOAT, ambient, 4),      F(FLOAT, diffuse, 4),
    F(FLOAT, specular, 4),     F(FLOAT, emission, 4),   F(FLOAT, shininess, 1),    F(INT, textureIndex, 1),
    F(INT, textured, 1),       F(INT, firstFace, 1),    F(INT, faceCount, 1),      F(INT, texCoordCount, 1),
    P(FLOATP, texCoords, 11),  F(INT, displayList, 1),  F(INT, spareCount, 1),     P(FLOATP, spare, 14)};
}  // namespace material

namespace target {
using R = MorphTarget;
// Both range arrays share rangeCount at position 7. The key list is not described here, so it has
// to be freed separately through Morph_FreeKeys.
const Cntr_FieldDecl kFields[] = {
    F(INT, nameLength, 1),  P(CHARP, name, 0),         F(INT, vertexCount, 1), F(INT, positionCount, 1),
    P(FLOATP, positions, 3), F(INT, normalCount, 1),   P(FLOATP, normals, 5),  F(INT, rangeCount, 1),
    P(SHORTP, rangeStarts, 7), P(SHORTP, rangeEnds, 7), F(INT, trackReady, 1),  F(FLOAT, multiplier, 1)};
}  // namespace target

namespace object {
using R = MorphObject;
// The two work arrays share workCount at position 9, so they are allocated and released together.
// The faces are counted by indexCount at position 13, the number of corners, not by faceCount just
// before it.
const Cntr_FieldDecl kFields[] = {
    F(INT, nameLength, 1),
    P(CHARP, name, 0),
    F(FLOAT, matrix, 16),
    F(FLOAT, extents, 3),
    F(FLOAT, position, 3),
    F(FLOAT, azimuth, 1),
    F(FLOAT, elevation, 1),
    F(FLOAT, scale, 1),
    F(INT, vertexCount, 1),
    F(INT, workCount, 1),
    P(FLOATP, workPositions, 9),
    P(FLOATP, workNormals, 9),
    F(INT, faceCount, 1),
    F(INT, indexCount, 1),
    P(SHORTP, faces, 13),
    F(INT, targetCount, 1),
    S(targets, 15, MorphTarget, "morph/target"),
    F(INT, materialCount, 1),
    S(materials, 17, MorphMaterial, "morph/material"),
    F(INT, textureCount, 1),
    S(textures, 19, MorphTexture, "morph/texture"),
    F(FLOAT, statistics, 6),
    F(INT, spare, 1),
    F(FLOAT, globalMultiplier, 1)};
}  // namespace object

namespace light {
using R = MorphLight;
// Holds no pointers, so no entry refers to the position of another.
const Cntr_FieldDecl kFields[] = {
    F(FLOAT, colour, 4),           F(FLOAT, specular, 4),          F(FLOAT, position, 4),
    F(FLOAT, direction, 4),        F(FLOAT, spotExponent, 1),      F(FLOAT, spotCutoff, 1),
    F(FLOAT, constantAttenuation, 1), F(FLOAT, linearAttenuation, 1), F(FLOAT, quadraticAttenuation, 1),
    F(INT, type, 1),               F(INT, changed, 1)};
}  // namespace light

namespace scene {
using R = MorphScene;
// Objects and lights are stored as arrays of names, not as nested object or light records.
const Cntr_FieldDecl kFields[] = {
    F(INT, stateChanged, 1),  F(INT, smooth, 1),          F(INT, textures, 1),   F(INT, antialias, 1),
    F(INT, wireframe, 1),     F(INT, cull, 1),            F(INT, textureFilter, 1), F(INT, orthographic, 1),
    F(FLOAT, cameraTranslation, 3), F(FLOAT, projection, 4), F(INT, viewport, 4), F(FLOAT, statistics, 4),
    F(FLOAT, background, 4),  F(INT, bgGlName, 1),        F(INT, bgList, 1),     F(FLOAT, bgScaleAspect, 1),
    F(FLOAT, bgScale, 1),     F(FLOAT, bgTile, 1),        F(INT, bgWidth, 1),    F(INT, bgHeight, 1),
    F(INT, bgByteCount, 1),   P(CHARP, bgPixels, 20),     F(INT, objectCount, 1), S(objects, 22, MorphName, "morph/name"),
    F(INT, lightCount, 1),    S(lights, 24, MorphName, "morph/name")};
}  // namespace scene

#undef F
#undef P
#undef S

// Taking the array by reference lets the compiler deduce its length, so the field count follows
// the table when entries are added.
template <size_t N>
constexpr int32_t Count(const Cntr_FieldDecl (&)[N]) {
  return static_cast<int32_t>(N);
}

}  // namespace

extern "C" {
const Cntr_Decl kMorphNameDecl = {"morph/name", "morph.h", sizeof(MorphName), Count(name::kFields), name::kFields, 0};
const Cntr_Decl kMorphTextureDecl = {"morph/texture", "morph.h", sizeof(MorphTexture), Count(texture::kFields),
                                     texture::kFields, 0};
const Cntr_Decl kMorphMaterialDecl = {"morph/material", "morph.h", sizeof(MorphMaterial), Count(material::kFields),
                                      material::kFields, 0};
// The size covers the whole struct, including members without a table entry such as the key list.
const Cntr_Decl kMorphTargetDecl = {"morph/target", "morph.h", sizeof(MorphTarget), Count(target::kFields),
                                    target::kFields, 0};
const Cntr_Decl kMorphObjectDecl = {"morph/object", "morph.h", sizeof(MorphObject), Count(object::kFields),
                                    object::kFields, 0};
const Cntr_Decl kMorphLightDecl = {"morph/light", "morph.h", sizeof(MorphLight), Count(light::kFields),
                                   light::kFields, 0};
const Cntr_Decl kMorphSceneDecl = {"morph/scene", "morph.h", sizeof(MorphScene), Count(scene::kFields),
                                   scene::kFields, 0};
}

// A new record type needs its table, its declaration and a registration line here.
CNTR_REGISTER_DECL(kMorphNameDecl)
CNTR_REGISTER_DECL(kMorphTextureDecl)
CNTR_REGISTER_DECL(kMorphMaterialDecl)
CNTR_REGISTER_DECL(kMorphTargetDecl)
CNTR_REGISTER_DECL(kMorphObjectDecl)
CNTR_REGISTER_DECL(kMorphLightDecl)
CNTR_REGISTER_DECL(kMorphSceneDecl)
