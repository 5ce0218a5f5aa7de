# ＣＧギャラリー
# シナリオで見た場面の絵を、フラグ 10 のビットで解放する。
# ビット：1 駅、2 灯台、4 浜辺、8 神社、16 教室、32 祭りの夜、64 星空
# フラグ 50：集めた絵の枚数
@story_number 5
@music 1
@char_delay 0
@window_style dark
@picture 10
@flag 50 set 0
@branch 10 no_bits 1 count2
@flag 50 add 1
*count2
@branch 10 no_bits 2 count3
@flag 50 add 1
*count3
@branch 10 no_bits 4 count4
@flag 50 add 1
*count4
@branch 10 no_bits 8 count5
@flag 50 add 1
*count5
@branch 10 no_bits 16 count6
@flag 50 add 1
*count6
@branch 10 no_bits 32 count7
@flag 50 add 1
*count7
@branch 10 no_bits 64 counted
@flag 50 add 1
*counted
ＣＧギャラリーへようこそ。

物語で見た場面を、もう一度見ることができます。

絵を見ているときは、クリックで戻ります。

集めた絵は、７枚のうち
@show_number 50
枚です。
@page

*menu
@window_style dark
どの絵を見ますか？
@choice
- 汐見町の駅 -> g_station
- 放課後の教室 -> g_classroom
- 丘の上の神社 -> g_shrine
- 夕暮れの浜辺 -> g_beach
- 祭りの夜 -> g_festival
- 岬の灯台 -> g_lighthouse
- 星降る夜 -> g_stars
- タイトルへ戻る -> back

*g_station
@branch 10 no_bits 1 locked
@picture 1
@page
@jump again
*g_classroom
@branch 10 no_bits 16 locked
@picture 2
@page
@jump again
*g_shrine
@branch 10 no_bits 8 locked
@picture 3
@page
@jump again
*g_beach
@branch 10 no_bits 4 locked
@picture 4
@page
@jump again
*g_festival
@branch 10 no_bits 32 locked
@picture 5
@page
@jump again
*g_lighthouse
@branch 10 no_bits 2 locked
@picture 6
@page
@jump again
*g_stars
@branch 10 no_bits 64 locked
@picture 8
@page
@jump again

*locked
@window_style dark
この絵は、まだ見ていません。物語の続きで、きっと出会えます。
@page
@jump menu

*again
@picture 10
@jump menu

*back
@end
