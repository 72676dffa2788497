#!/bin/sh
# Stands in for bin/shutdown.sh in tests: appends its words to the file
# $KESTUN_SHUTDOWN_RECORD, one call a line, and refuses (status 1) when a
# word named in $KESTUN_SHUTDOWN_REFUSE is among them, as a host that
# cannot hibernate does.
echo "$*" >> "${KESTUN_SHUTDOWN_RECORD:-/dev/null}"
case " $* " in
    *" ${KESTUN_SHUTDOWN_REFUSE:-no refusal} "*) exit 1 ;;
esac
exit 0
