#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into OUTDIR/<target>/:
# example models from the model generator, packed as the model target reads
# them, their files as ldread / rdpath / rdmatl inputs, and small records of
# every form the readers accept.
#
#   fuzz/mkseeds.sh MKMODEL OUTDIR
set -euo pipefail
mkmodel=$1
out=$2
rm -rf "$out"
mkdir -p "$out"/{ldread,rdpath,rdmatl,model}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Model files in the order the programs read them (results/ is not read by
# the phases under test).
model_files() {
  local dir=$1
  for f in '$FG$' CurrentEQ PATHIN2.TXT '$FRAMECON$' KTOTAL '$FROUT$' '$FRAMECOFLOOR$' \
           '$FRAMEDOF$' '$SHEARAREA$' '$Mat$'; do
    [ -f "$dir/$f" ] && echo "$f"
  done
  (cd "$dir" && find floors -type f -name '*.in' | sort)
}

pack() {  # pack DIR [@fixed] > seed
  local dir=$1
  [ "${2:-}" = @fixed ] && printf '#@@fixed\n'
  model_files "$dir" | while IFS= read -r f; do
    printf '#@%s\n' "$f"
    cat "$dir/$f"
  done
}

i=0
while read -r name args; do
  [ -z "$name" ] && continue
  "$mkmodel" $args --nt 5 --out "$work/$name" >/dev/null
  pack "$work/$name" > "$out/model/$name"
  i=$((i + 1))
done <<'MODELS'
one     --floors 1 --groups 1 --grid 2x1 --ktotal short
two     --floors 2 --groups 2 --grid 2x1
twoshort --floors 2 --groups 1 --grid 2x1 --ktotal short
holes   --floors 2 --groups 2 --grid 2x1,4x1 --holes 1 --ktotal short
MODELS
pack "$work/two" @fixed > "$out/model/two-fixed"

# Each model file as a reader input, with the statement its program reads.
m="$work/two"
seed() { printf '%s\n' "$2" > "$out/$1/$3"; cat "$4" >> "$out/$1/$3"; }
seed ldread d ktotal "$m/KTOTAL"
seed ldread dddddd framecon "$m/\$FRAMECON\$"
seed ldread tddddddddd frout "$m/\$FROUT\$"
seed ldread ddddddd coords "$m/\$FRAMECOFLOOR\$"
seed ldread dd dofs "$m/\$FRAMEDOF\$"
seed ldread ttiddddiiddddid floor "$m/floors/TYPE1.in"
seed ldread dit groups "$m/\$FG\$"
seed ldread ddd ground "$m/results/TH-DAT_EQ1"
seed rdpath 5 groups "$m/\$FG\$"
seed rdpath 5m groups-mixed "$m/\$FG\$"
seed rdpath 3 floor "$m/floors/TYPE1.in"
seed rdpath 0 pathin "$m/PATHIN2.TXT"
seed rdmatl 3r framecon "$m/\$FRAMECON\$"

# The reader's forms, one small file each.
lit() { printf "$3" > "$out/$1/$2"; }
lit ldread repeats 'iiii\n3*7\n2* 5 9\n1 2 / 9\n'
lit ldread nulls 'dd\n1.5, ,3\n,4\n\n  \t \n,,\n'
lit ldread complex 'cd\n(1.5,-2.25) 3\n( 0.1230000000000000 , 0.000000000000000 ),7\n'
lit ldread exponents 'ddddd\n1.5D+3 .5e-2 0.1000000+101 -0.25000E+01\n1d0\n'
lit ldread specials 'dddd\nInf -inf NaN nan\n'
lit ldread texts "tse\n'quoted, text' \"two\"\"q\" bare,word/\n"
lit ldread arrays 'anrx\n1 2 3 4 5 6 7 8 9 10 11 12 13\n'
lit ldread crlf 'id\r\n42\r\n  \r\n 2.5\r\n17'
lit ldread lone-cr 'id\n42\r7\n1\n'
lit ldread bad 'dd\n1.5x 2\n*** 3\n'
lit rdpath paths '5\n results/Mode\r\nresults/TH-DAT_EQ1      \r\n\r\n a,b/c d\nlast'
lit rdpath cr-only '5\nfloors/TYPE1\rfloors/TYPE2\r'
head -c 1200 /dev/zero | tr '\0' 'p' > "$work/long"
{ printf '5\n'; cat "$work/long"; printf '\r\nshort\r\n'; } > "$out/rdpath/long"
# Repeated to a file larger than the reader's buffer.
{ printf '5w\n'; cat "$work/long"; printf '\r\n'; } > "$out/rdpath/wide"
{ printf '6w\n'; cat "$work/long"; } > "$out/rdpath/one-long-record"
lit ldread wide 'didw\n 1.5 2\r\n 3 ,\r\n'
lit rdmatl rows '2r\n 1.0 2.0\n 3.0, 4.0\n5*1\n'
lit rdmatl cmatrix '3r\n    1.000000000000000         2.000000000000000         3.000000000000000     \n 4 5 6\n 7 8 9\n'
# Doubles as bytes for the written-and-read-back modes.
doubles='\0\0\0\0\0\0\360?\0\0\0\0\0\0\004\300\232\231\231\231\231\231\271?\0\0\0\0\0\0\360\177'
for mode in l E e F G C I; do lit rdmatl "write-$mode" "2$mode\n$doubles"; done
echo "seeds: $(find "$out" -type f | wc -l) files in $out"
