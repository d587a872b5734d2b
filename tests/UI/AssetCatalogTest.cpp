#include "UI/AssetCatalog.h"

#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
  const auto catalog = ui::AssetCatalog::load(WEXL_WIDGET_ASSETS);
  Pixels reference(22, 22);
  ASSERT_TRUE(catalog.drawTemplate(reference.cr(), "WexlGlyph", 0, 0, 22, 22, {0, 0, 0, 1}));
  const double expected = reference.coverage();
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Pixels pixels(22, 22);
        const bool drawn = catalog.drawTemplate(pixels.cr(), "WexlGlyph", 0, 0, 22, 22, {0, 0, 0, 1});
        if (!drawn || std::abs(pixels.coverage() - expected) > 1e-9) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(wrong, ElementsAre(0, 0, 0, 0));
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

}  // namespace
