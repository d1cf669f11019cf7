#!/usr/bin/env bash
# Times `tarvex list -r` over the bench corpus on a network share against the
# floor (bench/floor.cpp) at 2, 16 and 64 threads: a local sshd serves the
# corpus, sshfs mounts it (a FUSE file system, as an SMB or NFS mount is to
# the program: every open and read waits for the server), and a relay
# (bench/relay.cpp) between them holds every byte back by DELAYS milliseconds
# each way. For each delay: rounds interleaved (every contender once per
# round, the order rotating), medians, and each time as a ratio to the best
# of the 16- and 64-thread floors. sshfs runs with its defaults (attributes
# and listings cached; every open and read goes to the server).
#
#   bench/share.sh [N]          N files in the corpus (default 2000)
#
# Environment: BUILD_DIR (default build-bench), TARVEX (a built tarvex to use
# instead of building one), OTHERS ("name=path ..." further tarvex builds run
# beside it: the plain-call build, earlier versions), ROUNDS (default 3),
# DELAYS (milliseconds each way, default "1 5"), PORT (default 42022; the
# relay listens on PORT+1).
#
# Starts sshd, the relay and sshfs itself and stops them on the way out; it
# leaves nothing mounted or running.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/corpus.sh"
n=${1:-2000}
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-3}
delays=${DELAYS:-1 5}
port=${PORT:-42022}
relayPort=$((port + 1))

need=()
command -v convert >/dev/null || need+=(imagemagick)
command -v cwebp >/dev/null || need+=(webp)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
command -v python3 >/dev/null || need+=(python3)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh-keygen >/dev/null || need+=(openssh-client)
command -v sshfs >/dev/null || need+=(sshfs)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

if [ -n "${TARVEX:-}" ]; then
  tarvex=$TARVEX
else
  echo "building tarvex (Release) in $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_TESTS=OFF >/dev/null
  cmake --build "$build" --target tarvex >/dev/null
  tarvex=$build/tarvex
fi

work=$(mktemp -d)
mnt=$work/mnt
sshdPid=
relayPid=
madeRunSshd=0
cleanup() {
  set +e
  mountpoint -q "$mnt" 2>/dev/null && { fusermount -u "$mnt" 2>/dev/null || umount -l "$mnt"; }
  for pid in $relayPid $sshdPid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ "$madeRunSshd" = 1 ] && rmdir /run/sshd 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

g++ -O2 -std=c++20 -pthread "$root/bench/floor.cpp" -o "$work/floor"
g++ -O2 -std=c++20 -pthread "$root/bench/relay.cpp" -o "$work/relay"

echo "making the corpus: $n files" >&2
make_corpus "$work/originals" "$work/corpus" "$n"
corpus=$work/corpus

# sshd on its own port with its own keys, for this user only.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
cat >"$work/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
EOF
if [ ! -d /run/sshd ]; then
  mkdir -p /run/sshd
  madeRunSshd=1
fi
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshdPid=$!
mkdir -p "$mnt"

# name<TAB>command, one contender a line.
{
  for t in 2 16 64; do
    printf 'floor, %d threads\t%s %d %s\n' "$t" "$work/floor" "$t" "$mnt"
  done
  printf 'tarvex list -r\t%s list -r %s\n' "$tarvex" "$mnt"
  for entry in ${OTHERS:-}; do
    printf 'tarvex list -r (%s)\t%s list -r %s\n' "${entry%%=*}" "${entry#*=}" "$mnt"
  done
} >"$work/contenders.tsv"

for delay in $delays; do
  "$work/relay" "$relayPort" "$port" "$delay" &
  relayPid=$!
  sleep 0.5
  sshfs -p "$relayPort" \
    -o IdentityFile="$work/client_key",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR \
    "$(id -un)@127.0.0.1:$corpus" "$mnt"
  lines=$("$tarvex" list -r "$mnt" 2>/dev/null | wc -l)
  echo "$delay ms each way: tarvex measured $lines of $n files on the share" >&2
  python3 - "$work/contenders.tsv" "$rounds" "$delay" <<'PY'
import statistics, subprocess, sys, time
contenders = [line.rstrip("\n").split("\t", 1) for line in open(sys.argv[1]) if line.strip()]
rounds, delay = int(sys.argv[2]), sys.argv[3]

def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd.split(" "), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

times = {name: [] for name, _ in contenders}
for r in range(rounds):
    order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
    for name, cmd in order:
        times[name].append(run(cmd))
med = {name: statistics.median(t) for name, t in times.items()}
best = min(med["floor, 16 threads"], med["floor, 64 threads"])
print()
print(f"{delay} ms each way, medians of {rounds} interleaved rounds")
print()
print("| run | s (each round) | median s | / best of floor 16, 64 |")
print("|---|---|---|---|")
for name, _ in contenders:
    each = ", ".join(f"{t:.2f}" for t in times[name])
    print(f"| {name} | {each} | {med[name]:.2f} | {med[name] / best:.2f} |")
PY
  fusermount -u "$mnt"
  kill "$relayPid"
  wait "$relayPid" 2>/dev/null || true
  relayPid=
done
echo
echo "machine: $(nproc) hardware threads, $(uname -sr), load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
