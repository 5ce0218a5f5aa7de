# Every kind of line once.
@story_number 3
@window_style light
@char_delay 1
@punctuation_delay 4
@picture 2
@music 1
*start
むかしむかし、あるところに。ABC xyz~-
\#\@\*\-\\\ 
@page
@flag 10 add 1
@flag 11 set_flag 10
@branch 10 gt 2 tired
@show_number 10
回目の挑戦です。
@choice
- 川へ行く -> river
# a comment between answers

- 山へ行く -> start
- -> tired
*river 517
@darken 3
@palette_level 150
@clear 2
@nop
@story 4
*tired
@bytes 22 11 02 80
@label extra 900 4
@label_table_bytes 2048
@end
