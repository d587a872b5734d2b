#include "WexlWidgets/ConnectionWidget.h"

#include <vector>

#include "UI/Environment.h"
#include "WexlWidgets/WidgetParts.h"

namespace wexl {

using namespace ui;

namespace {

const Font kTitle = Font::title3().withWeight(FontWeight::semibold);

View mark() {
  return ink(makeView(WexlMark{22}), Ink::Level::primary);
}

bool isMedium(const EnvironmentValues& env) {
  return env.widgetFamily == ConnectionWidgetView::kMediumFamily;
}

}  // namespace

View ConnectionSmall::body() const {
  View top = HStack(VerticalAlignment::center, std::nullopt, {mark(), Spacer(0), makeView(PowerToggle{glance, 52})});
  View words = makeView(Words{glance, kTitle, 2}).privacySensitive();
  return VStack(HorizontalAlignment::leading, 0, {top, Spacer(8), words});
}

View ConnectionMedium::compact() const {
  std::vector<View> top{mark(), Spacer(0)};
  if (glance.tailnetExit) top.push_back(makeView(ExitChip{*glance.tailnetExit}));
  top.push_back(makeView(PowerToggle{glance, 52}));

  std::vector<View> middle{makeView(Words{glance, kTitle, 1}), Spacer(0)};
  if (glance.phase == ConnectionGlance::Phase::on && glance.traffic) {
    middle.push_back(VStack(HorizontalAlignment::trailing, 1,
                            {makeView(TrafficValue{glance.traffic->downBytes, true}),
                             makeView(TrafficValue{glance.traffic->upBytes, false})})
                         .fixedSize());
  }
  return VStack(HorizontalAlignment::leading, 0,
                {HStack(VerticalAlignment::center, 8, std::move(top)), Spacer(6),
                 HStack(VerticalAlignment::bottom, 12, std::move(middle)).privacySensitive(), Spacer(6),
                 makeView(ModeBar{glance, 44})});
}

View ConnectionMedium::accessible() const {
  std::vector<View> row{makeView(Words{glance}).privacySensitive(), Spacer(0)};
  if (glance.tailnetExit) row.push_back(makeView(ExitChip{*glance.tailnetExit}));
  row.push_back(makeView(PowerToggle{glance, 52}));
  return VStack(HorizontalAlignment::leading, 4,
                {HStack(VerticalAlignment::center, 8, std::move(row)), Spacer(0), makeView(ModeBar{glance, 44})});
}

View ConnectionMedium::body() const {
  ConnectionMedium self = *this;
  return EnvironmentReader([self](const EnvironmentValues& env) {
    return isAccessibilitySize(env.dynamicTypeSize) ? self.accessible() : self.compact();
  });
}

View ConnectionWidgetView::body() const {
  ConnectionGlance g = glance;
  return EnvironmentReader([g](const EnvironmentValues& env) {
    return isMedium(env) ? makeView(ConnectionMedium{g}) : makeView(ConnectionSmall{g});
  });
}

View ConnectionWidgetView::containerBackground() const {
  return EnvironmentReader([](const EnvironmentValues& env) {
    return makeView(HeroGround{isMedium(env) ? kMediumGroundScale : kSmallGroundScale});
  });
}

View ConnectionWidgetView::withContainerBackground(View framed) const {
  return framed.containerBackground(containerBackground());
}

}  // namespace wexl
