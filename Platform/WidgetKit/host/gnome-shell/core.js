// The widget host's controls in GNOME Shell's quick settings: one menu toggle for the primary control,
// its menu for the other items, and a panel icon while the primary control is on. Everything shown comes
// from the host service's Surface() model; every click goes back to the service as the model's action
// says. Written once for both ways the shell loads extensions: the entry points (extension.js) hand in
// the shell's modules. No statement here may block the shell's main loop, and nothing polls.

// What the shell's theme is asked for, by the symbol names the controls give; any other symbol tries
// its own name, then the generic VPN icon.
const SYMBOL_ICONS = {
    'power': ['system-shutdown-symbolic'],
    'globe': ['network-workgroup-symbolic'],
    'arrow.up.forward.circle': ['network-transmit-symbolic'],
};
const FALLBACK_ICON = 'network-vpn-symbolic';

// Bounds on the model read: a menu is short and shallow.
const MAX_ITEMS = 64;
const MAX_DEPTH = 3;
const MAX_LABEL = 512;
const CALL_TIMEOUT_MS = 30000;
const CLICK_TIMEOUT_MS = 120000;

// Classes are registered with GObject once per shell process, however often the extension is enabled.
let registered = null;

function classesOf(shell) {
    if (registered)
        return registered;
    const {GObject, QuickSettings} = shell;
    const Indicator = GObject.registerClass(
    class WexlHostIndicator extends QuickSettings.SystemIndicator {
        _init() {
            super._init();
            this._icon = this._addIndicator();
            this._icon.visible = false;
            this.toggle = new QuickSettings.QuickMenuToggle({});
            this.toggle.visible = false;
            this.quickSettingsItems.push(this.toggle);
        }
    });
    registered = {Indicator};
    return registered;
}

function iconFor(shell, symbol) {
    const names = [...(SYMBOL_ICONS[symbol] ?? [])];
    if (typeof symbol === 'string' && /^[a-z0-9.]+$/.test(symbol))
        names.push(`${symbol.replace(/\./g, '-')}-symbolic`);
    names.push(FALLBACK_ICON);
    return new shell.Gio.ThemedIcon({names});
}

// ---- The model, checked: anything of the wrong shape is left out rather than shown wrongly.

function text(value) {
    return typeof value === 'string' ? value.slice(0, MAX_LABEL) : '';
}

function actionOf(raw) {
    if (!raw || typeof raw !== 'object')
        return null;
    if (typeof raw.control === 'string' && raw.control)
        return {control: raw.control};
    if (typeof raw.widget === 'string' && raw.widget && typeof raw.family === 'string' &&
        Number.isFinite(raw.x) && Number.isFinite(raw.y))
        return {widget: raw.widget, family: raw.family, x: raw.x, y: raw.y};
    if (typeof raw.link === 'string' && /^[a-z][a-z0-9+.-]*:/i.test(raw.link))
        return {link: raw.link};
    if (raw.board === true)
        return {board: true};
    return null;
}

function itemsOf(raw, depth) {
    if (!Array.isArray(raw) || depth > MAX_DEPTH)
        return [];
    return raw.slice(0, MAX_ITEMS).filter(i => i && typeof i === 'object').map(i => ({
        label: text(i.label),
        role: text(i.role),
        toggle: text(i.toggle),
        on: i.on === true,
        enabled: i.enabled !== false,
        action: actionOf(i.action),
        items: itemsOf(i.items, depth + 1),
    }));
}

function surfaceOf(json) {
    const raw = JSON.parse(json);
    if (!raw || typeof raw !== 'object')
        throw new Error('the surface is not an object');
    const p = raw.primary;
    const primary = p && typeof p === 'object' && typeof p.kind === 'string' && p.kind ? {
        kind: p.kind,
        title: text(p.title),
        value: text(p.value),
        isOn: p.isOn === true,
        statusKnown: p.statusKnown !== false,
        symbol: text(p.symbol),
    } : null;
    const iconName = typeof raw.iconName === 'string' && /^[A-Za-z0-9._-]+$/.test(raw.iconName) ? raw.iconName : '';
    return {status: text(raw.status), iconName, primary, items: itemsOf(raw.items, 0)};
}

// ---- The service

class HostClient {
    constructor(shell, namespace, onSurface) {
        const {Gio} = shell;
        this._shell = shell;
        this._name = `${namespace}.WidgetHost`;
        this._path = `/${namespace.replace(/\./g, '/')}/WidgetHost`;
        this._interface = `${namespace}.WidgetHost1`;
        this._onSurface = onSurface;
        this._bus = Gio.DBus.session;
        this._cancellable = new Gio.Cancellable();
        this._reading = false;
        this._readAgain = false;
        this._complained = false;
        this._changed = this._bus.signal_subscribe(this._name, this._interface, 'Changed', this._path, null,
            Gio.DBusSignalFlags.NONE, () => this.refresh());
        // A service that (re)starts has everything to say again.
        this._watch = Gio.bus_watch_name_on_connection(this._bus, this._name, Gio.BusNameWatcherFlags.NONE,
            () => this.refresh(), null);
    }

    get cancellable() {
        return this._cancellable;
    }

    destroy() {
        this._cancellable.cancel();
        this._bus.signal_unsubscribe(this._changed);
        this._shell.Gio.bus_unwatch_name(this._watch);
        this._onSurface = null;
    }

    _call(method, parameters, replyType, timeout, done) {
        const {Gio, GLib} = this._shell;
        this._bus.call(this._name, this._path, this._interface, method, parameters,
            new GLib.VariantType(replyType), Gio.DBusCallFlags.NONE, timeout, this._cancellable,
            (bus, result) => {
                let reply = null, error = null;
                try {
                    reply = bus.call_finish(result).deepUnpack();
                } catch (e) {
                    error = e;
                }
                if (this._cancellable.is_cancelled())
                    return;
                done(reply, error);
            });
    }

    // Reads the model again; calls that come while one is under way fold into one more read after it.
    refresh() {
        if (this._reading) {
            this._readAgain = true;
            return;
        }
        this._reading = true;
        this._call('Surface', null, '(s)', CALL_TIMEOUT_MS, (reply, error) => {
            this._reading = false;
            let surface = null;
            if (reply) {
                try {
                    surface = surfaceOf(reply[0]);
                    this._complained = false;
                } catch (e) {
                    error = e;
                }
            }
            if (error && !this._complained) {
                this._complained = true;
                console.warn(`${this._name}: the surface cannot be read: ${error.message}`);
            }
            this._onSurface?.(surface);
            if (this._readAgain) {
                this._readAgain = false;
                this.refresh();
            }
        });
    }

    // Clicks a control or a widget; the model is read again once the service has answered.
    click(action) {
        const {GLib} = this._shell;
        const answered = (reply, error) => {
            if (error)
                console.warn(`${this._name}: the click was not taken: ${error.message}`);
            else if (!reply[0])
                console.warn(`${this._name}: ${reply[1]}`);
            this.refresh();
        };
        if (action.control) {
            this._call('ClickControl', new GLib.Variant('(sa{ss})', [action.control, {}]), '(bs)',
                CLICK_TIMEOUT_MS, answered);
        } else {
            this._call('Click', new GLib.Variant('(ssa{ss}dda{sv})',
                [action.widget, action.family, {}, action.x, action.y, {}]), '(bs)', CLICK_TIMEOUT_MS, answered);
        }
    }
}

// ---- What the shell shows

class QuickSettingsSurface {
    constructor(shell, metadata) {
        this._shell = shell;
        this._widgetHost = metadata['widget-host'] || 'widget-host';
        const {Indicator} = classesOf(shell);
        this._indicator = new Indicator();
        this._toggle = this._indicator.toggle;
        this._menu = this._toggle.menu;
        this._menuGone = false;
        this._menu.connect('destroy', () => (this._menuGone = true));
        this._itemsShown = null;
        this._primary = null;
        this._toggle.connect('clicked', () => {
            if (this._primary)
                this._perform({control: this._primary.kind});
        });

        const quickSettings = shell.Main.panel.statusArea.quickSettings;
        if (typeof quickSettings.addExternalIndicator === 'function') {
            quickSettings.addExternalIndicator(this._indicator);
        } else {
            // GNOME 43 has no public way yet: the same steps its own indicators take.
            quickSettings._indicators.insert_child_at_index(this._indicator, 0);
            quickSettings._addItems(this._indicator.quickSettingsItems);
        }
        this._client = new HostClient(shell, metadata['bus-namespace'], surface => this._show(surface));
        this._client.refresh();
    }

    destroy() {
        this._client.destroy();
        this._client = null;
        // Newer shells take the menu with its toggle; 43 leaves it in the menu's overlay.
        this._toggle.destroy();
        if (!this._menuGone)
            this._menu.destroy();
        this._indicator.quickSettingsItems = [];
        this._indicator.destroy();
        this._indicator = null;
        this._toggle = null;
        this._menu = null;
    }

    // What an item's action says: a control's or a widget's click through the service, a link opened
    // as the desktop opens it, or the widget host's board.
    _perform(action) {
        const {Gio} = this._shell;
        if (!this._client)
            return;
        if (action.control || action.widget) {
            this._client.click(action);
        } else if (action.link) {
            const cancellable = this._client.cancellable;
            const context = global.create_app_launch_context(0, -1);
            Gio.AppInfo.launch_default_for_uri_async(action.link, context, cancellable, (_, result) => {
                try {
                    Gio.AppInfo.launch_default_for_uri_finish(result);
                } catch (e) {
                    if (!cancellable.is_cancelled())
                        console.warn(`${action.link} cannot be opened: ${e.message}`);
                }
            });
        } else if (action.board) {
            try {
                Gio.Subprocess.new([this._widgetHost, 'board'], Gio.SubprocessFlags.NONE);
            } catch (e) {
                console.warn(`${this._widgetHost} board cannot be started: ${e.message}`);
            }
        }
    }

    _show(surface) {
        const primary = surface?.primary ?? null;
        this._primary = primary;
        const toggle = this._toggle;
        if (!primary) {
            // No service, or nothing to show: no toggle that cannot do anything.
            toggle.menu.close();
            toggle.visible = false;
            this._indicator._icon.visible = false;
            return;
        }
        const icon = iconFor(this._shell, primary.symbol);
        if ('title' in toggle)
            toggle.title = primary.title;
        else
            toggle.label = primary.title;
        if ('subtitle' in toggle)
            toggle.subtitle = primary.value;
        // The shell's toggles are labelled for screen readers by a relation only: the name says the title,
        // and the description the value, which 43 shows nowhere on the toggle itself.
        toggle.accessible_name = primary.title;
        const accessible = toggle.get_accessible();
        if (accessible)
            accessible.accessible_description = primary.value;
        toggle.gicon = icon;
        toggle.checked = primary.isOn;
        toggle.visible = true;
        toggle.menu.setHeader(icon, primary.title, primary.value);

        // The panel shows the app's status icon where it names one: the control's symbol alone may be
        // the shell's own (a power symbol beside the system menu's). Named alone: the theme looks for every
        // name of an icon in one theme before the next, so a fallback of the desktop's theme would win over
        // the app's icon in hicolor.
        const indicatorIcon = this._indicator._icon;
        indicatorIcon.gicon = surface.iconName ? new this._shell.Gio.ThemedIcon({name: surface.iconName}) : icon;
        indicatorIcon.visible = primary.isOn;

        // The first item is the toggle itself.
        const first = surface.items[0];
        const items = first?.action?.control === primary.kind ? surface.items.slice(1) : surface.items;
        const key = JSON.stringify(items);
        if (key !== this._itemsShown) {
            this._itemsShown = key;
            toggle.menu.removeAll();
            this._addItems(toggle.menu, items);
        }
        toggle.menuEnabled = toggle.menu.numMenuItems > 0;
    }

    _addItems(menu, items) {
        const {PopupMenu} = this._shell;
        const noDot = PopupMenu.Ornament.NO_DOT ?? PopupMenu.Ornament.NONE;
        for (const item of items) {
            let shown;
            if (item.role === 'separator') {
                shown = new PopupMenu.PopupSeparatorMenuItem();
            } else if (item.role === 'submenu') {
                shown = new PopupMenu.PopupSubMenuMenuItem(item.label);
                this._addItems(shown.menu, item.items);
            } else if (item.toggle === 'checkmark') {
                shown = new PopupMenu.PopupSwitchMenuItem(item.label, item.on);
            } else {
                shown = new PopupMenu.PopupMenuItem(item.label);
                if (item.toggle === 'radio')
                    shown.setOrnament(item.on ? PopupMenu.Ornament.DOT : noDot);
            }
            if (item.role !== 'separator' && item.role !== 'submenu') {
                if (!item.enabled || !item.action)
                    shown.setSensitive(false);
                else
                    shown.connect('activate', () => this._perform(item.action));
            }
            menu.addMenuItem(shown);
        }
    }
}

// The entry points' one call: shows the surface until the returned object's destroy().
function startSurface(shell, metadata) {
    return new QuickSettingsSurface(shell, metadata);
}
