// The asset catalog: a checked read of its folder, its images drawn as masks from their compiled alpha or
// through librsvg, and the compile that writes those masks.
#include "UI/AssetCatalog.h"

#include <cairo.h>
#include <dirent.h>
#include <dlfcn.h>
#include <glib.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <type_traits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Foundation/AtomicReplace.h"
#include "Foundation/FileDescriptor.h"
#include "Foundation/JSON.h"
#include "Foundation/Mutex.h"
#include "TemplateImage.h"

namespace ui {
namespace detail {

namespace {

// librsvg's soname: the library is loaded on first need, not linked.
constexpr const char* kRsvgLibrary = "librsvg-2.so.2";

struct Rsvg {
  decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
  decltype(&rsvg_handle_set_dpi) setDpi = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsicSizeInPixels = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsicDimensions = nullptr;
  decltype(&rsvg_handle_render_document) renderDocument = nullptr;
  std::string error;  // why it could not be loaded; empty when it was
};

// librsvg's functions, loaded once for the process (the library stays loaded).
const Rsvg& rsvg() {
  static const Rsvg loaded = [] {
    Rsvg r;
    void* library = ::dlopen(kRsvgLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      r.error = std::string(kRsvgLibrary) + " cannot be loaded: " + (why != nullptr ? why : "unknown error");
      return r;
    }
    const auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      if (function == nullptr && r.error.empty()) r.error = std::string(kRsvgLibrary) + " has no " + name;
    };
    find(r.newFromData, "rsvg_handle_new_from_data");
    find(r.setDpi, "rsvg_handle_set_dpi");
    find(r.intrinsicSizeInPixels, "rsvg_handle_get_intrinsic_size_in_pixels");
    find(r.intrinsicDimensions, "rsvg_handle_get_intrinsic_dimensions");
    find(r.renderDocument, "rsvg_handle_render_document");
    return r;
  }();
  return loaded;
}

bool positive(double v) {
  return std::isfinite(v) && v > 0;
}

// NaN is handled first because clamp would return it unchanged: its comparisons are false for NaN.
double unit(double v) {
  return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

// Within a millionth of a whole number.
bool whole(double v) {
  return std::isfinite(v) && std::abs(v - std::round(v)) <= 1e-6;
}

bool sameLength(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

// Parses `svg` with librsvg; throws as TemplateImage::decode says.
RsvgHandle* parse(std::string_view svg, ImageSize* size) {
  const Rsvg& r = rsvg();
  if (!r.error.empty()) throw std::runtime_error("is not an SVG image librsvg can read: " + r.error);
  GError* error = nullptr;
  RsvgHandle* raw = r.newFromData(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (raw == nullptr) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("is not an SVG image librsvg can read: " + why);
  }
  // CSS pixels are points: 96 of them to the inch, so that units other than px keep their proportions.
  r.setDpi(raw, 96);
  double width = 0, height = 0;
  if (!r.intrinsicSizeInPixels(raw, &width, &height)) {
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle viewBox{};
    r.intrinsicDimensions(raw, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (!hasViewBox) {
      g_object_unref(raw);
      throw std::runtime_error("has no size: it gives neither a width and a height nor a viewBox");
    }
    width = viewBox.width;
    height = viewBox.height;
  }
  if (!positive(width) || !positive(height)) {
    g_object_unref(raw);
    throw std::runtime_error("has no size: its width or height is not positive");
  }
  *size = {width, height};
  return raw;
}

}  // namespace

void TemplateImage::Unref::operator()(RsvgHandle* handle) const {
  g_object_unref(handle);
}

TemplateImage TemplateImage::decode(std::string_view svg) {
  ImageSize size{};
  std::unique_ptr<RsvgHandle, Unref> handle(parse(svg, &size));
  return TemplateImage(std::move(handle), size);
}

TemplateImage TemplateImage::compiled(std::string svg, ImageSize size, std::vector<Mask> masks) {
  TemplateImage image(nullptr, size);
  image.svg_ = std::move(svg);
  image.masks_ = std::move(masks);
  return image;
}

std::vector<int> TemplateImage::compiledScales() const {
  std::vector<int> scales;
  for (const Mask& m : masks_) scales.push_back(m.scale);
  return scales;
}

RsvgHandle* TemplateImage::handle() const {
  if (handle_ || unreadable_) return handle_.get();
  try {
    ImageSize parsed{};
    handle_.reset(parse(svg_, &parsed));
    svg_.clear();
    svg_.shrink_to_fit();
  } catch (const std::runtime_error&) {
    // Its hash matched what a compile checked, so only a missing librsvg gets here.
    unreadable_ = true;
  }
  return handle_.get();
}

const TemplateImage::Mask* TemplateImage::maskFor(cairo_t* cr, double x, double y, double w, double h, int& left,
                                                  int& top) const {
  if (masks_.empty() || !sameLength(w, size_.width) || !sameLength(h, size_.height)) return nullptr;
  // Pixels only: a vector surface, a device scale or a group off the pixel grid takes librsvg.
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  double sx = 0, sy = 0, ox = 0, oy = 0;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_surface_get_device_offset(target, &ox, &oy);
  if (sx != 1 || sy != 1 || !whole(ox) || !whole(oy)) return nullptr;
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy != 0 || m.yx != 0 || m.xx != m.yy) return nullptr;
  for (const Mask& mask : masks_) {
    if (m.xx != mask.scale) continue;
    double dx = x, dy = y;
    cairo_user_to_device(cr, &dx, &dy);
    if (!whole(dx) || !whole(dy)) return nullptr;
    left = static_cast<int>(std::lround(dx));
    top = static_cast<int>(std::lround(dy));
    return &mask;
  }
  return nullptr;
}

bool TemplateImage::drawMask(cairo_t* cr, double x, double y, double w, double h, RGBA colour) const {
  if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !positive(w) || !positive(h)) return false;
  int left = 0, top = 0;
  const Mask* mask = maskFor(cr, x, y, w, h, left, top);
  RsvgHandle* document = mask != nullptr ? nullptr : handle();
  if (mask == nullptr && document == nullptr) return false;
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  bool drawn = true;
  if (mask != nullptr) {
    // The compiled alpha, pixel for pixel where librsvg would have drawn it.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, unit(colour.r), unit(colour.g), unit(colour.b), unit(colour.a));
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask->alpha.get(), left, top);
  } else {
    // The image paints into an alpha-only group; its alpha is the mask of the colour.
    cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
    const RsvgRectangle viewport{x, y, w, h};
    GError* error = nullptr;
    drawn = rsvg().renderDocument(document, cr, &viewport, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    cairo_pattern_t* alpha = cairo_pop_group(cr);
    if (drawn) {
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgba(cr, unit(colour.r), unit(colour.g), unit(colour.b), unit(colour.a));
      cairo_mask(cr, alpha);
    }
    cairo_pattern_destroy(alpha);
  }
  cairo_restore(cr);
  cairo_new_path(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
  return drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

}  // namespace detail

struct AssetCatalog::Images {
  // The transparent comparator allows lookup by string_view without making a string, and the map's
  // order makes `names` return them sorted.
  std::map<std::string, detail::TemplateImage, std::less<>> byName;
  mutable fnd::Mutex drawing;  // librsvg draws one image at a time
};

namespace {

// The manifest of a compiled catalog.
constexpr std::uint64_t kManifestFormat = 1;
constexpr int kScales[] = {1, 2, 3};

struct ManifestMask {
  std::uint64_t scale = 0;
  std::string sha256;
};
struct ManifestImage {
  std::string name, sha256;  // of the SVG
  double width = 0, height = 0;
  std::vector<ManifestMask> masks;
  std::string check;  // the SHA-256 of all the above (`entryText`), so that a damaged entry is not used
};
struct Manifest {
  std::uint64_t format = 0;
  std::vector<ManifestImage> images;
};

}  // namespace
}  // namespace ui

template <>
struct fnd::Codable<ui::ManifestMask> {
  static ui::ManifestMask decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::uint64_t>("scale"), c.decode<std::string>("sha256")};
  }
  static void encode(const ui::ManifestMask& m, KeyedEncodingContainer& c) {
    c.encode("scale", m.scale);
    c.encode("sha256", m.sha256);
  }
};
template <>
struct fnd::Codable<ui::ManifestImage> {
  static ui::ManifestImage decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("name"), c.decode<std::string>("sha256"), c.decode<double>("width"),
            c.decode<double>("height"), c.decode<std::vector<ui::ManifestMask>>("masks"), c.decode<std::string>("check")};
  }
  static void encode(const ui::ManifestImage& m, KeyedEncodingContainer& c) {
    c.encode("name", m.name);
    c.encode("sha256", m.sha256);
    c.encode("width", m.width);
    c.encode("height", m.height);
    c.encode("masks", m.masks);
    c.encode("check", m.check);
  }
};
template <>
struct fnd::Codable<ui::Manifest> {
  static ui::Manifest decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::uint64_t>("format"), c.decode<std::vector<ui::ManifestImage>>("images")};
  }
  static void encode(const ui::Manifest& m, KeyedEncodingContainer& c) {
    c.encode("format", m.format);
    c.encode("images", m.images);
  }
};

namespace ui {
namespace {

// "name", for messages. (Built by appending: g++ 12 warns falsely about "literal" + std::string.)
std::string quote(std::string_view name) {
  std::string q(1, '"');
  q.append(name);
  q += '"';
  return q;
}

// The length test comes first: without it the subtraction would wrap for a name shorter than the
// suffix.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string sha256(std::string_view bytes) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  std::string digest = hex != nullptr ? hex : "";
  g_free(hex);
  return digest;
}

// An entry of the manifest but its check, as text: its fields in order, one a line.
std::string entryText(const ManifestImage& entry) {
  std::string text = entry.name + "\n" + entry.sha256 + "\n";
  for (const double v : {entry.width, entry.height}) {
    char number[64];
    const auto end = std::to_chars(number, number + sizeof number, v).ptr;
    text.append(number, end);
    text += '\n';
  }
  for (const ManifestMask& m : entry.masks) {
    text += std::to_string(m.scale);
    text += ' ';
    text += m.sha256;
    text += '\n';
  }
  return text;
}

// The file of image `name`'s mask at `scale`.
std::string maskFile(std::string_view name, int scale) {
  std::string file(name);
  if (scale != 1) {
    file += '@';
    file += static_cast<char>('0' + scale);
    file += 'x';
  }
  file.append(".a8");
  return file;
}

// The image that a mask file `name` belongs to, if it is named as one: "<image>.a8", "<image>@2x.a8", "<image>@3x.a8".
std::optional<std::string_view> maskImage(std::string_view name) {
  if (!endsWith(name, ".a8")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 3);
  if (endsWith(stem, "@2x") || endsWith(stem, "@3x")) stem.remove_suffix(3);
  if (stem.empty()) return std::nullopt;
  return stem;
}

// The pixel count of `points` at `scale`, when it is whole and within the bound.
std::optional<int> maskSide(double points, int scale) {
  const double pixels = points * scale;
  if (!std::isfinite(pixels) || pixels < 1 || pixels > AssetCatalog::kMaxMaskSide || pixels != std::floor(pixels)) {
    return std::nullopt;
  }
  return static_cast<int>(pixels);
}

// An A8 surface of the packed rows `alpha`; null when it cannot be made.
std::shared_ptr<cairo_surface_t> alphaSurface(std::string_view alpha, int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
  std::shared_ptr<cairo_surface_t> surface(s, &cairo_surface_destroy);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                alpha.data() + static_cast<std::ptrdiff_t>(y) * width, static_cast<std::size_t>(width));
  }
  cairo_surface_mark_dirty(s);
  return surface;
}

class Loader {
 public:
  // `compiled`: whether a manifest and masks may be in the folder (a source catalog for a compile has neither).
  Loader(const std::filesystem::path& folder, bool compiled) : folder_(folder.string()), compiled_(compiled) {}

  // Throws a message that names the folder, then the parts of `what`.
  template <class... Parts>
  [[noreturn]] void fail(const Parts&... what) const {
    throw std::runtime_error(message(what...));
  }
  template <class... Parts>
  [[noreturn]] void failErrno(const Parts&... what) const {
    // Saved before `message` runs, whose allocations may change errno.
    const int error = errno;
    throw std::system_error(error, std::generic_category(), message(what...));
  }

  // The files read besides the images, by name, when asked for with `keepFiles`: notes and SVGs.
  std::map<std::string, std::string> files;
  bool keepFiles = false;

  std::unique_ptr<AssetCatalog::Images> run() {
    fnd::FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) failErrno("cannot open the folder");
    std::vector<std::string> names = list(dir.get());
    std::optional<Manifest> manifest;
    const bool hasManifest =
        compiled_ && std::find(names.begin(), names.end(), AssetCatalog::kManifestName) != names.end();
    if (hasManifest) manifest = readManifest(dir.get());
    auto images = std::make_unique<AssetCatalog::Images>();
    for (const std::string& name : names) {
      if (endsWith(name, ".md") || endsWith(name, ".txt")) {
        if (keepFiles) {
          files.emplace(name, read(dir.get(), name, AssetCatalog::kMaxImageBytes, "a note"));
        } else {
          checkEntry(dir.get(), name);
        }
        continue;
      }
      if (hasManifest && name == AssetCatalog::kManifestName) continue;
      if (hasManifest && maskImage(name) &&
          std::find(names.begin(), names.end(), std::string(*maskImage(name)) + ".svg") != names.end()) {
        checkEntry(dir.get(), name);  // read with its image
        continue;
      }
      if (!endsWith(name, ".svg") || name.size() == 4) {
        fail(quote(name), " is not an SVG image (a catalog holds NAME.svg images and .md or .txt notes)");
      }
      if (images->byName.size() == AssetCatalog::kMaxImages) {
        fail("more than ", std::to_string(AssetCatalog::kMaxImages), " images");
      }
      std::string svg = read(dir.get(), name, AssetCatalog::kMaxImageBytes);
      const std::string image = name.substr(0, name.size() - 4);
      if (keepFiles) files.emplace(name, svg);
      if (std::optional<detail::TemplateImage> compiled = compiledImage(dir.get(), manifest, image, svg)) {
        images->byName.emplace(image, std::move(*compiled));
        continue;
      }
      try {
        images->byName.emplace(image, detail::TemplateImage::decode(svg));
      } catch (const std::runtime_error& e) {
        fail(quote(name), " ", e.what());
      }
    }
    return images;
  }

 private:
  // The folder's entries but "." and "..", sorted.
  std::vector<std::string> list(int dir) const {
    // The listing gets a descriptor of its own: closedir closes it.
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) failErrno("cannot read the folder");
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), &::closedir);
    if (!entries) {
      const int error = errno;
      ::close(listing);
      errno = error;
      failErrno("cannot read the folder");
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(entries.get());
      if (entry == nullptr) {
        if (errno != 0) failErrno("cannot read the folder");
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Bounded: a folder of far more entries than a catalog may hold is refused as it is listed.
      if (names.size() > 8 * AssetCatalog::kMaxImages) fail("more than ", std::to_string(AssetCatalog::kMaxImages), " images");
      names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The manifest, if it reads as one; a damaged one is as none (the images are then read from their SVGs).
  std::optional<Manifest> readManifest(int dir) const {
    const std::string bytes = read(dir, AssetCatalog::kManifestName, AssetCatalog::kMaxImageBytes, "a manifest");
    try {
      Manifest m = fnd::JSONDecoder().decode<Manifest>(std::string_view(bytes));
      if (m.format != kManifestFormat) return std::nullopt;
      return m;
    } catch (const fnd::DecodingError&) {
      return std::nullopt;
    }
  }

  // Image `name` as the manifest gives it, when its SVG is the one compiled; with the masks whose files
  // are there and match their hashes.
  std::optional<detail::TemplateImage> compiledImage(int dir, const std::optional<Manifest>& manifest,
                                                     const std::string& name, std::string& svg) const {
    if (!manifest) return std::nullopt;
    const auto entry = std::find_if(manifest->images.begin(), manifest->images.end(),
                                    [&](const ManifestImage& i) { return i.name == name; });
    if (entry == manifest->images.end() || entry->sha256 != sha256(svg)) return std::nullopt;
    if (entry->check != sha256(entryText(*entry))) return std::nullopt;
    if (!positive(entry->width) || !positive(entry->height)) return std::nullopt;
    std::vector<detail::TemplateImage::Mask> masks;
    for (const ManifestMask& m : entry->masks) {
      const int scale = static_cast<int>(std::min<std::uint64_t>(m.scale, 4));
      if (std::find(std::begin(kScales), std::end(kScales), scale) == std::end(kScales)) continue;
      if (std::any_of(masks.begin(), masks.end(), [&](const auto& k) { return k.scale == scale; })) continue;
      const std::optional<int> width = maskSide(entry->width, scale), height = maskSide(entry->height, scale);
      if (!width || !height) continue;
      const std::string file = maskFile(name, scale);
      struct stat st {};
      if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // not compiled after all
      const std::size_t bytes = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height);
      // Of another size: damaged, left out (a link or a folder is refused as anywhere in a catalog).
      if (S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) != bytes) continue;
      const std::string alpha = read(dir, file, bytes, "its mask");
      if (alpha.size() != bytes || sha256(alpha) != m.sha256) continue;  // stale or damaged: left out
      if (auto surface = alphaSurface(alpha, *width, *height)) masks.push_back({scale, std::move(surface)});
    }
    std::sort(masks.begin(), masks.end(), [](const auto& a, const auto& b) { return a.scale < b.scale; });
    return detail::TemplateImage::compiled(std::move(svg), {entry->width, entry->height}, std::move(masks));
  }

  static bool positive(double v) { return std::isfinite(v) && v > 0; }

  // Refuses a symbolic link or anything but a regular file.
  void checkEntry(int dir, std::string_view name) const {
    struct stat st {};
    if (::fstatat(dir, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      failErrno("cannot look at ", quote(name));
    }
    checkType(name, st);
  }

  void checkType(std::string_view name, const struct stat& st) const {
    if (S_ISLNK(st.st_mode)) fail(quote(name), " is a symbolic link, which a catalog does not follow");
    if (!S_ISREG(st.st_mode)) fail(quote(name), " is not a regular file");
  }

  // The file's bytes, at most `limit` of them (`whose` names what has that bound, for the message).
  std::string read(int dir, std::string_view name, std::size_t limit, std::string_view whose = "an image") const {
    const std::string quoted = quote(name);
    checkEntry(dir, name);
    // O_NOFOLLOW: a link put in the file's place since it was looked at is refused, not followed.
    fnd::FileDescriptor file(
        ::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
      if (errno == ELOOP) fail(quoted, " is a symbolic link, which a catalog does not follow");
      failErrno("cannot open ", quoted);
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) failErrno("cannot look at ", quoted);
    checkType(name, st);
    const auto tooLarge = [&](std::size_t bytes) {
      fail(quoted, " has ", std::to_string(bytes), " bytes, more than the ", std::to_string(limit), " ", whose,
           " may have");
    };
    if (static_cast<unsigned long long>(st.st_size) > limit) tooLarge(static_cast<std::size_t>(st.st_size));
    // Read one byte past the bound, so that a file that grew since fstat is still refused.
    std::string bytes(limit + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
      const ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failErrno("cannot read ", quoted);
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (have > limit) tooLarge(have);
    bytes.resize(have);
    return bytes;
  }

  template <class... Parts>
  std::string message(const Parts&... what) const {
    std::string m = "asset catalog ";
    m += quote(folder_);
    m += ": ";
    (m.append(std::string_view(what)), ...);
    return m;
  }

  std::string folder_;
  bool compiled_;
};

// Writes `bytes` as `name` in `folder`, replacing what was there.
void writeFile(const std::filesystem::path& folder, std::string_view name, std::string_view bytes) {
  fnd::replaceFile(folder.string(), name,
                   std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                   {.mode = 0644});
}

}  // namespace

AssetCatalog AssetCatalog::load(const std::filesystem::path& folder) {
  return AssetCatalog(std::shared_ptr<const Images>(Loader(folder, true).run()));
}

std::vector<AssetCatalog::CompiledImage> AssetCatalog::compile(const std::filesystem::path& source,
                                                               const std::filesystem::path& output) {
  Loader loader(source, false);
  loader.keepFiles = true;
  const std::unique_ptr<Images> images = loader.run();

  std::filesystem::create_directories(output);
  std::map<std::string, std::string> written = std::move(loader.files);  // name → bytes
  Manifest manifest{.format = kManifestFormat, .images = {}};
  std::vector<CompiledImage> report;
  for (const auto& [name, image] : images->byName) {
    const ImageSize size = image.size();
    ManifestImage entry{.name = name, .sha256 = sha256(written.at(name + ".svg")), .width = size.width,
                        .height = size.height, .masks = {}, .check = {}};
    CompiledImage compiled{.name = name, .size = size, .scales = {}};
    for (const int scale : kScales) {
      const std::optional<int> width = maskSide(size.width, scale), height = maskSide(size.height, scale);
      if (!width || !height) continue;
      // Drawn exactly as a catalog draws it: its own size at this scale, opaque, on nothing.
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, *width, *height);
      cairo_t* cr = cairo_create(surface);
      cairo_scale(cr, scale, scale);
      const bool drawn = image.drawMask(cr, 0, 0, size.width, size.height, {0, 0, 0, 1});
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      std::string alpha;
      if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < *height; ++y) {
          alpha.append(reinterpret_cast<const char*>(data) + static_cast<std::ptrdiff_t>(y) * stride,
                       static_cast<std::size_t>(*width));
        }
      }
      cairo_surface_destroy(surface);
      if (!drawn) {
        throw std::runtime_error("asset catalog " + quote(source.string()) + ": " + quote(name + ".svg") +
                                 " cannot be drawn by librsvg");
      }
      entry.masks.push_back({static_cast<std::uint64_t>(scale), sha256(alpha)});
      compiled.scales.push_back(scale);
      written.emplace(maskFile(name, scale), std::move(alpha));
    }
    entry.check = sha256(entryText(entry));
    manifest.images.push_back(std::move(entry));
    report.push_back(std::move(compiled));
  }
  for (const auto& [name, bytes] : written) writeFile(output, name, bytes);
  // What an earlier compile left that this one did not write goes, so that the folder reads as this compile.
  for (const auto& entry : std::filesystem::directory_iterator(output)) {
    const std::string name = entry.path().filename().string();
    const bool catalogFile = endsWith(name, ".svg") || endsWith(name, ".a8") || endsWith(name, ".md") ||
                             endsWith(name, ".txt") || name == kManifestName;
    if (catalogFile && !written.count(name) && name != kManifestName) std::filesystem::remove(entry.path());
  }
  const fnd::Data json = fnd::JSONEncoder().encode(manifest);
  writeFile(output, kManifestName, std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  return report;
}

std::optional<ImageSize> AssetCatalog::size(std::string_view name) const {
  if (!images_) return std::nullopt;  // moved from
  const auto it = images_->byName.find(name);
  if (it == images_->byName.end()) return std::nullopt;
  return it->second.size();
}

bool AssetCatalog::drawTemplate(cairo_t* cr, std::string_view name, double x, double y, double w, double h,
                                RGBA colour) const {
  if (!images_) return false;  // moved from
  const auto it = images_->byName.find(name);
  if (it == images_->byName.end()) return false;
  // The lock covers only the drawing. The lookup above needs none, because the map does not change
  // after loading.
  fnd::MutexLock lock(images_->drawing);
  return it->second.drawMask(cr, x, y, w, h, colour);
}

std::vector<std::string> AssetCatalog::names() const {
  std::vector<std::string> names;
  if (!images_) return names;  // moved from
  for (const auto& [name, image] : images_->byName) names.push_back(name);
  return names;
}

std::vector<int> AssetCatalog::compiledScales(std::string_view name) const {
  if (!images_) return {};
  const auto it = images_->byName.find(name);
  return it == images_->byName.end() ? std::vector<int>{} : it->second.compiledScales();
}

}  // namespace ui
