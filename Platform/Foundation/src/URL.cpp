#include "Foundation/URL.h"

namespace fnd {

URL URL::fileURL(const std::filesystem::path& path) {
  return URL("file", std::filesystem::absolute(path).lexically_normal().string());
}

URL URL::appendingPathComponent(std::string_view component) const {
  std::string path = path_;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(component);
  return URL(scheme_, std::move(path));
}

std::string URL::absoluteString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = scheme_ + "://";
  for (char ch : path_) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~/!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace fnd
