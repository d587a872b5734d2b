// What crosses between a caller and the app: one request (the call) and one reply (a result or an
// error), each a JSON object.
//
//   request: {"type": "SetConnectionIntent", "parameters": [{"name": "value", "value": "true"}]}
//   reply:   {"result": {"dialog": ..., "value": {"type", "title", "subtitle", "properties": [{"title",
//             "value"}]}, "snippet": {"type", "text"}}}
//         or {"error": {"kind": "parameter"|"refused"|"failed", "message": ..., "domain": ..., "code": ...}}
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Foundation/JSON.h>

namespace ai::wire {

struct Pair {
  std::string name = {};
  std::string value = {};
};
struct Request {
  std::string type = {};
  std::vector<Pair> parameters = {};
};
struct Property {
  std::string title = {};
  std::string value = {};
};
struct Value {
  std::string type = {};
  std::string title = {};
  std::optional<std::string> subtitle = {};
  std::vector<Property> properties = {};
};
struct Snippet {
  std::string type = {};
  std::string text = {};
};
struct Result {
  std::optional<std::string> dialog = {};
  std::optional<Value> value = {};
  std::optional<Snippet> snippet = {};
};
struct Error {
  std::string kind = {};
  std::string message = {};
  std::optional<std::string> domain = {};
  std::optional<double> code = {};  // a JSON number: codes may be negative
};
struct Reply {
  std::optional<Result> result = {};
  std::optional<Error> error = {};
};

}  // namespace ai::wire

template <>
struct fnd::Codable<ai::wire::Pair> {
  static ai::wire::Pair decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("name"), c.decode<std::string>("value")};
  }
  static void encode(const ai::wire::Pair& p, KeyedEncodingContainer& c) {
    c.encode("name", p.name);
    c.encode("value", p.value);
  }
};
template <>
struct fnd::Codable<ai::wire::Request> {
  static ai::wire::Request decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("type"), c.decode<std::vector<ai::wire::Pair>>("parameters")};
  }
  static void encode(const ai::wire::Request& r, KeyedEncodingContainer& c) {
    c.encode("type", r.type);
    c.encode("parameters", r.parameters);
  }
};
template <>
struct fnd::Codable<ai::wire::Property> {
  static ai::wire::Property decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("title"), c.decode<std::string>("value")};
  }
  static void encode(const ai::wire::Property& p, KeyedEncodingContainer& c) {
    c.encode("title", p.title);
    c.encode("value", p.value);
  }
};
template <>
struct fnd::Codable<ai::wire::Value> {
  static ai::wire::Value decode(const KeyedDecodingContainer& c) {
    return {
        c.decode<std::string>("type"), c.decode<std::string>("title"), c.decodeIfPresent<std::string>("subtitle"),
        c.decodeIfPresent<std::vector<ai::wire::Property>>("properties").value_or(std::vector<ai::wire::Property>{})};
  }
  static void encode(const ai::wire::Value& v, KeyedEncodingContainer& c) {
    c.encode("type", v.type);
    c.encode("title", v.title);
    c.encodeIfPresent("subtitle", v.subtitle);
    c.encode("properties", v.properties);
  }
};
template <>
struct fnd::Codable<ai::wire::Snippet> {
  static ai::wire::Snippet decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("type"), c.decode<std::string>("text")};
  }
  static void encode(const ai::wire::Snippet& s, KeyedEncodingContainer& c) {
    c.encode("type", s.type);
    c.encode("text", s.text);
  }
};
template <>
struct fnd::Codable<ai::wire::Result> {
  static ai::wire::Result decode(const KeyedDecodingContainer& c) {
    return {c.decodeIfPresent<std::string>("dialog"), c.decodeIfPresent<ai::wire::Value>("value"),
            c.decodeIfPresent<ai::wire::Snippet>("snippet")};
  }
  static void encode(const ai::wire::Result& r, KeyedEncodingContainer& c) {
    c.encodeIfPresent("dialog", r.dialog);
    c.encodeIfPresent("value", r.value);
    c.encodeIfPresent("snippet", r.snippet);
  }
};
template <>
struct fnd::Codable<ai::wire::Error> {
  static ai::wire::Error decode(const KeyedDecodingContainer& c) {
    return {c.decode<std::string>("kind"), c.decode<std::string>("message"), c.decodeIfPresent<std::string>("domain"),
            c.decodeIfPresent<double>("code")};
  }
  static void encode(const ai::wire::Error& e, KeyedEncodingContainer& c) {
    c.encode("kind", e.kind);
    c.encode("message", e.message);
    c.encodeIfPresent("domain", e.domain);
    c.encodeIfPresent("code", e.code);
  }
};
template <>
struct fnd::Codable<ai::wire::Reply> {
  static ai::wire::Reply decode(const KeyedDecodingContainer& c) {
    return {c.decodeIfPresent<ai::wire::Result>("result"), c.decodeIfPresent<ai::wire::Error>("error")};
  }
  static void encode(const ai::wire::Reply& r, KeyedEncodingContainer& c) {
    c.encodeIfPresent("result", r.result);
    c.encodeIfPresent("error", r.error);
  }
};
