// Calls the template generator must find, and look-alikes it must leave alone.
#include <Foundation/LocalizedString.h>

std::string localized(std::string_view text, std::string_view comment);  // a declaration, not a call

void sample(const std::string& computed) {
  fnd::localized("Plain text", "A comment");
  fnd::localizedKey("sample.key", "Default value", "Comment of the key");
  fnd::localizedFormat("%@ of %@", "Joined "
                                   "comment", {"a", "b"});
  fnd::localized("Escapes: \"quoted\", tab\t, caf\u00e9 \u00b7 end", "");
  fnd::localized(R"(raw "text")", "");
  fnd::localized("Plain text", "A second comment for the same text");
  fnd::localized(computed, "not a literal: skipped");
  // fnd::localized("In a comment", "");
  const char* s = "fnd::localized(\"In a string\", \"\")";
  (void)s;
  notlocalized("Other function", "");
  // Digit separators are no character literals: an odd number of them hides nothing after them.
  const long timeout = 60'000;
  (void)timeout;
  fnd::localized("After a number with a separator", "");
  const char quote = '\'';
  const char16_t wide = u'"';
  (void)quote;
  (void)wide;
  fnd::localized("After a quote character", "");
}
