#!/bin/bash
# The README's video recipes, run as they stand on a short clip made here (a test picture at 30
# frames a second, with a sine tone): each makes a video that ffprobe finds to have the source's
# frame rate and frame count, yuv420p pixels, and the source's sound. The recipes are the fenced
# blocks of the README that name an .mp4 file; each reads the first one it names and writes the
# last. Without ffmpeg and ffprobe the test is skipped (status 77), with a note that says so.
# Usage: check_recipes.sh BINARY README
set -euo pipefail
binary=$1
readme=$2

for tool in ffmpeg ffprobe; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (Debian: ffmpeg, scripts/install-deps recipes): the video" \
      "recipes are not run"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tonestretch-recipes-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The recipes call tonestretch by name: the built one comes first on the PATH.
mkdir "$work/bin"
ln -s "$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")" "$work/bin/tonestretch"
export PATH="$work/bin:$PATH"

# Nine frames at 30 a second, and 0.3 seconds of a tone.
ffmpeg -loglevel error -f lavfi -i testsrc=size=64x48:rate=30:duration=0.3 \
  -f lavfi -i sine=frequency=440:duration=0.3 -pix_fmt yuv420p "$work/source.mp4"

# What ffprobe says of a file's video: frame rate, frames counted, pixel format; then whether it
# has sound.
describe() { # FILE
  ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=r_frame_rate,nb_read_frames,pix_fmt -of compact=p=0 "$1"
  if [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$1")" ]; then
    echo "sound"
  else
    echo "no sound"
  fi
}
want=$(describe "$work/source.mp4")
case $want in *pix_fmt=yuv420p*"r_frame_rate=30/1"*"nb_read_frames=9"*sound) ;; *)
  echo "the source clip is not what the test needs: $want"
  exit 1
  ;;
esac

# Each fenced block that names an .mp4 file, into recipe-1.sh, recipe-2.sh, ...
awk -v dir="$work" '
  /^```/ { if (inside) { if (text ~ /\.mp4/) { n++; printf "%s", text > (dir "/recipe-" n ".sh") }
                         inside = 0; text = "" } else inside = 1; next }
  inside { text = text $0 "\n" }
' "$readme"
recipes=$(ls "$work"/recipe-*.sh 2>/dev/null | wc -l)
[ "$recipes" -ge 2 ] || { echo "the README has $recipes video recipes, want at least 2"; exit 1; }

failed=0
for recipe in "$work"/recipe-*.sh; do
  input=$(grep -o -- '-i [^ ]*\.mp4' "$recipe" | head -n 1 | cut -c4-)
  output=$(grep -o '[^ ]*\.mp4' "$recipe" | tail -n 1)
  rm -rf "$work/run" && mkdir "$work/run"
  cp "$work/source.mp4" "$work/run/$input"
  echo "-- $(basename "$recipe"): $input -> $output"
  sed 's/^/   /' "$recipe"
  if ! (cd "$work/run" && bash -euo pipefail "$recipe"); then
    echo "the recipe failed"
    failed=1
    continue
  fi
  have=$(describe "$work/run/$output")
  if [ "$have" != "$want" ]; then
    printf 'the video it made is\n  %s\nnot as the source\n  %s\n' "$(echo $have)" "$(echo $want)"
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "every video recipe keeps the source's rate, frames and sound, in yuv420p"
exit "$failed"
