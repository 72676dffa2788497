// USB devices: loads the USB module once. Without it USB is false and the
// callers skip USB scanning.
if (typeof USB == 'undefined') {
    try {
        if (!System.loadModule('bin/musb' + (System.dll || '.so'))) USB = false;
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
