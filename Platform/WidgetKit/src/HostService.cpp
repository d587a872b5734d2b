/*
 * Derives the host service's bus name, object path and interface from one namespace macro, keeping
 * them in step.
 */
#include "WidgetKit/HostService.h"

#include <Bus/Bus.h>

namespace wk {

std::string hostServiceName() {
  return std::string(WIDGETKIT_BUS_NAMESPACE) + ".WidgetHost";
}

std::string hostServiceObjectPath() {
  return bus::objectPathFor(hostServiceName());
}

std::string hostServiceInterface() {
  return hostServiceName() + "1";
}

}  // namespace wk
