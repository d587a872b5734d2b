#include "AppIntents/Runner.h"

#include <istream>
#include <ostream>
#include <sstream>

#include <Foundation/Executor.h>
#include <Foundation/JSON.h>

#include "PropertyJSON.h"

namespace ai {

namespace {

std::string parameterNames(const IntentInfo& info) {
  std::string names;
  for (const ParameterInfo& p : info.parameters) names += (names.empty() ? "" : ", ") + p.name;
  return names.empty() ? "none" : names;
}

// "${name}" marks become the parameter's value, or its title in brackets while it has none.
std::string summaryText(const ParameterSummary& summary, const IntentInfo& info) {
  std::string out;
  const std::string& text = summary.text;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "${") == 0) {
      const std::size_t end = text.find('}', i + 2);
      if (end != std::string::npos) {
        const std::string name = text.substr(i + 2, end - i - 2);
        const ParameterInfo* p = info.parameter(name);
        out += "[" + (p ? p->title : name) + "]";
        i = end + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

std::string summaryOf(const IntentInfo& info) {
  if (!info.parameterSummary) return {};
  if (const auto* plain = std::get_if<ParameterSummary>(&*info.parameterSummary)) return summaryText(*plain, info);
  const auto& conditional = std::get<ConditionalSummary>(*info.parameterSummary);
  return summaryText(conditional.whenSet, info) + " | " + summaryText(conditional.otherwise, info);
}

// The JSON forms, encoded through the Foundation layer's encoder.
using detail::PropertyJSON;
struct ValueJSON {
  std::string type = {};
  std::string title = {};
  std::optional<std::string> subtitle = {};
  std::vector<PropertyJSON> properties = {};
};
struct SnippetJSON {
  std::string type = {};
  std::string text = {};
};
struct ResultJSON {
  std::string intent = {};
  std::optional<std::string> dialog = {};
  std::optional<ValueJSON> value = {};
  std::optional<SnippetJSON> snippet = {};
};
struct ParameterJSON {
  std::string name = {};
  std::string title = {};
  std::string kind = {};
  std::string type = {};
  bool optional = false;
  std::optional<std::string> defaultValue = {};
  std::vector<std::string> offered = {};
  std::optional<std::vector<std::string>> queryExecutionTargets = {};
};
struct IntentJSON {
  std::string typeName = {};
  std::string title = {};
  std::optional<std::string> description = {};
  std::optional<std::string> category = {};
  std::vector<std::string> searchKeywords = {};
  bool discoverable = true;
  std::vector<std::string> supportedModes = {};
  std::string authenticationPolicy = {};
  std::optional<std::vector<std::string>> executionTargets = {};
  std::optional<std::string> summary = {};
  std::vector<ParameterJSON> parameters = {};
};
struct IntentListJSON {
  std::vector<IntentJSON> intents = {};
};

}  // namespace
}  // namespace ai

template <>
struct fnd::Codable<ai::ValueJSON> {
  static void encode(const ai::ValueJSON& v, KeyedEncodingContainer& c) {
    c.encode("type", v.type);
    c.encode("title", v.title);
    c.encodeIfPresent("subtitle", v.subtitle);
    c.encode("properties", v.properties);
  }
};
template <>
struct fnd::Codable<ai::SnippetJSON> {
  static void encode(const ai::SnippetJSON& s, KeyedEncodingContainer& c) {
    c.encode("type", s.type);
    c.encode("text", s.text);
  }
};
template <>
struct fnd::Codable<ai::ResultJSON> {
  static void encode(const ai::ResultJSON& r, KeyedEncodingContainer& c) {
    c.encode("intent", r.intent);
    c.encodeIfPresent("dialog", r.dialog);
    c.encodeIfPresent("value", r.value);
    c.encodeIfPresent("snippet", r.snippet);
  }
};
template <>
struct fnd::Codable<ai::ParameterJSON> {
  static void encode(const ai::ParameterJSON& p, KeyedEncodingContainer& c) {
    c.encode("name", p.name);
    c.encode("title", p.title);
    c.encode("kind", p.kind);
    c.encode("type", p.type);
    c.encode("optional", p.optional);
    c.encodeIfPresent("default", p.defaultValue);
    if (!p.offered.empty()) c.encode("offered", p.offered);
    c.encodeIfPresent("queryExecutionTargets", p.queryExecutionTargets);
  }
};
template <>
struct fnd::Codable<ai::IntentJSON> {
  static void encode(const ai::IntentJSON& i, KeyedEncodingContainer& c) {
    c.encode("typeName", i.typeName);
    c.encode("title", i.title);
    c.encodeIfPresent("description", i.description);
    c.encodeIfPresent("category", i.category);
    c.encode("searchKeywords", i.searchKeywords);
    c.encode("discoverable", i.discoverable);
    c.encode("supportedModes", i.supportedModes);
    c.encode("authenticationPolicy", i.authenticationPolicy);
    c.encodeIfPresent("executionTargets", i.executionTargets);
    c.encodeIfPresent("summary", i.summary);
    c.encode("parameters", i.parameters);
  }
};
template <>
struct fnd::Codable<ai::IntentListJSON> {
  static void encode(const ai::IntentListJSON& l, KeyedEncodingContainer& c) { c.encode("intents", l.intents); }
};

namespace ai {

namespace {

std::vector<std::string> targetNames(const std::set<ExecutionTarget>& targets) {
  std::vector<std::string> names;
  for (ExecutionTarget target : targets) names.emplace_back(fnd::rawValue(target));
  return names;
}

IntentJSON intentJSON(const IntentInfo& info) {
  IntentJSON j{.typeName = info.typeName, .title = info.title};
  if (info.description) {
    j.description = info.description->text;
    j.category = info.description->categoryName;
    j.searchKeywords = info.description->searchKeywords;
  }
  j.discoverable = info.isDiscoverable;
  for (IntentMode mode : info.supportedModes) j.supportedModes.emplace_back(fnd::rawValue(mode));
  j.authenticationPolicy = fnd::rawValue(info.authenticationPolicy);
  if (info.allowedExecutionTargets) j.executionTargets = targetNames(*info.allowedExecutionTargets);
  if (info.parameterSummary) j.summary = summaryOf(info);
  for (const ParameterInfo& p : info.parameters) {
    ParameterJSON pj{.name = p.name, .title = p.title, .kind = std::string(fnd::rawValue(p.kind)), .type = p.typeName};
    pj.optional = p.optional;
    pj.defaultValue = p.defaultValue;
    if (p.queryExecutionTargets) pj.queryExecutionTargets = targetNames(*p.queryExecutionTargets);
    // Enum cases are fixed; entities would need the app to list them.
    if (p.kind == ValueKind::enumeration || p.kind == ValueKind::boolean) {
      std::unique_ptr<AnyIntent> blank = info.make();
      for (const auto& [text, display] : p.offeredValues(*blank)) pj.offered.push_back(text);
    }
    j.parameters.push_back(std::move(pj));
  }
  return j;
}

}  // namespace

std::optional<std::string> StreamValueRequester::requestValue(
    const ParameterInfo& parameter, const std::vector<std::pair<std::string, DisplayRepresentation>>& choices,
    const std::optional<std::string>& dialog) {
  if (!choices.empty()) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
      out_ << "  " << (i + 1) << ". " << choices[i].second.title;
      if (choices[i].second.subtitle) out_ << " \u2014 " << *choices[i].second.subtitle;
      out_ << '\n';
    }
  }
  if (dialog) {
    out_ << *dialog << ' ' << std::flush;
  } else {
    out_ << parameter.title << "? " << std::flush;
  }
  std::string line;
  if (!std::getline(in_, line) || line.empty()) return std::nullopt;
  // A number picks one of the choices listed.
  if (!choices.empty() && line.find_first_not_of("0123456789") == std::string::npos && line.size() < 9) {
    const std::size_t index = std::stoul(line);
    if (index >= 1 && index <= choices.size()) return choices[index - 1].first;
  }
  return line;
}

IntentResult IntentRunner::run(const IntentInfo& info,
                               const std::vector<std::pair<std::string, std::string>>& arguments) {
  for (const auto& [name, value] : arguments) {
    if (info.parameter(name) == nullptr) {
      throw ParameterError(info.typeName + " has no parameter \u201C" + name +
                           "\u201D; its parameters: " + parameterNames(info) + ".");
    }
  }
  std::unique_ptr<AnyIntent> intent = info.make();
  // In declaration order, so that a parameter can depend on the ones before it.
  for (const ParameterInfo& p : info.parameters) {
    std::vector<std::string> given;
    for (const auto& [name, value] : arguments) {
      if (name == p.name) given.push_back(value);
    }
    if (given.size() > 1 && !p.isList) {
      throw ParameterError("\u201C" + p.name + "\u201D is given " + std::to_string(given.size()) +
                           " times; it takes one value.");
    }
    for (const std::string& value : given) p.setFromText(*intent, value);
    if (given.empty() && p.defaultValue && !p.valueText(*intent)) p.setFromText(*intent, *p.defaultValue);
    if (p.optional || p.valueText(*intent)) continue;
    std::optional<std::string> answer;
    if (requester_ != nullptr) answer = requester_->requestValue(p, p.offeredValues(*intent), std::nullopt);
    if (!answer) throw ParameterError("\u201C" + info.title + "\u201D needs a value for \u201C" + p.title + "\u201D.");
    p.setFromText(*intent, *answer);
  }
  intent->valueRequester = requester_;
  return fnd::Executor::shared().submit([&intent] { return intent->perform(); }).get();
}

std::string describe(const IntentResult& result) {
  std::ostringstream out;
  if (result.dialog) out << *result.dialog << '\n';
  if (result.value) {
    // A value whose title is the dialog (a sentence) is not shown twice.
    const DisplayRepresentation& display = result.value->display;
    out << result.value->type.name;
    if (!result.dialog || display.title != *result.dialog || display.subtitle) {
      out << ": " << display.title;
      if (display.subtitle) out << " \u2014 " << *display.subtitle;
    }
    out << '\n';
    for (const auto& [title, value] : result.value->properties) out << "  " << title << ": " << value << '\n';
  }
  if (result.snippet) out << result.snippet->text << (result.snippet->text.ends_with('\n') ? "" : "\n");
  return out.str();
}

std::string describeJSON(const IntentInfo& info, const IntentResult& result) {
  ResultJSON j{.intent = info.typeName, .dialog = result.dialog};
  if (result.value) {
    j.value = ValueJSON{.type = result.value->type.name,
                        .title = result.value->display.title,
                        .subtitle = result.value->display.subtitle};
    for (const auto& [title, value] : result.value->properties) j.value->properties.push_back({title, value});
  }
  if (result.snippet) j.snippet = SnippetJSON{result.snippet->typeName, result.snippet->text};
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(j)));
}

std::string describe(const std::vector<IntentInfo>& intents) {
  std::ostringstream out;
  for (const IntentInfo& info : intents) {
    out << info.title << " (" << info.typeName << (info.isDiscoverable ? "" : ", hidden") << ")\n";
    if (info.description) {
      out << "  " << info.description->text << '\n';
      if (info.description->categoryName) out << "  Category: " << *info.description->categoryName << '\n';
      if (!info.description->searchKeywords.empty()) {
        out << "  Keywords:";
        for (const std::string& k : info.description->searchKeywords) out << ' ' << k;
        out << '\n';
      }
    }
    if (info.parameterSummary) out << "  Summary: " << summaryOf(info) << '\n';
    for (const ParameterInfo& p : info.parameters) {
      out << "  " << p.name << " \u2014 " << p.title << " (" << p.typeName << (p.optional ? ", optional" : "");
      if (p.defaultValue) out << ", default " << *p.defaultValue;
      out << ")\n";
    }
  }
  return out.str();
}

std::string describeJSON(const std::vector<IntentInfo>& intents) {
  IntentListJSON list;
  for (const IntentInfo& info : intents) list.intents.push_back(intentJSON(info));
  return std::string(fnd::stringView(fnd::JSONEncoder().encode(list)));
}

}  // namespace ai
