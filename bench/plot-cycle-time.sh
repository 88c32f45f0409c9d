#!/bin/sh
# Draws docs/cycle-time.png from the benchmark's rows: cycle time and physical limit against
# image size, one colour per storage kind and path. Needs gnuplot (gnuplot-nox).
#   bench/plot-cycle-time.sh BUILD_DIR [OUT.png]
set -eu
build=${1:?build directory}
out=${2:-docs/cycle-time.png}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bench/lumicarve_bench" --rows "$tmp/rows.tsv" --benchmark_filter='^$' >/dev/null 2>&1
# One data file per storage kind and path, in the benchmark's order: the burns of a camera
# that arrives with an older image (an OTP camera can only arrive blank).
awk -F'\t' -v dir="$tmp" 'NR > 1 && ($6 == "older image" || $1 == "OTP") {
  key = $1 " / " $2
  if (key != last) { n++; last = key; print key > (dir "/title" n) }
  printf "%g %g %g\n", $3 / 1024, $4 / 1000, $5 / 1000 > (dir "/rows" n)
}' "$tmp/rows.tsv"
plot=""
i=1
while [ -f "$tmp/rows$i" ]; do
  title=$(cat "$tmp/title$i")
  plot="$plot${plot:+, }'$tmp/rows$i' using 1:2 with linespoints lw 2 lc $i title '$title',"
  plot="$plot '$tmp/rows$i' using 1:3 with lines dt 2 lw 1 lc $i notitle"
  i=$((i + 1))
done
gnuplot <<GP
set terminal pngcairo size 1200,650 font "DejaVu Sans,11" noenhanced
set output "$out"
set title "Cycle time from Start to PASS (solid) and the physical limit of the same model (dashed)"
set xlabel "image size (KB)"
set ylabel "seconds on the virtual clock"
set key outside right top
set grid
set logscale xy 2
set xtics (0.25, 0.5, 1, 2, 4, 8, 16, 32, 64, 128)
set ytics (1, 2, 4, 8, 16)
set yrange [0.8:20]
plot $plot
GP
echo "wrote $out"
