#!/bin/sh
# Runs a command on a private message bus that also stands in for the system bus,
# so that nothing reaches the machine's own NetworkManager.
exec dbus-run-session -- sh -c 'DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS; export DBUS_SYSTEM_BUS_ADDRESS; exec "$@"' sh "$@"
