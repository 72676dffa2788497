// Node configuration service: the configuration descriptors of nodes, the
// configurations users keep, their upload, download and push to nodes.
// Reads need a session (and its form token, except the download, which a
// browser link makes); every change needs the form token and the
// Discovery module's edit right, the download that deletes its
// configuration included. Uploaded files are data, read with the strict
// reader.
function (header, response) {
    var kWrite = ['Discovery', 'edit'];

    function withDescriptor(config) {
        var out = copy(config);
        var descriptor = ConfigManager.getConfigDescriptor(config);
        if (descriptor) out.descriptor = descriptor;
        return out;
    }

    // A configuration identifier as a file name in a header: no quote, no
    // line break.
    function fileName(id) {
        return String(id).replace(/[^A-Za-z0-9 _.()-]/g, '_').substr(0, 128);
    }

    var actions = {
        loadDescriptors: function (call) {
            var nodes = WebService.textList(call.header, 'nodes', []) || [];
            var list = {}, any = false;
            for (var i = 0; i < nodes.length; i++) {
                var descriptor = ConfigManager.getNodeDescriptor(nodes[i]);
                if (!descriptor) continue;
                var node = NodeManager.getById(nodes[i]);
                setOwn(list, ConfigManager.getDescriptorID(node), descriptor);
                any = true;
            }
            return any ? { descriptorList: list } : false;
        },

        loadUserConfigs: function () {
            var configs = ConfigManager.getConfigs(), out = {};
            for (var id in configs) if (hasOwn(configs, id)) setOwn(out, id, withDescriptor(configs[id]));
            return { configList: out };
        },

        uploadConfiguration: function (call) {
            var part = hasOwn(call.header.post, 'config') ? call.header.post.config : null;
            try {
                if (!part || typeof part != 'object' || typeof part.content != 'string') throw new Error('no file');
                var config = JSON.decode(part.content);
                if (config === null || typeof config != 'object' || isArray(config)) throw new Error('not a configuration');
                if (!ConfigManager.saveConfig(config)) throw new Error('not saved');
            } catch (e) {
                error('node_config_srv', 'Could not save uploaded configuration file. {0}', e && e.message);
                return WebService.answer({ status: 500, type: 'html', content: '{failure: true}', date: null });
            }
            WebService.audit('uploadConfiguration', '/Log/Config', S("'{0}' uploaded a node configuration", call.userID));
            return WebService.answer({ status: 200, type: 'html', content: '{success: true}', date: null });
        },

        saveConfiguration: function (call) {
            var configs = WebService.list(call.header, 'configs', []) || [];
            var ok = true;
            for (var i = 0; i < configs.length; i++) {
                if (!configs[i] || typeof configs[i] != 'object' || isArray(configs[i]) || !ConfigManager.saveConfig(configs[i]))
                    ok = false;
            }
            return ok;
        },

        renameConfiguration: function (call) {
            return ConfigManager.renameConfig(String(WebService.field(call.header, 'oldName', '')),
                                              String(WebService.field(call.header, 'newName', '')));
        },

        removeConfiguration: function (call) {
            var id = String(WebService.field(call.header, 'configID', ''));
            return ConfigManager.getConfig(id) ? ConfigManager.removeConfig(id) : false;
        },

        // Public in the table below: it checks the session itself, since a
        // download link carries the cookie but no form token. Deleting is a
        // change: a form with the token and the write right.
        downloadConfiguration: function (call) {
            if (!call.userID) throw new Error(HTTPServer.exceptions.noSessionID);
            var id = String(WebService.field(call.header, 'configID', ''));
            var remove = String(WebService.field(call.header, 'deleteConfig', '')) === '1';
            if (remove) {
                HTTPServer.checkSessionAndCSRFToken(call.header);
                if (!WebService.allowed(call.profile, kWrite)) return null;
            }
            var config = ConfigManager.getConfig(id);
            if (!config) return WebService.answer({ status: 200, type: 'txt', content: '', date: null });
            var text = dump(withDescriptor(config), 10);
            if (remove) ConfigManager.removeConfig(id);
            return WebService.answer({
                status: 200, content: text, date: null,
                header: { 'Content-Type': 'application/force-download',
                          'Content-Transfer-Encoding': 'application/octet-stream',
                          'Content-Disposition': 'attachement; filename="' + fileName(id) + '.cfg"' }
            });
        },

        pushConfigurationToNodes: function (call) {
            var objects = WebService.json(call.header, 'objects', []);
            var nodes = WebService.textList(call.header, 'nodes', []) || [];
            var id = String(WebService.field(call.header, 'configID', ''));
            ConfigManager.pushConfiguration(nodes, id, objects);
            WebService.audit('pushConfiguration', '/Log/Config',
                             S("'{0}' pushed configuration '{1}' to {2} node(s)", call.userID, id, nodes.length));
            return true;
        }
    };

    return WebService.serve(header, {
        publicActions: { downloadConfiguration: true },
        rights: {
            uploadConfiguration: kWrite,
            saveConfiguration: kWrite,
            renameConfiguration: kWrite,
            removeConfiguration: kWrite,
            pushConfigurationToNodes: kWrite
        },
        actions: actions
    });
}
