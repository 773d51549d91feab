// mkface: writes the face model, an object file with the fields "obj_face"
// (the morphing head), "lights" and "config", the same bytes on every run
// and machine: only +, -, *, / and sqrt, a sine of our own, integer noise.
//   mkface [--small] OUTPUT
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tcl.h>

#include "cntr_decl.h"
#include "morph.h"
#include "morph_core.h"
#include "obfile.h"
#include "raw.h"
#include "xmalloc.h"

namespace {

// Builds a head with eyes, mouth parts and hair entirely from formulas, gives it morph targets and
// a painted skin texture, and stores it with two text records in one object file. main picks a
// Layout; Write loads the container types and then asks BuildObject for the record. BuildObject
// gets vertices, part numbers and face runs from BuildMesh, and makes each target by summing Prim
// offsets over the base vertices. The Part order ties everything together: face runs, looks and
// materials are indexed by it, so parts have to be begun in that order. The output appears under
// its final name only once it is completely written.
constexpr double kPi = 3.14159265358979323846;

// Sine by its series after reduction to [-pi/2, pi/2]: no library call, so no libm can change a byte.
double Sin(double x) {
  // Adding or subtracting 0.5 before the cast, which truncates towards zero, rounds to the nearest
  // whole turn. For x = 4, 0.637 + 0.5 gives k = 1 and x becomes -2.283.
  double k = static_cast<double>(static_cast<long long>(x / (2 * kPi) + (x >= 0 ? 0.5 : -0.5)));
  x -= k * 2 * kPi;
  // The sine is mirrored about a quarter turn, so these folds keep the value while halving the
  // range: -2.283 becomes -0.858, whose sine is -0.757, the sine of 4.
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  double x2 = x * x, term = x, sum = x;
  // Each term comes from the one before, without powers or factorials. The last one is x^23/23!;
  // at pi/2 the next would be about 5e-21, below what a double near 1 can hold.
  for (int n = 1; n < 12; ++n) {
    term *= -x2 / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}
// Goes through Sin so that both share one reduction and one series; a library cosine would bring
// back the dependence on libm.
double Cos(double x) { return Sin(x + kPi / 2); }
double Clamp(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }
// 1 at the centre, 0 from radius r on, smooth between.
double Bump(double d2, double r) {
  // d2 is a squared distance, so no root is needed. For an elliptical footprint the caller divides
  // each axis by its own radius first and passes r = 1. Halfway out, d2 = 0.25 gives q = 0.75 and
  // a result of 0.5625.
  double q = 1.0 - d2 / (r * r);
  return q <= 0 ? 0 : q * q;
}

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
  // The arithmetic is unsigned on purpose: it wraps modulo 2^32 by definition, where signed
  // overflow would be undefined. Changing a constant or a seed changes the texture and the hair.
  uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}
// Value noise in [0, 1) on a lattice of the given cell size.
double Noise(int x, int y, int cell, uint32_t seed) {
  // x and y must not be negative, since / and % round towards zero and the cell fraction would
  // turn negative. With cell 32, x = 40 lies in cell 1 at fraction 0.25.
  int cx = x / cell, cy = y / cell;
  double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
  auto at = [&](int i, int j) { return (Hash(static_cast<uint32_t>(i), static_cast<uint32_t>(j), seed) & 0xFFFF) / 65536.0; };
  double a = at(cx, cy), b = at(cx + 1, cy), c = at(cx, cy + 1), d = at(cx + 1, cy + 1);
  // Smoothstep makes the slope zero at the lattice points, so cell borders do not show as creases;
  // 0.25 becomes 0.15625.
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// The order is a contract: BuildMesh begins the parts in it, kLooks and the materials are indexed
// by it, and each L entry is directly followed by its R entry because the code computes kEyeL + e.
// A new part needs its place in all of these.
enum Part {
  kHead, kLips, kTeethUpper, kTeethLower, kGums, kTongue, kMouth, kEyeL, kEyeR,
  kIrisL, kIrisR, kPupilL, kPupilR, kBrows, kHair, kNostrils, kParts
};

struct V3 {
  double x, y, z;
};

/// The mesh as it is built: vertices with their part and texture coordinates, faces by part.
struct Mesh {
  // pos, part and uv run in parallel, with uv holding two numbers per vertex; Add extends all
  // three, so vertices should not be pushed any other way.
  std::vector<V3> pos;
  std::vector<int> part;
  std::vector<double> uv;
  std::vector<uint16_t> faces;
  // Counted in triangles, not indices. A part's run ends where the next one starts, and the extra
  // last entry holds the total.
  std::vector<int> faceStart = std::vector<int>(kParts + 1, 0);
  int current = -1;

  // Call it before adding the part's geometry and in Part order: vertices take the current part,
  // and a part begun out of order would spoil the run lengths that BuildObject gets by
  // subtraction.
  void Begin(int p) {
    current = p;
    faceStart[static_cast<size_t>(p)] = static_cast<int>(faces.size() / 3);
  }
  int Add(V3 p, double u = 0, double v = 0) {
    pos.push_back(p);
    part.push_back(current);
    uv.push_back(u);
    uv.push_back(v);
    return static_cast<int>(pos.size()) - 1;
  }
  // Indices are stored in 16 bits, so a mesh must stay within 65536 vertices or the casts wrap
  // silently. The corner order decides which side is the front.
  void Tri(int a, int b, int c) {
    faces.push_back(static_cast<uint16_t>(a));
    faces.push_back(static_cast<uint16_t>(b));
    faces.push_back(static_cast<uint16_t>(c));
  }
  // Split along the a-c diagonal; both triangles keep the turning direction of a, b, c, d.
  void Quad(int a, int b, int c, int d) {
    Tri(a, b, c);
    Tri(a, c, d);
  }
};

// Ellipsoid-like closed surface of `rings` latitudes and `segs` longitudes, outward faces.
template <typename F>
void Sphere(Mesh &m, int rings, int segs, F at, bool textured) {
  // Vertices are laid out as south pole, rings from south to north, then north pole. The poles are
  // single vertices outside the rings, so a sphere has rings * segs + 2 of them: 16 rings of 22
  // give 354.
  int south = m.Add(at(-kPi / 2, 0.0), 0.5, 0.0);
  int first = south + 1;
  for (int i = 0; i < rings; ++i) {
    double lat = -kPi / 2 + kPi * (i + 1) / (rings + 1);
    for (int j = 0; j < segs; ++j) {
      double lon = 2 * kPi * j / segs;
      m.Add(at(lat, lon), textured ? static_cast<double>(j) / segs : 0, textured ? (i + 1.0) / (rings + 1) : 0);
    }
  }
  int north = m.Add(at(kPi / 2, 0.0), 0.5, textured ? 1.0 : 0.0);
  // The modulo joins the last column to the first, so the seam shares its vertices instead of
  // doubling them.
  auto v = [&](int i, int j) { return first + i * segs + (j % segs); };
  // The caps are fans around the poles. The south fan takes j + 1 before j, since seen from below
  // the longitudes turn the other way; swapping them would make the cap face inwards.
  for (int j = 0; j < segs; ++j) m.Tri(south, v(0, j + 1), v(0, j));
  for (int i = 0; i + 1 < rings; ++i)
    for (int j = 0; j < segs; ++j) m.Quad(v(i, j), v(i, j + 1), v(i + 1, j + 1), v(i + 1, j));
  for (int j = 0; j < segs; ++j) m.Tri(v(rings - 1, j), v(rings - 1, j + 1), north);
}

// A rows x cols patch at(s, t), s and t in [0, 1]; its faces look along P_t x P_s.
// With wrap the columns close into a ring (t = 1 is not repeated).
template <typename F>
void Grid(Mesh &m, int rows, int cols, bool wrap, F at) {
  // Read before any vertex is added, so several grids can follow each other within one part.
  // Without wrap, cols must be at least 2, because t divides by cols - 1; a single row is handled
  // by s = 0.
  int first = static_cast<int>(m.pos.size());
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j)
      m.Add(at(rows > 1 ? static_cast<double>(i) / (rows - 1) : 0.0,
               wrap ? static_cast<double>(j) / cols : static_cast<double>(j) / (cols - 1)));
  auto v = [&](int i, int j) { return first + i * cols + (j % cols); };
  for (int i = 0; i + 1 < rows; ++i)
    for (int j = 0; j < (wrap ? cols : cols - 1); ++j) m.Quad(v(i, j), v(i, j + 1), v(i + 1, j + 1), v(i + 1, j));
}

// A disc of n rim vertices around a centre, rim turning counter-clockwise seen from its front.
template <typename F>
void Fan(Mesh &m, int n, V3 centre, F rim) {
  // The centre goes in first, so rim vertex j is c + 1 + j, and the modulo closes the last
  // triangle onto the first rim vertex.
  int c = m.Add(centre);
  for (int j = 0; j < n; ++j) m.Add(rim(2 * kPi * j / n));
  for (int j = 0; j < n; ++j) m.Tri(c, c + 1 + j, c + 1 + (j + 1) % n);
}

/// What the head is made of; the full face and the small one differ only in these numbers.
struct Layout {
  // Selects more than sizes: it ends BuildMesh after the head, picks the short target list and
  // limits the materials to two. The counts for the other parts are then not read and may be zero.
  bool small;
  int headRings, headSegs;
  int eyeRings, eyeSegs;
  int mouthRows, mouthCols;
  int hairCards, hairLength;
  int textureSize;
};

const V3 kMouthAt = {0.0, -0.45, 0.77};
const double kHeadR[3] = {0.78, 1.0, 0.85};
// Index 0 is the eye at negative x and goes with the L parts and shapes. BuildMesh places eyeball,
// iris and pupil around these centres and Prim turns them about the same ones.
const V3 kEye[2] = {{-0.28, 0.2, 0.70}, {0.28, 0.2, 0.70}};
const double kEyeRadius = 0.11;

V3 HeadPoint(double lat, double lon) {
  // Longitude 0 looks along +z, and a quarter turn on points along +x. At latitude and longitude
  // 0, z starts at 0.85 and the nose adds 0.16 * 0.753, giving about 0.97.
  double c = Cos(lat);
  V3 p = {kHeadR[0] * c * Sin(lon), kHeadR[1] * Sin(lat), kHeadR[2] * c * Cos(lon)};
  if (p.z > 0) {  // the nose
    double d2 = p.x * p.x / (0.12 * 0.12) + (p.y + 0.08) * (p.y + 0.08) / (0.22 * 0.22);
    p.z += 0.16 * Bump(d2, 1.0);
  }
  return p;
}

// Coordinates here are the modelling ones, with the face towards +z. Centring and turning happen
// later in BuildObject, so the constants in Prim can be compared directly with those used here.
Mesh BuildMesh(const Layout &L) {
  Mesh m;
  m.Begin(kHead);
  Sphere(m, L.headRings, L.headSegs, HeadPoint, true);
  if (L.small) {
    // Half of the head's faces are drawn as the lips' material.
    m.faceStart[kLips] = static_cast<int>(m.faces.size() / 6);
    // The remaining parts start at the end of the face list and so have empty runs. With 4 rings
    // of 6 the head has 48 triangles: 24 stay skin and 24 go to the lips.
    for (int p = kTeethUpper; p <= kParts; ++p) m.faceStart[static_cast<size_t>(p)] = static_cast<int>(m.faces.size() / 3);
    return m;
  }
  m.Begin(kLips);
  // Grid is used here only for its vertex slots and the faces between neighbouring rows; the zero
  // positions are placeholders that the loop below overwrites.
  Grid(m, 4, 24, true, [](double, double) { return V3{0, 0, 0}; });
  // The lip ring: a tube around an ellipse in front of the mouth (rows wrap too).
  {
    // 96 is the 4 * 24 vertices just added. Change the grid size and this number, the loop bounds
    // and the index sums must change with it.
    int first = static_cast<int>(m.pos.size()) - 96;
    for (int k = 0; k < 24; ++k)
      for (int r = 0; r < 4; ++r) {
        double a = 2 * kPi * k / 24, b = 2 * kPi * r / 4;
        double cx = 0.2 * Cos(a), cy = 0.07 * Sin(a);
        // (cx / 0.04, cy / 0.0049) is the gradient of the ellipse with half axes 0.2 and 0.07,
        // hence its outward normal. Dividing by nl gives it unit length, so the tube is 0.035
        // thick all round; at a = 0 the outermost point is at x = 0.235.
        double len = std::sqrt(cx * cx / 0.04 + cy * cy / 0.0049);
        double nx = cx / 0.04 / len, ny = cy / 0.0049 / len, nl = std::sqrt(nx * nx + ny * ny);
        nx /= nl, ny /= nl;
        m.pos[static_cast<size_t>(first + r * 24 + k)] = {kMouthAt.x + cx + 0.035 * Cos(b) * nx,
                                                          kMouthAt.y + cy + 0.035 * Cos(b) * ny,
                                                          kMouthAt.z + 0.035 * Sin(b)};
      }
    // Close the tube's rows: faces between the last row and the first.
    for (int k = 0; k < 24; ++k) {
      // Row 4 wraps to row 0. Grid closes only the columns, so without these quads the tube would
      // have an open slit along its length.
      auto v = [&](int r, int kk) { return first + (r % 4) * 24 + (kk % 24); };
      m.Quad(v(3, k), v(3, k + 1), v(4, k + 1), v(4, k));
    }
  }
  auto arc = [](double w, double y0, double h, double z0, double curve) {
    // Captures by value because the returned function outlives the arguments of arc. The strip
    // runs from -w to w and bends back with x squared: the upper teeth end at z = 0.735 - 1.6 *
    // 0.0289, about 0.689.
    return [=](double s, double t) {
      double x = (t - 0.5) * 2 * w;
      return V3{x, y0 + s * h, z0 - curve * x * x};
    };
  };
  m.Begin(kTeethUpper);
  Grid(m, 2, 12, false, arc(0.17, -0.435, 0.03, 0.735, 1.6));
  m.Begin(kTeethLower);
  Grid(m, 2, 12, false, arc(0.16, -0.495, 0.03, 0.73, 1.6));
  m.Begin(kGums);
  Grid(m, 3, 12, false, arc(0.18, -0.405, 0.03, 0.725, 1.6));
  m.Begin(kTongue);
  // s runs from the tip at z = 0.70 back to 0.52. Prim's tongue shapes use the same 0.52 and 0.18
  // to weight the tip fully and the root not at all, so change them together.
  Grid(m, 5, 8, false, [](double s, double t) {
    double x = (t - 0.5) * 0.22;
    return V3{x, -0.5 + 0.02 * (1 - 4 * (t - 0.5) * (t - 0.5)), 0.70 - s * 0.18};
  });
  m.Begin(kMouth);
  Grid(m, L.mouthRows, L.mouthCols, false, arc(0.2, -0.53, 0.16, 0.62, 1.2));
  // Both eyeballs come first, then both irises and both pupils, in separate loops, because the
  // Part order has them that way.
  for (int e = 0; e < 2; ++e) {
    m.Begin(kEyeL + e);
    V3 c = kEye[e];
    Sphere(m, L.eyeRings, L.eyeSegs,
           [&](double lat, double lon) {
             return V3{c.x + kEyeRadius * Cos(lat) * Sin(lon), c.y + kEyeRadius * Sin(lat),
                       c.z + kEyeRadius * Cos(lat) * Cos(lon)};
           },
           false);
  }
  for (int e = 0; e < 2; ++e) {
    m.Begin(kIrisL + e);
    V3 c = kEye[e];
    Grid(m, 2, 12, true, [&](double s, double t) {
      // The ring runs inwards from 0.055 to 0.03, the pupil's radius, which also makes its faces
      // look forward. It lies 0.002 in front of the eyeball and the pupil 0.004, so the flat
      // layers do not fight for the same depth.
      double r = 0.055 - s * 0.025, a = 2 * kPi * t;
      return V3{c.x + r * Cos(a), c.y + r * Sin(a), c.z + kEyeRadius + 0.002};
    });
  }
  for (int e = 0; e < 2; ++e) {
    m.Begin(kPupilL + e);
    V3 c = kEye[e];
    V3 front = {c.x, c.y, c.z + kEyeRadius + 0.004};
    Fan(m, 12, front, [&](double a) { return V3{front.x + 0.03 * Cos(a), front.y + 0.03 * Sin(a), front.z}; });
  }
  m.Begin(kBrows);
  for (int e = 0; e < 2; ++e) {
    V3 c = kEye[e];
    Grid(m, 2, 8, false, [&](double s, double t) {
      double x = c.x + (t - 0.5) * 0.24;
      return V3{x, 0.36 + s * 0.03 - 0.2 * (x - c.x) * (x - c.x), 0.80 - 0.25 * x * x};
    });
  }
  m.Begin(kHair);
  for (int k = 0; k < L.hairCards; ++k) {
    // Cards around the back and top of the head, each hanging down the surface.
    double lon = kPi * 0.45 + kPi * 1.1 * (k + 0.5) / L.hairCards;
    // The hash spreads the card tops over latitudes from 0.35 to just under 1.15 without a random
    // generator, so card k gets the same height on each run.
    double lat = 0.35 + 0.8 * ((Hash(static_cast<uint32_t>(k), 7, 3) & 1023) / 1024.0);
    Grid(m, 2, L.hairLength, false, [&](double s, double t) {
      double la = lat - t * 0.6, lo = lon + (s - 0.5) * 0.12;
      V3 p = HeadPoint(la, lo);
      // Scaling by 1.03 lifts the card off the scalp; at 1.0 it would follow the head's own
      // surface and be partly hidden by it.
      return V3{p.x * 1.03, p.y * 1.03, p.z * 1.03};
    });
  }
  m.Begin(kNostrils);
  for (int e = 0; e < 2; ++e) {
    V3 c = {e ? 0.04 : -0.04, -0.27, 0.93};
    // The rim turns in the x-z plane, so the disc faces down. Prim's nostril shape repeats the
    // centre's 0.04 and 0.93.
    Fan(m, 8, c, [&](double a) { return V3{c.x + 0.018 * Cos(a), c.y, c.z + 0.012 * Sin(a)}; });
  }
  m.faceStart[kParts] = static_cast<int>(m.faces.size() / 3);
  return m;
}

/// One shape change, as a function of a vertex's part and base position.
enum Prim {
  kJaw, kRound, kStretch, kPress, kUpperUp, kLowerUp, kLowerDown, kSmile, kFrown, kTongueUp, kTongueOut,
  kBlinkL, kBlinkR, kBrowUpL, kBrowUpR, kBrowDownL, kBrowDownR, kCheekL, kCheekR, kNostrilFlare, kJawLeft,
  kJawRight, kCornerUpL, kCornerUpR, kCornerDownL, kCornerDownR, kSquintL, kSquintR, kEyesLeft, kEyesRight,
  kEyesUp, kEyesDown, kPrims
};

// Weights the skin around the mouth so that it follows the lips. The cut at z = 0.3 keeps the back
// of the head out, and doubling dy squared shortens the vertical reach from 0.34 to about 0.24.
double MouthMask(V3 p) {
  if (p.z < 0.3) return 0;
  double dx = p.x - kMouthAt.x, dy = p.y - kMouthAt.y, dz = p.z - kMouthAt.z;
  return Bump(dx * dx + dy * dy * 2 + dz * dz, 0.34);
}

double JawWeight(int part, V3 p) {
  switch (part) {
    case kLips: return p.y < kMouthAt.y ? 1 : 0;
    case kTeethLower: case kTongue: return 1;
    case kMouth: return p.y < -0.47 ? 0.5 : 0;
    case kHead: {
      if (p.z <= 0) return 0;
      double below = Clamp((-0.43 - p.y) / 0.1, 0, 1), front = Clamp(p.z / 0.4, 0, 1);
      return below * below * (3 - 2 * below) * front;
    }
    default: return 0;
  }
}

// Returns an offset from p, not a new position, so that BuildObject can scale and add several
// shapes. p must be the untouched modelling position, before centring and turning.
V3 Prim(int prim, int part, V3 p) {
  const double rx = p.x - kMouthAt.x, ry = p.y - kMouthAt.y;
  const double lip = part == kLips ? 1.0 : part == kHead ? MouthMask(p) * 0.7 : 0.0;
  const double corner = Clamp(std::abs(rx) / 0.2, 0, 1) * Clamp(std::abs(rx) / 0.2, 0, 1);
  const double side = rx < 0 ? -1 : 1;
  auto eyeRot = [&](double yaw, double pitch) {
    // Eyeball, iris and pupil of one side share the centre kEye[e], so they turn as one body;
    // other parts get a zero offset.
    int e = part == kEyeL || part == kIrisL || part == kPupilL ? 0 : part == kEyeR || part == kIrisR || part == kPupilR ? 1 : -1;
    if (e < 0) return V3{0, 0, 0};
    V3 c = kEye[e], d = {p.x - c.x, p.y - c.y, p.z - c.z};
    // Yaw about y comes first, then pitch about x on the result, and the start is subtracted to
    // leave an offset. For the front point (0, 0, 0.11), a yaw of -0.25 moves x by -0.027 and a
    // pitch of -0.2 raises y by about 0.022.
    double x1 = d.x * Cos(yaw) + d.z * Sin(yaw), z1 = -d.x * Sin(yaw) + d.z * Cos(yaw);
    double y2 = d.y * Cos(pitch) - z1 * Sin(pitch), z2 = d.y * Sin(pitch) + z1 * Cos(pitch);
    return V3{x1 - d.x, y2 - d.y, z2 - d.z};
  };
  // A vertex exactly on the middle line counts as the positive side, so the two one-sided shapes
  // never both claim it.
  auto oneSide = [&](double s) { return (s < 0) == (rx < 0) ? 1.0 : 0.0; };
  auto eyeSide = [&](int e) { return (part == kEyeL && e == 0) || (part == kEyeR && e == 1) ? 1.0 : 0.0; };
  auto nearPoint = [&](V3 c, double r) {
    if (part != kHead || p.z < 0) return 0.0;
    double dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
    return Bump(dx * dx + dy * dy + dz * dz, r);
  };
  switch (prim) {
    case kJaw: {
      double w = JawWeight(part, p);
      if (w == 0) return {0, 0, 0};
      // The hinge lies inside the head at y = z = -0.05 and the jaw turns by 0.22 radians. A lower
      // lip point at y = -0.52, z = 0.80 drops by about 0.17 and moves back by about 0.12. A
      // partial weight scales the straight offset, not the angle.
      const double yh = -0.05, zh = -0.05, th = 0.22;
      double y = p.y - yh, z = p.z - zh;
      return {0, (y * Cos(th) - z * Sin(th) - y) * w, (y * Sin(th) + z * Cos(th) - z) * w};
    }
    case kRound: return {-0.4 * rx * lip, -0.15 * ry * lip, 0.05 * (1 - Clamp(std::abs(rx) / 0.25, 0, 1)) * lip};
    case kStretch: return {0.25 * rx * lip, 0, -0.02 * corner * lip};
    case kPress: return {0, -0.6 * ry * (part == kLips ? 1 : 0), 0};
    case kUpperUp: return {0, ry > 0 ? 0.03 * lip : 0, 0};
    case kLowerUp: return {0, ry < 0 ? 0.025 * lip : 0, ry < 0 ? -0.02 * lip : 0};
    case kLowerDown: return {0, ry < 0 ? -0.03 * lip : 0, 0};
    case kSmile: return {0.03 * side * corner * lip, 0.05 * corner * lip, -0.01 * corner * lip};
    case kFrown: return {0.01 * side * corner * lip, -0.04 * corner * lip, 0};
    case kTongueUp: return {0, part == kTongue ? 0.07 * Clamp((p.z - 0.52) / 0.18, 0, 1) : 0, 0};
    case kTongueOut: return {0, 0, part == kTongue ? 0.1 * Clamp((p.z - 0.52) / 0.18, 0, 1) : 0};
    case kBlinkL: case kBlinkR: {
      double w = eyeSide(prim == kBlinkL ? 0 : 1);
      // Moves the eyeball's vertices 70 percent of the way to the height of its centre, leaving 30
      // percent of its height.
      return {0, -(p.y - kEye[prim == kBlinkL ? 0 : 1].y) * 0.7 * w, 0};
    }
    case kSquintL: case kSquintR: {
      int e = prim == kSquintL ? 0 : 1;
      double w = eyeSide(e), c = nearPoint({kEye[e].x, -0.05, 0.72}, 0.2);
      return {0, -(p.y - kEye[e].y) * 0.3 * w + 0.02 * c, 0};
    }
    case kBrowUpL: case kBrowUpR: case kBrowDownL: case kBrowDownR: {
      int e = prim == kBrowUpL || prim == kBrowDownL ? 0 : 1;
      double dir = prim == kBrowUpL || prim == kBrowUpR ? 0.04 : -0.03;
      // A brow vertex on the right side moves fully. Anything else falls to nearPoint, which is
      // zero off the skin, so the opposite brow stays still while the forehead follows at up to
      // 0.6.
      double w = part == kBrows && (p.x < 0) == (e == 0) ? 1 : nearPoint({kEye[e].x, 0.38, 0.78}, 0.2) * 0.6;
      return {0, dir * w, 0};
    }
    case kCheekL: case kCheekR: {
      double w = nearPoint({prim == kCheekL ? -0.42 : 0.42, -0.28, 0.62}, 0.26);
      // Pushes the skin outwards along the line from the origin. No vertex may sit at the origin
      // itself: the division would give NaN there even with a zero weight.
      double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      return {0.05 * w * p.x / len, 0.05 * w * p.y / len, 0.05 * w * p.z / len};
    }
    case kNostrilFlare: {
      if (part != kNostrils) return {0, 0, 0};
      double cx = p.x < 0 ? -0.04 : 0.04;
      return {(p.x - cx) * 0.5, 0, (p.z - 0.93) * 0.3};
    }
    case kJawLeft: case kJawRight: return {(prim == kJawLeft ? -0.04 : 0.04) * JawWeight(part, p), 0, 0};
    case kCornerUpL: case kCornerUpR: return {0, 0.05 * corner * lip * oneSide(prim == kCornerUpL ? -1 : 1), 0};
    case kCornerDownL: case kCornerDownR: return {0, -0.04 * corner * lip * oneSide(prim == kCornerDownL ? -1 : 1), 0};
    case kEyesLeft: return eyeRot(-0.25, 0);
    case kEyesRight: return eyeRot(0.25, 0);
    case kEyesUp: return eyeRot(0, -0.2);
    case kEyesDown: return eyeRot(0, 0.2);
    default: return {0, 0, 0};
  }
}

/// A target by name as a sum of weighted shape changes.
struct TargetDef {
  const char *name;
  // Pairs of a Prim number and its weight. The offsets are all taken from the base and added, so
  // the order within a mix has no meaning beyond rounding.
  std::vector<std::pair<int, double>> mix;
};

// List order fixes the target numbers: entry i becomes target i + 1, since the base takes 0, so
// jaw_open is target 18 here. Inserting in the middle shifts the later ones. Names differ by case
// alone in places, such as vis_s and vis_S.
const std::vector<TargetDef> &FaceTargets() {
  static const std::vector<TargetDef> t = {
      {"vis_ao", {{kJaw, 0.6}, {kRound, 0.5}}},
      {"vis_p", {{kPress, 1.0}}},
      {"vis_a", {{kJaw, 0.7}, {kStretch, 0.3}}},
      {"vis_r", {{kJaw, 0.3}, {kRound, 0.4}}},
      {"vis_s", {{kJaw, 0.15}, {kStretch, 0.5}}},
      {"vis_S", {{kJaw, 0.2}, {kRound, 0.6}}},
      {"vis_T", {{kJaw, 0.3}, {kTongueUp, 1.0}}},
      {"vis_d", {{kJaw, 0.3}, {kTongueUp, 0.6}}},
      {"vis_u", {{kJaw, 0.15}, {kRound, 1.0}}},
      {"vis_U", {{kJaw, 0.3}, {kRound, 0.7}}},
      {"vis_E", {{kJaw, 0.45}, {kStretch, 0.6}}},
      {"vis_f", {{kJaw, 0.1}, {kLowerUp, 1.0}}},
      {"vis_w", {{kJaw, 0.1}, {kRound, 0.9}}},
      {"vis_i", {{kJaw, 0.2}, {kStretch, 1.0}}},
      {"vis_l", {{kJaw, 0.4}, {kTongueUp, 0.8}}},
      {"vis_m", {{kPress, 0.8}}},
      {"vis_neutral", {{kStretch, 0.05}}},
      {"jaw_open", {{kJaw, 1.0}}},
      {"lips_round", {{kRound, 1.0}}},
      {"vis_smile", {{kSmile, 1.0}}},
      {"vis_frown", {{kFrown, 1.0}}},
      {"blink_l", {{kBlinkL, 1.0}}},
      {"blink_r", {{kBlinkR, 1.0}}},
      {"brow_up_l", {{kBrowUpL, 1.0}}},
      {"brow_up_r", {{kBrowUpR, 1.0}}},
      {"brow_down_l", {{kBrowDownL, 1.0}}},
      {"brow_down_r", {{kBrowDownR, 1.0}}},
      {"cheek_puff_l", {{kCheekL, 1.0}}},
      {"cheek_puff_r", {{kCheekR, 1.0}}},
      {"nostril_flare", {{kNostrilFlare, 1.0}}},
      {"jaw_left", {{kJawLeft, 1.0}}},
      {"jaw_right", {{kJawRight, 1.0}}},
      {"tongue_up", {{kTongueUp, 1.0}}},
      {"tongue_out", {{kJaw, 0.3}, {kTongueOut, 1.0}}},
      {"corner_up_l", {{kCornerUpL, 1.0}}},
      {"corner_up_r", {{kCornerUpR, 1.0}}},
      {"corner_down_l", {{kCornerDownL, 1.0}}},
      {"corner_down_r", {{kCornerDownR, 1.0}}},
      {"lip_upper_up", {{kUpperUp, 1.0}}},
      {"lip_lower_down", {{kLowerDown, 1.0}}},
      {"squint_l", {{kSquintL, 1.0}}},
      {"squint_r", {{kSquintR, 1.0}}},
      {"eyes_left", {{kEyesLeft, 1.0}}},
      {"eyes_right", {{kEyesRight, 1.0}}},
      {"eyes_up", {{kEyesUp, 1.0}}},
      {"eyes_down", {{kEyesDown, 1.0}}},
      {"lips_press", {{kPress, 0.6}, {kLowerUp, 0.3}}},
  };
  return t;
}

const std::vector<TargetDef> &SmallTargets() {
  static const std::vector<TargetDef> t = {
      {"jaw_open", {{kJaw, 1.0}}}, {"lips_round", {{kRound, 1.0}}}, {"vis_smile", {{kSmile, 1.0}}}};
  return t;
}

/// A material's look: colours as RGB, alpha 1, and the stored shininess.
struct Look {
  const char *name;
  double r, g, b, shininess;
};

// One row per Part, in the same order; the small face uses just the first two.
const Look kLooks[kParts] = {
    {"skin", 0.85, 0.66, 0.57, 0.82},     {"lips", 0.72, 0.36, 0.36, 0.7},      {"teeth_upper", 0.95, 0.93, 0.86, 0.5},
    {"teeth_lower", 0.93, 0.91, 0.84, 0.5}, {"gums", 0.78, 0.4, 0.42, 0.75},    {"tongue", 0.8, 0.42, 0.44, 0.7},
    {"mouth", 0.3, 0.08, 0.1, 0.95},      {"eye_white_l", 0.96, 0.95, 0.92, 0.3}, {"eye_white_r", 0.96, 0.95, 0.92, 0.3},
    {"iris_l", 0.25, 0.42, 0.55, 0.4},    {"iris_r", 0.25, 0.42, 0.55, 0.4},    {"pupil_l", 0.02, 0.02, 0.02, 0.2},
    {"pupil_r", 0.02, 0.02, 0.02, 0.2},   {"brows", 0.22, 0.15, 0.1, 0.9},      {"hair", 0.25, 0.17, 0.11, 0.85},
    {"nostrils", 0.45, 0.25, 0.22, 0.95}};

void SkinTexture(MorphTexture &tex, int size) {
  tex.glName = -1;
  tex.width = tex.height = size;
  tex.byteCount = size * size * 4;
  tex.pixels = Morph_Zeroed<unsigned char>(static_cast<size_t>(tex.byteCount));
  // Sphere maps latitude to v as 0.5 + lat / pi, and the mouth lies at latitude -0.4669, so the 1
  // - mouthV used below is about 0.351.
  const double mouthV = 0.5 + 0.4669 / kPi;  // latitude of the mouth line (asin 0.45)
  for (int row = 0; row < size; ++row)
    for (int col = 0; col < size; ++col) {
      // Row 0 is the top of the picture while v grows from the south pole, hence the flip. The
      // front of the face is at u = 0, where the picture's edges meet, so u = 0.9 has to become du
      // = -0.1 for left and right to be painted alike.
      double u = (col + 0.5) / size, v = 1.0 - (row + 0.5) / size;
      double du = u > 0.5 ? u - 1.0 : u;  // longitude from the front
      // Coordinates are scaled to a 512 grid first, so a texture of another size samples the same
      // pattern rather than a differently sized one.
      double n = Noise(col * 512 / size, row * 512 / size, 32, 11) - 0.5;
      double fine = Noise(col * 512 / size, row * 512 / size, 4, 23) - 0.5;
      double r = 224 + 18 * n + 5 * fine, g = 172 + 14 * n + 4 * fine, b = 150 + 12 * n + 4 * fine;
      double lipT = Bump(du * du / (0.06 * 0.06) + (v - (1 - mouthV)) * (v - (1 - mouthV)) / (0.035 * 0.035), 1.0);
      double cheek = Bump((std::abs(du) - 0.1) * (std::abs(du) - 0.1) / 0.0025 + (v - 0.38) * (v - 0.38) / 0.004, 1.0);
      // At full lipT the colour is halfway between skin and lip tone: without noise or cheek, red
      // is 112 + 95 = 207. Painting goes from skin and lips to brows and then scalp, each over the
      // earlier result.
      r = r * (1 - 0.5 * lipT) + 190 * 0.5 * lipT + 12 * cheek;
      g = g * (1 - 0.5 * lipT) + 95 * 0.5 * lipT - 10 * cheek;
      b = b * (1 - 0.5 * lipT) + 95 * 0.5 * lipT - 6 * cheek;
      // Dividing the row by 3 makes the hash change every third row, giving short upright strokes,
      // and the test on two bits leaves about a quarter of them bare.
      bool brow = v > 0.60 && v < 0.625 && std::abs(du) > 0.025 && std::abs(du) < 0.1 &&
                  (Hash(static_cast<uint32_t>(col), static_cast<uint32_t>(row / 3), 5) & 3) != 0;
      if (brow) r = 70 + 20 * n, g = 48 + 14 * n, b = 32 + 10 * n;
      if (v > 0.86) {  // the scalp under the hair
        double h = Clamp((v - 0.86) / 0.04, 0, 1);
        r = r * (1 - h) + (70 + 30 * fine) * h, g = g * (1 - h) + (48 + 20 * fine) * h, b = b * (1 - h) + (32 + 14 * fine) * h;
      }
      unsigned char *px = tex.pixels + (static_cast<size_t>(row) * size + col) * 4;
      // The added 0.5 turns the cast's truncation into rounding, and the clamp comes before the
      // cast because an out-of-range double has no defined value as an unsigned char.
      px[0] = static_cast<unsigned char>(Clamp(r + 0.5, 0, 255));
      px[1] = static_cast<unsigned char>(Clamp(g + 0.5, 0, 255));
      px[2] = static_cast<unsigned char>(Clamp(b + 0.5, 0, 255));
      px[3] = 255;
    }
}

MorphObject *BuildObject(const Layout &L) {
  Mesh mesh = BuildMesh(L);
  const std::vector<TargetDef> &defs = L.small ? SmallTargets() : FaceTargets();
  const size_t nv = mesh.pos.size();
  // Centred on the mean of the vertices, so the drawing translation is 0.
  double mean[3] = {0, 0, 0};
  // Subtracted from the base target only. The other targets hold differences, which a shift of the
  // whole head does not change.
  for (const V3 &p : mesh.pos) mean[0] += p.x, mean[1] += p.y, mean[2] += p.z;
  for (double &c : mean) c /= static_cast<double>(nv);

  auto *o = Morph_Zeroed<MorphObject>(1);
  Morph_SetName(&o->nameLength, &o->name, "face");
  // Steps of 5 hit the diagonal of the 4 x 4 matrix, entries 0, 5, 10 and 15, giving the identity.
  for (int i = 0; i < 16; i += 5) o->matrix[i] = 1.0f;
  o->scale = 1.0f;
  o->globalMultiplier = 1.0f;
  o->vertexCount = static_cast<int32_t>(nv);
  o->faceCount = static_cast<int32_t>(mesh.faces.size() / 3);
  o->indexCount = static_cast<int32_t>(mesh.faces.size());
  o->faces = Morph_Zeroed<uint16_t>(mesh.faces.size());
  memcpy(o->faces, mesh.faces.data(), mesh.faces.size() * sizeof(uint16_t));
  o->targetCount = static_cast<int32_t>(defs.size() + 1);
  o->targets = Morph_Zeroed<MorphTarget>(defs.size() + 1);
  for (size_t t = 0; t <= defs.size(); ++t) {
    MorphTarget &tg = o->targets[t];
    Morph_SetName(&tg.nameLength, &tg.name, t == 0 ? "base" : defs[t - 1].name);
    tg.vertexCount = static_cast<int32_t>(nv);
    tg.positionCount = static_cast<int32_t>(3 * nv);
    tg.positions = Morph_Zeroed<float>(3 * nv);
    tg.multiplier = 1.0f;
    for (size_t v = 0; v < nv; ++v) {
      V3 p = mesh.pos[v];
      double d[3] = {0, 0, 0};
      if (t == 0) {
        d[0] = p.x - mean[0], d[1] = p.y - mean[1], d[2] = p.z - mean[2];
      } else {
        // Target t belongs to defs[t - 1]. Prim gets the uncentred p because its constants are
        // modelling coordinates; the centred one would miss the mouth and eyes.
        for (const auto &[prim, k] : defs[t - 1].mix) {
          V3 q = Prim(prim, mesh.part[v], p);
          d[0] += k * q.x, d[1] += k * q.y, d[2] += k * q.z;
        }
      }
      // Turned half round about y: the face looks along -z, towards the widget's first camera.
      d[0] = -d[0], d[2] = -d[2];
      // Negating both x and z is a rotation, not a mirror image, so the triangles keep their front
      // sides. Base and offsets are turned alike, otherwise a target would pull the wrong way.
      for (int a = 0; a < 3; ++a) tg.positions[3 * v + static_cast<size_t>(a)] = static_cast<float>(d[a]);
    }
  }
  int materials = L.small ? 2 : kParts;
  o->materialCount = materials;
  o->materials = Morph_Zeroed<MorphMaterial>(static_cast<size_t>(materials));
  for (int i = 0; i < materials; ++i) {
    MorphMaterial &mt = o->materials[i];
    const Look &look = kLooks[i];
    Morph_SetName(&mt.nameLength, &mt.name, look.name);
    const float rgb[3] = {static_cast<float>(look.r), static_cast<float>(look.g), static_cast<float>(look.b)};
    for (int c = 0; c < 3; ++c) {
      mt.ambient[c] = rgb[c] * 0.5f;
      mt.diffuse[c] = rgb[c];
      mt.specular[c] = i == kHead ? 0.15f : 0.3f;
    }
    mt.ambient[3] = mt.diffuse[3] = mt.specular[3] = mt.emission[3] = 1.0f;
    mt.shininess = static_cast<float>(look.shininess);
    mt.textureIndex = i == kHead ? 0 : -1;
    mt.textured = i == kHead ? 1 : 0;
    mt.firstFace = mesh.faceStart[static_cast<size_t>(i)];
    // The run length is the distance to the next start, and the last material takes what is left.
    // In the full face the skin has faces 0 to 703, and the lips start at 704 with 896 - 704 =
    // 192.
    mt.faceCount = (i + 1 < materials ? mesh.faceStart[static_cast<size_t>(i) + 1] : o->faceCount) - mt.firstFace;
    mt.displayList = -1;
  }
  // Unified texture coordinates: one pair per vertex, held by the first material.
  o->materials[0].texCoordCount = static_cast<int32_t>(2 * nv);
  o->materials[0].texCoords = Morph_Zeroed<float>(2 * nv);
  for (size_t j = 0; j < 2 * nv; ++j) o->materials[0].texCoords[j] = static_cast<float>(mesh.uv[j]);
  o->textureCount = 1;
  o->textures = Morph_Zeroed<MorphTexture>(1);
  SkinTexture(o->textures[0], L.textureSize);
  Morph_CentreExtents(o);
  // Has to follow Morph_CentreExtents, so that the stored position is zero whatever that call
  // leaves there. The base is already centred on its mean.
  for (float &p : o->position) p = 0.0f;
  return o;
}

Raw *NewRaw(const std::string &text) {
  // The record owns a copy of the text. The length leaves out a closing NUL and none is stored, so
  // readers must go by length.
  auto *raw = Morph_Zeroed<Raw>(1);
  raw->length = static_cast<int32_t>(text.size());
  raw->data = Morph_Zeroed<char>(text.size());
  memcpy(raw->data, text.data(), text.size());
  return raw;
}

// Writes the definition files of the records the model holds into a scratch
// folder and loads them from there, so the tool needs no installed set.
bool LoadTypes(GS_Result *r, const std::filesystem::path &dir, Cntr **object, Cntr **raw) {
  const Cntr_Decl *decls[] = {&kMorphNameDecl, &kMorphTextureDecl, &kMorphMaterialDecl, &kMorphTargetDecl,
                              &kMorphObjectDecl, &kMorphLightDecl, &kMorphSceneDecl, &kRawDecl};
  for (const Cntr_Decl *d : decls) {
    size_t len = 0;
    // Machine name and date are fixed strings rather than taken from the running system, so the
    // definitions do not vary between runs.
    unsigned char *bytes = Cntr_DefinitionBytes("x86_64", d->name, d->header, "Thu Jan  1 00:00:00 1970", d->size,
                                                d->nfields, d->fields, &len);
    std::filesystem::path file = dir / d->name;
    // A type name may contain a slash, as in morph/object, so the folder above the file has to
    // exist first.
    std::filesystem::create_directories(file.parent_path());
    FILE *f = fopen(file.c_str(), "wb");
    bool ok = f && fwrite(bytes, 1, len, f) == len;
    // Buffered data may fail to reach the disk only at the close, so its result counts as well.
    // The bytes are freed before the check, which covers both outcomes.
    if (f && fclose(f) != 0) ok = false;
    XFREE(bytes);
    if (!ok) {
      GS_SpfResult(r, "cannot write \"%s\"", file.c_str());
      return false;
    }
  }
  // The 1 overwrites values inherited from the user's environment, which might point to an
  // installed set. Setup and lookups come after the definitions are on disk.
  setenv("MARVISH_EXEC_PREFIX", dir.c_str(), 1);
  setenv("MARVISH_CONTAINER_PATH", dir.c_str(), 1);
  if (Cntr_MachineSetup(r)) return false;
  Cntr_SetPath(dir.c_str(), 0);
  return Cntr_FindDecl(r, &kMorphObjectDecl, object) == 0 && Cntr_FindDecl(r, &kRawDecl, raw) == 0;
}

const char kLights[] =
    "ambient {0.25 0.25 0.25 1}\n"
    "-direction {-0.3 0.4 -1} directional {0.9 0.85 0.8 1}\n"
    "-position {2 1 -4} omni {0.3 0.3 0.35 1}\n";
const char kConfig[] = "bg #000000 map {jaw_open vis_A lips_round vis_u_x}";

int Write(const Layout &L, const std::string &output) {
  Tcl_FindExecutable(nullptr);
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char scratchTemplate[] = "/tmp/mkface.XXXXXX";
  if (!mkdtemp(scratchTemplate)) {
    fprintf(stderr, "mkface: cannot make a scratch folder\n");
    return 1;
  }
  std::filesystem::path scratch = scratchTemplate;
  GS_Result *r = GS_NewResult();
  Cntr *objectType = nullptr, *rawType = nullptr;
  int status = 0;
  // Lies beside the output, so the rename stays within one file system and replaces an older file
  // in one step; a failed run leaves that older file as it was.
  std::string partial = output + ".part";
  if (!LoadTypes(r, scratch / "containers", &objectType, &rawType)) {
    fprintf(stderr, "mkface: %s\n", GS_GetResult(r));
    status = 1;
  } else {
    MorphObject *o = BuildObject(L);
    Raw *lights = NewRaw(kLights), *config = NewRaw(kConfig);
    std::filesystem::remove(partial);
    ObFile *f = ObFile_Open(r, partial.c_str(), 1);
    // The entries merely point at the records, which therefore stay allocated until after the
    // close and are freed below on success and failure alike.
    ObjEntry eo = {o, nullptr, nullptr, objectType}, el = {lights, nullptr, nullptr, rawType},
             ec = {config, nullptr, nullptr, rawType};
    bool ok = f && ObFile_Write(r, f, "obj_face", &eo) == 0 && ObFile_Write(r, f, "lights", &el) == 0 &&
              ObFile_Write(r, f, "config", &ec) == 0;
    // Closes even after a failed write, and a failed close makes the whole run fail, so that a
    // truncated file is not renamed into place.
    if (f && ObFile_Close(r, f) != 0) ok = false;
    std::error_code ec2;
    if (ok) std::filesystem::rename(partial, output, ec2);
    if (!ok || ec2) {
      // If ok still holds, the rename failed and ec2 has the reason; otherwise the message is in
      // r. It is printed before the removal, which reuses ec2.
      fprintf(stderr, "mkface: cannot write \"%s\": %s\n", output.c_str(), ok ? ec2.message().c_str() : GS_GetResult(r));
      std::filesystem::remove(partial, ec2);
      status = 1;
    }
    Cntr_FreeRecord(r, objectType, o);
    Cntr_FreeRecord(r, rawType, lights);
    Cntr_FreeRecord(r, rawType, config);
  }
  GS_FreeResult(r);
  std::error_code ignored;
  // The form with an error code does not throw, and its outcome is dropped: a leftover scratch
  // folder does not turn a good run into a failure.
  std::filesystem::remove_all(scratch, ignored);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  bool small = argc == 3 && strcmp(argv[1], "--small") == 0;
  // Two arguments require --small as the first. The dash test also catches "mkface --small"
  // without an output, which would otherwise write a file of that name. Usage errors return 2,
  // failed runs 1.
  if (argc != 2 + (small ? 1 : 0) || argv[argc - 1][0] == '-') {
    fprintf(stderr, "usage: mkface [--small] OUTPUT\n");
    return 2;
  }
  // Counts the face is known by: 1450 vertices, 1912 triangles, 48 targets, 16 materials.
  const Layout full = {false, 16, 22, 6, 10, 6, 10, 71, 4, 512};
  // 4 rings of 6 plus two poles make 26 vertices. The zeros are for parts that the small face does
  // not build.
  const Layout tiny = {true, 4, 6, 0, 0, 0, 0, 0, 0, 16};
  return Write(small ? tiny : full, argv[argc - 1]);
}
