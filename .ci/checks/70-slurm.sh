#!/usr/bin/env bash
# The README's Slurm recipe on a real one-node cluster: installs Debian's slurm-wlm and munge
# (as root, when missing), starts munged, slurmctld and slurmd on this machine with a
# configuration of their own in a temporary directory, on ports of their own, submits
# examples/dataset-slurm/submit over a few hundred generated images in shards, waits for the
# three jobs, and compares every output with what tonestretch -all -joint gives the
# concatenation of the inputs, and the merged histogram with -joint's line. Whatever happens,
# it cancels its jobs and stops the daemons it started, by their process ids, and removes the
# directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$PWD
say() { echo "70-slurm: $*"; }

files=300
shards=8
timeout=240

missing=""
for command in munged slurmctld slurmd sbatch; do
  command -v "$command" >/dev/null || missing=yes
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ]; then
    say "skipped: slurm-wlm and munge are not installed, and installing them needs root"
    exit 0
  fi
  say "installing slurm-wlm and munge"
  # The packages would start their own services (munge's, with the system key); a policy that
  # forbids it, for the time of the installation alone, keeps the machine as it was.
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
  fi
  # munge's package makes its key by running mungekey through su, which fails where su cannot
  # run (a chroot, some containers). A key made beforehand as the package makes it (1024 random
  # bytes that only root may read) is kept by the package, which then only gives it to munge.
  if [ ! -e /etc/munge/munge.key ]; then
    mkdir -p /etc/munge
    (umask 077 && head -c 1024 /dev/urandom >/etc/munge/munge.key)
    chmod 400 /etc/munge/munge.key
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  installed=0
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends slurm-wlm \
    munge >/dev/null || installed=$?
  [ -z "$policy" ] || rm -f "$policy"
  [ "$installed" = 0 ] || exit "$installed"
fi
[ -x build/tonestretch ] || { cmake -S . -B build >/dev/null && cmake --build build -j2; }
tonestretch=$repo/build/tonestretch

work=$(mktemp -d /tmp/tonestretch-slurm.XXXXXX)
chmod 700 "$work"
pids=()
names=()
jobs_submitted=()
cleanup() {
  status=$?
  set +e
  if [ ${#jobs_submitted[@]} -gt 0 ]; then
    scancel "${jobs_submitted[@]}" 2>/dev/null
  fi
  # The daemons in the reverse order of their start: slurmd, slurmctld, munged.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    say "stopped ${names[i]} (pid $pid)"
  done
  if [ "$status" != 0 ]; then
    for log in "$work"/*.log "$work"/out/logs/*.log; do
      [ -s "$log" ] || continue
      echo "--- $log (last lines)"
      tail -n 15 "$log"
    done
  fi
  rm -rf "$work"
  say "removed $work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Ports of this cluster alone, free now.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 20); do
  base=$((20000 + RANDOM % 20000))
  port_free "$base" && port_free $((base + 1)) && break
done
node=$(hostname -s)
cpus=$(($(nproc) < 3 ? $(nproc) : 3))

# munge: a key of its own, its socket in the directory.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
munged --foreground --force --key-file="$work/munge.key" --socket="$work/munge.socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" \
  --seed-file="$work/munged.seed" 2>>"$work/munged.log" &
pids+=($!)
names+=(munged)
for _ in $(seq 50); do
  [ -S "$work/munge.socket" ] && break
  sleep 0.1
done
[ -S "$work/munge.socket" ] || { say "munged did not start"; exit 1; }

mkdir -p "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<EOF
ClusterName=tonestretch-ci
SlurmctldHost=$node
SlurmctldPort=$base
SlurmdPort=$((base + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge.socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=600
# A job whose dependency failed is cancelled rather than left pending for ever.
DependencyParameters=kill_invalid_depend
NodeName=$node CPUs=$cpus State=UNKNOWN
PartitionName=ci Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -f "$SLURM_CONF" >>"$work/slurmctld.log" 2>&1 &
pids+=($!)
names+=(slurmctld)
slurmd -D -f "$SLURM_CONF" >>"$work/slurmd.log" 2>&1 &
pids+=($!)
names+=(slurmd)
say "started munged (pid ${pids[0]}), slurmctld (pid ${pids[1]}) and slurmd (pid ${pids[2]}):" \
  "cluster tonestretch-ci, node $node with $cpus CPUs, ports $base and $((base + 1)), in $work"
state=""
for _ in $(seq 300); do
  state=$(sinfo -h -N -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  # A slurmd that cannot start (no cgroup file system, say) ends at once: say why, and stop.
  kill -0 "${pids[2]}" 2>/dev/null || {
    say "slurmd ended before its node became idle:"
    tail -n 5 "$work/slurmd.log"
    exit 1
  }
  sleep 0.2
done
[ "$state" = idle ] || { say "the node did not become idle (state '$state')"; exit 1; }
say "node $node is idle"

# The dataset: PPM images of different sizes and tones, every one of maxval 255.
mkdir -p "$work/in"
python3 - "$work/in" "$files" <<'EOF'
import random, sys
directory, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(32)
for i in range(count):
    cols, rows = rng.randint(5, 48), rng.randint(3, 36)
    low = rng.randint(0, 150)
    high = min(255, low + rng.randint(10, 100))
    pixels = bytes(rng.randint(low, high) for _ in range(cols * rows * 3))
    with open(f"{directory}/tile-{i:04d}.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (cols, rows) + pixels)
EOF
ls "$work"/in/*.ppm >"$work/list"

# The recipe itself.
export TONESTRETCH=$tonestretch
export TONESTRETCH_OPTIONS="-bpercent 0.5 -wpercent 0.5"
submitted=$(examples/dataset-slurm/submit "$work/list" "$work/out" "$shards" --partition=ci)
say "$submitted"
read -ra jobs_submitted <<<"$(echo "$submitted" | grep -oE '(measure|merge|apply) [0-9]+' |
  awk '{print $2}' | tr '\n' ' ')"
waited=0
while squeue -h -j "$(
  IFS=,
  echo "${jobs_submitted[*]}"
)" 2>/dev/null | grep -q .; do
  sleep 1
  waited=$((waited + 1))
  [ "$waited" -lt "$timeout" ] || { say "the jobs did not end within $timeout s"; exit 1; }
done
incomplete=0
for job in "${jobs_submitted[@]}"; do
  states=$(scontrol -o show job "$job" | grep -oE 'JobState=[A-Z_]+' | sort | uniq -c |
    awk '{printf "%s%s x %s", sep, substr($2, 10), $1; sep = ", "}')
  say "job $job: $states"
  # One state, COMPLETED, for every task.
  case $states in *,* | "") incomplete=1 ;; COMPLETED\ x\ *) ;; *) incomplete=1 ;; esac
done
[ "$incomplete" = 0 ] || { say "not every job completed"; exit 1; }

# The reference: the concatenation of the inputs, stretched jointly, and its histogram line.
tr '\n' '\0' <"$work/list" | xargs -0 cat >"$work/all.ppm"
# shellcheck disable=SC2086 # the options are words
"$tonestretch" -all -joint -quiet $TONESTRETCH_OPTIONS -histogram "$work/joint.jsonl" \
  "$work/all.ppm" >"$work/joint.ppm"
cmp "$work/out/dataset.jsonl" "$work/joint.jsonl" ||
  { say "the merged histogram is not -joint's line"; exit 1; }
python3 - "$work/list" "$work/out" "$work/joint.ppm" <<'EOF'
import os, sys
names = open(sys.argv[1]).read().split("\n")[:-1]
joint = open(sys.argv[3], "rb").read()
at = same = 0
for name in names:
    out = open(os.path.join(sys.argv[2], os.path.basename(name)), "rb").read()
    if joint[at:at + len(out)] == out:
        same += 1
    else:
        print(f"70-slurm: {os.path.basename(name)} differs from its image in -all -joint")
    at += len(out)
if at != len(joint):
    print(f"70-slurm: the outputs hold {at} bytes, -all -joint {len(joint)}")
    sys.exit(1)
print(f"70-slurm: {same} of {len(names)} outputs byte for byte what -all -joint gives them;"
      " the merged histogram is byte for byte -joint's line")
sys.exit(0 if same == len(names) else 1)
EOF
say "${SECONDS} s"
