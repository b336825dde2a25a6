"""Writes a copy of a generated model whose scores are NaN: for the tests of what a
recognizer does with a network that returns scores that are not finite.

Example (in a generator script, after the model is saved):
    import nanvariant
    nanvariant.save(out + "/decoder.onnx", out + "/decoder-nan.onnx")
"""
import numpy as np
import onnx
from onnx import helper, numpy_helper


def save(src, dst, output=None):
    """Copies the model `src` to `dst` with its float output `output` (default: the first)
    multiplied by NaN. Nodes that read that output inside the graph keep reading the
    finite values."""
    model = onnx.load(src)
    graph = model.graph
    name = output or graph.output[0].name
    finite = name + "_finite"
    for node in graph.node:
        node.output[:] = [finite if o == name else o for o in node.output]
        node.input[:] = [finite if i == name else i for i in node.input]
    nan = name + "_nan"
    graph.initializer.append(numpy_helper.from_array(np.array(np.nan, np.float32), nan))
    graph.node.append(helper.make_node("Mul", [finite, nan], [name]))
    onnx.save(model, dst)
