// ui-asset-compile: compiles an asset catalog folder at build time, so that a module's template images
// draw from masks without starting librsvg.
//
//   ui-asset-compile SOURCE -o OUTPUT [--json]
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "CommandLine/CommandLine.h"
#include "Foundation/JSON.h"
#include "UI/AssetCatalog.h"

namespace {

// Puts the separator before each scale but the first, so {1, 2, 3} becomes "1x, 2x, 3x" with
// nothing trailing.
std::string scalesText(const std::vector<int>& scales) {
  std::string text;
  for (int scale : scales) {
    if (!text.empty()) text += ", ";
    text += std::to_string(scale);
    text += 'x';
  }
  // Each scale adds at least a digit and an 'x', so empty text can only mean an empty list.
  return text.empty() ? "no masks (its size is not a whole number of pixels)" : text;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Compiles an asset catalog: checks its SVG template images as a catalog does, copies them with their notes "
      "into OUTPUT, draws each image's mask at 1x, 2x and 3x of its size, and writes the manifest Catalog.json. "
      "Catalog files in OUTPUT that this compile did not write are removed."};
  std::string source, output;
  bool json = false;
  app.add_option("SOURCE", source, "The catalog folder of SVG images and .md or .txt notes")->required();
  app.add_option("-o,--output", output, "The folder to write the compiled catalog into (made when missing)")
      ->required();
  cmd::addJSONFlag(app, json);
  cmd::configure(app, "ui-asset-compile", WEXL_VERSION);
  // A value here ends the run with that exit status; the options are used only past this point.
  if (const std::optional<int> status = cmd::parse(app, argc, argv, std::cout, std::cerr)) return *status;

  try {
    // Compiling comes before any printing, so when it throws, standard output stays empty and only
    // the error is shown.
    const auto images = ui::AssetCatalog::compile(source, output);
    if (json) {
      // jsonStringLiteral supplies the quotes around names and paths, so none are added here. One
      // image "a" with scales 1 and 2, compiled into "out", gives
      // {"output":"out","images":[{"name":"a","scales":[1,2]}]}; an image without masks keeps its
      // entry, with an empty array.
      std::string out = "{\"output\":" + fnd::jsonStringLiteral(output) + ",\"images\":[";
      for (std::size_t i = 0; i < images.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"name\":" + fnd::jsonStringLiteral(images[i].name) + ",\"scales\":[";
        for (std::size_t k = 0; k < images[i].scales.size(); ++k) {
          if (k > 0) out += ',';
          out += std::to_string(images[i].scales[k]);
        }
        out += "]}";
      }
      std::cout << out << "]}\n";
    } else {
      for (const auto& image : images) {
        std::cout << image.name << ": " << image.size.width << " x " << image.size.height << " points, "
                  << scalesText(image.scales) << '\n';
      }
      // Only a count of exactly one takes the singular: an empty result reads "compiled 0 images".
      std::cout << "compiled " << images.size() << (images.size() == 1 ? " image" : " images") << " into " << output
                << '\n';
    }
  } catch (const std::exception& e) {
    cmd::printError(std::cerr, "ui-asset-compile", e.what());
    return cmd::kFailure;
  }
  return cmd::kSuccess;
}
