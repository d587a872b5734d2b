#include "XPC/Frame.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <Foundation/Unicode.h>

#include "XPC/Interface.h"

namespace xpc {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'X', 'P', 'C'};
constexpr std::uint8_t kExpectsReply = 0x01;

enum Tag : std::uint8_t {
  kNone = 0,
  kFalse = 1,
  kTrue = 2,
  kInteger = 3,
  kReal = 4,
  kString = 5,
  kBytes = 6,
  kUUID = 7,
  kFileHandle = 8,
  kDictionary = 9,
};

bool knownErrorCode(std::uint16_t code) {
  return code >= static_cast<std::uint16_t>(ErrorCode::connectionInterrupted) &&
         code <= static_cast<std::uint16_t>(ErrorCode::invalidCall);
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- encoding ----

class Writer {
 public:
  explicit Writer(EncodedFrame& frame) : frame_(frame) {}

  void u8(std::uint8_t v) { append(&v, 1); }
  void u16(std::uint16_t v) { little(v, 2); }
  void u32(std::uint32_t v) { little(v, 4); }
  void u64(std::uint64_t v) { little(v, 8); }
  void raw(const void* bytes, std::size_t size) { append(bytes, size); }
  void text(std::string_view s) {
    if (!fnd::isValidUTF8(s)) throw std::invalid_argument("xpc: text that is not UTF-8");
    if (s.size() > kMaxFrameSize) throw std::length_error("xpc: frame too large");
    u32(static_cast<std::uint32_t>(s.size()));
    raw(s.data(), s.size());
  }

  void values(const std::vector<Value>& list) {
    if (list.size() > kMaxValues) throw std::length_error("xpc: too many values");
    u16(static_cast<std::uint16_t>(list.size()));
    for (const Value& v : list) value(v, 0);
  }

  void value(const Value& v, std::size_t depth) {
    if (++count_ > kMaxValues) throw std::length_error("xpc: too many values");
    const Value::Storage& s = v.storage();
    if (std::holds_alternative<std::monostate>(s)) {
      u8(kNone);
    } else if (const bool* b = std::get_if<bool>(&s)) {
      u8(*b ? kTrue : kFalse);
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&s)) {
      u8(kInteger);
      u64(static_cast<std::uint64_t>(*i));
    } else if (const double* d = std::get_if<double>(&s)) {
      std::uint64_t bits;
      std::memcpy(&bits, d, sizeof bits);
      u8(kReal);
      u64(bits);
    } else if (const std::string* str = std::get_if<std::string>(&s)) {
      u8(kString);
      text(*str);
    } else if (const Value::Bytes* bytes = std::get_if<Value::Bytes>(&s)) {
      if (bytes->size() > kMaxFrameSize) throw std::length_error("xpc: frame too large");
      u8(kBytes);
      u32(static_cast<std::uint32_t>(bytes->size()));
      raw(bytes->data(), bytes->size());
    } else if (const fnd::UUID* uuid = std::get_if<fnd::UUID>(&s)) {
      u8(kUUID);
      raw(uuid->bytes().data(), uuid->bytes().size());
    } else if (const FileHandle* handle = std::get_if<FileHandle>(&s)) {
      if (!handle->valid()) throw std::invalid_argument("xpc: an empty file handle cannot be sent");
      if (frame_.descriptors.size() == kMaxDescriptors) throw std::length_error("xpc: too many descriptors");
      u8(kFileHandle);
      frame_.descriptors.push_back(*handle);
    } else {
      const Value::Dictionary& dictionary = std::get<Value::Dictionary>(s);
      if (depth + 1 > kMaxDepth) throw std::length_error("xpc: dictionaries nested too deep");
      if (dictionary.size() > kMaxValues) throw std::length_error("xpc: too many values");
      u8(kDictionary);
      u32(static_cast<std::uint32_t>(dictionary.size()));
      for (const auto& [key, item] : dictionary) {
        text(key);
        value(item, depth + 1);
      }
    }
  }

 private:
  void append(const void* bytes, std::size_t size) {
    if (frame_.bytes.size() + size > kMaxFrameSize) throw std::length_error("xpc: frame too large");
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    frame_.bytes.insert(frame_.bytes.end(), p, p + size);
  }
  void little(std::uint64_t v, std::size_t width) {
    std::array<std::uint8_t, 8> b{};
    for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    append(b.data(), width);
  }

  EncodedFrame& frame_;
  std::size_t count_ = 0;
};

void putLittle(std::uint8_t* at, std::uint64_t v, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---- decoding ----

std::uint64_t getLittle(const std::uint8_t* at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  return v;
}

class Reader {
 public:
  Reader(std::span<const std::uint8_t> body, std::vector<fnd::FileDescriptor>& descriptors)
      : body_(body), descriptors_(descriptors) {}

  DecodeError error() const { return error_; }
  bool failed() const { return error_ != DecodeError::none; }
  bool atEnd() const { return pos_ == body_.size(); }
  std::size_t remaining() const { return body_.size() - pos_; }
  std::size_t descriptorsUsed() const { return nextDescriptor_; }

  bool fail(DecodeError e) {
    if (error_ == DecodeError::none) error_ = e;
    return false;
  }

  bool take(std::size_t size, std::span<const std::uint8_t>& out) {
    if (remaining() < size) return fail(DecodeError::truncated);
    out = body_.subspan(pos_, size);
    pos_ += size;
    return true;
  }
  template <class T>
  bool little(T& out) {
    std::span<const std::uint8_t> b;
    if (!take(sizeof(T), b)) return false;
    out = static_cast<T>(getLittle(b.data(), sizeof(T)));
    return true;
  }
  bool text(std::string& out, std::size_t limit) {
    std::uint32_t size = 0;
    if (!little(size)) return false;
    if (size > limit) return fail(DecodeError::badText);
    std::span<const std::uint8_t> b;
    if (!take(size, b)) return false;
    if (!fnd::isValidUTF8(asText(b))) return fail(DecodeError::badText);
    out.assign(asText(b));
    return true;
  }

  bool values(std::vector<Value>& out) {
    std::uint16_t count = 0;
    if (!little(count)) return false;
    if (count > remaining()) return fail(DecodeError::truncated);  // every value takes a byte at least
    out.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
      Value v;
      if (!value(v, 0)) return false;
      out.push_back(std::move(v));
    }
    return true;
  }

  bool value(Value& out, std::size_t depth) {
    if (++count_ > kMaxValues) return fail(DecodeError::tooManyValues);
    std::uint8_t tag = 0;
    if (!little(tag)) return false;
    switch (tag) {
      case kNone: out = Value(); return true;
      case kFalse: out = Value(false); return true;
      case kTrue: out = Value(true); return true;
      case kInteger: {
        std::uint64_t v = 0;
        if (!little(v)) return false;
        out = Value(static_cast<std::int64_t>(v));
        return true;
      }
      case kReal: {
        std::uint64_t bits = 0;
        if (!little(bits)) return false;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out = Value(d);
        return true;
      }
      case kString: {
        std::string s;
        if (!text(s, kMaxFrameSize)) return false;
        out = Value(std::move(s));
        return true;
      }
      case kBytes: {
        std::uint32_t size = 0;
        if (!little(size)) return false;
        std::span<const std::uint8_t> b;
        if (!take(size, b)) return false;
        out = Value(Value::Bytes(b.begin(), b.end()));
        return true;
      }
      case kUUID: {
        std::span<const std::uint8_t> b;
        if (!take(16, b)) return false;
        fnd::UUID::Bytes raw{};
        std::memcpy(raw.data(), b.data(), raw.size());
        out = Value(fnd::UUID(raw));
        return true;
      }
      case kFileHandle: {
        if (nextDescriptor_ >= descriptors_.size()) return fail(DecodeError::descriptorMismatch);
        out = Value(FileHandle(std::move(descriptors_[nextDescriptor_++])));
        return true;
      }
      case kDictionary: {
        if (depth + 1 > kMaxDepth) return fail(DecodeError::tooDeep);
        std::uint32_t count = 0;
        if (!little(count)) return false;
        if (count > remaining() / 5) return fail(DecodeError::truncated);  // key length and a tag each
        Value::Dictionary dictionary;
        std::string previous;
        for (std::uint32_t i = 0; i < count; ++i) {
          std::string key;
          if (!text(key, kMaxFrameSize)) return false;
          if (i > 0 && std::string_view(key) <= std::string_view(previous)) return fail(DecodeError::badKeyOrder);
          Value item;
          if (!value(item, depth + 1)) return false;
          previous = key;
          dictionary.emplace_hint(dictionary.end(), std::move(key), std::move(item));
        }
        out = Value(std::move(dictionary));
        return true;
      }
      default: return fail(DecodeError::badTag);
    }
  }

 private:
  std::span<const std::uint8_t> body_;
  std::vector<fnd::FileDescriptor>& descriptors_;
  std::size_t pos_ = 0;
  std::size_t nextDescriptor_ = 0;
  std::size_t count_ = 0;
  DecodeError error_ = DecodeError::none;
};

}  // namespace

DecodedHeader readFrameHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFrameHeaderSize) return {.header = {}, .error = DecodeError::truncated};
  auto failure = [](DecodeError e) { return DecodedHeader{.header = {}, .error = e}; };
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return failure(DecodeError::badMagic);
  if (bytes[4] != kFrameVersion) return failure(DecodeError::badVersion);
  const std::uint8_t kind = bytes[5];
  if (kind < static_cast<std::uint8_t>(MessageKind::hello) || kind > static_cast<std::uint8_t>(MessageKind::error)) {
    return failure(DecodeError::badKind);
  }
  FrameHeader h;
  h.kind = static_cast<MessageKind>(kind);
  h.descriptors = bytes[6];
  const std::uint8_t flags = bytes[7];
  h.bodySize = static_cast<std::uint32_t>(getLittle(&bytes[8], 4));
  h.callId = getLittle(&bytes[12], 8);
  if (h.descriptors > kMaxDescriptors) return failure(DecodeError::tooManyDescriptors);
  if ((flags & ~kExpectsReply) != 0 || ((flags & kExpectsReply) != 0 && h.kind != MessageKind::call)) {
    return failure(DecodeError::badFlags);
  }
  h.expectsReply = (flags & kExpectsReply) != 0;
  if (h.bodySize > kMaxFrameSize - kFrameHeaderSize) return failure(DecodeError::tooLarge);
  // An error with id 0 answers no call: the accepting side's refusal, in place of its hello.
  const bool wantsId = h.kind == MessageKind::reply || (h.kind == MessageKind::call && h.expectsReply);
  const bool mayHaveId = wantsId || h.kind == MessageKind::error;
  if (wantsId ? h.callId == 0 : (!mayHaveId && h.callId != 0)) return failure(DecodeError::badCallId);
  return {.header = h, .error = DecodeError::none};
}

DecodedFrame decodeFrame(std::span<const std::uint8_t> frame, std::vector<fnd::FileDescriptor> descriptors) {
  auto failure = [](DecodeError e) { return DecodedFrame{.message = {}, .error = e}; };
  const DecodedHeader decoded = readFrameHeader(frame);
  if (!decoded.header) return failure(decoded.error);
  const FrameHeader& h = *decoded.header;
  if (frame.size() < h.frameSize()) return failure(DecodeError::truncated);
  if (frame.size() > h.frameSize()) return failure(DecodeError::trailingBytes);
  if (descriptors.size() != h.descriptors) return failure(DecodeError::descriptorMismatch);

  Message m;
  m.kind = h.kind;
  m.callId = h.callId;
  m.expectsReply = h.expectsReply;
  Reader r(frame.subspan(kFrameHeaderSize), descriptors);
  switch (h.kind) {
    case MessageKind::hello: break;
    case MessageKind::call: {
      std::uint16_t size = 0;
      std::span<const std::uint8_t> b;
      if (r.little(size) && (size == 0 || size > Interface::kMaxSelectorSize)) r.fail(DecodeError::badSelector);
      if (!r.failed() && r.take(size, b)) {
        if (!fnd::isValidUTF8(asText(b))) {
          r.fail(DecodeError::badSelector);
        } else {
          m.selector.assign(asText(b));
        }
      }
      if (!r.failed()) r.values(m.values);
      break;
    }
    case MessageKind::reply: r.values(m.values); break;
    case MessageKind::error: {
      std::uint16_t code = 0;
      if (r.little(code) && !knownErrorCode(code)) r.fail(DecodeError::badErrorCode);
      m.error.code = static_cast<ErrorCode>(code);
      if (!r.failed()) r.text(m.error.message, kMaxErrorMessageSize);
      break;
    }
  }
  if (r.failed()) return failure(r.error());
  if (!r.atEnd()) return failure(DecodeError::trailingBytes);
  if (r.descriptorsUsed() != descriptors.size()) return failure(DecodeError::descriptorMismatch);
  return {.message = std::move(m), .error = DecodeError::none};
}

EncodedFrame encodeFrame(const Message& m) {
  const bool wantsId = m.kind == MessageKind::reply || (m.kind == MessageKind::call && m.expectsReply);
  const bool mayHaveId = wantsId || m.kind == MessageKind::error;
  if (wantsId ? m.callId == 0 : (!mayHaveId && m.callId != 0)) {
    throw std::invalid_argument("xpc: call id does not fit the message kind");
  }
  if (m.expectsReply && m.kind != MessageKind::call) throw std::invalid_argument("xpc: only a call expects a reply");

  EncodedFrame frame;
  frame.bytes.reserve(256);
  Writer w(frame);
  w.raw(kMagic.data(), kMagic.size());
  w.u8(kFrameVersion);
  w.u8(static_cast<std::uint8_t>(m.kind));
  w.u8(0);  // descriptors, filled in below
  w.u8(m.expectsReply ? kExpectsReply : 0);
  w.u32(0);  // body length, filled in below
  w.u64(m.callId);
  switch (m.kind) {
    case MessageKind::hello:
      if (!m.values.empty() || !m.selector.empty()) throw std::invalid_argument("xpc: hello carries nothing");
      break;
    case MessageKind::call:
      if (m.selector.empty() || m.selector.size() > Interface::kMaxSelectorSize) {
        throw std::length_error("xpc: bad selector length");
      }
      if (!fnd::isValidUTF8(m.selector)) throw std::invalid_argument("xpc: selector is not UTF-8");
      w.u16(static_cast<std::uint16_t>(m.selector.size()));
      w.raw(m.selector.data(), m.selector.size());
      w.values(m.values);
      break;
    case MessageKind::reply: w.values(m.values); break;
    case MessageKind::error:
      if (!knownErrorCode(static_cast<std::uint16_t>(m.error.code))) {
        throw std::invalid_argument("xpc: unknown error code");
      }
      if (m.error.message.size() > kMaxErrorMessageSize) throw std::length_error("xpc: error message too long");
      w.u16(static_cast<std::uint16_t>(m.error.code));
      w.text(m.error.message);
      break;
  }
  frame.bytes[6] = static_cast<std::uint8_t>(frame.descriptors.size());
  putLittle(&frame.bytes[8], frame.bytes.size() - kFrameHeaderSize, 4);
  return frame;
}

}  // namespace xpc
