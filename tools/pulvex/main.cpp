/*
 * Runs pulvex for the first chip family, PulvexMain's default.
 */
#include "program.h"

int main(int argc, char** argv) { return qzw::PulvexMain(argc, argv); }
