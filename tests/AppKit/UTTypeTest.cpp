// Uniform type identifiers: the conformance hierarchy and the lookups by identifier, extension and MIME type.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppKit/UTType.h"

namespace {

using ak::UTType;

struct ConformanceCase {
  std::string_view type;
  std::string_view to;
  bool conforms;
};

TEST(AppKitUTType, ConformanceFollowsThePlatformHierarchy) {
  const ConformanceCase cases[] = {
      // Reflexive.
      {"public.plain-text", "public.plain-text", true},
      {"public.item", "public.item", true},
      // Text: encodings under plain text, plain text and markup under text, text under data and content.
      {"public.utf8-plain-text", "public.plain-text", true},
      {"public.utf8-plain-text", "public.text", true},
      {"public.utf8-plain-text", "public.data", true},
      {"public.utf8-plain-text", "public.item", true},
      {"public.utf8-plain-text", "public.content", true},
      {"public.utf16-plain-text", "public.plain-text", true},
      {"public.plain-text", "public.utf8-plain-text", false},
      {"public.utf8-plain-text", "public.utf16-plain-text", false},
      {"public.html", "public.text", true},
      {"public.html", "public.plain-text", false},
      {"public.rtf", "public.text", true},
      {"public.rtf", "public.plain-text", false},
      {"public.json", "public.text", true},
      {"public.json", "public.plain-text", false},
      {"public.c-source", "public.source-code", true},
      {"public.c-source", "public.text", true},
      {"public.shell-script", "public.source-code", true},
      {"public.text", "public.html", false},
      // Links.
      {"public.file-url", "public.url", true},
      {"public.file-url", "public.data", true},
      {"public.url", "public.file-url", false},
      {"public.url", "public.text", false},
      // Images, through more than one level and along both supertypes.
      {"public.jpeg", "public.image", true},
      {"public.jpeg", "public.data", true},
      {"public.jpeg", "public.content", true},
      {"public.jpeg", "public.item", true},
      {"public.heic", "public.image", true},
      {"public.image", "public.jpeg", false},
      {"public.png", "public.jpeg", false},
      // Documents, archives, media.
      {"com.adobe.pdf", "public.composite-content", true},
      {"com.adobe.pdf", "public.content", true},
      {"com.adobe.pdf", "public.text", false},
      {"public.zip-archive", "public.archive", true},
      {"public.zip-archive", "public.data", true},
      {"public.archive", "public.data", false},
      {"public.mpeg-4", "public.movie", true},
      {"public.mpeg-4", "public.audiovisual-content", true},
      {"public.mpeg-4", "public.audio", false},
      {"public.mp3", "public.audio", true},
      // Directories are items, not data.
      {"public.folder", "public.directory", true},
      {"public.folder", "public.item", true},
      {"public.folder", "public.data", false},
      // The roots conform to nothing above them.
      {"public.data", "public.content", false},
      {"public.content", "public.item", false},
      // Identifiers are compared without regard to case.
      {"PUBLIC.JPEG", "Public.Image", true},
      // Unknown identifiers conform only to themselves.
      {"com.example.thing", "com.example.thing", true},
      {"com.example.thing", "COM.EXAMPLE.THING", true},
      {"com.example.thing", "public.item", false},
      {"com.example.thing", "public.data", false},
      {"public.data", "com.example.thing", false},
      {"com.example.thing", "com.example.other", false},
      {"", "", false},
  };
  for (const ConformanceCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " -> " + std::string(c.to));
    EXPECT_EQ(ak::conforms(c.type, c.to), c.conforms);
    const std::optional<UTType> type = UTType::named(c.type);
    const std::optional<UTType> to = UTType::named(c.to);
    if (type && to) {
      EXPECT_EQ(type->conforms(*to), c.conforms);
    }
  }
}

TEST(AppKitUTType, ConstantsNameTheirTypes) {
  const std::pair<UTType, std::string_view> cases[] = {
      {UTType::item(), "public.item"},
      {UTType::data(), "public.data"},
      {UTType::text(), "public.text"},
      {UTType::plainText(), "public.plain-text"},
      {UTType::utf8PlainText(), "public.utf8-plain-text"},
      {UTType::url(), "public.url"},
      {UTType::fileURL(), "public.file-url"},
      {UTType::folder(), "public.folder"},
      {UTType::jpeg(), "public.jpeg"},
      {UTType::pdf(), "com.adobe.pdf"},
      {UTType::zip(), "public.zip-archive"},
      {UTType::mpeg4Movie(), "public.mpeg-4"},
  };
  for (const auto& [type, identifier] : cases) {
    EXPECT_EQ(type.identifier(), identifier);
    EXPECT_EQ(UTType::named(identifier), type);
  }
}

TEST(AppKitUTType, NamedGivesThePlatformSpellingAndNothingForUnknownTypes) {
  const std::optional<UTType> shouted = UTType::named("PUBLIC.UTF8-PLAIN-TEXT");
  ASSERT_TRUE(shouted);
  EXPECT_EQ(shouted->identifier(), "public.utf8-plain-text");
  EXPECT_FALSE(UTType::named("com.example.thing"));
  EXPECT_FALSE(UTType::named(""));
  ASSERT_EQ(UTType::heic().supertypes().size(), 1u);
  EXPECT_EQ(UTType::heic().supertypes()[0].identifier(), "public.heif-standard");
  const std::vector<UTType> text = UTType::text().supertypes();
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0], UTType::data());
  EXPECT_EQ(text[1], UTType::content());
}

struct TagCase {
  std::string_view tag;
  std::optional<std::string_view> identifier;  // none: no type claims it
};

TEST(AppKitUTType, FilenameExtensionsLeadToTheirOwners) {
  const TagCase cases[] = {
      {"txt", "public.plain-text"},  // claimed by UTF-8 plain text too; plain text owns it
      {"TXT", "public.plain-text"}, {"jpg", "public.jpeg"},        {"jpeg", "public.jpeg"},  {"png", "public.png"},
      {"heic", "public.heic"},      {"html", "public.html"},       {"htm", "public.html"},   {"pdf", "com.adobe.pdf"},
      {"json", "public.json"},      {"zip", "public.zip-archive"}, {"mp4", "public.mpeg-4"}, {"c", "public.c-source"},
      {"rtf", "public.rtf"},        {"url", std::nullopt},         {"", std::nullopt},       {".txt", std::nullopt},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(std::string(c.tag));
    const std::optional<UTType> type = UTType::forFilenameExtension(c.tag);
    ASSERT_EQ(type.has_value(), c.identifier.has_value());
    if (type) {
      EXPECT_EQ(type->identifier(), *c.identifier);
    }
  }
}

TEST(AppKitUTType, MIMETypesLeadToTheirOwners) {
  const TagCase cases[] = {
      {"text/plain", "public.plain-text"},
      {"TEXT/HTML", "public.html"},
      {"image/jpeg", "public.jpeg"},
      {"application/pdf", "com.adobe.pdf"},
      {"application/json", "public.json"},
      {"video/mp4", "public.mpeg-4"},
      {"application/octet-stream", "public.data"},
      {"text/plain; charset=utf-8", std::nullopt},
      {"image/x-unknown", std::nullopt},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(std::string(c.tag));
    const std::optional<UTType> type = UTType::forMIMEType(c.tag);
    ASSERT_EQ(type.has_value(), c.identifier.has_value());
    if (type) {
      EXPECT_EQ(type->identifier(), *c.identifier);
    }
  }
}

TEST(AppKitUTType, PreferredTagsAreTheFirstDeclared) {
  struct Case {
    UTType type;
    std::optional<std::string> extension;
    std::optional<std::string> mimeType;
  };
  const Case cases[] = {
      {UTType::jpeg(), "jpeg", "image/jpeg"},         {UTType::plainText(), "txt", "text/plain"},
      {UTType::html(), "html", "text/html"},          {UTType::pdf(), "pdf", "application/pdf"},
      {UTType::folder(), std::nullopt, std::nullopt}, {UTType::url(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.identifier());
    EXPECT_EQ(c.type.preferredFilenameExtension(), c.extension);
    EXPECT_EQ(c.type.preferredMIMEType(), c.mimeType);
  }
}

}  // namespace
