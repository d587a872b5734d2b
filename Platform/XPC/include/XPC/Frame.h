// The wire format of an XPC connection: one frame per message on a Unix stream socket.
//
// A frame is a 20-byte header, then a body of the length the header gives. Integers are little-endian.
//
//   offset  size  field
//        0     4  magic "WXPC"
//        4     1  version, 1
//        5     1  kind: 1 hello, 2 call, 3 reply, 4 error
//        6     1  number of file descriptors the frame carries (at most kMaxDescriptors)
//        7     1  flags: bit 0 "the caller waits for a reply" (calls only); other bits zero
//        8     4  body length (the whole frame at most kMaxFrameSize)
//       12     8  call id: a call that waits for a reply has its own non-zero id, which its reply or
//                 error repeats; a one-way call and hello have 0; an error with 0 answers no call: it is
//                 the accepting side's refusal of its peer, sent in place of the hello
//
// Bodies:
//   hello  empty. The accepting side sends it once it has checked its peer; the connecting side sends
//          nothing before it has read the hello, and nothing else may come first.
//   call   selector (u16 length, 1 to 256 bytes of UTF-8), then a value list
//   reply  a value list
//   error  u16 error code (an `ErrorCode`), then u32 length and the UTF-8 message (at most 4096 bytes)
//
// A value list is a u16 count, then that many values. A value is a tag byte and its payload:
//   0 none · 1 false · 2 true · 3 integer (8 bytes) · 4 double (8 bytes, IEEE 754) ·
//   5 string (u32 length, UTF-8) · 6 bytes (u32 length, raw) · 7 UUID (16 bytes) ·
//   8 file handle (no payload: it takes the frame's next descriptor, in order) ·
//   9 dictionary (u32 count, then per entry a key as a string payload and a value; keys strictly
//     increasing byte-wise, so no key twice).
// A frame holds at most kMaxValues values in all and nests dictionaries at most kMaxDepth deep; its
// file-handle values use exactly the descriptors it carries. Descriptors travel as SCM_RIGHTS
// ancillary data on the frame's first byte.
//
// Decoding is strict: a frame has one encoding, and `encodeFrame(decodeFrame(f))` gives `f` back.
// Everything here is a pure function of its inputs; thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <Foundation/EnumNames.h>
#include <Foundation/FileDescriptor.h>

#include "XPC/Result.h"
#include "XPC/Value.h"

namespace xpc {

inline constexpr std::size_t kFrameHeaderSize = 20;
inline constexpr std::size_t kMaxFrameSize = 1024 * 1024;
inline constexpr std::size_t kMaxDescriptors = 16;
inline constexpr std::size_t kMaxValues = 16384;
inline constexpr std::size_t kMaxDepth = 8;
inline constexpr std::size_t kMaxErrorMessageSize = 4096;
inline constexpr std::uint8_t kFrameVersion = 1;

enum class MessageKind : std::uint8_t { hello = 1, call = 2, reply = 3, error = 4 };

enum class DecodeError {
  none,
  badMagic,
  badVersion,
  badKind,
  badFlags,
  badCallId,
  tooLarge,
  tooManyDescriptors,
  truncated,
  trailingBytes,
  badSelector,
  badTag,
  badText,
  badKeyOrder,
  tooDeep,
  tooManyValues,
  badErrorCode,
  descriptorMismatch,
};

// The raw names ("badMagic" …), for logs and test messages.
constexpr fnd::EnumNames<DecodeError, 18> enumNames(DecodeError) {
  return {
      {DecodeError::none, "none"},
      {DecodeError::badMagic, "badMagic"},
      {DecodeError::badVersion, "badVersion"},
      {DecodeError::badKind, "badKind"},
      {DecodeError::badFlags, "badFlags"},
      {DecodeError::badCallId, "badCallId"},
      {DecodeError::tooLarge, "tooLarge"},
      {DecodeError::tooManyDescriptors, "tooManyDescriptors"},
      {DecodeError::truncated, "truncated"},
      {DecodeError::trailingBytes, "trailingBytes"},
      {DecodeError::badSelector, "badSelector"},
      {DecodeError::badTag, "badTag"},
      {DecodeError::badText, "badText"},
      {DecodeError::badKeyOrder, "badKeyOrder"},
      {DecodeError::tooDeep, "tooDeep"},
      {DecodeError::tooManyValues, "tooManyValues"},
      {DecodeError::badErrorCode, "badErrorCode"},
      {DecodeError::descriptorMismatch, "descriptorMismatch"},
  };
}
static_assert(fnd::enumNamesCover(DecodeError::none, DecodeError::descriptorMismatch));

struct FrameHeader {
  MessageKind kind = MessageKind::call;
  std::uint8_t descriptors = 0;
  bool expectsReply = false;
  std::uint32_t bodySize = 0;
  std::uint64_t callId = 0;

  std::size_t frameSize() const { return kFrameHeaderSize + bodySize; }
  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

struct Message {
  MessageKind kind = MessageKind::call;
  std::uint64_t callId = 0;
  bool expectsReply = false;       // calls
  std::string selector = {};       // calls
  std::vector<Value> values = {};  // a call's arguments or a reply's values
  Error error = {};                // errors
  friend bool operator==(const Message&, const Message&) = default;
};

struct EncodedFrame {
  std::vector<std::uint8_t> bytes = {};
  std::vector<FileHandle> descriptors = {};  // in the order the file-handle values appear
};

struct DecodedHeader {
  std::optional<FrameHeader> header = {};
  DecodeError error = DecodeError::none;
};

struct DecodedFrame {
  std::optional<Message> message = {};
  DecodeError error = DecodeError::none;
};

// Reads the header at the start of `bytes`, which must hold at least kFrameHeaderSize bytes. An error
// means no frame can start here, whatever follows (for example a body longer than the limit).
DecodedHeader readFrameHeader(std::span<const std::uint8_t> bytes);

// Decodes one whole frame, header included, with the descriptors received for it. The descriptors
// end up in the message's file handles, or are closed when the frame is refused.
DecodedFrame decodeFrame(std::span<const std::uint8_t> frame, std::vector<fnd::FileDescriptor> descriptors);

// Encodes `message`. Throws std::length_error when it passes a limit (frame size, values, depth,
// descriptors, selector or message length) and std::invalid_argument for what has no encoding (text
// that is not UTF-8, an empty file handle, a call id that does not fit the kind).
EncodedFrame encodeFrame(const Message& message);

}  // namespace xpc
