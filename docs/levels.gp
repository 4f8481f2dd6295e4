# Plots the levels of the frames of a stream from the -report of a run with -smooth or -maxstep:
# the levels each frame had on its own (raw) and those it was given, against the frame number.
# The data are the columns frame, raw black, black, raw white, white:
#
#   jq -r '[.image, .raw_black, .black, .raw_white, .white] | @tsv' levels.jsonl > levels.tsv
#   gnuplot -e "data='levels.tsv'; output='levels.svg'" docs/levels.gp
set terminal svg size 720,360 font "sans,12" background "white"
set output output
set xlabel "frame"
set ylabel "level"
# From 0 to the highest level, whatever the maxval of the frames.
set yrange [0:*]
set key outside top center horizontal
set grid
plot data using 1:2 with points pointtype 7 pointsize 0.5 linecolor rgb "#7f9bbf" title "raw black", \
     data using 1:3 with lines linewidth 2 linecolor rgb "#1f4e79" title "applied black", \
     data using 1:4 with points pointtype 7 pointsize 0.5 linecolor rgb "#e0a96d" title "raw white", \
     data using 1:5 with lines linewidth 2 linecolor rgb "#b03a2e" title "applied white"
