"""FSTs for the tests of the vornfst input layer: a small byte-copying FST over 'a' and
'b' as a vector FST, as a const FST and with log arcs."""
import os
import sys

import fstgen

out = sys.argv[1]
copy_ab = [(0, 1, 97, 97, 0.5), (1, 1, 98, 98, 0.25), (1, 0.125)]
fstgen.compile_fst(os.path.join(out, "copy-ab.fst"), copy_ab)
fstgen.compile_fst(os.path.join(out, "copy-ab-const.fst"), copy_ab, fst_type="const")
fstgen.compile_fst(os.path.join(out, "copy-ab-log.fst"), copy_ab, arc_type="log")
