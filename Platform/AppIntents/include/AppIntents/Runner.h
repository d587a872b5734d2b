// Runs an intent the way the system does: fills its parameters (defaults first, then the values given
// as text, in the order the intent declares them, then asks for any required one still missing),
// performs it on the shared executor and shows the result.
//
// Thread safety: a runner is used by one thread at a time.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppIntents/Intent.h"

namespace ai {

// Prompts on `out` and reads one line from `in` for each value.
class StreamValueRequester : public ValueRequester {
 public:
  StreamValueRequester(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  std::optional<std::string> requestValue(const ParameterInfo& parameter,
                                          const std::vector<std::pair<std::string, DisplayRepresentation>>& choices,
                                          const std::optional<std::string>& dialog) override;

 private:
  std::istream& in_;
  std::ostream& out_;
};

class IntentRunner {
 public:
  explicit IntentRunner(ValueRequester* requester = nullptr) : requester_(requester) {}

  // Fills and performs an intent of type `info`. `arguments` are (parameter name, value as text).
  // Throws ParameterError for an unknown parameter or a value that does not fit, and passes on what
  // the intent throws.
  IntentResult run(const IntentInfo& info, const std::vector<std::pair<std::string, std::string>>& arguments);

 private:
  ValueRequester* requester_;
};

// The result as a terminal shows it: the dialog, the value with its properties, the snippet.
std::string describe(const IntentResult& result);
// The result as one JSON object: {"dialog": ..., "value": {...}, "snippet": ...}, absent parts omitted.
std::string describeJSON(const IntentInfo& info, const IntentResult& result);
// The declarations as a terminal shows them, and as a JSON array.
std::string describe(const std::vector<IntentInfo>& intents);
std::string describeJSON(const std::vector<IntentInfo>& intents);

}  // namespace ai
