"""Compiles small FSTs and FST archives for tests from their text form, with the
OpenFst tools (Debian libfst-tools: fstcompile, farcreate).

Example:
    import fstgen
    fstgen.compile_fst("copy.fst", [(0, 0, 97, 97), (0,)])           # arcs and finals
    fstgen.compile_fst("copy-const.fst", [(0, 0, 97, 97), (0,)], fst_type="const")
    fstgen.far("rules.far", ["a.fst", "b.fst"])

A line is (src, dst, ilabel, olabel[, weight]) for an arc and (state[, weight]) for a
final state; the first arc's source is the start state.
"""
import os
import shutil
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
