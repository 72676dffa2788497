// Serial: serial ports from the native module, loaded once.
if (typeof Serial == 'undefined') {
    if (!System.loadModule('bin/mserial' + (System.dll || '.so')))
        throw new Error('Unable to load the serial module');
}
