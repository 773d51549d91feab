// The unit graph into the two compiled forms: byte-coded and flat.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "grgraph.h"
#include "nn.h"
#include "xmalloc.h"

namespace {

using gr::Graph;
using gr::kEnd;
using gr::kStart;
using gr::Node;

bool IsLabel(const Node &n) { return n.flags != 0; }

// Rounded to search units, the value kept inside what the 16-bit fields hold.
int32_t Units32(double v) { return static_cast<int32_t>(floor(std::clamp(v * 32, -65536.0, 65536.0) + 0.5)); }

/// The acoustic model of every state (node index -> model), models in order of first use.
struct Models {
  std::vector<UsAModel> models;
  std::vector<int32_t> of;  // per node, -1 for labels
  std::vector<uint32_t> uses;
};

bool MakeModels(const Graph &g, float framesize, float penalty, size_t limit, Models *m, GrError *err) {
  if (!(framesize > 0)) return GrError_Set(err, 1, "%s", "");
  std::map<std::tuple<int, int, int, int>, int32_t> seen;
  m->of.assign(g.nodes.size(), -1);
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const Node &n = g.nodes[i];
    if (IsLabel(n)) continue;
    auto frames = [&](float dur) { return std::min(255.0, floor(dur / framesize + 0.5)); };
    int lo = static_cast<int>(std::max(1.0, frames(n.mindur)));
    int hi = static_cast<int>(std::min(255.0, std::max<double>(lo, frames(n.maxdur))));
    int32_t score = n.score <= -1e20f ? -30000 : Units32(n.score);
    bool endsWord = false;
    for (int32_t s : n.succ)
      if (s != kEnd && (g.nodes[s].flags & GR_NAMED)) endsWord = true;
    if (endsWord) score += Units32(penalty);
    score = std::clamp(score, -32767, 32767);
    auto key = std::make_tuple(lo, hi, static_cast<int>(n.label), score);
    auto it = seen.find(key);
    if (it == seen.end()) {
      if (m->models.size() >= limit) return GrError_Set(err, 7, "%zu", m->models.size() + 1);
      it = seen.emplace(key, static_cast<int32_t>(m->models.size())).first;
      m->models.push_back({static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), static_cast<uint16_t>(n.label),
                           static_cast<int16_t>(score)});
      m->uses.push_back(0);
    }
    m->of[i] = it->second;
    ++m->uses[it->second];
  }
  return true;
}

// The text of a label node: a word label's own, a phone label's descriptor name.
bool LabelText(const Node &n, const NnDescript2 *d, const char *kindError, std::string *text, GrError *err) {
  if (n.flags == GR_NAMED) {
    *text = n.name;
    return true;
  }
  if (n.flags != GR_PHONE) return GrError_Set(err, 12, "%s", kindError);
  if (n.label >= static_cast<uint32_t>(d->nphones) + d->nmaps) return GrError_Set(err, 12, "markup2");
  *text = d->phonePool + (n.label < d->nphones ? d->phones[n.label].name : d->maps[n.label - d->nphones].name);
  return true;
}

void AddText(const std::string &text, std::vector<uint32_t> *offsets, std::vector<char> *pool) {
  offsets->push_back(static_cast<uint32_t>(pool->size()));
  pool->insert(pool->end(), text.begin(), text.end());
  pool->push_back('\0');
}

// A signed difference or an index in 7-bit groups after a first byte of 6 bits.
void PutGroups(std::vector<uint8_t> *code, uint8_t first, uint32_t v, int nbytes) {
  code->push_back(static_cast<uint8_t>(first | ((v >> (7 * (nbytes - 1))) & 0x3F)));
  for (int k = nbytes - 2; k >= 0; --k) code->push_back(static_cast<uint8_t>(((v >> (7 * k)) & 0x7F) | (k ? 0x80 : 0)));
}

}  // namespace

UsSearchC *Gr_EncodeSearchC(const gr::Graph &g, float framesize, float penalty, const NnDescript2 *d, GrError *err) {
  err->Clear();
  Models m;
  if (!MakeModels(g, framesize, penalty, 65535, &m, err)) return nullptr;
  // Most used first: every later model used by more states is exchanged into each position.
  std::vector<int32_t> order(m.models.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size(); ++j)
      if (m.uses[order[j]] > m.uses[order[i]]) std::swap(order[i], order[j]);
  std::vector<int32_t> rank(order.size());
  std::vector<UsAModel> models;
  for (size_t i = 0; i < order.size(); ++i) {
    rank[order[i]] = static_cast<int32_t>(i);
    models.push_back(m.models[order[i]]);
  }
  std::vector<uint8_t> offsets, code;
  std::vector<uint32_t> labelOffsets, starts, ends;
  std::vector<char> pool;
  uint32_t nstates = 0, nlabels = 0;
  const int64_t n = static_cast<int64_t>(g.nodes.size());
  for (int64_t s = 0; s < n; ++s) {
    const Node &node = g.nodes[s];
    if (code.size() > 0xFFFFFF) return GrError_Set(err, 14, "%s", ""), nullptr;
    for (int sh : {16, 8, 0}) offsets.push_back(static_cast<uint8_t>(code.size() >> sh));
    if (IsLabel(node)) {
      std::string text;
      if (!LabelText(node, d, "markup1", &text, err)) return nullptr;
      uint32_t i = nlabels++;
      AddText(text, &labelOffsets, &pool);
      uint8_t kind = node.flags == GR_NAMED ? 0x80 : 0;
      if (i <= 63) {
        code.push_back(static_cast<uint8_t>(kind | i));
      } else {
        int nb = i <= 0x1FFF ? 2 : i <= 0xFFFFF ? 3 : i <= 0x7FFFFFF ? 4 : 5;
        PutGroups(&code, static_cast<uint8_t>(kind | 0x40), i, nb);
      }
      continue;
    }
    ++nstates;
    const uint32_t model = static_cast<uint32_t>(rank[m.of[s]]);
    std::vector<int64_t> inside;
    for (int32_t x : node.succ) {
      if (x == kEnd) {
        ends.push_back(static_cast<uint32_t>(s));
      } else {
        inside.push_back(x);
      }
    }
    if (std::find(node.pred.begin(), node.pred.end(), kStart) != node.pred.end()) starts.push_back(static_cast<uint32_t>(s));
    if (inside.size() == 1 && inside[0] == s + 1) {
      if (model < 64) {
        code.push_back(static_cast<uint8_t>(0x80 | model));
      } else {
        code.push_back(static_cast<uint8_t>(0xC0 | (model >> 8)));
        code.push_back(static_cast<uint8_t>(model & 0xFF));
      }
      continue;
    }
    if (model < 64) {
      code.push_back(static_cast<uint8_t>(model));
    } else {
      code.push_back(static_cast<uint8_t>(0x40 | ((model >> 8) & 0x3F)));
      code.push_back(static_cast<uint8_t>(model & 0xFF));
    }
    for (size_t k = 0; k < inside.size(); ++k) {
      const int64_t dlt = inside[k] - s;
      const bool lastOne = k + 1 == inside.size();
      const uint32_t v = static_cast<uint32_t>(dlt);
      const int64_t a = dlt < 0 ? -dlt : dlt;
      if (a <= 31) {
        code.push_back(static_cast<uint8_t>((lastOne ? 0 : 0x80) | (v & 0x3F)));
      } else {
        int nb = a <= 4095 ? 2 : a <= 0x7FFFF ? 3 : a <= 0x3FFFFFF ? 4 : 5;
        PutGroups(&code, lastOne ? 0x40 : 0xC0, v, nb);
      }
    }
  }
  if (nlabels > 65535 || starts.size() > 65535 || ends.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
  auto *c = static_cast<UsSearchC *>(XMALLOC(sizeof(UsSearchC)));
  memset(c, 0, sizeof *c);
  c->nmodels = static_cast<uint16_t>(models.size());
  c->nlabels = static_cast<uint16_t>(nlabels);
  c->models = gr::XCopy(models);
  c->labelOffsets = gr::XCopy(labelOffsets);
  c->labelPoolLength = static_cast<uint32_t>(pool.size());
  c->labelPool = gr::XCopy(pool);
  c->nnodes = static_cast<uint32_t>(n);
  c->nstates = nstates;
  c->offsetTableLength = static_cast<uint32_t>(offsets.size());
  c->codeLength = static_cast<uint32_t>(code.size());
  c->offsetTable = gr::XCopy(offsets);
  c->code = gr::XCopy(code);
  c->nstarts = static_cast<uint16_t>(starts.size());
  c->nends = static_cast<uint16_t>(ends.size());
  c->starts = gr::XCopy(starts);
  c->ends = gr::XCopy(ends);
  c->framesize = framesize;
  c->crc = NnNames_Crc(d);
  return c;
}

UsSearchFC3 *Gr_EncodeSearchF(const gr::Graph &g, float framesize, float penalty, const NnDescript2 *d,
                              GrError *err) {
  err->Clear();
  Models m;
  if (!MakeModels(g, framesize, penalty, 65534, &m, err)) return nullptr;
  const size_t n = g.nodes.size();
  // States looped back to first, then the rest counting down, then word labels, then the other labels.
  std::vector<uint32_t> number(n, 0);
  std::vector<size_t> states, words, others;
  uint32_t K = 0;
  for (size_t i = 0; i < n; ++i) {
    const Node &node = g.nodes[i];
    if (!IsLabel(node)) states.push_back(i);
    else ((node.flags == GR_NAMED) ? words : others).push_back(i);
  }
  const uint32_t S = static_cast<uint32_t>(states.size());
  auto looped = [&](size_t i) {
    for (int32_t p : g.nodes[i].pred)
      if (p != kStart && static_cast<size_t>(p) >= i) return true;
    return false;
  };
  uint32_t down = S;
  for (size_t i : states) number[i] = looped(i) ? K++ : 0;
  for (size_t i : states)
    if (!looped(i)) number[i] = --down;
  for (size_t k = 0; k < words.size(); ++k) number[words[k]] = S + static_cast<uint32_t>(k);
  for (size_t k = 0; k < others.size(); ++k) number[others[k]] = S + static_cast<uint32_t>(words.size() + k);
  if (words.size() + others.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;

  const uint32_t B = d->firstCopy, C = d->ncopies;
  std::vector<uint16_t> modelOf(S);
  std::vector<int16_t> nsucc(S), npred(S);
  std::vector<uint32_t> arcStart(S), arcs, starts, ends;
  std::vector<UsAModel> models = m.models;
  for (UsAModel &am : models) {
    if (am.unit >= B && am.unit < B + C) am.unit = d->copies[am.unit - B];
    else if (am.unit >= B + C) am.unit = static_cast<uint16_t>(am.unit - C);
  }
  for (size_t i : states) {
    const Node &node = g.nodes[i];
    const uint32_t s = number[i];
    modelOf[s] = static_cast<uint16_t>(m.of[i]);
    arcStart[s] = static_cast<uint32_t>(arcs.size());
    std::vector<uint32_t> preds, succs;
    for (int32_t p : node.pred) {
      if (p == kStart) starts.push_back(s);
      else preds.push_back(number[p]);
    }
    for (int32_t x : node.succ) {
      if (x == kEnd) ends.push_back(s);
      else succs.push_back(number[x]);
    }
    if (preds.size() > 65535 || succs.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
    if (preds.size() == 1 && preds[0] == s + 1) {
      npred[s] = -1;
    } else {
      npred[s] = static_cast<int16_t>(preds.size());
      arcs.insert(arcs.end(), preds.begin(), preds.end());
    }
    if (succs.size() == 1 && succs[0] + 1 == s) {
      nsucc[s] = -1;
    } else {
      nsucc[s] = static_cast<int16_t>(succs.size());
      arcs.insert(arcs.end(), succs.begin(), succs.end());
    }
  }
  std::vector<uint32_t> symbolOffsets;
  std::vector<char> pool;
  for (auto *list : {&words, &others})
    for (size_t i : *list) {
      std::string text;
      if (!LabelText(g.nodes[i], d, "markup3", &text, err)) return nullptr;
      AddText(text, &symbolOffsets, &pool);
    }
  if (starts.size() > 65535 || ends.size() > 65535) return GrError_Set(err, 14, "%s", ""), nullptr;
  auto *f = static_cast<UsSearchFC3 *>(XMALLOC(sizeof(UsSearchFC3)));
  memset(f, 0, sizeof *f);
  f->nmodels = static_cast<uint16_t>(models.size());
  f->nstarts = static_cast<uint16_t>(starts.size());
  f->nends = static_cast<uint16_t>(ends.size());
  f->nsymbols = static_cast<uint16_t>(words.size() + others.size());
  f->nwords = static_cast<uint16_t>(words.size());
  f->inputLength = static_cast<uint16_t>(d->firstCopy + d->nextras);
  f->nstates = S;
  f->nback = K;
  f->narcs = static_cast<uint32_t>(arcs.size());
  f->symbolPoolLength = static_cast<uint32_t>(pool.size());
  f->framesize = framesize;
  f->crc = NnNames_Crc(d);
  f->models = gr::XCopy(models);
  f->symbolOffsets = gr::XCopy(symbolOffsets);
  f->symbolPool = gr::XCopy(pool);
  f->modelOfState = gr::XCopy(modelOf);
  f->nsucc = gr::XCopy(nsucc);
  f->npred = gr::XCopy(npred);
  f->arcStart = gr::XCopy(arcStart);
  f->arcs = gr::XCopy(arcs);
  f->starts = gr::XCopy(starts);
  f->ends = gr::XCopy(ends);
  return f;
}

void Gr_FreeSearchC(UsSearchC *c) {
  if (!c) return;
  for (void *p : {static_cast<void *>(c->models), static_cast<void *>(c->labelOffsets), static_cast<void *>(c->labelPool),
                  static_cast<void *>(c->offsetTable), static_cast<void *>(c->code), static_cast<void *>(c->starts),
                  static_cast<void *>(c->ends)})
    if (p) XFREE(p);
  XFREE(c);
}

void Gr_FreeSearchF(UsSearchFC3 *f) {
  if (!f) return;
  for (void *p : {static_cast<void *>(f->models), static_cast<void *>(f->symbolOffsets),
                  static_cast<void *>(f->symbolPool), static_cast<void *>(f->modelOfState),
                  static_cast<void *>(f->nsucc), static_cast<void *>(f->npred), static_cast<void *>(f->arcStart),
                  static_cast<void *>(f->arcs), static_cast<void *>(f->starts), static_cast<void *>(f->ends),
                  static_cast<void *>(f->lm)})
    if (p) XFREE(p);
  XFREE(f);
}
