@story_number 300
@story_number 1
@jump nowhere
@branch 1 le 2 start
@choice
- 一二三四五六七八九十一二三 -> a
*start
*start
@window_style grey
ｶﾀｶﾅ
@flag 1 add
