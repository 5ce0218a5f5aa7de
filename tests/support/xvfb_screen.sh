# Sourced by the X server scripts after start_xvfb: screenshots of the player's window (at OX, OY,
# 1280 x 800) back at 640 x 400 in $work/screen.png, compared with the game's pictures
# ($work/picNNN.png); fail is the caller's.
# The X display's window, back at the machine's 640 x 400 (the scale is whole: one display pixel
# of each 2 x 2 block).
shot() {
    xwd -root -silent >"$work/screen.xwd"
    # -strip: no creation time in the file, which would tell two shots of one screen apart when
    # they are taken a second apart (as on a loaded machine).
    convert "xwd:$work/screen.xwd" -crop 1280x800+$OX+$OY +repage -sample 50% -strip "$work/screen.png"
}
# Pixels of a rectangle (W H X Y) where the screen differs from picture N.
differ() {
    local w=$1 h=$2 x=$3 y=$4 pic=$5
    convert "$work/screen.png" -crop ${w}x$h+$x+$y +repage "$work/a.png"
    convert "$work/pic$pic.png" -crop ${w}x$h+$x+$y +repage "$work/b.png"
    compare -metric AE -fuzz 6% "$work/a.png" "$work/b.png" null: 2>&1 || true
}
# Mean brightness (0 to 1) of a rectangle of the screen.
brightness() {
    convert "$work/screen.png" -crop ${1}x$2+$3+$4 +repage -colorspace Gray -format '%[fx:mean]' info:
}
# The share of a rectangle's pixels that are white (colour 15 of these pictures' palettes: text).
white() {
    convert "$work/screen.png" -crop ${1}x$2+$3+$4 +repage -fill black -fuzz 6% +opaque white \
        -colorspace Gray -format '%[fx:mean]' info:
}
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# The waits for the reader the player has told on its text-out, when the script has it write to
# $work/told.txt (QUEN_TEXT_OUT): each page, question, title menu and in-game menu, once as it
# opens and again after a load. The screen alone cannot tell that a page waits (it may end in
# pauses that show nothing), and a key before the wait only completes the page.
told_seen=0
told() {
    if [ -f "$work/told.txt" ]; then grep -c -e '^page: ' -e '^choice 1: ' -e '^title 1: ' -e '^menu 1: ' "$work/told.txt" || true
    else echo 0; fi
}

# Waits (up to 30 s: a loaded machine is slow) until picture N is shown in the rectangle (0, 0)-(X1, Y1),
# the screen has stopped changing and, with the text-out, the program has told one more wait than
# at the last wait_page: the page's text is all out and the program waits.
wait_page() {
    local pic=$1 x1=$2 y1=$3 what=$4 d before= last= now
    for _ in $(seq 300); do
        shot
        d=$(differ "$x1" "$y1" 0 0 "$pic")
        now=$(md5sum <"$work/screen.png")
        if [ "$d" -lt $((x1 * 3)) ] && [ "$now" = "$last" ] && [ "$now" = "$before" ] &&
           { [ "${QUEN_TEXT_OUT:-}" != "$work/told.txt" ] || [ "$(told)" -gt "$told_seen" ]; }; then
            told_seen=$(told)
            echo "ok: $what (picture $pic, $d pixels differ)"
            return
        fi
        before=$last last=$now
        sleep 0.1
    done
    fail "$what: picture $pic not shown ($d pixels of ${x1}x$y1 differ; waits told: $(told), before: $told_seen)"
}


# Waits (up to 30 s) until the screen stops changing and differs from the screenshot FILE: what a
# key or click brought up (or took away) is all there.
settle() {
    local not what=$2 before= last= now
    not=$(md5sum <"$1")
    for _ in $(seq 300); do
        shot
        now=$(md5sum <"$work/screen.png")
        if [ "$now" = "$last" ] && [ "$now" = "$before" ] && [ "$now" != "$not" ]; then return 0; fi
        before=$last last=$now
        sleep 0.1
    done
    fail "$what: the screen did not change and settle"
}
