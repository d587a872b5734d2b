/*
 * Gives the routing modes their localized wording: a bare title, or a title with a subtitle that
 * says where connections go. The Rule and Direct titles come from one helper each, so both forms
 * read the same. A ControlMode has no wording of its own: it is mapped to a WexlMode first and
 * takes that mode's text.
 */
#include "WexlIntents/WexlMode.h"

#include <Foundation/LocalizedString.h>

namespace wexl {

namespace {

std::string directTitle() {
  return fnd::localizedKey("routing.mode.direct", "Direct",
                           "Routing mode, one of Rule / Global / Direct: every connection goes straight out, "
                           "through no proxy. A mode name.");
}

std::string ruleTitle() {
  return fnd::localizedKey("routing.mode.rule", "Rule",
                           "Routing mode: traffic follows the profile's rules (beside Global and Direct)");
}

}  // namespace

std::string title(WexlMode mode) {
  switch (mode) {
    case WexlMode::rule: return ruleTitle();
    case WexlMode::global: return fnd::localized("Global", "Routing mode: everything through one destination");
    case WexlMode::direct: return directTitle();
  }
  // Reached when the value is none of the three above, such as one cast from a number; it then
  // reads as Rule.
  return ruleTitle();
}

ai::TypeDisplayRepresentation wexlModeTypeDisplayRepresentation() {
  return {fnd::localized("Mode", "")};
}

ai::DisplayRepresentation displayRepresentation(WexlMode mode) {
  switch (mode) {
    case WexlMode::rule: return {ruleTitle(), fnd::localized("Follow the profile's rules", "")};
    case WexlMode::global:
      return {fnd::localized("Global", ""), fnd::localized("Every connection through the Global destination", "")};
    case WexlMode::direct: return {directTitle(), fnd::localized("Every connection straight out", "")};
  }
  return {ruleTitle(), std::nullopt};
}

WexlMode mode(ControlMode mode) {
  // Whatever is not global becomes direct, so rule never comes out of here.
  return mode == ControlMode::global ? WexlMode::global : WexlMode::direct;
}

ai::TypeDisplayRepresentation controlModeTypeDisplayRepresentation() {
  return wexlModeTypeDisplayRepresentation();
}

ai::DisplayRepresentation displayRepresentation(ControlMode mode) {
  // Qualified, because the parameter hides the function of the same name.
  return displayRepresentation(wexl::mode(mode));
}

}  // namespace wexl
