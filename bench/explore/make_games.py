#!/usr/bin/env python3
"""Story sources of generated games for the route explorer's benchmarks.

  make_games.py choices K DIR   story 1 asks K yes/no questions, each setting its own flag, and
                                shows every flag at the end: 2^K situations that never merge
  make_games.py stories N DIR   N stories: scenario 1 runs through stories 6..N, each with three
                                pages, a question of three answers and a branch on the answer the
                                story before it took; the gallery shows a picture once the chain
                                has been played to its end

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


def story_in_chain(n, last, prev_flag):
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
    if last:
        s += ["@flag %d set 0" % n, "@flag 200 or 1", "おしまい。", "@page", "@end"]
    else:
        s += ["@story %d" % (n + 1 if n != 1 else 6)]
    return s


def stories(count, d):
    chain = [1] + list(range(6, count + 1))
    for i, n in enumerate(chain):
        write(d, n, story_in_chain(n, i == len(chain) - 1, chain[i - 1] if i else 0))
    plain(d, 2)
    plain(d, 3)
    plain(d, 4)
    write(d, 5, ["@picture 1", "@branch 200 all_bits 1 open", "まだです。", "@page", "@end",
                 "*open", "@picture 2", "ひらきました。", "@page", "@end"])


if __name__ == "__main__":
    kind, n, d = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    os.makedirs(d, exist_ok=True)
    {"choices": choices, "stories": stories}[kind](n, d)
