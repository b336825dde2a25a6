"""Damaged and hostile FST files for the tests of FST reading, beside a valid one.

copy-all.fst: every byte copies itself (valid; the others are made from it).
arc-past-last-state.fst, arc-past-last-state-const.fst: one arc leads to state 7 of 1.
const-more-states.fst: a const FST whose header declares 100000 states; it holds 1.
const-arcs-outside.fst: a const FST whose state claims 300 arcs of the 255 it has.
vector-huge-arc-count.fst: a vector FST whose state declares 2^40 arcs.
long-type-name.fst: the header's FST type name declares 2^31 - 1 bytes.
negative-epsilon-cycle.fst: copy-all.fst with a cycle of two input epsilons of cost -1.
bad-entry.far: an archive holding arc-past-last-state.fst and copy-all.fst.
huge-index.far: an archive whose index declares 2^40 entries.
"""
import os
import struct
import subprocess
import sys

import fstgen

out = sys.argv[1]


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    return os.path.join(out, name)


copy = [(0.0, [(b, b, 0.0, 0) for b in range(1, 256)])]
bad = [(0.0, [(b, b, 0.0, 7 if b == 98 else 0) for b in range(1, 256)])]
copy_all = write("copy-all.fst", fstgen.binary_vector_fst(copy))
bad_arc = write("arc-past-last-state.fst", fstgen.binary_vector_fst(bad))
write("arc-past-last-state-const.fst", fstgen.binary_const_fst(bad))
write("const-more-states.fst", fstgen.binary_const_fst(copy, num_states=100000))
write("const-arcs-outside.fst", fstgen.binary_const_fst(copy, arc_counts=[300]))
write("vector-huge-arc-count.fst", fstgen.binary_vector_fst(copy, arc_counts=[1 << 40]))
cycle = [(copy[0][0], copy[0][1] + [(0, 0, -1.0, 1)]), (float("inf"), [(0, 0, 0.0, 0)])]
write("negative-epsilon-cycle.fst", fstgen.binary_vector_fst(cycle))
write("long-type-name.fst", fstgen.binary_header("vector", 0, 1, 0, 2, type_length=2**31 - 1))
subprocess.run(["farcreate", bad_arc, copy_all, os.path.join(out, "bad-entry.far")], check=True)
write("huge-index.far", struct.pack("<iiq", 2125656924, 1, 1 << 40))
