// The unit vector the searches read, completed from the net outputs by the
// output-names descriptor: copies, extras, fill, then the context maxima.
#include "nn.h"

namespace {

template <typename T>
void Expand(T *v, const NnDescript2 *d, const uint8_t *mask, const T *extras, T floor) {
  int b = d->firstCopy, c = d->ncopies, e = d->nextras, u = d->nunits, p = d->nphones;
  for (int i = 0; i < c; ++i)
    if (!mask || mask[b + i]) v[b + i] = v[d->copies[i]];
  for (int j = 0; j < e; ++j) v[b + c + j] = extras ? extras[j] : floor;
  for (int i = b + c + e; i < u; ++i) v[i] = floor;
  for (int ph = 0; ph < p; ++ph) {
    const NnPhone &phone = d->phones[ph];
    for (int side = 0; side < 2; ++side) {
      const uint16_t *list = side ? phone.right : phone.left;
      int len = side ? phone.nright : phone.nleft;
      if (len <= p) continue;
      // A target outside the vector (0xFFFF, "no unit") has nowhere to go.
      int t = list[p];
      if (t >= u || (mask && !mask[t])) continue;
      for (int j = 0; j < p; ++j)
        if (list[j] < u && v[list[j]] > v[t]) v[t] = v[list[j]];
    }
  }
}

}  // namespace

extern "C" {

void Nn_ExpandOutputs(float *v, const NnDescript2 *d, const uint8_t *mask, const float *extras, float floor) {
  Expand(v, d, mask, extras, floor);
}
void Inn_ExpandOutputs(int16_t *v, const NnDescript2 *d, const uint8_t *mask, const int16_t *extras,
                       int16_t floor) {
  Expand(v, d, mask, extras, floor);
}
void Cnn_ExpandOutputs(int16_t *v, const NnDescript2 *d, const uint8_t *mask, const int16_t *extras,
                       int16_t floor) {
  Expand(v, d, mask, extras, floor);
}

}  // extern "C"
