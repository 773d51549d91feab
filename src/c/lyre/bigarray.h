/*
 * bigarray.h --
 *
 *	Storage for the 2-D view's arrays of many megabytes (the data's copy,
 *	the peak table). Such an array is mapped on its own and asks for huge
 *	pages, so that filling it takes a page fault per 2 MiB instead of one
 *	per 4 KiB, and freeing it unmaps a few hundred pages instead of tens of
 *	thousands: for a ten-minute spectrogram both were most of the time the
 *	data took to show. Elements are left unset (mapped pages read zero).
 */
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace lyre {

struct BigFree {
  size_t mapped = 0;  ///< bytes mapped; 0 for a small array from the heap
  void operator()(void *p) const;
};

template <class T>
using BigArray = std::unique_ptr<T[], BigFree>;

/// Room for n bytes (at least one); throws std::bad_alloc.
void *BigAlloc(size_t bytes, BigFree *how);

/// Room for n elements of a trivial type; throws std::bad_alloc.
template <class T>
BigArray<T> NewBig(size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  BigFree how;
  T *p = static_cast<T *>(BigAlloc(n * sizeof(T), &how));
  return BigArray<T>(p, how);
}

/// Makes *a room for n elements: the same storage when it is mapped and n fills more than
/// half of it (its elements then hold what they held), else new storage.
template <class T>
void RenewBig(BigArray<T> *a, size_t n) {
  size_t have = a->get_deleter().mapped / sizeof(T);
  if (*a && have > 0 && n <= have && n > have / 2) return;
  a->reset();
  *a = NewBig<T>(n);
}

}  // namespace lyre
