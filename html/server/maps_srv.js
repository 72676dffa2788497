// Map background service: image files of configs/images/maps. A file name
// is a bare name with an image extension: no folder, no "..", nothing that
// could name another file of the agent. loadBackground is public (an image
// element loads it); the rest needs a session and its form token, and
// uploads and removals the Maps edit right.
function (header, response) {
    var kFolder = 'configs/images/maps';
    var kName = /^[A-Za-z0-9_][A-Za-z0-9 _.()-]{0,99}\.(png|jpe?g|gif)$/i;
    var kMaxBytes = 8 * 1024 * 1024;

    function validName(name) {
        return typeof name == 'string' && kName.test(name) && name.indexOf('..') < 0;
    }

    var actions = {
        getSynoptic: function () {
            var text;
            try {
                text = load('html/libs/synoptics/synoptic_ups.js').content;
            } catch (e) {
                // The synoptic ships with the web client.
                return null;
            }
            return { synoptic: text };
        },

        getBackgrounds: function () {
            var entries = File.status(kFolder) ? File.openDir(kFolder + '/*') : [];
            var out = [];
            for (var i = 0; i < entries.length; i++) {
                if (entries[i].type == 'file' && validName(entries[i].name)) out.push(entries[i].name);
            }
            return out.sort();
        },

        loadBackground: function (call) {
            var name = WebService.field(call.header, 'filename', '');
            var path = kFolder + '/' + name;
            var st = validName(name) ? File.status(path) : null;
            if (!st || st.type == 'dir' || st.size > kMaxBytes)
                return WebService.answer({ status: 404, type: 'txt', content: 'Error 404 - File read error', date: null });
            return WebService.answer({ status: 200, type: name.replace(/^.*\./, '').toLowerCase(),
                                       content: File.get(path), date: st.time || null });
        },

        uploadBackground: function (call) {
            var part = hasOwn(call.header.post, 'background-upload') ? call.header.post['background-upload'] : null;
            try {
                if (!part || typeof part != 'object' || !validName(part.filename))
                    throw new Error('not an image file name');
                if (part.content.length > kMaxBytes) throw new Error('the file is larger than 8 MiB');
                if (!File.createPath(kFolder)) throw new Error('no folder ' + kFolder);
                if (!File.put(kFolder + '/' + part.filename, part.content)) throw new Error('write failed');
            } catch (e) {
                error('maps_srv', 'Could not save uploaded background: {0}', e);
                return WebService.answer({ status: 500, header: { 'Content-Type': 'text/html' },
                                           content: '{failure: true}', date: null });
            }
            WebService.audit('uploadBackground', '/Log/Maps/Upload',
                             S("'{0}' uploaded the map background '{1}'", call.userID, part.filename));
            return WebService.answer({ status: 200, type: 'html', content: '{success: true}', date: null });
        },

        removeBackground: function (call) {
            var name = WebService.field(call.header, 'background', '');
            if (!validName(name) || !File.status(kFolder + '/' + name)) return false;
            var done = File.remove(kFolder + '/' + name) !== false;
            if (done)
                WebService.audit('removeBackground', '/Log/Maps/Remove',
                                 S("'{0}' removed the map background '{1}'", call.userID, name));
            return done;
        }
    };

    return WebService.serve(header, {
        publicActions: { loadBackground: true },
        rights: { uploadBackground: ['Maps', 'edit'], removeBackground: ['Maps', 'edit'] },
        actions: actions
    });
}
