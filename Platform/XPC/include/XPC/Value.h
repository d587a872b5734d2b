// The values that cross an XPC connection, and the kinds an interface declares them by.
//
// A `Value` is one of: none, a Boolean, a 64-bit integer, a double, UTF-8 text, bytes, a UUID, a file
// handle, or a dictionary from text to values (option dictionaries). Values are plain data: copy and
// compare them freely. The one exception is a file handle, whose copies share one descriptor.
//
// Thread safety: a value is used by one thread at a time; different values may be used on different
// threads, also copies that share a file handle.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <Foundation/EnumNames.h>
#include <Foundation/FileDescriptor.h>
#include <Foundation/UUID.h>

namespace xpc {

// What an interface expects in one position. A plain kind takes exactly a value of that kind; an
// `optional…` kind also takes none; `any` takes every value.
enum class ValueKind : std::uint8_t {
  none,
  boolean,
  integer,
  real,
  string,
  bytes,
  uuid,
  fileHandle,
  dictionary,
  optionalBoolean,
  optionalInteger,
  optionalReal,
  optionalString,
  optionalBytes,
  optionalUUID,
  optionalFileHandle,
  optionalDictionary,
  any,
};

// The raw names are the kinds' names as written in code ("optionalFileHandle").
constexpr fnd::EnumNames<ValueKind, 18> enumNames(ValueKind) {
  return {
      {ValueKind::none, "none"},
      {ValueKind::boolean, "boolean"},
      {ValueKind::integer, "integer"},
      {ValueKind::real, "real"},
      {ValueKind::string, "string"},
      {ValueKind::bytes, "bytes"},
      {ValueKind::uuid, "uuid"},
      {ValueKind::fileHandle, "fileHandle"},
      {ValueKind::dictionary, "dictionary"},
      {ValueKind::optionalBoolean, "optionalBoolean"},
      {ValueKind::optionalInteger, "optionalInteger"},
      {ValueKind::optionalReal, "optionalReal"},
      {ValueKind::optionalString, "optionalString"},
      {ValueKind::optionalBytes, "optionalBytes"},
      {ValueKind::optionalUUID, "optionalUUID"},
      {ValueKind::optionalFileHandle, "optionalFileHandle"},
      {ValueKind::optionalDictionary, "optionalDictionary"},
      {ValueKind::any, "any"},
  };
}
static_assert(fnd::enumNamesCover(ValueKind::none, ValueKind::any));

// An open file descriptor that travels in a value. Copies share the descriptor.
//
// An owning handle closes its descriptor when its last copy goes; a borrowing handle never closes it,
// so a sender can pass a descriptor that it keeps using (the receiver always gets its own, owned
// descriptor). Sending does not consume the handle: the transport duplicates the descriptor into the
// peer. An empty handle (default-constructed) holds nothing and cannot be sent.
class FileHandle {
 public:
  FileHandle() = default;
  // Takes ownership of `descriptor` (an invalid one gives an empty handle).
  explicit FileHandle(fnd::FileDescriptor descriptor);
  // Refers to `fd` without owning it; the caller keeps it open for as long as the handle is used.
  static FileHandle borrowing(int fd);

  // The descriptor, or -1 for an empty handle. Valid while any copy of the handle lives.
  int fileDescriptor() const;
  bool valid() const { return fileDescriptor() >= 0; }
  bool ownsDescriptor() const;
  // A new descriptor for the same open file, owned by the caller (close-on-exec). Throws
  // std::system_error when it cannot be made, std::logic_error for an empty handle.
  fnd::FileDescriptor duplicate() const;

  // Two handles are equal when they hold the same descriptor number.
  friend bool operator==(const FileHandle& a, const FileHandle& b) { return a.fileDescriptor() == b.fileDescriptor(); }

 private:
  struct Holder;
  std::shared_ptr<const Holder> holder_;
};

class Value {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Dictionary = std::map<std::string, Value, std::less<>>;
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, fnd::UUID, FileHandle, Dictionary>;

  // None.
  Value() = default;
  Value(std::nullopt_t) {}
  Value(bool value) : storage_(value) {}
  // Any integer that fits in 64 signed bits.
  template <std::integral T>
  requires(!std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < sizeof(std::int64_t))) Value(T value)
      : storage_(static_cast<std::int64_t>(value)) {}
  Value(double value) : storage_(value) {}
  Value(std::string value) : storage_(std::move(value)) {}
  Value(std::string_view value) : storage_(std::string(value)) {}
  Value(const char* value) : storage_(std::string(value)) {}
  Value(Bytes value) : storage_(std::move(value)) {}
  Value(fnd::UUID value) : storage_(value) {}
  Value(FileHandle value) : storage_(std::move(value)) {}
  Value(Dictionary value) : storage_(std::move(value)) {}

  // The plain kind of what is held (never an optional kind, never `any`).
  ValueKind kind() const;
  bool isNone() const { return std::holds_alternative<std::monostate>(storage_); }

  // The value when it is of that kind, otherwise none (or null).
  std::optional<bool> asBoolean() const;
  std::optional<std::int64_t> asInteger() const;
  std::optional<double> asReal() const;
  std::optional<fnd::UUID> asUUID() const;
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&storage_); }
  const FileHandle* asFileHandle() const { return std::get_if<FileHandle>(&storage_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }

  const Storage& storage() const { return storage_; }

  // Equal kinds and contents; doubles compare as numbers (NaN is unequal to itself).
  friend bool operator==(const Value& a, const Value& b);

 private:
  Storage storage_;
};

// True when `value` is acceptable where `kind` is declared.
bool matches(ValueKind kind, const Value& value);
// True when `values` has as many entries as `kinds` and each matches its kind.
bool matches(const std::vector<ValueKind>& kinds, const std::vector<Value>& values);

}  // namespace xpc
