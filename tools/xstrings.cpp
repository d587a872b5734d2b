// wexl-xstrings: builds the translation template from the sources.
//
// It finds every call of fnd::localized(text, comment), fnd::localizedKey(key, default, comment) and
// fnd::localizedFormat(format, comment, ...) whose texts are string literals, and writes one template
// entry per message: the translator comments, the English default of a named key, and the files that
// use it. With --check it compares the result with an existing template instead and fails when they
// differ, so that a stale template is caught.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kScannedDirectories[] = {"Platform",    "DesignSystem", "Shared",     "WexlIntents",
                                               "WexlWidgets", "WexlShare",    "WexlTunnel", "App"};

struct Message {
  std::string id;
  std::optional<std::string> defaultValue;  // for a named key
  std::vector<std::string> comments;
  std::set<std::string> files;
};

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Scanner {
 public:
  explicit Scanner(const std::string& text) : s_(text) {}

  void skipSpace() {
    for (;;) {
      while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
      if (s_.compare(i_, 2, "//") == 0) {
        i_ = s_.find('\n', i_);
        if (i_ == std::string::npos) i_ = s_.size();
      } else if (s_.compare(i_, 2, "/*") == 0) {
        i_ = s_.find("*/", i_ + 2);
        i_ = i_ == std::string::npos ? s_.size() : i_ + 2;
      } else {
        return;
      }
    }
  }

  bool take(char c) {
    skipSpace();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // One or more adjacent string literals, joined; none when the next token is not a literal.
  std::optional<std::string> literal() {
    std::optional<std::string> result;
    for (;;) {
      skipSpace();
      std::size_t at = i_;
      if (s_.compare(at, 2, "u8") == 0) at += 2;
      if (at < s_.size() && s_[at] == 'R' && at + 1 < s_.size() && s_[at + 1] == '"') {
        const std::size_t open = s_.find('(', at + 2);
        if (open == std::string::npos) return result;
        std::string close = ")";
        close.append(s_, at + 2, open - at - 2).push_back('"');
        const std::size_t end = s_.find(close, open + 1);
        if (end == std::string::npos) return result;
        if (!result) result.emplace();
        result->append(s_, open + 1, end - open - 1);
        i_ = end + close.size();
        continue;
      }
      if (at >= s_.size() || s_[at] != '"') return result;
      std::string text;
      std::size_t j = at + 1;
      while (j < s_.size() && s_[j] != '"') {
        if (s_[j] != '\\') {
          text.push_back(s_[j++]);
          continue;
        }
        const char e = j + 1 < s_.size() ? s_[j + 1] : '\0';
        j += 2;
        switch (e) {
          case 'n': text.push_back('\n'); break;
          case 't': text.push_back('\t'); break;
          case 'r': text.push_back('\r'); break;
          case '0': text.push_back('\0'); break;
          case 'u':
          case 'U': {
            const std::size_t digits = e == 'u' ? 4 : 8;
            appendUtf8(text, std::stoul(s_.substr(j, digits), nullptr, 16));
            j += digits;
            break;
          }
          case 'x': {
            std::size_t k = j;
            while (k < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[k]))) ++k;
            text.push_back(static_cast<char>(std::stoul(s_.substr(j, k - j), nullptr, 16)));
            j = k;
            break;
          }
          default: text.push_back(e);  // \" \\ \' \?
        }
      }
      i_ = j + 1;
      if (!result) result.emplace();
      result->append(text);
    }
  }

  // Moves to just after the next call of one of the names; false at the end of the text.
  bool nextCall(std::string& name) {
    static const char* const kNames[] = {"localizedFormat", "localizedKey", "localized"};
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"' || (c == 'R' && i_ + 1 < s_.size() && s_[i_ + 1] == '"')) {
        literal();  // never look for calls inside a string
        continue;
      }
      if (s_.compare(i_, 2, "//") == 0 || s_.compare(i_, 2, "/*") == 0) {
        skipSpace();
        continue;
      }
      // A quote inside a number is a digit separator (60'000), not a character literal (u8'x' is one).
      if (c == '\'' && insideNumber(i_)) {
        ++i_;
        continue;
      }
      if (c == '\'') {
        i_ = s_.find('\'', i_ + (s_.compare(i_, 2, "'\\") == 0 ? 3 : 2));
        i_ = i_ == std::string::npos ? s_.size() : i_ + 1;
        continue;
      }
      const bool boundary = i_ == 0 || !(std::isalnum(static_cast<unsigned char>(s_[i_ - 1])) || s_[i_ - 1] == '_');
      if (boundary) {
        for (const char* candidate : kNames) {
          const std::size_t n = std::char_traits<char>::length(candidate);
          if (s_.compare(i_, n, candidate) == 0 &&
              (i_ + n >= s_.size() || !(std::isalnum(static_cast<unsigned char>(s_[i_ + n])) || s_[i_ + n] == '_'))) {
            i_ += n;
            if (take('(')) {
              name = candidate;
              return true;
            }
          }
        }
      }
      ++i_;
    }
    return false;
  }

 private:
  // Whether the token that ends just before `at` is a number: it starts with a digit.
  bool insideNumber(std::size_t at) const {
    std::size_t start = at;
    while (start > 0 && (std::isalnum(static_cast<unsigned char>(s_[start - 1])) || s_[start - 1] == '_' ||
                         s_[start - 1] == '\'')) {
      --start;
    }
    return start < at && std::isdigit(static_cast<unsigned char>(s_[start])) != 0;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

std::string poString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

// Adds the messages of one file; false with a message on stderr when a key has two defaults.
bool scan(const fs::path& file, const std::string& relative, std::vector<Message>& messages) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  Scanner scanner(text);
  std::string name;
  bool ok = true;
  while (scanner.nextCall(name)) {
    std::optional<std::string> id = scanner.literal();
    if (!id || !scanner.take(',')) continue;  // a declaration or a call with computed text
    std::optional<std::string> defaultValue;
    if (name == "localizedKey") {
      defaultValue = scanner.literal();
      if (!defaultValue || !scanner.take(',')) continue;
    }
    std::optional<std::string> comment = scanner.literal();
    if (!comment) continue;
    auto it = std::find_if(messages.begin(), messages.end(), [&](const Message& m) { return m.id == *id; });
    if (it == messages.end()) {
      messages.push_back(Message{*id, defaultValue, {}, {}});
      it = messages.end() - 1;
    } else if (it->defaultValue != defaultValue) {
      std::cerr << relative << ": \"" << *id << "\" is used with two different default values\n";
      ok = false;
    }
    if (!comment->empty() && std::find(it->comments.begin(), it->comments.end(), *comment) == it->comments.end()) {
      it->comments.push_back(*comment);
    }
    it->files.insert(relative);
  }
  return ok;
}

std::string render(const std::vector<Message>& messages) {
  std::ostringstream out;
  out << "# Translation template of the Wexl companion pieces. Generated from the sources by\n"
         "# scripts/update-pot.sh; do not edit.\n"
         "msgid \"\"\n"
         "msgstr \"\"\n"
         "\"Project-Id-Version: wexl\\n\"\n"
         "\"MIME-Version: 1.0\\n\"\n"
         "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
         "\"Content-Transfer-Encoding: 8bit\\n\"\n";
  for (const Message& m : messages) {
    out << "\n";
    for (const std::string& comment : m.comments) {
      std::istringstream lines(comment);
      for (std::string line; std::getline(lines, line);) out << "#. " << line << "\n";
    }
    if (m.defaultValue) out << "#. Default: " << poString(*m.defaultValue) << "\n";
    for (const std::string& file : m.files) out << "#: " << file << "\n";
    out << "msgid " << poString(m.id) << "\n";
    out << "msgstr \"\"\n";
  }
  return out.str();
}

int usage(std::FILE* to) {
  std::fprintf(to,
               "usage: wexl-xstrings --source DIR (--output FILE | --check FILE)\n"
               "Builds the translation template from the sources under DIR (%s",
               kScannedDirectories[0]);
  for (std::size_t i = 1; i < std::size(kScannedDirectories); ++i) std::fprintf(to, ", %s", kScannedDirectories[i]);
  std::fprintf(to,
               ").\n  --output FILE  write the template to FILE\n"
               "  --check FILE   fail when FILE is not the template the sources give\n");
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> source, output, check;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return usage(stdout);
    if (i + 1 >= argc) return usage(stderr);
    if (arg == "--source") {
      source = argv[++i];
    } else if (arg == "--output") {
      output = argv[++i];
    } else if (arg == "--check") {
      check = argv[++i];
    } else {
      return usage(stderr);
    }
  }
  if (!source || output.has_value() == check.has_value()) return usage(stderr);

  std::vector<fs::path> files;
  for (const char* directory : kScannedDirectories) {
    const fs::path root = *source / directory;
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Message> messages;
  bool ok = true;
  for (const fs::path& file : files) ok = scan(file, fs::relative(file, *source).generic_string(), messages) && ok;
  if (!ok) return 1;
  const std::string pot = render(messages);

  if (output) {
    std::ofstream out(*output, std::ios::binary | std::ios::trunc);
    out << pot;
    if (!out.good()) {
      std::cerr << "wexl-xstrings: cannot write " << output->string() << "\n";
      return 1;
    }
    return 0;
  }
  std::ifstream in(*check, std::ios::binary);
  std::stringstream existing;
  existing << in.rdbuf();
  if (!in.good() && !in.eof()) {
    std::cerr << "wexl-xstrings: cannot read " << check->string() << "\n";
    return 1;
  }
  if (existing.str() != pot) {
    std::cerr << "wexl-xstrings: " << check->string()
              << " is out of date with the sources: run scripts/update-pot.sh and commit the result\n";
    return 1;
  }
  return 0;
}
