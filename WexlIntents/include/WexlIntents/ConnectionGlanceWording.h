// The words of a connection glance: every text the displays draw from it, behind the members
// `title()`, `headline()`, `subline(now)`, `stateLine()`, `inlineText()`, `sentence()`,
// `addProxiesFirst()`, `nextStart(value)`, `seen(at, warning, now)` and `Traffic::text(bytes)`
// (declared on the type in ConnectionGlance.h so that they keep its spelling; defined in
// ConnectionGlanceWording.cpp).
//
// Each is a pure function of the glance and, for `subline` and `seen`, a date: the same glance at the
// same moment in the same locale and time zone gives the same text. Nothing reads the time by itself;
// `subline()` without a date asks the clock it is handed (the system's by default). Texts are looked up
// in the program's catalogs for the current locale; dates are formatted in the current time zone.
//
// The rules, in short:
//
// - title: the phase's word; an off glance is "Stopped" when something stopped it, else "Off";
// - headline: while on, "Direct" in direct mode, else the exit's title when there is one; otherwise
//   the title;
// - subline: while on with a warning, the warning (after the time it was seen, when known and it can be
//   formatted); off and waiting for proxies, "Add proxies in Wexl"; off, "Next start · " and where it
//   goes; in direct mode, "No proxy"; with an exit, its caption (on) or title (otherwise) and the mode;
//   a profile while not on; else the mode text ("Rule mode");
// - stateLine: the title, or for an off glance the add-proxies text or "Off · Next start · <mode>";
// - inlineText: "Wexl · Off", "Wexl · Direct", "Wexl · <exit>" or the title;
// - sentence: what Siri says, one sentence per phase.
//
// Thread safety: all of them may run on any thread at once.
#pragma once

#include <string_view>

#include <Foundation/Clock.h>
#include <Foundation/Date.h>

#include "WexlIntents/ConnectionGlance.h"

namespace wexl {

// Joins the parts of one-line texts: a space, a middle dot (U+00B7) and a space.
inline constexpr std::string_view kSeparator = " \u00B7 ";

}  // namespace wexl
