// Intents: what they declare about themselves, their parameters, and what running one gives.
//
// An intent type derives from `AnyIntent` and describes itself once in an `IntentInfo`: title,
// description, whether it is offered to users (discoverable), where and how it may run, its parameter
// summary and its parameters. Parameters are members of the intent (`std::optional<T>`, none while
// unset); `parameter()` binds one to its declaration, so that a runner can list it, fill it from text
// and show its value. `perform()` runs the intent and gives an `IntentResult`: a dialog, a value, a
// snippet, or nothing. Failures are thrown and reach the runner unchanged.
//
// Thread safety: `IntentInfo` values are plain values; an intent instance is used by one thread
// at a time.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "AppIntents/Attributes.h"
#include "AppIntents/DisplayRepresentation.h"
#include "AppIntents/Values.h"
#include "UI/View.h"

namespace ai {

struct IntentDescription {
  std::string text;
  std::optional<std::string> categoryName = std::nullopt;
  std::vector<std::string> searchKeywords = {};
  std::optional<std::string> resultValueName = std::nullopt;
};

// Text with parameters in it: each "${name}" stands for the named parameter's value.
struct ParameterSummary {
  std::string text;
  std::vector<std::string> listed = {};  // parameters shown below the summary
};

// One summary while a parameter has a value, another while it has none.
struct ConditionalSummary {
  std::string parameter;
  ParameterSummary whenSet;
  ParameterSummary otherwise;
};

class AnyIntent;

struct ParameterInfo {
  std::string name = {};   // the member's name, "mode"
  std::string title = {};  // as shown, "Mode"
  ValueKind kind = ValueKind::string;
  std::string typeName = {};  // "Bool", "String", or the enum's or entity's type name
  bool optional = false;
  std::optional<std::string> defaultValue = std::nullopt;  // as text
  bool isSetValue = false;                                 // the value of a set-value intent
  bool isList = false;                                     // each value given adds one element
  // For files: the uniform type identifiers accepted; "public.item" accepts any file.
  std::vector<std::string> supportedContentTypes = {};
  // For an entity: where the query that finds its values may run (none: the default).
  std::optional<std::set<ExecutionTarget>> queryExecutionTargets = std::nullopt;

  // Fills the parameter from text; throws ParameterError when the text is no value of its type.
  std::function<void(AnyIntent&, std::string_view)> setFromText = {};
  // The parameter's value as shown, none while unset.
  std::function<std::optional<std::string>(const AnyIntent&)> valueText = {};
  // The parameter's value as `setFromText` reads it back (raw values, identifiers): one text per element
  // of a list, one for a single value, none while unset.
  std::function<std::vector<std::string>(const AnyIntent&)> valueTexts = {};
  // The values offered for it while `intent` is being filled: each value's text (raw value or
  // identifier) and its display.
  std::function<std::vector<std::pair<std::string, DisplayRepresentation>>(const AnyIntent& intent)> offeredValues = {};
};

struct IntentInfo {
  std::string typeName = {};  // "SetModeIntent"
  std::string title = {};
  std::optional<IntentDescription> description = std::nullopt;
  bool isDiscoverable = true;
  std::set<IntentMode> supportedModes = {IntentMode::foreground};
  AuthenticationPolicy authenticationPolicy = AuthenticationPolicy::alwaysAllowed;
  std::optional<std::set<ExecutionTarget>> allowedExecutionTargets = std::nullopt;  // none: the default
  std::optional<std::variant<ParameterSummary, ConditionalSummary>> parameterSummary = std::nullopt;
  std::vector<ParameterInfo> parameters = {};
  std::function<std::unique_ptr<AnyIntent>()> make = {};

  const ParameterInfo* parameter(std::string_view name) const;
};

// A value an intent returns: what it is, how it shows, and its displayed properties in order.
struct ResultValue {
  TypeDisplayRepresentation type;
  DisplayRepresentation display;
  std::vector<std::pair<std::string, std::string>> properties = {};  // title, value as text
  std::any value = {};
};

// A view an intent returns with its result: `view` is what the runtime draws under the dialog (its
// content built when it is laid out, on the main actor), `text` what a terminal shows of it, `value` the
// card's own record for whoever returned it.
struct Snippet {
  // The width the runtime offers a card under the sentence, in points (Siri's and Shortcuts' card on the
  // Mac; not published, a stand-in); the card takes its ideal height.
  static constexpr double kWidth = 360;

  std::string typeName;
  std::any value;
  std::string text;
  ui::View view = {};
};

struct IntentResult {
  std::optional<std::string> dialog = std::nullopt;
  std::optional<ResultValue> value = std::nullopt;
  std::optional<Snippet> snippet = std::nullopt;

  bool isEmpty() const { return !dialog && !value && !snippet; }
};

// Asks the user for a parameter's value: a prompt on a terminal, scripted answers in tests.
class ValueRequester {
 public:
  virtual ~ValueRequester() = default;
  // The value, as text, for `parameter`, offered `choices`, asked with `dialog` (none: the parameter's
  // title); none when the user gives none or cancels.
  virtual std::optional<std::string> requestValue(
      const ParameterInfo& parameter, const std::vector<std::pair<std::string, DisplayRepresentation>>& choices,
      const std::optional<std::string>& dialog) = 0;
};

// The user gave no value when an intent asked for one; the intent ends with it.
class RequestCancelledError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AnyIntent {
 public:
  virtual ~AnyIntent() = default;
  // Built on each call, so that its texts follow the current locale.
  virtual IntentInfo info() const = 0;
  virtual IntentResult perform() = 0;

  // Who `requestValue` asks while the intent performs; the runner sets it, null when nobody can be asked.
  ValueRequester* valueRequester = nullptr;
};

// The value of a required parameter; throws ParameterError when it was never set.
template <class T>
const T& required(const std::optional<T>& value, std::string_view title) {
  if (!value) throw ParameterError(std::string("The parameter \u201C") + std::string(title) + "\u201D has no value.");
  return *value;
}

namespace detail {

// Fills `info` with what binds `member`: `resolve(text, intent)` reads one value (one element of a list),
// `offer(intent)` lists the values offered.
template <class I, class T, class Resolve, class Offer>
void bind(ParameterInfo& info, std::optional<T> I::*member, Resolve resolve, Offer offer) {
  using Traits = ValueTraits<T>;
  info.kind = Traits::kind;
  info.typeName = Traits::typeName();
  info.isList = IsList<T>::value;
  info.setFromText = [member, resolve](AnyIntent& intent, std::string_view text) {
    std::optional<T>& value = static_cast<I&>(intent).*member;
    if constexpr (IsList<T>::value) {
      if (!value) value.emplace();
      value->push_back(resolve(text, intent));
    } else {
      value = resolve(text, intent);
    }
  };
  info.valueText = [member](const AnyIntent& intent) -> std::optional<std::string> {
    const std::optional<T>& value = static_cast<const I&>(intent).*member;
    if (!value) return std::nullopt;
    return Traits::display(*value).title;
  };
  info.valueTexts = [member](const AnyIntent& intent) {
    const std::optional<T>& value = static_cast<const I&>(intent).*member;
    std::vector<std::string> texts;
    if (!value) return texts;
    if constexpr (IsList<T>::value) {
      for (const auto& element : *value) texts.push_back(ValueTraits<typename T::value_type>::toText(element));
    } else {
      texts.push_back(Traits::toText(*value));
    }
    return texts;
  };
  info.offeredValues = [offer](const AnyIntent& intent) { return offer(intent); };
}

template <class T>
struct ElementOf {
  using type = T;
};
template <class T>
struct ElementOf<std::vector<T>> {
  using type = T;
};

}  // namespace detail

// Binds the member `member` of intent type I to a parameter declaration.
template <class I, class T>
ParameterInfo parameter(std::string name, std::string title, std::optional<T> I::*member, bool optional = false,
                        std::optional<T> defaultValue = std::nullopt) {
  using Element = typename detail::ElementOf<T>::type;
  ParameterInfo info;
  info.name = std::move(name);
  info.title = std::move(title);
  info.optional = optional;
  if (defaultValue) info.defaultValue = ValueTraits<T>::toText(*defaultValue);
  if constexpr (ValueTraits<Element>::kind == ValueKind::entity)
    info.queryExecutionTargets = ValueTraits<Element>::queryExecutionTargets();
  detail::bind(
      info, member,
      [](std::string_view text, AnyIntent& intent) { return ValueTraits<Element>::fromText(text, &intent); },
      [](const AnyIntent& intent) { return ValueTraits<T>::offered(&intent); });
  return info;
}

// An entity parameter whose values come from the query Q instead of the entity's default query.
template <class Q, class I, class E>
ParameterInfo entityParameter(std::string name, std::string title, std::optional<E> I::*member, bool optional = false) {
  ParameterInfo info;
  info.name = std::move(name);
  info.title = std::move(title);
  info.optional = optional;
  info.queryExecutionTargets = Q().allowedExecutionTargets();
  detail::bind(
      info, member,
      [](std::string_view text, AnyIntent&) {
        Q query;
        return ValueTraits<E>::resolve(text, query);
      },
      [](const AnyIntent&) {
        Q query;
        return ValueTraits<E>::offeredBy(query);
      });
  return info;
}

// Asks the user for the parameter `member` (declared as `name`) while `intent` performs, with `dialog`,
// offering the parameter's values; sets it and gives it. Throws RequestCancelledError when nobody can be
// asked or no value is given, and ParameterError for an answer that is no value of the parameter.
template <class I, class T>
const T& requestValue(I& intent, std::optional<T> I::*member, std::string_view name, std::string dialog) {
  const IntentInfo info = intent.info();
  const ParameterInfo* p = info.parameter(name);
  if (p == nullptr) throw std::logic_error(info.typeName + " declares no parameter " + std::string(name));
  std::optional<std::string> answer;
  if (intent.valueRequester != nullptr)
    answer = intent.valueRequester->requestValue(*p, p->offeredValues(intent), dialog);
  if (!answer)
    throw RequestCancelledError("\u201C" + info.title + "\u201D was cancelled: no " + p->title + " was given.");
  p->setFromText(intent, *answer);
  return *(intent.*member);
}

}  // namespace ai
