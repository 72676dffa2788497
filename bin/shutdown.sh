#!/bin/sh
# Power orders of the agent, carried out through systemd.
#
#   shutdown.sh [option words...]
#
# Each word counts wherever it appears, also run together ("-reboot-force"):
#   -hibernate   hibernate (wins over every other word)
#   -shutdown    halt without switching the power off
#   -shutoff     halt and switch the power off
#   -reboot      restart
#   (of these three the first in this order wins)
#   -force       do not wait for programs that hold the shutdown back
#   none         log the users of the local seat off
#
# The exit status is that of the command run: 0 when the system took the
# order. KESTUN_SYSTEMCTL and KESTUN_LOGINCTL name other commands to run
# (tests use recorders).

systemctl=${KESTUN_SYSTEMCTL:-systemctl}
loginctl=${KESTUN_LOGINCTL:-loginctl}
words=" $* "

has() {
    case "$words" in
        *"$1"*) return 0 ;;
    esac
    return 1
}

if has -hibernate; then
    # Hibernation is always forced.
    exec "$systemctl" -i hibernate
fi

verb=
if has -shutdown; then
    verb=halt
elif has -shutoff; then
    verb=poweroff
elif has -reboot; then
    verb=reboot
fi

if [ -z "$verb" ]; then
    exec "$loginctl" terminate-seat seat0
fi

if has -force; then
    exec "$systemctl" -i "$verb"
fi
exec "$systemctl" "$verb"
