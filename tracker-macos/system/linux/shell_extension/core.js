// Quorvane's window reader inside GNOME Shell. GNOME keeps its windows to
// itself, so Quorvane, which tracks work time and takes the screenshots
// the company asks for, learns from this small extension what is in
// front, where the shown windows and notifications are, the
// monitors, and (if asked) a picture of the screen to pixelate the private
// parts of. It reads nothing but the Shell's own state and the caller's
// executable, and writes nothing.
//
// It answers on the session bus only a caller whose process runs the
// program file named in metadata.json (checked on every call). That keeps
// other programs from reading window titles and the screen in passing; it
// is no wall against a program of the same user that sets out to get in:
// a process that sends the call and then replaces itself with that file
// passes, as does that file started by another program with the user's
// environment, or one of its choosing. Without a sandbox between a user's
// programs, no check of this kind reaches further.
//
// This file is shared by both forms of the extension: the entry around it
// brings in `Gio`, `GLib`, `Meta`, `Shell` and the Shell's `Main`.

const QUORVANE_PATH = '/com/quorvane/Shell';
const QUORVANE_INTERFACE = 'com.quorvane.Shell';
const QUORVANE_XML = `<node><interface name="${QUORVANE_INTERFACE}">
  <method name="Read"><arg type="s" direction="out" name="state"/></method>
  <method name="Screenshot"><arg type="ay" direction="out" name="png"/></method>
  <signal name="Changed"/>
</interface></node>`;
// What the reply's text looks like; a program that knows another format
// leaves it alone.
const QUORVANE_FORMAT = 1;
// Changes come in bursts (a window dragged, a banner sliding in): one
// signal says so for each burst.
const QUORVANE_CHANGE_MS = 100;

var QuorvaneWatcher = class {
    constructor(metadata) {
        this._program = String(metadata['program'] ?? '');
        // The Shell's own windows (one it keeps off screen for X programs)
        // are no program's.
        this._shellPid = new Gio.Credentials().get_unix_pid();
        // The callers that passed the check, who are told of changes.
        this._listeners = new Set();
        this._changeSource = 0;
        this._handlers = [];
        this._windowHandlers = new Map();
        this._destroyed = false;

        this._exported = Gio.DBusExportedObject.wrapJSObject(QUORVANE_XML, this);
        this._exported.export(Gio.DBus.session, QUORVANE_PATH);
        this._nameWatch = Gio.DBus.session.signal_subscribe('org.freedesktop.DBus', 'org.freedesktop.DBus',
            'NameOwnerChanged', '/org/freedesktop/DBus', null, Gio.DBusSignalFlags.NONE,
            (_c, _s, _p, _i, _n, params) => {
                const [name, , owner] = params.deepUnpack();
                if (owner === '')
                    this._listeners.delete(name);
            });

        const display = global.display;
        this._on(display, 'notify::focus-window', 'restacked', 'in-fullscreen-changed');
        this._handlers.push([display, display.connect('window-created', (_d, w) => this._watchWindow(w))]);
        this._on(global.workspace_manager, 'active-workspace-changed');
        this._on(Main.layoutManager, 'monitors-changed');
        this._on(Main.overview, 'showing', 'hidden');
        this._on(Main.sessionMode, 'updated');
        this._on(Main.messageTray, 'notify::visible');
        const bin = Main.messageTray._bannerBin;
        if (bin)
            this._on(bin, 'notify::allocation', 'notify::y');
        const list = Main.panel.statusArea.dateMenu?.menu;
        if (list)
            this._on(list, 'open-state-changed', 'menu-closed');
        for (const actor of global.get_window_actors())
            this._watchWindow(actor.get_meta_window());
    }

    destroy() {
        // What was told is told no more.
        this._emitChanged();
        for (const [object, id] of this._handlers)
            object.disconnect(id);
        for (const [window, ids] of this._windowHandlers) {
            for (const id of ids)
                window.disconnect(id);
        }
        this._handlers = [];
        this._windowHandlers.clear();
        if (this._changeSource)
            GLib.source_remove(this._changeSource);
        this._changeSource = 0;
        Gio.DBus.session.signal_unsubscribe(this._nameWatch);
        this._exported.unexport();
        this._listeners.clear();
        this._destroyed = true;
    }

    // ---- Calls

    ReadAsync(_params, invocation) {
        this._answer(invocation, () => {
            invocation.return_value(new GLib.Variant('(s)', [JSON.stringify(this._state())]));
        });
    }

    ScreenshotAsync(_params, invocation) {
        this._answer(invocation, () => {
            const stream = Gio.MemoryOutputStream.new_resizable();
            new Shell.Screenshot().screenshot(false, stream, (shot, result) => {
                try {
                    shot.screenshot_finish(result);
                    stream.close(null);
                    const png = GLib.Variant.new_from_bytes(new GLib.VariantType('ay'), stream.steal_as_bytes(), true);
                    invocation.return_value(GLib.Variant.new_tuple([png]));
                } catch (e) {
                    invocation.return_dbus_error(`${QUORVANE_INTERFACE}.Error.Failed`, 'The screen could not be copied');
                }
            });
        });
    }

    // Runs `reply` once the caller proved to be the program; others are
    // refused.
    _answer(invocation, reply) {
        const sender = invocation.get_sender();
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, 1000, null, (connection, result) => {
                let allowed = false;
                try {
                    const [pid] = connection.call_finish(result).deepUnpack();
                    allowed = this._isProgram(pid);
                } catch (e) {
                    allowed = false;
                }
                if (!allowed || this._destroyed) {
                    invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                        'Only Quorvane may read this');
                    return;
                }
                this._listeners.add(sender);
                reply();
            });
    }

    _isProgram(pid) {
        if (this._program === '')
            return false;
        let exe;
        try {
            exe = GLib.file_read_link(`/proc/${pid}/exe`);
        } catch (e) {
            return false;
        }
        // A program updated while it runs still runs the file it started.
        const deleted = ' (deleted)';
        if (exe.endsWith(deleted))
            exe = exe.slice(0, -deleted.length);
        return exe === this._program;
    }

    // ---- What is shown

    _state() {
        const display = global.display;
        const rect = r => ({x: r.x, y: r.y, width: r.width, height: r.height});
        const about = w => ({
            pid: w.get_pid(),
            appId: w.get_wm_class() ?? '',
            title: w.get_title() ?? '',
        });
        const focus = display.focus_window;
        const windows = [];
        // Bottom to top, as the Shell stacks them.
        for (const actor of global.get_window_actors()) {
            const w = actor.get_meta_window();
            if (!w || !actor.visible || w.minimized || w.get_pid() === this._shellPid ||
                w.get_window_type() === Meta.WindowType.DESKTOP)
                continue;
            const type = w.get_window_type();
            // A program's menus, drop-down lists and tooltips go with what
            // its windows show.
            const popup = [Meta.WindowType.DROPDOWN_MENU, Meta.WindowType.POPUP_MENU, Meta.WindowType.TOOLTIP,
                Meta.WindowType.COMBO, Meta.WindowType.MENU].includes(type);
            windows.unshift({
                ...about(w),
                frame: rect(w.get_frame_rect()),
                opacity: actor.opacity / 255,
                kind: type === Meta.WindowType.DOCK ? 'dock'
                    : type === Meta.WindowType.NOTIFICATION ? 'notification' : popup ? 'popup' : 'window',
                focused: w === focus,
            });
        }
        const monitors = [];
        for (let i = 0; i < display.get_n_monitors(); i++)
            monitors.push({...rect(display.get_monitor_geometry(i)), scale: display.get_monitor_scale(i)});
        return {
            format: QUORVANE_FORMAT,
            focus: focus ? about(focus) : null,
            windows,
            monitors,
            notifications: this._notifications(),
            // The Shell's own views cover the windows, or show them elsewhere.
            overview: Main.overview.visible,
            locked: Main.sessionMode.isLocked,
        };
    }

    // Where notifications show: the banner of the message tray (one at a
    // time; all of the tray where its inner part is not known) and the
    // list under the clock while it is open.
    _notifications() {
        const extents = actor => {
            const [x, y] = actor.get_transformed_position();
            const [width, height] = actor.get_transformed_size();
            return {x, y, width, height};
        };
        const shown = [];
        const tray = Main.messageTray;
        if (tray.visible)
            shown.push(extents(tray._bannerBin ?? tray));
        const list = Main.panel.statusArea.dateMenu?.menu;
        if (list?.actor.visible)
            shown.push(extents(list.actor));
        return shown;
    }

    // ---- Changes

    _on(object, ...signals) {
        for (const signal of signals)
            this._handlers.push([object, object.connect(signal, () => this._changed())]);
    }

    _watchWindow(window) {
        if (!window || this._windowHandlers.has(window))
            return;
        const ids = ['position-changed', 'size-changed', 'notify::title', 'notify::minimized']
            .map(signal => window.connect(signal, () => this._changed()));
        ids.push(window.connect('unmanaged', () => {
            for (const id of this._windowHandlers.get(window) ?? [])
                window.disconnect(id);
            this._windowHandlers.delete(window);
            this._changed();
        }));
        this._windowHandlers.set(window, ids);
        this._changed();
    }

    _changed() {
        if (this._changeSource || this._listeners.size === 0)
            return;
        this._changeSource = GLib.timeout_add(GLib.PRIORITY_DEFAULT, QUORVANE_CHANGE_MS, () => {
            this._changeSource = 0;
            this._emitChanged();
            return GLib.SOURCE_REMOVE;
        });
    }

    _emitChanged() {
        for (const name of this._listeners)
            Gio.DBus.session.emit_signal(name, QUORVANE_PATH, QUORVANE_INTERFACE, 'Changed', null);
    }
};
