set terminal svg size {{width}},{{height}} dynamic font "sans,12" background rgb "white"
set termoption noenhanced
unset border
unset tics
unset key
set xrange [{{x_from}}:{{x_to}}]
set yrange [{{y_from}}:{{y_to}}]
set lmargin 0
set rmargin 0
set tmargin 0
set bmargin 0
{{drawing}}
plot NaN
