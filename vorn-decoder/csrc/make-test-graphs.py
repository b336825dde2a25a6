"""Decoding graphs for the tests of the graph search. Graph input labels are token ids
plus one (1 is the blank, token 0); output labels are word ids.

h.fst, h-const.fst: CTC topology over tokens a (1) and b (2); output = input label on
    the arc that starts a token.
h30.fst: the same topology over 30 tokens, for pruning.
hlg.fst: words 1 "ab" (cost 1.0), 2 "ba" (cost 1.5), 3 "a" (cost 3.0); the word label is
    on the arc of the word's first token.
hlg-eps.fst: the same words, the word label on an epsilon arc before the first token.
dead-end.fst: 0 -a-> 1 and nothing leaves 1; no final state is reachable.
"""
import os
import sys

import fstgen

BLANK = 1


def ctc_topology(num_tokens):
    """State 0 is 'after a blank'; state t is 'inside token t'. Every state is final."""
    labels = range(2, num_tokens + 2)
    lines = [(0, 0, BLANK, 0)]
    for t in labels:
        lines.append((0, t - 1, t, t))
    for t in labels:
        s = t - 1
        lines += [(s, s, t, 0), (s, 0, BLANK, 0)]
        lines += [(s, u - 1, u, u) for u in labels if u != t]
    lines += [(s,) for s in range(num_tokens + 1)]
    return lines


WORDS = [(1, [2, 3], 1.0), (2, [3, 2], 1.5), (3, [2], 3.0)]


def word_graph(word_on_epsilon):
    """A loop over WORDS from state 0 with blanks between words. Inside a word, token j
    has state p (token seen, may repeat) and q (blank after it)."""
    lines = [(0, 0, BLANK, 0)]
    next_state = 1
    for word, tokens, cost in WORDS:
        state = 0
        olabel, weight = word, cost
        if word_on_epsilon:
            lines.append((0, next_state, 0, word, cost))
            state = next_state
            next_state += 1
            olabel, weight = 0, 0.0
        prev = [state]
        for j, t in enumerate(tokens):
            p, q = next_state, next_state + 1
            next_state += 2
            for s in prev:
                lines.append((s, p, t, olabel if j == 0 else 0, weight if j == 0 else 0.0))
            lines += [(p, p, t, 0), (p, q, BLANK, 0), (q, q, BLANK, 0)]
            prev = [p, q]
        lines += [(s, 0, 0, 0) for s in prev]
    lines.append((0,))
    return lines


out = sys.argv[1]
h = ctc_topology(2)
fstgen.compile_fst(os.path.join(out, "h.fst"), h)
fstgen.compile_fst(os.path.join(out, "h-const.fst"), h, fst_type="const")
fstgen.compile_fst(os.path.join(out, "h30.fst"), ctc_topology(30))
fstgen.compile_fst(os.path.join(out, "hlg.fst"), word_graph(False))
fstgen.compile_fst(os.path.join(out, "hlg-eps.fst"), word_graph(True), fst_type="const")
fstgen.compile_fst(os.path.join(out, "dead-end.fst"), [(0, 1, 2, 2), (2,)])
