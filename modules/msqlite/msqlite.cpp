// The SQLite class: one database connection per object.
//
// Text crosses this interface as byte strings (one character per byte): SQL
// text and bound values are taken in their 8-bit form and column values come
// back byte for byte, so UTF-8 text and binary text round-trip unchanged.
// Column values come back as text; SQL NULL comes back as null.
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "module_glue.h"

namespace kstmod {

const kst_host_api *api = nullptr;

namespace {

struct Database {
    std::mutex use;          // one query at a time on the connection
    sqlite3 *db = nullptr;   // null once closed
};

// A value to bind: absent means SQL NULL.
struct Bound {
    enum Kind { Null, Text, Integer } kind = Null;
    std::string text;
    long long integer = 0;
};

struct Cell {
    bool null = true;
    std::string text;
};

struct Outcome {
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
    std::string error;        // empty on success
};

Database *record(duk_context *cx, kst_value self) {
    auto *d = static_cast<Database *>(api->JS_GetPrivate(cx, self));
    if (!d) api->JS_ReportError(cx, "SQLite: not a database object");
    return d;
}

std::string bytesOf(duk_context *cx, kst_value v) {
    const char *p = api->valueToBytes(cx, v);
    return std::string(p ? p : "", p ? api->valueToLength(cx, v) : 0);
}

// Runs every statement of sql; keeps the rows of the last one. Called outside
// the request: touches only native memory.
void runStatements(sqlite3 *db, const std::string &sql, const std::vector<Bound> &values,
                   Outcome &out) {
    const bool ownsTransaction = sqlite3_get_autocommit(db) != 0;
    const char *next = sql.c_str();
    const char *end = next + sql.size();
    size_t used = 0;
    while (next < end && out.error.empty()) {
        sqlite3_stmt *stmt = nullptr;
        const char *tail = nullptr;
        if (sqlite3_prepare_v2(db, next, int(end - next), &stmt, &tail) != SQLITE_OK) {
            out.error = sqlite3_errmsg(db);
            break;
        }
        next = tail;
        if (!stmt) continue;  // only blanks or a comment were left
        out.columns.clear();
        out.rows.clear();
        const int params = sqlite3_bind_parameter_count(stmt);
        for (int i = 1; i <= params && out.error.empty(); ++i) {
            if (used >= values.size()) {
                out.error = "not enough values for the statement's parameters";
                break;
            }
            const Bound &b = values[used++];
            int rc = SQLITE_OK;
            if (b.kind == Bound::Text)
                rc = sqlite3_bind_text(stmt, i, b.text.data(), int(b.text.size()), SQLITE_TRANSIENT);
            else if (b.kind == Bound::Integer)
                rc = sqlite3_bind_int64(stmt, i, b.integer);
            else
                rc = sqlite3_bind_null(stmt, i);
            if (rc != SQLITE_OK) out.error = sqlite3_errmsg(db);
        }
        const int ncol = sqlite3_column_count(stmt);
        for (int c = 0; c < ncol && out.error.empty(); ++c) {
            const char *name = sqlite3_column_name(stmt, c);
            out.columns.push_back(name ? name : "");
        }
        while (out.error.empty()) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                out.error = sqlite3_errmsg(db);
                break;
            }
            std::vector<Cell> row(ncol);
            for (int c = 0; c < ncol; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
                const unsigned char *t = sqlite3_column_text(stmt, c);
                row[c].null = false;
                row[c].text.assign(reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(stmt, c)));
            }
            out.rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
    }
    if (out.error.empty() && used != values.size())
        out.error = "more values than the statements' parameters";
    // A text that opened a transaction and failed half-way must not leave it
    // open: every later write would join it and be lost at close.
    if (!out.error.empty() && ownsTransaction && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

int sqliteConstruct(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *) {
    requireArgs(api, cx, argc, 1, "new SQLite(<path>)");
    std::string path = api->valueToChars(cx, argv[0]);
    sqlite3 *db = nullptr;
    int rc;
    std::string error;
    {
        KstOutsideRequest out(api, cx);
        rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
        if (rc != SQLITE_OK) {
            error = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close_v2(db);
            db = nullptr;
        } else {
            // Another process (or connection) holding a write lock is waited for.
            sqlite3_busy_timeout(db, 5000);
        }
    }
    if (!db) api->JS_ReportError(cx, "Unable to open database '%s': %s", path.c_str(), error.c_str());
    auto *d = new Database;
    d->db = db;
    api->JS_SetPrivate(cx, self, d);
    return 1;
}

int sqliteQuery(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "SQLite.query(<sql>[, <values>])");
    Database *d = record(cx, self);
    std::string sql = bytesOf(cx, argv[0]);
    std::vector<Bound> values;
    if (argc >= 2 && argv[1] != KST_VOID && argv[1] != KST_NULL) {
        unsigned n = 0;
        if (!api->JS_GetArrayLength(cx, argv[1], &n))
            api->JS_ReportError(cx, "SQLite.query: the values must be an array");
        values.resize(n);
        for (unsigned i = 0; i < n; ++i) {
            kst_value v = api->JS_GetElement(cx, argv[1], int(i));
            Bound &b = values[i];
            if (v == KST_VOID || v == KST_NULL) {
                b.kind = Bound::Null;
            } else if (v == KST_TRUE || v == KST_FALSE) {
                b.kind = Bound::Integer;
                b.integer = v == KST_TRUE ? 1 : 0;
            } else {
                b.kind = Bound::Text;
                b.text = bytesOf(cx, v);
            }
        }
    }

    Outcome out;
    {
        KstOutsideRequest outside(api, cx);
        std::lock_guard<std::mutex> lock(d->use);
        if (!d->db)
            out.error = "the database is closed";
        else
            runStatements(d->db, sql, values, out);
    }
    if (!out.error.empty()) api->JS_ReportError(cx, "SQL error: %s", out.error.c_str());

    kst_value rows = api->JS_NewArrayObject(cx, 0, nullptr);
    for (size_t r = 0; r < out.rows.size(); ++r) {
        kst_value row = api->newObject(cx, KST_VOID);
        for (size_t c = 0; c < out.columns.size(); ++c) {
            const Cell &cell = out.rows[r][c];
            kst_value v = cell.null ? KST_NULL : api->newStringN(cx, cell.text.data(), cell.text.size());
            api->JS_DefineProperty(cx, row, out.columns[c].c_str(), v, nullptr, nullptr, KST_PROP_ENUMERATE);
        }
        api->JS_SetElement(cx, rows, int(r), row);
    }
    *rval = rows;
    return 1;
}

int sqliteClose(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    Database *d = record(cx, self);
    {
        KstOutsideRequest outside(api, cx);
        std::lock_guard<std::mutex> lock(d->use);
        if (d->db) sqlite3_close_v2(d->db);
        d->db = nullptr;
    }
    *rval = KST_TRUE;
    return 1;
}

// Runs on the admin context: no query can be running on an unreachable
// object, so the connection is closed without leaving the request.
void sqliteFinalize(duk_context *cx, kst_value obj) {
    auto *d = static_cast<Database *>(api->JS_GetPrivate(cx, obj));
    if (!d) return;
    if (d->db) sqlite3_close_v2(d->db);
    delete d;
    api->JS_SetPrivate(cx, obj, nullptr);
}

const kst_property_spec noProperties[] = {{nullptr, 0, 0}};
const kst_function_spec noFunctions[] = {{nullptr, nullptr, 0}};

const kst_function_spec sqliteFunctions[] = {
    {"query", sqliteQuery, 2},
    {"close", sqliteClose, 0},
    {nullptr, nullptr, 0},
};

// Defines the class on the global object.
void init(duk_context *cx) {
    api->initClass(cx, "SQLite", sqliteConstruct, 1, noProperties, sqliteFunctions, noProperties, noFunctions,
                   sqliteFinalize);
}

}  // namespace

}  // namespace kstmod

extern "C" __attribute__((visibility("default"))) void initModule(duk_context *cx, const kst_host_api *table) {
    kstmod::api = table;
    kstmod::init(cx);
}
