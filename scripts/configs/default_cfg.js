// Defaults of the main configuration (configs/config.js). Read by the strict
// literal reader, never run: constant arithmetic and Date.dayTime are all
// the computing it allows.
defCfg = {
    'httpServers': {
        'http': { 'port': 4679 },
        // keyPassword: pass phrase of the HTTPS private key (bin/key.pem).
        'https': { 'port': 4680, 'keyPassword': "tavrel" }
    },
    'snmp': {
        // Community tried by discovery when none is configured.
        'defaultCommunityName': "public",
        'requestPort': 161,
        // UDP port where traps are received (0: none); a trap from a UPS
        // polls its status at once.
        'trapPort': 162,
        'timeout': 10000,
        // ms between polls of a UPS agent's output source, battery status
        // and alarms (0: none), beside the full poll at the polling rate.
        'statusPollingRate': 2000,
        'discoveryV1': true,
        'discoveryV3': false
    },
    'telmo': { 'enabled': true, 'shutdown': true },
    // Network cards: ways of talking to them, and the seconds without an
    // accepted alarm after which a card's subscription is made again.
    'xmlVARN': { 'tcpMode': true, 'udpMode': true, 'discovery': true, 'alarmTimeout': 90 },
    // The UDP services: the address they bind, their ports, the port of the
    // peers' TFTP servers, the address a broadcast goes to, and whether the
    // agent announces itself at start.
    'udpServices': {
        'bindAddress': "*",
        'notifyPort': 4679,
        'alarmPort': 4680,
        'tftpPort': 69,
        'telmoPort': 200,
        'broadcastAddress': "255.255.255.255",
        // Off by default: nothing is broadcast unless asked for.
        'announce': false
    },
    // The agent as a network power source: the alarm relay's port and the
    // address it binds, the most clients and handshakes open at once, the
    // key of every signature (empty: the "admin" password, and then no
    // settings or upgrades are taken from other agents), and the keep-alive
    // task's first run and period in ms.
    'xmlProxy': {
        'port': 5001,
        'bindAddress': "*",
        'maxConnection': 250,
        'authentication': "hmac-sha-1",
        'tcpMode': true,
        'udpMode': true,
        'key': "",
        'keepAliveDelay': 10000,
        'keepAliveInterval': 30000
    },
    // Mail actions: the server's port and the transport, "tcp" (moves to
    // TLS before a login when the server offers STARTTLS), "starttls" (TLS
    // required) or "ssl" (TLS from the first byte, usually port 465).
    'smtp': { 'port': 25, 'mode': "tcp" },
    'nut': { 'discovery': true },
    'acquisition': {
        'initDispatch': 100,            // ms per node spreading the start of acquisition
        'pollingRate': 60000,           // ms, base period of data steps
        'comLostTimeOut': 120,          // s of failing steps before communication is lost
        'eventListWindow': 30000,       // ms an entry stays in the last-events list
        'purgeInterval': 30000,         // ms between purges of the last-events list
        'flushInterval': 10000,         // ms between database flushes
        'powerLinksDelay': 5000,        // ms before the first power-link computation
        'powerLinksInterval': 20000,    // ms between power-link computations
        'schedulerPause': 100           // ms between passes of the node scheduler
    },
    // Simulated devices: their polling period in ms; whether a simulated
    // power source may shut this computer down (else the shutdown is only
    // logged).
    'simulator': { 'pollingRate': 1000, 'allowHostShutdown': false },
    // HID UPSs (driver ups_varn): periods in ms, and the seconds of failing
    // steps before communication is lost.
    'hidUps': { 'productInfoInterval': 10000, 'summaryInterval': 6000, 'statusInterval': 1000,
                'comLostTimeOut': 60 },
    'localization': {},
    'sysInfo': { 'contact': "", 'location': "" },
    'actionList': {
        '0': {
            'active': false,
            'name': "/Config/Action/Email/DefaultActionName",
            'action': "sendEmail",
            'params': {
                'server': "smtp.example.com",
                'login': "user",
                // No password is shipped: the user enters one.
                'password': "",
                'recipients': "recipient@example.com",
                'sender': "",
                'subject': "/Config/Action/Email/DefaultSubject/SLV",
                'message': "/Config/Action/Email/DefaultMessage",
                'digest': "60000"
            },
            'criticality': "1234",
            'categories': [ "#alarmEvents" ],
            'views': [ "views" ],
            'actionID': "0"
        },
        '1': {
            'active': true,
            'name': "/Config/Action/Notification/DefaultActionName",
            'action': "sendNotification",
            'params': {},
            'criticality': "1234",
            'categories': [ "#alarmEvents", "#shutdownEvents" ],
            'views': [ "views" ],
            'actionID': "1"
        }
    },
    'shutdownSettings': {
        'powerSource': "",
        'loadSegment': 1,
        'shutdownDuration': 120,
        'shutdownTimer': -1,
        'shutoffControl': 1,
        'shutdownType': "hibernate",
        'shutdownScript': "",
        'shutdownCriteria': [ "#ShutdownReached" ]
    },
    'shutdownPeriods': {
        'checkDelay': 2000,             // ms from starting the check to its first run
        'checkInterval': 5000,          // ms between checks of the power source
        'startDelay': 10000,            // ms from start to applying the shutdown settings
        'handOverDelay': 15000,         // ms from start to applying the installer's hand-over file
        'launchDelay': 5000,            // ms from the switch-off order to the host shutdown
        'resetDelay': 60000,            // ms from the launch to re-reading the power source
        'resumeGap': 30,                // s without a check after a launch that mean the computer slept
        'publishSteps': [ 10, 30, 60 ]  // s between countdown publications: up to 60 s left, up to 180 s, above
    },
    'autoUpdate': {
        'checkInterval': 7 * Date.dayTime,
        'lastUpdate': 0,
        'nextCheckUpdate': 0,
        'updateLocation': { 'host': "update.brantic.example", 'port': 80, 'path': "upgrade", 'file': "upgrade_info" },
        'notifyUpdate': false
    },
    'logExportLimit': 20000,
    'logManager': {
        'purge': {
            'alarms':   { 'maxTime': 28 * Date.dayTime, 'maxCount': 50000 },
            'measures': { 'maxTime': 7 * Date.dayTime,  'maxCount': 200000 },
            'stats':    { 'maxTime': 28 * Date.dayTime, 'maxCount': 20000 },
            'system':   { 'maxTime': 28 * Date.dayTime, 'maxCount': 50000 },
            'default':  { 'maxTime': 28 * Date.dayTime, 'maxCount': 50000 }
        },
        'stats': { 'nodeStats': 10 }
    },
    'scan': {
        'range': {},
        'address': { 'ip': "", 'password': "" },
        'firstScan': true,
        'autoScan': false,
        // Broadcast discovery at a first start (or every start with
        // autoScan): off unless asked for; serial and USB scans still run.
        'broadcastAtStart': false,
        'udpScan': true,
        'serialScan': true,
        'usbScan': true,
        'telmoScan': true,
        'serialRange': "1-8",
        // Serial ports scanned after those of serialRange (paths).
        'serialPorts': [],
        // Classes a scan may create; "*" for every one.
        'nodeClasses': [ "nmc", "nmc_mini", "gateway", "vps", "slx", "rfc1628", "meta" ]
    },
    // UPSs speaking the local UPS protocol over serial or USB.
    'ostra': {
        // The four bytes the UPS wants before a control command, as eight hex digits.
        'authorisation': "5A4B53A5",
        // ms between reads of the short status block while a node is managed (0: none).
        'fastStatusPeriod': 1000
    },
    'systray': { 'soundAlarm': false, 'notificationIcon': true, 'notificationBox': true },
    'modules': {
        'ViewManagement': { 'enabled': false, 'option': false, 'admin': "create,remove", 'user': "create" },
        'NodeList':       { 'enabled': false, 'option': false },
        'LogManagement':  { 'enabled': true,  'option': false, 'admin': "show,acknowledge,export,purge", 'user': "show,export" },
        'Management':     { 'enabled': false, 'option': false, 'admin': "show,edit", 'user': "show" },
        'ActionSettings': { 'enabled': true,  'option': false, 'admin': "show,create,test", 'user': "show" },
        'Discovery':      { 'enabled': true,  'option': false, 'admin': "show,create,run,edit,remove", 'user': "show,run" },
        'UserList':       { 'enabled': true,  'option': false, 'admin': "show,create", 'user': "" },
        'Shutdown':       { 'enabled': true,  'option': false, 'admin': "show,edit,test", 'user': "show" },
        'Virtualization': { 'enabled': false, 'option': false, 'admin': "show,edit,test", 'user': "show" },
        'MetaDriver':     { 'enabled': false, 'option': false, 'admin': "show,edit", 'user': "" },
        'Redundancy':     { 'enabled': false, 'option': true,  'admin': "show,edit", 'user': "show" },
        'SystemSettings': { 'enabled': true,  'option': false, 'admin': "show,edit,update", 'user': "show" },
        'SystemLogs':     { 'enabled': true,  'option': false, 'admin': "show,edit,export,purge", 'user': "show,export" },
        'Maps':           { 'enabled': false, 'option': false, 'admin': "show,edit", 'user': "show" },
        'PoweredApp':     { 'enabled': false, 'option': false, 'admin': "", 'user': "" },
        'XMLProxy':       { 'enabled': false, 'option': true,  'admin': "show", 'user': "show" }
    },
    // Keys that were built into the program, with the same values.
    'security': {
        // Key of the stored password form: passwords stored under another
        // key cannot be read back.
        'passwordKey': "kS7n!q\xE9",
        // Eight-digit code of the hidden developer option.
        'developerAccessCode': "47203918",
        // Initial password of the default user "admin"; the web interface
        // warns while it is still in use.
        'defaultAdminPassword': "kamet"
    },
    // The waiting web operations: how long the long poll of the last events
    // and the tray's notification poll wait for news (ms), the pause
    // between two looks, and how many polls one client address may have
    // waiting at once (each holds a thread).
    'webServices': {
        'lastEventsWait': 20000,
        'notificationWait': 30000,
        'notificationFirstWait': 1000,
        'pollStep': 500,
        'pollsPerPeer': 8
    },
    // Web sessions: seconds without a request after which the agent closes
    // a session (also the lifetime of the browser's cookie).
    'userSessions': { 'maxAge': 900 },
    // Service control on Linux: where the unit file goes, which systemctl
    // is called and where a daemon writes its pid file; and the time in ms
    // the agent's stop may take before the process ends anyway.
    'serviceControl': {
        'unitFolder': "/etc/systemd/system",
        'systemctl': "/bin/systemctl",
        'pidFolder': "/var/run",
        'stopTimeout': 30000
    }
};
