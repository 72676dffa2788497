// Settings files: a user file in configs/ paired with a defaults file, read
// by dotted path with the defaults filling every gap, written back on save.
//
// A settings file is data, never code: it is read with the strict literal
// reader (comments and constant arithmetic allowed). It is written beside
// itself first (name + ".tmp") and checked before the file is replaced, so a
// crash or a full disk never leaves the only copy broken; the last file that
// read well is kept beside it (name + ".good").
//
// A file a person made unreadable is never moved or overwritten. States of
// a Settings object:
//   sound    the file read (or was made from the defaults); save writes it.
//            load() finds the file unreadable -> damaged.
//   damaged  running on the ".good" copy or the defaults, reported on the
//            console and in the system log with file, line and reason.
//            save() looks at the file again (recheck): fixed -> sound, the
//            fixed file taken and the changes made meanwhile applied to it;
//            removed -> sound, written from memory; else the save is refused.
// Changes made with set() and not yet saved survive a load(): they are
// applied again to what was read.

function Settings(settingsFile, defaultsFile, options) {
    this.settingsFile = settingsFile;
    this.defaultsFile = defaultsFile;
    this.defaultSettings = undefined;
    this.currentSettings = undefined;
    this.changed = false;
    // Read-only: nothing is created, written or reported (the dispatcher
    // reads a setting before any command runs).
    this.readOnly = !!(options && options.readOnly);
    // Why the settings file cannot be read ({line, reason}), or null.
    this.damage = null;
    // The set() calls since the last load or save: [path items, value].
    this.pending = [];
    this.load();
    if (this.defaultSettings === undefined && this.currentSettings === undefined)
        throw 'Unable to load settings';
}

// The main configuration's defaults: loading this pair also hands the
// settings that replace built-in keys to the globals that use them.
Settings.mainDefaultsFile = 'scripts/configs/default_cfg.js';

// Loads, saves and changes of every instance, in every thread, one at a
// time: two writers never share the temporary file, and a reload never
// loses a change made meanwhile.
if (Settings.mutex === undefined) Settings.mutex = System.createMutex();

Settings.getPathItems = function (path) {
    return isArray(path) ? path : String(path).split('.');
};

(function () {
    function own(obj, name) {
        return Object.prototype.hasOwnProperty.call(obj, name);
    }

    function isObject(v) {
        return v !== null && typeof v == 'object';
    }

    // A path item that would reach the prototype instead of a member.
    function badItem(name) {
        return String(name) == '__proto__';
    }

    function locked(fn) {
        System.lockMutex(Settings.mutex);
        try {
            return fn();
        } finally {
            System.unlockMutex(Settings.mutex);
        }
    }

    // The file's bytes from disk (never the archive); undefined when it is
    // missing or cannot be read.
    function readDisk(path) {
        if (!File.status(path)) return undefined;
        try {
            var f = new File(path, 'rb');
            var text = f.read();
            f.close();
            return text === undefined ? '' : text;
        } catch (e) {
            return undefined;
        }
    }

    // The settings object of a file's text: "name =" and one object
    // literal, nothing evaluated.
    function parseSettings(text) {
        text = String(text);
        if (text.substr(0, 3) == '\xEF\xBB\xBF') text = text.substr(3);
        var value = parseLiteral(text, { assignment: true, arithmetic: true });
        if (!isObject(value) || isArray(value)) {
            var e = new SyntaxError('the file does not hold a settings object');
            e.line = 1;
            e.reason = e.message;
            throw e;
        }
        return value;
    }

    // The settings of a file, or the reason it cannot give them.
    function readSettingsFile(path) {
        var text = readDisk(path);
        if (text === undefined)
            return File.status(path) ? { damage: { line: 0, reason: 'the file cannot be read' } } : { missing: true };
        if (text === '') return { text: text, damage: { line: 1, reason: 'the file is empty' } };
        try {
            return { text: text, value: parseSettings(text) };
        } catch (e) {
            return { text: text, damage: { line: e.line || 0, reason: e.reason || String(e.message || e) } };
        }
    }

    function settingsText(value) {
        // Characters beyond one byte are stored as their UTF-8 bytes, the
        // program's text convention, so the file holds what reads back.
        return ('cfg =' + dump(value, 10)).replace(/[\u0100-\uffff]+/g, function (t) { return Utf8.encode(t); });
    }

    // Replaces a file by text so that some complete copy is on disk at every
    // moment, a power cut included: first name.tmp, synced, read back and
    // checked; then one rename, made durable by syncing the folder.
    function replaceFile(file, text) {
        var tmp = file + '.tmp';
        if (!File.put(tmp, text) || !File.sync(tmp) || readDisk(tmp) !== text) {
            error('Settings', "Unable to write settings file '{0}' (disk full?), file left as it was", tmp);
            File.remove(tmp);
            return false;
        }
        if (File.rename(tmp, file)) {
            File.sync(File.pathInfo(file).dir || '/');
            return true;
        }
        error('Settings', "Unable to replace settings file '{0}'", file);
        File.remove(tmp);
        return false;
    }

    // The copy of the last file that read well; kept up to date, never
    // needed while the file itself reads.
    function keepGood(file, text) {
        var good = file + '.good';
        if (readDisk(good) !== text) replaceFile(good, text);
    }

    function writeSettings(file, value) {
        var text = settingsText(value);
        try {
            parseSettings(text);
        } catch (e) {
            error('Settings', "Settings of '{0}' have no readable text form, file left as it was: {1}", file, e);
            return false;
        }
        if (!replaceFile(file, text)) return false;
        keepGood(file, text);
        return true;
    }

    // On the console, in the system log and in the trace: a person must see it.
    function report(text) {
        error('Settings', '{0}', text);
        try {
            System.print(text);
            if (typeof System.syslog == 'function') System.syslog(text);
        } catch (e) {
            // Reporting never stops the settings from working.
        }
    }

    function damageText(file, damage) {
        return S("Settings file '{0}' cannot be read: line {1}: {2}", file, damage.line || '?', damage.reason);
    }

    function readDefaults(path) {
        var text = File.get(path);
        if (!text) throw new Error(S("Unable to load '{0}'", path));
        return parseSettings(text);
    }

    function walk(obj, items) {
        var v = obj;
        for (var i = 0; i < items.length; i++) {
            if (!isObject(v) || badItem(items[i]) || !own(v, items[i])) return undefined;
            v = v[items[i]];
        }
        return v;
    }

    // Stores value at the path in the user settings; see set().
    function store(self, items, value) {
        if (!isObject(self.currentSettings) || !items.length) return undefined;
        for (var i = 0; i < items.length; i++)
            if (badItem(items[i])) return undefined;
        var o = self.currentSettings;
        for (i = 0; i < items.length - 1; i++) {
            if (!own(o, items[i]) || o[items[i]] === undefined) {
                o[items[i]] = {};
                self.changed = true;
            } else if (!isObject(o[items[i]])) {
                // A plain value on the way is the user's: not replaced.
                return undefined;
            }
            o = o[items[i]];
        }
        var last = items[items.length - 1];
        if (value === undefined) {
            if (own(o, last)) {
                delete o[last];
                self.changed = true;
            }
            return undefined;
        }
        if (!own(o, last) || o[last] !== value) {
            o[last] = value;
            self.changed = true;
        }
        return o[last];
    }

    // Applies the changes not yet saved to freshly read settings.
    function replay(self) {
        self.changed = false;
        for (var k = 0; k < self.pending.length; k++) store(self, self.pending[k][0], self.pending[k][1]);
    }

    // The user settings when the file is missing: the copy an interrupted
    // first save left, else the defaults. Undefined when there are neither.
    function firstSettings(self) {
        var tmp = readSettingsFile(self.settingsFile + '.tmp');
        if (tmp.value !== undefined) {
            trace('Settings', "Settings file '{0}' restored from its copy", self.settingsFile);
            return tmp.value;
        }
        return self.defaultSettings === undefined ? undefined : copy(self.defaultSettings);
    }

    // The user settings while the file is damaged: the last good copy, else
    // the defaults.
    function fallbackSettings(self) {
        var good = readSettingsFile(self.settingsFile + '.good');
        if (good.value !== undefined) return { value: good.value, from: "its last good copy '" + self.settingsFile + ".good'" };
        if (self.defaultSettings === undefined) return { value: undefined, from: 'nothing' };
        return { value: copy(self.defaultSettings), from: 'the defaults' };
    }

    // Reads the user file into the object, under the lock.
    function readUser(self) {
        var file = self.settingsFile;
        var got = readSettingsFile(file);
        self.damage = got.damage || null;
        if (got.value !== undefined) {
            self.currentSettings = got.value;
            if (!self.readOnly) {
                // A copy left by an interrupted save is older news than a
                // file that reads.
                if (File.status(file + '.tmp')) File.remove(file + '.tmp');
                keepGood(file, got.text);
            }
            replay(self);
            return;
        }
        if (got.missing) {
            self.currentSettings = firstSettings(self);
            if (self.currentSettings === undefined) {
                error('Settings', 'Unable to load user settings file: {0}', file);
                return;
            }
            replay(self);
            if (self.readOnly) return;
            File.createPath(File.pathInfo(file).dir);
            if (writeSettings(file, self.currentSettings)) {
                self.changed = false;
                self.pending = [];
            } else {
                // Not written: kept in memory and marked, so the next save tries again.
                self.changed = true;
            }
            return;
        }
        var fallback = fallbackSettings(self);
        self.currentSettings = fallback.value;
        replay(self);
        if (self.readOnly) {
            error('Settings', '{0}', damageText(file, self.damage));
            return;
        }
        report(damageText(file, self.damage) + S('. Running on {0}; settings are not saved until the file is ' +
                                                  'fixed or removed.', fallback.from));
    }

    // A damaged file looked at again before a save: true when it was fixed
    // (then taken, with the changes made meanwhile) or removed.
    function recheck(self) {
        var file = self.settingsFile;
        var got = readSettingsFile(file);
        if (got.damage) {
            self.damage = got.damage;
            return false;
        }
        self.damage = null;
        if (got.value !== undefined) {
            trace('Settings', "Settings file '{0}' reads again: taken, with the changes made meanwhile", file);
            self.currentSettings = got.value;
            keepGood(file, got.text);
            replay(self);
        } else {
            trace('Settings', "Damaged settings file '{0}' was removed: written from memory", file);
            self.changed = true;
        }
        return true;
    }

    Settings.prototype.load = function () {
        var self = this, defaults;
        if (this.defaultsFile) {
            try {
                defaults = readDefaults(this.defaultsFile);
            } catch (e) {
                error('Settings', 'Unable to load default settings file: {0}', e);
            }
        }
        locked(function () {
            self.defaultSettings = defaults;
            self.currentSettings = undefined;
            readUser(self);
        });
        if (this.defaultsFile == Settings.mainDefaultsFile) Settings.applyBuiltins(this);
    };

    Settings.prototype.save = function () {
        var self = this;
        return locked(function () {
            if (self.readOnly) return false;
            if (self.damage && !recheck(self)) {
                report(damageText(self.settingsFile, self.damage) +
                       '. Settings not saved: fix or remove the file.');
                return false;
            }
            if (!self.changed || !isObject(self.currentSettings)) return false;
            if (!writeSettings(self.settingsFile, self.currentSettings)) return false;
            self.changed = false;
            self.pending = [];
            return true;
        });
    };

    Settings.prototype.set = function (path, value) {
        var self = this, items = Settings.getPathItems(path);
        return locked(function () {
            if (!isObject(self.currentSettings)) return undefined;
            self.pending.push([items.slice(), value]);
            return store(self, items, value);
        });
    };

    Settings.prototype['delete'] = function (path) {
        return this.set(path, undefined);
    };

    // Fills the value at items from the defaults (the caller's default last)
    // and returns it, not copied.
    function lookup(self, items, defaultValue) {
        var value = walk(self.currentSettings, items);
        if (value === undefined) {
            value = walk(self.defaultSettings, items);
            if (value === undefined) value = defaultValue;
            if (value === undefined) return undefined;
            if (!isObject(self.currentSettings)) return value;
            // Stored as a copy: the defaults are never changed through it.
            store(self, items, isObject(value) ? copy(value) : value);
            value = walk(self.currentSettings, items);
        }
        if (isObject(value) && isObject(self.currentSettings)) {
            var defaults = walk(self.defaultSettings, items);
            if (isObject(defaults)) {
                for (var name in defaults) {
                    if (own(defaults, name)) lookup(self, items.concat([name]));
                }
                value = walk(self.currentSettings, items);
            }
        }
        return value;
    }

    Settings.prototype.get = function (path, defaultValue) {
        var self = this, items = Settings.getPathItems(path);
        return locked(function () {
            var value = lookup(self, items, defaultValue);
            return isObject(value) ? copy(value) : value;
        });
    };

    // Settings that replace keys built into the program.
    Settings.applyBuiltins = function (cfg) {
        var key = cfg.get('security.passwordKey');
        if (typeof key == 'string' && key !== '') passwordKey = key;
    };
})();
