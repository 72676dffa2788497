// The USB class: device enumeration, control transfers and interrupt reads
// through libusb-1.0.
//
// Devices are named as the scripts see them: dirName is the bus number and
// fileName the device address, both as three digits (the names of the
// device's node under /dev/bus/usb). Open handles live in the USB object,
// keyed by those names, so scripts never hold native pointers.
#include <libusb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module_glue.h"

namespace kstmod {

// Set by initModule before init runs. Every handler in the file reaches the host only through this
// table.
const kst_host_api *api = nullptr;

namespace {
// Stays null when libusb_init fails. Enumerate and open then treat the device list as empty (n =
// 0) instead of calling libusb.
libusb_context *usb = nullptr;
std::once_flag initialised;

void initLibrary() {
    if (libusb_init(&usb) != LIBUSB_SUCCESS) usb = nullptr;
}

// An open device. Destroyed when the last user lets go, so a close() from
// another thread never frees a handle that a transfer is still using.
struct OpenDevice {
    libusb_device_handle *handle = nullptr;
    // Holds the interfaces that were claimed successfully, in ascending order because usbOpen
    // claims them from 0 upward. The destructor releases exactly these before it closes the
    // handle.
    std::vector<int> claimed;
    ~OpenDevice() {
        for (int i : claimed) libusb_release_interface(handle, i);  // gives it back to its kernel driver
        libusb_close(handle);
    }
};

// Per-object state, stored as the private data of each USB object. The mutex guards only the map:
// transfers run unlocked and keep their device alive through their own shared_ptr copy.
struct Access {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<OpenDevice>> open;
};

// Plain copy of one device's descriptor data. It is gathered while outside the request and turned
// into a script object afterwards.
struct Found {
    unsigned bus = 0, address = 0;
    unsigned vendor = 0, product = 0;
    bool hid = false;
};

// Returns the object's Access, and reports a script error when the object has none, for example
// after usbFinalize has cleared it.
Access *record(duk_context *cx, kst_value self) {
    auto *a = static_cast<Access *>(api->JS_GetPrivate(cx, self));
    if (!a) api->JS_ReportError(cx, "USB: not a USB object");
    return a;
}

// Masks to 12 bits so the text always fits the buffer: bus 1 gives "001", and 4095 gives "4095".
std::string threeDigits(unsigned n) {
    char text[8];
    snprintf(text, sizeof text, "%03u", n & 0xFFFu);
    return text;
}

// Returns true when the device class is HID, or when any alternate setting of any interface has
// the HID interface class. It reads the active configuration, or configuration 0 when the active
// one cannot be read, and returns false when neither can be read.
bool isHid(libusb_device *dev, const libusb_device_descriptor &desc) {
    if (desc.bDeviceClass == LIBUSB_CLASS_HID) return true;
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS)
        return false;
    bool hid = false;
    for (int i = 0; i < config->bNumInterfaces && !hid; ++i)
        for (int a = 0; a < config->interface[i].num_altsetting && !hid; ++a)
            hid = config->interface[i].altsetting[a].bInterfaceClass == LIBUSB_CLASS_HID;
    libusb_free_config_descriptor(config);
    return hid;
}

// Parses both names as decimal and rebuilds them with threeDigits, so dirName "1" and "001" give
// the same key; "001" and "005" become "001/005". Empty names, trailing characters and values
// above 255 are reported as errors.
std::string deviceKey(duk_context *cx, kst_value device, unsigned *bus, unsigned *address) {
    std::string dir = api->getCharsProperty(cx, device, "dirName", "");
    std::string file = api->getCharsProperty(cx, device, "fileName", "");
    char *end1 = nullptr, *end2 = nullptr;
    unsigned long b = strtoul(dir.c_str(), &end1, 10), a = strtoul(file.c_str(), &end2, 10);
    if (dir.empty() || file.empty() || *end1 || *end2 || b > 255 || a > 255)
        api->JS_ReportError(cx, "USB: not a device record (dirName '%s', fileName '%s')", dir.c_str(), file.c_str());
    if (bus) *bus = unsigned(b);
    if (address) *address = unsigned(a);
    return threeDigits(unsigned(b)) + "/" + threeDigits(unsigned(a));
}

// The shared_ptr is copied under the lock, so a concurrent close that erases the map entry leaves
// this caller's device open until the caller drops its copy.
std::shared_ptr<OpenDevice> openedDevice(duk_context *cx, Access *a, kst_value device) {
    std::string key = deviceKey(cx, device, nullptr, nullptr);
    std::shared_ptr<OpenDevice> d;
    {
        std::lock_guard<std::mutex> lock(a->lock);
        auto it = a->open.find(key);
        if (it != a->open.end()) d = it->second;
    }
    if (!d) api->JS_ReportError(cx, "USB: device %s is not open", key.c_str());
    return d;
}

// Each USB object gets its own Access, so devices opened through one object are not found through
// another.
int usbConstruct(duk_context *cx, kst_value self, int, kst_value *, kst_value *) {
    api->JS_SetPrivate(cx, self, new Access);
    return 1;
}

int usbEnumerate(duk_context *cx, kst_value self, int, kst_value *, kst_value *rval) {
    // Called only for its check of the object's private data; the Access itself is not needed
    // here.
    record(cx, self);
    std::vector<Found> found;
    {
        // Device data is copied into Found records inside this scope and becomes script objects
        // only after the scope ends, so no api call runs while outside the request.
        KstOutsideRequest outside(api, cx);
        libusb_device **list = nullptr;
        // A negative count from libusb means an error. The loop then runs zero times and nothing
        // is freed.
        ssize_t n = usb ? libusb_get_device_list(usb, &list) : 0;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS) continue;
            Found f;
            f.bus = libusb_get_bus_number(list[i]);
            f.address = libusb_get_device_address(list[i]);
            f.vendor = desc.idVendor;
            f.product = desc.idProduct;
            f.hid = isHid(list[i], desc);
            found.push_back(f);
        }
        if (n > 0) libusb_free_device_list(list, 1);
    }
    kst_value array = api->JS_NewArrayObject(cx, 0, nullptr);
    for (size_t i = 0; i < found.size(); ++i) {
        const Found &f = found[i];
        kst_value obj = api->newObject(cx, KST_VOID);
        api->JS_DefineProperty(cx, obj, "dirName", api->newString(cx, threeDigits(f.bus).c_str(), nullptr), nullptr,
                               nullptr, KST_PROP_ENUMERATE);
        api->JS_DefineProperty(cx, obj, "fileName", api->newString(cx, threeDigits(f.address).c_str(), nullptr),
                               nullptr, nullptr, KST_PROP_ENUMERATE);
        api->JS_DefineProperty(cx, obj, "idVendor", api->newNumber(cx, f.vendor), nullptr, nullptr, KST_PROP_ENUMERATE);
        api->JS_DefineProperty(cx, obj, "idProduct", api->newNumber(cx, f.product), nullptr, nullptr,
                               KST_PROP_ENUMERATE);
        api->JS_DefineProperty(cx, obj, "hid", KST_BOOL(f.hid), nullptr, nullptr, KST_PROP_ENUMERATE);
        api->JS_SetElement(cx, array, int(i), obj);
    }
    *rval = array;
    return 1;
}

int usbOpen(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "USB.open(<device>)");
    Access *a = record(cx, self);
    unsigned bus = 0, address = 0;
    std::string key = deviceKey(cx, argv[0], &bus, &address);
    {
        std::lock_guard<std::mutex> lock(a->lock);
        // Opening a device that is already open reports success and keeps the existing handle in
        // the map.
        if (a->open.count(key)) {
            *rval = KST_TRUE;
            return 1;
        }
    }
    std::shared_ptr<OpenDevice> opened;
    {
        KstOutsideRequest outside(api, cx);
        libusb_device **list = nullptr;
        ssize_t n = usb ? libusb_get_device_list(usb, &list) : 0;
        // Devices are matched on bus number and address only. If none matches, opened stays null
        // and the call returns false.
        for (ssize_t i = 0; i < n && !opened; ++i) {
            if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) continue;
            libusb_device_handle *h = nullptr;
            // A failed libusb_open ends the search, since the bus and address pair names a single
            // device.
            if (libusb_open(list[i], &h) != LIBUSB_SUCCESS) break;
            auto d = std::make_shared<OpenDevice>();
            d->handle = h;
            // A HID device is normally held by the kernel's HID driver: take
            // it for the time the device is open, give it back at close.
            libusb_set_auto_detach_kernel_driver(h, 1);
            libusb_config_descriptor *config = nullptr;
            // Defaults to one interface when the active configuration cannot be read, so interface
            // 0 is still tried.
            int interfaces = 1;
            if (libusb_get_active_config_descriptor(list[i], &config) == LIBUSB_SUCCESS) {
                interfaces = config->bNumInterfaces;
                libusb_free_config_descriptor(config);
            }
            // Claims go in ascending order, so claimed[0] is 0 exactly when interface 0 was
            // claimed. For example, with two interfaces where only 1 succeeds, claimed is {1} and
            // the device is dropped. With zero interfaces the check below is skipped and the
            // device is kept with nothing claimed.
            for (int itf = 0; itf < interfaces; ++itf)
                if (libusb_claim_interface(h, itf) == LIBUSB_SUCCESS) d->claimed.push_back(itf);
            // The first interface carries the UPS protocols; without it the
            // device is of no use.
            if (interfaces > 0 && (d->claimed.empty() || d->claimed[0] != 0)) break;  // d closes h
            opened = d;
        }
        if (n > 0) libusb_free_device_list(list, 1);
    }
    // The map entry is added only after all device I/O has finished, and it is added under the
    // lock.
    if (opened) {
        std::lock_guard<std::mutex> lock(a->lock);
        a->open[key] = opened;
    }
    *rval = KST_BOOL(opened != nullptr);
    return 1;
}

int usbClose(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    requireArgs(api, cx, argc, 1, "USB.close(<device>)");
    Access *a = record(cx, self);
    std::string key = deviceKey(cx, argv[0], nullptr, nullptr);
    std::shared_ptr<OpenDevice> d;
    {
        std::lock_guard<std::mutex> lock(a->lock);
        auto it = a->open.find(key);
        // Closing a device that is not open still returns true.
        if (it != a->open.end()) {
            d = it->second;
            // The entry is erased under the lock, and the reference is dropped later, outside the
            // lock. A transfer that holds its own copy delays the libusb close until that transfer
            // finishes.
            a->open.erase(it);
        }
    }
    if (d) {
        // Releasing the interfaces reattaches the kernel driver: device I/O.
        KstOutsideRequest outside(api, cx);
        d.reset();
    }
    *rval = KST_TRUE;
    return 1;
}

int usbSend(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    const char *usage = "USB.send(<device>, <request>)";
    requireArgs(api, cx, argc, 2, usage);
    Access *a = record(cx, self);
    std::shared_ptr<OpenDevice> d = openedDevice(cx, a, argv[0]);
    kst_value req = argv[1];
    // Each field is masked to its wire width: value 0x12345 becomes 0x2345, and requestType 0x1C0
    // becomes 0xC0.
    unsigned requestType = unsigned(api->getNumberProperty(cx, req, "requestType", 0)) & 0xFFu;
    unsigned request = unsigned(api->getNumberProperty(cx, req, "request", 0)) & 0xFFu;
    unsigned value = unsigned(api->getNumberProperty(cx, req, "value", 0)) & 0xFFFFu;
    unsigned index = unsigned(api->getNumberProperty(cx, req, "index", 0)) & 0xFFFFu;
    double length = api->getNumberProperty(cx, req, "length", 0);
    double timeout = api->getNumberProperty(cx, req, "timeout", 5000);
    // Bit 7 of requestType selects the direction. For example, 0xA1 is device-to-host, so length
    // bytes are read, while 0x21 sends the bytes property.
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    std::string data;
    if (in) {
        // The negated test also rejects NaN. The length is capped at 65535 because the control
        // transfer length is 16 bits.
        if (!(length >= 0) || length > 0xFFFF) api->JS_ReportError(cx, "%s: invalid length", usage);
        data.assign(size_t(length), '\0');
    } else {
        kst_value bytes = api->getProperty(cx, req, "bytes");
        // A missing or null bytes property sends a zero-length data stage.
        if (bytes != KST_VOID && bytes != KST_NULL)
            data.assign(api->valueToBytes(cx, bytes), api->valueToLength(cx, bytes));
        if (data.size() > 0xFFFF) api->JS_ReportError(cx, "%s: too many bytes", usage);
    }
    int r;
    {
        KstOutsideRequest outside(api, cx);
        // The timeout is in milliseconds. A value of zero or less becomes 0, which libusb treats
        // as no timeout.
        r = libusb_control_transfer(d->handle, uint8_t(requestType), uint8_t(request), uint16_t(value),
                                    uint16_t(index), reinterpret_cast<unsigned char *>(&data[0]),
                                    uint16_t(data.size()), timeout > 0 ? unsigned(timeout) : 0);
    }
    // Only a vanished device becomes a script error. Other failures give an empty string for reads
    // or false for writes.
    if (r == LIBUSB_ERROR_NO_DEVICE) api->JS_ReportError(cx, "USB: the device is gone");
    // A read returns exactly the r bytes transferred, which may be fewer than the length asked
    // for.
    if (in)
        *rval = r >= 0 ? api->newStringN(cx, data.data(), size_t(r)) : api->newStringN(cx, "", 0);
    else
        *rval = KST_BOOL(r >= 0);
    return 1;
}

int usbGetAnswer(duk_context *cx, kst_value self, int argc, kst_value *argv, kst_value *rval) {
    const char *usage = "USB.getAnswer(<device>, <read>)";
    requireArgs(api, cx, argc, 2, usage);
    Access *a = record(cx, self);
    std::shared_ptr<OpenDevice> d = openedDevice(cx, a, argv[0]);
    // The endpoint defaults to 0x81. The IN bit is forced below, so 0x01 and 0x81 read the same
    // endpoint.
    unsigned endPoint = unsigned(api->getNumberProperty(cx, argv[1], "endPoint", 0x81)) & 0xFFu;
    double length = api->getNumberProperty(cx, argv[1], "length", 64);
    double timeout = api->getNumberProperty(cx, argv[1], "timeout", 5000);
    // The length must lie in 0 to 1048576 (1 << 20), and NaN fails the first test. It defaults to
    // 64 bytes.
    if (!(length >= 0) || length > 1 << 20) api->JS_ReportError(cx, "%s: invalid length", usage);
    std::string data(size_t(length), '\0');
    int transferred = 0, r;
    {
        KstOutsideRequest outside(api, cx);
        r = libusb_interrupt_transfer(d->handle, uint8_t(endPoint | LIBUSB_ENDPOINT_IN),
                                      reinterpret_cast<unsigned char *>(&data[0]), int(data.size()), &transferred,
                                      timeout > 0 ? unsigned(timeout) : 0);
    }
    // A timeout is not an error: the call returns whatever arrived before it, possibly an empty
    // string.
    if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_TIMEOUT)
        api->JS_ReportError(cx, "USB: interrupt read failed: %s", libusb_error_name(r));
    *rval = api->newStringN(cx, data.data(), size_t(transferred));
    return 1;
}

// Runs on the admin context; an unreachable object has no transfer running,
// so its handles are closed here.
void usbFinalize(duk_context *cx, kst_value obj) {
    // Deleting the Access drops the map's references, and each OpenDevice closes when its last
    // reference goes. The private data is then cleared, so later record calls on this object
    // report an error.
    auto *a = static_cast<Access *>(api->JS_GetPrivate(cx, obj));
    if (!a) return;
    delete a;
    api->JS_SetPrivate(cx, obj, nullptr);
}

// These tables hold only the null entry that ends each list, so the class gets no properties and
// no static functions.
const kst_property_spec noProperties[] = {{nullptr, 0, 0}};
const kst_function_spec noFunctions[] = {{nullptr, nullptr, 0}};

// The numbers equal the argument counts the handlers require through requireArgs; enumerate
// requires none.
const kst_function_spec usbFunctions[] = {
    {"enumerate", usbEnumerate, 0},
    {"open", usbOpen, 1},
    {"close", usbClose, 1},
    {"send", usbSend, 2},
    {"getAnswer", usbGetAnswer, 2},
    {nullptr, nullptr, 0},
};

// Defines the class on the global object.
void init(duk_context *cx) {
    // call_once runs libusb_init once per process, even when several contexts load the module. All
    // USB objects share the resulting libusb context.
    std::call_once(initialised, initLibrary);
    api->initClass(cx, "USB", usbConstruct, 0, noProperties, usbFunctions, noProperties, noFunctions, usbFinalize);
}

}  // namespace

}  // namespace kstmod

extern "C" __attribute__((visibility("default"))) void initModule(duk_context *cx, const kst_host_api *table) {
    // The table must be stored before init, since init and every handler call through api.
    kstmod::api = table;
    kstmod::init(cx);
}
