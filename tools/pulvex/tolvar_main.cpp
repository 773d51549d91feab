// The second chip family's pulvex, kept in the builder's "tolvar" tool folder.
#include "program.h"

int main(int argc, char** argv) { return qzw::PulvexMain(argc, argv, qzw::Family::kSecond); }
