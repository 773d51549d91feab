// The model file of the export and its texture filter.
#include "export.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "morph_core.h"
#include "strips.h"

namespace {

/// Big-endian output with the format's checks: values that do not fit are reported once.
struct Out {
  // Borrowed from the caller and only appended to.
  std::string *bytes;
  std::string what;  // the first value that did not fit
  // Keeps the low eight bits without a range check, so a negative offset comes out in two's
  // complement: -1 is written as 0xFF.
  void U8(int v) { bytes->push_back(static_cast<char>(v & 0xFF)); }
  // Accepts signed and unsigned 16-bit values alike, so -1 and 65535 give the same two bytes. A
  // value outside both ranges is still written, truncated, and its name is kept; the caller must
  // look at what when it has finished.
  void U16(long long v, const char *name) {
    if ((v < -32768 || v > 65535) && what.empty()) what = name;
    bytes->push_back(static_cast<char>((v >> 8) & 0xFF));
    bytes->push_back(static_cast<char>(v & 0xFF));
  }
  void Name(const std::string &s) {
    U16(static_cast<long long>(s.size()), "a name");
    bytes->append(s);
  }
};

// Maps -max..max onto -32767..32767, with halves rounded upwards: max / 2 gives 16384, but -max /
// 2 gives -16383.
int Q(float x, double max) {
  if (max <= 0) return 0;  // an object at the origin: every coordinate is 0
  long v = static_cast<long>(std::floor(x * 32767.0 / max + 0.5));
  if (v < -32767) v = -32767;
  if (v > 32767) v = 32767;
  return static_cast<int>(v);
}

int OffsetByte(float d, double maxd) {
  if (maxd <= 0) return 0;
  long v = static_cast<long>(std::floor(d * 127.0 / maxd + 0.5));
  return static_cast<int>(v < -127 ? -127 : v > 127 ? 127 : v);
}

int Colour(float v) {
  double b = std::floor(v * 255.0 + 0.5);
  return static_cast<int>(b < 0 ? 0 : b > 255 ? 255 : b);
}

// Repeating coordinates are clamped into the byte, not wrapped.
int Coord(float v) {
  // 1.0 becomes 127, so the byte has room for coordinates up to about 2; negative ones become 0.
  double b = std::floor(v * 127.0 + 0.5);
  return static_cast<int>(b < 0 ? 0 : b > 255 ? 255 : b);
}


std::string ExportName(const MorphTarget &t) {
  // Only a prefix at position 0 is removed: "vis_ah" becomes "ah".
  std::string n = Morph_NameText(t.nameLength, t.name);
  return n.rfind("vis_", 0) == 0 ? n.substr(4) : n;
}

// Runs of non-zero values, runs closer than `gap` merged.
std::vector<std::pair<int, int>> Runs(const std::vector<int> &nonzero, int gap) {
  std::vector<std::pair<int, int>> runs;
  for (int j = 0; j < static_cast<int>(nonzero.size());) {
    if (!nonzero[static_cast<size_t>(j)]) {
      ++j;
      continue;
    }
    int s = j;
    while (j < static_cast<int>(nonzero.size()) && nonzero[static_cast<size_t>(j)]) ++j;
    // Runs are half open, so the difference is the number of zeros between them. With a gap of 5,
    // four zeros are absorbed into the run and five start a new one.
    if (!runs.empty() && s - runs.back().second < gap)
      runs.back().second = j;
    else
      runs.emplace_back(s, j);
  }
  return runs;
}

// The coordinates of a vertex: the first material's per-vertex pairs, else the material's own by vertex.
void CoordBytes(Out &out, const MorphObject *o, const MorphMaterial *m, uint32_t v) {
  const MorphMaterial *src = nullptr;
  if (o->materialCount > 0 && o->materials[0].texCoordCount == 2 * o->vertexCount)
    src = &o->materials[0];
  else if (m && m->texCoordCount >= 2 * (static_cast<int64_t>(v) + 1))
    src = m;
  // Two bytes are written even without a source, so the vertex record keeps its length.
  out.U8(src ? Coord(src->texCoords[2 * v]) : 0);
  out.U8(src ? Coord(src->texCoords[2 * v + 1]) : 0);
}

}  // namespace

// Finds the scales first, as every quantised value depends on them, then appends the header, the
// targets and the strips. Versions up to 3 store shared positions and offsets per vertex; version
// 4 repeats both in strip order for each material. When it returns false, *bytes may already hold
// part of a model.
bool Morph_ZebBytes(const MorphObject *o, const ZebOptions &opt, std::string *bytes, std::string *progress,
                    std::string *error) {
  const int version = opt.version;
  const int64_t n = o->vertexCount;
  const MorphTarget &base = o->targets[0];
  double max = 0, maxd = 0;
  for (int64_t j = 0; j < 3 * n; ++j) max = std::fmax(max, std::fabs(base.positions[j]));
  for (int ti : opt.targets) {
    const MorphTarget &t = o->targets[ti];
    for (int64_t j = 0; j < 3 * n; ++j) {
      // Target positions are offsets from the base, so the range has to cover each target at full
      // strength too.
      max = std::fmax(max, std::fabs(static_cast<double>(base.positions[j]) + t.positions[j]));
      maxd = std::fmax(maxd, std::fabs(t.positions[j]));
    }
  }
  // The margin keeps the outermost coordinate off the clamp: it becomes 32443 rather than 32767.
  max *= 1.01;
  *progress += Morph_Spf("max=%f maxd=%f\n", max, maxd);
  Out out{bytes, {}};
  bytes->append("ZEB");
  out.U8(version - 1);
  out.U8(0);
  out.U16(n, "the vertex count");
  if (version == 1 || version == 3 || version == 4) out.U16(o->materialCount, "the material count");
  out.U16(static_cast<long long>(opt.targets.size()), "the target count");
  if (version == 1) out.U16(o->textureCount, "the texture count");
  // The ratio of the two scales in units of 1/4096, the number written next. With max 2.02 and
  // maxd 0.5 it is 1014.
  out.U16(max > 0 ? static_cast<long long>(std::floor(maxd * 4096.0 / max + 0.5)) : 0, "the offset scale");
  out.U16(4096, "the unit");
  if (version <= 3) {
    for (int64_t j = 0; j < 3 * n; ++j) out.U16(Q(base.positions[j], max), "a position");
    for (int ti : opt.targets) {
      const MorphTarget &t = o->targets[ti];
      out.Name(ExportName(t));
      std::vector<int> nz(static_cast<size_t>(3 * n));
      // Tests the offset itself, not its byte, so a tiny offset that rounds to 0 still belongs to
      // a range.
      for (int64_t j = 0; j < 3 * n; ++j) nz[static_cast<size_t>(j)] = t.positions[j] != 0.0f;
      auto runs = Runs(nz, 5);
      out.U16(static_cast<long long>(runs.size()), "a range count");
      for (auto [s, e] : runs) {
        out.U16(s, "a range start");
        out.U16(e, "a range end");
        for (int j = s; j < e; ++j) out.U8(OffsetByte(t.positions[j], maxd));
      }
    }
  } else {
    for (int ti : opt.targets) out.Name(ExportName(o->targets[ti]));
  }
  // Geometry: strips per material, or over every face for version 2.
  const bool perMaterial = version != 2;
  int totalStrips = 0, totalVerts = 0;
  const int groups = perMaterial ? o->materialCount : 1;
  for (int g = 0; g < groups; ++g) {
    const MorphMaterial *m = perMaterial ? &o->materials[g] : nullptr;
    int first = m ? m->firstFace : 0, count = m ? m->faceCount : o->faceCount;
    // A face range outside the object counts as empty. The group is still written, which keeps the
    // number of groups equal to the material count in the header. The 64-bit sum cannot overflow.
    if (first < 0 || count < 0 || int64_t{first} + count > o->faceCount) first = count = 0;
    std::vector<uint32_t> tris(o->faces + 3 * int64_t{first}, o->faces + 3 * (int64_t{first} + count));
    int status;
    auto strips = Strip_Build(tris, &status);
    if (status != kStripOk) {
      *error = Morph_Spf("triangle strip builder failed (%d)", status);
      return false;
    }
    std::vector<uint32_t> verts;
    for (const auto &s : strips) verts.insert(verts.end(), s.begin(), s.end());
    const std::string name = m ? Morph_NameText(m->nameLength, m->name) : "";
    if (version == 3 || version == 4) *progress += "Writing material: " + name + "\n";
    out.U16(static_cast<long long>(verts.size()), "a strip vertex count");
    out.U16(static_cast<long long>(strips.size()), "a strip count");
    if (version <= 1) {
      // 255 stands for no texture. Such a material's vertices carry no coordinate bytes, so a
      // reader needs this byte to know the record length. m is not null here, since only version 2
      // has no materials.
      out.U8(m->textured ? m->textureIndex : 255);
      for (int c = 0; c < 3; ++c) out.U8(Colour(m->ambient[c]));
      for (int c = 0; c < 4; ++c) out.U8(Colour(m->diffuse[c]));
      for (int c = 0; c < 3; ++c) out.U8(Colour(m->specular[c]));
      for (int c = 0; c < 3; ++c) out.U8(Colour(m->emission[c]));
      out.U8(Colour(m->shininess));
      for (uint32_t v : verts) {
        out.U16(v, "a vertex number");
        if (m->textured) CoordBytes(out, o, m, v);
      }
    } else if (version == 2) {
      for (uint32_t v : verts) {
        out.U16(v, "a vertex number");
        // Without a material, only the first material's per-vertex pairs can serve; otherwise both
        // bytes are 0.
        if (o->textureCount > 0) CoordBytes(out, o, nullptr, v);
      }
    } else {
      out.Name(name);
      for (uint32_t v : verts) {
        if (version == 3)
          out.U16(v, "a vertex number");
        else
          for (int a = 0; a < 3; ++a) out.U16(Q(base.positions[3 * v + a], max), "a position");
        CoordBytes(out, o, m, v);
      }
    }
    // The strips were written end to end, and these lengths are what divides them again.
    for (const auto &s : strips) out.U16(static_cast<long long>(s.size()), "a strip length");
    if (version == 4) {
      for (int ti : opt.targets) {
        const MorphTarget &t = o->targets[ti];
        std::vector<int> b;
        // Offsets follow the order of verts, three per entry, so the runs below index this list
        // and not the object's vertices. A run that ends beyond 65535, possible from 21846 entries
        // on, makes the export fail.
        for (uint32_t v : verts)
          for (int a = 0; a < 3; ++a) b.push_back(OffsetByte(t.positions[3 * v + a], maxd));
        std::vector<int> nz(b.size());
        for (size_t k = 0; k < b.size(); ++k) nz[k] = b[k] != 0;
        auto runs = Runs(nz, 15);
        out.U16(static_cast<long long>(runs.size()), "a run count");
        // All run bounds come before all run bytes here, whereas the earlier versions put each
        // range's bytes right after its bounds.
        for (auto [s, e] : runs) {
          out.U16(s, "a run start");
          out.U16(e, "a run end");
        }
        for (auto [s, e] : runs)
          for (int k = s; k < e; ++k) out.U8(b[static_cast<size_t>(k)]);
      }
    }
    if (perMaterial)
      *progress += Morph_Spf("%3i %s strips=%i triangles=%i\n", g, name.c_str(), static_cast<int>(strips.size()),
                       static_cast<int>(verts.size()));
    totalStrips += static_cast<int>(strips.size());
    totalVerts += static_cast<int>(verts.size());
  }
  if (perMaterial)
    *progress += Morph_Spf("Total strips=%i triangles=%i\n", totalStrips, totalVerts);
  else
    *progress += Morph_Spf("Strips=%i Polys=%i\n", totalStrips, totalVerts);
  // Checked once at the end, because Out goes on writing after a value that does not fit.
  if (!out.what.empty()) {
    *error = out.what + " does not fit the model format";
    return false;
  }
  return true;
}

// Averages a box of source pixels for each output pixel. Each box starts where the previous one
// ended, so the boxes neither overlap nor leave gaps: 5 columns reduced to 2 split into 0..2 and
// 3..4. The texture needs at least one pixel in each direction.
std::vector<unsigned char> Morph_BoxFilterRgb(const MorphTexture &t, int width, int height) {
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  int r0 = 0;
  for (int r = 0; r < height; ++r) {
    int r1 = static_cast<int>(std::floor(static_cast<double>(r + 1) * t.height / height + 0.5));
    int c0 = 0;
    for (int c = 0; c < width; ++c) {
      int c1 = static_cast<int>(std::floor(static_cast<double>(c + 1) * t.width / width + 0.5));
      // An empty box (an enlarged texture) takes the pixel at its start.
      int ra = std::min(r0, t.height - 1), ca = std::min(c0, t.width - 1);
      // At least one pixel wide and high, so count is never 0. Enlarging 2 columns to 4 gives the
      // ends 1, 1, 2, 2, and the output takes columns 0, 1, 1, 1.
      int rb = std::max(std::min(r1, t.height), ra + 1), cb = std::max(std::min(c1, t.width), ca + 1);
      for (int ch = 0; ch < 3; ++ch) {
        double sum = 0;
        int count = 0;
        for (int y = ra; y < rb; ++y)
          for (int x = ca; x < cb; ++x, ++count) sum += t.pixels[(static_cast<size_t>(y) * t.width + x) * 4 + ch];
        // The source has four bytes per pixel, of which the fourth is dropped; the mean is rounded
        // to nearest and cannot exceed 255.
        rgb[(static_cast<size_t>(r) * width + c) * 3 + ch] = static_cast<unsigned char>(std::floor(sum / count + 0.5));
      }
      c0 = c1;
    }
    r0 = r1;
  }
  return rgb;
}
