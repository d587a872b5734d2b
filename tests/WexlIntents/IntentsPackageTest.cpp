// The declarations of every intent of the framework, beyond what their listing shows: the listing
// (`wexl intents list --all --json`) is compared whole with tests/golden/intents/list-all.json; what it
// leaves out is checked here, over the whole package at once.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <AppIntents/QueryRegistry.h>
#include <AppIntents/Registry.h>
#include <Foundation/Locale.h>

#include "WexlIntents/IntentsPackage.h"
#include "support/ScopedLocale.h"

namespace wexl {
namespace {

using Strings = std::vector<std::string>;

std::vector<ai::IntentInfo> packageIntents() {
  ai::IntentRegistry registry;
  WexlIntentsPackage::registerIntents(registry);
  return registry.all();
}

std::string joined(const Strings& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

class IntentsPackage : public ::testing::Test {
 protected:
  testing::ScopedLocale locale_{fnd::Locale("en_US")};
};

TEST_F(IntentsPackage, EachDeclarationMakesAnIntentOfItsOwnType) {
  const std::vector<ai::IntentInfo> intents = packageIntents();
  EXPECT_EQ(intents.size(), 22u);
  for (const ai::IntentInfo& info : intents) {
    SCOPED_TRACE(info.typeName);
    ASSERT_TRUE(info.make);
    EXPECT_EQ(info.make()->info().typeName, info.typeName);
  }
}

TEST_F(IntentsPackage, WhatTheListingLeavesOut) {
  Strings setValues, lists, resultNames, summaries;
  for (const ai::IntentInfo& info : packageIntents()) {
    for (const ai::ParameterInfo& p : info.parameters) {
      if (p.isSetValue) setValues.push_back(info.typeName + "." + p.name);
      if (p.isList) lists.push_back(info.typeName + "." + p.name + " of " + joined(p.supportedContentTypes));
    }
    if (info.description && info.description->resultValueName) {
      resultNames.push_back(info.typeName + ": " + *info.description->resultValueName);
    }
    if (!info.parameterSummary) continue;
    if (const auto* c = std::get_if<ai::ConditionalSummary>(&*info.parameterSummary)) {
      summaries.push_back(info.typeName + ": by " + c->parameter + ", set lists [" + joined(c->whenSet.listed) +
                          "], otherwise [" + joined(c->otherwise.listed) + "]");
    } else if (const auto& plain = std::get<ai::ParameterSummary>(*info.parameterSummary); !plain.listed.empty()) {
      summaries.push_back(info.typeName + ": lists [" + joined(plain.listed) + "]");
    }
  }
  // The parameters the system sets to a control's new value.
  EXPECT_EQ(setValues, (Strings{"SetConnectionIntent.value", "SetModeSwitchIntent.value", "SetExitNodeIntent.value",
                                "SetConnectionInAppIntent.value", "SetModeSwitchInAppIntent.value",
                                "SetExitNodeInAppIntent.value"}));
  EXPECT_EQ(lists, (Strings{"SendTailnetFileIntent.files of public.item"}));
  EXPECT_EQ(resultNames, (Strings{"GetConnectionStatusIntent: Wexl Status"}));
  EXPECT_EQ(summaries, (Strings{"ConnectIntent: by profile, set lists [], otherwise [profile]"}));
}

// Every entity query runs where and as the public intents run: in the background, in the app, on an
// unlocked device. The queries once carried no attributes at all, and listed none.
TEST_F(IntentsPackage, EveryQueryIsDeclaredAsThePublicIntentsAre) {
  ai::IntentRegistry intents;
  WexlIntentsPackage::registerIntents(intents);
  const std::optional<ai::IntentInfo> connect = intents.find("ConnectIntent");
  ASSERT_TRUE(connect);
  ai::QueryRegistry registry;
  WexlIntentsPackage::registerQueries(registry);
  const std::vector<ai::QueryInfo> queries = registry.all();
  EXPECT_EQ(queries.size(), 7u);
  for (const ai::QueryInfo& query : queries) {
    SCOPED_TRACE(query.typeName);
    EXPECT_EQ(query.attributes.supportedModes, connect->supportedModes);
    EXPECT_EQ(query.attributes.authenticationPolicy, ai::AuthenticationPolicy::requiresAuthentication);
    EXPECT_EQ(query.attributes.allowedExecutionTargets, std::optional(std::set{ai::ExecutionTarget::main}));
  }
  EXPECT_EQ(connect->supportedModes, std::set{ai::IntentMode::background});
}

}  // namespace
}  // namespace wexl
