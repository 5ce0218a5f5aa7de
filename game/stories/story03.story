# シナリオ３「星降る夜に」（前半）
# 夏祭りの夜。後半は STORY06 に続く。
# フラグ：
#   3  シナリオ３で見たエンディング（ビット：1 星空）
#   10 ギャラリーの解放
#   40 夜店で選んだもの（1〜6）
#   41 作業用
@story_number 3
@music 4
@palette_level 100
@char_delay 1
@punctuation_delay 16
@window_style dark
@flag 41 set_flag 1
@flag 41 or_flag 2
@picture 5
夏休みの最後の夜。商店街には、夏祭りの提灯が灯っていた。

浴衣の人たちが行き交い、どこからか太鼓の音が聞こえてくる。
@page
@branch 41 eq 0 first_visit
この町に来てから、いろいろなことがあった。

灯台の老人、浜辺の渚、神社の美咲。みんな、今夜の祭りに来ているだろうか。
@page
@jump stalls
*first_visit
祖母にもらったお小遣いを握って、僕は人ごみの中へ歩き出した。
@page

*stalls
@window_style dark
夜店が並んでいる。何を見ていこう？
@choice
- りんご飴 -> apple
- 金魚すくい -> goldfish
- 射的 -> shooting
- お面 -> mask
- 焼きそば -> yakisoba
- かき氷 -> ice
*apple
@flag 40 set 1
@window_style dark
真っ赤なりんご飴を一本買った。提灯の光を映して、宝石みたいに光っている。
@page
@jump walk
*goldfish
@flag 40 set 2
@window_style dark
三回目で、やっと一匹すくえた。小さな赤い金魚が、袋の中でくるりと回った。
@page
@jump walk
*shooting
@flag 40 set 3
@window_style dark
五発撃って、当たったのは一発だけ。もらえたのは、小さな星の形のキーホルダーだった。
@page
@jump walk
*mask
@flag 40 set 4
@window_style dark
狐のお面を買って、頭の横につけてみた。少しだけ、祭りの一員になれた気がする。
@page
@jump walk
*yakisoba
@flag 40 set 5
@window_style dark
ソースの香りに負けて、焼きそばを買った。熱くて、おいしい。
@page
@jump walk
*ice
@flag 40 set 6
@window_style dark
いちご味のかき氷を買った。一口食べると、頭がきいんとした。
@page

*walk
@nop
@flag 10 or 32
遠くで、花火の始まりを告げるアナウンスが聞こえた。

「浜辺の方がよく見えるよ」

誰かの声に押されるように、僕は海の方へ歩き出した。
@page
@story 6
