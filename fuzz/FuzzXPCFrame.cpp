// Decodes arbitrary bytes as XPC frames, as the connection does: the first byte says how many descriptors
// came with the frame, the rest is the stream. A frame must be refused or decode to a message that
// encodes to exactly its bytes, and no descriptor may be left open.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "XPC/Frame.h"

namespace {

int spareDescriptor() {
  static const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return ::fcntl(devNull, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xpc;
  if (size == 0) return 0;
  // The lowest free descriptor number, before: a leak would move it.
  const int probe = spareDescriptor();
  ::close(probe);

  const std::size_t passed = data[0] % (kMaxDescriptors + 2);
  std::span<const std::uint8_t> stream(data + 1, size - 1);
  bool first = true;
  while (stream.size() >= kFrameHeaderSize) {
    const DecodedHeader header = readFrameHeader(stream);
    if (!header.header) break;
    const std::size_t frameSize = std::min(header.header->frameSize(), stream.size());
    std::vector<fnd::FileDescriptor> descriptors;
    for (std::size_t i = 0; first && i < passed; ++i) descriptors.emplace_back(spareDescriptor());
    first = false;
    const std::size_t given = descriptors.size();
    const DecodedFrame decoded = decodeFrame(stream.first(frameSize), std::move(descriptors));
    if (decoded.message) {
      if (decoded.error != DecodeError::none) std::abort();
      const EncodedFrame again = encodeFrame(*decoded.message);
      if (again.bytes.size() != frameSize || !std::equal(again.bytes.begin(), again.bytes.end(), stream.begin())) {
        std::abort();
      }
      if (again.descriptors.size() != given) std::abort();
    } else if (decoded.error == DecodeError::none) {
      std::abort();
    }
    stream = stream.subspan(frameSize);
  }

  const int after = spareDescriptor();
  ::close(after);
  if (after != probe) std::abort();
  return 0;
}
