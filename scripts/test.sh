#!/usr/bin/env bash
# The one test command: installs what is missing, builds, and runs every test with CTest.
# Tests that need a server start it themselves on loopback and stop it afterwards.
#
# The server tests run against SQLite and against PostgreSQL. For PostgreSQL this script starts
# a throwaway instance for the run (a fresh cluster in a temporary folder, listening on 127.0.0.1
# at a free port, its socket in that folder), points PDI_TEST_PG_URI at it, and stops and
# removes it when the run ends, however it ends. Set PDI_TEST_PG_URI yourself to use another
# database instead (the tests create and drop schemas of their own in it), or PDI_TEST_NO_PG=1
# to skip the PostgreSQL variants.
#
# The sign-in tests against a company directory need an LDAP server: this script starts a
# throwaway OpenLDAP slapd the same way (scripts/test-directory.sh: a configuration and a few
# people and groups made in a temporary folder, a free loopback port), points PDI_TEST_LDAP_URI at
# it, and stops and removes it when the run ends. PDI_TEST_NO_LDAP=1 skips those tests.
set -euo pipefail
cd "$(dirname "$0")/.."
# A whole run writes about 9 GB (the build, the sanitizer build, the browser build, the tests'
# stores). A full disk shows up as a compiler failing to write its output, far into the run:
# say so first.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ "${free_kb:-0}" -lt $((12 * 1024 * 1024)) ]; then
  echo "scripts/test.sh: warning: $((free_kb / 1024 / 1024)) GB free here; a whole run needs about 9 GB" >&2
fi
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR=${PDI_BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen

pg_dir=""
pg_bin=""
pg_user=""

# Runs a PostgreSQL program as the instance's owner: the server refuses to run as root.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd "$pg_dir" && runuser -u "$pg_user" -- "$@")
  else
    (cd "$pg_dir" && "$@")
  fi
}

ldap_dir=""

stop_ldap() {
  [ -n "$ldap_dir" ] || return 0
  bash scripts/test-directory.sh stop "$ldap_dir" || true
  ldap_dir=""
}

# Everything this script started, stopped however the run ends.
stop_all() {
  [ -z "${PDI_TEST_SUMMARY:-}" ] || rm -f "$PDI_TEST_SUMMARY"
  stop_ldap
  stop_postgres
}
trap stop_all EXIT
trap 'exit 130' INT TERM

stop_postgres() {
  [ -n "$pg_dir" ] || return 0
  if [ -f "$pg_dir/data/postmaster.pid" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$pg_dir"
  pg_dir=""
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start_postgres() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/initdb" ]; then
    echo "test: PostgreSQL server programs not found under /usr/lib/postgresql (package postgresql)" >&2
    exit 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    if id -u postgres >/dev/null 2>&1; then
      pg_user=postgres
    else
      id -u pdi-pg >/dev/null 2>&1 ||
        useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin pdi-pg
      pg_user=pdi-pg
    fi
  else
    pg_user=$(id -un)
  fi

  # Under /tmp whatever TMPDIR says: the instance's owner must reach the folder, and the socket
  # path must stay short.
  pg_dir=$(mktemp -d /tmp/pdi-pg.XXXXXX)
  chmod 700 "$pg_dir"
  [ "$(id -u)" -ne 0 ] || chown "$pg_user" "$pg_dir"

  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  printf '%s\n' "$password" >"$pg_dir/pw"
  [ "$(id -u)" -ne 0 ] || chown "$pg_user" "$pg_dir/pw"
  as_pg "$pg_bin/initdb" -D "$pg_dir/data" -U pdi --pwfile="$pg_dir/pw" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync >"$pg_dir/initdb.log" 2>&1 || {
    cat "$pg_dir/initdb.log" >&2
    exit 1
  }
  rm -f "$pg_dir/pw"

  # A throwaway cluster: no fsync (the durability tests kill server processes, never the
  # database), room for the connections of two test jobs with several servers each.
  local port="" attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
      -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories='$pg_dir'" \
      -o "-c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=400" \
      start >/dev/null; then
      break
    fi
    port=""
  done
  if [ -z "$port" ]; then
    echo "test: could not start PostgreSQL; its log:" >&2
    cat "$pg_dir/server.log" >&2 || true
    exit 1
  fi
  PGPASSWORD=$password "$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U pdi pdi_test
  export PDI_TEST_PG_URI="postgresql://pdi:$password@127.0.0.1:$port/pdi_test"
  echo "test: throwaway PostgreSQL on 127.0.0.1:$port (removed after the run)"
}

if [ -z "${PDI_TEST_PG_URI:-}" ] && [ "${PDI_TEST_NO_PG:-0}" != 1 ]; then
  start_postgres
fi

if [ -z "${PDI_TEST_LDAP_URI:-}" ] && [ "${PDI_TEST_NO_LDAP:-0}" != 1 ]; then
  ldap_dir=$(mktemp -d /tmp/pdi-ldap.XXXXXX)
  PDI_TEST_LDAP_URI=$(bash scripts/test-directory.sh start "$ldap_dir")
  export PDI_TEST_LDAP_URI
  echo "test: throwaway OpenLDAP directory at $PDI_TEST_LDAP_URI (removed after the run)"
fi

# The builds the later steps need run beside the tests before them, at a lower priority: the
# tests mostly wait on servers and sockets, and leave the cores to them. Each background build
# writes to its own log, shown when it is waited for.
bg_pid=""
bg_log=""
stop_background() {
  [ -n "$bg_pid" ] || return 0
  kill -- "-$bg_pid" 2>/dev/null || true
  wait "$bg_pid" 2>/dev/null || true
  bg_pid=""
}
# Starts "$@" niced in the background, in a process group of its own (so that stopping it stops
# its compilers too), its output in a log under the build folder.
start_background() {
  bg_log="$BUILD_DIR/$1.log"
  shift
  setsid nice -n 15 "$@" >"$bg_log" 2>&1 &
  bg_pid=$!
}
# Waits for the background build; shows its log; fails as it failed.
wait_background() {
  local status=0
  wait "$bg_pid" || status=$?
  bg_pid=""
  cat "$bg_log"
  return "$status"
}
trap 'stop_background; stop_all' EXIT

# In CI the suite (all but the desktop) also runs under AddressSanitizer and
# UndefinedBehaviorSanitizer; PDI_SANITIZE_RUN=1 does the same locally, PDI_SANITIZE_RUN=0 skips it.
sanitize=false
case "${PDI_SANITIZE_RUN:-${CI:-false}}" in
  1 | true) sanitize=true ;;
esac

# The sanitizer tree and then the browser client build while the suite runs. The sanitizer
# tree's tests run alone afterwards: they time servers under AddressSanitizer, and a build beside
# them made some of them miss their marks.
if $sanitize; then
  start_background builds bash -c \
    'status=0; PDI_SANITIZE_STEP=build bash scripts/sanitize.sh || status=1; bash scripts/build-web.sh || status=1; exit $status'
else
  start_background web-build bash scripts/build-web.sh
fi
# What failed, or failed and then passed when run again alone, listed again at the end of the run.
PDI_TEST_SUMMARY=$(mktemp /tmp/pdi-test-summary.XXXXXX)
export PDI_TEST_SUMMARY
status=0
PDI_RERUN_AFTER_PID=$bg_pid bash scripts/ctest-run.sh suite "$BUILD_DIR" "$@" || status=$?
if ! wait_background; then
  status=1
  echo "test: a build beside the suite failed (see $bg_log above)" >>"$PDI_TEST_SUMMARY"
fi
if $sanitize; then
  PDI_SANITIZE_STEP=test bash scripts/sanitize.sh || status=1
fi

# The browser client's tests in headless Chromium (its build above is reused).
if ! bash scripts/test-web.sh; then
  status=1
  echo "test: browser tests failed" >>"$PDI_TEST_SUMMARY"
fi
if [ -s "$PDI_TEST_SUMMARY" ]; then
  echo "test: the run's failures and second runs:"
  sed 's/^/  /' "$PDI_TEST_SUMMARY"
fi
echo "test: $( ((status == 0)) && echo passed || echo FAILED)"
exit "$status"
