// Script extensions of File: paths, whole-file read and write, folder trees,
// copies, file-name sanitising, and the tools that build and unpack the
// appended archive.

// The archive trailer's magic.
File.AFS_ID = '\xAB\xCD\xAB\xCD';

(function () {
    function own(obj, name) {
        return Object.prototype.hasOwnProperty.call(obj, name);
    }

    File.normalize = function (path) {
        return String(path).replace(/\\/g, '/');
    };

    File.pathInfo = function (path) {
        var p = File.normalize(path);
        var slash = p.lastIndexOf('/');
        var file = p.substring(slash + 1);
        var dot = file.lastIndexOf('.');
        return {
            dir: slash < 0 ? '.' : p.substring(0, slash),
            file: file,
            base: dot < 0 ? file : file.substring(0, dot),
            ext: dot < 0 ? '' : file.substring(dot + 1)
        };
    };

    File.createPath = function (path) {
        var p = File.normalize(path);
        while (p.length > 1 && p.charAt(p.length - 1) == '/') p = p.substring(0, p.length - 1);
        if (p === '' || p == '.' || p == '..' || p == '/' || /:$/.test(p)) return true;
        var st = File.status(p);
        if (st) return st.type == 'dir';
        var slash = p.lastIndexOf('/');
        if (slash > 0 && !File.createPath(p.substring(0, slash))) return false;
        debug('File', "Create dir '{0}'", p);
        // Another thread may have made it meanwhile.
        if (File.createDir(p) || (File.status(p) || {}).type == 'dir') return true;
        error('File', "Unable to create dir: '{0}'", p);
        return false;
    };

    File.get = function (name, mode) {
        try {
            var content = load(name, mode || 'DISK').content;
            return content === undefined ? '' : content;
        } catch (e) {
            return '';
        }
    };

    // Writes the content whole; true when every byte went to the file.
    File.put = function (name, content) {
        var f = new File(name, 'wb');
        content = String(content);
        var n = f.write(content);
        f.close();
        return n === content.length;
    };

    File.copy = function (source, destination) {
        var st = File.status(source);
        if (!st || st.type != 'file') return false;
        var src = new File(source, 'rb');
        var data = src.read();
        src.close();
        if (data === undefined) return false;
        var dst = new File(destination, 'wb');
        var n = dst.write(data);
        dst.close();
        // A short write (full disk) is a failure, not a copy.
        return n === data.length;
    };

    // Removes a folder tree without ever following a symbolic link. There is
    // no lstat here: File.status and File.openDir both report a link by its
    // target's type. Unlinking is what tells them apart: File.remove (unlink)
    // removes a link, whatever it points to, and never a real folder. So
    // every entry listed as a folder is first unlinked; only when that fails
    // is it a real folder, entered and emptied. The target of a link is never
    // touched.
    function removeTree(dir) {
        var list = File.openDir(dir + '/*');
        for (var i = 0; i < list.length; i++) {
            var name = list[i].name, full = dir + '/' + name;
            if (list[i].type == 'dir') {
                if (name.charAt(0) == '.') continue;
                if (File.remove(full)) {
                    debug('File', "Remove file: '{0}'", full);
                    continue;
                }
                debug('File', "Remove dir: '{0}'", full);
                removeTree(full);
            } else {
                debug('File', "Remove file: '{0}'", full);
                File.remove(full);
            }
        }
        return File.removeDir(dir);
    }

    File.removeDirectory = function (path) {
        var p = File.normalize(path);
        if (p.charAt(p.length - 1) == '/') p = p.substring(0, p.length - 1);
        // Empty text, a drive root and the file-system root are refused.
        if (p === '' || /:$/.test(p) || /^\/+$/.test(p)) return false;
        var st = File.status(p);
        if (st && st.type != 'dir') return false;
        // The path itself may be a link (to a folder, or dangling): the link
        // goes, its target stays.
        if (File.remove(p)) {
            debug('File', "Remove file: '{0}'", p);
            return true;
        }
        if (!st) return false;
        return removeTree(p);
    };

    // Accented letters kept as their base letter; everything else that is
    // not an ASCII word character becomes a separator.
    var accents = {
        '\u00e0': 'a', '\u00e1': 'a', '\u00e2': 'a', '\u00e3': 'a', '\u00e4': 'a', '\u00e5': 'a',
        '\u00e8': 'e', '\u00e9': 'e', '\u00ea': 'e', '\u00eb': 'e',
        '\u00ec': 'i', '\u00ed': 'i', '\u00ef': 'i',
        '\u00d8': 'o', '\u00f2': 'o', '\u00f3': 'o', '\u00f4': 'o', '\u00f5': 'o', '\u00f6': 'o',
        '\u00f9': 'u', '\u00fa': 'u', '\u00fb': 'u', '\u00fc': 'u',
        '\u00ff': 'y', '\u00e7': 'c', '\u00f1': 'n'
    };

    File.sanitizeName = function (text) {
        var s = Utf8.decode(String(text)).toLowerCase();
        s = s.replace(/[^\x00-\x7F]/g, function (c) { return own(accents, c) ? accents[c] : ' '; });
        return s.replace(/[^a-z0-9_]/g, ' ').replace(/ +/g, '_');
    };

    // ---------------------------------------------------------------------
    // The appended archive

    function be32(n) {
        return String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
    }

    // Quotes a byte string the way the build's packer does, so both write
    // the same directory bytes: \\ \n \r \t, the quote, \xNN for other
    // control bytes, every other byte as it is.
    function quote(bytes, q) {
        var out = [q];
        for (var i = 0; i < bytes.length; i++) {
            var c = bytes.charAt(i), code = bytes.charCodeAt(i);
            if (c == '\\') out.push('\\\\');
            else if (c == '\n') out.push('\\n');
            else if (c == '\r') out.push('\\r');
            else if (c == '\t') out.push('\\t');
            else if (c == q) out.push('\\' + q);
            else if (code < 0x20 || code == 0x7F) out.push('\\x' + (code < 16 ? '0' : '') + code.toString(16).toUpperCase());
            else out.push(c);
        }
        out.push(q);
        return out.join('');
    }

    function literal(v) {
        if (v === null || v === undefined) return 'null';
        if (typeof v == 'number') return String(v);
        if (typeof v == 'boolean') return v ? 'true' : 'false';
        return quote(Utf8.encode(String(v)), '"');
    }

    // Attributes of a packing-list item that steer packing and are not
    // stored in the entries.
    var packingOnly = { dst: 1, recurse: 1 };

    function entryFields(attrs) {
        var fields = [];
        if (own(attrs, 'module')) fields.push('module:' + literal(attrs.module));
        for (var k in attrs) {
            if (own(attrs, k) && k != 'module' && !own(packingOnly, k))
                fields.push(k + ':' + literal(attrs[k]));
        }
        return fields;
    }

    // A name as the bytes stored: names are byte strings already (listed
    // names too); only characters above 0xFF are written in UTF-8.
    function nameBytes(name) {
        return String(name).replace(/[\u0100-\uffff]+/g, function (t) { return Utf8.encode(t); });
    }

    // Names sorted by their bytes, the order the build's packer uses.
    function sortedEntries(list) {
        var keyed = [];
        for (var i = 0; i < list.length; i++) keyed.push({ key: nameBytes(list[i].name), entry: list[i] });
        keyed.sort(function (a, b) { return a.key < b.key ? -1 : a.key > b.key ? 1 : 0; });
        for (i = 0; i < keyed.length; i++) keyed[i] = keyed[i].entry;
        return keyed;
    }

    File.createAFS = function (fileList) {
        var order = [], byName = {};

        function addFile(path, name, attrs) {
            var f = new File(path, 'rb');
            var data = f.read();
            var time = f.time;
            f.close();
            if (data === undefined) {
                error('File', "createAFS: Error while opening file '{0}'", path);
                return;
            }
            var z = File.compress(data);
            var key = nameBytes(name);
            var entry = { name: key, data: z,
                          fields: ['size:' + data.length, 'csize:' + z.length, 'time:' + time].concat(entryFields(attrs)) };
            // A name given twice keeps its first place and its last content.
            if (own(byName, key)) {
                order[byName[key]] = entry;
            } else {
                byName[key] = order.length;
                order.push(entry);
            }
        }

        // Files of `folder` matching `mask`, stored under `dst`; with
        // recurse, sub-folders too, in name order as the packer walks them.
        // Dot names (editor and VCS leftovers) are never packed.
        function addGroup(folder, mask, dst, attrs) {
            var list = sortedEntries(File.openDir(folder + '/' + (attrs.recurse ? '*' : mask)));
            for (var i = 0; i < list.length; i++) {
                var name = list[i].name, stored = (dst === '' || dst == '.') ? name : dst + '/' + name;
                if (name.charAt(0) == '.') continue;
                if (list[i].type == 'dir') {
                    if (attrs.recurse) addGroup(folder + '/' + name, mask, stored, attrs);
                } else if (!attrs.recurse || matches(mask, name)) {
                    addFile(folder + '/' + name, stored, attrs);
                }
            }
        }

        for (var source in fileList) {
            if (!own(fileList, source)) continue;
            var attrs = fileList[source] || {};
            if (source.indexOf('*') >= 0) {
                var info = File.pathInfo(source);
                addGroup(info.dir, info.file, attrs.dst || info.dir, attrs);
            } else {
                addFile(source, attrs.dst || source, attrs);
            }
        }

        var dir = [], data = [], dataLength = 0;
        for (var i = 0; i < order.length; i++) {
            dir.push(quote(order[i].name, "'") + ':{' + order[i].fields.join(', ') + '}');
            data.push(order[i].data);
            dataLength += order[i].data.length;
        }
        var text = '({' + dir.join(', ') + '})';
        var zdir = File.compress(text);
        var total = 8 + zdir.length + dataLength + 8;
        return be32(zdir.length) + be32(text.length) + zdir + data.join('') + File.AFS_ID + be32(total);
    };

    // Wild-card match of a file name (* and ?), as the folder listing does.
    function matches(mask, name) {
        if (mask == '*' || mask == '*.*') return true;
        var re = '^' + mask.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$';
        return new RegExp(re).test(name);
    }

    File.createPackage = function (fileList, packageName) {
        var exe = new File(argv[0], 'rb'), binary;
        try {
            if (exe.initAFS()) {
                exe.seek(0);
                binary = exe.afs.pos > 0 ? exe.read(exe.afs.pos) : undefined;
            } else {
                binary = exe.read();
            }
        } catch (e) {
            binary = undefined;
        }
        exe.close();
        if (!binary) {
            error('File', 'File.createPackage: Unable to retrieve kestun binary');
            return false;
        }
        debug('File', 'kestun binary size: {0}', binary.length);
        var afs = File.createAFS(fileList);
        debug('File', 'AFS size: {0}', afs.length);
        if (!File.put(packageName, binary + afs)) {
            error('File', "File.createPackage: Unable to write '{0}'", packageName);
            return false;
        }
        // A package is a program.
        File.setMode(packageName, 493 /* 0755 */);
        debug('File', "Package '{0}' created.", packageName);
        return true;
    };

    // Why an entry name may not be written under the target folder, or
    // null when it may. Checked on the stored bytes and on the decoded text,
    // so an odd encoding cannot hide a separator or a "..".
    function refusedName(name) {
        var forms = [name, Utf8.decode(name)];
        for (var k = 0; k < forms.length; k++) {
            var n = forms[k];
            if (n === '') return 'empty name';
            if (/[\x00-\x1F\x7F]/.test(n)) return 'control character in the name';
            if (n.indexOf('\\') >= 0) return 'backslash in the name';
            if (n.charAt(0) == '/') return 'absolute path';
            if (/^[A-Za-z]:/.test(n)) return 'drive path';
            if (n.charAt(n.length - 1) == '/') return 'not a file name';
            var parts = n.split('/');
            for (var i = 0; i < parts.length; i++)
                if (parts[i] == '..') return 'climbs out of the target folder';
        }
        return null;
    }

    File.unpack = function (packageName, module, path) {
        var pkg = new File(packageName, 'rb');
        try {
            if (pkg.read(0) === undefined) {
                error('File', "File.unpack: Unable to open '{0}'", packageName);
                return false;
            }
            if (!pkg.initAFS()) return false;
            var fsd = pkg.afs.fsd, names = [];
            for (var name in fsd) {
                if (module == '*' || fsd[name].module === module) names.push(name);
            }
            // Every name is checked before anything is written.
            for (var i = 0; i < names.length; i++) {
                var why = refusedName(names[i]);
                if (why) {
                    var msg = S("File.unpack: refused entry {0} of '{1}': {2}", quote(names[i], "'"), packageName, why);
                    error('File', msg);
                    throw new Error(msg);
                }
            }
            var root = File.normalize(path);
            if (module == 'kestun') {
                File.createPath(root + '/bin');
                pkg.seek(0);
                var exe = pkg.afs.pos > 0 ? pkg.read(pkg.afs.pos) : '';
                var exeName = root + '/bin/kestun' + System.bin;
                File.remove(exeName);
                File.put(exeName, exe);
                File.setMode(exeName, 493 /* 0755 */);
            }
            for (i = 0; i < names.length; i++) {
                var target = root + '/' + Utf8.decode(names[i]);
                if (!File.createPath(File.pathInfo(target).dir)) continue;
                var content = pkg.extract(names[i]);
                // A link already at the target is replaced, not written through.
                File.remove(target);
                if (!File.put(target, content === undefined ? '' : content))
                    error('File', "File.unpack: Unable to write '{0}'", target);
            }
            return true;
        } finally {
            pkg.close();
        }
    };
})();
