#!/usr/bin/env bash
# The README's GNU parallel recipe for several machines, end to end: a private sshd on
# 127.0.0.1 at a free port (its own host key, an authorized user key and its own configuration,
# RezomatBatch's folder on the PATH of its sessions) stands in for the other machines. The
# README's command runs as it is written but for the machines (-S: this sshd) and the files per
# start (-N 2, so that a few files make several chunks): each chunk's files are sent over ssh,
# resized there by one RezomatBatch start, and the results brought back. Every result must be
# the file a local RezomatBatch run writes, byte for byte, and the remote side must be left as
# it was (no work folder, no file). The test ends the sshd by its process id.
# Exit status 77 (skipped): not root (sshd needs its privilege separation), or sshd, ssh,
# rsync or GNU parallel missing.
# Usage: parallel_ssh_test.sh README REZOMAT_BATCH MAKE_SAMPLE REZOMAT
set -euo pipefail
readme=$1
batch=$(realpath "$2")
make_sample=$(realpath "$3")
rezomat=$(realpath "$4")
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "sshd must run as root here (privilege separation)"
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "sshd is not installed (.ci/install-test-deps installs openssh-server)"
for tool in ssh ssh-keygen rsync parallel python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (.ci/install-test-deps)"
done

command=$(grep -E "^find photos .*\| (RSYNC_OLD_ARGS=1 )?parallel .* -S .*RezomatBatch" "$readme" || true)
[ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] ||
    { echo "expected one GNU parallel command for several machines in $readme, found: $command"; exit 1; }
echo "README: $command"
options=$(printf '%s\n' "$command" | sed -n "s/.*RezomatBatch \(.*\) --output .*/\1/p")
template=$(printf '%s\n' "$command" | sed -n "s/.*RezomatBatch .* --output \([^ ]*\) .*/\1/p")
[ -n "$template" ] || { echo "no --output template in the command"; exit 1; }

work=$(mktemp -d)
sshd_pid=""
cleanup() {
    if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
ssh-keygen -q -t ed25519 -N '' -f host_key
ssh-keygen -q -t ed25519 -N '' -f user_key
cp user_key.pub authorized_keys
chmod 600 authorized_keys
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p /run/sshd bin
ln -s "$batch" bin/RezomatBatch
cat > sshd_config <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
SetEnv PATH=$work/bin:/usr/local/bin:/usr/bin:/bin
CONFIG
"$sshd" -f "$work/sshd_config" -E "$work/sshd.log" || skip "sshd could not start: $(cat sshd.log 2>/dev/null)"
for _ in $(seq 50); do [ -s sshd.pid ] && break; sleep 0.1; done
[ -s sshd.pid ] || skip "sshd did not start: $(cat sshd.log)"
sshd_pid=$(cat sshd.pid)
cat > ssh_config <<CONFIG
Host *
  Port $port
  IdentityFile $work/user_key
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  BatchMode yes
CONFIG
# GNU parallel calls ssh (and rsync calls it through parallel) by name: this one uses the
# private configuration.
printf '#!/bin/sh\nexec %s -F %s "$@"\n' "$(command -v ssh)" "$work/ssh_config" > bin/ssh
chmod +x bin/ssh
user=$(id -un)
login="$user@127.0.0.1"
PATH=$work/bin:$PATH ssh "$login" true || { echo "cannot log in to the private sshd"; cat sshd.log; exit 1; }
remote_home=$(PATH=$work/bin:$PATH ssh "$login" 'cd && pwd')
home_before=$(ls -A "$remote_home"; ls -A "$remote_home/.parallel/tmp" 2>/dev/null || true)

# Pictures in two folders, one with a space in its name and one in a name.
mkdir -p run/photos "run/photos/day 2" local
"$make_sample" sample.bmp >/dev/null
names=(photos/a.jpg photos/b.jpg "photos/day 2/c.jpg" "photos/day 2/d e.jpg" photos/f.jpg)
for k in "${!names[@]}"; do
    status=0
    "$rezomat" sample.bmp "run/${names[$k]}" /H$((200 + 40 * k)) /A >/dev/null 2>&1 || status=$?
    [ "$status" -eq 1 ] || { echo "making ${names[$k]}: exit status $status"; exit 1; }
done
cp -r run/photos local/

# The local run: the same options, one RezomatBatch start for every file.
(cd local && find photos -name '*.jpg' -print0 | xargs -0 "$batch" $options --output "$template" >/dev/null)

remote=$(printf '%s\n' "$command" | sed -E "s/ -S [^ ]+/ -S 2\/$login/; s/ -N [0-9]+/ -N 2/")
echo "run: $remote"
failures=0
status=0
(cd run && PATH=$work/bin:$PATH bash -c "$remote") >parallel.out 2>parallel.err || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; cat parallel.err; failures=$((failures + 1)); }
cat parallel.out
reports=$(grep -c $'\tsaved\t' parallel.out || true)
[ "$reports" -eq ${#names[@]} ] || { echo "$reports report lines of saved jobs, expected ${#names[@]}"; failures=$((failures + 1)); }
starts=$(grep -c ' saved, ' parallel.err || true)
[ "$starts" -ge 3 ] || { echo "$starts RezomatBatch starts, expected 3 chunks of at most 2 files"; failures=$((failures + 1)); }
expected=$(cd local && find . -type f | grep -v '^./photos/' | sort)
got=$(cd run && find . -type f | grep -v '^./photos/' | sort)
[ -n "$expected" ] && [ "$expected" = "$got" ] || { echo "results: $got; expected: $expected"; failures=$((failures + 1)); }
while IFS= read -r file; do
    cmp -s "local/$file" "run/$file" || { echo "$file: not the bytes of the local run"; failures=$((failures + 1)); }
done <<< "$expected"
home_after=$(ls -A "$remote_home"; ls -A "$remote_home/.parallel/tmp" 2>/dev/null || true)
[ "$home_before" = "$home_after" ] || { echo "the remote home changed: $home_before -> $home_after"; failures=$((failures + 1)); }

kill "$sshd_pid"
sshd_pid=""
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "GNU parallel sent ${#names[@]} files in chunks over ssh; RezomatBatch wrote the local run's bytes; the remote side is clean"
