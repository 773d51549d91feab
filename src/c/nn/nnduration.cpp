// The phone-duration model: per unit a backward and a forward trie of unit
// sequences, each node with a minimum and maximum duration.
#include <cstring>
#include <vector>

#include "nn.h"
#include "xmalloc.h"

namespace {

constexpr uint16_t kUnset = 0xFFFF;

uint32_t AddNode(NnDurModel *m, uint16_t unit) {
  uint32_t n = m->nnodes;
  // The record keeps no capacity (a model read from a file has exactly its nodes).
  m->nodes = static_cast<NnDurNode *>(XREALLOC(m->nodes, (n + 1u) * sizeof(NnDurNode)));
  m->nodes[n] = {unit, kUnset, kUnset, 0, nullptr};
  m->nnodes = n + 1;
  return n;
}

// The child of node with that unit: its index, or where it would be inserted (negative - 1).
int64_t Child(const NnDurModel *m, uint32_t node, uint16_t unit) {
  const NnDurNode &d = m->nodes[node];
  int lo = 0, hi = d.nchildren;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    uint16_t u = m->nodes[d.children[mid]].unit;
    if (u == unit) return d.children[mid];
    if (u < unit) lo = mid + 1;
    else hi = mid;
  }
  return -1 - int64_t(lo);
}

}  // namespace

extern "C" {

NnDurModel *DurModel_New(const NnDescript2 *d) {
  auto *m = static_cast<NnDurModel *>(XMALLOC(sizeof(NnDurModel)));
  memset(m, 0, sizeof *m);
  m->crc = NnNames_Crc(d);
  m->nunits = d->nunits;
  m->nnodes = 2u * d->nunits;
  m->nodes = static_cast<NnDurNode *>(XMALLOC((m->nnodes ? m->nnodes : 1) * sizeof(NnDurNode)));
  for (uint32_t i = 0; i < m->nnodes; ++i) m->nodes[i] = {uint16_t(i % d->nunits), kUnset, kUnset, 0, nullptr};
  return m;
}

void DurModel_Free(NnDurModel *m) {
  if (!m) return;
  for (uint32_t i = 0; i < m->nnodes; ++i) XFREE(m->nodes[i].children);
  XFREE(m->nodes);
  XFREE(m);
}

int DurModel_Add(NnDurModel *m, const uint16_t *s, int n, int forward, uint16_t mind, uint16_t maxd) {
  if (n < 1) return 1;
  for (int i = 0; i < n; ++i)
    if (s[i] >= m->nunits) return 1;
  uint32_t node = s[0] + (forward ? m->nunits : 0);
  for (int i = 1; i < n; ++i) {
    int64_t c = Child(m, node, s[i]);
    if (c < 0) {
      int at = int(-1 - c);
      uint32_t fresh = AddNode(m, s[i]);
      NnDurNode &p = m->nodes[node];
      p.children = static_cast<uint32_t *>(XREALLOC(p.children, (p.nchildren + 1u) * sizeof(uint32_t)));
      memmove(p.children + at + 1, p.children + at, (p.nchildren - at) * sizeof(uint32_t));
      p.children[at] = fresh;
      ++p.nchildren;
      c = fresh;
    }
    node = static_cast<uint32_t>(c);
  }
  m->nodes[node].mindur = mind;
  m->nodes[node].maxdur = maxd;
  return 0;
}

int64_t DurModel_Find(const NnDurModel *m, const uint16_t *s, int n, int forward) {
  if (n < 1 || s[0] >= m->nunits) return -1;
  int64_t node = s[0] + (forward ? m->nunits : 0);
  for (int i = 1; i < n && node >= 0; ++i) {
    node = Child(m, static_cast<uint32_t>(node), s[i]);
    if (node < 0) return -1;
  }
  return node;
}

void DurModel_Fill(NnDurModel *m) {
  // Depth first without recursion: a long sequence must not exhaust the stack.
  struct Step {
    uint32_t node;
    int next;
  };
  std::vector<Step> stack;
  for (uint32_t root = 0; root < 2u * m->nunits; ++root) {
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Step &top = stack.back();
      NnDurNode &d = m->nodes[top.node];
      if (top.next < d.nchildren) {
        stack.push_back({d.children[top.next++], 0});
        continue;
      }
      if (d.nchildren && d.mindur == kUnset && d.maxdur == kUnset) {
        uint64_t lo = 0, hi = 0;
        for (int c = 0; c < d.nchildren; ++c) {
          lo += m->nodes[d.children[c]].mindur;
          hi += m->nodes[d.children[c]].maxdur;
        }
        d.mindur = static_cast<uint16_t>(lo / d.nchildren);
        d.maxdur = static_cast<uint16_t>(hi / d.nchildren);
      }
      stack.pop_back();
    }
  }
}

const char *NnDurModel_Check(const NnDurModel *m) {
  if (!m) return "no duration model";
  uint64_t roots = 2ull * m->nunits;
  if (m->nnodes < roots) return "the model has fewer nodes than roots";
  if (m->nnodes && !m->nodes) return "the nodes are missing";
  // Every node below a root has one parent and no root is a child: the walks stay finite.
  std::vector<uint8_t> parent(m->nnodes, 0);
  for (uint32_t i = 0; i < m->nnodes; ++i) {
    const NnDurNode &d = m->nodes[i];
    if (d.unit >= m->nunits) return "a node's unit is not a unit";
    if (d.nchildren && !d.children) return "a child list is missing";
    for (int c = 0; c < d.nchildren; ++c) {
      uint32_t k = d.children[c];
      if (k >= m->nnodes || k < roots) return "a child is not a node below a root";
      if (parent[k]++) return "a node has two parents";
    }
  }
  return nullptr;
}

}  // extern "C"
