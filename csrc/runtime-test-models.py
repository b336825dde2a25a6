"""Small models for the tests of the ONNX Runtime helpers: one with custom metadata and
two inputs, one without metadata, and a MatMul big enough to run on several threads."""
import numpy as np
import onnx

import onnxgen as g

out = g.out_dir()

g.save(out + "/meta.onnx",
       inputs=[g.tensor("x", "float32", ["N", "T", 4]), g.tensor("x_lens", "int64", ["N"])],
       outputs=[g.tensor("y", "float32", ["N", "T", 4]), g.tensor("y_lens", "int64", ["N"])],
       nodes=[g.node("Identity", ["x"], ["y"]), g.node("Identity", ["x_lens"], ["y_lens"])],
       metadata={
           "model_type": "test",
           "vocab_size": "500",
           "quoted": '"7"',
           "negative": "-3",
           "not_int": "abc",
           "empty": "",
           "floats": "0.5,1,,2",
           "bad_floats": "1,x",
           "strings": "a,,b",
       })

g.save(out + "/no-meta.onnx",
       inputs=[g.tensor("x", "float32", [2])],
       outputs=[g.tensor("y", "float32", [2])],
       nodes=[g.node("Identity", ["x"], ["y"])])

rng = np.random.default_rng(0)
g.save(out + "/matmul.onnx",
       inputs=[g.tensor("x", "float32", ["N", 256])],
       outputs=[g.tensor("y", "float32", ["N", 256])],
       nodes=[g.node("MatMul", ["x", "w"], ["y"])],
       initializers=[g.const("w", rng.standard_normal((256, 256)), "float32")])

# A model whose output, a sequence of tensors, declares a dimension of 2^31: read by the
# check of declared shapes only (never loaded, so it is saved without the checker).
wide = onnx.helper.make_sequence_type_proto(
    onnx.helper.make_tensor_type_proto(onnx.TensorProto.FLOAT, [4, 2**31]))
onnx.save(onnx.helper.make_model(onnx.helper.make_graph(
    [g.node("SequenceConstruct", ["x"], ["ys"])], "wide",
    [g.tensor("x", "float32", [4, "T"])], [onnx.helper.make_value_info("ys", wide)])),
    out + "/wide-sequence.onnx")
