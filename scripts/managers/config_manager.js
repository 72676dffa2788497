// Node configuration: the descriptors that devices supply as XML (which
// objects can be set, their types and ranges), the per-driver overrides
// that reshape them, validation of values, the named configurations a user
// keeps, and the node tasks that push values to devices.
//
// Divisions, in order: files (stored descriptors and configurations),
// descriptors, overrides, configurations, pushing, validation.
//
// Stored files are data, never code: they hold the literal text of one
// object and are read with the strict reader. Every name that reaches a
// file name goes through File.sanitizeName; every map keyed by a name that
// came from a device, a file or a browser is read through own properties.

var ConfigManager = {
    name: 'ConfigManager',
    configPath: 'configs/configurations',
    descriptorPath: 'configs/descriptors',
    // Descriptor identifier -> descriptor, as parsed (overrides applied on
    // every read, never stored).
    descriptorList: {},
    // Configuration identifier -> configuration; false until first loaded.
    configList: false,
    // An iterator larger than this is refused: a device's text must not
    // keep the engine busy.
    iteratorMax: 1024,
    // Saves of every thread one at a time: two writers never share a
    // temporary file.
    fileMutex: System.createMutex()
};

(function () {
    var CM = ConfigManager;

    function isObject(v) {
        return v !== null && typeof v == 'object' && !isArray(v);
    }

    function own(map, name) {
        return hasOwn(map, name) ? map[name] : undefined;
    }

    function statusOf(node, name) {
        return node && isObject(node.status) ? own(node.status, name) : undefined;
    }

    function statusText(node, name) {
        var v = statusOf(node, name);
        return v === undefined || v === null ? '' : String(v);
    }

    function driverOf(node) {
        if (!node) return undefined;
        if (node.driver) return node.driver;
        var list = NodeManager.driverList;
        return list ? own(list, node.nodeClass) : undefined;
    }

    function locked(fn) {
        System.lockMutex(CM.fileMutex);
        try {
            return fn();
        } finally {
            System.unlockMutex(CM.fileMutex);
        }
    }

    // -----------------------------------------------------------------
    // Files

    function readDisk(path) {
        if (!File.status(path)) return undefined;
        var f = new File(path, 'rb');
        var text = f.read();
        f.close();
        return text === undefined ? undefined : String(text);
    }

    function readLiteral(path) {
        var text = readDisk(path);
        if (text === undefined) return undefined;
        if (text.substr(0, 3) == '\xEF\xBB\xBF') text = text.substr(3);
        return parseLiteral(text);
    }

    // The literal text of a stored object. Characters beyond ASCII occur
    // only inside quoted texts there, and are written as escapes, so the
    // file reads back as exactly the same texts, whatever their encoding.
    function storedText(value) {
        return dump(value, 6).replace(/[\u0080-\uffff]/g, function (c) {
            return '\\u' + String.leftPad(c.charCodeAt(0).toString(16), 4, '0');
        }) + '\n';
    }

    // Writes through name.tmp, checked, then one rename: some complete copy
    // is on disk at every moment. The text is read back first, so a value
    // that has no readable form (too deep, a date) is refused, not stored.
    // Returns an error text, or '' on success.
    function writeStored(folder, path, value) {
        var text = storedText(value);
        try {
            parseLiteral(text);
        } catch (e) {
            return 'no readable text form: ' + e.message;
        }
        return locked(function () {
            if (!File.createPath(folder)) return 'cannot create the folder';
            var tmp = path + '.tmp';
            if (!File.put(tmp, text) || readDisk(tmp) !== text) {
                File.remove(tmp);
                return 'cannot write ' + tmp;
            }
            if (File.rename(tmp, path)) return '';
            File.remove(tmp);
            return 'cannot replace ' + path;
        });
    }

    function isDescriptor(d) {
        return isObject(d) && isObject(d.groups);
    }

    CM.descriptorFile = function (descriptorID) {
        return CM.descriptorPath + '/' + File.sanitizeName(descriptorID) + '.dsc';
    };

    CM.configFile = function (configID) {
        return CM.configPath + '/' + File.sanitizeName(configID) + '.cfg';
    };

    // The stored descriptor of an identifier: the object, undefined when no
    // file is there, or an Error when the file is there but holds no
    // descriptor of that identifier (unreadable, code, or another
    // identifier with the same file name).
    function readDescriptorFile(descriptorID) {
        var path = CM.descriptorFile(descriptorID);
        try {
            var d = readLiteral(path);
            if (d === undefined) return undefined;
            if (!isDescriptor(d)) throw new Error('no descriptor object');
            if (String(d.descriptorID) !== String(descriptorID))
                throw new Error(S("holds descriptor '{0}'", d.descriptorID));
            return d;
        } catch (e) {
            return e;
        }
    }

    CM.saveDescriptor = function (descriptor, descriptorID) {
        var path = CM.descriptorFile(descriptorID);
        var fileName = path.substr(CM.descriptorPath.length + 1);
        // A file that is there but not this descriptor's may have been edited
        // by hand: it is reported, never overwritten.
        var present = readDescriptorFile(descriptorID);
        var why = present instanceof Error ? present.message : writeStored(CM.descriptorPath, path, descriptor);
        if (!why) return true;
        error('ConfigManager', 'Unable to save descriptor {0} in {1}.', fileName, CM.descriptorPath);
        error('ConfigManager', '{0}: {1}', fileName, why);
        return false;
    };

    CM.loadDescriptorFromCache = function (nodeID, descriptorID) {
        var d = readDescriptorFile(descriptorID);
        if (d === undefined) {
            debug('ConfigManager', 'Descriptor {0} not present in cache.', descriptorID);
            return false;
        }
        if (d instanceof Error) {
            var path = CM.descriptorFile(descriptorID);
            error('ConfigManager', "Cannot read descriptor file '{0}': {1}", path, d.message);
            log({ module: S('{0}/{1}', 'ConfigManager', 'loadDescriptorFromCache'), level: 2, log: '/Log/Config',
                  msg: S("Cannot read descriptor file '{0}'", path), exception: d });
            return false;
        }
        setOwn(CM.descriptorList, String(descriptorID), d);
        return CM.postProcess(driverOf(NodeManager.getById(nodeID)), d);
    };

    // -----------------------------------------------------------------
    // Descriptors

    CM.getDescriptorID = function (node) {
        var version = statusText(node, 'System.Version');
        var stored = statusText(node, 'System.ConfigurationDescriptor');
        if (stored && stored.substr(-2) == version) return stored;
        return [statusText(node, 'System.CommunicationName').replace(/ /g, '_'),
                statusText(node, 'System.Platform').replace(/ /g, '_'),
                version].join('_').toLowerCase();
    };

    CM.getNodeDescriptor = function (nodeID) {
        var node = NodeManager.getById(nodeID);
        if (!node) return false;
        var driver = driverOf(node);
        var id = CM.getDescriptorID(node);
        if (!hasOwn(CM.descriptorList, id)) {
            var cached = CM.loadDescriptorFromCache(nodeID, id);
            if (cached) return cached;
            try {
                var xml = driver && typeof driver.getConfigDescriptor == 'function' ?
                    driver.getConfigDescriptor(node) : false;
                if (!xml) {
                    debug('ConfigManager', "No configuration descriptor from '{0}'", nodeID);
                    return false;
                }
                var descriptor = CM.parseConfigurationDescriptor(parseXML(xml), node);
                NodeManager.set(node, 'System.ConfigurationDescriptor', id);
                setOwn(CM.descriptorList, id, descriptor);
            } catch (e) {
                error('ConfigManager', "Unable to get the configuration descriptor of '{0}': {1}", nodeID,
                      e && e.message !== undefined ? e.message : e);
                return false;
            }
        }
        return CM.postProcess(driver, CM.descriptorList[id]);
    };

    CM.loadAllConfigurationDescriptors = function () {
        var ids = NodeManager.getAllNodeID();
        for (var i = 0; i < ids.length; i++) CM.getNodeDescriptor(ids[i]);
    };

    function groupOf(descriptor, name) {
        if (!hasOwn(descriptor.groups, name)) setOwn(descriptor.groups, name, {});
        return descriptor.groups[name];
    }

    function isTrue(text) {
        return /^true$/i.test(String(text === undefined ? '' : text));
    }

    // "x:1..3" -> {name, first, last}; undefined when it does not read so.
    function parseIterator(text) {
        var m = /^\s*([A-Za-z_$][A-Za-z0-9_$]*)\s*:\s*(-?\d+)\s*\.\.\s*(-?\d+)\s*$/.exec(text);
        return m ? { name: m[1], first: parseInt(m[2], 10), last: parseInt(m[3], 10) } : undefined;
    }

    function replaceAll(text, what, by) {
        return String(text).split(what).join(by);
    }

    // The copy of an item for step j of an iterator.
    function iteratedItem(item, it, j) {
        var copyItem = new XMLNode(item.name);
        for (var a in item.attributes) {
            if (hasOwn(item.attributes, a)) setOwn(copyItem.attributes, a, item.attributes[a]);
        }
        var object = item.attr('object');
        if (object !== undefined) setOwn(copyItem.attributes, 'object', replaceAll(object, '[' + it.name + ']', '[' + j + ']'));
        var def = item.attr('default');
        if (def !== undefined) {
            var values = def.split('|');
            def = def.indexOf('|') >= 0 ? (j >= 1 && j <= values.length ? values[j - 1] : '') :
                replaceAll(def, '$' + it.name, String(j));
            setOwn(copyItem.attributes, 'default', def);
        }
        return copyItem;
    }

    CM.parseConfigurationDescriptor = function (xml, node) {
        var id = node ? CM.getDescriptorID(node) : 'temp';
        if (node && hasOwn(CM.descriptorList, id)) return CM.descriptorList[id];
        if (typeof xml == 'string') xml = parseXML(xml);
        if (!(xml instanceof XMLNode)) throw new Error('parseConfigurationDescriptor: no XML descriptor');
        var descriptor = {
            name: node ? statusText(node, 'System.CommunicationName').replace(' ', '_') : '?',
            model: node ? statusText(node, 'System.Platform').replace(' ', '_') : '?',
            version: node ? statusText(node, 'System.Version') : '?',
            descriptorID: id,
            driver: node ? String(node.nodeClass) : '?',
            groups: {}
        };
        var groups = xml.descendants('GROUP');
        if (xml.name == 'GROUP') groups.unshift(xml);
        // Well-formed text that describes nothing (an error page, say) is
        // an error, so that it is never cached as the device's descriptor.
        if (!groups.length)
            throw new Error(S("parseConfigurationDescriptor: no GROUP element in <{0}>", xml.name));
        for (var g = 0; g < groups.length; g++) {
            var group = groups[g];
            if (group.element('GROUP') || isTrue(group.attr('hidden'))) continue;
            var groupID = String(group.attr('id', ''));
            var items = group.descendants('ITEM');
            var iterator = group.attr('iterator');
            if (iterator === undefined) {
                for (var i = 0; i < items.length; i++) CM.parseConfigurationItem(items[i], groupOf(descriptor, groupID));
                continue;
            }
            var it = parseIterator(iterator);
            if (!it || it.last - it.first >= CM.iteratorMax) {
                error('ConfigManager', "parseConfigurationDescriptor: group '{0}' left out, bad iterator '{1}'",
                      groupID, iterator);
                continue;
            }
            for (var j = it.first; j <= it.last; j++) {
                var target = groupOf(descriptor, replaceAll(groupID, '[' + it.name + ']', '[' + j + ']'));
                for (var k = 0; k < items.length; k++) CM.parseConfigurationItem(iteratedItem(items[k], it, j), target);
            }
        }
        if (node) CM.saveDescriptor(descriptor, id);
        return descriptor;
    };

    function bound(text) {
        text = String(text);
        return text.indexOf('$') >= 0 ? text : parseInt(text, 10);
    }

    var kRangeTypes = { Time: true, Integer: true, Float: true, String: true, Password: true, Email: true };
    var kPlainTypes = { IPv4: true, Boolean: true, Options: true };

    CM.parseConfigurationItem = function (item, group) {
        if (isTrue(item.attr('hidden'))) return;
        var name = String(item.attr('object', ''));
        var typeText = String(item.attr('type', ''));
        var type = typeText, param = '', id;
        if (typeText.indexOf(':') >= 0) {
            var parts = typeText.split(':');
            type = parts[0];
            param = parts[1];
            if (parts.length > 2 && parts[2].indexOf('$') >= 0) id = parts[2];
        }
        var d = { name: name, type: type };
        if (id !== undefined) d.id = id;
        if (hasOwn(kRangeTypes, type)) {
            var unit = item.attr('unit', '');
            if ((type == 'Time' || type == 'Integer') && unit !== '') d.unit = unit;
            var range = /^([^.]*)\.\.([^\/]*)(?:\/(.*))?$/.exec(param);
            if (range) {
                d.min = bound(range[1]);
                d.max = bound(range[2]);
                if (range[3] !== undefined) d.increment = bound(range[3]);
            } else if (param !== '') {
                d.min = 0;
                d.max = bound(param);
            }
        } else if (type == 'List') {
            d.list = param.split(',');
        } else if (!hasOwn(kPlainTypes, type)) {
            error('ConfigManager', 'parseConfigurationDescriptor: unknown type ' + type);
            setOwn(group, name, { name: name });
            return;
        }
        d.access = item.attr('access');
        d.restart = isTrue(item.attr('restart'));
        d.defaultValue = item.attr('default');
        setOwn(group, name, d);
    };

    CM.flattenDescriptor = function (descriptor) {
        var flat = {}, objects = {};
        for (var p in descriptor) {
            if (p != 'groups' && hasOwn(descriptor, p)) setOwn(flat, p, copy(descriptor[p]));
        }
        var groups = descriptor.groups || {};
        for (var g in groups) {
            if (!hasOwn(groups, g)) continue;
            for (var o in groups[g]) {
                if (!hasOwn(groups[g], o)) continue;
                var d = copy(groups[g][o]);
                d.group = g;
                setOwn(objects, o, d);
            }
        }
        flat.objects = objects;
        return flat;
    };

    // -----------------------------------------------------------------
    // Driver overrides. A driver's descriptorOverride is a list of entries
    // {name, group, ...members that replace the device's}, in display
    // order; a map from object name to entry is taken in its key order.

    function overrideEntries(list) {
        if (isArray(list)) return list;
        var out = [];
        for (var n in list) {
            if (!hasOwn(list, n) || !isObject(list[n])) continue;
            var e = copy(list[n]);
            if (e.name === undefined) e.name = n;
            out.push(e);
        }
        return out;
    }

    // Value -> label of the nodes that can serve as a power source.
    function powerSourceChoices() {
        var list = { '': '/ShutdownSettings/PowerSource/None' };
        var ids = NodeManager.getAllNodeID();
        for (var i = 0; i < ids.length; i++) {
            if (!NodeManager.hasTag(ids[i], 'System.Tag', 'SDN')) continue;
            var label = statusOf(NodeManager.getById(ids[i]), 'System.Name');
            setOwn(list, ids[i], label === undefined || label === '' ? ids[i] : label);
        }
        return list;
    }

    CM.postProcess = function (driver, descriptor) {
        var overrides = driver ? driver.descriptorOverride : undefined;
        if (!overrides || !isDescriptor(descriptor)) return descriptor;
        var objects = CM.flattenDescriptor(descriptor).objects;
        var result = {}, groups = {};
        for (var p in descriptor) {
            if (p != 'groups' && hasOwn(descriptor, p)) setOwn(result, p, descriptor[p]);
        }
        var entries = overrideEntries(overrides);
        for (var i = 0; i < entries.length; i++) {
            var entry = entries[i];
            if (!isObject(entry) || entry.name === undefined) continue;
            var known = hasOwn(objects, entry.name);
            if (!known && entry.advancedGroup === undefined) continue;
            var d = merge(known ? objects[entry.name] : {}, entry);
            var groupName = entry.group !== undefined ? entry.group : (known ? objects[entry.name].group : '');
            delete d.group;
            if (d.type == 'PowerSource') d.list = powerSourceChoices();
            if (!hasOwn(groups, groupName)) setOwn(groups, groupName, {});
            setOwn(groups[groupName], String(entry.name), d);
        }
        // An advanced switch stays only while something in its group opens
        // with it.
        for (var g in groups) {
            if (!hasOwn(groups, g)) continue;
            var group = groups[g], name;
            for (name in group) {
                if (!hasOwn(group, name) || group[name].advancedGroup === undefined) continue;
                var opened = false;
                for (var other in group) {
                    if (other !== name && hasOwn(group, other) && group[other].attached !== undefined &&
                        group[other].attached == group[name].advancedGroup) opened = true;
                }
                if (!opened) delete group[name];
            }
            var empty = true;
            for (name in group) if (hasOwn(group, name)) empty = false;
            if (empty) delete groups[g];
        }
        result.groups = groups;
        return result;
    };

    CM.getConfigDescriptor = function (config) {
        if (!isObject(config) || !hasOwn(CM.descriptorList, config.descriptorID)) return false;
        var descriptor = CM.descriptorList[config.descriptorID];
        var driver = NodeManager.driverList ? own(NodeManager.driverList, descriptor.driver) : undefined;
        if (!driver) return false;
        return CM.postProcess(driver, descriptor);
    };

    // -----------------------------------------------------------------
    // Configurations

    function validID(id) {
        return (typeof id == 'string' && id !== '') || (typeof id == 'number' && isFinite(id));
    }

    function logConfig(operation, msg) {
        log({ module: S('{0}/{1}', 'ConfigManager', operation), level: 2, log: '/Log/Config', msg: msg });
    }

    // A descriptor that travels inside a configuration is registered when
    // its identifier is new here, and leaves the configuration.
    function takeEmbeddedDescriptor(config) {
        var d = config.descriptor;
        delete config.descriptor;
        if (isDescriptor(d) && validID(config.descriptorID) && !hasOwn(CM.descriptorList, String(config.descriptorID)))
            setOwn(CM.descriptorList, String(config.descriptorID), d);
    }

    // The configuration other than those named whose file has this path:
    // two names that sanitise alike would otherwise overwrite each other.
    function fileOwner(path, except1, except2) {
        var configs = CM.configList || {};
        for (var id in configs) {
            if (hasOwn(configs, id) && id !== except1 && id !== except2 && CM.configFile(id) == path) return id;
        }
        return undefined;
    }

    // Writes a configuration with its descriptor embedded; '' or an error text.
    function writeConfig(config, except) {
        var path = CM.configFile(config.configID);
        var owner = fileOwner(path, String(config.configID), except);
        if (owner !== undefined) return S("the file belongs to configuration '{0}'", owner);
        var stored = copy(config);
        if (hasOwn(CM.descriptorList, String(config.descriptorID)))
            stored.descriptor = CM.descriptorList[String(config.descriptorID)];
        return writeStored(CM.configPath, path, stored);
    }

    CM.loadConfigs = function () {
        var list = {};
        File.createPath(CM.configPath);
        var entries = File.openDir(CM.configPath + '/*.cfg');
        entries.sort(function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
        for (var i = 0; i < entries.length; i++) {
            if (entries[i].type != 'file') continue;
            var path = CM.configPath + '/' + entries[i].name;
            try {
                var config = readLiteral(path);
                if (!isObject(config) || !validID(config.configID)) throw new Error('no configuration object');
                takeEmbeddedDescriptor(config);
                setOwn(list, String(config.configID), config);
            } catch (e) {
                error('ConfigManager', "Cannot read configuration file '{0}': {1}", path, e.message);
                logConfig('loadConfigs', S("Cannot read configuration file '{0}'", path));
            }
        }
        CM.configList = list;
        return list;
    };

    CM.getConfigs = function () {
        return CM.configList === false ? CM.loadConfigs() : CM.configList;
    };

    CM.getConfig = function (configID) {
        return own(CM.getConfigs(), configID);
    };

    CM.saveConfig = function (config) {
        if (!isObject(config) || !validID(config.configID)) {
            logConfig('saveConfig', S('Unable to save config {0} in file {1}', config && config.configID, ''));
            return false;
        }
        var configs = CM.getConfigs(), id = String(config.configID);
        config = copy(config);
        takeEmbeddedDescriptor(config);
        if (hasOwn(configs, id)) config = merge(configs[id], config);
        config.configID = id;
        setOwn(configs, id, config);
        var why = writeConfig(config);
        if (!why) return true;
        error('ConfigManager', 'saveConfig {0}: {1}', id, why);
        logConfig('saveConfig', S('Unable to save config {0} in file {1}', id, CM.configFile(id)));
        return false;
    };

    CM.addConfig = function (configID, config) {
        if (!isObject(config)) return false;
        config.configID = configID;
        return CM.saveConfig(config);
    };

    CM.renameConfig = function (oldName, newName) {
        var configs = CM.getConfigs();
        if (!hasOwn(configs, oldName) || !validID(newName)) return false;
        oldName = String(oldName);
        newName = String(newName);
        if (oldName === newName) return true;
        var renamed = copy(configs[oldName]);
        renamed.configID = newName;
        var why = writeConfig(renamed, oldName);
        if (why) {
            error('ConfigManager', 'renameConfig {0} -> {1}: {2}', oldName, newName, why);
            logConfig('saveConfig', S('Unable to save config {0} in file {1}', newName, CM.configFile(newName)));
            return false;
        }
        setOwn(configs, newName, renamed);
        delete configs[oldName];
        // Names that sanitise alike share the file just written.
        if (CM.configFile(oldName) != CM.configFile(newName)) File.remove(CM.configFile(oldName));
        return true;
    };

    CM.removeConfig = function (configID) {
        var configs = CM.getConfigs();
        if (!hasOwn(configs, configID)) return false;
        delete configs[configID];
        var path = CM.configFile(configID);
        return File.status(path) ? File.remove(path) : true;
    };

    // -----------------------------------------------------------------
    // Pushing values to devices

    // [{name, value}] from such a list or from a map of name -> value.
    function objectList(objects) {
        var out = [];
        if (isArray(objects)) {
            for (var i = 0; i < objects.length; i++) {
                if (isObject(objects[i]) && objects[i].name !== undefined) out.push(objects[i]);
            }
        } else if (isObject(objects)) {
            for (var n in objects) if (hasOwn(objects, n)) out.push({ name: n, value: objects[n] });
        }
        return out;
    }

    CM.pushConfiguration = function (nodeIDs, configID, objects) {
        if (!isArray(nodeIDs)) nodeIDs = [nodeIDs];
        var list = objectList(objects);
        for (var i = 0; i < nodeIDs.length; i++) {
            var nodeID = nodeIDs[i];
            try {
                var node = NodeManager.getById(nodeID);
                var driver = driverOf(node);
                if (!driver || typeof driver.setObject != 'function') throw new Error('no node or no setObject');
                NodeManager.addNodeTask({ node: node, actionName: 'setObject', delay: 1000, args: list });
                if (typeof driver.checkAccess == 'function')
                    NodeManager.addNodeTask({ node: node, actionName: 'checkAccess', delay: 2000 });
            } catch (e) {
                error(String(nodeID), 'Cannot apply configuration: {0}', configID);
            }
        }
    };

    // -----------------------------------------------------------------
    // Validation

    function number(v) {
        if (typeof v == 'number') return v;
        if (typeof v != 'string' || String.trim(v) === '') return NaN;
        return Number(v);
    }

    // A bound that is still a reference ("$...") is checked elsewhere.
    function within(n, d) {
        if (typeof d.min == 'number' && !isNaN(d.min) && n < d.min) return false;
        if (typeof d.max == 'number' && !isNaN(d.max) && n > d.max) return false;
        return true;
    }

    var kValidators = {
        List: function (value, d) {
            if (!isArray(d.list)) return false;
            for (var i = 0; i < d.list.length; i++) if (String(d.list[i]) === String(value)) return true;
            return false;
        },
        String: function (value, d) { return within(String(value).length, d); },
        Password: function (value, d) { return within(String(value).length, d); },
        Boolean: function (value) { return String(value) === '0' || String(value) === '1'; },
        Integer: function (value, d) { return numberValid(value, d); },
        Float: function (value, d) { return numberValid(value, d); },
        Email: function (value) {
            return /^[A-Za-z0-9_.\-]+@[A-Za-z0-9_.\-]+\.[A-Za-z]{2,4}$/.test(String(value));
        },
        IPv4: function (value) {
            var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(value));
            if (!m) return false;
            for (var i = 1; i <= 4; i++) if (parseInt(m[i], 10) > 255) return false;
            return true;
        }
    };

    function numberValid(value, d) {
        var n = number(value);
        if (!isFinite(n)) return false;
        if (typeof d.increment == 'number' && d.increment > 0) {
            var steps = n / d.increment;
            if (Math.abs(steps - Math.round(steps)) > 1e-9) return false;
        }
        return within(n, d);
    }

    CM.validateObject = function (value, description) {
        if (value === undefined || value === null || !isObject(description)) return false;
        if (description.access == 'RO') return false;
        var check = own(kValidators, description.type);
        return check ? check(value, description) : true;
    };
})();
