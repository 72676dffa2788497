// USB devices: loads the USB module once. Without it USB is false and the
// callers skip USB scanning.
var usbModuleFile = 'bin/musb' + (System.dll || '.so');
if (typeof USB == 'undefined') {
    try {
        if (!System.loadModule(usbModuleFile)) USB = false;
    } catch (e) {
        USB = false;
    }
}

// Driver installation is a Windows matter; here the generic USB access of
// the operating system needs none.
if (USB) {
    USB.setusb = function (install, infFile) {};
    USB.install = function () {};
    USB.uninstall = function () {};
}

// USB for a command that cannot do without it: a clear error when the
// module is absent, where USB.install() would only find `false`.
function requireUSB() {
    if (!USB) throw new Error(S("USB access is not available: module '{0}' could not be loaded", usbModuleFile));
    return USB;
}
