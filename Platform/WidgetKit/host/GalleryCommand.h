// `widget-host gallery`: every widget of a plug-in's bundle, in each family it offers, light and dark, in
// full colour, accented and vibrant, at a regular and an accessibility text size, and every control's tile
// for the value the state gives, shown on and shown off, light and dark, at both text sizes, for each of a
// table of states, drawn into a folder with one page (index.html) that shows them all.
//
// A state is a root of app group containers ($APP_GROUP_CONTAINERS) holding what the plug-in's app wrote;
// the host only points the plug-in at it. States come from `--state NAME=DIR` (repeatable) or from a
// manifest (`--manifest FILE`, JSON):
//
//   {"title": "…",
//    "states": [{"name": "off", "caption": "Off", "containers": "states/off",
//                "configure": [{"kind": "…", "set": ["NAME=VALUE"]}],
//                "images": [{"file": "cards/off.png", "caption": "…", "appearance": "dark"}]}]}
//
// Relative paths are read from the manifest's folder. `configure` sets a configurable widget's parameters
// or control in that state; `images` are pictures made elsewhere (PNG), copied beside the state's own. The outputs
// depend only on the inputs and the moment shown: fixed order, no dates of the run, no absolute paths.
#pragma once

#include <iosfwd>

namespace CLI {
class App;
}

namespace wk::host {

struct GalleryOptions;

// Adds the `gallery` command to `app`; `run` performs it once the command line is parsed.
class GalleryCommand {
 public:
  explicit GalleryCommand(CLI::App& app);
  ~GalleryCommand();
  GalleryCommand(const GalleryCommand&) = delete;
  GalleryCommand& operator=(const GalleryCommand&) = delete;

  // True when the command line chose `gallery`.
  bool chosen() const;
  // Draws the gallery. Throws UsageError for bad options or manifest, std::runtime_error when a widget
  // cannot be asked or a file cannot be written.
  int run(std::ostream& out);

 private:
  CLI::App* command_;
  GalleryOptions* options_;
};

}  // namespace wk::host
