// Command-line dispatcher. For now it runs one script file: -run <file>.
(function () {
    for (var i = 1; i < argv.length; i++) {
        if (argv[i] == '-run' && i + 1 < argv.length) {
            include(argv[i + 1]);
            return;
        }
    }
    System.print('kestun: no command to run (use -run <script file>)');
})();
