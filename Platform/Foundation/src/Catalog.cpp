/*
 * Turns a ".mo" file into a hash map from message to translation. load reads a regular file whole
 * and hands its bytes to parse, which checks the magic number, settles the byte order and fetches
 * each word and string through a bounds-checking Reader. The strings are copied into the map, so a
 * catalog does not depend on the bytes it came from. Malformed input yields no catalog at all, not
 * a partial one.
 */
#include "Catalog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "Foundation/FileDescriptor.h"

namespace fnd::detail {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kSwappedMagic = 0xde120495;

class Reader {
 public:
  Reader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

  std::optional<std::uint32_t> word(std::size_t offset) const {
    // Subtracts instead of adding to `offset`, so a huge offset cannot wrap round and pass. With
    // 28 bytes, offset 24 passes (4 left) and 25 fails (3 left).
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + offset, 4);
    return swapped_ ? __builtin_bswap32(value) : value;
  }

  // The string described by the (length, offset) pair at `descriptor`; it must be NUL-terminated.
  std::optional<std::string_view> string(std::size_t descriptor) const {
    const std::optional<std::uint32_t> length = word(descriptor);
    const std::optional<std::uint32_t> offset = word(descriptor + 4);
    if (!length || !offset) return std::nullopt;
    // `<=` keeps one byte for the terminator: in 100 bytes at offset 90, length 9 passes with its
    // NUL at byte 99, and length 10 fails.
    if (*offset > bytes_.size() || bytes_.size() - *offset <= *length) return std::nullopt;
    if (bytes_[*offset + *length] != '\0') return std::nullopt;
    return bytes_.substr(*offset, *length);
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

}  // namespace

std::optional<Catalog> Catalog::parse(std::string_view bytes) {
  if (bytes.size() < 28 || bytes.size() > kMaxSize) return std::nullopt;
  std::uint32_t magic;
  std::memcpy(&magic, bytes.data(), 4);
  if (magic != kMagic && magic != kSwappedMagic) return std::nullopt;
  const Reader reader(bytes, magic == kSwappedMagic);
  const std::optional<std::uint32_t> revision = reader.word(4);
  const std::optional<std::uint32_t> count = reader.word(8);
  const std::optional<std::uint32_t> originals = reader.word(12);
  const std::optional<std::uint32_t> translations = reader.word(16);
  if (!revision || (*revision >> 16) > 1 || !count || !originals || !translations) return std::nullopt;
  // Also bounds the reserve below, since the count comes from the file: 28 bytes allow at most one
  // entry.
  if (*count > bytes.size() / 16) return std::nullopt;  // each entry needs two 8-byte descriptors

  Catalog catalog;
  catalog.entries_.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::optional<std::string_view> original = reader.string(*originals + std::size_t{i} * 8);
    const std::optional<std::string_view> translation = reader.string(*translations + std::size_t{i} * 8);
    if (!original || !translation) return std::nullopt;
    if (original->empty()) continue;  // the header entry
    // Plural entries hold "singular\0plural" and their forms likewise: keep the singular and first form.
    const std::string_view key = original->substr(0, original->find('\0'));
    const std::string_view text = translation->substr(0, translation->find('\0'));
    // emplace keeps the first of two entries with the same key. Untranslated messages are left
    // out, so find reports them as absent.
    if (!text.empty()) catalog.entries_.emplace(std::string(key), std::string(text));
  }
  return catalog;
}

std::optional<Catalog> Catalog::load(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; fstat on the same
  // descriptor then rejects what is not a regular file.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat, or a failed read, ends the loop early and is rejected here.
  if (done != bytes.size()) return std::nullopt;
  return parse(bytes);
}

std::optional<std::string_view> Catalog::find(std::string_view message) const {
  const auto it = entries_.find(message);
  if (it == entries_.end()) return std::nullopt;
  // The view points into the map's string, so it must not outlive the catalog.
  return std::string_view(it->second);
}

}  // namespace fnd::detail
