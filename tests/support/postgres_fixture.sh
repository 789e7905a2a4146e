#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts and stops a throw-away PostgreSQL server for the tests and benchmarks: a fresh cluster
# in a temporary folder, reached only through a Unix socket in that folder (no TCP port, so
# runs side by side never meet), with superuser "kel" and trust authentication.
#
# Usage: postgres_fixture.sh start STATE_DIR   writes STATE_DIR/conninfo (one line of libpq
#                                               connection text) and STATE_DIR/datadir
#        postgres_fixture.sh stop STATE_DIR    stops the server and removes its folder
#        postgres_fixture.sh restart STATE_DIR stops the server and starts it again on the same
#                                               cluster and socket (every connection is dropped)
#        postgres_fixture.sh halt STATE_DIR    stops the server, keeping its folder
#        postgres_fixture.sh resume STATE_DIR  starts a halted server again
#
# The server refuses to run as root: as root the cluster belongs to the unprivileged user
# "nobody" (or a system user "kel-pgtest" made for it where there is no nobody).
set -euo pipefail

action=${1:-}
state=${2:-}
usage() {
    echo "usage: $0 start|stop|restart|halt|resume STATE_DIR" >&2
    exit 2
}
if [ -z "$action" ] || [ -z "$state" ]; then
    usage
fi

bindir() {
    local d
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        if [ -x "$d/pg_ctl" ] && [ -x "$d/initdb" ]; then
            echo "$d"
            return
        fi
    done
    if command -v pg_ctl >/dev/null && command -v initdb >/dev/null; then
        dirname "$(command -v pg_ctl)"
        return
    fi
    echo "postgres_fixture: no PostgreSQL server programs (initdb, pg_ctl) in" \
        "/usr/lib/postgresql/*/bin or on PATH; scripts/deps installs the postgresql package" >&2
    exit 1
}

# The user the server runs as, and a command prefix that runs as that user.
run_as=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    if id nobody >/dev/null 2>&1; then
        owner=nobody
    else
        owner=kel-pgtest
        id "$owner" >/dev/null 2>&1 ||
            useradd --system --no-create-home --shell /usr/sbin/nologin "$owner"
    fi
    run_as=(setpriv --reuid="$(id -u "$owner")" --regid="$(id -g "$owner")" --clear-groups)
fi

as_owner() { (cd / && "${run_as[@]}" "$@"); }

stop_server() {
    local dir=$1
    [ -d "$dir" ] || return 0
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
            as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 ||
            true
    fi
    rm -rf "$dir"
}

# The folder of the server STATE_DIR describes; it must have been started.
server_dir() {
    if [ ! -f "$state/datadir" ]; then
        echo "postgres_fixture: no server started in $state" >&2
        exit 1
    fi
    cat "$state/datadir"
}

# Starts the server of folder $1 on its cluster, waiting until it takes connections.
start_server() {
    local dir=$1
    if ! as_owner "$(bindir)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
        >/dev/null 2>&1; then
        tail -n 30 "$dir/server.log" >&2 || true
        echo "postgres_fixture: the server did not start" >&2
        exit 1
    fi
}

# Stops the server of folder $1 (fast: open connections are ended), keeping its cluster.
halt_server() {
    local dir=$1
    if ! as_owner "$(bindir)/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1; then
        tail -n 30 "$dir/server.log" >&2 || true
        echo "postgres_fixture: the server did not stop" >&2
        exit 1
    fi
}

case "$action" in
start)
    bin=$(bindir)
    mkdir -p "$state"
    # A server left by a run that never reached its stop step goes first.
    if [ -f "$state/datadir" ]; then
        stop_server "$(cat "$state/datadir")"
        rm -f "$state/datadir" "$state/conninfo"
    fi
    # Socket paths are short (about 100 bytes), so the folder stays near the root.
    base=${TMPDIR:-/tmp}
    [ ${#base} -le 60 ] || base=/tmp
    dir=$(mktemp -d "$base/kel-pg.XXXXXX")
    echo "$dir" >"$state/datadir"
    chmod 700 "$dir"
    [ "$owner" = "$(id -un)" ] || chown "$owner" "$dir"
    if ! as_owner "$bin/initdb" -D "$dir/data" -U kel -A trust -E UTF8 --no-locale -N \
        >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        echo "postgres_fixture: initdb failed" >&2
        exit 1
    fi
    cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
max_connections = 100
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    start_server "$dir"
    echo "host=$dir port=5432 user=kel dbname=postgres" >"$state/conninfo"
    echo "postgres_fixture: server in $dir, running as $owner"
    ;;
stop)
    if [ -f "$state/datadir" ]; then
        stop_server "$(cat "$state/datadir")"
    fi
    rm -f "$state/datadir" "$state/conninfo"
    ;;
restart)
    dir=$(server_dir)
    halt_server "$dir"
    start_server "$dir"
    ;;
halt)
    dir=$(server_dir)
    halt_server "$dir"
    ;;
resume)
    dir=$(server_dir)
    start_server "$dir"
    ;;
*)
    usage
    ;;
esac
