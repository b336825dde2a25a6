"""Writes small ONNX models for tests: given inputs, outputs, nodes, weights and custom
metadata. Run with Debian's /usr/bin/python3 (python3-onnx, python3-numpy).

Example:
    import onnxgen as g
    g.save("m.onnx",
           inputs=[g.tensor("x", "float32", ["N", "T", 80])],
           outputs=[g.tensor("y", "float32", ["N", "T", 80])],
           nodes=[g.node("Identity", ["x"], ["y"])],
           metadata={"vocab_size": "80"})
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DTYPES = {
    "float32": TensorProto.FLOAT,
    "float16": TensorProto.FLOAT16,
    "float64": TensorProto.DOUBLE,
    "uint16": TensorProto.UINT16,
    "int32": TensorProto.INT32,
    "int64": TensorProto.INT64,
    "bool": TensorProto.BOOL,
    "uint8": TensorProto.UINT8,
    "int8": TensorProto.INT8,
    "double": TensorProto.DOUBLE,
    "string": TensorProto.STRING,
}

DEFAULT_OPSET = 13


def tensor(name, dtype, shape):
    """A graph input or output: dtype is a key of DTYPES; shape holds ints, names of
    dynamic axes, or None for an unnamed dynamic axis."""
    return helper.make_tensor_value_info(name, DTYPES[dtype], shape)


def node(op, inputs, outputs, name=None, **attrs):
    return helper.make_node(op, inputs, outputs, name=name, **attrs)


def const(name, value, dtype=None):
    """A weight (initializer) from a numpy array or a Python value."""
    arr = np.asarray(value, dtype=dtype) if dtype else np.asarray(value)
    return numpy_helper.from_array(arr, name=name)


def build(inputs, outputs, nodes, initializers=(), metadata=None, opset=DEFAULT_OPSET,
          graph_name="test"):
    graph = helper.make_graph(list(nodes), graph_name, list(inputs), list(outputs),
                              initializer=list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)],
                              producer_name="trelvo-tests")
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = str(value)
    onnx.checker.check_model(model)
    return model


def save(path, inputs, outputs, nodes, initializers=(), metadata=None, opset=DEFAULT_OPSET):
    model = build(inputs, outputs, nodes, initializers, metadata, opset)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    onnx.save(model, path)
    return path


class Graph:
    """Collects nodes and weights with unique names, for models built op by op:
    `op` adds a node and returns the name of its output; `save` writes the model."""

    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def name(self, prefix):
        self.n += 1
        return "%s_%d" % (prefix, self.n)

    def const(self, value, dtype):
        name = self.name("c")
        self.inits.append(const(name, value, dtype))
        return name

    def op(self, op, inputs, out=None, **attrs):
        """Adds a node of one output, named `out` or a new unique name, and returns it."""
        y = out or self.name(op.lower())
        self.nodes.append(node(op, inputs, [y], **attrs))
        return y

    def output(self, op, inputs, name, **attrs):
        """A node whose output is the graph output `name`."""
        return self.op(op, inputs, out=name, **attrs)

    def save(self, path, inputs, outputs, metadata=None):
        return save(path, inputs, outputs, self.nodes, self.inits, metadata)


def out_dir():
    """The output folder given as the first command-line argument of a generator script."""
    if len(sys.argv) < 2:
        sys.exit("usage: %s OUTDIR" % sys.argv[0])
    os.makedirs(sys.argv[1], exist_ok=True)
    return sys.argv[1]
