// Socket: TCP, UDP and TLS sockets from the native module. Loaded once; the
// installer may already have loaded it from a temporary folder.
if (typeof Socket == 'undefined') {
    if (!System.loadModule('bin/msocket' + (System.dll || '.so')))
        throw new Error('Unable to load the socket module');
}
if (Socket.hostName === undefined)
    Socket.hostName = Socket.getHostName();
