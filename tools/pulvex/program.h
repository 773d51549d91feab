// The pulvex program: options, coding or reading a stream, outputs, exit status.
#pragma once

namespace qzw {

/// The chip family a pulvex build codes for.
enum class Family {
  kFirst,   ///< ".mca" sources of ".db1" rows
  kSecond,  ///< GNU-style ".s" sources of ".word" rows and ".qzb" files, the builder's "tolvar" tool
};

/// Runs pulvex with the process arguments; returns the exit status.
int PulvexMain(int argc, char** argv, Family family = Family::kFirst);

}  // namespace qzw
