#!/usr/bin/env python3
"""Story sources of generated games for the route explorer's benchmarks.

  make_games.py choices K DIR   story 1 asks K yes/no questions, each setting its own flag, and
                                shows every flag at the end: 2^K situations that never merge
  make_games.py stories N DIR   N stories: scenarios 1, 2 and 3 each run through a chain of them
                                (stories 6..N in turn), each story with three pages, a question of
                                three answers and a branch on the answer the story before it took;
                                each chain has two endings, each keeping a bit of flag 200, and
                                the gallery shows a picture for each bit

Writes DIR/storyNN.story for every story; the caller compiles them with quen-story.
"""
import os
import sys


def write(d, n, lines):
    with open(os.path.join(d, "story%02d.story" % n), "w", encoding="utf-8") as f:
        f.write("\n".join(["@story_number %d" % n] + lines) + "\n")


def plain(d, n):
    write(d, n, ["@picture 1", "おしらせです。", "@page", "@end"])


def choices(k, d):
    s = ["@picture 1"]
    for i in range(1, k + 1):
        s += ["第%d問" % i, "@choice", "- はい -> y%d" % i, "- いいえ -> n%d" % i,
              "*y%d" % i, "@flag %d set 1" % i, "@jump c%d" % i,
              "*n%d" % i, "@flag %d set 0" % i, "*c%d" % i]
    s += ["@page"] + ["@show_number %d" % i for i in range(1, k + 1)] + ["@page", "@end"]
    write(d, 1, s)
    for n in range(2, 6):
        plain(d, n)


def story_in_chain(n, prev_flag, next_story, chain):
    s = ["@picture 1"]
    if prev_flag:
        # The answer of the story before decides this story's first page, then is forgotten.
        s += ["@branch %d eq 2 b" % prev_flag, "@branch %d eq 3 c" % prev_flag,
              "ひとつめの道からきました。", "@jump met",
              "*b", "ふたつめの道からきました。", "@jump met",
              "*c", "みっつめの道からきました。",
              "*met", "@flag %d set 0" % prev_flag, "@page"]
    s += ["第%d話のはじまりです。" % n, "@page", "ここで道がわかれます。", "@choice",
          "- 右 -> r", "- まっすぐ -> m", "- 左 -> l",
          "*r", "@flag %d set 1" % n, "@jump go",
          "*m", "@flag %d set 2" % n, "@jump go",
          "*l", "@flag %d set 3" % n,
          "*go", "道をすすみます。", "@page"]
    if next_story:
        return s + ["@story %d" % next_story]
    # The end of the chain: one ending for the first answer, another for the others.
    return s + ["@branch %d eq 1 first" % n, "@flag %d set 0" % n, "@flag 200 or %d" % (2 << 2 * chain),
                "べつのおしまい。", "@page", "@end",
                "*first", "@flag %d set 0" % n, "@flag 200 or %d" % (1 << 2 * chain), "おしまい。", "@page", "@end"]


def stories(count, d):
    chains = [[1], [2], [3]]
    for i, n in enumerate(range(6, count + 1)):
        chains[i % 3].append(n)
    for c, chain in enumerate(chains):
        for i, n in enumerate(chain):
            write(d, n, story_in_chain(n, chain[i - 1] if i else 0, chain[i + 1] if i + 1 < len(chain) else 0, c))
    plain(d, 4)
    gallery = ["@picture 1", "ギャラリーです。", "@page"]
    for bit in range(6):
        gallery += ["@branch 200 no_bits %d skip%d" % (1 << bit, bit), "@picture 2", "え%d" % bit, "@page",
                    "*skip%d" % bit]
    write(d, 5, gallery + ["@end"])


if __name__ == "__main__":
    kind, n, d = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(d, exist_ok=True)
    {"choices": choices, "stories": stories}[kind](n, d)
