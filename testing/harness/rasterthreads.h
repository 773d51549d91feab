#pragma once
// Included by the tests that draw through the software GL driver: it then draws on the
// calling thread, because its own threads still alive at exit can crash the leak checker's
// tracer. Pixels do not depend on the thread count. Set in the code, since a test's
// environment property is cut at its first ';'.
#include <cstdlib>

namespace th {
[[maybe_unused]] static const int kRasteriserOnCallingThread = setenv("LP_NUM_THREADS", "0", 0);
}
