// Container declarations of the array records.
#include <cstddef>

#include "vec.h"

namespace {
// Describes the three array records to the container layer from one template, so they share a
// field list and differ only in the code for the data pointer and the element size (4, 8 and 4
// bytes).
template <typename T, int kBlock, int kElement>
struct Fields {
  static constexpr Cntr_FieldDecl kList[] = {
      {CNTR_INT, offsetof(T, ndims), 1, 0, 0, nullptr},
      {CNTR_INTP, offsetof(T, dims), 0, 0, 0, nullptr},
      {CNTR_INT, offsetof(T, count), 1, 0, 0, nullptr},
      {kBlock, offsetof(T, data), 2, 0, 0, nullptr},
      {CNTR_NDIM, offsetof(T, rows), 1, 3, kElement, nullptr},
  };
};
}  // namespace

// The 5 is the length of kList and must change with it, here and in both declarations below.
extern "C" const Cntr_Decl kArrayFDecl = {"arrayF", "vec.h", sizeof(ArrayF), 5, Fields<ArrayF, CNTR_FLOATP, 4>::kList, 0};
extern "C" const Cntr_Decl kArrayDDecl = {"arrayD", "vec.h", sizeof(ArrayD), 5, Fields<ArrayD, CNTR_DOUBLEP, 8>::kList, 0};
extern "C" const Cntr_Decl kArrayIDecl = {"arrayI", "vec.h", sizeof(ArrayI), 5, Fields<ArrayI, CNTR_INTP, 4>::kList, 0};
CNTR_REGISTER_DECL(kArrayFDecl)
CNTR_REGISTER_DECL(kArrayDDecl)
CNTR_REGISTER_DECL(kArrayIDecl)
