/* The USB end: the simulated UPS behind usbdevfs in a umockdev testbed. */
#ifndef HID_USB_PEER_H
#define HID_USB_PEER_H
#include <umockdev.h>
#include "ups_model.h"

typedef struct Usb Usb;
/* Adds the device (bus 1, address 2) to the testbed and answers its node's
 * ioctls; NULL with a message on failure. */
Usb *usb_start(Ups *ups, UMockdevTestbed *bed);
/* While unplugged every request fails as on a device that is gone. */
void usb_unplug(Usb *u, int gone);
/* Queues an input report for the interrupt endpoint 0x81. */
void usb_input(Usb *u, const uint8_t *report, int len);
#endif
