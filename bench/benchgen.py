"""Layers of the random-weight models of realistic size that the benchmarks generate:
weights scaled by their fan-in, stride-2 convolution subsampling and residual
feed-forward blocks. Run with Debian's /usr/bin/python3."""
import numpy as np

import onnxgen as g


class Layers:
    """Collects nodes and weights; each layer returns the name of its output."""

    def __init__(self, seed=0):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits = [], []

    def weight(self, name, shape, fan_in):
        self.inits.append(g.const(name, self.rng.standard_normal(shape) / np.sqrt(fan_in),
                                  "float32"))
        return name

    def conv_subsampling(self, x, sizes):
        """Channels-first x [N, sizes[0], T] through one stride-2 convolution (kernel 3,
        padding 1) with ReLU per further entry of `sizes`."""
        for i, (cin, cout) in enumerate(zip(sizes, sizes[1:])):
            y = "conv%d" % i
            self.nodes.append(g.node("Conv", [x, self.weight("w_conv%d" % i, (cout, cin, 3),
                                                             cin * 3)],
                                     [y], strides=[2], pads=[1, 1], kernel_shape=[3]))
            self.nodes.append(g.node("Relu", [y], [y + "_relu"]))
            x = y + "_relu"
        return x

    def residual_blocks(self, h, dim, hidden, blocks):
        """h [..., dim] through `blocks` residual blocks dim -> hidden (ReLU) -> dim."""
        for b in range(blocks):
            self.nodes.append(g.node("MatMul", [h, self.weight("w_up%d" % b, (dim, hidden), dim)],
                                     ["up%d" % b]))
            self.nodes.append(g.node("Relu", ["up%d" % b], ["act%d" % b]))
            self.nodes.append(g.node("MatMul", ["act%d" % b,
                                                self.weight("w_down%d" % b, (hidden, dim),
                                                            hidden)],
                                     ["down%d" % b]))
            self.nodes.append(g.node("Add", [h, "down%d" % b], ["h%d" % (b + 1)]))
            h = "h%d" % (b + 1)
        return h
