// GNOME Shell 43 and 44 load an extension as a script.
const {Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;

//@core

function init(extension) {
    let watcher = null;
    return {
        enable() {
            watcher = new QuorvaneWatcher(extension.metadata);
        },
        disable() {
            watcher?.destroy();
            watcher = null;
        },
    };
}
