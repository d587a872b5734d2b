// The entry point for GNOME Shell 43 and 44, which load an extension with the legacy `imports`.
/* exported init */
const {Gio, GLib, GObject, St} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;
const QuickSettings = imports.ui.quickSettings;

const Me = ExtensionUtils.getCurrentExtension();
const Core = Me.imports.core;

class WidgetHostExtension {
    enable() {
        this._surface = Core.startSurface({Gio, GLib, GObject, St, Main, PopupMenu, QuickSettings}, Me.metadata);
    }

    disable() {
        this._surface?.destroy();
        this._surface = null;
    }
}

function init() {
    return new WidgetHostExtension();
}
