// The thread pool: up to 1000 reusable script threads. A job (a function and
// one argument) goes to the lowest idle slot; a slot's native thread ends
// after a minute without work and is started again with the next job.

function Thread(id) {
    this.id = id;
    this.threadID = -1;
    this.job = null;
}

// The slot's loop, run by its native thread.
Thread.prototype.run = function () {
    var idle = 0;
    for (;;) {
        var job = this.job;
        if (job) {
            try {
                job.fct.call(this, job.arg);
            } catch (e) {
                error('Thread run', 'exception: {0}\nthread: {1}', dump(e), dump(this, 2));
            }
            this.job = null;
            idle = 0;
            continue;
        }
        System.sleep(10);
        if (++idle < ThreadPool.idlePasses) continue;
        // Give up the thread under the pool lock, so that a job handed over
        // at this very moment is either seen here or given to a new thread.
        if (ThreadPool.takeLock()) {
            var handed = this.job !== null;
            if (!handed) this.threadID = -1;
            System.unlockMutex(ThreadPool.lock);
            if (!handed) return;
        }
        idle = 0;
    }
};

var ThreadPool = {
    pool: [],
    maxThread: 1000,
    // 10 ms passes: 6000 make the minute after which an idle thread ends.
    idlePasses: 6000,
    lock: System.createMutex(),

    // Takes the pool lock, waiting without limit. A lock whose owner thread
    // ended without giving it back comes to us with a failed result: as the
    // task locks do, it is given back, then taken again, so a dead thread
    // never holds up the pool.
    takeLock: function () {
        if (System.lockMutex(ThreadPool.lock, -1)) return true;
        System.unlockMutex(ThreadPool.lock);
        return System.lockMutex(ThreadPool.lock, -1) == 1;
    },

    run: function (fct, arg) {
        if (!ThreadPool.takeLock()) {
            error('ThreadPool', 'Unable to get mutex #{0}', ThreadPool.lock);
            return null;
        }
        try {
            for (var i = 0; i < ThreadPool.maxThread; i++) {
                var thread = ThreadPool.pool[i];
                if (!thread) thread = ThreadPool.pool[i] = new Thread(i);
                if (thread.threadID == -1)
                    thread.threadID = System.createThread(S('ThreadPool.pool[{0}].run();', i));
                if (thread.threadID != -1 && !thread.job) {
                    thread.job = { fct: fct, arg: arg };
                    return thread;
                }
            }
            error('ThreadPool', 'Max thread count of {0} is reached', ThreadPool.maxThread);
            return null;
        } finally {
            System.unlockMutex(ThreadPool.lock);
        }
    }
};
