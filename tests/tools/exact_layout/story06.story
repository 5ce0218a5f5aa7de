# シナリオ３「星降る夜に」（後半）
# STORY03 の続き。祭りの帰り、浜辺で星空を見る。
@story_number 6
@layout exact
@flag 42 set 2
@flag 44 set 2
@flag 45 set 1
@picture 4
@darken 9
浜辺に着くと、祭りのにぎわいが嘘のように静かだった。　　　　
波の音だけが、暗い砂浜に寄せては返している。
@page
@picture 8
@darken 0
見上げると、空いっぱいに星が広がっていた。　　　　　　　　　
町の明かりが届かないせいだろうか。こんなにたくさんの星を見たのは、初めてだった。
@page
@flag 41 set_flag 1
@flag 41 clear_bits_flag 2
@branch 41 gt_flag 2 lighthouse_more
@branch 1 lt_flag 2 shrine_more
@jump choose
*lighthouse_more
灯台の光が、星空の下をゆっくりと回っている。あの老人も、今夜は海を見ているのだろうか。
@page
@jump choose
*shrine_more
丘の上の神社の方から、祭りの終わりを告げる太鼓が聞こえた。
@page

*choose
@window_style dark
この星空を、誰と見たいだろう。
@choice
- 渚 -> with_nagisa
- 美咲 -> with_misaki
- 灯台のおじいさん -> with_keeper
- 祖母 -> with_grandma
- 金魚 -> with_fish
- みんなで -> with_all
- 一人で -> alone
*with_nagisa
@branch 1 no_bits_flag 44 stranger
@window_style dark
「ここにいると思った」　　　　　　　　　　　　　　　　　　　
振り返ると、渚が立っていた。並んで、流れ星を三つ数えた。
@page
@jump ending
*with_misaki
@branch 2 all_bits_flag 45 misaki_knows
@window_style dark
美咲の家の方角の空に、小さな流れ星が落ちた。
@page
@jump ending
*misaki_knows
@window_style dark
「七年後の約束、守れたね」　　　　　　　　　　　　　　　　　
いつの間にか隣にいた美咲が、そう言って笑った。
@page
@jump ending
*with_keeper
@window_style dark
灯台の光が、一度だけ、こちらを照らした気がした。
@page
@jump ending
*with_grandma
@window_style dark
家に帰ったら、祖母にこの星空のことを話そう。きっと、昔の話をしてくれる。
@page
@jump ending
*with_fish
@branch 40 ne_flag 42 no_fish
@window_style dark
袋の中の金魚にも、星が見えているだろうか。
@page
@jump ending
*no_fish
@window_style dark
……そういえば、金魚はすくっていなかった。僕は少し笑った。
@page
@jump ending
*with_all
@flag 43 set_flag 1
@flag 43 subtract_flag 2
@window_style dark
いつか、この夏に出会ったみんなで、この星空を見られたらいい。
@page
@jump ending
*alone
@window_style dark
一人で見る星空も、悪くない。
@page
@jump ending
*stranger
@window_style dark
浜辺には、誰もいなかった。渚という名前を、僕はまだ知らない。
@page

*ending
@flag 3 or 1
@flag 10 or 64
@palette_level 120
きらり、と大きな流れ星が、水平線へ消えていった。
@palette_level 100
@page
@window_style light
――　エンディング「星降る夜に」――　　　　　　　　　　　　
最後まで遊んでくださって、ありがとうございました。
@page
@end
