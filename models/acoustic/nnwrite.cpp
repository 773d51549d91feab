// nnwrite: the trained float net and its output-names descriptor as an object
// file, "__nnet__" (nn/nnC) and "__names__" (nn/descript2).
//
//   nnwrite PHONES UNITS WEIGHTS.f32 OUT.ob
//
// PHONES: models/phoneset/phones.tsv; UNITS: units.py's file (its first line names
// the net's output units in order); WEIGHTS.f32: train.py's weights.
// The descriptor: every phone of the set that is not a mapped phone (its own unit
// the middle of its units, none for the boundary and the pseudo-phonemes), the
// mapped phones as maps; units: the net's outputs (B of them), no copies, the
// extras ".garbage", ".any", ".nota", then one unit per phone with units that
// receives its context maxima. Each such phone's left and right context lists
// hold P + 1 entries naming its first and last unit for every neighbour, entry P
// its maximum unit. The spared unit is the middle of ".pau".
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cntr_decl.h"
#include "nn.h"
#include "nnpkg.h"
#include "obfile.h"
#include "xmalloc.h"

#include <tcl.h>
#include <cstdlib>

namespace {

bool Fail(const std::string &msg) {
  fprintf(stderr, "nnwrite: %s\n", msg.c_str());
  return false;
}

std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string f;
  std::istringstream in(s);
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

template <typename T>
T *Copy(const std::vector<T> &v) {
  T *p = static_cast<T *>(XMALLOC((v.empty() ? 1 : v.size()) * sizeof(T)));
  if (!v.empty()) memcpy(p, v.data(), v.size() * sizeof(T));
  return p;
}

/// A pool of NUL-terminated names and their offsets.
struct Pool {
  std::string bytes;
  uint32_t Add(const std::string &name) {
    uint32_t at = uint32_t(bytes.size());
    bytes += name;
    bytes.push_back('\0');
    return at;
  }
};

struct Phone {
  std::string name, cls, target;
  int units = 0, minMs = 0, maxMs = 0;
};

bool Run(int argc, char **argv) {
  if (argc != 5) return Fail("usage: nnwrite PHONES UNITS WEIGHTS.f32 OUT.ob");
  std::ifstream pf(argv[1]);
  std::string line;
  if (!pf || !std::getline(pf, line)) return Fail(std::string("cannot read ") + argv[1]);
  std::vector<Phone> phones, maps;
  while (std::getline(pf, line)) {
    auto f = Split(line, '\t');
    if (f.size() != 8) return Fail(std::string(argv[1]) + ": bad line \"" + line + "\"");
    Phone p{f[0], f[1], f[2], std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7])};
    (p.cls == "mapped" ? maps : phones).push_back(p);
  }
  std::ifstream uf(argv[2]);
  if (!uf || !std::getline(uf, line) || line.rfind("# ", 0) != 0) return Fail(std::string("cannot read ") + argv[2]);
  std::vector<std::string> unitNames = Split(line.substr(line.find(':') + 2), ' ');
  std::map<std::string, std::vector<uint16_t>> parts;
  while (std::getline(uf, line)) {
    auto f = Split(line, '\t');
    if (f.size() != 4) return Fail(std::string(argv[2]) + ": bad line \"" + line + "\"");
    parts[f[0]] = {uint16_t(std::stoi(f[1])), uint16_t(std::stoi(f[2])), uint16_t(std::stoi(f[3]))};
  }
  const int ni = 40, nh = 250, no = int(unitNames.size());
  std::ifstream wf(argv[3], std::ios::binary);
  std::string wb((std::istreambuf_iterator<char>(wf)), std::istreambuf_iterator<char>());
  size_t want = size_t(ni) * nh + size_t(nh) * no;
  if (wb.size() != want * 4) return Fail(std::string(argv[3]) + " does not hold a 40-250-" + std::to_string(no) + " net");

  auto *net = static_cast<NnC *>(XMALLOC(sizeof(NnC)));
  memset(net, 0, sizeof *net);
  net->sizes[0] = uint16_t(ni);
  net->sizes[1] = uint16_t(nh);
  net->sizes[2] = uint16_t(no);
  net->nweights = uint32_t(want);
  net->weights = static_cast<float *>(XMALLOC(want * 4));
  memcpy(net->weights, wb.data(), want * 4);  // little-endian floats, as this machine's

  // Units: outputs, extras, then the maxima.
  const int b = no, p = int(phones.size());
  Pool ppool, upool;
  std::vector<uint32_t> unames;
  for (const std::string &u : unitNames) unames.push_back(upool.Add(u));
  std::map<std::string, uint16_t> extra;
  for (const char *e : {".garbage", ".any", ".nota"}) {
    extra[e] = uint16_t(unames.size());
    unames.push_back(upool.Add(e));
  }
  std::vector<NnPhone> recs;
  std::map<std::string, int> index;
  for (int i = 0; i < p; ++i) index[phones[i].name] = i;
  for (const Phone &ph : phones) {
    NnPhone r{};
    r.unit = NN_NO_UNIT;
    r.mindur = uint16_t(ph.minMs);
    r.maxdur = uint16_t(ph.maxMs);
    r.name = ppool.Add(ph.name);
    if (extra.count(ph.name)) r.unit = extra[ph.name];
    auto u = parts.find(ph.name);
    if (u != parts.end()) {
      r.unit = u->second[1];
      uint16_t top = uint16_t(unames.size());
      unames.push_back(upool.Add(ph.name + "^"));
      std::vector<uint16_t> left(p + 1, u->second[0]), right(p + 1, u->second[2]);
      left[p] = right[p] = top;
      r.nleft = r.nright = uint16_t(p + 1);
      r.left = Copy(left);
      r.right = Copy(right);
    }
    recs.push_back(r);
  }
  std::vector<NnMap> mrecs;
  for (const Phone &m : maps) {
    if (!index.count(m.target)) return Fail("mapped phone " + m.name + " names no phone");
    mrecs.push_back({ppool.Add(m.name), uint16_t(index[m.target]), uint16_t(m.minMs), uint16_t(m.maxMs)});
  }
  auto *d = static_cast<NnDescript2 *>(XMALLOC(sizeof(NnDescript2)));
  memset(d, 0, sizeof *d);
  d->nphones = uint16_t(p);
  d->phones = Copy(recs);
  d->nmaps = uint16_t(mrecs.size());
  d->maps = Copy(mrecs);
  d->phonePoolLength = uint32_t(ppool.bytes.size());
  d->phonePool = Copy(std::vector<char>(ppool.bytes.begin(), ppool.bytes.end()));
  d->nunits = uint16_t(unames.size());
  d->unitNames = Copy(unames);
  d->unitPoolLength = uint32_t(upool.bytes.size());
  d->unitPool = Copy(std::vector<char>(upool.bytes.begin(), upool.bytes.end()));
  d->copies = nullptr;
  d->firstCopy = uint16_t(b);
  d->nextras = 3;
  d->spared = parts.count(".pau") ? parts[".pau"][1] : 0;
  if (const char *why = NnDescript2_Check(d)) return Fail(std::string("the descriptor is malformed: ") + why);
  if (const char *why = NnC_Check(net)) return Fail(std::string("the net is malformed: ") + why);

  GS_Result *r = GS_NewResult();
  Cntr *nt = nullptr, *dt = nullptr;
  bool ok = Cntr_FindDecl(r, &kNnCDecl, &nt) == 0 && Cntr_FindDecl(r, &kNnDescript2Decl, &dt) == 0;
  ObjEntry *ne = ok ? Cntr_NewObject(r, nt, net) : nullptr;
  ObjEntry *de = ok ? Cntr_NewObject(r, dt, d) : nullptr;
  std::string part = std::string(argv[4]) + ".part";
  remove(part.c_str());
  ObFile *f = ne && de ? ObFile_Open(r, part.c_str(), 1) : nullptr;
  ok = f && ObFile_Write(r, f, "__nnet__", ne) == 0 && ObFile_Write(r, f, "__names__", de) == 0;
  if (f && ObFile_Close(r, f) != 0) ok = false;
  if (ok && rename(part.c_str(), argv[4]) != 0) ok = false;
  if (!ok) {
    remove(part.c_str());
    Fail(std::string("cannot write ") + argv[4] + ": " + GS_GetResult(r));
  }
  if (ne) Cntr_FreeObject(r, ne);
  if (de) Cntr_FreeObject(r, de);
  GS_FreeResult(r);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // The container layer as the build made it: its definition files only.
  Tcl_FindExecutable(argv[0]);
  setenv("MARVISH_EXEC_PREFIX", "/nonexistent-prefix", 1);
  unsetenv("MARVISH_CONTAINER_PATH");
  GS_Result *r = GS_NewResult();
  bool set = Cntr_MachineSetup(r) == 0;
  GS_FreeResult(r);
  if (!set) return Fail("no container machine"), 1;
  Cntr_SetPath(CNTR_GENERATED, 0);
  return Run(argc, argv) ? 0 : 1;
}
