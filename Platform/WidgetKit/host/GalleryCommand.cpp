/*
 * Draws a plug-in's widgets and controls for a list of named states into a folder, with one HTML
 * page that shows the pictures. `statesOf` merges and checks the manifest and the --state options;
 * `run` then loads the plug-in and tries the states' configurations before it draws. While a state
 * is drawn, APP_GROUP_CONTAINERS points at its folder; a widget is asked once per family and a
 * control once, and that answer is drawn in the different looks. Layout and rendering stay on the
 * calling thread, while `ImageWriter` encodes the PNGs on its own threads. Each picture becomes a
 * `Figure` in its state's section, and the page is written only after the writer has finished
 * without a failure.
 */
#include "GalleryCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "AppIntents/InApp.h"
#include "CommandLine/CommandLine.h"
#include "Foundation/Clock.h"
#include "Foundation/EnumNames.h"
#include "Foundation/JSON.h"
#include "ControlTile.h"
#include "UI/Accessibility.h"
#include "WidgetHost.h"

namespace wk::host {

// A state as the command line or the manifest gives it.
struct GalleryImage {
  std::string file;
  std::string caption;
  std::string appearance;  // "light" or "dark": the ground it is shown on
  double scale = 2;        // device pixels per point: it is shown at its size in points
};
struct GalleryConfiguration {
  std::string kind;
  std::vector<std::string> set;  // NAME=VALUE
};
struct GalleryState {
  std::string name;
  // Shown on the page in place of the name; when absent, the name is used.
  std::optional<std::string> caption;
  // The value APP_GROUP_CONTAINERS has while the state is drawn. A relative path is read from the
  // manifest's folder when it comes from there, and from the working folder when it comes from
  // --state.
  std::string containers;
  std::vector<GalleryConfiguration> configure;
  std::vector<GalleryImage> images;
};
struct GalleryManifest {
  std::optional<std::string> title;
  std::vector<GalleryState> states;
};

struct GalleryOptions {
  std::string plugin;
  std::string out;
  std::vector<std::string> states;  // NAME=DIR
  std::string manifest;
  std::string at;
  std::string accessibilitySize = "accessibility3";
  double scale = 2;
  bool json = false;
};

}  // namespace wk::host

namespace fnd {

// These specialisations run from the inner types outward, because a specialisation has to be
// declared before code that would otherwise instantiate the general template: a state decodes
// configurations and images, and a manifest decodes states.
template <>
struct Codable<wk::host::GalleryImage> {
  static wk::host::GalleryImage decode(const KeyedDecodingContainer& c) {
    // The braces fill the fields by position, so the order here must follow the struct's. Swapping
    // two of the strings would still compile.
    wk::host::GalleryImage image{c.decode<std::string>("file"), c.decodeIfPresent<std::string>("caption").value_or(""),
                                 c.decodeIfPresent<std::string>("appearance").value_or("light")};
    if (image.appearance != "light" && image.appearance != "dark") {
      throw DecodingError("an image's appearance is light or dark, not “" + image.appearance + "”");
    }
    image.scale = c.decodeIfPresent<double>("scale").value_or(2);
    // Written as "not within the range" so that a NaN is refused as well. `run` divides pixel
    // sizes by this value, so it must not be zero.
    if (!(image.scale >= 0.25 && image.scale <= 8)) throw DecodingError("an image's scale is from 0.25 to 8");
    return image;
  }
};
template <>
struct Codable<wk::host::GalleryConfiguration> {
  static wk::host::GalleryConfiguration decode(const KeyedDecodingContainer& c) {
    // Only the shape is checked here; whether each entry reads NAME=VALUE is found out by
    // `pairsOf`.
    return {c.decode<std::string>("kind"), c.decode<std::vector<std::string>>("set")};
  }
};
template <>
struct Codable<wk::host::GalleryState> {
  static wk::host::GalleryState decode(const KeyedDecodingContainer& c) {
    // `name` and `containers` are required. A missing `configure` or `images` becomes an empty
    // list, so later code can loop over them without a test.
    return {c.decode<std::string>("name"), c.decodeIfPresent<std::string>("caption"),
            c.decode<std::string>("containers"),
            c.decodeIfPresent<std::vector<wk::host::GalleryConfiguration>>("configure").value_or(std::vector<wk::host::GalleryConfiguration>{}),
            c.decodeIfPresent<std::vector<wk::host::GalleryImage>>("images").value_or(std::vector<wk::host::GalleryImage>{})};
  }
};
template <>
struct Codable<wk::host::GalleryManifest> {
  static wk::host::GalleryManifest decode(const KeyedDecodingContainer& c) {
    return {c.decodeIfPresent<std::string>("title"), c.decode<std::vector<wk::host::GalleryState>>("states")};
  }
};

}  // namespace fnd

namespace wk::host {
namespace {

namespace fs = std::filesystem;

// The messages that report these limits spell them out (1 MiB, 256 states, 64 MiB), so a change
// here needs one there.
constexpr std::size_t kMaxManifestBytes = 1 << 20;
constexpr std::size_t kMaxStates = 256;
constexpr std::uintmax_t kMaxImageBytes = 64u << 20;

const char* const kAccessibilitySizes[] = {"accessibility1", "accessibility2", "accessibility3", "accessibility4",
                                           "accessibility5"};

// One of kAccessibilitySizes, by the text sizes' own names table.
ui::DynamicTypeSize accessibilitySizeNamed(const std::string& name) {
  // The check on --accessibility-size has already limited the name to kAccessibilitySizes; the
  // fallback equals that option's default.
  return fnd::fromRawValue<ui::DynamicTypeSize>(name).value_or(ui::DynamicTypeSize::accessibility3);
}

// A state's name becomes a folder of the gallery: plain letters, digits, '-', '_' and '.', not leading.
bool isFolderName(const std::string& name) {
  // Refusing a leading '.' rules out "." and "..", and the loop below refuses a slash, so the
  // state's folder is a direct child of the output folder.
  if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return false;
  // The character is taken as unsigned because `std::isalnum` is undefined for negative values,
  // which the bytes of non-ASCII text can be where char is signed.
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

std::string readSmallFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError("the manifest " + path.string() + " cannot be read");
  std::string text;
  char buffer[65536];
  // The last, short read sets the fail state but still leaves bytes in the buffer, so `gcount` is
  // tested too. A file of 70,000 bytes is read as 65,536 and then 4,464; the read after that gets
  // nothing and ends the loop. The limit is tested as the text grows, so at most one buffer beyond
  // it is ever held.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxManifestBytes) throw UsageError("the manifest " + path.string() + " is larger than 1 MiB");
  }
  return text;
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Tested after closing, because buffered text may reach the disk only then and a full disk would
  // show up no earlier.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The size in pixels a PNG file's header gives; none when it is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A PNG starts with an eight-byte signature, then the length and type of its IHDR chunk, 16
  // bytes in all; the width follows at offset 16 and the height at 20. A file shorter than 24
  // bytes is no PNG here. The pixels are not looked at.
  if (in.gcount() != 24 || std::memcmp(head, "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) != 0) return std::nullopt;
  // Reads four bytes, highest first: 0, 0, 4, 176 make 4 × 256 + 176 = 1200. Each byte is widened
  // before the shift, as shifting a large byte by 24 would not fit a signed int.
  auto word = [&](int at) {
    return std::uint32_t(head[at]) << 24 | std::uint32_t(head[at + 1]) << 16 | std::uint32_t(head[at + 2]) << 8 |
           std::uint32_t(head[at + 3]);
  };
  // The upper bound also keeps the page's figures within an int: 100,000 pixels at the smallest
  // scale, 0.25, are 400,000 points.
  if (word(16) == 0 || word(20) == 0 || word(16) > 100000 || word(20) > 100000) return std::nullopt;
  return std::pair{word(16), word(20)};
}

// Escapes both kinds of quote as well, so the result can stand in an attribute as well as in text.
// Bytes of non-ASCII characters pass through unchanged, which fits the page's UTF-8 charset.
std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A path relative to the page, each segment made safe for an href.
std::string href(const std::string& relative) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: a space, 32, becomes %20. A '#', '?' or '%' in a name has to be encoded
  // too, or a browser would read it as something other than part of the path. Slashes stay, so the
  // segments stay apart.
  for (unsigned char c : relative) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The states, checked: from the manifest (its paths read from its folder) or from --state.
GalleryManifest statesOf(const GalleryOptions& o) {
  // The manifest's states come first and those of --state are appended, and that is the order of
  // drawing and of the page. The checks after the two steps cover both sources.
  GalleryManifest manifest;
  if (!o.manifest.empty()) {
    const fs::path path(o.manifest);
    // Only decoding errors are reworded; the UsageError that `readSmallFile` throws for an
    // unreadable or oversized file keeps its own message.
    try {
      manifest = fnd::JSONDecoder().decode<GalleryManifest>(readSmallFile(path));
    } catch (const fnd::DecodingError& e) {
      throw UsageError("the manifest " + path.string() + " is not a gallery manifest: " + e.what());
    }
    const fs::path base = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // With the manifest at sets/gallery.json, a containers path of "empty" becomes sets/empty;
    // absolute paths stay as they are.
    for (GalleryState& s : manifest.states) {
      if (fs::path(s.containers).is_relative()) s.containers = (base / s.containers).string();
      for (GalleryImage& i : s.images) {
        if (fs::path(i.file).is_relative()) i.file = (base / i.file).string();
      }
    }
  }
  for (const std::string& pair : o.states) {
    // Splits at the first '=', so the folder may contain one: calm=/data/a=b is the state "calm"
    // with the folder /data/a=b. An empty name or an empty folder is refused.
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
      throw UsageError("--state wants NAME=DIR, not “" + pair + "”");
    }
    manifest.states.push_back(GalleryState{pair.substr(0, eq), std::nullopt, pair.substr(eq + 1), {}, {}});
  }
  if (manifest.states.empty()) throw UsageError("no states: give --state NAME=DIR or --manifest FILE");
  if (manifest.states.size() > kMaxStates) throw UsageError("more than 256 states");
  std::vector<std::string> seen;
  for (const GalleryState& s : manifest.states) {
    if (!isFolderName(s.name)) {
      throw UsageError("the state name “" + s.name +
                       "” is not a plain name (letters, digits, '-', '_' and '.', at most 64, not leading '.' or '-')");
    }
    // Two states with one name would draw into the same folder and share an anchor on the page.
    if (std::find(seen.begin(), seen.end(), s.name) != seen.end()) throw UsageError("two states are named " + s.name);
    seen.push_back(s.name);
    // With an error code the file calls below report a missing path through their result instead
    // of throwing, so the user gets the message written here.
    std::error_code ec;
    if (!fs::is_directory(s.containers, ec)) {
      throw UsageError("the containers folder of the state " + s.name + ", " + s.containers + ", is not a folder");
    }
    for (const GalleryImage& i : s.images) {
      // If the size cannot be read, `file_size` returns the largest possible value, which is over
      // the limit, so that image is refused as well.
      if (!fs::is_regular_file(i.file, ec) || fs::file_size(i.file, ec) > kMaxImageBytes || !pngSize(i.file)) {
        throw UsageError("the image " + i.file + " of the state " + s.name + " is not a PNG file (of at most 64 MiB)");
      }
    }
  }
  return manifest;
}

// Points the plug-in at a state's containers for the life of the object, and back after.
class ContainersOf {
 public:
  explicit ContainersOf(const std::string& root) {
    // Copied into a string at once, because `setenv` may invalidate the pointer that `getenv`
    // returned. An empty optional records that the variable was not set, which is different from
    // set but empty: the destructor removes it in the first case and restores the empty text in
    // the second.
    if (const char* was = std::getenv("APP_GROUP_CONTAINERS")) previous_ = was;
    ::setenv("APP_GROUP_CONTAINERS", root.c_str(), 1);
  }
  ~ContainersOf() {
    if (previous_) {
      ::setenv("APP_GROUP_CONTAINERS", previous_->c_str(), 1);
    } else {
      ::unsetenv("APP_GROUP_CONTAINERS");
    }
  }
  // A copy would restore the variable a second time, possibly while another state's folder is
  // meant to be in force.
  ContainersOf(const ContainersOf&) = delete;
  ContainersOf& operator=(const ContainersOf&) = delete;

 private:
  std::optional<std::string> previous_;
};

struct Variant {
  ui::ColorScheme appearance;
  WidgetRenderingMode rendering;
  bool accessibilitySize;
};

// Gives 2 text sizes × 2 appearances × 3 modes = 12 variants, in the order in which the page shows
// them: the mode changes fastest and the text size slowest, so the six regular ones come first.
std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (bool large : {false, true}) {
    for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
      for (WidgetRenderingMode mode :
           {WidgetRenderingMode::fullColor, WidgetRenderingMode::accented, WidgetRenderingMode::vibrant}) {
        out.push_back({scheme, mode, large});
      }
    }
  }
  return out;
}

std::string_view modeCaption(WidgetRenderingMode mode) {
  switch (mode) {
    case WidgetRenderingMode::fullColor: return "Full colour";
    case WidgetRenderingMode::accented: return "Accented";
    case WidgetRenderingMode::vibrant: return "Vibrant";
  }
  return "Full colour";
}

std::string familyCaption(WidgetFamily f) {
  std::string name(shortName(f));
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::string sizeCaption(const std::string& name) {
  if (name == "regular") return "Regular text";
  // Cuts off the 13 letters of "accessibility", so accessibility3 reads "Accessibility text 3". A
  // name other than "regular" has to begin with that word.
  return "Accessibility text " + name.substr(std::string("accessibility").size());
}

// One picture on the page.
struct Figure {
  std::string image;  // relative to the page
  // This and `accessibility` are set together or left empty together: copied images have neither,
  // and `figureHTML` tests only this one before it writes both links.
  std::string layout;
  std::string accessibility;
  std::string alt;
  std::vector<std::string> caption;  // state, widget, family, appearance, mode, text size
  std::string tone;                  // "light" or "dark": the ground it is shown on
  int width = 0;                     // points
  int height = 0;
};

// The pictures under one heading: one widget in one family, or one control.
struct Group {
  std::string heading;
  std::vector<Figure> figures;
};

struct StateSection {
  std::string name;
  std::string caption;
  // Images copied from the manifest rather than drawn; the page shows them ahead of the groups.
  std::vector<Figure> extras;
  std::vector<Group> groups;
};

std::string figureHTML(const Figure& f) {
  std::string captionText;
  // The joined caption goes only into the data-caption attribute, for a program that reads the
  // page. The visible caption is made of separate spans, and the stylesheet puts the dots between
  // those.
  for (const std::string& c : f.caption) captionText += std::string(captionText.empty() ? "" : " · ") + c;
  // The figure is given the picture's width so that a long caption wraps beneath it. The
  // stylesheet sets no box-sizing, so its padding is added outside that width and the picture is
  // not squeezed. One point is shown as one CSS pixel, whatever the scale it was drawn at.
  std::string out = "<figure class=\"" + f.tone + "\" style=\"width:" + std::to_string(f.width) + "px\" data-caption=\"" +
                    html(captionText) + "\"><img src=\"" +
                    href(f.image) + "\" alt=\"" + html(f.alt) + "\"";
  out += " width=\"" + std::to_string(f.width) + "\" height=\"" + std::to_string(f.height) + "\"";
  out += "><figcaption>";
  for (std::size_t i = 0; i < f.caption.size(); ++i) {
    out += "<span>" + html(f.caption[i]) + "</span>";
  }
  if (!f.layout.empty()) {
    out += "<span class=\"files\"><a href=\"" + href(f.layout) + "\">layout</a> <a href=\"" + href(f.accessibility) +
           "\">accessibility</a></span>";
  }
  return out + "</figcaption></figure>\n";
}

// `max-width: 100%` together with `height: auto` lets a picture that is wider than its figure's
// space shrink in proportion, in spite of the width and height attributes it carries.
constexpr const char* kStyle = R"(
:root { color-scheme: light dark; font-family: Inter, system-ui, sans-serif; }
body { margin: 0 auto; padding: 24px; max-width: 1600px; background: #f4f5f7; color: #1d1f24; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 21px; margin: 40px 0 4px; padding-top: 12px; border-top: 1px solid #c9ccd3; }
h3 { font-size: 15px; margin: 20px 0 8px; color: #4a4f5a; }
p.lead, p.note { margin: 0 0 12px; color: #4a4f5a; }
nav { display: flex; flex-wrap: wrap; gap: 6px 14px; margin: 12px 0; }
nav a { color: #2a5db0; }
.grid { display: flex; flex-wrap: wrap; gap: 14px; align-items: flex-start; }
figure { margin: 0; padding: 10px; border-radius: 12px; display: flex; flex-direction: column; gap: 6px; }
figure.light { background: #dfe3ea; }
figure.dark { background: #23262d; color: #e6e8ec; }
figure img { display: block; max-width: 100%; height: auto; }
figcaption { font-size: 11px; line-height: 1.4; display: flex; flex-wrap: wrap; gap: 0 6px; }
figcaption span + span::before { content: "· "; opacity: .6; }
figcaption .files a { color: inherit; }
#report { margin-top: 32px; font-size: 12px; color: #4a4f5a; }
)";

// Counts, once every picture has loaded or failed, how many loaded and how many figures there are, and
// writes both into the page, so that a program reading the page (or a person) sees whether any is missing.
constexpr const char* kScript = R"(
(function () {
  var images = Array.prototype.slice.call(document.images);
  var figures = document.querySelectorAll('figure').length;
  var report = document.getElementById('report');
  function finish() {
    var loaded = images.filter(function (i) { return i.complete && i.naturalWidth > 0; }).length;
    report.setAttribute('data-figures', String(figures));
    report.setAttribute('data-images', String(images.length));
    report.setAttribute('data-loaded', String(loaded));
    report.setAttribute('data-done', 'true');
    report.textContent = figures + ' figures, ' + loaded + ' of ' + images.length + ' images loaded';
  }
  var waiting = images.filter(function (i) { return !i.complete; });
  if (waiting.length === 0) { finish(); return; }
  var left = waiting.length;
  waiting.forEach(function (i) {
    var done = function () { if (--left === 0) finish(); };
    i.addEventListener('load', done);
    i.addEventListener('error', done);
  });
})();
)";

// Builds the whole page in memory. The style and the script are constants of this file and go in
// as they stand; names, captions, headings and the title pass through `html` on the way.
std::string pageHTML(const std::string& title, const std::string& lead, const std::vector<StateSection>& sections) {
  std::ostringstream page;
  page << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"generator\" content=\"widget-host gallery\">\n<title>" << html(title)
       << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n<h1>" << html(title) << "</h1>\n<p class=\"lead\">"
       << html(lead) << "</p>\n<nav>";
  // The link must match the section's id below. No percent encoding is needed in the fragment,
  // because `isFolderName` has limited the characters of a state's name.
  for (const StateSection& s : sections) page << "<a href=\"#state-" << html(s.name) << "\">" << html(s.caption) << "</a>";
  page << "</nav>\n";
  for (const StateSection& s : sections) {
    page << "<section id=\"state-" << html(s.name) << "\">\n<h2>" << html(s.caption) << "</h2>\n<p class=\"note\">State "
         << html(s.name) << "</p>\n";
    if (!s.extras.empty()) {
      page << "<h3>Drawn outside the host</h3>\n<div class=\"grid\">\n";
      for (const Figure& f : s.extras) page << figureHTML(f);
      page << "</div>\n";
    }
    for (const Group& g : s.groups) {
      page << "<h3>" << html(g.heading) << "</h3>\n<div class=\"grid\">\n";
      for (const Figure& f : g.figures) page << figureHTML(f);
      page << "</div>\n";
    }
    page << "</section>\n";
  }
  // The script stands after the figures and the report element, so both exist when it runs. A
  // reader can wait for data-done to change from "false"; it stays so while pictures are still
  // loading.
  page << "<div id=\"report\" data-done=\"false\"></div>\n<script>" << kScript << "</script>\n</body>\n</html>\n";
  return page.str();
}

WidgetPlugin loadGalleryPlugin(const std::string& given) {
  WidgetPlugin plugin = WidgetPlugin::load(given.empty() ? defaultPluginPath() : given);
  // The identifier comes from the loaded bundle, so this cannot be done sooner; it is done here so
  // that it is in place before a provider is asked.
  ai::setMainAppIdentifier(plugin.bundle().containingAppIdentifier());
  return plugin;
}

// Collects the settings for one kind in the manifest's order, so two entries for the same kind are
// joined. Splitting at the first '=' turns note=a=b into "note" and "a=b"; unlike --state, an
// empty value is accepted. `run` calls this in its checking pass and again when it draws.
std::vector<std::pair<std::string, std::string>> pairsOf(const GalleryState& state, const std::string& kind) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const GalleryConfiguration& c : state.configure) {
    if (c.kind != kind) continue;
    for (const std::string& pair : c.set) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) {
        throw UsageError("the state " + state.name + " sets “" + pair + "” for " + kind + "; it wants NAME=VALUE");
      }
      pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
  }
  return pairs;
}

// Encodes and writes the pictures on a few threads while the main thread draws the next ones: PNG
// encoding is most of a picture's cost, and each image is its own Cairo surface. At most `bound`
// pictures wait, so memory stays that of a handful of images. The first failure is thrown by `finish`.
class ImageWriter {
 public:
  ImageWriter() {
    // `hardware_concurrency` may return 0 when the count is unknown. Without the `max`, 0 - 1
    // would wrap around in unsigned arithmetic and yield four threads. One core gives one writer,
    // three give two, and eight give four, the upper limit.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::clamp(cores - 1, 1u, 4u);
    bound_ = threads;  // one waiting picture a writer: enough to keep them busy
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  // Also the way out when drawing throws: a thread that is destroyed unjoined would end the
  // program. Pictures already queued are still written, but a write failure is not reported on
  // this path.
  ~ImageWriter() { stop(); }
  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

  // Takes the image over and blocks while the queue is full, which is what holds the drawing back.
  // With four threads at most four pictures wait, four are being encoded and one is held by the
  // caller, nine in all.
  void write(ui::RenderedImage image, fs::path path) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < bound_ || failure_; });
    // After a failure the picture is dropped without a word, and the caller learns of it from
    // `finish`. Waiting on `failure_` as well lets a blocked caller go on at once.
    if (failure_) return;
    queue_.emplace_back(std::move(image), std::move(path));
    ready_.notify_one();
  }

  // Waits for every picture to be written; throws the first failure.
  void finish() {
    // Once the threads are joined nothing else touches `failure_`, so it is read without the lock.
    // The writer cannot be used again afterwards, as no thread is left to take a picture; the
    // destructor's second `stop` finds nothing to join.
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void work() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      // An empty queue here means that `stopping_` is set. Because the queue is tested rather than
      // the flag, pictures still waiting at the stop are written before the thread ends.
      if (queue_.empty()) return;
      std::pair<ui::RenderedImage, fs::path> next = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      // Encoding runs without the lock; holding it would let only one picture be encoded at a time
      // and would block `write` meanwhile.
      lock.unlock();
      try {
        next.first.writePNG(next.second);
      } catch (...) {
        // The lock is taken again to record the failure and is released when `lock` goes out of
        // scope at the end of this round. Only the first failure is kept, and the thread goes on
        // with the pictures still queued. An exception that left `work` would end the program.
        lock.lock();
        if (!failure_) failure_ = std::current_exception();
        room_.notify_all();
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that a thread that has just found nothing to do, but is not yet
      // asleep, cannot miss the wake-up that follows.
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : workers_) {
      if (t.joinable()) t.join();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;  // a picture waits, or the writer stops
  std::condition_variable room_;   // the queue has room, or a write failed
  std::deque<std::pair<ui::RenderedImage, fs::path>> queue_;  // guarded by mutex_
  bool stopping_ = false;                                      // guarded by mutex_
  std::exception_ptr failure_;                                 // guarded by mutex_
  std::size_t bound_ = 2;
  std::vector<std::thread> workers_;
};

struct Totals {
  std::size_t states = 0;
  std::size_t pictures = 0;  // widgets
  std::size_t tiles = 0;     // controls
  std::size_t extras = 0;
};

}  // namespace

// The command owns the options on the heap, and the parser writes into their fields through
// references, so they must stay at one address until parsing is done.
GalleryCommand::GalleryCommand(CLI::App& app) : options_(new GalleryOptions) {
  GalleryOptions& o = *options_;
  command_ = app.add_subcommand(
      "gallery",
      "Draw every widget of the plug-in in each family it offers, light and dark, full colour, accented and "
      "vibrant, at a regular and an accessibility text size, for each state given, into a folder with one page "
      "(index.html) showing them all");
  command_->add_option("PLUGIN", o.plugin, "The plug-in to load (default: $WIDGET_PLUGIN, else the installed one)");
  // Shares its string with the positional PLUGIN, so `run` has a single place to look.
  command_->add_option("--plugin", o.plugin, "The plug-in to load, as PLUGIN");
  command_->add_option("--out", o.out, "The folder to draw into (created when missing)")->required();
  command_->add_option("--state", o.states,
                       "A state to draw, NAME=DIR: DIR is a root of app group containers, as $APP_GROUP_CONTAINERS "
                       "(repeatable; drawn in the order given, after the manifest's)");
  command_->add_option("--manifest", o.manifest,
                       "A JSON file of states: names, captions, containers folders, configurations, extra images");
  // For a CLI11 validator an empty string means that the value is accepted. Only the check happens
  // here; the text is kept and `run` parses it again.
  command_->add_option("--at", o.at, "The moment to show: seconds since 2001-01-01T00:00:00Z, or YYYY-MM-DDTHH:MM:SSZ "
                                     "(default: the clock's now)")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string { return parseDate(v) ? std::string() : "“" + v + "” is no date"; },
          "DATE"));
  command_->add_option("--accessibility-size", o.accessibilitySize,
                       "The accessibility text size drawn beside the regular one (default accessibility3)")
      ->check(CLI::IsMember(std::vector<std::string>(std::begin(kAccessibilitySizes), std::end(kAccessibilitySizes))));
  // The same range that the manifest allows for an extra image's scale.
  command_->add_option("--scale", o.scale, "Device pixels per point (default 2)")->check(cmd::number(0.25, 8));
  cmd::addJSONFlag(*command_, o.json);
}

GalleryCommand::~GalleryCommand() { delete options_; }

bool GalleryCommand::chosen() const { return command_->parsed(); }

int GalleryCommand::run(std::ostream& out) {
  const GalleryOptions& o = *options_;
  const GalleryManifest manifest = statesOf(o);
  // Dereferenced without a test because the option's validator has already parsed the same text.
  // The moment is taken once, so all the pictures and the page's lead agree on it.
  const fnd::Date moment = o.at.empty() ? fnd::Clock::system().now() : *parseDate(o.at);
  // The providers are asked as at that moment too: what they judge by the clock (a record's age) agrees
  // with what is drawn.
  if (!o.at.empty()) ::setenv("CLOCK_FIXED_AT", jsonNumber(moment.timeIntervalSinceReferenceDate).c_str(), 1);
  // Loaded after the variable above is set, so that even code that runs on loading finds the fixed
  // clock.
  const WidgetPlugin plugin = loadGalleryPlugin(o.plugin);
  const std::vector<WidgetConfiguration> widgets = plugin.bundle().widgets();
  const std::vector<ControlConfiguration> controls = plugin.bundle().controls();
  // Every configuration checked before anything is drawn.
  for (const GalleryState& s : manifest.states) {
    const ContainersOf containers(s.containers);  // an entity is looked up where the state keeps it
    for (const GalleryConfiguration& c : s.configure) {
      // A kind is looked up both as a widget and as a control; if the plug-in offers both, the
      // settings have to suit both.
      const std::optional<WidgetConfiguration> widget = plugin.bundle().widget(c.kind);
      const std::optional<ControlConfiguration> control = plugin.bundle().control(c.kind);
      if (!widget && !control) {
        throw UsageError("the state " + s.name + " configures " + c.kind + ", which the plug-in does not offer");
      }
      // The configurations built here are thrown away; the calls are made for the UsageError they
      // raise. A wrong setting in the last state is thus reported before the first picture is
      // drawn, with the state and the kind added to the message.
      try {
        if (widget) configurationFor(widget->configurationInfo(), widget->makeConfiguration(), pairsOf(s, c.kind));
        if (control) configurationFor(control->configurationInfo(), control->makeConfiguration(), pairsOf(s, c.kind));
      } catch (const UsageError& e) {
        throw UsageError("the state " + s.name + " configures " + c.kind + " wrongly: " + e.what());
      }
    }
  }

  const fs::path outDir(o.out);
  std::error_code ec;
  // The error code is not looked at, as the test below decides: it accepts a folder that was
  // already there and refuses a path that is taken by a file.
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(outDir)) throw std::runtime_error("cannot make the folder " + outDir.string());

  const WidgetMetrics metrics;
  ui::TextSystem text;
  ImageWriter writer;
  std::vector<StateSection> sections;
  Totals totals;
  for (const GalleryState& state : manifest.states) {
    StateSection section{state.name, state.caption.value_or(state.name), {}, {}};
    const fs::path stateDir = outDir / state.name;
    fs::create_directories(stateDir, ec);
    if (!fs::is_directory(stateDir)) throw std::runtime_error("cannot make the folder " + stateDir.string());

    for (std::size_t i = 0; i < state.images.size(); ++i) {
      const GalleryImage& image = state.images[i];
      // Numbered from 1 instead of keeping the source's name, so two images with the same file
      // name from different folders do not overwrite each other.
      const std::string name = "extra-" + std::to_string(i + 1) + ".png";
      // Overwriting lets a gallery be drawn again into the same folder.
      fs::copy_file(image.file, stateDir / name, fs::copy_options::overwrite_existing, ec);
      if (ec) throw std::runtime_error("cannot copy " + image.file + " into " + stateDir.string() + ": " + ec.message());
      Figure f;
      f.image = state.name + "/" + name;
      f.caption = {section.caption, image.caption.empty() ? std::string("Image ") + std::to_string(i + 1) : image.caption};
      f.alt = f.caption[0] + ", " + f.caption[1];
      f.tone = image.appearance;
      // Measured on the copy, since that is the file the page shows and the source may have
      // changed since `statesOf` checked it.
      const std::optional<std::pair<std::uint32_t, std::uint32_t>> size = pngSize(stateDir / name);
      if (!size) throw std::runtime_error("the copy of " + image.file + " in " + stateDir.string() + " is no PNG");
      const auto [w, h] = *size;
      // A picture 1206 pixels wide at a scale of 3 is shown 402 points wide.
      f.width = static_cast<int>(std::lround(w / image.scale));
      f.height = static_cast<int>(std::lround(h / image.scale));
      section.extras.push_back(std::move(f));
      ++totals.extras;
    }

    // Stays in force for the widgets and the controls below and is undone at the end of this
    // round, before the next state sets its own.
    const ContainersOf containers(state.containers);
    for (const WidgetConfiguration& widget : widgets) {
      const fs::path widgetDir = stateDir / widget.kind();
      fs::create_directories(widgetDir, ec);
      if (!fs::is_directory(widgetDir)) throw std::runtime_error("cannot make the folder " + widgetDir.string());
      const std::vector<std::pair<std::string, std::string>> pairs = pairsOf(state, widget.kind());
      for (WidgetFamily family : widget.info().supportedFamilies) {
        RenderSettings settings;
        settings.family = family;
        settings.request = Request::timeline;
        settings.configuration = pairs;
        settings.scale = o.scale;
        settings.at = moment;
        const std::unique_ptr<ai::AnyIntent> configuration =
            configurationFor(widget.configurationInfo(), widget.makeConfiguration(), settings.configuration);
        // One answer serves all the variants of this family. It is asked for before the loop sets
        // an appearance, a mode or a text size, so those differences between the pictures come
        // from drawing and not from a fresh answer.
        Answer answer;
        try {
          answer = ask(widget, settings, configuration.get(), metrics);
        } catch (const std::runtime_error& e) {
          throw std::runtime_error("the state " + state.name + ", " + widget.kind() + " " +
                                   std::string(shortName(family)) + ": " + e.what());
        }
        Group group{widget.info().displayName + " — " + familyCaption(family), {}};
        const ui::Size size = metrics.size(family);
        // Only the appearance, the mode and the text size change from one round to the next; the
        // family, configuration, scale and moment set above carry over.
        for (const Variant& v : variants()) {
          settings.appearance = v.appearance;
          settings.rendering = v.rendering;
          const std::string sizeName = v.accessibilitySize ? o.accessibilitySize : std::string("regular");
          settings.textSize = v.accessibilitySize ? accessibilitySizeNamed(o.accessibilitySize) : ui::DynamicTypeSize::large;
          const DrawnWidget drawn = draw(widget, answer, settings, metrics, text);
          const std::string tone = v.appearance == ui::ColorScheme::dark ? "dark" : "light";
          // The families of a widget share one folder, so the name carries the family as well as
          // the three things that vary; without any one of them, pictures would overwrite each
          // other.
          const std::string stem = std::string(shortName(family)) + "-" + tone + "-" + std::string(shortName(v.rendering)) +
                                   "-" + sizeName;
          // Used both as a path below the output folder and, through `href`, as a link on the
          // page, so the folder can be moved as a whole.
          const std::string relative = state.name + "/" + widget.kind() + "/" + stem;
          // Rendering, which uses the text system, happens here; only the finished image goes to
          // the writer's threads. The call may wait until the queue has room.
          writer.write(ui::render(drawn.root, text, drawn.renderOptions), outDir / (relative + ".png"));
          writeText(outDir / (relative + ".txt"), ui::layoutDump(drawn.root));
          writeText(outDir / (relative + ".json"), ui::accessibilityJSON(ui::accessibilityTree(drawn.root)) + "\n");
          Figure f;
          f.image = relative + ".png";
          f.layout = relative + ".txt";
          f.accessibility = relative + ".json";
          f.caption = {section.caption,
                       widget.info().displayName,
                       familyCaption(family),
                       v.appearance == ui::ColorScheme::dark ? "Dark" : "Light",
                       std::string(modeCaption(v.rendering)),
                       sizeCaption(sizeName)};
          // Picks the parts by their place in `caption`, so a part added or moved there has to be
          // followed here.
          f.alt = f.caption[1] + " widget, " + f.caption[2] + ", " + f.caption[3] + ", " + f.caption[4] + ", " +
                  f.caption[5] + ", in the state " + section.caption;
          f.tone = tone;
          f.width = static_cast<int>(size.width);
          f.height = static_cast<int>(size.height);
          group.figures.push_back(std::move(f));
          ++totals.pictures;
        }
        section.groups.push_back(std::move(group));
      }
    }
    // Each control's tile for the value the state gives, drawn shown on and shown off.
    for (const ControlConfiguration& control : controls) {
      const fs::path controlDir = stateDir / control.kind();
      fs::create_directories(controlDir, ec);
      if (!fs::is_directory(controlDir)) throw std::runtime_error("cannot make the folder " + controlDir.string());
      const std::unique_ptr<ai::AnyIntent> configuration =
          configurationFor(control.configurationInfo(), control.makeConfiguration(), pairsOf(state, control.kind()));
      ControlToggle current;
      try {
        // The control answers through a callback, and `awaitValue` turns that into a returned
        // value. The lambda refers to the local `configuration`, which lives until the end of this
        // round.
        current = awaitValue<ControlToggle>(
            [&](std::function<void(ControlToggle)> done) { control.current(configuration.get(), std::move(done)); },
            "current value");
      } catch (const std::runtime_error& e) {
        throw std::runtime_error("the state " + state.name + ", " + control.kind() + ": " + e.what());
      }
      Group group{control.displayName() + " — control", {}};
      // One answer gives 2 text sizes × 2 appearances × 2 states = 8 tiles for each control.
      for (bool large : {false, true}) {
        for (ui::ColorScheme scheme : {ui::ColorScheme::light, ui::ColorScheme::dark}) {
          for (bool on : {true, false}) {
            // A copy is changed, so that `current.isOn` still tells which of the two tiles is
            // marked as the value now. The value label follows the forced state, because the tile
            // asks for it by `isOn`.
            ControlToggle toggle = current;
            toggle.isOn = on;
            const std::string sizeName = large ? o.accessibilitySize : std::string("regular");
            const ControlTileSettings settings{scheme, large ? accessibilitySizeNamed(o.accessibilitySize)
                                                             : ui::DynamicTypeSize::large,
                                               o.scale};
            const DrawnControl drawn = drawControl(toggle, settings, text);
            const std::string tone = scheme == ui::ColorScheme::dark ? "dark" : "light";
            const std::string relative =
                state.name + "/" + control.kind() + "/" + (on ? "on-" : "off-") + tone + "-" + sizeName;
            writer.write(ui::render(drawn.root, text, drawn.renderOptions), outDir / (relative + ".png"));
            writeText(outDir / (relative + ".txt"), ui::layoutDump(drawn.root));
            writeText(outDir / (relative + ".json"), ui::accessibilityJSON(ui::accessibilityTree(drawn.root)) + "\n");
            Figure f;
            f.image = relative + ".png";
            f.layout = relative + ".txt";
            f.accessibility = relative + ".json";
            f.caption = {section.caption,
                         control.displayName(),
                         std::string(on ? "Shown on" : "Shown off") + (on == current.isOn ? " (its value now)" : ""),
                         scheme == ui::ColorScheme::dark ? "Dark" : "Light",
                         sizeCaption(sizeName)};
            // Relies on the order of `caption`, as for the widgets, but a control has no family or
            // mode, so the places mean other things here.
            f.alt = f.caption[1] + " control, " + f.caption[2] + ", " + f.caption[3] + ", " + f.caption[4] +
                    ", in the state " + section.caption;
            f.tone = tone;
            f.width = static_cast<int>(std::lround(drawn.size.width));
            f.height = static_cast<int>(std::lround(drawn.size.height));
            group.figures.push_back(std::move(f));
            ++totals.tiles;
          }
        }
      }
      section.groups.push_back(std::move(group));
    }
    sections.push_back(std::move(section));
    ++totals.states;
  }

  writer.finish();
  const std::string title = manifest.title.value_or("Widget gallery");
  // The pictures are counted over all the states while the widgets are those the plug-in offers:
  // one widget with three families in two states makes 3 × 12 × 2 = 72 pictures of 1 widget.
  const std::string lead = std::to_string(totals.pictures) + " pictures of " + std::to_string(widgets.size()) +
                           (widgets.size() == 1 ? " widget" : " widgets") + " and " + std::to_string(totals.tiles) +
                           " of " + std::to_string(controls.size()) + (controls.size() == 1 ? " control" : " controls") +
                           " in " + std::to_string(totals.states) + (totals.states == 1 ? " state" : " states") +
                           ", shown at " + isoDate(moment) + ".";
  const fs::path index = outDir / "index.html";
  writeText(index, pageHTML(title, lead, sections));

  const std::string url = "file://" + href(fs::absolute(index).lexically_normal().string());
  // The sum given as `figures` equals the number of figure elements on the page, so a program can
  // compare it with the data-figures attribute that the script sets.
  if (o.json) {
    out << "{\"index\":" << jsonString(fs::absolute(index).lexically_normal().string()) << ",\"url\":" << jsonString(url)
        << ",\"states\":" << totals.states << ",\"pictures\":" << totals.pictures << ",\"tiles\":" << totals.tiles
        << ",\"extras\":" << totals.extras << ",\"figures\":" << totals.pictures + totals.tiles + totals.extras << "}\n";
  } else {
    out << "Drew " << totals.pictures << " widget pictures and " << totals.tiles << " control tiles of " << totals.states
        << (totals.states == 1 ? " state" : " states");
    if (totals.extras > 0) out << " and copied " << totals.extras << (totals.extras == 1 ? " image" : " images");
    out << " into " << outDir.string() << "\nOpen " << url << "\n";
  }
  return cmd::kSuccess;
}

}  // namespace wk::host
