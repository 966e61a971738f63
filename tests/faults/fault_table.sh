#!/usr/bin/env bash
# Fault-injection table. Each row runs one program of the build as a process,
# in a fresh copy of a small generated model (6 floors, 96 members,
# NDOF = 306) with one fault in place and under a time limit, and checks:
#   - the exit status;
#   - a run that ends 0 writes nothing on standard error (NO_STOP_MESSAGE is
#     set) and leaves results byte for byte those of a fault-free run;
#   - a run that fails writes a first line on standard error that matches the
#     row, and leaves no result file looking complete: Kelmo3's histories are
#     missing or differ from the fault-free ones, Kelmo2-2's result-folder
#     "CMATRIX" keeps, byte for byte, the content it had before the run and
#     the result folder holds no file that it did not hold before, and qel
#     leaves no "$MATINV$" but the one an earlier exchange left there, byte
#     for byte;
#   - qel leaves no other file behind, and a qel run that ends 0 leaves the
#     inverse of a run without the fault, byte for byte, where the row has it;
#   - what the row's own check (its optional last column) asks of the files.
# A run that hangs is killed at the time limit and fails its row.
#
# usage: fault_table.sh BUILD_BIN_DIR WRITE_FAULT_LIBRARY REFUSE_BLAS_THREADS_LIBRARY
# (libkelmo_write_fault.so of the build makes the writes or the close of a
# named file fail, see write_fault.cpp; the other refuses the BLAS library
# its threads, see refuse_blas_threads.cpp)
set -u
bin=$(cd "$1" && pwd)
write_fault_lib=${2:+$(realpath "$2")}
refuse_blas_threads=${3:+$(realpath "$3")}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmo-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
limit=20  # seconds for one run
export NO_STOP_MESSAGE=1
unset COMSPEC
base_path="$bin:/usr/bin:/bin"
# qel runs on the threaded OpenBLAS in every row, whatever BLAS the machine
# has selected: rows show how it ends when its threads or their buffers
# cannot be had.
blas_dir=$(ls -d /usr/lib/*/openblas-pthread 2>/dev/null | head -n 1)
[ -n "$blas_dir" ] || { echo "the threaded OpenBLAS (libopenblas0-pthread) is not installed"; exit 1; }
export LD_LIBRARY_PATH=$blas_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
old_cmatrix=$'old result-folder matrix\r'

# ---- Fixtures: the model after a fault-free Kelmo2-2 run (the input of the
# Kelmo3 rows and the reference of the Kelmo2-2 rows), and the same after a
# fault-free Kelmo3 run (the reference of the Kelmo3 rows).
"$bin/mkmodel" --floors 6 --grid 4x4 --nt 200 --out "$work/model" >/dev/null || exit 1
(cd "$work/model" && PATH=$base_path "$bin/kelmo2-2" >/dev/null) || { echo "fault-free kelmo2-2 failed"; exit 1; }
cp -r "$work/model" "$work/ref"
(cd "$work/ref" && PATH=$base_path "$bin/kelmo3" >/dev/null) || { echo "fault-free kelmo3 failed"; exit 1; }
# A model of 7 floors (N = 21) after its Kelmo2-2 run: its result-folder
# "CMATRIX" is what a Kelmo3 run finds in a folder whose results belong to
# another model.
"$bin/mkmodel" --floors 7 --grid 4x4 --nt 200 --out "$work/model7" >/dev/null || exit 1
(cd "$work/model7" && PATH=$base_path "$bin/kelmo2-2" >/dev/null) || { echo "fault-free kelmo2-2 of 7 floors failed"; exit 1; }

# ---- Faults. Each runs in the row's working folder before the program and
# may add to `limits` (run before the program) and change `path`.
vmem() { limits+="ulimit -v $1;"; }
fsize() { limits+="ulimit -f $1;"; }

# "$INV$" and "$MATTOINV$" of order n: the order alone, an n x n zero
# matrix, or the tridiagonal matrix with 4 on the diagonal and -1 beside it,
# whose inverse from a run without faults becomes the row's `reference`.
# Each input is made once and copied.
qel_input() {
  local made=$work/qel-input-$1-$2
  printf ' $MATTOINV$\r\n $MATINV$\r\n' >'$INV$'
  rm -f '$MATINV$'
  if [ ! -f "$made" ]; then
    case $2 in
      header) printf ' %s\r\n' "$1" ;;
      zeros) awk -v n="$1" 'BEGIN { print n; for (i = 0; i < n * n; ++i) print 0 }' ;;
      tridiag) awk -v n="$1" 'BEGIN { print n; for (i = 0; i < n; ++i) for (j = 0; j < n; ++j)
                                print (i == j ? 4 : (i - j == 1 || j - i == 1 ? -1 : 0)) }' ;;
    esac >"$made"
  fi
  cp "$made" '$MATTOINV$'
  if [ "$2" = tridiag ]; then
    reference=$made.inverse
    [ -f "$reference" ] || (mkdir "$made.run" && cp '$INV$' '$MATTOINV$' "$made.run/" &&
      cd "$made.run" && "$bin/qel" && mv '$MATINV$' "$reference") || return 1
  fi
}

# An inverse left in "$MATINV$" by an earlier exchange (order 12), kept as
# `earlier` to compare with after the run.
earlier_inverse() {
  awk 'BEGIN { for (i = 0; i < 144; ++i) printf "%s\r\n", (i % 12 < 6 ? "2.6794919243112270e-01" : "-7.1796769724490882e-02") }' >'$MATINV$'
  earlier=$work/earlier-$row_name
  cp '$MATINV$' "$earlier"
}

# The row's runs as a user that is not root (root ignores file permissions
# and limits): as uid 65534 through setpriv when the table runs as root, in
# a row folder that user owns, with copies of the programs that user can
# reach wherever the build lies (`progs`, first on `path`).
as_user() {
  if [ "$(id -u)" = 0 ]; then
    chmod 755 "$work"
    if [ ! -d "$work/user-bin" ]; then
      mkdir "$work/user-bin" && cp "$bin"/* "$work/user-bin/" && chmod -R a+rX "$work/user-bin" || return 1
    fi
    progs=$work/user-bin exe=$work/user-bin/$prog path="$work/user-bin:/usr/bin:/bin"
    chown -R 65534:65534 .
    wrap=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
}

# The program run as a user that is not root with at most n processes and
# threads. The limit is set in the shell that becomes the program, after
# timeout has forked it.
procs() {
  as_user
  wrap+=(bash -c "ulimit -u $1 && exec \"\$0\"")
}

# Every thread that the BLAS library asks for is refused (see
# refuse_blas_threads.cpp); the program's own are granted.
blas_threads_refused() { wrap=(env "LD_PRELOAD=$refuse_blas_threads"); }

# A stand-in first on PATH for "qel.exe" or "DAMPING": it runs the real
# program, then damages its output and ends with status 1 without a word.
# none: no output; half: the first half of the records; cut: the file ends
# two characters into its last value; nan: the last value reads NaN.
fake() {
  local real out name dir=$work/fake-$row_name
  case $1 in
    qel) real=$bin/qel out='$MATINV$' name=qel.exe ;;
    damping) real=$bin/damping out=CMATRIX name=DAMPING ;;
  esac
  mkdir -p "$dir"
  cat >"$dir/$name" <<EOF
#!/bin/sh
'$real' >/dev/null 2>&1
case $2 in
  none) rm -f '$out' ;;
  half) n=\$(wc -l <'$out'); head -n \$((n / 2)) '$out' >half && mv half '$out' ;;
  cut) [ -f '$out' ] && perl -0777 -pi -e 's/(\S{2})\S*\s*\z/\$1/' '$out' ;;
  nan) [ -f '$out' ] && perl -0777 -pi -e 's/\S+(\s*)\z/NaN\$1/' '$out' ;;
esac
exit 1
EOF
  chmod +x "$dir/$name"
  path="$dir:$base_path"
}

# PATH with every program of the build but one.
without() {
  local dir=$work/without-$1 p
  mkdir -p "$dir"
  for p in "$bin"/*; do [ "$(basename "$p")" = "$1" ] || ln -sf "$p" "$dir/"; done
  path="$dir:/usr/bin:/bin"
}

# A "qel.exe" that kills the program that started it on its n-th start and
# otherwise is the real qel.
killer_qel() {
  local dir=$work/killer-$row_name
  mkdir -p "$dir"
  cat >"$dir/qel.exe" <<EOF
#!/bin/sh
echo x >>qel.starts
[ "\$(wc -l <qel.starts)" -eq $1 ] && kill -9 \$PPID && exit 0
exec '$bin/qel'
EOF
  chmod +x "$dir/qel.exe"
  path="$dir:$base_path"
}

# A file the program must remove, made a folder that holds a file: remove()
# fails on it whoever runs the test (root ignores permissions).
undeletable() { rm -f "$1"; mkdir "$1" && : >"$1/x"; }

no_members() { perl -pi -e 's/^\s*\d+/           0/ if $. == 1' '$FRAMECON$'; }

# The working folder left by an earlier row, in place of a fresh copy.
rerun_of() { rm -rf ./* && cp -r "$work/run-$1/." .; }

# ---- Faults of the result files and of what outside programs hand over.
# write_fault PATTERN OFFSET: the writes of the file whose absolute path
# matches PATTERN fail with ENOSPC from byte OFFSET on, as on a full disk.
# close_fault PATTERN: its close fails with EIO.
write_fault() {
  [ -f "$write_fault_lib" ] && limits+="export LD_PRELOAD='$write_fault_lib' KELMO_FAULT_FILE='$1' KELMO_FAULT_AT=$2;"
}
close_fault() {
  [ -f "$write_fault_lib" ] && limits+="export LD_PRELOAD='$write_fault_lib' KELMO_FAULT_FILE='$1' KELMO_FAULT_CLOSE=1;"
}
# kill_at PATTERN OFFSET: the process that writes byte OFFSET of the file
# (the program itself or a program it started) is killed there by SIGKILL.
kill_at() {
  [ -f "$write_fault_lib" ] && limits+="export LD_PRELOAD='$write_fault_lib' KELMO_FAULT_FILE='$1' KELMO_FAULT_AT=$2 KELMO_FAULT_KILL=1;"
}
# The last bytes of a result of the fault-free Kelmo2-2 run: they stay in
# the file's buffer until the end of the run.
write_fault_at_end() { write_fault "*/$1" $(($(stat -c %s "$work/model/$1") - 10)); }

# A Kelmo2-2 rerun with another damping ratio in the folder of the
# fault-free run: the result-folder "CMATRIX" is that run's.
new_ratio() {
  cp "$work/model/results/CMATRIX" results/CMATRIX &&
    printf '           1   %s\r\n' "$1" >results/DampingParameters
}

# A Kelmo3 rerun in the folder of the fault-free run (its histories in
# place, and an earlier "Y-HB"), with another ground record.
new_record() {
  cp -r "$work/ref/." . && printf 'an earlier Y-HB\r\n' >results/Y-HB &&
    "$bin/mkmodel" --floors 6 --grid 4x4 --nt 200 --seed 2 --out "$work/record-$row_name" >/dev/null &&
    cp "$work/record-$row_name/results/TH-DAT_EQ1" results/ &&
    ! cmp -s results/TH-DAT_EQ1 "$work/ref/results/TH-DAT_EQ1"
}

# A stand-in first on PATH for "qel.exe" or "DAMPING" that ends with status
# 0 whatever it hands over: the shell commands on standard input run in the
# working folder, with $real the real program.
stand_in() {
  local name real dir=$work/stand-in-$row_name
  case $1 in
    qel) real=$bin/qel name=qel.exe ;;
    damping) real=$bin/damping name=DAMPING ;;
  esac
  mkdir -p "$dir"
  { printf '#!/bin/sh\nreal=%s\n' "'$real'"; cat; printf 'exit 0\n'; } >"$dir/$name"
  chmod +x "$dir/$name"
  path="$dir:$base_path"
}

# qel.exe inverts the matrix of order n + 1 that adds a last row and column
# of the identity, and hands over its (n + 1) x (n + 1) values.
qel_larger_order() {
  stand_in qel <<'END'
awk 'NR == 1 { n = $1 + 0; print n + 1; next }
     { print; if ((NR - 1) % n == 0) print 0 }
     END { for (j = 0; j < n; ++j) print 0; print 1 }' '$MATTOINV$' >bigger && mv bigger '$MATTOINV$'
"$real" >/dev/null
END
}

# The last value that the real program hands over reads NaN.
nan_reply() {
  local out='$MATINV$'
  [ "$1" = damping ] && out=CMATRIX
  stand_in "$1" <<END
"\$real" >/dev/null 2>&1 && perl -0777 -pi -e 's/\S+(\s*)\z/NaN\$1/' '$out'
END
}

# qel.exe fails (status 1) at its n-th start and is the real qel otherwise.
qel_fails_at() {
  stand_in qel <<END
echo x >>qel.starts
[ "\$(wc -l <qel.starts)" -eq $1 ] && exit 1
"\$real" >/dev/null
END
}

# After a failed rerun no history holds the earlier run's content: "Y-HB",
# the displacement history and "F-HT1" are empty, "FT" is not the earlier one.
no_earlier_history='
  for f in Y-HB Y-HT1_EQ1 F-HT1; do [ -s "results/$f" ] && problem+=" results/$f is not empty;"; done
  cmp -s results/FT "$work/ref/results/FT" && problem+=" results/FT is the earlier one;"'

# ---- Two runs and one folder. first_run_held FOLDER [LOCKED]: a Kelmo3
# run in FOLDER (a fresh copy of the model, owned like the row's folder,
# when it does not exist), started in the background (through the row's
# `wrap`, from `progs`) and held in its first inversion by a "qel.exe" that
# waits for the row's "release" file before it runs the real qel; `held` is
# FOLDER, `first_pid` the process that waits for the run. LOCKED, a folder
# within FOLDER, is given mode 0300 (write and search, no read) first. Once
# the run waits, or has ended, the listing and bytes of FOLDER are kept to
# compare with after the row's run.
snapshot() { (cd "$1" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
# Whether process $1 runs (it is there and not a zombie).
running() { local state; state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]; }
first_run_held() {
  local dir=$work/hold-$row_name i
  held=$1
  [ -d "$held" ] || { cp -r "$work/model" "$held" && chown -R --reference=. "$held"; }
  mkdir -p "$dir/bin" && chmod 777 "$dir"
  [ -z "${2:-}" ] || chmod 300 "$held/$2"
  cat >"$dir/bin/qel.exe" <<EOF
#!/bin/sh
: >'$dir/waiting'
while [ ! -e '$dir/release' ]; do sleep 0.05; done
exec '$progs/qel'
EOF
  chmod 755 "$dir/bin" "$dir/bin/qel.exe"
  (cd "$held" && PATH="$dir/bin:$path" exec timeout -s KILL "$limit" "${wrap[@]}" "$progs/kelmo3") \
    >"$dir/first.out" 2>"$dir/first.err" &
  first_pid=$!
  for i in $(seq 400); do [ -e "$dir/waiting" ] || ! running "$first_pid" && break; sleep 0.05; done
  snapshot "$held" >"$dir/before"
}
# The row's run takes its results from the folder given: the first record
# of "PATHIN2.TXT" becomes "FOLDER/" (or empty for "").
results_in() { perl -pi -e "s{^.*?(\r?)\$}{${1:+$1/}\$1} if \$. == 1" PATHIN2.TXT; }
# After the row's run: the held folder is as it was, and the process named
# in the refusal is the held run. Then the held run is released; it ends 0
# with the results of a run alone.
release_first='
  hold=$work/hold-$row_name
  [ "$(snapshot "$held")" = "$(cat "$hold/before" 2>/dev/null)" ] || problem+=" the held folder changed;"
  named=$(head -n 1 "$run.err" | sed -n "s/.*(process \([0-9]*\)).*/\1/p")
  [ -n "$named" ] && [ "$(awk "{ print \$4 }" "/proc/$named/stat" 2>/dev/null)" = "$first_pid" ] ||
    problem+=" the refusal does not name the held run (process ${named:-none});"
  : >"$hold/release"
  wait "$first_pid"
  held_status=$?
  [ "$held_status" = 0 ] || problem+=" the held run ended $held_status;"
  diff -rq "$held/results" "$work/ref/results" >/dev/null || problem+=" the held run results differ from a run alone;"'
in_use='\(process [0-9]+\); one folder serves one run at a time$'
# A folder of mode 0300 (no read permission): the first run either holds it
# and the row's run is refused as in use (release_first then applies), or
# the first run was refused at once, naming the folder and why, and the
# row's run the same way, leaving the folder as it was.
unholdable='cannot be held for this run \(Permission denied\); holding it takes permission to read it \(chmod u\+r\); one folder serves one run at a time$'
held_or_refused='
  hold=$work/hold-$row_name
  if [ -e "$hold/waiting" ]; then
    eval "$release_first"
  else
    [ "$(snapshot "$held")" = "$(cat "$hold/before")" ] || problem+=" the folder changed;"
    wait "$first_pid"
    held_status=$?
    first_line=$(head -n 1 "$hold/first.err")
    [ "$held_status" = 127 ] && [[ $first_line =~ $unholdable ]] ||
      problem+=" the first run neither waited in its inversion nor was refused (status $held_status: $first_line);"
  fi
  chmod -R u+rwx "$held"'

# No file in the working folder that a fault-free Kelmo3 run does not leave.
only_files_of_a_clean_run='
  left=$(ls -A | grep -vxF -f <(ls -A "$work/ref"))
  [ -z "$left" ] || problem+=" left $(echo $left);"'

# A Kelmo3 rerun in the folder of a fault-free run, its results complete,
# with another model written over the inputs: 7 floors and 300 time points
# in place of 6 and 200.
other_model() {
  cp -r "$work/ref/." . && "$bin/mkmodel" --floors 7 --grid 4x4 --nt 300 --out . >/dev/null
}

# After a failed Kelmo3 rerun over another model's results: each result it
# writes holds what the same failed run leaves in a folder that holds the
# new model alone, byte for byte, and is empty or missing where that run
# leaves none. Nothing of the earlier run is left.
only_new_results='
  alone=$work/alone-$row_name
  "$bin/mkmodel" --floors 7 --grid 4x4 --nt 300 --out "$alone" >/dev/null
  (cd "$alone" && eval "$limits" && PATH=$path exec timeout -s KILL "$limit" "$exe") >/dev/null 2>&1
  for f in Mode XM KM "\$A\$" Y-HB FT Y-HT1_EQ1 F-HT1 K-COND M-COND; do
    if [ -s "$alone/results/$f" ]; then
      cmp -s "results/$f" "$alone/results/$f" || problem+=" results/$f is not what the new model alone gives;"
    elif [ -s "results/$f" ]; then
      problem+=" results/$f holds $(wc -l <"results/$f") records of the earlier run;"
    fi
  done'

# Member 1 of "$FRAMECON$" written over two records, three values on each.
split_member() {
  perl -pi -e 's/^\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)/ $1 $2 $3\r\n $4 $5 $6/ if $. == 2' '$FRAMECON$'
}

# ---- Outside programs whose run has ended. through_comspec: the programs
# are started through a command processor named by COMSPEC that takes "/c"
# and the command text and runs the command as its child (a Unix shell would
# read "/c" as a script); it finds "qel.exe" and "DAMPING" by those names,
# links to the build's programs behind the row's PATH.
through_comspec() {
  local dir=$work/comspec-$row_name
  mkdir -p "$dir/bin"
  printf '#!/bin/sh\n[ "$1" = /c ] || exit 9\n$2\nexit $?\n' >"$dir/processor"
  chmod +x "$dir/processor"
  ln -sf "$bin/qel" "$dir/bin/qel.exe" && ln -sf "$bin/damping" "$dir/bin/DAMPING"
  limits+="export COMSPEC='$dir/processor';"
  path="$path:$dir/bin"
}

# orphan qel|damping [comspec]: "qel.exe" or "DAMPING" outlives its run. A
# stand-in first on PATH kills the run that started it (SIGKILL, as the
# out-of-memory killer or a kill of its process id would), waits until that
# run is gone, then runs the real program, which finds the run's files in
# place. The run is the stand-in's parent, and the real program is run as
# one that knows nothing of its caller (the environment variable that names
# the run removed); or with `comspec` (through_comspec) the run is the
# stand-in's parent's parent, and the real program runs as it is. The
# stand-in's process id is kept in orphan.pid beside it; it lives as long as
# the real program, whose standard error goes to orphan.err.
orphan() {
  local real name dir=$work/orphan-$row_name caller='$PPID'
  case $1 in
    qel) real=$bin/qel name=qel.exe ;;
    damping) real=$bin/damping name=DAMPING ;;
  esac
  real="env -u KELMO_CALLER '$real'"
  if [ "${2:-}" = comspec ]; then
    through_comspec
    caller='$(cut -d " " -f 4 /proc/$PPID/stat)'
    real=${real#env -u KELMO_CALLER }
  fi
  mkdir -p "$dir"
  cat >"$dir/$name" <<EOF
#!/bin/sh
echo \$\$ >'$dir/orphan.pid'
caller=$caller
kill -9 "\$caller"
while [ "\$(cut -d ' ' -f 3 /proc/\$caller/stat 2>/dev/null)" ] &&
      [ "\$(cut -d ' ' -f 3 /proc/\$caller/stat 2>/dev/null)" != Z ]; do sleep 0.02; done
$real >/dev/null 2>'$dir/orphan.err'
EOF
  chmod +x "$dir/$name"
  path="$dir:$path"
}
# After the row: once the stand-in is gone, the real program has left
# nothing in the working folder. "$MATINV$", "CMATRIX" and "CMATRIX2" are
# each missing (the run removes the program's output before it starts it)
# or as the fault-free Kelmo2-2 run left them, and no temporary is there.
# (The orphan's output differs from those: qel inverts another matrix than
# the one last inverted there, and damping runs with another ratio.)
orphan_left_nothing='
  dir=$work/orphan-$row_name
  pid=$(cat "$dir/orphan.pid" 2>/dev/null)
  [ -n "$pid" ] || problem+=" the stand-in did not start;"
  for i in $(seq 400); do running "$pid" || break; sleep 0.05; done
  running "$pid" && problem+=" the stand-in still runs;"
  for f in "\$MATINV\$" CMATRIX CMATRIX2; do
    [ ! -e "$f" ] || cmp -s "$f" "$work/model/$f" || problem+=" $f was written after its run had ended;"
  done
  left=$(ls -A | grep -e "\.qel-" -e "\.damping-")
  [ -z "$left" ] || problem+=" left $(echo $left);"'

# ---- Reports. The run as a user who may not write the working folder and
# its "KLCONTROL.LOG", or one result file; a result folder that does not
# exist.
not_writable() { as_user && chown 0:0 "$@"; }
# report_line N REGEX: line N of the row's report (without its CR) matches
# REGEX whole.
report_line() {
  local line
  line=$(sed -n "$1p" "$run.err")
  line=${line%$'\r'}
  [[ $line =~ ^$2$ ]] || problem+=" report line $1: '${line:0:100}';"
}
# The report names no file with the blanks that pad a path field.
short_report_lines() {
  [ "$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$run.err")" -le 200 ] ||
    problem+=" a report line is longer than 200 characters;"
}

# ---- The runner.
failures=0
row() {
  row_name=$1
  local prog=$2 want_status=$3 want_first=$4 fault=$5 check=${6:-}
  local run=$work/run-$row_name status first problem="" left
  limits="" path=$base_path progs=$bin wrap=() exe=$bin/$prog reference="" earlier="" results=results
  cp -r "$work/model" "$run"
  [ "$prog" = kelmo2-2 ] && printf '%s\n' "$old_cmatrix" >"$run/results/CMATRIX"
  cd "$run" && eval "$fault" || problem+=" the fault could not be set up;"
  cd "$work" || exit 1
  if [ "$prog" = kelmo2-2 ]; then
    cp "$run/results/CMATRIX" "$run.cmatrix-before"
    # A temporary that a killed run left is not expected back.
    ls -A "$run/results" | grep -vxF CMATRIX.tmp >"$run.results-before"
  fi
  ls -A "$run" >"$run.before"
  (cd "$run" && eval "$limits" && PATH=$path exec timeout -s KILL "$limit" "${wrap[@]}" "$exe") \
    >"$run.out" 2>"$run.err"
  status=$?
  first=$(head -n 1 "$run.err")
  first=${first%$'\r'}
  [[ $status =~ ^($want_status)$ ]] || problem+=" status $status, not $want_status;"
  if [ "$status" = 0 ]; then
    [ -s "$run.err" ] && problem+=" ended 0 with standard error: $first;"
    case $prog in
      kelmo3)
        if [ "$results" = results ]; then
          diff -rq "$run/results" "$work/ref/results" >/dev/null || problem+=" results differ from a fault-free run;"
        else
          for f in "$work/ref/results"/*; do
            cmp -s "$run/$results/${f##*/}" "$f" || problem+=" $results/${f##*/} differs from a fault-free run;"
          done
        fi ;;
      kelmo2-2) cmp -s "$run/results/CMATRIX" "$work/model/results/CMATRIX" || problem+=" CMATRIX differs from a fault-free run;" ;;
      qel) [ -z "$reference" ] || cmp -s "$run/\$MATINV\$" "$reference" || problem+=" \$MATINV\$ is not the inverse;" ;;
    esac
  else
    [[ $first =~ $want_first ]] || problem+=" first line on standard error: '$first';"
    case $prog in
      kelmo3)
        for f in Y-HT1_EQ1 F-HT1; do
          cmp -s "$run/results/$f" "$work/ref/results/$f" && problem+=" results/$f looks complete;"
        done ;;
      kelmo2-2)
        cmp -s "$run/results/CMATRIX" "$run.cmatrix-before" || problem+=" results/CMATRIX lost its earlier content;"
        ls -A "$run/results" | cmp -s - "$run.results-before" || problem+=" results/ holds other files than before;" ;;
      qel)
        if [ -n "$earlier" ]; then
          [ ! -e "$run/\$MATINV\$" ] || cmp -s "$run/\$MATINV\$" "$earlier" ||
            problem+=" the earlier \$MATINV\$ is not whole ($(stat -c %s "$run/\$MATINV\$") bytes);"
        else
          [ -e "$run/\$MATINV\$" ] && problem+=" \$MATINV\$ was written;"
        fi ;;
    esac
  fi
  if [ "$prog" = qel ]; then
    left=$(ls -A "$run" | grep -vxF -f "$run.before" | grep -vxF '$MATINV$')
    [ -n "$left" ] && problem+=" left $(echo $left);"
  fi
  if [ -n "$check" ]; then
    cd "$run" && eval "$check"
    cd "$work" || exit 1
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $row_name:$problem"
    sed 's/^/     | /' "$run.err" | head -n 5
    failures=$((failures + 1))
  else
    echo "ok   $row_name"
  fi
}

started=$SECONDS
cmd_qel='^command "qel.exe" ended with status 1; "\$MATINV\$" is not taken$'
cmd_damping='^command "DAMPING" ended with status 1; "CMATRIX" is not taken$'
no_memory='^(0: ALLOCATE: [0-9]+ bytes requested; not enough memory|qel: no memory .*|qel: cannot load LAPACK .*)$'
# The threads are refused when qel tries them itself, or, when another
# process of the user takes the room between, when the BLAS starts them.
no_threads='^qel: cannot start the 4 threads of the inversion of order 3000 \((Resource temporarily unavailable|only [0-2] of 3 BLAS workers started)\); the limit on this user.s processes and threads \(ulimit -u\) is'

#   name                       program   status  first line on standard error (regex)                         fault
row qel_no_memory_for_matrix   qel       2       '^qel: no memory for a matrix of order 3000$'                  'qel_input 3000 header; vmem 80000'
row qel_short_input_550000k    qel       2       '^qel: \$MATTOINV\$ ends after 0 of 9000000 values$'           'qel_input 3000 header; vmem 550000'
row qel_fails_on_4_threads     qel       1       '^qel: the matrix is singular: pivot 1 is zero'                'qel_input 600 zeros; vmem 1500000'
row qel_no_memory_for_blas     qel       2       '^qel: no memory for the BLAS buffers of 4 threads$'           'qel_input 600 zeros; vmem 300000'
row qel_procs_1                qel       2       "$no_threads 1$"                                               'qel_input 3000 tridiag; procs 1'
row qel_procs_2                qel       2       "$no_threads 2$"                                               'qel_input 3000 tridiag; procs 2'
row qel_procs_3                qel       2       "$no_threads 3$"                                               'qel_input 3000 tridiag; procs 3'
row qel_procs_4                qel       '0|2'   "$no_threads 4$"                                               'qel_input 3000 tridiag; procs 4'
row qel_procs_5                qel       '0|2'   "$no_threads 5$"                                               'qel_input 3000 tridiag; procs 5'
row qel_procs_6                qel       '0|2'   "$no_threads 6$"                                               'qel_input 3000 tridiag; procs 6'
row qel_blas_threads_refused   qel       2       '^qel: cannot start the 4 threads of the inversion of order 600 \(only 0 of 3 BLAS workers started\)'  'qel_input 600 tridiag; blas_threads_refused'
row qel_memory_184000k_earlier qel       '0|2'   "$no_memory"                                                   'qel_input 20 tridiag; earlier_inverse; vmem 184000'
row qel_memory_185000k_earlier qel       '0|2'   "$no_memory"                                                   'qel_input 20 tridiag; earlier_inverse; vmem 185000'
row qel_memory_186000k_earlier qel       '0|2'   "$no_memory"                                                   'qel_input 20 tridiag; earlier_inverse; vmem 186000'
row qel_file_size_earlier      qel       3       '^qel: cannot write \$MATINV\$: File too large$'               'qel_input 20 tridiag; earlier_inverse; fsize 4'
row qel_fails_no_output        kelmo3    127     "$cmd_qel"                                                     'fake qel none'
row qel_fails_half_output      kelmo3    127     "$cmd_qel"                                                     'fake qel half'
row qel_fails_cut_last_value   kelmo3    127     "$cmd_qel"                                                     'fake qel cut'
row qel_fails_nan_output       kelmo3    127     "$cmd_qel"                                                     'fake qel nan'
row qel_not_found              kelmo3    127     '^command not found: qel.exe$'                                 'without qel'
row stale_matinv_not_removable kelmo3    127     '^\$MATINV\$: cannot remove the inverse left by an earlier exchange \(Directory not empty\); the inversion program was not started$'  'undeletable "\$MATINV\$"'
row model_without_members      kelmo3    127     '^\$FRAMECON\$: the member count NF = 0; a model needs at least one member$'  'no_members'
row kelmo3_file_size_limit     kelmo3    127     '^FIO/stdio: File too large'                                   'fsize 100'
row damping_fails_no_output    kelmo2-2  127     "$cmd_damping"                                                 'fake damping none'
row damping_fails_half_output  kelmo2-2  127     "$cmd_damping"                                                 'fake damping half'
row damping_fails_cut_value    kelmo2-2  127     "$cmd_damping"                                                 'fake damping cut'
row damping_fails_nan_output   kelmo2-2  127     "$cmd_damping"                                                 'fake damping nan'
row damping_not_found          kelmo2-2  127     '^command not found: DAMPING$'                                 'without damping'
row stale_cmatrix_not_removable kelmo2-2 127     '^CMATRIX: cannot remove the damping matrix left by an earlier run \(Directory not empty\); the damping program was not started$'  'undeletable CMATRIX'
row kelmo2_2_file_size_limit   kelmo2-2  127     '^FIO/stdio: File too large'                                   'fsize 100'
row kelmo3_memory_10000k       kelmo3    '0|127' "$no_memory"                                                   'vmem 10000'
row kelmo3_memory_20000k       kelmo3    '0|127' "$no_memory"                                                   'vmem 20000'
row kelmo3_memory_40000k       kelmo3    '0|127' "$no_memory"                                                   'vmem 40000'
row kelmo3_memory_60000k       kelmo3    '0|127' "$no_memory"                                                   'vmem 60000'
row kelmo3_memory_100000k      kelmo3    '0|127' "$no_memory"                                                   'vmem 100000'
row kelmo3_memory_200000k      kelmo3    '0|127' "$no_memory"                                                   'vmem 200000'
row kelmo3_memory_400000k      kelmo3    '0|127' "$no_memory"                                                   'vmem 400000'
row kelmo2_2_memory_40000k     kelmo2-2  '0|127' "$no_memory"                                                   'vmem 40000'
row kelmo2_2_memory_100000k    kelmo2-2  '0|127' "$no_memory"                                                   'vmem 100000'
row killed_in_third_inversion  kelmo3    137     '^$'                                                           'killer_qel 3'
row rerun_after_kill           kelmo3    0       '^$'                                                           'rerun_of killed_in_third_inversion'

# Results replaced whole, histories emptied, and what outside programs hand
# over checked.
no_space='^FIO/stdio: No space left on device$'
io_error='^FIO/stdio: Input/output error$'
#   name                             program   status  first line on standard error (regex), fault [, check]
row rerun_result_cmatrix_disk_full   kelmo2-2  127     "$no_space"  'new_ratio 0.08; write_fault "*/results/CMATRIX*" 100'
row rerun_result_cmatrix_close_fails kelmo2-2  127     "$io_error"  'new_ratio 0.08; close_fault "*/results/CMATRIX*"'
row rerun_k_cond_disk_full_at_end    kelmo2-2  127     "$no_space"  'new_ratio 0.08; write_fault_at_end results/K-COND'
row rerun_m_cond_close_fails         kelmo2-2  127     "$io_error"  'new_ratio 0.08; close_fault "*/results/M-COND"'
row rerun_third_inversion_fails      kelmo3    127     "$cmd_qel"   'new_record && qel_fails_at 3'  "$no_earlier_history"
row qel_inverse_of_larger_order      kelmo3    127     '^\$MATINV\$: holds more values than the order 288 it was read for \(record 82945 is not blank\)$' \
                                                       'qel_larger_order'
row qel_nan_with_status_0            kelmo3    127     '^\$MATINV\$: record 82944 holds a value that is not finite \(NaN\)$'  'nan_reply qel'
row cmatrix_of_a_larger_model        kelmo3    127     '^results/CMATRIX: holds more values than the order 18 it was read for \(record 109 is not blank\)$' \
                                                       'cp "$work/model7/results/CMATRIX" results/'
row result_cmatrix_nan               kelmo3    127     '^results/CMATRIX: record 1 holds a value that is not finite \(NaN\)$' \
                                                       "perl -pi -e 's/\\S+/NaN/ if \$. == 1' results/CMATRIX"
row damping_nan_with_status_0        kelmo2-2  127     '^CMATRIX: record 108 holds a value that is not finite \(NaN\)$'  'new_ratio 0.08; nan_reply damping'

# What killed runs leave, a link at a temporary name, and two runs that
# would share a folder.
cmd_qel_killed='^command "qel.exe" ended with status 137; "\$MATINV\$" is not taken$'
outside_target='printf "a file outside the folders\r\n" >"$work/target-$row_name" &&
  cp "$work/target-$row_name" "$work/target-$row_name.before" && ln -s "$work/target-$row_name" results/CMATRIX.tmp'
target_kept='
  cmp -s "$work/target-$row_name" "$work/target-$row_name.before" || problem+=" the link target changed;"
  [ -L results/CMATRIX ] && problem+=" results/CMATRIX is a link;"
  [ -f results/CMATRIX ] || problem+=" results/CMATRIX is not a regular file;"'
#   name                             program   status  first line on standard error (regex), fault [, check]
row qel_killed_writing_output        kelmo3    127     "$cmd_qel_killed"  'kill_at "*/.\$MATINV\$.qel-*" 1000'  "$only_files_of_a_clean_run"
row rerun_after_qel_killed           kelmo3    0       '^$'         'rerun_of qel_killed_writing_output'  "$only_files_of_a_clean_run"
row left_by_killed_runs              kelmo3    0       '^$'         'printf x >".\$MATINV\$.qel-999999" && printf x >results/CMATRIX.tmp' \
                                                       "$only_files_of_a_clean_run"
row link_at_cmatrix_temporary        kelmo2-2  0       '^$'         "$outside_target"  "$target_kept"
row link_at_cmatrix_temporary_failed kelmo2-2  127     "$no_space"  "new_ratio 0.08 && $outside_target && write_fault '*/results/CMATRIX*' 100" \
                                                       "$target_kept"
row working_folder_held              kelmo3    127     "^/.*: the working folder is in use by another run $in_use"  'first_run_held "$run"'  "$release_first"
row result_folder_held_relative      kelmo3    127     "^\.\./first-result_folder_held_relative/results: the result folder is in use by another run $in_use" \
                                                       'first_run_held "$work/first-$row_name" && results_in "../first-$row_name/results"'  "$release_first"
row result_folder_held_absolute      kelmo3    127     "^/.*/first-result_folder_held_absolute/results: the result folder is in use by another run $in_use" \
                                                       'first_run_held "$work/first-$row_name" && results_in "$work/first-$row_name/results"'  "$release_first"
row results_in_working_folder        kelmo3    0       '^$'         'mv results/* . && rmdir results && results_in "" && results=.'

# A run leaves only its own results, and a member is read from one record.
#   name                                 program  status  first line on standard error (regex), fault [, check]
row other_model_rerun_exchange_disk_full kelmo3   127     "$no_space"  'other_model && write_fault "*/\$MATTOINV\$" 0' \
                                                          "$only_new_results"
row other_model_rerun_killed_at_exchange kelmo3   137     '^$'         'other_model && kill_at "*/\$MATTOINV\$" 0' \
                                                          "$only_new_results"
row split_framecon_member                kelmo3   127     '^\$FRAMECON\$: record 2 \(member 1\) holds 3 values; a member.s six values stand on one record$' \
                                                          'split_member'

# An outside program whose run is killed while it runs, and which would
# finish later, publishes nothing; a folder that the user may write but not
# list is held or refuses the run; reports name the cause and the file.
log_denied='
  report_line 2 "FIO-F-/list-directed write/unit=321/error code returned by host stdio - 13\\."
  report_line 3 " File name = KLCONTROL\\.LOG    formatted, sequential access   record = 1"'
result_denied='
  report_line 2 "FIO-F-/formatted write/unit=110/error code returned by host stdio - 13\\."
  report_line 3 " File name = results/XM    formatted, sequential access   record = 1"'
missing_folder='
  report_line 3 " File name = nosuch/[^ ]+"
  report_line 5 " The folder nosuch does not exist\\."
  short_report_lines'
#   name                             program   status  first line on standard error (regex), fault [, check]
row orphan_qel                       kelmo3    137     '^$'         'orphan qel'  "$orphan_left_nothing"
row orphan_qel_through_comspec       kelmo3    137     '^$'         'orphan qel comspec'  "$orphan_left_nothing"
row orphan_damping                   kelmo2-2  137     '^$'         'new_ratio 0.08 && orphan damping'  "$orphan_left_nothing"
row orphan_damping_through_comspec   kelmo2-2  137     '^$'         'new_ratio 0.08 && orphan damping comspec'  "$orphan_left_nothing"
row run_through_comspec              kelmo2-2  0       '^$'         'through_comspec'
row working_folder_0300              kelmo3    127     "^/.*: the working folder (is in use by another run $in_use|$unholdable)" \
                                                       'as_user && first_run_held "$run" .'  "$held_or_refused"
row result_folder_0300               kelmo3    127     "^\.\./first-result_folder_0300/results: the result folder (is in use by another run $in_use|$unholdable)" \
                                                       'results_in "../first-$row_name/results" && as_user && first_run_held "$work/first-$row_name" results' \
                                                       "$held_or_refused"
row report_log_not_writable          kelmo3    127     '^FIO/stdio: Permission denied$'  'not_writable . KLCONTROL.LOG'  "$log_denied"
row report_result_not_writable       kelmo3    127     '^FIO/stdio: Permission denied$'  'not_writable results/XM'  "$result_denied"
row report_missing_result_folder     kelmo3    127     '^FIO/stdio: No such file or directory$'  'results_in nosuch'  "$missing_folder"

# A member that points upward, and a damping ratio below zero or NaN, are
# refused before anything is computed from them.
# Member 17, of floor 2, gets its end 2 on floor 1, above its end 1.
end2_above_end1() { perl -pi -e 's/\S+(\s*)$/1$1/ if $. == 18' '$FRAMECON$'; }
# "DampingParameters" asking for Rayleigh damping at ratio $1; "C" with
# the ratio $1.
ratio() { printf '           1   %s\r\n' "$1" >results/DampingParameters; }
control_ratio() { printf '           1\r\n   %s\r\n   1.000000000000000\r\n' "$1" >C; }
upward='^\$FRAMECON\$: member 17 has its end 1 on floor 2 and its end 2 on floor 1, a floor above it \(floor 1 is the roof\); end 1 must be the member.s upper end'
below_zero='the damping ratio ZETA = -0.05 is below zero; a damping ratio is a fraction of 0 or more'
not_a_number='the damping ratio ZETA = NaN is not a number; a damping ratio is a fraction of 0 or more'
#   name                       program   status  first line on standard error (regex), fault
row end2_above_end1_kelmo3     kelmo3    127     "$upward"                                  'end2_above_end1'
row end2_above_end1_kelmo2_2   kelmo2-2  127     "$upward"                                  'end2_above_end1'
row end2_above_end1_kelmo2_1   kelmo2-1  127     "$upward"                                  'end2_above_end1'
row ratio_below_zero_kelmo2_2  kelmo2-2  127     "^results/DampingParameters: $below_zero"   'ratio -0.05'
row ratio_nan_kelmo2_2         kelmo2-2  127     "^results/DampingParameters: $not_a_number" 'ratio NaN'
row ratio_below_zero_kelmo3    kelmo3    127     "^results/DampingParameters: $below_zero"   'ratio -0.05'
row ratio_nan_kelmo3           kelmo3    127     "^results/DampingParameters: $not_a_number" 'ratio NaN'
row ratio_below_zero_damping   damping   127     "^C: $below_zero"                          'control_ratio -0.05'
row ratio_nan_damping          damping   127     "^C: $not_a_number"                        'control_ratio NaN'

echo "$failures failing rows; $((SECONDS - started)) s"
[ "$failures" = 0 ]
