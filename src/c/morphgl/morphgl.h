// The face's GL state steps, on whatever GL context is current. Plain GL and
// GLU calls: this library does not link libGL (the program or test links the
// GL it draws with). Functions return false with the whole message in *err.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morph.h"

namespace morphgl {

/// The initial GL state of a face's context.
bool Setup(std::string *err);
/// Model-view := look from cam at the point dir, up (0, 1, 0).
bool Viewpoint(const float cam[3], const float dir[3], std::string *err);
/// Projection := perspective (fov in degrees) or the box (-fov, fov, -aspect, aspect, near, far).
bool Perspective(bool orthographic, float fov, float aspect, float znear, float zfar, std::string *err);
bool Shape(int x, int y, int w, int h, std::string *err);
/// Vendor, renderer and version; empty strings without a current context.
void Vendor(std::string out[3]);
/// Swaps the current GLX drawable's buffers, or finishes drawing without GLX.
void SwapBuffers();
/// False with "In <step> OpenGL Error: <text>" when GL holds an error.
bool CheckStep(const char *step, std::string *err);
/// False with "OpenGL Error: <text>" when GL holds an error.
bool CheckError(std::string *err);

/*
 * How early a frame flushes: at its end only, also after its first draw (the
 * rasteriser fills that draw while the rest is prepared), or also after its
 * clear (it clears while the first draw is prepared). Early flushes pay where
 * the rasteriser has a processor of its own and cost where more hand-overs a
 * frame are dear (a software rasteriser with many threads on a busy machine),
 * so the ways take turns now and then, in blocks of kBlock frames over kTrial
 * frames, and the one whose frames took the lowest median is kept for kKeep
 * frames.
 */
class EarlyFlush {
 public:
  enum Way { kAtEnd, kAfterFirstDraw, kAfterClear, kWays };
  static constexpr int kBlock = 8, kTrial = 4 * kBlock * kWays, kKeep = 1024;
  /// The coming frame's way.
  Way Now() const { return trial_ ? static_cast<Way>(frame_ / kBlock % kWays) : kept_; }
  /// The coming frame took this long, in any unit.
  void Took(double time);

 private:
  bool trial_ = true;
  Way kept_ = kAtEnd;
  int frame_ = 0;
  std::vector<double> times_[kWays];
};
/// The chooser of the calling thread's frames.
EarlyFlush &FrameFlush();

/// An object of a scene with the name the scene lists it under.
struct ShowItem {
  std::string name;
  MorphObject *object;
};
/// Deletes the object's textures and display lists in the current context.
void ReleaseObject(MorphObject *o);
/// Clears, flushes and swaps: the show of no scene.
bool ShowEmpty(std::string *err);
/*
 * Draws the scene's frame at the time and presents it. The objects must be
 * prepared. *notes collects the texture maps that were disabled (the show
 * still succeeds); on failure *err holds the message.
 */
bool Show(MorphScene *scene, const std::vector<MorphLight *> &lights, const std::vector<ShowItem> &items,
          int32_t time, std::string *notes, std::string *err);

}  // namespace morphgl
