// The face loaded from $model as the lip-sync application loads it (the
// script shared with the demo and the benchmark), for the drawing and record tests.
#pragma once

#include <string>

inline const std::string kLoadFace = std::string("source {") + FACE_LOADER + "}";
