// Tracing: the one trace line format, console output in debug mode, the
// trace file with its size rotation, per-module verbose levels and hooks,
// and the bridge from application errors to the event log (log).
// Included by utils.js after the formatting helpers it uses.

// Global state shared by every script thread. Declared without initialiser
// so a value set before this file is included survives.

var debugMode;
if (debugMode === undefined) debugMode = false;
var debugVerbose;
if (!debugVerbose) debugVerbose = {};
var debugMaxKBytes;
if (debugMaxKBytes === undefined) debugMaxKBytes = 1024;
var debugBaseFileName;
if (!debugBaseFileName) debugBaseFileName = 'run_{0}.log';
var debugHooks;
if (!debugHooks) debugHooks = {};
var traceFile;
if (traceFile === undefined) traceFile = null;

// One lock for the trace file: rotation and appends of several threads
// never truncate or interleave each other.
var traceMutex;
if (traceMutex === undefined) traceMutex = System.createMutex();

function traceStamp(date) {
    return date.getFullYear() + pad2(date.getMonth() + 1) + pad2(date.getDate()) + '_' +
        pad2(date.getHours()) + pad2(date.getMinutes()) + pad2(date.getSeconds());
}

function traceLine(module, text) {
    return new Date().format() + ' | ' + String.rightPad(module, 16) + ' | ' + text;
}

// Lines holding characters above 255 would lose them in a byte file: such
// a line is written as UTF-8.
function traceBytes(line) {
    if (!/[^\x00-\xff]/.test(line)) return line;
    try { return unescape(encodeURIComponent(line)); } catch (e) { return line; }
}

function withTraceLock(fn) {
    System.lockMutex(traceMutex);
    try { return fn(); } finally { System.unlockMutex(traceMutex); }
}

function openTrace(fileName) {
    withTraceLock(function () {
        var name = S(fileName, traceStamp(new Date()));
        traceFile = name;
        try {
            var f = new File(name, 'wb');
            f.close();
        } catch (e) {}
    });
}

// A new file for rotation never truncates an existing one, even when two
// rotations fall in the same second: the stamp takes a counter instead.
function rotateTrace() {
    var stamp = traceStamp(new Date());
    var name = S(debugBaseFileName, stamp);
    if (name != S(debugBaseFileName, stamp + '_2')) {
        for (var k = 2; File.status(name) !== false && k < 1000; k++) name = S(debugBaseFileName, stamp + '_' + k);
    }
    traceFile = name;
    var f = new File(name, 'ab');
    f.close();
}

function trace(module, msg) {
    if (!debugMode && !traceFile) return;
    var line = traceLine(module, S.apply(null, Array.prototype.slice.call(arguments, 1)));
    if (debugMode) System.print(line);
    if (!traceFile) return;
    try {
        withTraceLock(function () {
            if (!traceFile) return;
            if (debugMaxKBytes) {
                var st = File.status(traceFile);
                if (st && st.size > debugMaxKBytes * 1024) rotateTrace();
            }
            var f = new File(traceFile, 'ab');
            f.write(traceBytes(line) + '\n');
            f.close();
        });
    } catch (e) {
        // Tracing never reports its own failures.
    }
}

function debug(module, msg) {
    if (debugMode && debugVerbose && debugVerbose[module] > 0) trace.apply(null, arguments);
    if (hasOwn(debugHooks, module) && typeof debugHooks[module] == 'function')
        debugHooks[module](module, S.apply(null, Array.prototype.slice.call(arguments, 1)));
}

function error(module, msg) {
    if (!debugMode) return;
    var args = Array.prototype.slice.call(arguments);
    args[1] = '!!!!  ERROR : ' + msg;
    trace.apply(null, args);
}

function setDebugHook(modules, hook) {
    if (!isArray(modules)) modules = [modules];
    for (var i = 0; i < modules.length; i++) {
        var m = modules[i];
        if (hasOwn(debugHooks, m) && typeof debugHooks[m] == 'function') debugHooks[m](m, '');
        if (hook) debugHooks[m] = hook;
        else delete debugHooks[m];
    }
}

// A stack line longer than 100 characters keeps its head and its last
// "file:line" part.
function shortenStack(stack) {
    var lines = String(stack).split('\n');
    for (var i = 0; i < lines.length; i++) {
        var l = lines[i];
        if (l.length > 100) {
            var at = l.lastIndexOf(')@');
            lines[i] = l.substr(0, 20) + '[....]' + (at >= 0 ? l.substr(at) : l.substr(l.length - 60));
        }
    }
    return lines.join('\n');
}

function errorRecord(e) {
    if (!(e instanceof Error)) return e;
    return { name: e.name, message: e.message, fileName: e.fileName, lineNumber: e.lineNumber,
             stack: e.stack };
}

function log(config) {
    var module = config.module, level = config.level;
    var msg = config.msg === undefined ? '' : String(config.msg);
    if (config.exception !== undefined) msg += '\nException: ' + dump(config.exception);
    if (debugMode && (level == 2 || (level == 1 && debugVerbose && debugVerbose[module])))
        trace(module, '{0}', msg);
    // The event log exists once the log manager is loaded.
    if (typeof LogManager == 'undefined' || !LogManager || typeof LogManager.insertLog != 'function') return;
    var record = { log: config.log, msg: config.msg };
    var ex = config.exception;
    if (ex !== undefined && ex !== null) {
        if (typeof ex == 'object' && ex.stack) {
            try { ex.stack = shortenStack(ex.stack); } catch (e) {}
        }
        var r = errorRecord(ex);
        if (r && r.stack) r.stack = shortenStack(r.stack);
        record.exception = (JSON.encode || JSON.stringify)(r);
    }
    var now = new Date().getTime();
    var id = LogManager.insertLog(now, module, 4, level, record);
    if (typeof NodeManager != 'undefined' && NodeManager && isArray(NodeManager.eventList))
        NodeManager.eventList.push({ date: now, type: 4, id: id, level: level });
}

var profileTable;
if (!profileTable) profileTable = {};

function profile(operation) {
    if (!hasOwn(profileTable, operation)) {
        profileTable[operation] = new Date().getTime();
        return '?';
    }
    var elapsed = new Date().getTime() - profileTable[operation];
    delete profileTable[operation];
    debug('Profile', "Profile operation '{0}' -> {1} ms", operation, elapsed);
    return elapsed;
}

// The stack frames of the caller, innermost first, one per line; `skip`
// frames above the caller are left out too.
function stackFrames(skip) {
    var lines = String(new Error().stack).split('\n');
    // The header line and this function's own frame.
    return lines.slice(2 + (skip || 0));
}

function getCallStack() {
    return stackFrames(1).join('\n');
}
