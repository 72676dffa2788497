/*
 * Keeps a start-up script as one raw string literal: it adds Error.prototype.toSource when absent,
 * defines load and include, then includes scripts/autorun.js through the archive.
 */
#include "host/bootstrap.h"

namespace kst {

// load sets mode to 'DISK' when none is given and opens argv[0] as System.package on first use. It
// takes the archive entry when mode is 'AFS' or File.status reports the file missing, and
// otherwise reads from disk. It throws on undefined or empty content. If autorun fails, the
// console opens, the error's source form is printed, and getchar waits when
// System.getSysName('Windows') is true.
const char kBootstrapScript[] = R"JS(
var global = this;

// The source form of an error: text that reads back as the same error.
if (!Error.prototype.toSource) {
    Object.defineProperty(Error.prototype, 'toSource', {
        configurable: true, writable: true, enumerable: false,
        value: function () {
            return '(new ' + this.name + '(' + JSON.stringify(String(this.message)) + ', ' +
                JSON.stringify(String(this.fileName || '')) + ', ' + (this.lineNumber || 0) + '))';
        }
    });
}

function load(fileName, mode) {
    var result = {};
    if (mode === undefined || mode === null || mode === '') mode = 'DISK';
    if (!System.package) {
        System.package = new File(argv[0], 'rb');
        System.package.initAFS();
    }
    if (mode == 'AFS' || File.status(fileName) === false) {
        var afs = System.package.afs;
        if (afs && afs.fsd[fileName]) {
            result.content = System.package.extract(fileName);
            result.time = afs.fsd[fileName].time;
        }
    }
    if (result.content === undefined) {
        var f = new File(fileName, 'rb');
        result.content = f.read();
        result.time = f.time;
        f.close();
    }
    if (result.content === undefined) throw new Error("Unable to load '" + fileName + "'");
    if (result.content === '') throw new Error("Empty file '" + fileName + "'");
    return result;
}

function include(fileName, mode) {
    if (!Object.prototype.hasOwnProperty.call(include.list, fileName)) {
        // Marked first: a file that fails or includes itself is not taken again.
        include.list[fileName] = true;
        System.evaluate(fileName, load(fileName, mode).content);
    }
}

include.list = {};

try {
    include('scripts/autorun.js', 'AFS');
} catch (e) {
    System.openConsole();
    System.print(e !== null && e !== undefined && typeof e.toSource == 'function' ? e.toSource() : String(e));
    if (System.getSysName('Windows')) System.getchar();
}
)JS";

} // namespace kst
