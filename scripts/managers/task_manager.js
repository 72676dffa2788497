// Tasks: one-shot or periodic jobs kept in task lists owned by other
// components, whose scheduler loops start the due ones in pool threads.

var TaskManager = {
    name: 'TaskManager',
    taskState: { start: 'start', run: 'run', end: 'end' },

    addTask: function (task) {
        var list = task.taskList || (task.scope && task.scope.taskList);
        var args = task.args;
        if (!(args instanceof Array)) args = [args];
        var record = {
            taskID: task.taskID,
            name: task.name,
            scope: task.scope,
            date: new Date().getTime() + (task.delay || 0),
            maxTime: task.maxTime,
            interval: task.interval,
            state: TaskManager.taskState.start,
            thread: null,
            taskList: list,
            action: task.action,
            actionName: task.actionName,
            args: args,
            checker: task.checker,
            noThread: task.noThread,
            lock: task.lock
        };
        list.push(record);
        return record;
    },

    removeTask: function (taskList, nameOrID) {
        for (var i = 0; i < taskList.length; i++) {
            var t = taskList[i];
            if (t.name === nameOrID || (t.taskID !== undefined && t.taskID === nameOrID)) {
                taskList.splice(i, 1);
                return t;
            }
        }
        return null;
    },

    // Runs one task in the calling thread (a pool worker, or the scheduler
    // for a noThread task).
    runTask: function (task) {
        if (task.state != TaskManager.taskState.start) return;
        if (task.lock && !System.lockMutex(task.lock, -1)) {
            debug('TaskManager', "Unable to run task: '{0}' on mutexed object", task.name);
            // A lock left by a dead owner is ours all the same: give it back.
            System.unlockMutex(task.lock);
            // Let go of the worker so that the next pass tries again.
            task.thread = null;
            return;
        }
        try {
            task.state = TaskManager.taskState.run;
            if (!task.noThread) {
                while (!task.thread) System.sleep(10);
                debug('TaskManager', "Run task: '{0}' on thread[{1}] / #{2}", task.name, task.thread.id,
                      task.thread.threadID);
            }
            task.startDate = new Date().getTime();
            if (task.interval) {
                task.lastExecution = task.startDate;
                task.date = task.startDate + task.interval;
            }
            try {
                var fn = task.action || task.scope[task.actionName];
                fn.apply(task.scope, task.args);
            } catch (e) {
                log({ module: 'TaskManager', level: 2, log: '/Log/Task/Error',
                      msg: S('Error on task: {0}', task.name), exception: e });
                if (task.taskList) task.taskList.lastError = { error: e, task: task };
            }
        } finally {
            task.thread = null;
            if (task.lock) System.unlockMutex(task.lock);
            task.state = task.interval ? TaskManager.taskState.start : TaskManager.taskState.end;
        }
    },

    // One scheduler pass over a list at time now.
    runTaskList: function (taskList, now) {
        for (var i = 0; i < taskList.length; i++) {
            var task = taskList[i];
            try {
                if (task.date > now) continue;
                if (task.state == TaskManager.taskState.start) {
                    if (task.checker && !task.checker(task)) {
                        task.date = now + 5000;
                    } else if (task.noThread) {
                        TaskManager.runTask(task);
                    } else if (!task.thread) {
                        task.thread = ThreadPool.run(TaskManager.runTask, task);
                    }
                } else if (task.maxTime && task.date + task.maxTime <= now) {
                    // Hung: due again, but the worker reference stays set until the
                    // action returns, so it is not started twice meanwhile; the
                    // state is "start" now, so this is logged once per hang.
                    task.state = TaskManager.taskState.start;
                    log({ module: 'TaskManager', level: 2, log: '/Log/Task/Error',
                          msg: S("Error on task: '{0}' exceed maxTime and has been restarted", task.name) });
                }
            } catch (e) {
                log({ module: S('{0}/{1}', 'TaskManager', 'runTaskList'), level: 2, log: '/Log/Task/Error',
                      msg: S('Error on task: {0}', task.name), exception: e });
                taskList.lastError = { error: e, task: task };
            }
        }
        for (var k = taskList.length - 1; k >= 0; k--)
            if (taskList[k].state == TaskManager.taskState.end) taskList.splice(k, 1);
    }
};
