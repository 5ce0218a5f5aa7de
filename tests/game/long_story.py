#!/usr/bin/env python3
"""A long story for the author's loop: story 1 of about 60,000 bytes of script, page after page of
Japanese text over the demo's pictures, each page marked by its number ("第N頁") so that a test
can tell which page the window shows and edit a line of it.

  long_story.py [PAGES]      the source on standard output (default 200 pages)
"""
import sys

PHRASES = [
    "夏の朝、潮風が町の坂道を吹き抜けていく。",
    "駅前の商店街では、店の主人たちが日よけを広げている。",
    "遠くで船の汽笛が鳴り、かもめが空を横切った。",
    "祖母の家の縁側には、古い風鈴が下がっていた。",
    "僕は手紙を胸のポケットにしまい、歩き出した。",
    "灯台の白い壁が、夏の日差しにまぶしく光る。",
    "波打ち際で、子どもたちが貝殻を拾っている。",
    "夕方になると、町じゅうに夕飯のにおいが漂った。",
]


def page(n):
    # Three lines of text, one sentence each, the first naming the page.
    lines = [f"第{n}頁。" + PHRASES[n % len(PHRASES)]]
    lines.append(PHRASES[(n * 3 + 1) % len(PHRASES)])
    lines.append(PHRASES[(n * 5 + 2) % len(PHRASES)])
    return lines


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    out = ["# A long story for the author's loop (tests/game/long_story.py).",
           "@story_number 1", "@char_delay 1", "@window_style dark", "@music 2", "@picture 1"]
    for n in range(1, pages + 1):
        if n % 50 == 0:
            out.append(f"@picture {1 + n // 50 % 4}")
        out.extend(page(n))
        out.append("")
        out.append("@page")
    out.append("@end")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
