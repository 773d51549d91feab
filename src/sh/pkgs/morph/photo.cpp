// The methods that read and fill Tk photo images: bgimage, getbgimage and gettexture.
#include <tk.h>

#include <cstring>
#include <string>

#include "cmds.h"
#include "morph_core.h"
#include "morphpkg.h"
#include "xmalloc.h"

namespace morphpkg {

namespace {

// The photo of that name; none (and no message) where Tk is not loaded or there is no such photo.
Tk_PhotoHandle Photo(Tcl_Interp *interp, const char *name) {
  // Tk may be absent from this interpreter, so it is looked for before any Tk call. The failed
  // lookup leaves its own message in the result, which is cleared for the caller to word its own.
  if (!Tcl_PkgPresent(interp, "Tk", nullptr, 0)) {
    Tcl_ResetResult(interp);
    return nullptr;
  }
  return Tk_FindPhoto(interp, name);
}

// Smallest power of two not below v: 5 gives 8, 8 stays 8, and 0 gives 1. Doubling would overflow
// for v above 2^30; the caller limits the sides to 32768.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p *= 2;
  return p;
}

// Fills the photo with RGBA pixels of width x height (rows `stride` pixels apart).
int Fill(Tcl_Interp *interp, Tk_PhotoHandle photo, const unsigned char *pixels, int width, int height, int stride) {
  // The size is set first, so an empty source still resizes the photo before the early return
  // below.
  if (Tk_PhotoSetSize(interp, photo, width, height) != TCL_OK) return TCL_ERROR;
  if (width <= 0 || height <= 0 || !pixels) return TCL_OK;
  Tk_PhotoImageBlock block;
  block.pixelPtr = const_cast<unsigned char *>(pixels);
  block.width = width;
  block.height = height;
  // Tk counts the pitch in bytes, while stride is in pixels of four bytes.
  block.pitch = stride * 4;
  block.pixelSize = 4;
  block.offset[0] = 0, block.offset[1] = 1, block.offset[2] = 2, block.offset[3] = 3;
  // SET replaces the old pixels with their alpha; overlaying would let the former picture show
  // through transparent ones.
  return Tk_PhotoPutBlock(interp, photo, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET);
}

void ReleaseBackground(MorphScene *s) {
  XFREE(s->bgPixels);
  s->bgPixels = nullptr;
  s->bgByteCount = s->bgWidth = s->bgHeight = 0;
  s->bgGlName = 0;
  s->bgList = -1;
}

}  // namespace

int BgImageMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  float scale = 1, aspect = -1, tile = 1;
  const char *scene, *image = nullptr;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, " -scale %f -aspect %f -tile %f scene %s image ?s", &scale, &aspect,
                     &tile, &scene, &image) != TCL_OK)
    return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  Tk_PhotoHandle photo = nullptr;
  if (image && !(photo = Photo(interp, image))) return Error(interp, std::string("Image \"") + image + "\" not found.");
  Tk_PhotoImageBlock block;
  if (photo) {
    Tk_PhotoGetImage(photo, &block);
    // The buffer is sized for the next powers of two: its byte count must stay in 32 bits.
    if (block.width > 32768 || block.height > 32768) return Error(interp, std::string("Image \"") + image + "\" is too large.");
  }
  // The old background goes only after the scene, the photo and its size have passed, so a failing
  // call leaves it in place. Without an image the method ends after this release, which is how a
  // background is removed.
  ReleaseBackground(s);
  s->stateChanged = 1;
  if (!photo) {
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  const int w = block.width, h = block.height;
  // Zero or a negative aspect, such as the default -1, means the image's own height over width:
  // 400 x 200 gives 0.5, and with scale 1 bgScaleAspect becomes 2. A zero width must not reach the
  // division.
  if (aspect <= 0) aspect = w > 0 ? static_cast<float>(h) / w : 1.0f;
  // Room for the rounded-up size: 300 x 200 takes 512 x 256 x 4 = 524288 bytes. The rows are still
  // stored tightly at the image's own width, so the tail stays zero.
  const size_t bytes = static_cast<size_t>(NextPowerOfTwo(w)) * NextPowerOfTwo(h) * 4;
  s->bgPixels = Morph_Zeroed<unsigned char>(bytes);
  // Photos of fewer than four bytes per pixel, or whose alpha offset repeats the red one, carry no
  // alpha and are stored as opaque.
  const bool alpha = block.pixelSize >= 4 && block.offset[3] != block.offset[0];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The photo's rows may be padded and its channels in another order, so pitch, pixelSize and
      // offset are used instead of assuming RGBA.
      const unsigned char *in = block.pixelPtr + static_cast<size_t>(y) * block.pitch + static_cast<size_t>(x) * block.pixelSize;
      unsigned char *out = s->bgPixels + (static_cast<size_t>(y) * w + x) * 4;
      for (int c = 0; c < 3; ++c) out[c] = in[block.offset[c]];
      out[3] = alpha ? in[block.offset[3]] : 255;
    }
  s->bgWidth = w;
  s->bgHeight = h;
  s->bgByteCount = static_cast<int32_t>(bytes);
  s->bgScaleAspect = scale / aspect;
  s->bgScale = scale;
  s->bgTile = tile;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(image, -1));
  return TCL_OK;
}

int GetBgImageMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *scene, *target;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "scene %s targetimg %s", &scene, &target) != TCL_OK)
    return TCL_ERROR;
  MorphScene *s = GetScene(interp, scene);
  if (!s) return TCL_ERROR;
  Tk_PhotoHandle photo = Photo(interp, target);
  if (!photo) return TCL_ERROR;
  // The count may exceed width x height x 4 because bgimage allocates rounded-up sides, hence a
  // lower bound and not equality.
  bool ok = s->bgByteCount >= int64_t{s->bgWidth} * s->bgHeight * 4;  // a record from outside may lie
  if (Fill(interp, photo, ok ? s->bgPixels : nullptr, s->bgWidth, s->bgHeight, s->bgWidth) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int GetTextureMethod(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  const char *name, *target;
  int index;
  if (Cmds_ParseArgs(interp, 2, objc - 2, objv + 2, "object %s texture %i targetimg %s", &name, &index, &target) != TCL_OK)
    return TCL_ERROR;
  MorphObject *o = GetObject(interp, name);
  if (!o) return TCL_ERROR;
  if (index < 0 || index >= o->textureCount) return Error(interp, "texture index out of range");
  Tk_PhotoHandle photo = Photo(interp, target);
  if (!photo) return TCL_ERROR;
  const MorphTexture &t = o->textures[index];
  // Textures must match their byte count exactly, computed in 64 bits so that large sides do not
  // wrap. On a mismatch the photo becomes 0 x 0 and no pixel is read.
  bool ok = t.width >= 0 && t.height >= 0 && int64_t{t.byteCount} == int64_t{t.width} * t.height * 4;
  if (Fill(interp, photo, ok ? t.pixels : nullptr, ok ? t.width : 0, ok ? t.height : 0, t.width) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace morphpkg
