// The system log: one datagram in the local syslog format to the log socket
// ("/dev/log", which journald or a syslog daemon serves). KESTUN_SYSLOG_SOCKET
// names another socket, so tests can read what is sent.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/bytes.h"
#include "host/engine.h"
#include "system/system.h"

namespace kst {

namespace {

// Sends one record; false when there is no log socket or it refuses.
bool send_record(const std::string &record) {
    const char *path = std::getenv("KESTUN_SYSLOG_SOCKET");
    if (!path || !*path) path = "/dev/log";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent = sendto(fd, record.data(), record.size(), MSG_DONTWAIT,
                          reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    close(fd);
    return sent == ssize_t(record.size());
}

} // namespace

KST_NATIVE(sys_syslog) {
    (void)self;
    requireArgs(host_api(), cx, argc, 1, "System.syslog(<msg>, [level])");
    std::string msg = get_bytes(cx, real_index(cx, argv[0]));
    // Facility "user" (1); level 3 ("err") unless given, 0 to 7.
    int level = 3;
    if (argc > 1 && !is_absent(argv[1])) level = arg_int32(cx, argv[1]) & 7;
    std::string record = "<" + std::to_string(8 + level) + ">" + program_invocation_short_name + "[" +
                         std::to_string(getpid()) + "]: " + msg;
    bool sent;
    {
        RequestGap gap(cx);
        sent = send_record(record);
    }
    *rval = sent ? KST_TRUE : KST_FALSE;
    return 1;
}

} // namespace kst
