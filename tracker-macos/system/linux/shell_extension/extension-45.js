// GNOME Shell 45 and later load an extension as an ES module.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

//@core

export default class QuorvaneExtension extends Extension {
    enable() {
        this._watcher = new QuorvaneWatcher(this.metadata);
    }

    disable() {
        this._watcher?.destroy();
        this._watcher = null;
    }
}
