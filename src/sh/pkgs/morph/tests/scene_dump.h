// What the reference rasteriser (testing/glref) needs of a scene: its records
// as the tests built them, never what drawing derived from them; and the
// comparison of a frame with its drawing.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "morph.h"
#include "morph_core.h"
#include "morphpkg.h"
#include "obj.h"

namespace scenedump {

// Builds a JSON array from the first n values: {1, 0.5} with n = 2 gives "[1,0.5]", and n = 0
// gives "[]". Nine significant digits are enough for a float to survive the trip through text
// unchanged.
inline std::string Floats(const float *v, int n) {
  std::ostringstream o;
  o.precision(9);
  o << "[";
  for (int i = 0; i < n; ++i) o << (i ? "," : "") << v[i];
  return o.str() + "]";
}

// Writes n elements, not n bytes, in the machine's own byte order and without a header, so the
// reader has to know the element type. Three 4-byte floats make a 12-byte file. The temporary
// stream closes at the end of the statement, which leaves the file complete on return.
template <typename T>
void WriteRaw(const std::filesystem::path &path, const T *data, size_t n) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(n * sizeof(T)));
}

// The camera comes in as eye and centre because it is not read from the scene. The scene, and the
// lights and objects it names, must exist in interp.
inline void DumpScene(Tcl_Interp *interp, const std::filesystem::path &dir, const char *scene, int w, int h,
               const float eye[3], const float centre[3]) {
  MorphScene *s = morphpkg::GetScene(interp, scene);
  std::ostringstream j;
  j.precision(9);
  // The viewport is kept apart from the frame size because it may reach beyond the frame: a 250 x
  // 250 window can have the viewport 0, -63, 250, 375.
  j << "{\"size\":[" << w << "," << h << "],\"viewport\":[" << s->viewport[0] << "," << s->viewport[1] << ","
    << s->viewport[2] << "," << s->viewport[3] << "],\"perspective\":" << Floats(s->projection, 4)
    << ",\"orthographic\":" << (s->orthographic > 0 ? "true" : "false") << ",\"eye\":" << Floats(eye, 3)
    << ",\"centre\":" << Floats(centre, 3) << ",\"bg\":" << Floats(s->background, 4)
    << ",\"cull\":" << s->cull << ",\"nearest\":" << (s->textureFilter == 9728 ? "true" : "false") << ",\"lights\":[";
  for (int i = 0; i < s->lightCount; ++i) {
    // The scene holds its lights by name, as a length and characters, so each record is looked up
    // in the interpreter.
    auto *l = static_cast<MorphLight *>(Obj_GetData(interp, "morph/light", Morph_NameText(s->lights[i].length, s->lights[i].chars)));
    j << (i ? "," : "") << "{\"type\":" << l->type << ",\"colour\":" << Floats(l->colour, 4)
      << ",\"specular\":" << Floats(l->specular, 4) << ",\"position\":" << Floats(l->position, 4)
      << ",\"direction\":" << Floats(l->direction, 4) << ",\"exponent\":" << l->spotExponent
      << ",\"cutoff\":" << l->spotCutoff << ",\"kc\":" << l->constantAttenuation
      << ",\"kl\":" << l->linearAttenuation << ",\"kq\":" << l->quadraticAttenuation << "}";
  }
  j << "],\"objects\":[";
  for (int i = 0; i < s->objectCount; ++i) {
    MorphObject *o = morphpkg::GetObject(interp, Morph_NameText(s->objects[i].length, s->objects[i].chars));
    // Files are named by index, which keeps them distinct within dir: object 0 has o0.faces, its
    // target 2 is o0_t2 and its texture 1 is o0_x1.
    std::string stem = "o" + std::to_string(i);
    WriteRaw(dir / (stem + ".faces"), o->faces, static_cast<size_t>(o->indexCount));
    const MorphMaterial *m0 = o->materialCount ? &o->materials[0] : nullptr;
    // Texture coordinates come from the first material alone, and only if it has a pair for every
    // vertex: 100 vertices need 200 values. Otherwise no file is written and "uv" is an empty
    // string.
    bool uv = m0 && m0->texCoordCount == 2 * o->vertexCount;
    if (uv) WriteRaw(dir / (stem + ".uv"), m0->texCoords, static_cast<size_t>(m0->texCoordCount));
    j << (i ? "," : "") << "{\"faces\":\"" << stem << ".faces\",\"uv\":\"" << (uv ? stem + ".uv" : "")
      << "\",\"position\":" << Floats(o->position, 3) << ",\"elevation\":" << o->elevation
      << ",\"azimuth\":" << o->azimuth << ",\"scale\":" << o->scale
      << ",\"textures_on\":" << (s->textures && !s->wireframe ? 1 : 0) << ",\"targets\":[";
    for (int t = 0; t < o->targetCount; ++t) {
      const MorphTarget &tg = o->targets[t];
      std::string file = stem + "_t" + std::to_string(t);
      WriteRaw(dir / file, tg.positions, static_cast<size_t>(tg.positionCount));
      j << (t ? "," : "") << "{\"file\":\"" << file << "\",\"keys\":[";
      int k = 0;
      // The keys form a linked list, so k serves only to place the commas; a target without keys
      // gives "[]".
      for (const MorphKey *key = tg.keys; key; key = key->next) j << (k++ ? "," : "") << "[" << key->time << "," << key->weight << "]";
      j << "]}";
    }
    j << "],\"textures\":[";
    for (int t = 0; t < o->textureCount; ++t) {
      const MorphTexture &x = o->textures[t];
      std::string file = stem + "_x" + std::to_string(t);
      WriteRaw(dir / file, x.pixels, static_cast<size_t>(x.byteCount));
      j << (t ? "," : "") << "{\"file\":\"" << file << "\",\"w\":" << x.width << ",\"h\":" << x.height << "}";
    }
    j << "],\"materials\":[";
    for (int k = 0; k < o->materialCount; ++k) {
      const MorphMaterial &m = o->materials[k];
      j << (k ? "," : "") << "{\"ambient\":" << Floats(m.ambient, 4) << ",\"diffuse\":" << Floats(m.diffuse, 4)
        << ",\"specular\":" << Floats(m.specular, 4) << ",\"emission\":" << Floats(m.emission, 4)
        << ",\"shininess\":" << m.shininess << ",\"textured\":" << m.textured << ",\"texture\":" << m.textureIndex
        << ",\"first\":" << m.firstFace << ",\"count\":" << m.faceCount << "}";
    }
    j << "]}";
  }
  j << "]}";
  std::ofstream(dir / "scene.json") << j.str();
}


// The reference's drawing of dir/scene.json at the time against the frame (a PPM in dir).
inline void ExpectLikeTheReference(const std::filesystem::path &dir, int time, const std::string &frame, long least) {
  // Running in dir lets the relative names resolve, and the time in the output name keeps one
  // drawing from overwriting another.
  th::RunResult r = th::Run(PYTHON3, {GLREF, "scene.json", std::to_string(time), "ref" + std::to_string(time) + ".ppm", frame}, dir);
  // A failed assertion leaves only this function, so a caller looping over times still goes on to
  // the next.
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string w;
  // The output is read as five label and value pairs in fixed order; w swallows the labels
  // unchecked. Values missing from short output stay zero, which fails the check on within.
  long covered = 0, edge = 0, mismatched = 0;
  double within = 0, mean = 0;
  in >> w >> covered >> w >> edge >> w >> mismatched >> w >> within >> w >> mean;
  EXPECT_GT(covered, least) << r.out;
  // Integer division: 20834 covered pixels give a limit of 104, so at most 103 may mismatch. Below
  // 200 covered the limit is 0 and even a perfect match fails.
  EXPECT_LT(mismatched, covered / 200) << time << ": " << r.out;
  EXPECT_GE(within, 0.99) << time << ": " << r.out;
  EXPECT_LT(mean, 1.0) << time << ": " << r.out;
}

}  // namespace scenedump
