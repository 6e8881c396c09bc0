/*
 * Draws the icon with Cairo and converts pixels between two layouts: Cairo's premultiplied 32-bit
 * words and the plain RGBA bytes of an Image. tray_icon draws on a surface and divides alpha out
 * of each pixel; png multiplies it back in on a new surface and has Cairo encode that. The
 * functions share no state, and both destroy their surface on the error returns too.
 */
#include "platform/icon.h"

#include <cairo.h>

#include <cmath>
#include <string>

#include "platform/log.h"

namespace tessary::platform::icon {

namespace {

constexpr double kUnits = 24.0;  // the drawing's own grid

void draw_mark(cairo_t* cr, int size) {
  // From here on coordinates are in grid units: at size 48 one unit is 2 pixels.
  cairo_scale(cr, size / kUnits, size / kUnits);
  // The hexagon, pointy side up, as in the logo.
  constexpr double kPi = 3.14159265358979323846;
  // y grows downwards, so the first angle, -90 degrees, is the top corner at (12, 1); the fourth,
  // at 90 degrees, is the bottom one at (12, 23).
  for (int corner = 0; corner < 6; ++corner) {
    double angle = kPi / 180.0 * (60.0 * corner - 90.0);
    double x = 12.0 + 11.0 * std::cos(angle);
    double y = 12.0 + 11.0 * std::sin(angle);
    if (corner == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0xc4 / 255.0, 0xa7 / 255.0, 0x5e / 255.0);
  cairo_fill(cr);
  // The "T", in the screens' dark ground.
  cairo_rectangle(cr, 6.5, 6.5, 11.0, 3.0);
  // The stem overlaps the bar between y 6.5 and 9.5; both rectangles run the same way round, so
  // the one fill covers the overlap as well.
  cairo_rectangle(cr, 10.5, 6.5, 3.0, 11.5);
  cairo_set_source_rgb(cr, 0x1b / 255.0, 0x1a / 255.0, 0x17 / 255.0);
  cairo_fill(cr);
}

void warn(int size, const std::string& cause) {
  log::warn(kLogTarget, "the program's icon at {}px could not be loaded: {}", size, cause);
}

// Cairo keeps premultiplied pixels in native-endian 32-bit words.
cairo_surface_t* surface_of(const Image& image) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.size, image.size);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.size; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < image.size; ++x) {
      const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.size + x) * 4];
      std::uint32_t a = p[3];
      // Adding 127 rounds to the nearest: 200 at alpha 128 gives 25727 / 255 = 100, and at alpha
      // 255 a value stays as it is.
      auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = a << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

int size_for_scale(int scale_factor) { return scale_factor <= 0 ? 0 : kTrayIconPoints * scale_factor; }

std::optional<Image> tray_icon(int size) {
  if (size <= 0) {
    warn(size, "there is nothing to draw at that size");
    return std::nullopt;
  }
  if (size > kLargestIcon) {
    warn(size, "that size is larger than any tray shows");
    return std::nullopt;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  // Cairo objects keep their first error and ignore later drawing, so the one status read after
  // draw_mark also covers a surface that could not be created.
  cairo_t* cr = cairo_create(surface);
  draw_mark(cr, size);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    warn(size, cairo_status_to_string(status));
    return std::nullopt;
  }
  cairo_surface_flush(surface);
  Image image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x) {
      std::uint32_t pixel = row[x];
      std::uint32_t a = pixel >> 24;
      auto unpre = [a](std::uint32_t c) -> std::uint8_t {
        // Alpha 0 would divide by zero. Otherwise 100 at alpha 128 gives (25500 + 64) / 128 = 199,
        // so a 200 that went through surface_of can come back one lower.
        return a == 0 ? 0 : static_cast<std::uint8_t>((c * 255 + a / 2) / a);
      };
      std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = unpre(pixel >> 16 & 0xff);
      p[1] = unpre(pixel >> 8 & 0xff);
      p[2] = unpre(pixel & 0xff);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

IoResult<std::vector<std::uint8_t>> png(const Image& image) {
  // surface_of indexes the pixels unchecked, so a vector of the wrong length has to stop here.
  if (image.size <= 0 || image.rgba.size() != static_cast<std::size_t>(image.size) * image.size * 4)
    return fail(IoError::invalid_input("the image's pixels do not match its size"));
  cairo_surface_t* surface = surface_of(image);
  std::vector<std::uint8_t> bytes;
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
          // Cairo may hand over the encoded bytes in several pieces, in order.
          auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
          out->insert(out->end(), data, data + length);
          return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    return fail(IoError{IoErrorKind::Other,
                        std::string("the icon could not be encoded: ") + cairo_status_to_string(status),
                        {}});
  return bytes;
}

}  // namespace tessary::platform::icon
