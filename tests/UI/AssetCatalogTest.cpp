#include "UI/AssetCatalog.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Pixels.h"
#include "support/TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wexl::testing::Pixels;
using wexl::testing::TemporaryDirectory;
using wexl::testing::writeFile;

std::string svg(const std::string& attributes, const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + body + "</svg>";
}

// 20 × 10: the left half opaque red, the right half green at half opacity.
const std::string kHalves = svg("width=\"20\" height=\"10\"",
                                "<rect width=\"10\" height=\"10\" fill=\"#f00\"/>"
                                "<rect x=\"10\" width=\"10\" height=\"10\" fill=\"#0f0\" fill-opacity=\"0.5\"/>");

TEST(AssetCatalogTest, TheWidgetCatalogShipsBothImagesAsSquares) {
  const auto catalog = ui::AssetCatalog::load(WEXL_WIDGET_ASSETS);
  EXPECT_THAT(catalog.names(), ElementsAre("TailscaleMark", "WexlGlyph"));
  for (const auto& name : catalog.names()) {
    SCOPED_TRACE(name);
    const auto size = catalog.size(name);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, size->height);
    // Drawn at the size the widgets use, a good part of the frame is ink, none is outside it.
    Pixels pixels(44 + 8, 44 + 8);
    cairo_scale(pixels.cr(), 2, 2);
    ASSERT_TRUE(catalog.drawTemplate(pixels.cr(), name, 2, 2, 22, 22, {1, 1, 1, 1}));
    const auto ink = pixels.ink();
    ASSERT_TRUE(ink.has_value());
    EXPECT_GE(ink->left, 4);
    EXPECT_GE(ink->top, 4);
    EXPECT_LE(ink->right, 48);
    EXPECT_LE(ink->bottom, 48);
    EXPECT_GT(pixels.coverage(), 44 * 44 * 0.25);
  }
}

TEST(AssetCatalogTest, AnImagesSizeIsItsWidthAndHeightInPointsElseItsViewBox) {
  struct Case {
    std::string attributes;
    double width, height;
  };
  const std::vector<Case> cases = {
      {"width=\"30\" height=\"15\"", 30, 15},     {"width=\"30px\" height=\"15px\" viewBox=\"0 0 3 1\"", 30, 15},
      {"viewBox=\"0 0 40 10\"", 40, 10},          {"width=\"100%\" height=\"100%\" viewBox=\"5 5 12 24\"", 12, 24},
      {"width=\"1in\" height=\"0.5in\"", 96, 48},  // 96 CSS pixels, so points, to the inch
  };
  TemporaryDirectory dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    writeFile(dir.path() + "/Image" + std::to_string(i) + ".svg", svg(cases[i].attributes));
  }
  const auto catalog = ui::AssetCatalog::load(dir.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].attributes);
    const auto size = catalog.size("Image" + std::to_string(i));
    ASSERT_TRUE(size.has_value());
    EXPECT_DOUBLE_EQ(size->width, cases[i].width);
    EXPECT_DOUBLE_EQ(size->height, cases[i].height);
  }
  EXPECT_FALSE(catalog.size("Image").has_value());
  EXPECT_FALSE(catalog.size("Image0.svg").has_value());
}

TEST(AssetCatalogTest, ATemplateDrawsOnlyInTheGivenColourWithAlphaFromItsShape) {
  TemporaryDirectory dir;
  writeFile(dir.path() + "/Halves.svg", kHalves);
  const auto catalog = ui::AssetCatalog::load(dir.path());
  struct Case {
    ui::RGBA colour;
    int left, right;  // the alpha of each half
  };
  for (const Case& c : {Case{{0.1, 0.2, 0.9, 1}, 255, 128}, Case{{1, 1, 1, 0.5}, 128, 64}}) {
    SCOPED_TRACE(c.colour.a);
    Pixels pixels(60, 40);
    // Drawn at twice its size, 10 points in from the corner.
    ASSERT_TRUE(catalog.drawTemplate(pixels.cr(), "Halves", 10, 10, 40, 20, c.colour));
    for (int y = 0; y < pixels.height(); ++y) {
      for (int x = 0; x < pixels.width(); ++x) {
        const auto p = pixels.at(x, y);
        const bool inside = x >= 10 && x < 50 && y >= 10 && y < 30;
        if (!inside) {
          ASSERT_EQ(p.a, 0) << x << "," << y;
          continue;
        }
        ASSERT_NEAR(p.a, x < 30 ? c.left : c.right, 1) << x << "," << y;
        ASSERT_NEAR(p.r, c.colour.r * 255, 2) << x << "," << y;
        ASSERT_NEAR(p.g, c.colour.g * 255, 2) << x << "," << y;
        ASSERT_NEAR(p.b, c.colour.b * 255, 2) << x << "," << y;
      }
    }
  }
}

TEST(AssetCatalogTest, ATemplateKeepsItsAspectCentredInTheRect) {
  TemporaryDirectory dir;
  writeFile(dir.path() + "/Wide.svg", svg("width=\"20\" height=\"10\"", "<rect width=\"20\" height=\"10\"/>"));
  const auto catalog = ui::AssetCatalog::load(dir.path());
  Pixels pixels(40, 40);
  ASSERT_TRUE(catalog.drawTemplate(pixels.cr(), "Wide", 0, 0, 40, 40, {0, 0, 0, 1}));
  const auto ink = pixels.ink();
  ASSERT_TRUE(ink.has_value());
  EXPECT_EQ(ink->left, 0);
  EXPECT_EQ(ink->right, 40);
  EXPECT_EQ(ink->top, 10);
  EXPECT_EQ(ink->bottom, 30);
}

TEST(AssetCatalogTest, NothingIsDrawnForAnUnknownNameOrARectThatIsNotPositive) {
  TemporaryDirectory dir;
  writeFile(dir.path() + "/Halves.svg", kHalves);
  const auto catalog = ui::AssetCatalog::load(dir.path());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    double x, y, w, h;
  };
  for (const Case& c : std::vector<Case>{{"Missing", 0, 0, 10, 10},
                                         {"halves", 0, 0, 10, 10},
                                         {"Halves", 0, 0, 0, 10},
                                         {"Halves", 0, 0, 10, -1},
                                         {"Halves", nan, 0, 10, 10},
                                         {"Halves", 0, 0, nan, 10},
                                         {"Halves", 0, 0, std::numeric_limits<double>::infinity(), 10}}) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    Pixels pixels(20, 20);
    EXPECT_FALSE(catalog.drawTemplate(pixels.cr(), c.name, c.x, c.y, c.w, c.h, {0, 0, 0, 1}));
    EXPECT_FALSE(pixels.ink().has_value());
  }
  EXPECT_FALSE(catalog.drawTemplate(nullptr, "Halves", 0, 0, 10, 10, {0, 0, 0, 1}));
}

TEST(AssetCatalogTest, DrawingLeavesTheContextAsItWas) {
  TemporaryDirectory dir;
  writeFile(dir.path() + "/Halves.svg", kHalves);
  const auto catalog = ui::AssetCatalog::load(dir.path());
  Pixels pixels(40, 40);
  cairo_t* cr = pixels.cr();
  cairo_set_source_rgba(cr, 0.1, 0.2, 0.3, 0.4);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, 1, 2, 10, 20);
  ASSERT_TRUE(catalog.drawTemplate(cr, "Halves", 0, 0, 20, 10, {1, 1, 1, 1}));
  EXPECT_EQ(cairo_get_operator(cr), CAIRO_OPERATOR_SOURCE);
  double r = 0, g = 0, b = 0, a = 0;
  ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(r, 0.1);
  EXPECT_EQ(a, 0.4);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  EXPECT_EQ(x2, 11);
  EXPECT_EQ(y2, 22);
}

TEST(AssetCatalogTest, NotesAreSkippedAndCopiesShareTheImages) {
  TemporaryDirectory dir;
  writeFile(dir.path() + "/Halves.svg", kHalves);
  writeFile(dir.path() + "/README.md", "# Images\n");
  writeFile(dir.path() + "/LICENSE.txt", "Ours.\n");
  const auto catalog = ui::AssetCatalog::load(dir.path());
  EXPECT_THAT(catalog.names(), ElementsAre("Halves"));
  const ui::AssetCatalog copy = catalog;
  Pixels pixels(20, 10);
  EXPECT_TRUE(copy.drawTemplate(pixels.cr(), "Halves", 0, 0, 20, 10, {0, 0, 0, 1}));
  EXPECT_GT(pixels.coverage(), 100);
}

TEST(AssetCatalogTest, ThreadsDrawTheSameImageAtOnce) {
  // The source catalog, and the compiled one, whose SVG is parsed by the first drawing off the grid.
  for (const char* folder : {WEXL_WIDGET_ASSETS, WEXL_WIDGET_COMPILED_ASSETS}) {
    SCOPED_TRACE(folder);
    const auto catalog = ui::AssetCatalog::load(folder);
    const auto coverageAt = [&](double x, bool& ok) {
      Pixels pixels(24, 22);
      ok = catalog.drawTemplate(pixels.cr(), "WexlGlyph", x, 0, 22, 22, {0, 0, 0, 1});
      return pixels.coverage();
    };
    bool ok = false;
    const double expected[2] = {coverageAt(0, ok), coverageAt(0.5, ok)};
    ASSERT_TRUE(ok);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          bool drawn = false;
          const double coverage = coverageAt((i + t) % 2 == 0 ? 0 : 0.5, drawn);
          if (!drawn || std::abs(coverage - expected[(i + t) % 2]) > 1e-9) ++wrong[t];
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_THAT(wrong, ElementsAre(0, 0, 0, 0));
  }
}

TEST(AssetCatalogTest, AnImagesReferenceToAnotherFileIsNotFollowed) {
  TemporaryDirectory dir;
  // An opaque image beside it, which the image tries to draw over its whole area, by its relative name
  // and by its absolute URL.
  writeFile(dir.path() + "/Opaque.svg", svg("width=\"10\" height=\"10\"", "<rect width=\"10\" height=\"10\"/>"));
  for (const std::string& href : {std::string("Opaque.svg"), "file://" + dir.path() + "/Opaque.svg"}) {
    SCOPED_TRACE(href);
    writeFile(dir.path() + "/Reference.svg",
              svg("xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" height=\"10\"",
                  "<image width=\"10\" height=\"10\" xlink:href=\"" + href + "\"/>"));
    const auto catalog = ui::AssetCatalog::load(dir.path());
    Pixels pixels(10, 10);
    catalog.drawTemplate(pixels.cr(), "Reference", 0, 0, 10, 10, {0, 0, 0, 1});
    EXPECT_FALSE(pixels.ink().has_value());
  }
}

TEST(AssetCatalogTest, AFolderThatCannotBeACatalogIsRefusedWithAClearMessage) {
  struct Case {
    std::string what;
    std::function<void(const std::string& folder)> setUp;  // makes the folder's contents
    std::string message;                                   // after `asset catalog "<folder>": `
    bool systemError = false;
  };
  const std::string big(ui::AssetCatalog::kMaxImageBytes + 1, ' ');
  const std::vector<Case> cases = {
      {"a folder that is not there", [](const std::string& f) { std::filesystem::remove(f); },
       "cannot open the folder: No such file or directory", true},
      {"a file in the folder's place",
       [](const std::string& f) {
         std::filesystem::remove(f);
         writeFile(f, kHalves);
       },
       "cannot open the folder: Not a directory", true},
      {"a picture of another kind", [](const std::string& f) { writeFile(f + "/Logo.png", "\x89PNG\r\n"); },
       "\"Logo.png\" is not an SVG image (a catalog holds NAME.svg images and .md or .txt notes)"},
      {"a file with no suffix", [](const std::string& f) { writeFile(f + "/WexlGlyph", kHalves); },
       "\"WexlGlyph\" is not an SVG image"},
      {"an image with no name", [](const std::string& f) { writeFile(f + "/.svg", kHalves); },
       "\".svg\" is not an SVG image"},
      {"an SVG file that is not SVG", [](const std::string& f) { writeFile(f + "/Broken.svg", "<svg"); },
       "\"Broken.svg\" is not an SVG image librsvg can read: "},
      {"an image without a size", [](const std::string& f) { writeFile(f + "/Sizeless.svg", svg("")); },
       "\"Sizeless.svg\" has no size: it gives neither a width and a height nor a viewBox"},
      {"an image of width 0",
       [](const std::string& f) { writeFile(f + "/Flat.svg", svg("width=\"0\" height=\"10\" viewBox=\"0 0 0 10\"")); },
       "\"Flat.svg\" has no size: its width or height is not positive"},
      {"an image that is too large", [&big](const std::string& f) { writeFile(f + "/Big.svg", big); },
       "\"Big.svg\" has 262145 bytes, more than the 262144 an image may have"},
      {"a symbolic link to an image",
       [](const std::string& f) {
         writeFile(f + "/../Real.svg", kHalves);
         std::filesystem::create_symlink(f + "/../Real.svg", f + "/Linked.svg");
       },
       "\"Linked.svg\" is a symbolic link, which a catalog does not follow"},
      {"a symbolic link as a note",
       [](const std::string& f) { std::filesystem::create_symlink("/etc/hostname", f + "/README.md"); },
       "\"README.md\" is a symbolic link, which a catalog does not follow"},
      {"a dangling symbolic link",
       [](const std::string& f) { std::filesystem::create_symlink("gone", f + "/Gone.svg"); },
       "\"Gone.svg\" is a symbolic link, which a catalog does not follow"},
      {"a folder inside", [](const std::string& f) { std::filesystem::create_directory(f + "/More.svg"); },
       "\"More.svg\" is not a regular file"},
      {"a fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "/Pipe.svg").c_str(), 0600), 0); },
       "\"Pipe.svg\" is not a regular file"},
      {"too many images",
       [](const std::string& f) {
         for (std::size_t i = 0; i <= ui::AssetCatalog::kMaxImages; ++i) {
           writeFile(f + "/Image" + std::to_string(i) + ".svg", kHalves);
         }
       },
       "more than 256 images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory dir;
    const std::string folder = dir.path() + "/Assets";
    std::filesystem::create_directory(folder);
    c.setUp(folder);
    try {
      ui::AssetCatalog::load(folder);
      ADD_FAILURE() << "loaded";
    } catch (const std::system_error& e) {
      EXPECT_TRUE(c.systemError) << e.what();
      EXPECT_EQ(std::string(e.what()), "asset catalog \"" + folder + "\": " + c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.systemError) << e.what();
      EXPECT_THAT(e.what(), HasSubstr("asset catalog \"" + folder + "\": " + c.message));
      EXPECT_EQ(std::string(e.what()).find("asset catalog"), 0U);
    }
  }
}

TEST(AssetCatalogTest, AnImageAtTheSizeBoundIsRead) {
  TemporaryDirectory dir;
  std::string image = kHalves;
  image += "<!--";
  image.resize(ui::AssetCatalog::kMaxImageBytes - 3, ' ');
  image += "-->";
  ASSERT_EQ(image.size(), ui::AssetCatalog::kMaxImageBytes);
  writeFile(dir.path() + "/Padded.svg", image);
  EXPECT_TRUE(ui::AssetCatalog::load(dir.path()).size("Padded").has_value());
}


// --- Compiled catalogs ---

// The bytes of an ARGB surface of `width` × `height` on a grey ground, after `draw`.
std::vector<unsigned char> drawn(int width, int height, const std::function<void(cairo_t*)>& draw) {
  Pixels pixels(width, height);
  pixels.fill({0.5, 0.5, 0.5, 1});
  draw(pixels.cr());
  cairo_surface_t* surface = cairo_get_target(pixels.cr());
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  return {data, data + static_cast<std::size_t>(cairo_image_surface_get_stride(surface)) * height};
}

// How `catalog` draws image `name` at (x, y, w, h) points with the context scaled by `scale`.
std::vector<unsigned char> drawnAt(const ui::AssetCatalog& catalog, const std::string& name, double scale, double x,
                                   double y, double w, double h, ui::RGBA colour = {0.2, 0.4, 0.9, 0.8}) {
  const int side = static_cast<int>(std::ceil((std::max(x + w, y + h) + 4) * scale));
  return drawn(side, side, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    EXPECT_TRUE(catalog.drawTemplate(cr, name, x, y, w, h, colour));
  });
}

// Whether any pixel differs from the last one, which lies in the margin past every drawing.
bool inked(const std::vector<unsigned char>& bytes) {
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    if (std::memcmp(&bytes[i], &bytes[bytes.size() - 4], 4) != 0) return true;
  }
  return false;
}

bool mapsLibrsvg() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("librsvg") != std::string::npos;
}

// A source catalog in a temporary folder, with images of the shapes the widgets' do not have.
struct SourceCatalog {
  TemporaryDirectory dir;
  std::string source = dir.path() + "/Source", compiled = dir.path() + "/Compiled";
  SourceCatalog() {
    std::filesystem::create_directory(source);
    for (const char* name : {"WexlGlyph.svg", "TailscaleMark.svg", "README.md"}) {
      std::filesystem::copy_file(std::string(WEXL_WIDGET_ASSETS) + "/" + name, source + "/" + name);
    }
    writeFile(source + "/Halves.svg", kHalves);
    // A viewBox of another shape than the image, its content placed by preserveAspectRatio.
    writeFile(source + "/Placed.svg", svg("width=\"16\" height=\"8\" viewBox=\"0 0 10 10\" preserveAspectRatio=\"xMaxYMid meet\"",
                                          "<circle cx=\"5\" cy=\"5\" r=\"4.3\"/>"));
    // 10.5 points wide: only 2x is a whole number of pixels.
    writeFile(source + "/Odd.svg", svg("width=\"10.5\" height=\"7\"", "<rect x=\"1.2\" width=\"8\" height=\"5.5\"/>"));
  }
};

TEST(AssetCatalogTest, TheWidgetCatalogIsCompiledAtEveryScale) {
  const auto catalog = ui::AssetCatalog::load(WEXL_WIDGET_COMPILED_ASSETS);
  EXPECT_THAT(catalog.names(), ElementsAre("TailscaleMark", "WexlGlyph"));
  for (const auto& name : catalog.names()) EXPECT_THAT(catalog.compiledScales(name), ElementsAre(1, 2, 3)) << name;
  EXPECT_TRUE(std::filesystem::exists(std::string(WEXL_WIDGET_COMPILED_ASSETS) + "/WexlGlyph@3x.a8"));
}

TEST(AssetCatalogTest, ACompiledMaskDrawsTheSamePixelsAsLibrsvg) {
  SourceCatalog c;
  const auto written = ui::AssetCatalog::compile(c.source, c.compiled);
  ASSERT_EQ(written.size(), 5U);
  const auto source = ui::AssetCatalog::load(c.source);
  const auto compiled = ui::AssetCatalog::load(c.compiled);
  ASSERT_EQ(compiled.names(), source.names());
  EXPECT_THAT(compiled.compiledScales("Odd"), ElementsAre(2));
  EXPECT_TRUE(source.compiledScales("Halves").empty());
  struct Place {
    double x, y;
  };
  for (const auto& name : compiled.names()) {
    const ui::ImageSize size = *compiled.size(name);
    EXPECT_EQ(size.width, source.size(name)->width) << name;
    EXPECT_EQ(size.height, source.size(name)->height) << name;
    for (const int scale : compiled.compiledScales(name)) {
      // On whole pixels: from the corner, at whole points, and at a third of a point at 3x.
      for (const Place at : {Place{0, 0}, Place{3, 5}, Place{scale == 3 ? 1.0 / 3 : 0.5, 2}}) {
        SCOPED_TRACE(name + " at " + std::to_string(scale) + "x, " + std::to_string(at.x) + "," + std::to_string(at.y));
        for (const ui::RGBA colour : {ui::RGBA{0.2, 0.4, 0.9, 0.8}, ui::RGBA{1, 1, 1, 1}}) {
          const auto fromMask = drawnAt(compiled, name, scale, at.x, at.y, size.width, size.height, colour);
          EXPECT_TRUE(fromMask == drawnAt(source, name, scale, at.x, at.y, size.width, size.height, colour));
          EXPECT_TRUE(inked(fromMask));
        }
      }
    }
  }
}

TEST(AssetCatalogTest, ACompiledImageOffThePixelGridOrAtAnotherSizeIsDrawnByLibrsvg) {
  SourceCatalog c;
  ui::AssetCatalog::compile(c.source, c.compiled);
  const auto source = ui::AssetCatalog::load(c.source);
  const auto compiled = ui::AssetCatalog::load(c.compiled);
  struct Case {
    std::string what;
    double scale, x, y, w, h;
  };
  const std::vector<Case> cases = {
      {"a quarter pixel off", 2, 0.125, 1, 22, 22}, {"another size", 2, 1, 1, 30, 30},
      {"a scale not compiled", 1.5, 2, 2, 22, 22},  {"a scale of 4", 4, 1, 1, 22, 22},
      {"half a pixel down at 1x", 1, 1, 0.5, 22, 22},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto fallback = drawnAt(compiled, "WexlGlyph", k.scale, k.x, k.y, k.w, k.h);
    EXPECT_TRUE(fallback == drawnAt(source, "WexlGlyph", k.scale, k.x, k.y, k.w, k.h));
  }
  // Drawn by librsvg, the image is still its shape: off the grid, nearly the ink of the mask on it.
  Pixels on(60, 60), off(60, 60);
  cairo_scale(on.cr(), 2, 2);
  cairo_scale(off.cr(), 2, 2);
  ASSERT_TRUE(compiled.drawTemplate(on.cr(), "WexlGlyph", 2, 2, 22, 22, {0, 0, 0, 1}));
  ASSERT_TRUE(compiled.drawTemplate(off.cr(), "WexlGlyph", 2.25, 2, 22, 22, {0, 0, 0, 1}));
  EXPECT_NEAR(off.coverage(), on.coverage(), on.coverage() * 0.01);
  // A vector surface gets the SVG's drawing, not pixels.
  cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* cr = cairo_create(recording);
  EXPECT_TRUE(compiled.drawTemplate(cr, "WexlGlyph", 0, 0, 22, 22, {0, 0, 0, 1}));
  cairo_destroy(cr);
  cairo_surface_destroy(recording);
}

TEST(AssetCatalogTest, AStaleOrDamagedCompiledFileIsNotUsed) {
  struct Case {
    std::string what;
    std::function<void(const std::string& folder)> damage;
    std::vector<int> glyphScales;  // what is left compiled of WexlGlyph
  };
  const std::string otherGlyph =
      svg("width=\"22\" height=\"22\"", "<rect x=\"3\" y=\"3\" width=\"16\" height=\"9\"/>");
  const std::vector<Case> cases = {
      {"the SVG changed since", [&](const std::string& f) { writeFile(f + "/WexlGlyph.svg", otherGlyph); }, {}},
      {"a mask's byte changed",
       [](const std::string& f) {
         std::string alpha = wexl::testing::readFile(f + "/WexlGlyph@2x.a8");
         alpha[alpha.size() / 2] = static_cast<char>(alpha[alpha.size() / 2] ^ 0x40);
         writeFile(f + "/WexlGlyph@2x.a8", alpha);
       },
       {1, 3}},
      {"a mask cut short",
       [](const std::string& f) {
         writeFile(f + "/WexlGlyph.a8", wexl::testing::readFile(f + "/WexlGlyph.a8").substr(0, 100));
       },
       {2, 3}},
      {"a mask too long",
       [](const std::string& f) {
         writeFile(f + "/WexlGlyph@3x.a8", wexl::testing::readFile(f + "/WexlGlyph@3x.a8") + "x");
       },
       {1, 2}},
      {"a mask removed", [](const std::string& f) { std::filesystem::remove(f + "/WexlGlyph@2x.a8"); }, {1, 3}},
      {"a manifest that is not JSON", [](const std::string& f) { writeFile(f + "/Catalog.json", "{\"format\":1,"); },
       {}},
      {"a manifest of another format",
       [](const std::string& f) {
         std::string m = wexl::testing::readFile(f + "/Catalog.json");
         m.replace(m.find("\"format\":1"), 10, "\"format\":2");
         writeFile(f + "/Catalog.json", m);
       },
       {}},
      {"a manifest whose size lies",
       [](const std::string& f) {
         std::string m = wexl::testing::readFile(f + "/Catalog.json");
         const std::size_t at = m.find("\"width\":22");
         ASSERT_NE(at, std::string::npos);
         m.replace(at, 10, "\"width\":11");
         writeFile(f + "/Catalog.json", m);
       },
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SourceCatalog c;
    ui::AssetCatalog::compile(c.source, c.compiled);
    k.damage(c.compiled);
    const auto compiled = ui::AssetCatalog::load(c.compiled);
    EXPECT_EQ(compiled.compiledScales("WexlGlyph"), k.glyphScales);
    // As the SVG in the folder draws now, at every scale.
    std::filesystem::copy_file(c.compiled + "/WexlGlyph.svg", c.source + "/WexlGlyph.svg",
                               std::filesystem::copy_options::overwrite_existing);
    const auto truth = ui::AssetCatalog::load(c.source);
    EXPECT_EQ(compiled.size("WexlGlyph")->width, 22);
    for (const int scale : {1, 2, 3}) {
      EXPECT_TRUE(drawnAt(compiled, "WexlGlyph", scale, 1, 1, 22, 22) == drawnAt(truth, "WexlGlyph", scale, 1, 1, 22, 22))
          << scale << "x";
    }
  }
}

TEST(AssetCatalogTest, ACompiledCatalogRefusesWhatASourceCatalogRefuses) {
  struct Case {
    std::string what;
    std::function<void(const std::string& folder)> setUp;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a mask that is a symbolic link",
       [](const std::string& f) {
         std::filesystem::rename(f + "/WexlGlyph@2x.a8", f + "/../Real.a8");
         std::filesystem::create_symlink(f + "/../Real.a8", f + "/WexlGlyph@2x.a8");
       },
       "\"WexlGlyph@2x.a8\" is a symbolic link, which a catalog does not follow"},
      {"a mask of no image", [](const std::string& f) { writeFile(f + "/Gone@2x.a8", "x"); },
       "\"Gone@2x.a8\" is not an SVG image"},
      {"a picture of another kind", [](const std::string& f) { writeFile(f + "/Logo.png", "\x89PNG\r\n"); },
       "\"Logo.png\" is not an SVG image"},
      {"a manifest that is a folder",
       [](const std::string& f) {
         std::filesystem::remove(f + "/Catalog.json");
         std::filesystem::create_directory(f + "/Catalog.json");
       },
       "\"Catalog.json\" is not a regular file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SourceCatalog c;
    ui::AssetCatalog::compile(c.source, c.compiled);
    k.setUp(c.compiled);
    try {
      ui::AssetCatalog::load(c.compiled);
      ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("asset catalog \"" + c.compiled + "\": " + k.message));
    }
  }
  // A source catalog for a compile holds no manifest or masks.
  SourceCatalog c;
  writeFile(c.source + "/Catalog.json", "{}");
  EXPECT_THROW(
      {
        try {
          ui::AssetCatalog::compile(c.source, c.compiled);
        } catch (const std::runtime_error& e) {
          EXPECT_THAT(e.what(), HasSubstr("\"Catalog.json\" is not an SVG image"));
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(c.compiled));
}

TEST(AssetCatalogTest, ACompileReplacesWhatAnEarlierCompileWrote) {
  SourceCatalog c;
  ui::AssetCatalog::compile(c.source, c.compiled);
  ASSERT_TRUE(std::filesystem::exists(c.compiled + "/Halves@3x.a8"));
  std::filesystem::remove(c.source + "/Halves.svg");
  std::filesystem::remove(c.source + "/README.md");
  writeFile(c.source + "/Wide.svg", svg("width=\"20\" height=\"10\"", "<rect width=\"20\" height=\"10\"/>"));
  const auto written = ui::AssetCatalog::compile(c.source, c.compiled);
  std::vector<std::string> names;
  for (const auto& image : written) names.push_back(image.name);
  EXPECT_THAT(names, ElementsAre("Odd", "Placed", "TailscaleMark", "WexlGlyph", "Wide"));
  for (const char* gone : {"Halves.svg", "Halves.a8", "Halves@2x.a8", "Halves@3x.a8", "README.md"}) {
    EXPECT_FALSE(std::filesystem::exists(c.compiled + "/" + gone)) << gone;
  }
  const auto compiled = ui::AssetCatalog::load(c.compiled);
  EXPECT_THAT(compiled.names(), ElementsAre("Odd", "Placed", "TailscaleMark", "WexlGlyph", "Wide"));
  EXPECT_THAT(compiled.compiledScales("Wide"), ElementsAre(1, 2, 3));
}

TEST(AssetCatalogTest, DrawingACompiledCatalogAtItsScalesDoesNotLoadLibrsvg) {
  if (mapsLibrsvg()) GTEST_SKIP() << "librsvg was loaded by an earlier test of this process";
  // In a child, so that what it loads stays there: 0 when librsvg stayed out for the compiled drawings
  // and came in for the first drawing off the grid.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    const auto catalog = ui::AssetCatalog::load(WEXL_WIDGET_COMPILED_ASSETS);
    for (const int scale : {1, 2, 3}) {
      for (const auto& name : catalog.names()) {
        Pixels pixels(30 * scale, 30 * scale);
        cairo_scale(pixels.cr(), scale, scale);
        if (!catalog.drawTemplate(pixels.cr(), name, 4, 3, catalog.size(name)->width, catalog.size(name)->height,
                                  {0, 0, 0, 1}) ||
            pixels.coverage() < 20) {
          status |= 1;
        }
      }
    }
    if (mapsLibrsvg()) status |= 2;
    Pixels pixels(60, 60);
    cairo_scale(pixels.cr(), 2, 2);
    if (!catalog.drawTemplate(pixels.cr(), "WexlGlyph", 4.25, 3, 22, 22, {0, 0, 0, 1})) status |= 4;
    if (!mapsLibrsvg()) status |= 8;
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a compiled drawing failed";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "librsvg was loaded for compiled drawings";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the drawing off the grid failed";
  EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "librsvg was not loaded for the drawing off the grid";
}

}  // namespace
