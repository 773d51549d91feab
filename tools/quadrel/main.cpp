/*
 * Passes the command line to QuadrelMain and returns its exit status.
 */
#include "program.h"

int main(int argc, char** argv) { return qz::QuadrelMain(argc, argv); }
