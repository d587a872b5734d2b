// A value requester that answers from a script, in order, and notes every request: the parameter, how
// many choices it offered and the dialog it asked with. When the script has run out it gives no value,
// as a user who cancels. Needs the intents runtime (the AppIntentsTestSupport target).
//
// Not thread-safe: the runner calls it on the test's thread.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <AppIntents/Intent.h>

namespace wexl::testing {

class ScriptedAnswers : public ai::ValueRequester {
 public:
  struct Request {
    std::string parameter = {};
    std::size_t choices = 0;
    std::optional<std::string> dialog = {};  // none: the parameter's title
    friend bool operator==(const Request&, const Request&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Request& r) {
      return out << r.parameter << " (" << r.choices << " choices): " << r.dialog.value_or("<no dialog>");
    }
  };

  explicit ScriptedAnswers(std::vector<std::string> answers) : answers_(std::move(answers)) {}

  std::optional<std::string> requestValue(const ai::ParameterInfo& parameter,
                                          const std::vector<std::pair<std::string, ai::DisplayRepresentation>>& choices,
                                          const std::optional<std::string>& dialog) override {
    asked.push_back({.parameter = parameter.name, .choices = choices.size(), .dialog = dialog});
    if (next_ == answers_.size()) return std::nullopt;
    return answers_[next_++];
  }

  std::vector<Request> asked;

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

}  // namespace wexl::testing
