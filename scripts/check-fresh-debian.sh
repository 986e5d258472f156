#!/usr/bin/env bash
# Tries the README's two commands the way a newcomer would: on a fresh Debian 12
# root (debootstrap of bookworm plus ca-certificates, from the Debian mirror this
# machine's apt uses), with the repository cloned in, run as root in a chroot.
# Prints how long each command took and what failed. Slow (it installs and
# builds everything from nothing), so it is not part of scripts/test.sh.
#
#   scripts/check-fresh-debian.sh [--repo PATH] [--ref REF] [--mirror URL]
#                                 [--keep] [WORKDIR]
#
# --repo, --ref  what to clone (default: this checkout, at HEAD; a commit, not
#                the uncommitted changes)
# --mirror       the Debian mirror (default: the one apt's sources name for
#                bookworm)
# --keep         keep the root afterwards (default: removed at the end)
# WORKDIR        where the root and the logs go (default: a new folder under
#                /var/tmp)
#
# Needs root and debootstrap (apt-get install debootstrap). The chroot shares
# this machine's network and trusts its local certificate authorities: apt and
# npm inside it fetch from the same sources, and its X servers pick display
# numbers that are free here too.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
repo=$here
ref=HEAD
mirror=
keep=false
work=
while (($#)); do
  case $1 in
    --repo) repo=$2; shift 2 ;;
    --ref) ref=$2; shift 2 ;;
    --mirror) mirror=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-fresh-debian: unknown option $1" >&2; exit 2 ;;
    *) work=$1; shift ;;
  esac
done

die() { echo "check-fresh-debian: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
command -v debootstrap >/dev/null || die "debootstrap is not installed: apt-get install debootstrap"
commit=$(git -C "$repo" rev-parse --verify "$ref^{commit}") || die "no commit $ref in $repo"

# The mirror and the security archive from apt's own reading of its sources.
targets=$(apt-get indextargets --format '$(IDENTIFIER) $(CODENAME) $(SUITE) $(REPO_URI)' 2>/dev/null |
  awk '$1 == "Packages"' | sort -u)
if [ -z "$mirror" ]; then
  mirror=$(awk '$2 == "bookworm" && $3 !~ /-/ {print $4; exit}' <<<"$targets")
  [ -n "$mirror" ] || die "apt's sources name no Debian bookworm mirror; give one with --mirror URL"
fi
security=$(awk '$2 == "bookworm-security" || $3 ~ /-security$/ {print $4; exit}' <<<"$targets")
security=${security:-http://deb.debian.org/debian-security/}

work=${work:-$(mktemp -d /var/tmp/quorvelin-fresh-XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
root=$work/root
log=$work/check.log
: >"$log"
echo "check-fresh-debian: commit $commit of $repo; root $root; log $log"

mounted=()
# The processes running inside the root.
inside() {
  local pid link
  for pid in /proc/[0-9]*; do
    link=$(readlink "$pid/root" 2>/dev/null) || continue
    case $link in "$root"|"$root"/*) echo "${pid#/proc/}" ;; esac
  done
}
# Stops what is still running inside the root (servers a command left behind,
# a command cut short) and says what it was.
stop_inside() {
  local pids
  pids=$(inside)
  [ -n "$pids" ] || return 0
  echo "check-fresh-debian: still running in the root after $1:" $(ps -o comm= -p "${pids//$'\n'/,}") | tee -a "$log"
  kill -TERM $pids 2>/dev/null || true
  sleep 2
  pids=$(inside)
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}
cleanup() {
  local i
  stop_inside "the end"
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  mounted=()
  if ! $keep && [ -d "$root" ] && ! grep -q " $root/" /proc/mounts; then
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_in() {  # mount_in <mount arguments...> <point inside the root>
  local point=$root/${*: -1}
  mkdir -p "$point"
  mount "${@:1:$#-1}" "$point"
  mounted+=("$point")
}

# Result table: name, seconds, status.
names=()
times=()
results=()
record() { names+=("$1"); times+=("$2"); results+=("$3"); }
fmt() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# --- The fresh root -----------------------------------------------------------
start=$SECONDS
echo "check-fresh-debian: debootstrap bookworm from $mirror ..."
if debootstrap --include=ca-certificates bookworm "$root" "$mirror" >>"$log" 2>&1; then
  record "debootstrap" $((SECONDS - start)) ok
else
  record "debootstrap" $((SECONDS - start)) FAILED
  tail -n 20 "$log" >&2
  die "debootstrap failed (log: $log)"
fi
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The root reaches the network through this machine, so it trusts the same
# local certificate authorities (which a proxy on the way may need).
if [ -n "$(ls -A /usr/local/share/ca-certificates 2>/dev/null)" ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >>"$log" 2>&1
fi

git clone -q --no-checkout --no-hardlinks "$repo" "$root/root/quorvelin" >>"$log" 2>&1
git -C "$root/root/quorvelin" checkout -q --detach "$commit"

mount_in -t proc proc /proc
mount_in -t sysfs sysfs /sys
mount_in --bind /dev /dev
mount_in --bind /dev/pts /dev/pts
mount_in -t tmpfs -o mode=1777,nosuid,nodev shm /dev/shm

# in_root SECONDS COMMAND: runs a command of the checkout as root in a login
# shell, with nothing of this machine's environment, for at most SECONDS. The
# process keeps the id it was started with.
in_root() {
  exec timeout --kill-after=30 "$1" chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -lc "cd /root/quorvelin && exec $2"
}

# --- ./scripts/run.sh: from nothing to the window ----------------------------
# It keeps the app running on its virtual display; it is stopped once it has
# written the screenshot.
run_out=$work/run.out
echo "check-fresh-debian: ./scripts/run.sh ..."
start=$SECONDS
(in_root 3600 ./scripts/run.sh) >"$run_out" 2>&1 &
run_pid=$!
status=running
while kill -0 "$run_pid" 2>/dev/null; do
  if grep -q "screenshot of the window:" "$run_out"; then status=ok; break; fi
  sleep 2
done
run_secs=$((SECONDS - start))
if [ "$status" = ok ]; then
  kill -TERM "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
  cp "$root/root/quorvelin/quorvelin-screenshot.png" "$work/" 2>/dev/null || true
else
  wait "$run_pid" && rc=0 || rc=$?
  status="FAILED (exit status $rc, no screenshot)"
  ((rc != 124)) || status="FAILED (no window after an hour)"
fi
record "./scripts/run.sh to the window" "$run_secs" "$status"
stop_inside "./scripts/run.sh"
sed 's/^/    /' "$run_out"

# --- ./scripts/test.sh -------------------------------------------------------
test_out=$work/test.out
echo "check-fresh-debian: ./scripts/test.sh ..."
start=$SECONDS
# CI gives the test command an hour and a half.
(in_root 5400 ./scripts/test.sh) >"$test_out" 2>&1 &
# Waiting in the background lets a signal to this script stop it at once.
wait $! && status=ok || status="FAILED (exit status $?)"
[ "$status" != "FAILED (exit status 124)" ] || status="FAILED (not done after 90 minutes)"
record "./scripts/test.sh" $((SECONDS - start)) "$status"
sed 's/^/    /' "$test_out"
cp -r "$root/root/quorvelin/build/logs" "$work/" 2>/dev/null || true
stop_inside "./scripts/test.sh"

# --- Summary -----------------------------------------------------------------
echo
echo "check-fresh-debian: summary (commit ${commit:0:12}, logs in $work)"
[ ! -f "$work/quorvelin-screenshot.png" ] || echo "  the window: $work/quorvelin-screenshot.png"
failed=0
for i in "${!names[@]}"; do
  printf '  %-34s %8s  %s\n' "${names[i]}" "$(fmt "${times[i]}")" "${results[i]}"
  [ "${results[i]}" = ok ] || failed=1
done
# The test command's own summary names the stages that failed.
grep -E '^test: (all|[0-9]+ of [0-9]+ stages|  - )' "$test_out" | sed 's/^/  /' || true
exit $failed
