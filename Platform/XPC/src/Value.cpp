#include "XPC/Value.h"

#include <fcntl.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <Foundation/Error.h>

namespace xpc {

namespace {

// The plain kind an optional kind wraps; the kind itself otherwise.
ValueKind plainKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::optionalBoolean: return ValueKind::boolean;
    case ValueKind::optionalInteger: return ValueKind::integer;
    case ValueKind::optionalReal: return ValueKind::real;
    case ValueKind::optionalString: return ValueKind::string;
    case ValueKind::optionalBytes: return ValueKind::bytes;
    case ValueKind::optionalUUID: return ValueKind::uuid;
    case ValueKind::optionalFileHandle: return ValueKind::fileHandle;
    case ValueKind::optionalDictionary: return ValueKind::dictionary;
    default: return kind;
  }
}

}  // namespace

// An owning holder keeps the descriptor in `owned`; a borrowing one only remembers its number.
struct FileHandle::Holder {
  Holder(fnd::FileDescriptor descriptor, int number) : owned(std::move(descriptor)), fd(number) {}
  fnd::FileDescriptor owned;
  int fd;
};

FileHandle::FileHandle(fnd::FileDescriptor descriptor) {
  if (!descriptor.valid()) return;
  const int fd = descriptor.get();
  holder_ = std::make_shared<const Holder>(std::move(descriptor), fd);
}

FileHandle FileHandle::borrowing(int fd) {
  FileHandle handle;
  if (fd >= 0) handle.holder_ = std::make_shared<const Holder>(fnd::FileDescriptor(), fd);
  return handle;
}

int FileHandle::fileDescriptor() const {
  return holder_ ? holder_->fd : -1;
}

bool FileHandle::ownsDescriptor() const {
  return holder_ && holder_->owned.valid();
}

fnd::FileDescriptor FileHandle::duplicate() const {
  if (!holder_) throw std::logic_error("duplicate of an empty file handle");
  const int fd = ::fcntl(holder_->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fnd::throwErrno("fcntl(F_DUPFD_CLOEXEC)");
  return fnd::FileDescriptor(fd);
}

ValueKind Value::kind() const {
  switch (storage_.index()) {
    case 0: return ValueKind::none;
    case 1: return ValueKind::boolean;
    case 2: return ValueKind::integer;
    case 3: return ValueKind::real;
    case 4: return ValueKind::string;
    case 5: return ValueKind::bytes;
    case 6: return ValueKind::uuid;
    case 7: return ValueKind::fileHandle;
    default: return ValueKind::dictionary;
  }
}

std::optional<bool> Value::asBoolean() const {
  if (const bool* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> Value::asInteger() const {
  if (const std::int64_t* i = std::get_if<std::int64_t>(&storage_)) return *i;
  return std::nullopt;
}

std::optional<double> Value::asReal() const {
  if (const double* d = std::get_if<double>(&storage_)) return *d;
  return std::nullopt;
}

std::optional<fnd::UUID> Value::asUUID() const {
  if (const fnd::UUID* u = std::get_if<fnd::UUID>(&storage_)) return *u;
  return std::nullopt;
}

bool operator==(const Value& a, const Value& b) {
  return a.storage_ == b.storage_;
}

bool matches(ValueKind kind, const Value& value) {
  if (kind == ValueKind::any) return true;
  const ValueKind plain = plainKind(kind);
  if (plain != kind && value.isNone()) return true;
  return value.kind() == plain;
}

bool matches(const std::vector<ValueKind>& kinds, const std::vector<Value>& values) {
  if (kinds.size() != values.size()) return false;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (!matches(kinds[i], values[i])) return false;
  }
  return true;
}

}  // namespace xpc
