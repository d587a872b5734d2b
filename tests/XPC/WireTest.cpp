// The frame format: every kind of value and message survives encoding, and every malformed frame is
// refused with its own error and without leaking a descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "XPC/Frame.h"
#include "XPC/Interface.h"
#include "XPCTestSupport.h"

namespace {

using namespace xpc;
using Bytes = std::vector<std::uint8_t>;

// What a receiver gets for a sent frame's descriptors: its own copies.
std::vector<fnd::FileDescriptor> received(const EncodedFrame& frame) {
  std::vector<fnd::FileDescriptor> out;
  // With 0 as the lower bound, this picks the lowest free number for the same open file.
  // decodeFrame takes over what it is given, so passing duplicates lets it close them while the
  // frame still holds its own handles.
  for (const FileHandle& h : frame.descriptors) out.emplace_back(::fcntl(h.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
  return out;
}

// F_GETFD fails for a number that names no open descriptor. The answer concerns the number alone,
// so a check for closing must come before anything else opens a file and is given that number
// again.
bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

Message callOf(std::vector<Value> values) {
  return Message{.kind = MessageKind::call,
                 .callId = 7,
                 .expectsReply = true,
                 .selector = "echo:reply:",
                 .values = std::move(values),
                 .error = {}};
}

// Each pass wraps the previous value in one more dictionary: nested(0) is the bare string and
// nested(2) is a dictionary in a dictionary around it. The string adds no level, so callers can
// sit exactly on kMaxDepth or one past it.
Value nested(int depth) {
  Value v("leaf");
  for (int i = 0; i < depth; ++i) v = Value(Value::Dictionary{{"d", v}});
  return v;
}

// Each value travels alone through encodeFrame and decodeFrame and is compared both as a value and
// as re-encoded bytes. The list favours edges: the integer limits, an empty string, byte string,
// dictionary and key, and nesting of exactly kMaxDepth, which must still pass.
TEST(XPCWire, EveryValueKindRoundTrips) {
  fnd::FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const fnd::UUID uuid = *fnd::UUID::fromString("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const std::vector<Value> values = {
      Value(),
      Value(false),
      Value(true),
      Value(0),
      Value(-1),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(0.0),
      Value(-0.0),
      Value(3.25),
      Value(std::numeric_limits<double>::infinity()),
      Value(std::numeric_limits<double>::denorm_min()),
      Value(""),
      Value("Grüße, 世界 🌍"),
      Value(Value::Bytes{}),
      Value(Value::Bytes{0, 1, 0xff, 0x80, 0}),
      Value(uuid),
      Value(Value::Dictionary{}),
      Value(Value::Dictionary{{"owner", Value("token")},
                              {"settings", Value(Value::Bytes{1, 2, 3})},
                              {"nested", Value(Value::Dictionary{{"n", Value(1)}, {"", Value()}})}}),
      nested(static_cast<int>(kMaxDepth)),
  };
  for (const Value& v : values) {
    SCOPED_TRACE(std::string(fnd::rawValue(v.kind())));
    const EncodedFrame frame = encodeFrame(callOf({v}));
    const DecodedFrame decoded = decodeFrame(frame.bytes, received(frame));
    ASSERT_EQ(decoded.error, DecodeError::none);
    ASSERT_EQ(decoded.message->values.size(), 1u);
    EXPECT_EQ(decoded.message->values[0], v);
    // One encoding per value: what was decoded encodes to the same bytes.
    EXPECT_EQ(encodeFrame(*decoded.message).bytes, frame.bytes);
  }

  // -0.0 == 0.0 as numbers; the sign must survive as well.
  const DecodedFrame zero = decodeFrame(encodeFrame(callOf({Value(-0.0)})).bytes, {});
  EXPECT_TRUE(std::signbit(*zero.message->values[0].asReal()));
  // NaN is unequal to itself; its bits survive.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const DecodedFrame n = decodeFrame(encodeFrame(callOf({Value(nan)})).bytes, {});
  const double back = *n.message->values[0].asReal();
  EXPECT_EQ(std::memcmp(&back, &nan, sizeof nan), 0);

  // A file handle arrives as an owned descriptor for the same open file.
  const EncodedFrame withHandle = encodeFrame(callOf({Value(FileHandle::borrowing(devNull.get()))}));
  ASSERT_EQ(withHandle.descriptors.size(), 1u);
  const DecodedFrame handle = decodeFrame(withHandle.bytes, received(withHandle));
  ASSERT_EQ(handle.error, DecodeError::none);
  const FileHandle* h = handle.message->values[0].asFileHandle();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->ownsDescriptor());
  EXPECT_NE(h->fileDescriptor(), devNull.get());
  // Writing works because devNull was opened O_RDWR and a duplicate keeps the access mode.
  EXPECT_EQ(::write(h->fileDescriptor(), "x", 1), 1);
}

// The samples keep to the pairing of kind and id that the format demands: a one-way call has id 0,
// an awaited call and a reply have a non-zero id, and an error may have either. The largest 64-bit
// id shows that all eight id bytes are carried.
TEST(XPCWire, EveryMessageKindRoundTrips) {
  const std::vector<Message> messages = {
      Message{.kind = MessageKind::hello},
      Message{.kind = MessageKind::call,
              .callId = 0,
              .expectsReply = false,
              .selector = "record:",
              .values = {Value(5)},
              .error = {}},
      Message{.kind = MessageKind::call,
              .callId = 1,
              .expectsReply = true,
              .selector = "claim:reply:",
              .values = {Value(fnd::UUID())},
              .error = {}},
      Message{.kind = MessageKind::call,
              .callId = 2,
              .expectsReply = true,
              .selector = "descriptorWithReply:",
              .values = {},
              .error = {}},
      Message{.kind = MessageKind::reply,
              .callId = std::numeric_limits<std::uint64_t>::max(),
              .expectsReply = false,
              .selector = {},
              .values = {Value(true), Value()},
              .error = {}},
      Message{.kind = MessageKind::error,
              .callId = 3,
              .expectsReply = false,
              .selector = {},
              .values = {},
              .error = Error{ErrorCode::noReply, "the reply was dropped"}},
      // The refusal a service sends in place of its hello answers no call.
      Message{.kind = MessageKind::error,
              .callId = 0,
              .expectsReply = false,
              .selector = {},
              .values = {},
              .error = Error{ErrorCode::peerRefused, "the service refused this program"}},
  };
  for (const Message& m : messages) {
    SCOPED_TRACE(m.selector);
    const EncodedFrame frame = encodeFrame(m);
    const DecodedHeader header = readFrameHeader(frame.bytes);
    ASSERT_TRUE(header.header.has_value());
    EXPECT_EQ(header.header->frameSize(), frame.bytes.size());
    EXPECT_EQ(header.header->kind, m.kind);
    EXPECT_EQ(header.header->callId, m.callId);
    const DecodedFrame decoded = decodeFrame(frame.bytes, {});
    ASSERT_EQ(decoded.error, DecodeError::none);
    EXPECT_EQ(*decoded.message, m);
  }
}

// Pins the layout itself, which round trips cannot do because encoder and decoder could change
// together. Four bytes of magic are followed by version 1, kind 1, descriptor count 0 and flags 0,
// then four bytes of body length and eight of call id: 4 + 4 + 4 + 8 = 20.
TEST(XPCWire, HelloIsTwentyFixedBytes) {
  const Bytes expected = {'W', 'X', 'P', 'C', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(encodeFrame(Message{.kind = MessageKind::hello}).bytes, expected);
}

// Frames built byte by byte, since the encoder will not make bad ones.
class FrameBuilder {
 public:
  // The body length is written as a zero placeholder for done() to fill in, and the call id ends
  // the header. Nothing is checked, so a kind can be paired with an id or flags it may not have.
  FrameBuilder(MessageKind kind, std::uint64_t id, std::uint8_t flags = 0, std::uint8_t descriptors = 0) {
    bytes_ = {'W', 'X', 'P', 'C', kFrameVersion, static_cast<std::uint8_t>(kind), descriptors, flags};
    little(0, 4);
    little(id, 8);
  }
  FrameBuilder& u8(std::uint8_t v) { return little(v, 1); }
  FrameBuilder& u16(std::uint16_t v) { return little(v, 2); }
  FrameBuilder& u32(std::uint32_t v) { return little(v, 4); }
  // Appends the characters with no length in front, so a test can declare one length and supply
  // another.
  FrameBuilder& raw(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  FrameBuilder& text(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())).raw(s); }
  FrameBuilder& selector(std::string_view s) { return u16(static_cast<std::uint16_t>(s.size())).raw(s); }
  // The body length in the header follows what was written.
  Bytes done() const {
    // Works on a copy, which leaves the builder unchanged. Bytes 8 to 11 take the length, lowest
    // byte first: a body of 300 bytes gives 44, 1, 0, 0.
    Bytes b = bytes_;
    const std::size_t body = b.size() - kFrameHeaderSize;
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(body >> (8 * i));
    return b;
  }

 private:
  // Appends the lowest width bytes of v, least significant first, so u16(257) writes 1, 1 and
  // u32(2) writes 2, 0, 0, 0.
  FrameBuilder& little(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

Bytes withByte(Bytes b, std::size_t at, std::uint8_t value) {
  b.at(at) = value;
  return b;
}

// Supplies a valid header, with id 1 and the reply flag set, and a valid selector, so the callback
// starts at the value count and the fault lies in what it writes. The descriptors argument only
// sets the count in the header; the caller passes the real ones separately.
Bytes call(std::function<void(FrameBuilder&)> body, std::uint8_t descriptors = 0) {
  FrameBuilder f(MessageKind::call, 1, 1, descriptors);
  f.selector("echo:reply:");
  body(f);
  return f.done();
}

TEST(XPCWire, MalformedFramesAreRefusedWithTheirError) {
  const Bytes good = encodeFrame(callOf({Value("x")})).bytes;
  // One reply value, a dictionary (tag 9) with kMaxValues entries. The entries alone would fit the
  // limit; the dictionary counts as a value too, which brings the total to kMaxValues + 1.
  Bytes tooManyValues = FrameBuilder(MessageKind::reply, 1).u16(1).u8(9).u32(kMaxValues).done();
  for (std::size_t i = 0; i < kMaxValues; ++i) {
    // Starting at 100000 gives up to 900000 keys of equal width, so their byte order follows the
    // numbers and the key order check is not what refuses the frame. Counting from 0, "10" would
    // sort before "9".
    const std::string key = std::to_string(100000 + i);
    tooManyValues.insert(tooManyValues.end(), {static_cast<std::uint8_t>(key.size()), 0, 0, 0});
    tooManyValues.insert(tooManyValues.end(), key.begin(), key.end());
    tooManyValues.push_back(0);
  }
  {
    // The entries were added after done() had written the length, so the header is brought up to
    // date here; otherwise the frame would be refused for its length instead.
    const std::size_t body = tooManyValues.size() - kFrameHeaderSize;
    for (int i = 0; i < 4; ++i) tooManyValues[8 + i] = static_cast<std::uint8_t>(body >> (8 * i));
  }
  Bytes tooDeep = FrameBuilder(MessageKind::reply, 1).u16(1).done();
  // Runs kMaxDepth + 1 times, one level more than the round trip test uses. The ten bytes are a
  // dictionary tag, an entry count of 1, a key length of 1 and the key; the value is left open for
  // the next dictionary to fill.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) {
    tooDeep.insert(tooDeep.end(), {9, 1, 0, 0, 0, 1, 0, 0, 0, 'k'});
  }
  // The innermost dictionary still needs a value, or the frame would also be cut short.
  tooDeep.push_back(0);
  {
    const std::size_t body = tooDeep.size() - kFrameHeaderSize;
    for (int i = 0; i < 4; ++i) tooDeep[8 + i] = static_cast<std::uint8_t>(body >> (8 * i));
  }
  // Only the declared length changes: it makes the frame one byte larger than kMaxFrameSize while
  // the real data stays as short as before. Expecting tooLarge therefore also fixes that the limit
  // is checked before the missing bytes are noticed.
  Bytes oversized = good;
  for (int i = 0; i < 4; ++i)
    oversized[8 + i] = static_cast<std::uint8_t>((kMaxFrameSize - kFrameHeaderSize + 1) >> (8 * i));

  struct Case {
    const char* name;
    Bytes frame;
    DecodeError error;
  };
  // Value tags used below: 0 none, 3 integer, 5 string, 6 bytes, 7 UUID, 8 file handle, 9
  // dictionary, and 10 as an unknown one. Counts and lengths that exceed the remaining bytes must
  // end as truncated: u16(3).u8(0) promises three values with one byte left. The length 0xffffffff
  // also tries bounds checks that could wrap around when adding it to a position.
  const std::vector<Case> cases = {
      {"empty", {}, DecodeError::truncated},
      {"short header", Bytes(good.begin(), good.begin() + 19), DecodeError::truncated},
      {"magic", withByte(good, 0, 'X'), DecodeError::badMagic},
      {"version 0", withByte(good, 4, 0), DecodeError::badVersion},
      {"version 2", withByte(good, 4, 2), DecodeError::badVersion},
      {"kind 0", withByte(good, 5, 0), DecodeError::badKind},
      {"kind 5", withByte(good, 5, 5), DecodeError::badKind},
      {"unknown flag", withByte(good, 7, 3), DecodeError::badFlags},
      {"flag on a reply", FrameBuilder(MessageKind::reply, 1, 1).u16(0).done(), DecodeError::badFlags},
      {"descriptors over the limit", withByte(good, 6, kMaxDescriptors + 1), DecodeError::tooManyDescriptors},
      {"body over the limit", oversized, DecodeError::tooLarge},
      {"reply without id", FrameBuilder(MessageKind::reply, 0).u16(0).done(), DecodeError::badCallId},
      {"awaited call without id", FrameBuilder(MessageKind::call, 0, 1).selector("a").u16(0).done(),
       DecodeError::badCallId},
      {"one-way call with id", FrameBuilder(MessageKind::call, 4, 0).selector("a").u16(0).done(),
       DecodeError::badCallId},
      {"hello with id", FrameBuilder(MessageKind::hello, 9).done(), DecodeError::badCallId},
      {"hello with a body", FrameBuilder(MessageKind::hello, 0).u8(0).done(), DecodeError::trailingBytes},
      {"body cut short", Bytes(good.begin(), good.end() - 1), DecodeError::truncated},
      {"byte after the body",
       [&] {
         // The header still declares the old body length, so this byte lies outside the body. In
         // the next case the spare byte is counted in the length and is noticed only once the
         // values have been read.
         Bytes b = good;
         b.push_back(0);
         return b;
       }(),
       DecodeError::trailingBytes},
      {"bytes after the values", call([](FrameBuilder& f) { f.u16(0).u8(0); }), DecodeError::trailingBytes},
      {"empty selector", FrameBuilder(MessageKind::call, 1, 1).selector("").u16(0).done(), DecodeError::badSelector},
      {"long selector", FrameBuilder(MessageKind::call, 1, 1).selector(std::string(257, 'a')).u16(0).done(),
       DecodeError::badSelector},
      {"selector not UTF-8", FrameBuilder(MessageKind::call, 1, 1).selector("a\xff").u16(0).done(),
       DecodeError::badSelector},
      {"more values than bytes", call([](FrameBuilder& f) { f.u16(3).u8(0); }), DecodeError::truncated},
      {"unknown tag", call([](FrameBuilder& f) { f.u16(1).u8(10); }), DecodeError::badTag},
      {"integer cut short", call([](FrameBuilder& f) { f.u16(1).u8(3).u32(0); }), DecodeError::truncated},
      {"string not UTF-8", call([](FrameBuilder& f) { f.u16(1).u8(5).text("\xc3\x28"); }), DecodeError::badText},
      {"string longer than the frame", call([](FrameBuilder& f) { f.u16(1).u8(5).u32(100).raw("ab"); }),
       DecodeError::truncated},
      {"bytes longer than the frame", call([](FrameBuilder& f) { f.u16(1).u8(6).u32(0xffffffff); }),
       DecodeError::truncated},
      {"UUID cut short", call([](FrameBuilder& f) { f.u16(1).u8(7).raw("0123456789"); }), DecodeError::truncated},
      {"keys out of order", call([](FrameBuilder& f) { f.u16(1).u8(9).u32(2).text("b").u8(0).text("a").u8(0); }),
       DecodeError::badKeyOrder},
      {"key twice", call([](FrameBuilder& f) { f.u16(1).u8(9).u32(2).text("a").u8(0).text("a").u8(0); }),
       DecodeError::badKeyOrder},
      {"key not UTF-8", call([](FrameBuilder& f) { f.u16(1).u8(9).u32(1).text("\xe0\x80\x80").u8(0); }),
       DecodeError::badText},
      {"more entries than bytes", call([](FrameBuilder& f) { f.u16(1).u8(9).u32(1000000).text("a").u8(0); }),
       DecodeError::truncated},
      {"dictionaries too deep", tooDeep, DecodeError::tooDeep},
      {"too many values", tooManyValues, DecodeError::tooManyValues},
      {"unknown error code", FrameBuilder(MessageKind::error, 1).u16(0).text("").done(), DecodeError::badErrorCode},
      {"error code past the last", FrameBuilder(MessageKind::error, 1).u16(8).text("").done(),
       DecodeError::badErrorCode},
      {"error message too long", FrameBuilder(MessageKind::error, 1).u16(5).text(std::string(4097, 'e')).done(),
       DecodeError::badText},
      {"handle without a descriptor", call([](FrameBuilder& f) { f.u16(1).u8(8); }), DecodeError::descriptorMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedFrame decoded = decodeFrame(c.frame, {});
    EXPECT_FALSE(decoded.message.has_value());
    EXPECT_EQ(fnd::rawValue(decoded.error), fnd::rawValue(c.error));
    if (c.frame.size() >= kFrameHeaderSize) {
      // Whatever the header alone shows is already refused when only the header has arrived.
      const DecodedHeader header = readFrameHeader(c.frame);
      // A fault in the body can leave the header acceptable, and then there is nothing to compare.
      // Where the header is refused, both functions must name the same error.
      if (!header.header) {
        EXPECT_EQ(header.error, c.error);
      }
    }
  }
}

// The first three cases make the declared, used and passed counts disagree, for example 1
// declared, 1 used and 2 passed. The last one fails on the unknown tag 10 after tag 8 has already
// claimed a descriptor, so values decoded before the failure must release theirs too.
TEST(XPCWire, DescriptorsOfARefusedFrameAreClosed) {
  struct Case {
    const char* name;
    Bytes frame;
    std::size_t passed;
  };
  const std::vector<Case> cases = {
      {"declared but unused", call([](FrameBuilder& f) { f.u16(0); }, 1), 1},
      {"more passed than declared", call([](FrameBuilder& f) { f.u16(1).u8(8); }, 1), 2},
      {"fewer passed than declared", call([](FrameBuilder& f) { f.u16(2).u8(8).u8(8); }, 2), 1},
      {"refused after a handle was taken", call([](FrameBuilder& f) { f.u16(2).u8(8).u8(10); }, 1), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> numbers;
    std::vector<fnd::FileDescriptor> descriptors;
    for (std::size_t i = 0; i < c.passed; ++i) {
      descriptors.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      numbers.push_back(descriptors.back().get());
    }
    const DecodedFrame decoded = decodeFrame(c.frame, std::move(descriptors));
    EXPECT_FALSE(decoded.message.has_value());
    // decoded is still alive here, so a refused result may not hold on to the descriptors either.
    // The loop opens no file between decodeFrame and this check, which keeps a closed number from
    // being taken again.
    for (const int fd : numbers) EXPECT_FALSE(isOpen(fd)) << "descriptor " << fd << " leaked";
  }
}

// Crossing a size limit throws length_error, while content that no frame may carry, such as text
// that is not UTF-8 or an empty handle, throws invalid_argument.
TEST(XPCWire, EncoderRefusesWhatHasNoFrame) {
  fnd::FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // All these handles borrow one descriptor, yet each counts towards the limit on its own.
  std::vector<Value> seventeen(kMaxDescriptors + 1, Value(FileHandle::borrowing(devNull.get())));
  const std::vector<Value> sixteen(kMaxDescriptors, Value(FileHandle::borrowing(devNull.get())));
  EXPECT_NO_THROW(encodeFrame(callOf(sixteen)));
  EXPECT_THROW(encodeFrame(callOf(seventeen)), std::length_error);
  EXPECT_THROW(encodeFrame(callOf({Value(Value::Bytes(kMaxFrameSize, 0))})), std::length_error);
  EXPECT_THROW(encodeFrame(callOf({nested(static_cast<int>(kMaxDepth) + 1)})), std::length_error);
  EXPECT_THROW(encodeFrame(callOf(std::vector<Value>(kMaxValues + 1))), std::length_error);
  EXPECT_THROW(encodeFrame(callOf({Value(FileHandle())})), std::invalid_argument);
  EXPECT_THROW(encodeFrame(callOf({Value("\xff")})), std::invalid_argument);
  EXPECT_THROW(encodeFrame(callOf({Value(Value::Dictionary{{"\xff", Value()}})})), std::invalid_argument);
  // callOf sets id 7, and a one-way call must have id 0, so clearing the flag is enough to make
  // the message invalid.
  Message oneWayWithId = callOf({});
  oneWayWithId.expectsReply = false;
  EXPECT_THROW(encodeFrame(oneWayWithId), std::invalid_argument);
  EXPECT_THROW(encodeFrame(Message{.kind = MessageKind::reply, .callId = 0}), std::invalid_argument);
}

// One raw descriptor passes through three stages: borrowed, owned by two handles, and owned by the
// last copy. isOpen(raw) is asked after each stage, because only the end of the last owner may
// close it.
TEST(XPCWire, FileHandlesShareOrBorrowTheirDescriptor) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    const FileHandle borrowed = FileHandle::borrowing(raw);
    EXPECT_FALSE(borrowed.ownsDescriptor());
    EXPECT_EQ(borrowed.fileDescriptor(), raw);
  }
  EXPECT_TRUE(isOpen(raw)) << "a borrowing handle closed its descriptor";

  std::optional<FileHandle> copy;
  {
    const FileHandle owner{fnd::FileDescriptor(raw)};
    EXPECT_TRUE(owner.ownsDescriptor());
    copy = owner;
    // A duplicate is a separate descriptor with its own owner, so its closing at the end of the
    // block has no effect on raw.
    const fnd::FileDescriptor duplicate = owner.duplicate();
    EXPECT_NE(duplicate.get(), raw);
    EXPECT_TRUE(isOpen(duplicate.get()));
  }
  EXPECT_TRUE(isOpen(raw)) << "closed while a copy still held it";
  copy.reset();
  EXPECT_FALSE(isOpen(raw)) << "the last copy did not close it";

  EXPECT_FALSE(FileHandle().valid());
  EXPECT_FALSE(FileHandle(fnd::FileDescriptor()).valid());
  EXPECT_THROW(FileHandle().duplicate(), std::logic_error);
}

// Crosses 18 declared kinds with one sample of each of the 9 actual kinds, 162 checks in all, so a
// kind that accepts too much fails as surely as one that accepts too little. Nothing is widened:
// the integer 1 does not match a declared real.
TEST(XPCWire, DeclaredKindsTakeTheirValues) {
  fnd::FileDescriptor devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::vector<Value> samples = {Value(),
                                      Value(true),
                                      Value(1),
                                      Value(1.5),
                                      Value("s"),
                                      Value(Value::Bytes{1}),
                                      Value(fnd::UUID()),
                                      Value(FileHandle::borrowing(devNull.get())),
                                      Value(Value::Dictionary{})};
  struct Case {
    ValueKind kind;
    std::vector<ValueKind> takes;
  };
  const std::vector<Case> cases = {
      {ValueKind::none, {ValueKind::none}},
      {ValueKind::boolean, {ValueKind::boolean}},
      {ValueKind::integer, {ValueKind::integer}},
      {ValueKind::real, {ValueKind::real}},
      {ValueKind::string, {ValueKind::string}},
      {ValueKind::bytes, {ValueKind::bytes}},
      {ValueKind::uuid, {ValueKind::uuid}},
      {ValueKind::fileHandle, {ValueKind::fileHandle}},
      {ValueKind::dictionary, {ValueKind::dictionary}},
      {ValueKind::optionalBoolean, {ValueKind::none, ValueKind::boolean}},
      {ValueKind::optionalInteger, {ValueKind::none, ValueKind::integer}},
      {ValueKind::optionalReal, {ValueKind::none, ValueKind::real}},
      {ValueKind::optionalString, {ValueKind::none, ValueKind::string}},
      {ValueKind::optionalBytes, {ValueKind::none, ValueKind::bytes}},
      {ValueKind::optionalUUID, {ValueKind::none, ValueKind::uuid}},
      {ValueKind::optionalFileHandle, {ValueKind::none, ValueKind::fileHandle}},
      {ValueKind::optionalDictionary, {ValueKind::none, ValueKind::dictionary}},
      {ValueKind::any,
       {ValueKind::none, ValueKind::boolean, ValueKind::integer, ValueKind::real, ValueKind::string, ValueKind::bytes,
        ValueKind::uuid, ValueKind::fileHandle, ValueKind::dictionary}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnd::fromRawValue<ValueKind>(fnd::rawValue(c.kind)), c.kind);
    for (const Value& v : samples) {
      const bool expected = std::find(c.takes.begin(), c.takes.end(), v.kind()) != c.takes.end();
      EXPECT_EQ(matches(c.kind, v), expected) << fnd::rawValue(c.kind) << " with " << fnd::rawValue(v.kind());
    }
  }
  // Lists match by position and must have the same length; both a missing and a surplus value are
  // refused.
  EXPECT_TRUE(matches({ValueKind::string, ValueKind::integer}, {Value("a"), Value(2)}));
  EXPECT_FALSE(matches({ValueKind::string, ValueKind::integer}, {Value("a")}));
  EXPECT_FALSE(matches({ValueKind::string}, {Value("a"), Value(2)}));
  EXPECT_FALSE(fnd::fromRawValue<ValueKind>("optional").has_value());
}

// A selector must be unique in its interface, non-empty, valid UTF-8 and at most kMaxSelectorSize
// long; the size is tried on both sides of the limit. nullopt as the last argument declares a
// method without a reply.
TEST(XPCWire, InterfacesRefuseBadSelectors) {
  Interface i("P");
  i.method("a:", {}, std::nullopt);
  EXPECT_THROW(i.method("a:", {}, std::nullopt), std::invalid_argument);
  EXPECT_THROW(i.method("", {}, std::nullopt), std::invalid_argument);
  EXPECT_THROW(i.method(std::string(Interface::kMaxSelectorSize + 1, 'x'), {}, std::nullopt), std::invalid_argument);
  EXPECT_THROW(i.method("\xff:", {}, std::nullopt), std::invalid_argument);
  EXPECT_NO_THROW(i.method(std::string(Interface::kMaxSelectorSize, 'x'), {}, std::nullopt));
  // The refused second "a:" must leave the first registration in place.
  ASSERT_NE(i.find("a:"), nullptr);
  EXPECT_EQ(i.find("b:"), nullptr);
}

}  // namespace
