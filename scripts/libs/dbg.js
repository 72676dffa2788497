// Development aid, loaded by hand: watch assignments to a property.
var dbg = {
    // The stack text without this function's frame and the `depth` (given
    // as -n) innermost frames of its caller.
    getCallStack: function (depth) {
        var lines = String(new Error().stack).split('\n');
        return lines.slice(2 + (depth < 0 ? -depth : 0)).join('\n');
    },

    // Every assignment to object[property] is traced with the old and the
    // new value and where it came from, then let through.
    watch: function (object, property) {
        var value = object[property];
        Object.defineProperty(object, property, {
            get: function () { return value; },
            set: function (v) {
                trace('WATCH', "{0}: '{1}' -> '{2}' from:\n{3}", property, value, v, dbg.getCallStack(-1));
                value = v;
            },
            enumerable: true, configurable: true
        });
    },

    unwatch: function (object, property) {
        var d = Object.getOwnPropertyDescriptor(object, property);
        if (!d || !d.get) return;
        var value = object[property];
        Object.defineProperty(object, property, { value: value, writable: true, enumerable: true, configurable: true });
    }
};
