// Where desktop surfaces find the widget host's session service (`widget-host serve`): the well-known
// name <namespace>.WidgetHost (the build setting WIDGETKIT_BUS_NAMESPACE), one object at
// `bus::objectPathFor(name)` and on it the interface <name>1, which draws the plug-in's widgets and
// controls, runs their clicks and signals their changes (widget-host(1) describes its methods).
//
// Thread safety: plain functions.
#pragma once

#include <string>

namespace wk {

std::string hostServiceName();        // "co.vek.wexl.WidgetHost" by default
std::string hostServiceObjectPath();  // "/co/vek/wexl/WidgetHost"
std::string hostServiceInterface();   // "co.vek.wexl.WidgetHost1"

}  // namespace wk
