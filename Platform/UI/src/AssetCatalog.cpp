// The asset catalog: a checked read of its folder, and its images drawn as masks through librsvg.
#include "UI/AssetCatalog.h"

#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Foundation/FileDescriptor.h"
#include "Foundation/Mutex.h"
#include "TemplateImage.h"

namespace ui {
namespace detail {

void TemplateImage::Unref::operator()(RsvgHandle* handle) const {
  g_object_unref(handle);
}

namespace {

bool positive(double v) {
  return std::isfinite(v) && v > 0;
}

// NaN is handled first because clamp would return it unchanged: its comparisons are false for NaN.
double unit(double v) {
  return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

// The messages thrown start with a verb, such as "has no size", because the loader puts the quoted
// file name before them.
TemplateImage TemplateImage::decode(std::string_view svg) {
  GError* error = nullptr;
  RsvgHandle* raw = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (raw == nullptr) {
    std::string why = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    throw std::runtime_error("is not an SVG image librsvg can read: " + why);
  }
  // Owned from here on, so that the throws below release the handle.
  std::unique_ptr<RsvgHandle, Unref> handle(raw);
  // CSS pixels are points: 96 of them to the inch, so that units other than px keep their proportions.
  rsvg_handle_set_dpi(raw, 96);
  double width = 0, height = 0;
  // Fails when width and height cannot be turned into pixels by themselves, as with percentages;
  // the viewBox then supplies the size. An image with only the viewBox "0 0 24 16" becomes 24 by
  // 16.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(raw, &width, &height)) {
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(raw, &hasWidth, &w, &hasHeight, &h, &hasViewBox, &viewBox);
    if (!hasViewBox) throw std::runtime_error("has no size: it gives neither a width and a height nor a viewBox");
    width = viewBox.width;
    height = viewBox.height;
  }
  if (!positive(width) || !positive(height))
    throw std::runtime_error("has no size: its width or height is not positive");
  return TemplateImage(std::move(handle), {width, height});
}

// Paints `colour` through the image's alpha, scaled into the given box. Returns false if the
// context is already in error, the box is not finite and positive, or the drawing fails. The
// caller's path and graphics state are put back afterwards.
bool TemplateImage::drawMask(cairo_t* cr, double x, double y, double w, double h, RGBA colour) const {
  if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !positive(w) || !positive(h)) return false;
  // cairo_save does not cover the current path, so it is copied here and appended again at the
  // end.
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  // The image paints into an alpha-only group; its alpha is the mask of the colour.
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  const RsvgRectangle viewport{x, y, w, h};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(handle_.get(), cr, &viewport, &error) != FALSE;
  if (error != nullptr) g_error_free(error);
  // Popped even when the drawing failed, since a pushed group needs its pop before cairo_restore.
  cairo_pattern_t* mask = cairo_pop_group(cr);
  if (drawn) {
    // The caller may have set another operator; the restore below brings it back.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, unit(colour.r), unit(colour.g), unit(colour.b), unit(colour.a));
    cairo_mask(cr, mask);
  }
  cairo_pattern_destroy(mask);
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

// Reads one folder into an Images, all or nothing: the first unacceptable entry throws, and the
// images read so far are released. `run` lists the folder, `read` fetches an image within the size
// bound, and `fail` and `failErrno` give their messages a common start.
class Loader {
 public:
  explicit Loader(const std::filesystem::path& folder) : folder_(folder.string()) {}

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

  std::unique_ptr<AssetCatalog::Images> run() {
    // Entries are opened relative to this descriptor, so they come from the same folder even if
    // its path is renamed meanwhile.
    fnd::FileDescriptor dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) failErrno("cannot open the folder");
    // The listing gets a descriptor of its own: closedir closes it.
    const int listing = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
    if (listing < 0) failErrno("cannot read the folder");
    std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listing), &::closedir);
    if (!entries) {
      // fdopendir takes the descriptor over only on success, so here it is closed by hand, with
      // errno kept across the close.
      const int error = errno;
      ::close(listing);
      errno = error;
      failErrno("cannot read the folder");
    }
    auto images = std::make_unique<AssetCatalog::Images>();
    for (;;) {
      // readdir returns null both at the end and on an error. Only errno tells them apart, so it
      // must be zero beforehand.
      errno = 0;
      const dirent* entry = ::readdir(entries.get());
      if (entry == nullptr) {
        if (errno != 0) failErrno("cannot read the folder");
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (endsWith(name, ".md") || endsWith(name, ".txt")) {
        checkEntry(dir.get(), name);
        continue;
      }
      // The size test refuses a file called just ".svg", which would give an empty image name.
      if (!endsWith(name, ".svg") || name.size() == 4) {
        fail(quote(name), " is not an SVG image (a catalog holds NAME.svg images and .md or .txt notes)");
      }
      if (images->byName.size() == AssetCatalog::kMaxImages) {
        fail("more than ", std::to_string(AssetCatalog::kMaxImages), " images");
      }
      // Kept outside the try: errors from `read` already name the folder and the file, and
      // std::system_error is a runtime_error too, so the message would be wrapped twice.
      const std::string svg = read(dir.get(), name);
      try {
        images->byName.emplace(std::string(name.substr(0, name.size() - 4)), detail::TemplateImage::decode(svg));
      } catch (const std::runtime_error& e) {
        fail(quote(name), " ", e.what());
      }
    }
    return images;
  }

 private:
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

  std::string read(int dir, std::string_view name) const {
    const std::string quoted = quote(name);
    // Looks at the name before opening it. O_NONBLOCK below keeps the open from waiting should a
    // FIFO have taken the name in between.
    checkEntry(dir, name);
    // O_NOFOLLOW: a link put in the file's place since it was looked at is refused, not followed.
    fnd::FileDescriptor file(
        ::openat(dir, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
      if (errno == ELOOP) fail(quoted, " is a symbolic link, which a catalog does not follow");
      failErrno("cannot open ", quoted);
    }
    // The second check is of the file actually opened, which may differ from the one the name
    // stood for earlier.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) failErrno("cannot look at ", quoted);
    checkType(name, st);
    const auto tooLarge = [&](std::size_t bytes) {
      fail(quoted, " has ", std::to_string(bytes), " bytes, more than the ",
           std::to_string(AssetCatalog::kMaxImageBytes), " an image may have");
    };
    if (static_cast<unsigned long long>(st.st_size) > AssetCatalog::kMaxImageBytes) {
      tooLarge(static_cast<std::size_t>(st.st_size));
    }
    // Read one byte past the bound, so that a file that grew since fstat is still refused.
    std::string bytes(AssetCatalog::kMaxImageBytes + 1, '\0');
    std::size_t have = 0;
    // A read may return fewer bytes than asked for or be interrupted, so this goes on until the
    // end of the file or a full buffer.
    while (have < bytes.size()) {
      const ssize_t n = ::read(file.get(), bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failErrno("cannot read ", quoted);
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    if (have > AssetCatalog::kMaxImageBytes) tooLarge(have);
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
};

}  // namespace

AssetCatalog AssetCatalog::load(const std::filesystem::path& folder) {
  return AssetCatalog(std::shared_ptr<const Images>(Loader(folder).run()));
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

}  // namespace ui
