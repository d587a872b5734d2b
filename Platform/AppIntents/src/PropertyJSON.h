// One displayed property in the runtime's JSON output: {"title": ..., "value": ...}.
#pragma once

#include <string>

#include <Foundation/JSON.h>

namespace ai::detail {

struct PropertyJSON {
  std::string title = {};
  std::string value = {};
};

}  // namespace ai::detail

template <>
struct fnd::Codable<ai::detail::PropertyJSON> {
  static void encode(const ai::detail::PropertyJSON& p, KeyedEncodingContainer& c) {
    c.encode("title", p.title);
    c.encode("value", p.value);
  }
};
