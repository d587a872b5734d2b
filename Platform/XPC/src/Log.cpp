#include "Log.h"

#include <unistd.h>

namespace xpc::detail {

void log(const std::string& line) {
  const std::string text = "xpc: " + line + "\n";
  const int saved = errno;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  errno = saved;
}

void handlerThrew(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log(std::string("a handler threw: ") + e.what());
  } catch (...) {
    log("a handler threw");
  }
}

}  // namespace xpc::detail
