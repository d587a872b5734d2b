#include "ConnectionSnippet.h"

#include <Foundation/DateFormatter.h>
#include <Foundation/LocalizedString.h>

#include "WexlIntents/ConnectionGlanceWording.h"

namespace wexl {

std::string ConnectionSnippet::text(fnd::Date now) const {
  std::string out = glance.headline();
  if (const std::string subline = glance.subline(now); !subline.empty()) {
    out += kSeparator;
    out += subline;
  }
  // The card shows the session only while connected, whatever else the glance carries.
  if (glance.phase != ConnectionGlance::Phase::on) return out;
  if (glance.since) {
    out += '\n';
    out += fnd::localizedFormat("Connected since %@", "Siri's card as text: when the running session began",
                                {fnd::DateFormatter::shortTime(*glance.since)});
  }
  if (glance.traffic) {
    out += '\n';
    out += fnd::localizedFormat("Down %@ \u00B7 Up %@",
                                "Siri's card as text: the bytes the running session downloaded, then uploaded",
                                {ConnectionGlance::Traffic::text(glance.traffic->downBytes),
                                 ConnectionGlance::Traffic::text(glance.traffic->upBytes)});
  }
  return out;
}

}  // namespace wexl
