// DNS for one link through systemd-resolved's manager interface on the system bus.
#pragma once

#include <optional>

#include "NetworkExtension/NetworkSettings.h"

namespace ne::detail {

// Whether a resolved that serves this network namespace is on the system bus; false when there is no
// bus, nobody owns the resolver's name, or the owner lives in another network namespace (where our
// link numbers mean other links). Never starts resolved by bus activation.
bool resolvedRuns();

// Gives link `ifindex` these servers and domains (SetLinkDNS, SetLinkDomains, SetLinkDefaultRoute).
// Throws std::system_error when resolved refuses.
void setLinkDNS(unsigned ifindex, const DNSSettings& dns);

// Forgets what was set for link `ifindex` (RevertLink). Throws std::system_error when resolved refuses.
void revertLinkDNS(unsigned ifindex);

}  // namespace ne::detail
