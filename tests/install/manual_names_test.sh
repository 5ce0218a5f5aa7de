#!/usr/bin/env bash
# The manual names what the code knows: every key, mouse button and gamepad button the window
# gives a meaning of its own, every setting the player and the build's scripts read, every option
# and subcommand of the tools, every input script command, story command and game.quen setting;
# and its contents list every section of its pages.
# Usage: manual_names_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1 src=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
doc=$src/doc
manual=$(cat "$src/README.md" "$doc"/*.md)
# Whether the manual (or one page of it) holds text, its lines joined as they read.
flat() { tr -s ' \n' '  ' <<<"$1"; }
names() {  # TEXT WHERE
  grep -qF -- "$1" <<<"$(flat "${2:-$manual}")"
}
word_in() {  # WORD TEXT
  grep -qE -- "(^|[^A-Za-z0-9_-])$(sed 's/[]/.?*+^$|(){}[\\]/\\&/g' <<<"$1")([^A-Za-z0-9_-]|$)" <<<"$2"
}

# ---- keys ----------------------------------------------------------------------------------------
# What the player's guide calls each key and button that the window handles outside the PC-9801's
# own keyboard map. A constant the window uses that this table lacks fails the test: name it in the
# player's guide, then here. An empty name: a modifier, named with the key it goes with.
declare -A key_names=(
  [SDL_SCANCODE_RETURN]="Return" [SDL_SCANCODE_KP_ENTER]="keypad Enter" [SDL_SCANCODE_ESCAPE]="Esc"
  [SDL_SCANCODE_UP]="cursor up and down" [SDL_SCANCODE_DOWN]="cursor up and down"
  [SDL_SCANCODE_LEFT]="Alt+Left" [SDL_SCANCODE_RIGHT]="Alt+Right"
  [SDL_SCANCODE_KP_8]="keypad 8 and 2" [SDL_SCANCODE_KP_2]="keypad 8 and 2"
  [SDL_SCANCODE_PAGEUP]="Page Up" [SDL_SCANCODE_PAGEDOWN]="Page Down"
  [SDL_SCANCODE_HOME]="Home" [SDL_SCANCODE_END]="End"
  [SDL_SCANCODE_1]="1 to 9" [SDL_SCANCODE_9]="1 to 9"
  [SDL_SCANCODE_S]="Alt+S" [SDL_SCANCODE_L]="Alt+L" [SDL_SCANCODE_M]="Alt+M"
  [SDL_SCANCODE_F11]="F11" [SDL_SCANCODE_CAPSLOCK]="Caps Lock" [SDL_SCANCODE_PAUSE]="Pause"
  [SDL_SCANCODE_F12]="F12" [SDL_SCANCODE_GRAVE]="the key left of 1"
  [SDL_SCANCODE_APPLICATION]="Menu (the application key)" [SDL_SCANCODE_NUMLOCKCLEAR]="Num Lock"
  [SDL_SCANCODE_SCROLLLOCK]="Scroll Lock" [SDL_SCANCODE_R]="Alt+R"
  [SDL_SCANCODE_F1]="F1" [SDL_SCANCODE_P]="Alt+P" [SDL_SCANCODE_SPACE]="Space" [SDL_SCANCODE_TAB]="Tab"
  [SDL_SCANCODE_BACKSPACE]="Backspace" [SDL_SCANCODE_KP_4]="keypad 4 and 6" [SDL_SCANCODE_KP_6]="keypad 4 and 6"
  [SDL_SCANCODE_Y]="Y and N" [SDL_SCANCODE_N]="Y and N"
  [SDL_SCANCODE_LSHIFT]="" [SDL_SCANCODE_RSHIFT]="" [SDL_SCANCODE_LCTRL]="" [SDL_SCANCODE_RCTRL]=""
  [SDL_SCANCODE_LALT]="" [SDL_SCANCODE_RALT]="" [SDL_SCANCODE_LGUI]="" [SDL_SCANCODE_RGUI]=""
  [KMOD_ALT]="Alt+Enter" [KMOD_SHIFT]="Shift+Menu" [KMOD_CAPS]="Caps Lock"
  [SDL_BUTTON_LEFT]="left mouse button" [SDL_BUTTON_RIGHT]="right mouse button"
  [SDL_BUTTON_MIDDLE]="middle mouse button" [SDL_MOUSEWHEEL]="mouse wheel"
  [SDL_CONTROLLER_BUTTON_A]="south (A, cross)" [SDL_CONTROLLER_BUTTON_B]="east (B, circle)"
  [SDL_CONTROLLER_BUTTON_DPAD_UP]="d-pad up and down" [SDL_CONTROLLER_BUTTON_DPAD_DOWN]="d-pad up and down"
  [SDL_CONTROLLER_BUTTON_DPAD_LEFT]="d-pad left and right" [SDL_CONTROLLER_BUTTON_DPAD_RIGHT]="d-pad left and right"
  [SDL_CONTROLLER_BUTTON_START]="start" [SDL_CONTROLLER_BUTTON_BACK]="back (select, view)"
  [SDL_CONTROLLER_BUTTON_LEFTSHOULDER]="left shoulder" [SDL_CONTROLLER_BUTTON_RIGHTSHOULDER]="right shoulder"
  [SDL_CONTROLLER_BUTTON_X]="west (X, square)" [SDL_CONTROLLER_BUTTON_Y]="north (Y, triangle)"
)
host=$src/src/hosts/host
# The window's code less its keyboard map (pc98_key_code: each PC key to the PC-9801 key in its
# place), whose two STOP keys are named above all the same.
window_code=$(sed '/^int pc98_key_code(/,/^}/d' "$host/sdl_host.cpp"; cat "$host/sdl_comforts.cpp"
              echo SDL_SCANCODE_PAUSE SDL_SCANCODE_F12)
player=$(cat "$doc/player.md")
used=$(grep -oE 'SDL_SCANCODE_[A-Z0-9_]+|SDL_CONTROLLER_BUTTON_[A-Z_]+|SDL_BUTTON_[A-Z]+|SDL_MOUSEWHEEL\b|KMOD_[A-Z]+' \
       <<<"$window_code" | grep -vE '_MAX$|^SDL_MOUSEWHEEL_' | sort -u)
[ -n "$used" ] || fail "no key found in the window's code"
for k in $used; do
  if [ -z "${key_names[$k]+set}" ]; then
    fail "the window handles $k: name it in doc/player.md and in this test's table"
  elif [ -n "${key_names[$k]}" ]; then
    names "${key_names[$k]}" "$player" || fail "doc/player.md does not name ${key_names[$k]} ($k)"
  fi
done

# ---- settings ------------------------------------------------------------------------------------
settings=$(grep -ohE '"QUEN_[A-Z_]+"' "$host"/*.cpp "$src"/src/main.cpp | tr -d '"' | sort -u)
[ -n "$settings" ] || fail "no setting found in the player's sources"
for s in $settings; do word_in "$s" "$player" || fail "doc/player.md does not name the setting $s"; done
script_settings=$(grep -ohE '\$\{QUEN_[A-Z_]+:-' "$src/build.sh" "$src"/tools/setup-deps.sh "$src"/tools/test-all.sh \
                  "$src"/tools/fuzz.sh | sed 's/^\${//; s/:-$//' | sort -u)
for s in $script_settings; do
  word_in "$s" "$(cat "$src/README.md" "$doc/developer.md")" || fail "neither the README nor doc/developer.md names the setting $s"
done

# ---- the tools' options and subcommands -----------------------------------------------------------
for tool in quen-game quen-story quen-pic quen-music quen-explore; do
  usage=$("$build/$tool" --help 2>&1) || fail "$tool --help"
  options=$(grep -oE -- '(^|[][ ])--?[a-z][a-z0-9-]*' <<<"$usage" | tr -d '[] ' | sort -u)
  commands=$(grep -oE -- "$tool [a-z]+( |$)" <<<"$usage" | awk '{print $2}' | sort -u)
  [ -n "$options" ] || fail "no option found in $tool's usage text"
  for w in $options $commands; do word_in "$w" "$manual" || fail "the manual does not name $tool's $w"; done
done

# ---- input scripts, stories, game.quen -----------------------------------------------------------
developer=$(cat "$doc/developer.md")
for c in $(grep -oE 'op == "[a-z-]+"' "$host/input_script.cpp" | grep -oE '"[a-z-]+"' | tr -d '"' | sort -u); do
  names "\`$c" "$developer" || fail "doc/developer.md does not name the input script command $c"
done
story=$(cat "$doc/story.md")
code=$src/src/formats/story/story_code.h
story_commands=$( (sed -n 's/^ *{Op::[a-z_]*, "\([a-z_]*\)".*/\1/p' "$code"
                   grep -oE 'name == "[a-z_]+"' "$src/tools/quen-story/story_compiler.cpp" | grep -oE '"[a-z_]+"' | tr -d '"') | sort -u)
[ -n "$story_commands" ] || fail "no story command found"
for c in $story_commands; do names "@$c" "$story" || fail "doc/story.md does not name @$c"; done
for o in $(sed -n '/kFlagOperations\|kComparisons/,/};/p' "$code" | grep -oE '"[a-z_]+"' | tr -d '"'); do
  names "\`$o\`" "$story" || fail "doc/story.md does not name the flag operation or comparison $o"
done
author=$(cat "$doc/author.md")
for s in $(grep -oE 'key == "[a-z]+"' "$src/tools/quen-game/project.cpp" | grep -oE '"[a-z]+"' | tr -d '"' | sort -u); do
  grep -qE "^    $s " <<<"$author" || fail "doc/author.md's game.quen shows no \"$s\" line"
done

# ---- the contents --------------------------------------------------------------------------------
# Each page's sections (outside code blocks) by their anchors, as the site makes them.
anchor() { tr -d '`' <<<"$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'; }
contents=$(cat "$doc/index.md")
for page in "$doc"/*.md; do
  name=$(basename "$page")
  [ "$name" = index.md ] && continue
  names "]($name)" "$contents" || fail "doc/index.md does not list $name"
  while read -r heading; do
    names "]($name#$(anchor "$heading"))" "$contents" || fail "doc/index.md does not list $name's \"$heading\""
  done < <(awk '/^```/ { code = !code } !code && /^## / { sub(/^## /, ""); print }' "$page")
done

[ $failures -eq 0 ] || exit 1
echo "ok: the manual names $(wc -w <<<"$used") keys and buttons, $(wc -w <<<"$settings $script_settings") settings," \
     "the tools' options, the input script's, the stories' and game.quen's commands; its contents list every section"
