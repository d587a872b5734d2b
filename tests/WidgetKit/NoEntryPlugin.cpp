// A shared object that is no widget plug-in: it has no entry point.
extern "C" __attribute__((visibility("default"))) int not_a_widget_plugin() { return 1; }
