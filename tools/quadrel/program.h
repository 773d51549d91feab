// The quadrel program: options, input, coding, outputs, exit status.
#pragma once

namespace qz {

/// Runs quadrel with the process arguments; returns the exit status.
int QuadrelMain(int argc, char** argv);

}  // namespace qz
