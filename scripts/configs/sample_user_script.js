// A sample user script. Copy it under another name in this folder, set
// `enabled: true` and restart the agent. A script sees only UserFunctions,
// UserData and the language's own objects.
//
//   name      name of its tasks
//   enabled   nothing runs unless true
//   onEvent   call `action` with each event of level 1 or more
//   delay     ms before the first periodic run
//   interval  ms between periodic runs (0: none)
//   onStart   called once at load; onStop when the agent stops
UserScript = {
    name: 'SampleUserScript',
    enabled: false,
    onEvent: true,
    delay: 0,
    interval: 0,

    onStart: function () {
        UserFunctions.print('Sample user script started');
    },

    // `event`: {date, nodeID, object, value, type, level, categories}, or
    // nothing for a periodic run.
    action: function (event) {
        if (!event) return;
        UserFunctions.fileAppend('./sample_user_script.log', UserFunctions.stringFormat('{0} {1} {2}={3} level {4}\n',
            new Date(event.date).toISOString(), event.nodeID, event.object, event.value, event.level));
    },

    onStop: function () {
        UserFunctions.print('Sample user script stopped');
    }
};
