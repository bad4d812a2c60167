#!/usr/bin/python3
"""Reference outputs of the Whisper forward pass on random weights, written with NumPy from the
Whisper architecture (float64 throughout), independent of the C++ engine.

Two cases:
  synthetic  a tiny model (width 128, 2+2 layers, 500 tokens) whose weights come straight from
             the shared generator in a fixed order;
  tiny.en    the published tiny.en programs, with a synthetic weight.bin at their real offsets;
             the weights are found here by reading model.mil with regular expressions.

Run:  /usr/bin/python3 make_reference.py [path to the published model folders]
It rewrites reference.json next to this file; the C++ tests compare against that file.
"""
import json
import math
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
M64 = (1 << 64) - 1


def uniform(key, count):
    """count reproducible values in [-1, 1) for a key (splitmix64 of key * golden + index)."""
    base = (key * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & M64
    z = np.arange(count, dtype=np.uint64) + np.uint64(base)
    with np.errstate(over="ignore"):
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    z = z ^ (z >> np.uint64(31))
    return (z >> np.uint64(11)).astype(np.float64) * (2.0 / 9007199254740992.0) - 1.0


def test_signal():
    n = np.arange(int(7.3 * 16000), dtype=np.float64)
    x = (0.3 * np.sin(2 * math.pi * 440 * n / 16000) + 0.2 * np.sin(2 * math.pi * 1234 * n / 16000 + 0.5)
         + 0.05 * uniform(999, len(n)))
    return x.astype(np.float32).astype(np.float64)


# ---------------------------------------------------------------- the model, from the architecture

def log_mel(audio, filters):
    x = np.zeros(480000)
    x[:min(len(audio), 480000)] = audio[:480000]
    x = np.pad(x, 200, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * math.pi * np.arange(400) / 400)  # periodic Hann
    frames = np.lib.stride_tricks.sliding_window_view(x, 400)[::160][:3000]
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2  # [3000, 201]
    mel = filters @ power.T  # [mels, 3000]
    logspec = np.log10(mel + 2.0 ** -24)
    logspec = np.maximum(logspec, logspec.max() - 8.0)
    return (logspec + 4.0) / 4.0


def layer_norm(x, scale, shift):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + 1e-5) * scale + shift


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def conv1d(x, w, b, stride):
    """x [C_in, T], w [C_out, C_in, 3], padding 1."""
    xp = np.pad(x, ((0, 0), (1, 1)))
    t_out = (x.shape[1] + 2 - 3) // stride + 1
    out = np.zeros((w.shape[0], t_out))
    for k in range(3):
        out += w[:, :, k] @ xp[:, k:k + stride * (t_out - 1) + 1:stride]
    return out + b[:, None]


def softmax(s):
    s = s - s.max(axis=-1, keepdims=True)
    e = np.exp(s)
    return e / e.sum(axis=-1, keepdims=True)


def attention(xq, xkv, p, heads, causal):
    q = xq @ p["q"][0].T + p["q"][1]
    k = xkv @ p["k"][0].T
    v = xkv @ p["v"][0].T + p["v"][1]
    n, d = q.shape
    hw = d // heads
    out = np.zeros_like(q)
    weights = []
    for h in range(heads):
        sl = slice(h * hw, (h + 1) * hw)
        s = q[:, sl] @ k[:, sl].T / math.sqrt(hw)
        if causal:
            s = s + np.triu(np.full((n, k.shape[0]), -np.inf), 1)
        a = softmax(s)
        weights.append(a)
        out[:, sl] = a @ v[:, sl]
    return out @ p["o"][0].T + p["o"][1], weights


def encoder(mel, m):
    x = gelu(conv1d(mel, m["conv1"][0], m["conv1"][1], 1))
    x = gelu(conv1d(x, m["conv2"][0], m["conv2"][1], 2)).T  # [1500, d]
    x = x + m["audio_pos"]
    for layer in m["enc"]:
        a, _ = attention(layer_norm(x, *layer["attn_ln"]), layer_norm(x, *layer["attn_ln"]), layer["attn"],
                         m["heads"], False)
        x = x + a
        h = layer_norm(x, *layer["mlp_ln"])
        x = x + gelu(h @ layer["fc1"][0].T + layer["fc1"][1]) @ layer["fc2"][0].T + layer["fc2"][1]
    return layer_norm(x, *m["enc_ln"])


def decoder(tokens, enc, m):
    """Full recomputation of every position: logits [n, vocab] and alignment weights [n, 1500]."""
    n = len(tokens)
    x = m["tok_emb"][tokens] + m["text_pos"][:n]
    align = np.zeros((n, enc.shape[0]))
    for li, layer in enumerate(m["dec"]):
        h = layer_norm(x, *layer["self_ln"])
        a, _ = attention(h, h, layer["self"], m["heads"], True)
        x = x + a
        a, weights = attention(layer_norm(x, *layer["cross_ln"]), enc, layer["cross"], m["heads"], False)
        for (al, ah) in m["align_heads"]:
            if al == li:
                align += weights[ah] / len(m["align_heads"])
        x = x + a
        h = layer_norm(x, *layer["mlp_ln"])
        x = x + gelu(h @ layer["fc1"][0].T + layer["fc1"][1]) @ layer["fc2"][0].T + layer["fc2"][1]
    x = layer_norm(x, *m["dec_ln"])
    return x @ m["tok_emb"].T + m["logits_bias"], align


# ---------------------------------------------------------------- case 1: the synthetic tiny model

class Generator:
    """Tensors in a fixed order, keyed 1, 2, 3 …; the C++ test walks the same order."""

    def __init__(self):
        self.key = 0

    def take(self, shape, kind):
        self.key += 1
        count = int(np.prod(shape))
        u = uniform(self.key, count)
        if kind == "w":
            fan_in = count // shape[0]
            v = u * math.sqrt(3.0 / fan_in)
        elif kind == "bias" or kind == "shift":
            v = 0.1 * u
        elif kind == "scale":
            v = 1.0 + 0.2 * u
        elif kind == "mel":
            v = 0.02 * (u + 1.0)
        elif kind == "pos":
            v = 0.5 * u
        elif kind == "emb":
            v = u
        else:
            raise ValueError(kind)
        return v.astype(np.float32).astype(np.float64).reshape(shape)


SYNTH = dict(mels=80, width=128, ffn=256, enc_layers=2, dec_layers=2, vocab=500, align_heads=[[1, 0], [1, 1]])


def synthetic_model():
    c = SYNTH
    d, f = c["width"], c["ffn"]
    g = Generator()
    m = {"heads": d // 64, "align_heads": c["align_heads"]}
    m["mel_filters"] = g.take((c["mels"], 201), "mel")
    m["conv1"] = (g.take((d, c["mels"], 3), "w"), g.take((d,), "bias"))
    m["conv2"] = (g.take((d, d, 3), "w"), g.take((d,), "bias"))
    m["audio_pos"] = g.take((1500, d), "pos")

    def attn():
        return {"q": (g.take((d, d), "w"), g.take((d,), "bias")), "k": (g.take((d, d), "w"), None),
                "v": (g.take((d, d), "w"), g.take((d,), "bias")), "o": (g.take((d, d), "w"), g.take((d,), "bias"))}

    def norm():
        return (g.take((d,), "scale"), g.take((d,), "shift"))

    def mlp(layer):
        layer["mlp_ln"] = norm()
        layer["fc1"] = (g.take((f, d), "w"), g.take((f,), "bias"))
        layer["fc2"] = (g.take((d, f), "w"), g.take((d,), "bias"))

    m["enc"] = []
    for _ in range(c["enc_layers"]):
        layer = {"attn_ln": norm(), "attn": attn()}
        mlp(layer)
        m["enc"].append(layer)
    m["enc_ln"] = norm()
    m["tok_emb"] = g.take((c["vocab"], d), "emb")
    m["logits_bias"] = g.take((c["vocab"],), "bias")
    m["text_pos"] = g.take((448, d), "pos")
    m["dec"] = []
    for _ in range(c["dec_layers"]):
        layer = {"self_ln": norm(), "self": attn(), "cross_ln": norm(), "cross": attn()}
        mlp(layer)
        m["dec"].append(layer)
    m["dec_ln"] = norm()
    return m


# ---------------------------------------------------------------- case 2: tiny.en programs

BLOB = re.compile(r"tensor<(\w+), \[([\d, ]*)\]> (\w+) = const\(\)\[name = .*?val = tensor<\w+, \[[\d, ]*\]>"
                  r"\(BLOBFILE\(path = .*?, offset = tensor<uint64, \[\]>\((\d+)\)\)\)\]")
OP = re.compile(r"^\s*tensor<\w+, \[[\d, ]*\]> (\w+) = (\w+)\((.*)\)\[name")


def blob_fill(name, shape):
    """The rule the C++ tests use to fill a synthetic weight.bin, by value name and shape."""
    count = int(np.prod(shape)) if shape else 1
    if "mel_filters" in name:
        return lambda u: 0.02 * (u + 1.0)
    if "variance" in name:
        return lambda u: 1.0 + 0.5 * u
    if "gamma" in name:
        return lambda u: 1.0 + 0.2 * u
    if len(shape) >= 2 and shape[0] == 1:
        return lambda u: 0.5 * u
    if "embed_tokens" in name:
        return lambda u: u
    if len(shape) >= 2:
        return lambda u: u * math.sqrt(3.0 / (count // shape[0]))
    return lambda u: 0.1 * u


def read_program(path):
    text = open(path).read()
    blobs = {}
    for dtype, dims, name, offset in BLOB.findall(text):
        shape = [int(s) for s in dims.split(",")] if dims.strip() else []
        u = uniform(int(offset), int(np.prod(shape)) if shape else 1)
        v = blob_fill(name, shape)(u)
        v = v.astype(np.float32)
        if dtype == "fp16":
            v = v.astype(np.float16)
        v = v.astype(np.float64)
        blobs[name] = v.reshape(shape)
    ops = []
    for line in text.splitlines():
        mo = OP.match(line)
        if mo:
            args = dict(a.split(" = ") for a in mo.group(3).split(", ") if " = " in a)
            ops.append((mo.group(1), mo.group(2), args))
    scalars = {}
    for name, value in re.findall(r"tensor<fp16, \[\]> (\w+) = const\(\)\[.*?val = tensor<fp16, \[\]>\(([^)]+)\)",
                                  text):
        scalars[name] = float.fromhex(value)
    return blobs, ops, scalars


def folded_norm(bn, blobs, scalars):
    scale = blobs[bn["gamma"]] / np.sqrt(blobs[bn["variance"]] + scalars[bn["epsilon"]])
    return scale, blobs[bn["beta"]] - blobs[bn["mean"]] * scale


def tiny_en_model(root):
    folder = os.path.join(root, "openai_whisper-tiny.en")
    m = {"heads": 6}
    gen = json.load(open(os.path.join(folder, "generation_config.json")))
    m["align_heads"] = gen["alignment_heads"]

    blobs, ops, scalars = read_program(os.path.join(folder, "MelSpectrogram.mlmodelc", "model.mil"))
    m["mel_filters"] = blobs["mel_filters_to_fp16"]

    blobs, ops, scalars = read_program(os.path.join(folder, "AudioEncoder.mlmodelc", "model.mil"))
    convs = [args for _, op, args in ops if op == "conv" and blobs[args["weight"]].shape[-1] == 3]
    m["conv1"] = (blobs[convs[0]["weight"]][:, :, 0, :], blobs[convs[0]["bias"]])
    m["conv2"] = (blobs[convs[1]["weight"]][:, :, 0, :], blobs[convs[1]["bias"]])
    pos = [args for _, op, args in ops if op == "add" and args.get("y") in blobs][0]
    m["audio_pos"] = blobs[pos["y"]][0, :, 0, :].T
    norms = [folded_norm(args, blobs, scalars) for _, op, args in ops if op == "batch_norm"]

    def lin(prefix, bias=True):
        w = blobs[prefix + "_weight_to_fp16"]
        return (w[:, :, 0, 0], blobs[prefix + "_bias_to_fp16"] if bias else None)

    def attn(prefix):
        return {"q": lin(prefix + "_q_proj"), "k": lin(prefix + "_k_proj", False), "v": lin(prefix + "_v_proj"),
                "o": lin(prefix + "_o_proj")}

    m["enc"] = []
    for i in range(4):
        m["enc"].append({"attn_ln": norms[2 * i], "attn": attn(f"layers_{i}_self_attn"), "mlp_ln": norms[2 * i + 1],
                         "fc1": lin(f"layers_{i}_fc1"), "fc2": lin(f"layers_{i}_fc2")})
    m["enc_ln"] = norms[8]

    blobs, ops, scalars = read_program(os.path.join(folder, "TextDecoder.mlmodelc", "model.mil"))
    norms = [folded_norm(args, blobs, scalars) for _, op, args in ops if op == "batch_norm"]
    m["tok_emb"] = blobs["embed_tokens_weight_to_fp16"]
    m["text_pos"] = blobs["embed_positions_weight_to_fp16"]
    logits = [args for _, op, args in ops if op == "linear"][0]
    m["logits_bias"] = blobs[logits["bias"]]
    m["dec"] = []
    for i in range(4):
        m["dec"].append({"self_ln": norms[3 * i], "self": attn(f"layers_{i}_self_attn"), "cross_ln": norms[3 * i + 1],
                         "cross": attn(f"layers_{i}_encoder_attn"), "mlp_ln": norms[3 * i + 2],
                         "fc1": lin(f"layers_{i}_fc1"), "fc2": lin(f"layers_{i}_fc2")})
    m["dec_ln"] = norms[12]
    return m


# ---------------------------------------------------------------- outputs

def sample(values, stride):
    flat = np.asarray(values, dtype=np.float64).ravel()
    return {"stride": stride, "count": int(flat.size), "values": [float("%.7g" % v) for v in flat[::stride]]}


def run(m, tokens, strides):
    mel = log_mel(test_signal(), m["mel_filters"])
    enc = encoder(mel, m)
    logits, align = decoder(np.array(tokens), enc, m)
    return {
        "tokens": tokens,
        "mel": sample(mel, strides[0]),
        "encoder": sample(enc, strides[1]),
        "logits": [sample(row, strides[2]) for row in logits],
        "alignment": [sample(row, 7) for row in align],
        "argmax": [int(np.argmax(row)) for row in logits],
    }


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, *[".."] * 6, "shared", "whisper-coreml")
    out = {"synthetic": dict(run(synthetic_model(), [1, 7, 499, 250, 3, 42], (41, 31, 1)), config=SYNTH)}
    out["tiny.en"] = run(tiny_en_model(root), [50257, 50362, 1000, 2000, 3000, 50256], (41, 97, 13))
    with open(os.path.join(HERE, "reference.json"), "w") as f:
        json.dump(out, f, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
