#include "card_renderer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "card_picture_file.h"

namespace lumbra::carvix {
namespace {

// Drawing works in points (1/72 inch); the layout's twips are 20 to the point.
constexpr double kTwipsPerPoint = 20.0;
constexpr const char* kFontFamily = "DejaVu Sans";

struct ContextRelease {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Context = std::unique_ptr<cairo_t, ContextRelease>;
struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct FontRelease {
  void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

struct Box {
  double x, y, width, height;
};

Box PointsBox(const Rect& rect) {
  const double left = std::min(rect.left, rect.right);
  const double top = std::min(rect.top, rect.bottom);
  return Box{left / kTwipsPerPoint, top / kTwipsPerPoint,
             std::abs(rect.right - rect.left) / kTwipsPerPoint, std::abs(rect.bottom - rect.top) / kTwipsPerPoint};
}

// Each rendering has a font map of its own, released when it is done: the process-wide default
// map keeps its font caches until the process ends.
using FontMap = std::unique_ptr<PangoFontMap, ObjectRelease>;

// Sets the text left-aligned and centred vertically, shrinking the font until every line fits:
// a text is never cut.
void DrawText(cairo_t* cr, PangoFontMap* fonts, const std::string& text, double points, const Box& box) {
  if (text.empty() || box.width <= 0 || box.height <= 0) return;
  std::unique_ptr<PangoContext, ObjectRelease> owned_context(pango_font_map_create_context(fonts));
  PangoContext* context = owned_context.get();
  pango_cairo_update_context(cr, context);
  std::unique_ptr<PangoLayout, ObjectRelease> layout(pango_layout_new(context));
  pango_cairo_context_set_resolution(context, 72.0);  // one font point per user unit
  std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(
      cairo_font_options_create(), &cairo_font_options_destroy);
  // Unhinted metrics: the same text measures the same in a preview and in the PDF.
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options.get());
  pango_layout_context_changed(layout.get());
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));

  std::unique_ptr<PangoFontDescription, FontRelease> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), kFontFamily);
  double size = points;
  PangoRectangle extent{};
  for (int attempt = 0; attempt < 16; ++attempt) {
    pango_font_description_set_size(font.get(), std::max(1, static_cast<int>(size * PANGO_SCALE)));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_get_extents(layout.get(), nullptr, &extent);
    const double width = static_cast<double>(extent.width) / PANGO_SCALE;
    const double height = static_cast<double>(extent.height) / PANGO_SCALE;
    if (width <= box.width && height <= box.height) break;
    size *= std::min(box.width / std::max(width, 1e-9), box.height / std::max(height, 1e-9)) * 0.98;
  }
  const double height = static_cast<double>(extent.height) / PANGO_SCALE;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, box.x - static_cast<double>(extent.x) / PANGO_SCALE,
                box.y + std::max(0.0, (box.height - height) / 2) - static_cast<double>(extent.y) / PANGO_SCALE);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

// Fits the picture into the box with its aspect ratio kept, centred. A picture that cannot be
// read leaves the box empty.
void DrawPicture(cairo_t* cr, const std::optional<std::string>& bytes, const Box& box) {
  if (!bytes || box.width <= 0 || box.height <= 0) return;
  std::string problem;
  const Surface picture = LoadPicture(*bytes, problem);
  if (!picture) return;
  const double width = cairo_image_surface_get_width(picture.get());
  const double height = cairo_image_surface_get_height(picture.get());
  const double scale = std::min(box.width / width, box.height / height);
  cairo_save(cr);
  cairo_translate(cr, box.x + (box.width - width * scale) / 2, box.y + (box.height - height * scale) / 2);
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, picture.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
}

std::string PartsText(const CardObject& object, const CardValues& values) {
  const auto filled = values.parts.find(object.id);
  if (filled == values.parts.end()) return {};
  std::vector<std::string> lines;
  for (const ObjectPart& part : object.parts) {
    const auto value = filled->second.find(part.id);
    if (value != filled->second.end() && !value->second.empty()) lines.push_back(value->second);
  }
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

void DrawSide(cairo_t* cr, PangoFontMap* fonts, const RenderInput& input, int side) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  for (const CardObject& object : input.design.objects) {
    if (object.side != side) continue;
    const Box box = PointsBox(object.rect);
    if (IsTextKind(object.type)) {
      const auto value = input.values.texts.find(object.id);
      DrawText(cr, fonts, value != input.values.texts.end() ? value->second : object.text, object.font_points, box);
    } else if (IsImageKind(object.type)) {
      const auto value = input.values.images.find(object.id);
      if (value != input.values.images.end()) DrawPicture(cr, value->second, box);
    } else if (object.type == kMultiPartField) {
      DrawText(cr, fonts, PartsText(object, input.values), object.font_points, box);
    } else if (object.type == kFixedBitmap && !object.bitmap.empty() && input.bitmaps) {
      DrawPicture(cr, input.bitmaps(object.bitmap), box);
    }
  }
}

[[noreturn]] void Fail(const std::filesystem::path& path, cairo_status_t status) {
  throw RenderError("cannot write " + path.string() + ": " + cairo_status_to_string(status));
}

}  // namespace

void RenderSidePng(const RenderInput& input, int side, const std::filesystem::path& png, double dpi) {
  const double scale = dpi / 72.0;
  const int width = std::max(1, static_cast<int>(input.design.width / kTwipsPerPoint * scale + 0.5));
  const int height = std::max(1, static_cast<int>(input.design.height / kTwipsPerPoint * scale + 0.5));
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) Fail(png, cairo_surface_status(surface.get()));
  {
    const Context cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), scale, scale);
    const FontMap fonts(pango_cairo_font_map_new());
    DrawSide(cr.get(), fonts.get(), input, side);
  }
  const cairo_status_t status = cairo_surface_write_to_png(surface.get(), png.c_str());
  if (status != CAIRO_STATUS_SUCCESS) Fail(png, status);
}

void RenderCardPdf(const RenderInput& input, const std::filesystem::path& pdf) {
  const Surface surface(cairo_pdf_surface_create(pdf.c_str(), input.design.width / kTwipsPerPoint,
                                                 input.design.height / kTwipsPerPoint));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) Fail(pdf, cairo_surface_status(surface.get()));
  {
    const Context cr(cairo_create(surface.get()));
    const FontMap fonts(pango_cairo_font_map_new());
    DrawSide(cr.get(), fonts.get(), input, 0);
    if (input.design.back) {
      cairo_show_page(cr.get());
      DrawSide(cr.get(), fonts.get(), input, 1);
    }
  }
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) Fail(pdf, cairo_surface_status(surface.get()));
}

std::optional<std::string> ImageProblem(std::string_view bytes) {
  std::string problem;
  if (LoadPicture(bytes, problem)) return std::nullopt;
  return problem;
}

}  // namespace lumbra::carvix
