// wexl-share: the share menu's entry on the Linux desktop. It turns its arguments into the items a share
// menu hands over — each file (a path or a file URL) as a file URL, each other URL as a link, each text as
// UTF-8 plain text, in the order given — and runs the share flow with them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <AppKit/Extension.h>
#include <AppKit/ItemProvider.h>
#include <AppKit/Workspace.h>
#include <CommandLine/CommandLine.h>
#include <Foundation/URL.h>
#include <Foundation/URLComponents.h>

#include "Shared/TailnetOutbox.h"
#include "WexlShare/ShareViewController.h"

namespace {

constexpr const char* kUsage =
    "Usage: wexl-share FILE|URL|--text TEXT|--stdin-text ...\n"
    "\n"
    "Shares files, links and text with Wexl: they are kept in a new Taildrop outbox folder of the Wexl app\n"
    "group, and the Wexl app is asked to send that folder: the link wexl://send?folder=<folder> goes to the\n"
    "running app on the session bus, or, without one, to `wexl open` started for it (the app's declared\n"
    "program); only when neither can be reached is it opened with xdg-open. $URL_OPENER, when set, names\n"
    "the one program that opens it instead.\n"
    "\n"
    "  FILE           a file or folder to share, by path or as a file:// URL\n"
    "  URL            a link to share (https://..., mailto:...), kept as an internet shortcut; an argument\n"
    "                 that names an existing file is that file\n"
    "  --text TEXT    text to share, kept as a text file\n"
    "  --stdin-text   share the text read from standard input (at most 16 MiB)\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Items are shared in the order given, at most 64. On success prints the folder and the link it opened.\n"
    "When nothing could be kept, or the link could not be opened, prints why (the message, then the\n"
    "error's domain and code) and what became of the folder.\n"
    "\n";

// A usage error: what was wrong, where help is, exit status 2.
int usageError(const std::string& message) {
  cmd::printError(std::cerr, "wexl-share", message);
  std::cerr << "Run \u2018wexl-share --help\u2019 for more information.\n";
  return cmd::kUsageError;
}

// "scheme:" at the start, as in a URL.
bool hasScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i > 1;  // one letter before ":" is a drive, not a scheme
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The most text --stdin-text takes.
constexpr std::size_t kMaxStdinText = std::size_t{16} << 20;

// All of `in`, or none when it holds more than `limit` bytes or cannot be read.
std::optional<std::string> readBounded(std::istream& in, std::size_t limit) {
  std::string text;
  char buffer[64 * 1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > limit - text.size()) return std::nullopt;
    text.append(buffer, n);
    if (in.eof()) break;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::shared_ptr<ak::ItemProvider> textItem(std::string text) {
  auto provider = std::make_shared<ak::ItemProvider>();
  provider->registerText(std::move(text));
  return provider;
}

// Whether something is at `path`; a link counts, even one that names nothing.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A file URL item for a path or a file URL, a link item for any other URL; none for text that is neither.
// An argument that names something on disk is that file, even when its name looks like "scheme:...".
std::shared_ptr<ak::ItemProvider> fileOrLinkItem(const std::string& argument) {
  auto provider = std::make_shared<ak::ItemProvider>();
  if (hasScheme(argument) && !exists(argument)) {
    const std::optional<fnd::URL> url = fnd::URL::fromString(argument);
    if (!url) return nullptr;
    provider->registerURL(*url);
  } else {
    provider->registerURL(fnd::URL::fileURL(argument));
  }
  return provider;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage << cmd::exitStatusHelp() << '\n';
    return cmd::kUsageError;
  }
  std::vector<std::shared_ptr<ak::ItemProvider>> attachments;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!optionsEnded && (argument == "-h" || argument == "--help")) {
      std::cout << kUsage << cmd::exitStatusHelp() << '\n';
      return cmd::kSuccess;
    }
    if (!optionsEnded && argument == "--version") {
      std::cout << "wexl-share " WEXL_VERSION "\n";
      return cmd::kSuccess;
    }
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == "--text" || argument.starts_with("--text="))) {
      if (argument == "--text" && i + 1 == argc) return usageError("--text: the value is missing");
      attachments.push_back(textItem(argument == "--text" ? std::string(argv[++i]) : argument.substr(7)));
    } else if (!optionsEnded && argument == "--stdin-text") {
      std::optional<std::string> text = readBounded(std::cin, kMaxStdinText);
      if (!text) {
        cmd::printError(std::cerr, "wexl-share",
                        "the text on standard input is larger than 16 MiB, or could not be read");
        return cmd::kFailure;
      }
      attachments.push_back(textItem(std::move(*text)));
    } else if (!optionsEnded && argument.starts_with("-") && argument != "-") {
      return usageError("unknown option \u201C" + argument + "\u201D");
    } else if (std::shared_ptr<ak::ItemProvider> item = fileOrLinkItem(argument)) {
      attachments.push_back(std::move(item));
    } else {
      return usageError("\u201C" + argument + "\u201D is neither a file nor a URL");
    }
  }

  ak::ExtensionItem item;
  item.attachments = std::move(attachments);
  const ak::ExtensionContext::Outcome outcome =
      ak::extensionMain([] { return std::make_unique<wexl::ShareViewController>(); }, {std::any(std::move(item))});
  // The send link the flow opened or tried to open, and the share folder it names.
  std::optional<fnd::URL> link;
  std::optional<std::string> folder;
  for (const fnd::URL& opened : ak::Workspace::shared().opened()) {
    link = opened;
    const fnd::URLComponents components(opened);
    for (const fnd::URLQueryItem& query : components.queryItems().value_or(std::vector<fnd::URLQueryItem>{})) {
      if (query.name == "folder" && query.value) {
        folder = wexl::TailnetAPI::outbox().appendingPathComponent(*query.value).path();
      }
    }
  }
  if (!outcome.completed) {
    const fnd::Error error = outcome.error.value_or(fnd::Error{.domain = "", .code = 0, .localizedDescription = ""});
    if (link) {
      cmd::printError(std::cerr, "wexl-share", error, "the send link was not opened");
      if (folder) cmd::printError(std::cerr, "wexl-share", "the shared items stay in " + *folder);
    } else {
      cmd::printError(std::cerr, "wexl-share", error, "nothing was shared");
    }
    return cmd::kFailure;
  }
  if (folder) std::cout << "folder: " << *folder << '\n';
  if (link) std::cout << "opened: " << link->absoluteString() << '\n';
  return cmd::kSuccess;
}
