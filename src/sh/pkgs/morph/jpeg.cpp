// JPEG texture maps: decoding through a source manager of our own that
// reads the engine's file layer (archive members included) or bytes, and
// writing baseline RGB files for the export.
#include <csetjmp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "morphpkg.h"
#include "xmalloc.h"
#include "zfile.h"

namespace morphpkg {

namespace {

constexpr size_t kBufferSize = 4096;

/// Where the compressed bytes come from: a file of the engine's layer, or memory.
struct Source {
  jpeg_source_mgr pub;
  Z_File *file = nullptr;
  const unsigned char *data = nullptr;
  size_t size = 0, used = 0;
  bool started = false;
  bool dry = false;  ///< a fill found no more data: every later one inserts the same end marker
  JOCTET buffer[kBufferSize];
};

/// The error manager: messages collected as the command's, fatal errors jump out.
struct Errors {
  jpeg_error_mgr pub;
  jmp_buf exit;
  std::string *messages;
};

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<Source *>(cinfo->src)->started = true; }

// Like the library's file source: at the end of the data a warning and an inserted end marker.
boolean FillInput(j_decompress_ptr cinfo) {
  Source *s = reinterpret_cast<Source *>(cinfo->src);
  size_t n = 0;
  if (s->file) {
    n = Z_fread(s->buffer, 1, kBufferSize, s->file);
  } else {
    n = std::min(kBufferSize, s->size - s->used);
    memcpy(s->buffer, s->data + s->used, n);
  }
  if (n == 0) {
    if (s->used == 0) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    s->dry = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    s->used += n;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  Source *s = reinterpret_cast<Source *>(cinfo->src);
  if (count <= 0) return;
  while (count > static_cast<long>(s->pub.bytes_in_buffer)) {
    count -= static_cast<long>(s->pub.bytes_in_buffer);
    FillInput(cinfo);
    // Past the end each fill gives the same two bytes and counts one more warning (shown only
    // at trace level 3): a marker claiming 64 KB after the end took 32,000 fills.
    if (s->dry && cinfo->err->trace_level < 3 && count > 2) {
      const long fills = (count - 1) / 2;
      count -= 2 * fills;
      cinfo->err->num_warnings += fills;
    }
  }
  s->pub.next_input_byte += count;
  s->pub.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

void OutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  Errors *e = reinterpret_cast<Errors *>(cinfo->err);
  *e->messages += std::string("JPEG Error: \"") + text + "\"";
}

void ErrorExit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  longjmp(reinterpret_cast<Errors *>(cinfo->err)->exit, 1);
}

jpeg_error_mgr *UseErrors(Errors *err, std::string *messages) {
  err->messages = messages;
  jpeg_std_error(&err->pub);
  err->pub.output_message = OutputMessage;
  err->pub.error_exit = ErrorExit;
  return &err->pub;
}

bool Decode(Source *src, MorphTexture *tex, const char *label, std::string *error) {
  jpeg_decompress_struct cinfo;
  Errors err;
  std::string messages;
  cinfo.err = UseErrors(&err, &messages);
  // Set after setjmp and freed after a longjmp: volatile, or the jump may bring back null.
  unsigned char *volatile pixels = nullptr;
  if (setjmp(err.exit)) {
    jpeg_destroy_decompress(&cinfo);
    XFREE(pixels);
    *error += messages;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  src->pub.init_source = InitSource;
  src->pub.fill_input_buffer = FillInput;
  src->pub.skip_input_data = SkipInput;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermSource;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  cinfo.src = &src->pub;
  jpeg_read_header(&cinfo, TRUE);
  // The library writes the texture's bytes itself (grey copied to R, G and B, alpha opaque): a
  // copy loop of ours over rows the data never filled made a few bytes cost seconds. CMYK still
  // fails in the library's words.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(&cinfo);
  uint64_t bytes = uint64_t{cinfo.output_width} * cinfo.output_height * 4;
  // No GL takes a texture wider or higher than this; a few bytes claiming more would
  // cost gigabytes and many seconds of grey rows before drawing refused it.
  constexpr JDIMENSION kMaxSide = 16384;
  if (bytes > INT32_MAX || cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_width > kMaxSide ||
      cinfo.output_height > kMaxSide) {
    jpeg_destroy_decompress(&cinfo);
    *error += std::string("Error reading texturemap: \"") + label + "\": image too large";
    return false;
  }
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  pixels = static_cast<unsigned char *>(XMALLOC(static_cast<size_t>(bytes)));
  for (int y = 0; y < h; ++y) {
    JSAMPROW rows[1] = {pixels + static_cast<size_t>(y) * w * 4};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      XFREE(pixels);
      *error += messages + "Error during jpeg decoding?";
      return false;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  tex->glName = -1;
  tex->width = w;
  tex->height = h;
  tex->byteCount = static_cast<int32_t>(bytes);
  tex->pixels = pixels;
  return true;
}

}  // namespace

bool DecodeJpeg(const unsigned char *data, size_t size, MorphTexture *texture, std::string *error) {
  Source *src = new Source();
  src->data = data;
  src->size = size;
  bool ok = Decode(src, texture, "(bytes)", error);
  delete src;
  return ok;
}

bool ReadJpegTexture(const char *path, MorphTexture *texture, std::string *error) {
  Z_File *f = Z_fopen(path, "rb");
  if (!f) {
    *error += std::string("Error reading texturemap: \"") + path + "\": " + strerror(errno);
    return false;
  }
  Source *src = new Source();
  src->file = f;
  bool ok = Decode(src, texture, path, error);
  delete src;
  Z_fclose(f);
  return ok;
}

bool WriteJpeg(const char *path, const unsigned char *rgb, int width, int height, int quality, std::string *error) {
  std::string partial = std::string(path) + ".part";
  FILE *out = fopen(partial.c_str(), "wb");
  if (!out) {
    *error = std::string("Could not open texture file \"") + path + "\"";
    return false;
  }
  jpeg_compress_struct cinfo;
  Errors err;
  std::string messages;
  cinfo.err = UseErrors(&err, &messages);
  if (setjmp(err.exit)) {
    jpeg_destroy_compress(&cinfo);
    fclose(out);
    remove(partial.c_str());
    *error = "Error during jpeg encoding?";
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int y = 0; y < height; ++y) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE *>(rgb + static_cast<size_t>(y) * width * 3)};
    if (jpeg_write_scanlines(&cinfo, rows, 1) != 1) longjmp(err.exit, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  bool ok = fclose(out) == 0 && rename(partial.c_str(), path) == 0;
  if (!ok) {
    remove(partial.c_str());
    *error = "Error during jpeg encoding?";
  }
  return ok;
}

}  // namespace morphpkg
