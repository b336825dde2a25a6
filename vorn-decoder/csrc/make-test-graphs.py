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

WORDS = [(1, [2, 3], 1.0), (2, [3, 2], 1.5), (3, [2], 3.0)]

out = sys.argv[1]
h = fstgen.ctc_topology(2)
fstgen.compile_fst(os.path.join(out, "h.fst"), h)
fstgen.compile_fst(os.path.join(out, "h-const.fst"), h, fst_type="const")
fstgen.compile_fst(os.path.join(out, "h30.fst"), fstgen.ctc_topology(30))
fstgen.compile_fst(os.path.join(out, "hlg.fst"), fstgen.word_graph(WORDS, False))
fstgen.compile_fst(os.path.join(out, "hlg-eps.fst"), fstgen.word_graph(WORDS, True),
                   fst_type="const")
fstgen.compile_fst(os.path.join(out, "dead-end.fst"), [(0, 1, 2, 2), (2,)])
