// Draws the sample card in every appearance and rendering mode, placeholder and pending, into a folder:
// for a person to look at.
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <string>

#include "SampleCard.h"
#include "UI/Render.h"

// Takes one folder argument, then for seven fixed rows lays out the same card and writes it as
// NAME.png. A row's scheme, mode and redaction go in through the environment before layout, while
// the pending flag goes to the renderer. One text system serves both steps for the whole run.
int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("usage: ui-gallery FOLDER\nDraws the sample card in every appearance, rendering mode and redaction into FOLDER, one PNG each.\n");
    return 0;
  }
  // The count is tested first, so argv[1] is read only when it exists. A leading dash is taken for
  // an unknown option, not for a folder name.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: ui-gallery FOLDER\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  ui::TextSystem text;
  struct Row {
    const char* name;
    ui::ColorScheme scheme;
    ui::WidgetRenderingMode mode;
    ui::RedactionReasons redaction;
    bool pending;
  };
  // The redaction pair is placeholder, then privacy. A row's name becomes its file name, so two
  // rows with one name would leave a single image.
  const Row rows[] = {
      {"light", ui::ColorScheme::light, ui::WidgetRenderingMode::fullColor, {}, false},
      {"dark", ui::ColorScheme::dark, ui::WidgetRenderingMode::fullColor, {}, false},
      {"accented", ui::ColorScheme::dark, ui::WidgetRenderingMode::accented, {}, false},
      {"vibrant", ui::ColorScheme::dark, ui::WidgetRenderingMode::vibrant, {}, false},
      {"placeholder", ui::ColorScheme::light, ui::WidgetRenderingMode::fullColor, {true, false}, false},
      {"privacy", ui::ColorScheme::dark, ui::WidgetRenderingMode::fullColor, {false, true}, false},
      {"pending", ui::ColorScheme::light, ui::WidgetRenderingMode::fullColor, {}, true},
  };
  for (const Row& row : rows) {
    ui::EnvironmentValues env;
    env.colorScheme = row.scheme;
    env.widgetRenderingMode = row.mode;
    env.redactionReasons = row.redaction;
    ui::View card = ui::testing::sampleCard("Tokyo 🇯🇵", "Proxy · Global", "1h 2m", "1.22 GB");
    ui::PlacedView root = ui::layout(card.padding(10), {380, {}}, env, text);
    ui::RenderOptions options;
    options.actionPending = row.pending;
    // The tinted modes keep the renderer's default background.
    if (row.mode == ui::WidgetRenderingMode::fullColor) {
      options.background = row.scheme == ui::ColorScheme::dark ? ui::ColorValue{0.12, 0.12, 0.13, 1}
                                                               : ui::ColorValue{0.95, 0.95, 0.96, 1};
    }
    ui::render(root, text, options).writePNG(dir / (std::string(row.name) + ".png"));
  }
  return 0;
}
