// Uniform type identifiers: names for kinds of data ("public.jpeg", "public.utf8-plain-text") arranged in a
// conformance hierarchy, with the filename extensions and MIME types that stand for them.
//
// The layer knows a fixed table of the platform's common types with the platform's conformance: a JPEG
// image conforms to image, data, content and item; UTF-8 plain text to plain text and text; a file URL to
// URL. Conformance is reflexive and transitive. Identifiers, extensions and MIME types are matched
// without regard to ASCII case, as on the platform; a type not in the table has no `UTType` (the free
// `conforms` still answers for it: it conforms only to itself). Where several types claim one extension
// or MIME type, the lookup gives the one the platform prefers ("txt" is plain text).
//
// Thread safety: `UTType` is a small immutable value; every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ak {

class UTType {
 public:
  // The known type with this identifier; none for an identifier not in the table.
  static std::optional<UTType> named(std::string_view identifier);
  // The known type that owns the extension (given without its dot); none when no type claims it.
  static std::optional<UTType> forFilenameExtension(std::string_view extension);
  // The known type that owns the MIME type ("image/png", no parameters); none when no type claims it.
  static std::optional<UTType> forMIMEType(std::string_view mimeType);

  // The identifier as the platform spells it.
  const std::string& identifier() const;
  // True when this type is `to` or conforms to it through any chain of supertypes.
  bool conforms(const UTType& to) const;
  // The types this one is declared to conform to directly, in declaration order.
  std::vector<UTType> supertypes() const;
  std::optional<std::string> preferredFilenameExtension() const;
  std::optional<std::string> preferredMIMEType() const;

  friend bool operator==(const UTType& a, const UTType& b) { return a.index_ == b.index_; }

  // The common types.
  static UTType item();
  static UTType content();
  static UTType compositeContent();
  static UTType data();
  static UTType directory();
  static UTType folder();
  static UTType symbolicLink();
  static UTType executable();
  static UTType url();
  static UTType fileURL();
  static UTType text();
  static UTType plainText();
  static UTType utf8PlainText();
  static UTType utf16PlainText();
  static UTType html();
  static UTType xml();
  static UTType rtf();
  static UTType json();
  static UTType commaSeparatedText();
  static UTType sourceCode();
  static UTType cSource();
  static UTType cHeader();
  static UTType cPlusPlusSource();
  static UTType script();
  static UTType shellScript();
  static UTType pythonScript();
  static UTType image();
  static UTType jpeg();
  static UTType png();
  static UTType gif();
  static UTType tiff();
  static UTType heic();
  static UTType svg();
  static UTType pdf();
  static UTType archive();
  static UTType zip();
  static UTType gzip();
  static UTType audiovisualContent();
  static UTType movie();
  static UTType mpeg4Movie();
  static UTType quickTimeMovie();
  static UTType audio();
  static UTType mp3();

 private:
  explicit UTType(std::size_t index) : index_(index) {}
  static UTType known(std::string_view identifier);

  std::size_t index_;  // into the layer's table
};

// Whether the type named `identifier` conforms to the type named `to`. An identifier not in the table
// conforms only to itself (compared without regard to case); no known type conforms to an unknown one.
bool conforms(std::string_view identifier, std::string_view to);

}  // namespace ak
