# シナリオ１「潮風の手紙」
# 海辺の町に来た「僕」が、二十年前の手紙の行方を追う。
# フラグ：
#   1  シナリオ１で見たエンディング（ビット：1 灯台、2 浜辺）
#   10 ギャラリーの解放（ビット：1 駅、2 灯台、4 浜辺 …）
#   20 町に来て何日目か
#   21 老人の信頼
#   22 作業用
@story_number 1
@music 2
@palette_level 100
@char_delay 1
@punctuation_delay 12
@window_style dark
@flag 20 set 1
@flag 21 set 0
@picture 1
夏休みの最初の朝、僕は祖母の住む汐見町の駅に降り立った。

改札の向こうから、潮の香りを含んだ風が吹いてくる。

ホームには誰もいない。遠くで、かもめが鳴いていた。
@page
「よく来たねえ」

駅前で待っていた祖母は、去年より少し小さく見えた。荷物を受け取ろうとする祖母を制して、僕は坂道を歩き出した。
@page
@flag 10 or 1
@picture 7
祖母の家の二階が、この夏の僕の部屋だ。

窓を開けると、瓦屋根の向こうに海が見える。

荷物を片付けていると、古い机の引き出しが、少しだけ開いていることに気がついた。
@page
@char_delay 3
@clear 1
@picture 9
引き出しの奥に、色あせた封筒が一通あった。

宛名はない。裏には小さな字で、ただ一行。

「灯台で待っています」

消印は、二十年前の夏だった。
@page
@char_delay 1
汐見町に来て、今日で
@show_number 20
日目。
僕はこの手紙の行方を、確かめてみたくなった。
どうしようか？
@choice
- 岬の灯台へ行ってみる -> lighthouse
- 浜辺を歩いて考える -> beach

*lighthouse
@picture 6
岬の灯台は、思ったよりも大きかった。

白い壁に、夏の日差しがまぶしい。入り口の前で、麦わら帽子の老人が海を眺めていた。
@page
老人は僕の手の封筒を見て、目を丸くした。

「その封筒……まさか、君が持ってくるとはね」

僕は、何と答えよう。
@choice
- 手紙のことを聞く -> ask
- 黙って封筒を渡す -> give
- 人違いだと言って帰る -> leave

*ask
@window_style dark
@flag 21 add 2
「二十年前、ここで待っていたのは私だよ。手紙の主は、とうとう来なかったがね」

老人は、遠い水平線に目を細めた。
@page
@jump keeper

*give
@window_style dark
@flag 21 add 1
老人は封筒を受け取り、しばらく何も言わなかった。

やがて、ぽつりと「ありがとう」とつぶやいた。
@page
@jump keeper

*leave
@window_style dark
@flag 21 subtract 1
「す、すみません。人違いです」

僕は背を向けた。けれど数歩で足が止まる。振り返ると、老人はまだこちらを見ていた。
@page
@branch 21 gt 200 give
@jump keeper

*keeper
@flag 22 set_flag 21
@flag 22 add_flag 20
@branch 22 lt 3 keeper_short
「この手紙はね、私の妻になるはずだった人に宛てたものなんだ」
老人は封を切らずに、そっと胸に当てた。

「二十年遅れの返事を、ありがとう」
@page
@jump ending_lighthouse

*keeper_short
老人は封筒を見つめたまま、何かを言いかけて、やめた。

「……また、いつでもおいで」

その声は、波の音に紛れて消えた。
@page

*ending_lighthouse
@music 4
@darken 4
灯台の影が長く伸びて、海が金色に染まっていく。
@darken 8
僕はいつまでも、その光を見ていた。
@page
@darken 0
@flag 1 or 1
@flag 10 or 2
@window_style light
――　エンディング「灯台守の返事」――

最後まで遊んでくださって、ありがとうございました。
@page
@end

*beach
@picture 4
浜辺には、夕日が沈みかけていた。

波打ち際で、僕と同じくらいの年の少女が、貝殻を拾っている。

少女は顔を上げ、僕の手の封筒に気がついた。
@page
「それ、私のお母さんの字だ」

少女の名前は、渚といった。渚は封筒を受け取ると、裏の一行を指でなぞった。

何から話そう。
@choice
- 手紙を見つけた場所 -> beach_desk
- 灯台の老人のこと -> beach_keeper
- 何も聞かずに渡す -> beach_quiet
- 一緒に夕日を見る -> beach_sunset

*beach_desk
@window_style dark
「祖母の家の机に？　じゃあ、お母さんは出せなかったんだね」

渚は少しだけ笑った。
@page
@jump beach_end

*beach_keeper
@window_style dark
「灯台の人なら知ってる。いつも一人で海を見てるおじいさん」

渚は灯台のある岬の方を見た。
@page
@jump beach_end

*beach_quiet
@window_style dark
渚は何も言わず、封筒を胸に抱いた。

波の音だけが、しばらく二人の間にあった。
@page
@jump beach_end

*beach_sunset
@window_style dark
僕たちは並んで座り、夕日が沈むのを黙って見ていた。

空の色が、赤から紫へ、ゆっくりと変わっていく。
@page

*beach_end
@palette_level 80
「明日、一緒に灯台へ行こう」
@palette_level 60
渚はそう言って、立ち上がった。
@palette_level 40
空には、一番星が光っていた。
@palette_level 20
@page
@palette_level 0
@flag 1 or 2
@flag 10 or 4
@clear 2
@palette_level 100
@window_style light
――　エンディング「渚の夕暮れ」――

最後まで遊んでくださって、ありがとうございました。
@page
@end
