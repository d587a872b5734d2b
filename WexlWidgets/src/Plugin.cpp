// The plug-in's one entry point: the bundle, built on first use.
#include "WexlWidgets/WexlWidgets.h"

WK_WIDGET_PLUGIN(wexl::WexlWidgets::bundle)
