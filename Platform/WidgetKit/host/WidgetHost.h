// The widget host's work, apart from its command line: finding and loading the plug-in, asking a widget's
// provider as the system's host would, building the widget around an entry (size, content margin,
// container background and corner), and describing the result as text and JSON.
//
// Runs on the main actor: layout and views' content are built there; while a provider works, the host
// runs the main actor's queue so that a provider may post to it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "AppIntents/Intent.h"
#include "UI/Accessibility.h"
#include "UI/Layout.h"
#include "UI/Render.h"
#include "UI/TextSystem.h"
#include "WidgetKit/ControlConfiguration.h"
#include "WidgetKit/Plugin.h"
#include "WidgetKit/WidgetBundle.h"
#include "WidgetKit/WidgetConfiguration.h"

namespace wk::host {

// A command-line mistake: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// $WIDGET_PLUGIN when set and not empty; else the plug-in beside the host's own installation
// ("<exe dir>/../<libdir>/wexl/widgets/WexlWidgets.so", the build tree's layout when libdir is lib).
std::string defaultPluginPath();

enum class Request { placeholder, snapshot, timeline };
std::optional<Request> requestNamed(std::string_view name);
std::string_view nameOf(Request request);

struct RenderSettings {
  WidgetFamily family = WidgetFamily::systemSmall;
  ui::ColorScheme appearance = ui::ColorScheme::light;
  WidgetRenderingMode rendering = WidgetRenderingMode::fullColor;
  ui::DynamicTypeSize textSize = ui::DynamicTypeSize::large;
  Request request = Request::timeline;
  bool preview = false;
  std::vector<std::pair<std::string, std::string>> configuration;  // NAME=VALUE
  double scale = 2;
  std::optional<fnd::Date> at;  // none: now
};

// How long a provider may take to answer before the host gives up.
inline constexpr double kProviderDeadline = 10;
// The soonest a host asks again for a timeline after receiving one.
inline constexpr double kMinimumReloadInterval = 1;

// The bundle's widget `kind`, the widget checked to be offered in `family`, and the bundle's control
// `kind`. Each throws UsageError naming what the bundle offers instead.
WidgetConfiguration widgetOf(const WidgetBundle& bundle, std::string_view kind);
void checkFamily(const WidgetConfiguration& widget, WidgetFamily family);
ControlConfiguration controlOf(const WidgetBundle& bundle, std::string_view kind);

// The configuration intent filled from NAME=VALUE pairs (nullptr for a static widget given none).
// Throws UsageError naming the parameter or value at fault.
std::unique_ptr<ai::AnyIntent> configurationFor(const std::optional<ai::IntentInfo>& info,
                                                std::unique_ptr<ai::AnyIntent> fresh,
                                                const std::vector<std::pair<std::string, std::string>>& pairs);

// What the provider answered: one entry for a placeholder or snapshot, the timeline for a timeline.
struct Answer {
  Request request = Request::timeline;
  WidgetTimeline timeline;
  fnd::Date receivedAt;
  std::optional<fnd::Date> reloadAt;  // timelines only
};
// Asks `widget`'s provider; throws std::runtime_error when it does not answer within the deadline or
// answers an empty timeline.
Answer ask(const WidgetConfiguration& widget, const RenderSettings& settings, const ai::AnyIntent* configuration,
           const WidgetMetrics& metrics);

// The widget as drawn: the entry's content inside the margin, the container background behind it all.
struct DrawnWidget {
  ui::PlacedView root;
  std::size_t entryIndex = 0;
  ui::RenderOptions renderOptions;
};
DrawnWidget draw(const WidgetConfiguration& widget, const Answer& answer, const RenderSettings& settings,
                 const WidgetMetrics& metrics, ui::TextSystem& text);

// The moment a render shows: `--at`, else now.
fnd::Date momentOf(const RenderSettings& settings);

// The JSON object of `render --json`.
std::string renderJSON(const WidgetConfiguration& widget, const Answer& answer, const DrawnWidget& drawn,
                       const RenderSettings& settings, const WidgetMetrics& metrics);

// The link a click on the widget opens when no control takes it: the entry's own (a `widgetURL` modifier
// in its content), else the configuration's; none when neither gives one.
std::optional<std::string> widgetLink(const WidgetConfiguration& widget, const DrawnWidget& drawn);

// What a click at `point` runs: a control's action first, else the widget URL.
struct ClickTarget {
  std::string what;  // "button", "toggle", "link", "widget"
  std::optional<ai::IntentCall> intent;
  std::optional<std::string> url;
};
std::optional<ClickTarget> clickTarget(const WidgetConfiguration& widget, const DrawnWidget& drawn, ui::Point point);
// The accessibility label of the frontmost button, toggle or link at `point`, as a person knows what they
// clicked; empty when none is there or it says nothing.
std::string clickedLabel(const DrawnWidget& drawn, ui::Point point);

// Waits for a provider's completion (at most kProviderDeadline seconds), running the main actor's queue
// meanwhile; throws std::runtime_error naming `what` when it does not come.
template <class T>
T awaitValue(const std::function<void(std::function<void(T)>)>& start, const std::string& what);
extern template ControlToggle awaitValue<ControlToggle>(const std::function<void(std::function<void(ControlToggle)>)>&,
                                                       const std::string&);

// The text sizes a host's command line takes: "regular" (the platform's default, large) and
// "accessibility1" … "accessibility5", in that order.
const std::vector<std::string>& textSizeNames();
std::optional<ui::DynamicTypeSize> textSizeNamed(std::string_view name);
std::string_view textSizeName(ui::DynamicTypeSize size);  // "regular" for a size without a name here

// Text helpers shared by the commands.
std::string isoDate(fnd::Date date);
std::optional<fnd::Date> parseDate(std::string_view text);  // seconds since 2001-01-01 or ISO 8601 UTC
std::string jsonString(std::string_view text);
std::string jsonNumber(double value);  // the shortest text that reads back as `value`; null when not finite
// {"type", "parameters": {name: value, or an array for a list}} of an intent call.
std::string intentJSON(const ai::IntentCall& call);
// {"x", "y", "width", "height"} in points.
std::string frameJSON(const ui::Rect& rect);
// {"role", "label", "value", "traits": [...], "frame": {...}, "children": [...]} of an accessibility element.
std::string elementJSON(const ui::AccessibilityElement& element);

}  // namespace wk::host
