/*
 * morph.h --
 *
 *	The records of the 3-D face: scenes, objects with their morph targets,
 *	materials and textures, lights and name entries. They are container
 *	records (morph_decl.cpp declares their serial form), so an object goes
 *	to and from object files as it sits in memory. Every array is an xmalloc
 *	block whose element count sits in the field the declaration names.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// A name as the records keep it: length with the NUL, then the characters.
typedef struct MorphName {
  int32_t length;
  char *chars;
} MorphName;

/// An RGBA texture map, rows top to bottom.
typedef struct MorphTexture {
  int32_t glName;  ///< runtime: -1 when none is loaded
  int32_t width;
  int32_t height;
  int32_t byteCount;  ///< width * height * 4
  unsigned char *pixels;
} MorphTexture;

/// How a run of faces is drawn.
typedef struct MorphMaterial {
  int32_t nameLength;
  char *name;
  float ambient[4];
  float diffuse[4];
  float specular[4];
  float emission[4];
  float shininess;
  int32_t textureIndex;  ///< -1 for none
  int32_t textured;
  int32_t firstFace;
  int32_t faceCount;
  int32_t texCoordCount;
  float *texCoords;
  int32_t displayList;  ///< runtime: -1 when none
  int32_t spareCount;
  float *spare;
} MorphMaterial;

/// One key of a target's track: the weight already scaled by the multipliers.
typedef struct MorphKey {
  float weight;
  int32_t time;
  struct MorphKey *next;
} MorphKey;

/// A morph target: absolute positions for the base (index 0), offsets otherwise.
typedef struct MorphTarget {
  int32_t nameLength;
  char *name;
  int32_t vertexCount;
  int32_t positionCount;  ///< 3 * vertexCount
  float *positions;
  int32_t normalCount;  ///< 3 * vertexCount when present, else 0
  float *normals;
  int32_t rangeCount;
  int16_t *rangeStarts;
  int16_t *rangeEnds;
  int32_t trackReady;  ///< runtime: 1 once the key list was initialised
  MorphKey *keys;      ///< runtime, not serialised
  float multiplier;
} MorphTarget;

/// A 3-D object: geometry, targets, materials, textures and the work buffers.
typedef struct MorphObject {
  int32_t nameLength;
  char *name;
  float matrix[16];
  float extents[3];
  float position[3];
  float azimuth;
  float elevation;
  float scale;
  int32_t vertexCount;
  int32_t workCount;  ///< 3 * vertexCount while prepared, 0 when packed
  float *workPositions;
  float *workNormals;
  int32_t faceCount;
  int32_t indexCount;
  uint16_t *faces;
  int32_t targetCount;
  MorphTarget *targets;
  int32_t materialCount;
  MorphMaterial *materials;
  int32_t textureCount;
  MorphTexture *textures;
  float statistics[6];  ///< renders, blend time, draw time (100 ns units)
  int32_t spare;
  float globalMultiplier;
} MorphObject;

enum { MORPH_AMBIENT = 0, MORPH_DIRECTIONAL = 1, MORPH_OMNI = 2, MORPH_SPOT = 3 };

/// A light of a scene.
typedef struct MorphLight {
  float colour[4];
  float specular[4];
  float position[4];
  float direction[4];
  float spotExponent;
  float spotCutoff;
  float constantAttenuation;
  float linearAttenuation;
  float quadraticAttenuation;
  int32_t type;
  int32_t changed;  ///< runtime
} MorphLight;

/// What a view shows: switches, projection, background and the names of its objects and lights.
typedef struct MorphScene {
  int32_t stateChanged;
  int32_t smooth;
  int32_t textures;
  int32_t antialias;
  int32_t wireframe;
  int32_t cull;
  int32_t textureFilter;
  int32_t orthographic;
  float cameraTranslation[3];
  float projection[4];
  int32_t viewport[4];
  float statistics[4];
  float background[4];
  int32_t bgGlName;  ///< runtime
  int32_t bgList;    ///< runtime
  float bgScaleAspect;
  float bgScale;
  float bgTile;
  int32_t bgWidth;
  int32_t bgHeight;
  int32_t bgByteCount;
  unsigned char *bgPixels;
  int32_t objectCount;
  MorphName *objects;
  int32_t lightCount;
  MorphName *lights;
} MorphScene;

/* The declarations of the seven record types (morph_decl.cpp). */
struct Cntr_Decl;
extern const struct Cntr_Decl kMorphNameDecl, kMorphTextureDecl, kMorphMaterialDecl, kMorphTargetDecl,
    kMorphObjectDecl, kMorphLightDecl, kMorphSceneDecl;

#ifdef __cplusplus
}
#endif
