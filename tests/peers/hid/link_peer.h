/* The device end of the serial HID link on a pseudo-terminal master. */
#ifndef HID_LINK_PEER_H
#define HID_LINK_PEER_H
#include "ups_model.h"

typedef struct Link Link;
/* Opens the pty pair and starts answering; NULL on failure. */
Link *link_start(Ups *ups, FILE *log);
const char *link_slave(const Link *l);
/* "none", "nok" and "checksum" (the next fragment only), "babble",
 * "silence", "unplug" (silent; "none" then plugs it back at 2400 baud),
 * "speed" (accepts a new speed but stays at 2400). 0 when unknown. */
int link_fault(Link *l, const char *fault);
void link_caps(Link *l, int best_index);
#endif
