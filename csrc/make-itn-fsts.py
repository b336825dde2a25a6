"""Rule FSTs and an archive for the tests of the text normalisers. Labels are bytes.

copy-all.fst: every byte copies itself.
a-numbers.fst: "one hundred" becomes "100"; other bytes copy themselves at cost 1 each.
b-units.fst (const): "kilograms" becomes "kg", the same way.
digits-only.fst: accepts digits only.
rules.far: a-numbers.fst and b-units.fst, in that order.
hr-rule.fst: pronunciation bytes copy themselves at cost 1 each; "hu2nan2" becomes the
    UTF-8 bytes of the word meaning Hunan.
one.fst, two.fst, three.fst: the number word becomes its digit, the way of a-numbers.fst;
    numbers.far holds one.fst and three.fst (the program tests' transcripts).
"""
import os
import sys

import fstgen

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


fstgen.compile_fst(path("copy-all.fst"), [(0, 0, b, b) for b in range(1, 256)] + [(0,)])
fstgen.compile_fst(path("a-numbers.fst"),
                   fstgen.byte_rewrite([("one hundred", "100", 0.0)], pass_weight=1.0))
fstgen.compile_fst(path("b-units.fst"),
                   fstgen.byte_rewrite([("kilograms", "kg", 0.0)], pass_weight=1.0),
                   fst_type="const")
fstgen.compile_fst(path("digits-only.fst"), [(0, 0, b, b) for b in b"0123456789"] + [(0,)])
fstgen.far(path("rules.far"), [path("a-numbers.fst"), path("b-units.fst")])
fstgen.compile_fst(path("hr-rule.fst"),
                   fstgen.byte_rewrite([("hu2nan2", "\u6e56\u5357", 0.0)], pass_weight=1.0))
for word, digit in [("one", "1"), ("two", "2"), ("three", "3")]:
    fstgen.compile_fst(path(word + ".fst"),
                       fstgen.byte_rewrite([(word, digit, 0.0)], pass_weight=1.0))
fstgen.far(path("numbers.far"), [path("one.fst"), path("three.fst")])
