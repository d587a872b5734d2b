// The Taildrop outbox: where the share target keeps what the user shares until the Wexl app sends it.
//
// Layout: `<app group container>/tailscale/outbox/<UUID>/`, one folder per share, named by a fresh UUID in
// upper case. Without an app group container the user's private temporary directory takes the
// container's place. Inside a share folder: a copy of each shared file or folder under its own name, the
// shared text as "Shared Text.txt" (localized), each web link as "<host>.url", an internet shortcut.
//
// Names: a wanted name that is taken gets a number ("photo.jpg", "photo 2.jpg", "notes 2"). A copy or a
// text never replaces anything: every file, folder and link is created exclusively, so a name that was
// taken after it was chosen makes that one copy or write fail. A copy that fails removes what it made.
//
// Copies: a file by reflink where the file system can, else with copy_file_range, else by reading and
// writing. A file whose size or modification time changed while it was copied fails (EAGAIN) and its
// copy is removed, as is the folder copy it is part of. A folder is copied with its contents; links inside it are copied as links and never followed,
// and other special files inside it (fifos, sockets, devices) are skipped. The shared item itself is what
// its path names: a link given as the item is followed to the file or folder it names. Files keep their
// permission bits (at most 0777, less what the umask removes); folders are made 0700.
//
// Thread safety: no state of its own besides the file system; every operation may run on any thread.
// `keepWords` blocks its caller until the item provider has answered and the file is on disk.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <AppKit/ItemProvider.h>
#include <Foundation/URL.h>

namespace wexl {

struct TailnetAPI {
  TailnetAPI() = delete;

  // Where the outbox lies in the app group container: these folders, one inside the other.
  static constexpr std::array<std::string_view, 2> kOutboxPath = {"tailscale", "outbox"};

  // The outbox root, "tailscale/outbox" in the app group container, or in the user's private temporary
  // directory when there is no container. Looked up on every call; creates nothing below the container.
  // Throws fnd::ErrorException when there is neither a container nor a temporary directory.
  static fnd::URL outbox();
};

struct TailnetOutbox {
  TailnetOutbox() = delete;

  // A new, empty share folder under the outbox root (missing parents made 0700), marked excluded from
  // backup (a failed marking is ignored). Throws fnd::ErrorException with the file system's error.
  static fnd::URL makeFolder();
  // Whether `name` is one that `makeFolder` gives a share folder: a UUID's canonical, upper-case text.
  static bool isFolderName(std::string_view name);

  // Copies the shared file or folder at `url` into `folder` under the last component of its path, or
  // the first free numbered variant of it. Gives the copy's path. Throws fnd::ErrorException with the
  // file system's error; nothing of the copy is left behind then.
  static std::string copy(const fnd::URL& url, const fnd::URL& folder);

  // Keeps a shared link or text in `folder`: a link that is not a file URL as "<host>.url" ("Link.url"
  // when it names no host), else the text the item offers, or `preview` in its place, as
  // "Shared Text.txt". Gives the path of the file written; none for an item offering a file URL, nothing
  // textual, or when loading or writing failed.
  static std::optional<std::string> keepWords(const std::shared_ptr<ak::ItemProvider>& provider, const fnd::URL& folder,
                                              std::optional<std::string> preview);

};

// The type identifier under which `provider` offers plain text: "public.utf8-plain-text" when it
// conforms to that, else the first of its registered identifiers that names a known plain-text type.
std::optional<std::string> plainTextType(const ak::ItemProvider& provider);

// The URL `provider` offers, once it has loaded; none when loading failed. Blocks until then.
std::optional<fnd::URL> loadedURL(const ak::ItemProvider& provider);

}  // namespace wexl
