#include "AppKit/UTType.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

namespace ak {

namespace {

// One declared type. Supertypes, extensions and MIME types are listed in the platform's order of
// preference; empty entries are unused slots.
struct Declaration {
  std::string_view identifier;
  std::array<std::string_view, 2> conformsTo;
  std::array<std::string_view, 3> extensions;
  std::array<std::string_view, 2> mimeTypes;
};

// Where two types claim one tag, the one listed first owns it (plain text before its encodings).
constexpr Declaration kDeclarations[] = {
    // Roots of the physical and the functional hierarchies.
    {"public.item", {}, {}, {}},
    {"public.content", {}, {}, {}},
    {"public.composite-content", {"public.content"}, {}, {}},
    {"public.data", {"public.item"}, {}, {"application/octet-stream"}},
    {"public.directory", {"public.item"}, {}, {}},
    {"public.folder", {"public.directory"}, {}, {}},
    {"public.volume", {"public.folder"}, {}, {}},
    {"com.apple.package", {"public.directory"}, {}, {}},
    {"public.symlink", {"public.item"}, {}, {}},
    {"public.executable", {"public.item"}, {}, {}},
    {"public.unix-executable", {"public.data", "public.executable"}, {}, {}},
    {"public.archive", {}, {}, {}},
    // Links.
    {"public.url", {"public.data"}, {}, {}},
    {"public.file-url", {"public.url"}, {}, {}},
    // Text.
    {"public.text", {"public.data", "public.content"}, {}, {}},
    {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}},
    {"public.utf8-plain-text", {"public.plain-text"}, {"txt"}, {"text/plain"}},
    {"public.utf16-plain-text", {"public.plain-text"}, {}, {}},
    {"public.utf16-external-plain-text", {"public.plain-text"}, {}, {}},
    {"public.delimited-values-text", {"public.text"}, {}, {}},
    {"public.comma-separated-values-text", {"public.delimited-values-text"}, {"csv"}, {"text/csv"}},
    {"public.tab-separated-values-text", {"public.delimited-values-text"}, {"tsv"}, {"text/tab-separated-values"}},
    {"public.rtf", {"public.text"}, {"rtf"}, {"text/rtf", "application/rtf"}},
    {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}},
    {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}},
    {"public.json", {"public.text"}, {"json"}, {"application/json"}},
    {"public.vcard", {"public.text"}, {"vcf", "vcard"}, {"text/vcard", "text/directory"}},
    {"net.daringfireball.markdown", {"public.plain-text"}, {"md", "markdown"}, {"text/markdown"}},
    // Source code.
    {"public.source-code", {"public.text"}, {}, {}},
    {"public.c-source", {"public.source-code"}, {"c"}, {}},
    {"public.c-header", {"public.source-code"}, {"h"}, {}},
    {"public.c-plus-plus-source", {"public.source-code"}, {"cpp", "cc", "cxx"}, {}},
    {"public.c-plus-plus-header", {"public.source-code"}, {"hpp", "hh", "hxx"}, {}},
    {"public.objective-c-source", {"public.source-code"}, {"m"}, {}},
    {"public.swift-source", {"public.source-code"}, {"swift"}, {}},
    {"public.assembly-source", {"public.source-code"}, {"s"}, {}},
    {"com.netscape.javascript-source",
     {"public.source-code", "public.executable"},
     {"js", "mjs"},
     {"text/javascript", "application/javascript"}},
    {"public.script", {"public.source-code"}, {}, {}},
    {"public.shell-script", {"public.script"}, {"sh", "command"}, {"application/x-sh"}},
    {"public.python-script", {"public.script"}, {"py"}, {"text/x-python-script"}},
    {"public.ruby-script", {"public.script"}, {"rb"}, {"text/x-ruby-script"}},
    {"public.perl-script", {"public.shell-script"}, {"pl", "pm"}, {"text/x-perl-script"}},
    // Images.
    {"public.image", {"public.data", "public.content"}, {}, {}},
    {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}, {"image/jpeg"}},
    {"public.png", {"public.image"}, {"png"}, {"image/png"}},
    {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
    {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}},
    {"com.microsoft.bmp", {"public.image"}, {"bmp"}, {"image/bmp"}},
    {"org.webmproject.webp", {"public.image"}, {"webp"}, {"image/webp"}},
    {"public.svg-image", {"public.image"}, {"svg"}, {"image/svg+xml"}},
    {"public.heif-standard", {"public.image"}, {}, {}},
    {"public.heic", {"public.heif-standard"}, {"heic"}, {"image/heic"}},
    {"public.heif", {"public.heif-standard"}, {"heif"}, {"image/heif"}},
    // Documents.
    {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}, {"application/pdf"}},
    // Archives.
    {"public.zip-archive", {"public.data", "public.archive"}, {"zip"}, {"application/zip"}},
    {"org.gnu.gnu-zip-archive", {"public.data", "public.archive"}, {"gz", "gzip"}, {"application/gzip"}},
    {"public.bzip2-archive", {"public.data", "public.archive"}, {"bz2"}, {"application/x-bzip2"}},
    {"public.tar-archive", {"public.data", "public.archive"}, {"tar"}, {"application/x-tar"}},
    // Audio and video.
    {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}},
    {"public.movie", {"public.audiovisual-content"}, {}, {}},
    {"public.video", {"public.movie"}, {}, {}},
    {"public.mpeg", {"public.movie"}, {"mpg", "mpeg"}, {"video/mpeg"}},
    {"public.mpeg-4", {"public.movie"}, {"mp4", "mpeg4"}, {"video/mp4"}},
    {"com.apple.quicktime-movie", {"public.movie"}, {"mov", "qt"}, {"video/quicktime"}},
    {"public.audio", {"public.audiovisual-content"}, {}, {}},
    {"public.mp3", {"public.audio"}, {"mp3"}, {"audio/mpeg"}},
    {"com.microsoft.waveform-audio", {"public.audio"}, {"wav", "wave"}, {"audio/wav", "audio/vnd.wave"}},
    {"org.xiph.flac", {"public.audio"}, {"flac"}, {"audio/flac"}},
};

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct Entry {
  std::string identifier;
  std::vector<std::size_t> supertypes;  // direct, in declaration order
  std::vector<bool> conformsTo;         // by index: the reflexive, transitive closure
  std::vector<std::string> extensions;
  std::vector<std::string> mimeTypes;
};

struct Table {
  std::vector<Entry> entries;
  std::unordered_map<std::string, std::size_t> byIdentifier;  // lower-case keys
  std::unordered_map<std::string, std::size_t> byExtension;
  std::unordered_map<std::string, std::size_t> byMIMEType;

  Table() {
    const std::size_t count = std::size(kDeclarations);
    entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Declaration& d = kDeclarations[i];
      Entry& e = entries[i];
      e.identifier = std::string(d.identifier);
      if (!byIdentifier.emplace(lowered(d.identifier), i).second) throw std::logic_error("type declared twice");
      for (std::string_view ext : d.extensions) {
        if (ext.empty()) continue;
        e.extensions.emplace_back(ext);
        byExtension.emplace(lowered(ext), i);
      }
      for (std::string_view mime : d.mimeTypes) {
        if (mime.empty()) continue;
        e.mimeTypes.emplace_back(mime);
        byMIMEType.emplace(lowered(mime), i);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      for (std::string_view super : kDeclarations[i].conformsTo) {
        if (super.empty()) continue;
        const auto found = byIdentifier.find(lowered(super));
        if (found == byIdentifier.end()) throw std::logic_error("undeclared supertype");
        entries[i].supertypes.push_back(found->second);
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<bool>& reach = entries[i].conformsTo;
      reach.assign(count, false);
      std::vector<std::size_t> pending = {i};
      while (!pending.empty()) {
        const std::size_t next = pending.back();
        pending.pop_back();
        if (reach[next]) continue;
        reach[next] = true;
        for (std::size_t super : entries[next].supertypes) pending.push_back(super);
      }
    }
  }

  std::optional<std::size_t> find(const std::unordered_map<std::string, std::size_t>& map, std::string_view key) const {
    const auto found = map.find(lowered(key));
    if (found == map.end()) return std::nullopt;
    return found->second;
  }
};

const Table& table() {
  static const Table instance;
  return instance;
}

}  // namespace

std::optional<UTType> UTType::named(std::string_view identifier) {
  const Table& t = table();
  if (std::optional<std::size_t> index = t.find(t.byIdentifier, identifier)) return UTType(*index);
  return std::nullopt;
}

std::optional<UTType> UTType::forFilenameExtension(std::string_view extension) {
  const Table& t = table();
  if (std::optional<std::size_t> index = t.find(t.byExtension, extension)) return UTType(*index);
  return std::nullopt;
}

std::optional<UTType> UTType::forMIMEType(std::string_view mimeType) {
  const Table& t = table();
  if (std::optional<std::size_t> index = t.find(t.byMIMEType, mimeType)) return UTType(*index);
  return std::nullopt;
}

const std::string& UTType::identifier() const {
  return table().entries[index_].identifier;
}

bool UTType::conforms(const UTType& to) const {
  return table().entries[index_].conformsTo[to.index_];
}

std::vector<UTType> UTType::supertypes() const {
  std::vector<UTType> out;
  for (std::size_t super : table().entries[index_].supertypes) out.push_back(UTType(super));
  return out;
}

std::optional<std::string> UTType::preferredFilenameExtension() const {
  const Entry& e = table().entries[index_];
  if (e.extensions.empty()) return std::nullopt;
  return e.extensions.front();
}

std::optional<std::string> UTType::preferredMIMEType() const {
  const Entry& e = table().entries[index_];
  if (e.mimeTypes.empty()) return std::nullopt;
  return e.mimeTypes.front();
}

UTType UTType::known(std::string_view identifier) {
  std::optional<UTType> type = named(identifier);
  if (!type) throw std::logic_error("type missing from the table");
  return *type;
}

UTType UTType::item() {
  return known("public.item");
}
UTType UTType::content() {
  return known("public.content");
}
UTType UTType::compositeContent() {
  return known("public.composite-content");
}
UTType UTType::data() {
  return known("public.data");
}
UTType UTType::directory() {
  return known("public.directory");
}
UTType UTType::folder() {
  return known("public.folder");
}
UTType UTType::symbolicLink() {
  return known("public.symlink");
}
UTType UTType::executable() {
  return known("public.executable");
}
UTType UTType::url() {
  return known("public.url");
}
UTType UTType::fileURL() {
  return known("public.file-url");
}
UTType UTType::text() {
  return known("public.text");
}
UTType UTType::plainText() {
  return known("public.plain-text");
}
UTType UTType::utf8PlainText() {
  return known("public.utf8-plain-text");
}
UTType UTType::utf16PlainText() {
  return known("public.utf16-plain-text");
}
UTType UTType::html() {
  return known("public.html");
}
UTType UTType::xml() {
  return known("public.xml");
}
UTType UTType::rtf() {
  return known("public.rtf");
}
UTType UTType::json() {
  return known("public.json");
}
UTType UTType::commaSeparatedText() {
  return known("public.comma-separated-values-text");
}
UTType UTType::sourceCode() {
  return known("public.source-code");
}
UTType UTType::cSource() {
  return known("public.c-source");
}
UTType UTType::cHeader() {
  return known("public.c-header");
}
UTType UTType::cPlusPlusSource() {
  return known("public.c-plus-plus-source");
}
UTType UTType::script() {
  return known("public.script");
}
UTType UTType::shellScript() {
  return known("public.shell-script");
}
UTType UTType::pythonScript() {
  return known("public.python-script");
}
UTType UTType::image() {
  return known("public.image");
}
UTType UTType::jpeg() {
  return known("public.jpeg");
}
UTType UTType::png() {
  return known("public.png");
}
UTType UTType::gif() {
  return known("com.compuserve.gif");
}
UTType UTType::tiff() {
  return known("public.tiff");
}
UTType UTType::heic() {
  return known("public.heic");
}
UTType UTType::svg() {
  return known("public.svg-image");
}
UTType UTType::pdf() {
  return known("com.adobe.pdf");
}
UTType UTType::archive() {
  return known("public.archive");
}
UTType UTType::zip() {
  return known("public.zip-archive");
}
UTType UTType::gzip() {
  return known("org.gnu.gnu-zip-archive");
}
UTType UTType::audiovisualContent() {
  return known("public.audiovisual-content");
}
UTType UTType::movie() {
  return known("public.movie");
}
UTType UTType::mpeg4Movie() {
  return known("public.mpeg-4");
}
UTType UTType::quickTimeMovie() {
  return known("com.apple.quicktime-movie");
}
UTType UTType::audio() {
  return known("public.audio");
}
UTType UTType::mp3() {
  return known("public.mp3");
}

bool conforms(std::string_view identifier, std::string_view to) {
  const std::optional<UTType> type = UTType::named(identifier);
  const std::optional<UTType> target = UTType::named(to);
  if (type && target) return type->conforms(*target);
  return !type && !target && !identifier.empty() && lowered(identifier) == lowered(to);
}

}  // namespace ak
