// The face's core: tracks and blend against a numpy reference, change ranges,
// normals, centre and extents, and preparation's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "harness.h"
#include "morph_core.h"
#include "reduce.h"
#include "strips.h"
#include "xmalloc.h"

namespace {

template <typename T>
T *Copy(const std::vector<T> &v) {
  T *p = static_cast<T *>(XMALLOC((v.empty() ? 1 : v.size()) * sizeof(T)));
  if (!v.empty()) memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

// An object as objcreate leaves it: base absolute, other targets as offsets, one
// material over every face unless materials are given.
MorphObject *NewObject(const std::vector<std::vector<float>> &shapes, const std::vector<uint16_t> &faces,
                       int materials = 1) {
  auto *o = static_cast<MorphObject *>(XMALLOC(sizeof(MorphObject)));
  memset(o, 0, sizeof *o);
  Morph_SetName(&o->nameLength, &o->name, "obj");
  o->scale = 1.0f;
  o->globalMultiplier = 1.0f;
  o->vertexCount = shapes.empty() ? 0 : static_cast<int32_t>(shapes[0].size() / 3);
  o->faceCount = static_cast<int32_t>(faces.size() / 3);
  o->indexCount = static_cast<int32_t>(faces.size());
  o->faces = Copy(faces);
  o->targetCount = static_cast<int32_t>(shapes.size());
  o->targets = static_cast<MorphTarget *>(XMALLOC(sizeof(MorphTarget) * (shapes.size() + 1)));
  memset(o->targets, 0, sizeof(MorphTarget) * (shapes.size() + 1));
  for (size_t i = 0; i < shapes.size(); ++i) {
    MorphTarget &t = o->targets[i];
    Morph_SetName(&t.nameLength, &t.name, i == 0 ? "base" : ("t" + std::to_string(i)).c_str());
    t.vertexCount = o->vertexCount;
    t.positionCount = 3 * o->vertexCount;
    std::vector<float> p = shapes[i];
    if (i > 0)
      for (size_t j = 0; j < p.size(); ++j) p[j] -= shapes[0][j];
    t.positions = Copy(p);
    t.multiplier = 1.0f;
  }
  o->materialCount = materials;
  o->materials = static_cast<MorphMaterial *>(XMALLOC(sizeof(MorphMaterial) * (materials + 1)));
  memset(o->materials, 0, sizeof(MorphMaterial) * (materials + 1));
  for (int i = 0; i < materials; ++i) {
    MorphMaterial &m = o->materials[i];
    Morph_SetName(&m.nameLength, &m.name, ("m" + std::to_string(i)).c_str());
    m.textureIndex = -1;
    m.faceCount = i == 0 ? o->faceCount : 0;
  }
  return o;
}

void FreeObject(MorphObject *o) {
  Morph_FreeObjectKeys(o);
  Morph_Pack(o);
  for (int i = 0; i < o->targetCount; ++i) {
    XFREE(o->targets[i].name);
    XFREE(o->targets[i].positions);
  }
  for (int i = 0; i < o->materialCount; ++i) {
    XFREE(o->materials[i].name);
    XFREE(o->materials[i].texCoords);
  }
  for (int i = 0; i < o->textureCount; ++i) XFREE(o->textures[i].pixels);
  XFREE(o->textures);
  XFREE(o->targets);
  XFREE(o->materials);
  XFREE(o->faces);
  XFREE(o->name);
  XFREE(o);
}

void AddKey(MorphObject *o, int target, int32_t time, double percent) {
  Morph_TracksReady(o);
  MorphTarget &t = o->targets[target];
  *Morph_KeyTail(&t) = Morph_NewKey(time, static_cast<float>(t.multiplier * o->globalMultiplier * percent * 0.01));
  Morph_SortKeys(&t);
}

std::vector<std::pair<int, float>> Keys(const MorphTarget &t) {
  std::vector<std::pair<int, float>> out;
  for (const MorphKey *k = t.keys; k; k = k->next) out.emplace_back(k->time, k->weight);
  return out;
}

// A 2 x 3 grid of vertices in z = 0 (4 triangles); later shapes move some vertices.
std::vector<float> Grid() { return {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0}; }
const std::vector<uint16_t> kGridFaces = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};

TEST(MorphCore, TracksAndBlendAgainstNumpy) {
  std::vector<float> jaw = Grid(), lips = Grid(), brow = Grid();
  jaw[1] = -0.5f, jaw[4] = -0.25f;         // vertices 0 and 1 down
  lips[15] = 2.5f, lips[17] = 0.75f;        // vertex 5 out and forward
  brow[9] = 0.125f, brow[14] = 0.5f;        // vertices 3 and 4
  MorphObject *o = NewObject({Grid(), jaw, lips, brow}, kGridFaces);
  std::string msgs, progress;
  ASSERT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  EXPECT_EQ(progress, "");

  th::TempDir dir;
  std::ostringstream in;
  in.precision(9);
  in << "B";
  for (int j = 0; j < 18; ++j) in << ' ' << o->targets[0].positions[j];
  in << "\nG 0.8\n";
  o->globalMultiplier = 0.8f;
  o->targets[2].multiplier = 0.5f;
  for (int t = 1; t < 4; ++t) {
    in << "T " << o->targets[t].multiplier;
    for (int j = 0; j < 18; ++j) in << ' ' << o->targets[t].positions[j];
    in << '\n';
  }
  // In order: a track of three keys, a first key late with a second key at an
  // existing time, unsorted keys with a repeated time, negative percentages.
  const struct { int target; int time; double percent; } keys[] = {
      {1, 0, 0},    {1, 300, 100}, {1, 5000, 0},  {2, 1000, 50}, {2, 1000, 90}, {2, 4000, 100},
      {3, 800, 40}, {3, 200, 20},  {3, 800, 10},  {3, 100, -30}, {3, 1200, 150}};
  for (const auto &k : keys) {
    AddKey(o, k.target, k.time, k.percent);
    in << "K " << k.target - 1 << ' ' << k.time << ' ' << k.percent << '\n';
  }
  const int queries[] = {-100, 0, 50, 150, 300, 500, 999, 1000, 1100, 2650, 4000, 6000};
  for (int q : queries) in << "Q " << q << '\n';
  dir.Write("in.txt", in.str());
  th::RunResult res = th::Run(PYTHON3, {TESTS_DIR "/blend_model.py", "in.txt"}, dir.path());
  ASSERT_EQ(res.status, 0) << res.err;
  std::istringstream want(res.out);
  for (int q : queries) {
    Morph_Blend(o, q);
    std::string tag;
    want >> tag;
    ASSERT_EQ(tag, "W");
    for (int t = 1; t < 4; ++t) {
      double w;
      want >> w;
      EXPECT_NEAR(Morph_Weight(&o->targets[t], q), w, 1e-6) << "target " << t << " at " << q;
    }
    want >> tag;
    ASSERT_EQ(tag, "P");
    for (int j = 0; j < 18; ++j) {
      double p;
      want >> p;
      EXPECT_NEAR(o->workPositions[j], p, 1e-5) << "float " << j << " at " << q;
    }
  }
  // The worked examples a user reads.
  EXPECT_FLOAT_EQ(Morph_Weight(&o->targets[1], 150), 0.4f);  // 0.5 of the full key, times the 0.8
  EXPECT_FLOAT_EQ(Morph_Weight(&o->targets[2], 500), 0.25f * 0.4f);
  EXPECT_EQ(Keys(o->targets[2]).front().second, 0.2f);  // (1000, 90) did not replace (1000, 50)
  FreeObject(o);
}

TEST(MorphCore, PruneAndRelativeEnds) {
  MorphObject *o = NewObject({Grid(), Grid(), Grid()}, kGridFaces);
  for (int t = 0; t < 3; ++t)
    for (int time : {0, 1000, 4000, 4001}) AddKey(o, t, time, 100);
  Morph_PruneKeys(&o->targets[1], 0, true, 4000);  // both ends inclusive
  EXPECT_EQ(Keys(o->targets[1]), (std::vector<std::pair<int, float>>{{4001, 1.0f}}));
  Morph_PruneKeys(&o->targets[2], 1000, false, 0);  // to "end"
  EXPECT_EQ(Keys(o->targets[2]), (std::vector<std::pair<int, float>>{{0, 1.0f}}));
  int32_t last = 0;
  ASSERT_TRUE(Morph_LastKeyTime(&o->targets[0], &last));
  EXPECT_EQ(last, 4001);
  Morph_PruneKeys(&o->targets[0], INT32_MIN, false, 0);
  EXPECT_FALSE(Morph_LastKeyTime(&o->targets[0], &last));
  EXPECT_EQ(Morph_Weight(&o->targets[0], 10), 0.0f);
  FreeObject(o);
}

// Ranges from chosen offsets: runs 8 floats apart merge, 9 apart stay; tiny offsets count as none.
TEST(MorphCore, ChangeRanges) {
  const struct {
    std::vector<int> changed;  // float indices given an offset of 0.5
    float tiny;                // added to every other float
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {
      {{}, 0, {}},
      {{}, 1e-7f, {}},
      {{0, 9}, 0, {{0, 10}}},          // 8 unchanged between
      {{0, 10}, 0, {{0, 1}, {10, 11}}},  // 9 unchanged between
      {{2, 3, 4, 17}, 1e-7f, {{2, 5}, {17, 18}}},
  };
  for (const auto &c : cases) {
    std::vector<float> base(18, 0.0f), shape(18, 0.0f);
    for (int j = 0; j < 18; ++j) base[j] = static_cast<float>(j % 3 == 2 ? 0 : j);
    shape = base;
    for (float &x : shape) x += c.tiny;
    for (int j : c.changed) shape[j] += 0.5f;
    MorphObject *o = NewObject({base, shape}, {});
    // Ranges of positions only: no normals.
    Morph_ChangeRanges(o);
    std::vector<std::pair<int, int>> got;
    for (int r = 0; r < o->targets[1].rangeCount; ++r)
      got.emplace_back(o->targets[1].rangeStarts[r], o->targets[1].rangeEnds[r]);
    EXPECT_EQ(got, c.ranges);
    EXPECT_EQ(o->targets[0].rangeCount, 0);
    FreeObject(o);
  }
}

TEST(MorphCore, NormalsOfFlatAndDegenerateFaces) {
  std::vector<float> lifted = Grid();
  lifted[14] = 1.0f;  // vertex 4 up: the faces around it tilt
  MorphObject *o = NewObject({Grid(), lifted}, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 0, 0, 1});
  std::string msgs, progress;
  EXPECT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  const float *n = o->targets[0].normals;
  for (int v = 0; v < 6; ++v) {
    EXPECT_FLOAT_EQ(n[3 * v + 0], 0.0f);
    EXPECT_FLOAT_EQ(n[3 * v + 2], 1.0f);  // counter-clockwise faces look up z
  }
  // The lifted shape's normal offsets give unit normals once the base is added back.
  const float *d = o->targets[1].normals;
  for (int v = 0; v < 6; ++v) {
    float x = n[3 * v] + d[3 * v], y = n[3 * v + 1] + d[3 * v + 1], z = n[3 * v + 2] + d[3 * v + 2];
    EXPECT_NEAR(x * x + y * y + z * z, 1.0f, 1e-6f);
  }
  EXPECT_NE(d[3 * 3], 0.0f);  // vertex 3 sees the slope
  FreeObject(o);
  // A vertex whose only face has no area gets the diagonal unit normal.
  o = NewObject({{0, 0, 0, 1, 0, 0, 2, 0, 0}}, {0, 1, 2});
  EXPECT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  for (int j = 0; j < 9; ++j) EXPECT_FLOAT_EQ(o->targets[0].normals[j], 1.0f / std::sqrt(3.0f));
  FreeObject(o);
}

// The centre is kept as the drawing translation, the vertices stay until the next computation.
TEST(MorphCore, CentreAndExtents) {
  std::vector<float> tet = {2, 0, 0, 4, 0, 0, 2, 2, 0, 2, 0, 4}, out = tet;
  out[0] = -3;  // a target that moves vertex 0 outward
  MorphObject *o = NewObject({tet, out}, {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2});
  Morph_CentreExtents(o);
  EXPECT_EQ(std::vector<float>(o->position, o->position + 3), (std::vector<float>{2.5f, 0.5f, 1.0f}));
  EXPECT_EQ(std::vector<float>(o->extents, o->extents + 3), (std::vector<float>{5.5f, 1.5f, 3.0f}));
  EXPECT_EQ(o->targets[0].positions[0], 2.0f);
  Morph_CentreExtents(o);  // now subtracts the stored position
  EXPECT_EQ(o->targets[0].positions[0], -0.5f);
  EXPECT_EQ(std::vector<float>(o->position, o->position + 3), (std::vector<float>{0, 0, 0}));
  FreeObject(o);
}

TEST(MorphCore, PreparationMessages) {
  // 22 vertices on a line of faces that leave 10 to 12 and 20 unused, one index outside.
  std::vector<float> line;
  for (int v = 0; v < 22; ++v) line.insert(line.end(), {float(v), float(v % 2), 0});
  std::vector<uint16_t> faces;
  for (int v = 0; v + 2 < 10; ++v) faces.insert(faces.end(), {uint16_t(v), uint16_t(v + 1), uint16_t(v + 2)});
  faces.insert(faces.end(), {13, 14, 15, 15, 16, 17, 17, 18, 19, 19, 21, 18});
  MorphObject *o = NewObject({line}, faces, 2);
  o->materials[1].firstFace = 11;
  o->materials[1].faceCount = 2;
  o->materials[0].textureIndex = 0;
  std::string msgs, progress;
  EXPECT_FALSE(Morph_Prepare(o, &msgs, &progress));
  EXPECT_EQ(msgs,
            "Unreferenced vertices {{10 12} {20 20} } texture map of material 0 missing, material 1 face indices "
            "suspect, ");
  EXPECT_EQ(o->materials[1].faceCount, 0);
  EXPECT_EQ(o->materials[0].textureIndex, -1);
  o->faces[5] = 30;
  EXPECT_FALSE(Morph_Prepare(o, &msgs, &progress));
  EXPECT_EQ(msgs, "Face point 5=30 outside vertex array.Unreferenced vertices {{10 12} {20 20} } ");
  EXPECT_EQ(o->faces[5], 0);
  FreeObject(o);
}

// Two materials give vertex 7 two coordinate pairs: one vertex more, faces renumbered.
TEST(MorphCore, SharedVertexIsSplit) {
  std::vector<float> pts;
  for (int v = 0; v < 9; ++v) pts.insert(pts.end(), {float(v % 3), float(v / 3), 0});
  std::vector<float> up = pts;
  up[3 * 7 + 2] = 1.0f;
  MorphObject *o = NewObject({pts, up}, {0, 1, 7, 1, 2, 5, 7, 4, 3, 6, 8, 7}, 2);
  o->materials[0].faceCount = 2;
  o->materials[1].firstFace = 2;
  o->materials[1].faceCount = 2;
  o->textureCount = 1;
  o->textures = static_cast<MorphTexture *>(XMALLOC(sizeof(MorphTexture)));
  o->textures[0] = {-1, 1, 1, 4, static_cast<unsigned char *>(XMALLOC(4))};
  memset(o->textures[0].pixels, 255, 4);
  for (int i = 0; i < 2; ++i) {
    o->materials[i].textureIndex = 0;
    o->materials[i].textured = 1;
    o->materials[i].texCoordCount = 12;
    std::vector<float> uv(12, 0.25f);
    o->materials[i].texCoords = Copy(uv);
  }
  o->materials[0].texCoords[4] = 0.1f, o->materials[0].texCoords[5] = 0.2f;    // vertex 7 in face 0
  o->materials[1].texCoords[0] = 0.5f, o->materials[1].texCoords[1] = 0.2f;    // vertex 7 in face 2
  o->materials[1].texCoords[10] = 0.5f, o->materials[1].texCoords[11] = 0.2f;  // and in face 3
  std::string msgs, progress;
  EXPECT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  EXPECT_EQ(progress, "Duplicating 1 vertices\n");
  ASSERT_EQ(o->vertexCount, 10);
  EXPECT_EQ(o->targets[1].vertexCount, 10);
  EXPECT_EQ(std::vector<uint16_t>(o->faces, o->faces + 12),
            (std::vector<uint16_t>{0, 1, 7, 1, 2, 5, 8, 4, 3, 6, 9, 8}));
  EXPECT_EQ(o->targets[1].positions[3 * 8 + 2], 1.0f);  // the copy carries the offset
  EXPECT_EQ(o->targets[1].positions[3 * 7 + 2], 1.0f);
  ASSERT_EQ(o->materials[0].texCoordCount, 20);
  EXPECT_EQ(o->materials[1].texCoordCount, 0);
  EXPECT_EQ(o->materials[0].texCoords[14], 0.1f);
  EXPECT_EQ(o->materials[0].texCoords[16], 0.5f);
  // Prepared and unified: a second preparation splits nothing.
  progress.clear();
  EXPECT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  EXPECT_EQ(progress, "");
  EXPECT_EQ(o->vertexCount, 10);
  FreeObject(o);
}

TEST(MorphCore, PackThenPrepareGivesTheSameDerivedData) {
  std::vector<float> jaw = Grid();
  jaw[1] = -0.5f, jaw[5] = 0.3f, jaw[17] = 0.2f;
  MorphObject *o = NewObject({Grid(), jaw}, kGridFaces);
  std::string msgs, progress;
  ASSERT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  std::vector<float> n0(o->targets[1].normals, o->targets[1].normals + 18);
  std::vector<int16_t> s0(o->targets[1].rangeStarts, o->targets[1].rangeStarts + o->targets[1].rangeCount);
  std::vector<int16_t> e0(o->targets[1].rangeEnds, o->targets[1].rangeEnds + o->targets[1].rangeCount);
  std::vector<float> p0(o->targets[1].positions, o->targets[1].positions + 18);
  Morph_Pack(o);
  EXPECT_EQ(o->workCount, 0);
  EXPECT_EQ(o->targets[1].normalCount, 0);
  EXPECT_EQ(o->targets[1].rangeCount, 0);
  ASSERT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  EXPECT_EQ(0, memcmp(n0.data(), o->targets[1].normals, 18 * sizeof(float)));
  EXPECT_EQ(0, memcmp(p0.data(), o->targets[1].positions, 18 * sizeof(float)));
  EXPECT_EQ(s0, std::vector<int16_t>(o->targets[1].rangeStarts, o->targets[1].rangeStarts + o->targets[1].rangeCount));
  EXPECT_EQ(e0, std::vector<int16_t>(o->targets[1].rangeEnds, o->targets[1].rangeEnds + o->targets[1].rangeCount));
  FreeObject(o);
}

// Counts that disagree are reported before anything indexes by them.
TEST(MorphCore, DamagedCountsAreRefused) {
  std::string msgs, progress;
  MorphObject *o = NewObject({Grid(), Grid()}, kGridFaces);
  o->targets[1].vertexCount = 5;
  EXPECT_FALSE(Morph_Prepare(o, &msgs, &progress));
  EXPECT_EQ(msgs, "target 1 does not hold 6 vertices, ");
  o->targets[1].vertexCount = 6;
  o->indexCount = 11;
  EXPECT_FALSE(Morph_Prepare(o, &msgs, &progress));
  EXPECT_EQ(msgs, "index count 11 does not fit 4 faces, ");
  o->indexCount = 12;
  o->vertexCount = 10923;
  EXPECT_FALSE(Morph_Prepare(o, &msgs, &progress));
  EXPECT_NE(msgs.find(kMorphVertexLimitText), std::string::npos);
  o->vertexCount = 6;
  // Sides whose product times four is past 64 bits.
  o->textureCount = 1;
  o->textures = Copy(std::vector<MorphTexture>{{-1, INT32_MAX, INT32_MAX, 4, nullptr}});
  EXPECT_FALSE(Morph_Prepare(o, &msgs, &progress));
  EXPECT_EQ(msgs, "texture 0 size does not match its pixels, ");
  o->textureCount = 0;
  // Stale ranges past the arrays are dropped, then made again.
  o->targets[1].rangeCount = 1;
  o->targets[1].rangeStarts = Copy(std::vector<int16_t>{0});
  o->targets[1].rangeEnds = Copy(std::vector<int16_t>{30000});
  EXPECT_TRUE(Morph_Prepare(o, &msgs, &progress)) << msgs;
  EXPECT_EQ(o->targets[1].rangeCount, 0);
  Morph_Blend(o, 0);
  FreeObject(o);
}

}  // namespace

namespace {

TEST(MorphStrips, OrderWindingAndStatus) {
  int st;
  // The start is the highest-numbered vertex of lowest valence; the triangles follow.
  EXPECT_EQ(Strip_Build({0, 1, 2, 2, 1, 3}, &st), (std::vector<std::vector<uint32_t>>{{3, 2, 1, 0}}));
  EXPECT_EQ(st, kStripOk);
  // A neighbour of the other winding starts a strip of its own.
  EXPECT_EQ(Strip_Build({0, 1, 2, 1, 2, 3}, &st).size(), 2u);
  // A triangle naming a vertex twice ends too.
  auto strips = Strip_Build({5, 5, 6, 6, 7, 8}, &st);
  EXPECT_EQ(st, kStripOk);
  EXPECT_EQ(strips.size(), 2u);
  EXPECT_TRUE(Strip_Build({}, &st).empty());
  EXPECT_EQ(st, kStripOk);

  StripBuilder *b = Strip_Create();
  int type;
  uint32_t x, y;
  EXPECT_EQ(Strip_AddTriangle(b, 0, 1, 2), kStripIdle);
  EXPECT_EQ(Strip_BeginInput(b), kStripOk);
  EXPECT_EQ(Strip_BeginInput(b), kStripDuringInput);
  EXPECT_EQ(Strip_NextPrimitive(b, &type, &x, &y), kStripDuringInput);
  EXPECT_EQ(Strip_AddTriangle(b, 0, 1, 2), kStripOk);
  EXPECT_EQ(Strip_EndInput(b), kStripOk);
  EXPECT_EQ(Strip_BeginOutput(b), kStripOk);
  EXPECT_EQ(Strip_BeginInput(b), kStripDuringOutput);
  EXPECT_EQ(Strip_NextVertex(b, &x), kStripInvalid);  // no primitive yet
  EXPECT_EQ(Strip_NextPrimitive(b, &type, &x, &y), kStripOk);
  EXPECT_EQ(type, kPrimitiveStrip);
  EXPECT_EQ(Strip_NextVertex(b, &x), kStripOk);
  EXPECT_EQ(Strip_NextVertex(b, &x), kStripComplete);
  EXPECT_EQ(Strip_NextPrimitive(b, &type, &x, &y), kStripNoTriangles);
  EXPECT_EQ(Strip_LastStatus(b), kStripNoTriangles);
  EXPECT_EQ(Strip_EndOutput(b), kStripOk);
  Strip_Delete(b);
}

}  // namespace

namespace {

// A flat 6 x 6 grid of unit size: 50 triangles, 16 inner vertices, 20 on its open border.
MorphObject *Grid6() {
  std::vector<float> p;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) p.insert(p.end(), {x / 5.0f, y / 5.0f, 0});
  std::vector<uint16_t> f;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      uint16_t a = static_cast<uint16_t>(6 * y + x);
      f.insert(f.end(), {a, uint16_t(a + 1), uint16_t(a + 7), a, uint16_t(a + 7), uint16_t(a + 6)});
    }
  return NewObject({p}, f);
}

TEST(MorphReduce, InnerVerticesGoBeforeTheOpenBorder) {
  MorphObject *o = Grid6();
  std::string progress, error;
  ASSERT_TRUE(Morph_Reduce(o, 20, {}, &progress, &error)) << error;
  EXPECT_EQ(progress,
            "We have 50 (50) polys and 36 (36) vertices to begin with\n"
            "We have 20 (20) polys and 21 (21) vertices at the end\n");
  EXPECT_EQ(o->faceCount, 20);
  EXPECT_EQ(o->materials[0].faceCount, 20);
  // Every border point is still there, where it was relative to the others.
  std::set<std::pair<int, int>> border, got;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      if (x == 0 || y == 0 || x == 5 || y == 5) border.emplace(x, y);
  const float *p = o->targets[0].positions;
  float dx = p[0], dy = p[1];  // vertex 0 is the corner (0, 0) and stays first
  for (int v = 0; v < o->vertexCount; ++v) {
    int gx = static_cast<int>(std::lround((p[3 * v] - dx) * 5)), gy = static_cast<int>(std::lround((p[3 * v + 1] - dy) * 5));
    if (border.count({gx, gy})) got.emplace(gx, gy);
  }
  EXPECT_EQ(got, border);
  FreeObject(o);

  o = Grid6();
  std::vector<uint16_t> before(o->faces, o->faces + o->indexCount);
  ASSERT_TRUE(Morph_Reduce(o, 10000, {}, &progress, &error));
  EXPECT_EQ(std::vector<uint16_t>(o->faces, o->faces + o->indexCount), before);
  EXPECT_EQ(o->vertexCount, 36);
  EXPECT_NEAR(o->targets[0].positions[0], -0.5f, 1e-6f);  // only re-centred
  o->indexCount = 100;
  o->faceCount = 25;
  EXPECT_FALSE(Morph_Reduce(o, 10, {}, &progress, &error));
  EXPECT_EQ(error, "Can only do triangle models.");
  FreeObject(o);
}

}  // namespace
