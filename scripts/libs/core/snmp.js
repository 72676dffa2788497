// SNMP manager sessions: loads the Snmp module once and adds getOIDValue.
if (typeof Snmp == 'undefined') {
    if (!System.loadModule('bin/msnmp' + (System.dll || '.so')))
        throw new Error('Unable to load the SNMP module');
}

// The value of one object, or undefined when the request fails (the failure
// is traced, never thrown).
Snmp.prototype.getOIDValue = function (oid) {
    try {
        return this.getOID(oid).value;
    } catch (e) {
        if (typeof debug == 'function')
            debug('Snmp', "ERROR: [{0}] getOIDValue({1}) -> '{2}'\nStack:\n{3}", this.ipAddress, oid,
                  e && e.message !== undefined ? e.message : String(e), e && e.stack);
        return undefined;
    }
};
