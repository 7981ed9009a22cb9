#!/usr/bin/env bash
# Runs a test executable as an unprivileged user, from a folder of its own
# that holds its own copy of the executable (the settings file lives next to
# it). Root may write anywhere, so as root the unwritable cases prove nothing.
#
#   run-unprivileged.sh [--with FILE]... EXECUTABLE [ARGS...]
#
# Not root: runs EXECUTABLE as it is. Root: copies it, and every FILE given
# with --with, into a fresh folder owned by the user (CALYTE_UNPRIVILEGED_UID,
# default 65534) and runs it there through setpriv, without supplementary groups.
set -euo pipefail
with=()
while [ "${1:-}" = --with ]; do
  with+=("$2")
  shift 2
done
[ $# -ge 1 ] || { echo "usage: run-unprivileged.sh [--with FILE]... EXECUTABLE [ARGS...]" >&2; exit 2; }
exe=$1
shift
if [ "$(id -u)" -ne 0 ]; then
  exec "$exe" "$@"
fi

uid=${CALYTE_UNPRIVILEGED_UID:-65534}
dir=$(mktemp -d /tmp/calyte-unprivileged.XXXXXX)
trap 'chmod -R u+rwx "$dir" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$exe" "${with[@]}" "$dir/"
# Sanitizer suppression files must be readable by that user too.
for var in LSAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS; do
  value=${!var:-}
  [[ $value =~ suppressions=([^:]+) ]] || continue
  file=${BASH_REMATCH[1]}
  cp "$file" "$dir/$var.supp"
  export "$var=${value/suppressions=$file/suppressions=$dir/$var.supp}"
done
chown -R "$uid:$uid" "$dir"
chmod 0755 "$dir"
status=0
(cd "$dir" && HOME="$dir" env -u XDG_RUNTIME_DIR setpriv --reuid="$uid" --regid="$uid" --clear-groups \
  "./$(basename "$exe")" "$@") || status=$?
exit "$status"
