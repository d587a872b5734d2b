// The entry point for GNOME Shell 45 and later, which load an extension as an ES module.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import St from 'gi://St';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';
import * as QuickSettings from 'resource:///org/gnome/shell/ui/quickSettings.js';

import {startSurface} from './core.js';

export default class WidgetHostExtension extends Extension {
    enable() {
        this._surface = startSurface({Gio, GLib, GObject, St, Main, PopupMenu, QuickSettings}, this.metadata);
    }

    disable() {
        this._surface?.destroy();
        this._surface = null;
    }
}
