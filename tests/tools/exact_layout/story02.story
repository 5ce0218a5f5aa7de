# シナリオ２「九枚の絵馬」
# 丘の上の神社で、夜ごとに増える絵馬の謎を追う。
# フラグ：
#   2  シナリオ２で見たエンディング（ビット：1 謎を解いた、2 解けなかった）
#   10 ギャラリーの解放
#   30 絵馬を選び直した回数
#   31 選んだ絵馬の番号
#   32 手がかり（ビット：1 美咲の話、2 美咲と一緒、4 先生の話）
#   33 正しい絵馬の番号
@story_number 2
@layout exact
@music 3
@palette_level 100
@char_delay 1
@window_style dark
@flag 30 set 0
@flag 32 clear_bits 255
@flag 33 set 7
@picture 2
補習の帰り、教室に残っていたのは僕と委員長の美咲だけだった。
窓の外では、夕日がグラウンドを赤く染めている。　　　　　　　
美咲が、ふと顔を上げた。
@page
「ねえ、丘の上の神社の話、知ってる？」　　　　　　　　　　　
「夜になるとね、絵馬が一枚ずつ増えるんだって。誰も見たことがないのに」　　　　　　　　　　　　　　　　　　　　　　　　　
美咲は、冗談とも本気ともつかない顔をしていた。
@choice
- 詳しく聞く -> ask
- 笑い飛ばす -> laugh
- 一緒に見に行こう -> together
- 先生に聞いてみる -> teacher
- 聞かずに帰る -> home

*ask
@flag 32 or 1
@window_style light
――　七年前の夏祭りの夜。　　　　　　　　　　　　　　　　　
神社の石段で、一人の女の子が泣いていた。　　　　　　　　　　
大事な人に、言えない言葉があったのだという。　　　　　　　　
女の子は、絵馬に何かを書いて、掛けていった。
@page
@window_style dark
「それが、最初の一枚なんだって」　　　　　　　　　　　　　　
美咲は、窓の外の丘を見つめていた。
@page
@jump shrine

*laugh
@window_style dark
「そんなの、誰かのいたずらだろ」　　　　　　　　　　　　　　
僕が笑うと、美咲は少しむっとした顔で、かばんを持って先に帰ってしまった。
@page
@jump shrine

*together
@flag 32 or 2
@window_style dark
「じゃあ、確かめに行こうよ。今から」　　　　　　　　　　　　
美咲は一瞬驚いて、それから、うなずいた。
@page
@jump shrine

*teacher
@flag 32 or 4
@window_style dark
職員室の先生は、笑いながら教えてくれた。　　　　　　　　　　
「あの神社か。増えた絵馬は、いつも左から七番目にあるそうだ」
@page
@jump shrine

*home
@window_style dark
僕は話を聞かずに、一人で家に帰った。　　　　　　　　　　　　
けれど夜になっても、なぜか丘の上の神社のことが、頭から離れなかった。
@page

*shrine
@darken 2
@picture 3
@darken 3
石段を上りきると、古い鳥居が夕闇に沈んでいた。　　　　　　　
境内の絵馬掛けには、九枚の絵馬が並んでいる。　　　　　　　　
どれも同じ筆跡で、日付だけが少しずつ違う。
@page
@branch 32 no_bits 2 alone
美咲が、僕の袖をそっとつかんだ。　　　　　　　　　　　　　　
「……どれが、新しい一枚なんだろう」
@page
*alone
@branch 32 all_bits 4 hint
@jump pick
*hint
先生の言葉を思い出す。左から、七番目。
@page

*pick
@window_style dark
どの絵馬を手に取ろう？
@choice
- 一枚目 -> ema1
- 二枚目 -> ema2
- 三枚目 -> ema3
- 四枚目 -> ema4
- 五枚目 -> ema5
- 六枚目 -> ema6
- 七枚目 -> ema7
- 八枚目 -> ema8
- 九枚目 -> ema9
*ema1
@flag 31 set 1
@jump read
*ema2
@flag 31 set 2
@jump read
*ema3
@flag 31 set 3
@jump read
*ema4
@flag 31 set 4
@jump read
*ema5
@flag 31 set 5
@jump read
*ema6
@flag 31 set 6
@jump read
*ema7
@flag 31 set 7
@jump read
*ema8
@flag 31 set 8
@jump read
*ema9
@flag 31 set 9

*read
@branch 31 eq_flag 33 right
@flag 30 add 1
@window_style dark
手に取ったのは、
@show_number 31
枚目の絵馬。古く乾いていて、文字はかすれて読めない。
@page
@branch 30 lt 3 pick
違う。これも違う。夜風が冷たくなってきた。　　　　　　　　　
僕はとうとう、新しい一枚を見つけられなかった。
@page
@darken 6
@flag 2 or 2
@flag 10 or 16
@window_style light
――　エンディング「消えない謎」――　　　　　　　　　　　　
最後まで遊んでくださって、ありがとうございました。
@page
@darken 0
@end

*right
@window_style dark
@darken 0
七枚目の絵馬だけが、真新しかった。　　　　　　　　　　　　　
そこには、やわらかな字で、こう書かれていた。
@page
@char_delay 4
@window_style light
「七年後の今日、この絵馬を見つけてくれた人へ。　　　　　　　
あの夜、言えなかった言葉を、ここに置いていきます。　　　　　
ありがとう。また、夏祭りで」
@page
@char_delay 1
@window_style dark
@branch 32 ne 0 shared
僕は絵馬を元に戻し、そっと手を合わせた。
@page
@jump solved
*shared
「ありがとう、か」　　　　　　　　　　　　　　　　　　　　　
美咲は小さくつぶやいて、少しだけ泣きそうな顔で笑った。
@page

*solved
@flag 2 or 1
@flag 10 or 8
@window_style light
――　エンディング「七枚目の絵馬」――　　　　　　　　　　　
最後まで遊んでくださって、ありがとうございました。
@page
@end
