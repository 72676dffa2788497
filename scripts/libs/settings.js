// Settings files: a user file in configs/ paired with a defaults file, read
// by dotted path with the defaults filling every gap, written back on save.
//
// A settings file is data, never code: it is read with the strict literal
// reader. It is written beside itself first (name + ".tmp") and checked
// before the file is replaced, so a crash or a full disk never leaves the
// only copy broken. A file that cannot be read is kept aside (name + ".bad")
// before anything replaces it.

function Settings(settingsFile, defaultsFile) {
    this.settingsFile = settingsFile;
    this.defaultsFile = defaultsFile;
    this.defaultSettings = undefined;
    this.currentSettings = undefined;
    this.changed = false;
    this.load();
    if (this.defaultSettings === undefined && this.currentSettings === undefined)
        throw 'Unable to load settings';
}

// The main configuration's defaults: loading this pair also hands the
// settings that replace built-in keys to the globals that use them.
Settings.mainDefaultsFile = 'scripts/configs/default_cfg.js';

// Saves and loads of every instance, in every thread, one at a time: two
// writers never share the temporary file.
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

    // The file's bytes from disk (never the archive); undefined when it
    // cannot be read.
    function readDisk(path) {
        if (!File.status(path)) return undefined;
        var f = new File(path, 'rb');
        var text = f.read();
        f.close();
        return text;
    }

    // The settings object of a file's text: "name =" and one object
    // literal, nothing evaluated.
    function parseSettings(text) {
        text = String(text);
        if (text.substr(0, 3) == '\xEF\xBB\xBF') text = text.substr(3);
        // A hand-edited file may declare its variable: "var cfg = {...}".
        text = text.replace(/^((?:\s|\/\/[^\n]*\n|\/\*[\s\S]*?\*\/)*)var\s+(?=[A-Za-z_$])/, '$1');
        var value = parseLiteral(text, { assignment: true });
        if (!isObject(value) || isArray(value)) throw new Error('the file does not hold a settings object');
        return value;
    }

    function settingsText(value) {
        // Characters beyond one byte are stored as their UTF-8 bytes, the
        // program's text convention, so the file holds what reads back.
        return ('cfg =' + dump(value, 10)).replace(/[\u0100-\uffff]+/g, function (t) { return Utf8.encode(t); });
    }

    // Writes the settings so that some complete copy is on disk at every
    // moment: first name.tmp, read back and checked; then it replaces the
    // file (by rename where the host has one, else by writing the file and
    // checking it, the checked .tmp staying until then for the next load to
    // recover from).
    function writeSettings(file, value) {
        var text = settingsText(value);
        try {
            parseSettings(text);
        } catch (e) {
            error('Settings', "Settings of '{0}' have no readable text form, file left as it was: {1}", file, e);
            return false;
        }
        var tmp = file + '.tmp';
        if (!File.put(tmp, text) || readDisk(tmp) !== text) {
            error('Settings', "Unable to write settings file '{0}' (disk full?), file left as it was", tmp);
            File.remove(tmp);
            return false;
        }
        if (typeof File.rename == 'function') {
            if (File.rename(tmp, file)) return true;
            error('Settings', "Unable to replace settings file '{0}'", file);
            File.remove(tmp);
            return false;
        }
        if (!File.put(file, text) || readDisk(file) !== text) {
            error('Settings', "Unable to write settings file '{0}'; its complete copy stays in '{1}'", file, tmp);
            return false;
        }
        File.remove(tmp);
        return true;
    }

    // Copies a damaged file aside under a free name; false when no copy
    // could be made.
    function keepAside(file, text) {
        for (var n = 0; n < 100; n++) {
            var name = file + (n ? '.' + n : '') + '.bad';
            var old = readDisk(name);
            if (old === text) return name;
            if (old !== undefined || File.status(name)) continue;
            if (File.put(name, text) && readDisk(name) === text) return name;
            return false;
        }
        return false;
    }

    function readDefaults(path) {
        var text = File.get(path);
        if (!text) throw new Error(S("Unable to load '{0}'", path));
        try {
            return parseSettings(text);
        } catch (e) {
            // A defaults file is the program's own file, shipped with its
            // scripts; one written with computed values is evaluated as the
            // scripts are.
            if (typeof loadUserFile == 'function') {
                var v = loadUserFile(path);
                if (isObject(v)) return v;
            }
            throw e;
        }
    }

    function walk(obj, items) {
        var v = obj;
        for (var i = 0; i < items.length; i++) {
            if (!isObject(v) || badItem(items[i]) || !own(v, items[i])) return undefined;
            v = v[items[i]];
        }
        return v;
    }

    Settings.prototype.load = function () {
        var self = this, file = this.settingsFile, tmp = file + '.tmp';
        this.defaultSettings = undefined;
        if (this.defaultsFile) {
            try {
                this.defaultSettings = readDefaults(this.defaultsFile);
            } catch (e) {
                error('Settings', 'Unable to load default settings file: {0}', e);
            }
        }
        this.currentSettings = undefined;
        this.changed = false;

        function recover() {
            var text = readDisk(tmp);
            if (text === undefined) return undefined;
            try {
                var value = parseSettings(text);
                trace('Settings', "Settings file '{0}' restored from its copy '{1}'", file, tmp);
                return value;
            } catch (e) {
                File.remove(tmp);
                return undefined;
            }
        }

        locked(function () {
            var text = readDisk(file);
            if (text === undefined && File.status(file)) {
                // There but unreadable: left alone, answers come from the defaults.
                error('Settings', 'Unable to load user settings file: {0}', file);
                return;
            }
            if (text !== undefined) {
                try {
                    self.currentSettings = parseSettings(text);
                    // A copy left by an interrupted save is older news than
                    // a file that reads.
                    if (File.status(tmp)) File.remove(tmp);
                    return;
                } catch (e) {
                    error('Settings', 'Unable to load user settings file: {0}', e);
                }
                if (text !== '') {
                    var aside = keepAside(file, text);
                    if (!aside) {
                        error('Settings', "Damaged settings file '{0}' could not be copied aside; left as it is", file);
                        return;
                    }
                    error('Settings', "Damaged settings file '{0}' kept as '{1}'", file, aside);
                }
            }
            var value = recover();
            if (value === undefined) {
                if (self.defaultSettings === undefined) {
                    if (text === undefined) error('Settings', 'Unable to load user settings file: {0}', file);
                    return;
                }
                value = copy(self.defaultSettings);
                File.createPath(File.pathInfo(file).dir);
            }
            self.currentSettings = value;
            // Not written: kept in memory and marked, so the next save tries again.
            if (!writeSettings(file, value)) self.changed = true;
        });
        if (this.defaultsFile == Settings.mainDefaultsFile) Settings.applyBuiltins(this);
    };

    Settings.prototype.save = function () {
        var self = this;
        if (!this.changed || !isObject(this.currentSettings)) return false;
        return locked(function () {
            if (!writeSettings(self.settingsFile, self.currentSettings)) return false;
            self.changed = false;
            return true;
        });
    };

    Settings.prototype.set = function (path, value) {
        var items = Settings.getPathItems(path);
        if (!isObject(this.currentSettings) || !items.length) return undefined;
        for (var i = 0; i < items.length; i++)
            if (badItem(items[i])) return undefined;
        var o = this.currentSettings;
        for (i = 0; i < items.length - 1; i++) {
            if (!own(o, items[i]) || o[items[i]] === undefined) {
                o[items[i]] = {};
                this.changed = true;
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
                this.changed = true;
            }
            return undefined;
        }
        if (!own(o, last) || o[last] !== value) {
            o[last] = value;
            this.changed = true;
        }
        return o[last];
    };

    Settings.prototype['delete'] = function (path) {
        return this.set(path, undefined);
    };

    Settings.prototype.get = function (path, defaultValue) {
        var items = Settings.getPathItems(path);
        var value = walk(this.currentSettings, items);
        if (value === undefined) {
            value = walk(this.defaultSettings, items);
            if (value === undefined) value = defaultValue;
            if (value === undefined) return undefined;
            if (!isObject(this.currentSettings)) return copy(value);
            // Stored as a copy: the defaults are never changed through it.
            this.set(items, isObject(value) ? copy(value) : value);
            value = walk(this.currentSettings, items);
        }
        if (isObject(value) && isObject(this.currentSettings)) {
            var defaults = walk(this.defaultSettings, items);
            if (isObject(defaults)) {
                for (var name in defaults) {
                    if (own(defaults, name)) this.get(items.concat([name]));
                }
                value = walk(this.currentSettings, items);
            }
        }
        return isObject(value) ? copy(value) : value;
    };

    // Settings that replace keys built into the program.
    Settings.applyBuiltins = function (cfg) {
        var key = cfg.get('security.passwordKey');
        if (typeof key == 'string' && key !== '') passwordKey = key;
    };
})();
