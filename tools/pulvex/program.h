// The pulvex program: options, coding or reading a stream, outputs, exit status.
#pragma once

namespace qzw {

/// Runs pulvex with the process arguments; returns the exit status.
int PulvexMain(int argc, char** argv);

}  // namespace qzw
