"""Compiles small FSTs and FST archives for tests from their text form, with the
OpenFst tools (Debian libfst-tools: fstcompile, farcreate).

Example:
    import fstgen
    fstgen.compile_fst("copy.fst", [(0, 0, 97, 97), (0,)])           # arcs and finals
    fstgen.compile_fst("copy-const.fst", [(0, 0, 97, 97), (0,)], fst_type="const")
    fstgen.far("rules.far", ["a.fst", "b.fst"])
    fstgen.compile_fst("h.fst", fstgen.ctc_topology(3))              # CTC decoding graph
    fstgen.arcsort("copy.fst")                                        # arcs by input label

A line is (src, dst, ilabel, olabel[, weight]) for an arc and (state[, weight]) for a
final state; the first arc's source is the start state.
"""
import os
import shutil
import struct
import subprocess
import tempfile


def _tool(name):
    path = shutil.which(name)
    if path is None:
        raise SystemExit(f"{name} not found: install Debian's libfst-tools")
    return path


def fst_text(lines):
    """The text form of an FST: one arc or final state per line."""
    return "".join(" ".join(str(x) for x in line) + "\n" for line in lines)


def compile_fst(path, lines, arc_type="standard", fst_type="vector"):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(fst_text(lines))
        text = f.name
    try:
        subprocess.run([_tool("fstcompile"), f"--arc_type={arc_type}",
                        f"--fst_type={fst_type}", text, path], check=True)
    finally:
        os.unlink(text)


def arcsort(path, sort_type="ilabel"):
    """Sorts the arcs of every state of the FST file `path` in place (fstarcsort)."""
    subprocess.run([_tool("fstarcsort"), f"--sort_type={sort_type}", path, path], check=True)


def far(path, fst_paths):
    """An FST archive holding the given FST files, keyed by their file names."""
    subprocess.run([_tool("farcreate"), *fst_paths, path], check=True)


def byte_rewrite(pairs, passthrough=range(1, 256), pass_weight=0.0):
    """Lines of a rule FST over bytes: every byte of `passthrough` copies itself at state
    0 (weight `pass_weight`), and each (source, target, weight) of `pairs` rewrites the
    bytes of source into those of target along its own chain of states."""
    lines = [(0, 0, b, b, pass_weight) for b in passthrough]
    next_state = 1
    for source, target, weight in pairs:
        src = source.encode()
        dst = target.encode()
        n = max(len(src), len(dst))
        state = 0
        for i in range(n):
            to = 0 if i == n - 1 else next_state
            if to != 0:
                next_state += 1
            ilabel = src[i] if i < len(src) else 0
            olabel = dst[i] if i < len(dst) else 0
            lines.append((state, to, ilabel, olabel, weight if i == 0 else 0.0))
            state = to
    lines.append((0,))
    return lines


# Decoding graphs for CTC: input labels are token ids plus one (label 1 is the blank,
# token 0), output labels are word ids.
BLANK = 1


def ctc_topology(num_tokens):
    """Lines of H over tokens 1..num_tokens: state 0 is 'after a blank', state t is
    'inside token t'; the arc that starts a token outputs its label. Every state is
    final."""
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


def word_graph(words, word_on_epsilon=False):
    """Lines of a loop over `words`, (word id, input labels, cost) each, from state 0
    with blanks between words; the word id is on the arc of the word's first token, or,
    with `word_on_epsilon`, on an epsilon arc before it. Inside a word, token j has
    state p (token seen, may repeat) and q (blank after it)."""
    lines = [(0, 0, BLANK, 0)]
    next_state = 1
    for word, tokens, cost in words:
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


# Binary FSTs written byte by byte, for files that the OpenFst tools would not write:
# arcs to states that do not exist, counts the file does not hold, oversized names.
# A state is (final weight, [(ilabel, olabel, weight, nextstate), ...]); the final weight
# of a non-final state is float("inf").
FST_MAGIC = 2125659606


def _string(text, length=None):
    data = text.encode()
    return struct.pack("<i", len(data) if length is None else length) + data


def binary_header(fst_type, start, num_states, num_arcs, version, type_length=None):
    """An OpenFst header of standard arcs (no symbol tables, no stored properties)."""
    return (struct.pack("<i", FST_MAGIC) + _string(fst_type, type_length) + _string("standard")
            + struct.pack("<iiQqqq", version, 0, 0, start, num_states, num_arcs))


def binary_vector_fst(states, start=0, num_states=None, arc_counts=None):
    """A "vector" FST; `num_states` and `arc_counts` (per state) override the true counts."""
    body = b""
    for i, (final, arcs) in enumerate(states):
        count = len(arcs) if arc_counts is None else arc_counts[i]
        body += struct.pack("<fq", final, count)
        body += b"".join(struct.pack("<iifi", *arc) for arc in arcs)
    num_arcs = sum(len(arcs) for _, arcs in states)
    n = len(states) if num_states is None else num_states
    return binary_header("vector", start, n, num_arcs, 2) + body


def binary_const_fst(states, start=0, num_states=None, num_arcs=None, arc_counts=None):
    """An unaligned "const" FST; the counts can be overridden as for binary_vector_fst."""
    table, arcs_data, position = b"", b"", 0
    for i, (final, arcs) in enumerate(states):
        count = len(arcs) if arc_counts is None else arc_counts[i]
        table += struct.pack("<fIIII", final, position, count, 0, 0)
        arcs_data += b"".join(struct.pack("<iifi", *arc) for arc in arcs)
        position += len(arcs)
    n = len(states) if num_states is None else num_states
    total = position if num_arcs is None else num_arcs
    return binary_header("const", start, n, total, 2) + table + arcs_data
