// Draws the connection card of every case in light and dark into a folder, for a person to look at.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "ConnectionSnippet.h"
#include "SnippetCases.h"
#include "UI/Render.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("usage: snippet-gallery FOLDER\nDraws the connection card of every case in light and dark into FOLDER, one PNG each.\n");
    return 0;
  }
  // Anything but one folder is a usage error with exit code 2. A leading dash is refused so that a
  // mistyped option does not become a folder.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: snippet-gallery FOLDER\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  // Makes missing parents too, accepts an existing folder, and throws on failure.
  std::filesystem::create_directories(dir);
  ui::TextSystem text;
  for (const auto& c : wexl::testing::snippetCases()) {
    for (auto scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
      ui::EnvironmentValues env;
      env.colorScheme = scheme;
      env.dynamicTypeSize = c.typeSize;
      // A fixed time instead of the clock keeps the cards alike from run to run.
      env.now = wexl::testing::kSnippetNow;
      wexl::ConnectionSnippet snippet{c.glance};
      // The width is fixed and the height left open for the content to decide.
      ui::PlacedView root =
          ui::layout(snippet.body(), {wexl::ConnectionSnippet::kCardWidth, std::nullopt}, env, text);
      ui::RenderOptions o;
      o.background = scheme == ui::ColorScheme::dark ? ui::ColorValue{0.1, 0.1, 0.11, 1} : ui::ColorValue{1, 1, 1, 1};
      // Eleven cases in two schemes give 22 files.
      std::string name = c.name + (scheme == ui::ColorScheme::dark ? "-dark.png" : "-light.png");
      ui::render(root, text, o).writePNG(dir / name);
    }
  }
  return 0;
}
