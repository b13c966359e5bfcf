#!/usr/bin/python3
"""An independent float32 model of the microphone signal chain.

Written from the chain's rules with plain sequential loops over numpy
float32 scalars (never numpy's pairwise array sums), so it rounds where the
chain rounds. It prints the expected values the tests assert
(data/model_output.txt is this script's output) and writes the reference
runs data/chain_<rate>_stereo.i16 (little-endian int16, every chunk's
samples one after another). Needs python3-numpy; run from this folder:

    /usr/bin/python3 chain_model.py > data/model_output.txt
"""

import math
import struct
import sys

import numpy as np

F = np.float32


def f32_bits(v):
    return struct.unpack("<I", struct.pack("<f", float(F(v))))[0]


def from_bits(b):
    return F(struct.unpack("<f", struct.pack("<I", b))[0])


ALPHA = from_bits(0x3F747AAC)
FLOOR = F(0.0001)
THRESHOLD = F(0.003)


def clampf(v, lo, hi):
    return F(lo) if v < F(lo) else F(hi) if v > F(hi) else F(v)


def conv_f32(s):
    return F(s)


def conv_i16(s):
    return F(F(s) / F(32768))


def conv_u16(s):
    return F(F(F(s) - F(32768)) / F(32768))


def resampler_i16(v):
    x = F(v * F(32768)) if v < F(0) else F(v * F(32767))
    x = clampf(x, -32768, 32767)
    return int(x)  # toward zero


def downmix(block, channels, conv):
    out = []
    if channels < 2:
        return [conv(s) for s in block]
    for start in range(0, len(block), channels):
        frame = block[start:start + channels]
        acc = F(-0.0)
        for s in frame:
            acc = F(acc + conv(s))
        out.append(F(acc / F(len(frame))))
    return out


class Resampler:
    def __init__(self, rate):
        self.ring = []
        self.ratio = rate / 16000.0
        self.pos = 0.0

    def run(self, mono):
        out = []
        if not mono:
            return out
        self.ring.extend(mono)
        n = len(self.ring)
        if abs(self.ratio - 1.0) < 1e-9:
            out = [resampler_i16(clampf(v, -1, 1)) for v in self.ring]
            self.ring = []
            self.pos = 0.0
            return out
        while self.pos + 1.0 < n:
            i = math.floor(self.pos)
            t = F(self.pos - i)
            a = self.ring[i]
            b = self.ring[i + 1]
            v = F(a + F(F(b - a) * t))
            out.append(resampler_i16(clampf(v, -1, 1)))
            self.pos += self.ratio
        k = min(n, math.floor(self.pos))
        if k > 0:
            self.ring = self.ring[k:]
            self.pos -= k
        return out


class Chain:
    def __init__(self, rate, channels, conv):
        self.res = Resampler(rate)
        self.channels = channels
        self.conv = conv
        self.gain = F(1)
        self.level = F(0)
        self.prev_in = F(0)
        self.prev_out = F(0)
        self.window = []
        self.samples = 0

    def block(self, block):
        mono = downmix(block, self.channels, self.conv)
        chunk = self.res.run(mono)
        if not chunk:
            return []
        n = len(chunk)
        total = 0.0  # double
        for s in chunk:
            v = s / 32768.0
            total += v * v
        rms = F(math.sqrt(total / n))
        if rms > FLOOR:
            k = F(0.15) if rms > self.level else F(0.01)
            self.level = F(self.level + F(F(rms - self.level) * k))
        if self.level > FLOOR:
            q = F(F(0.06) / self.level)
            target = min(F(16), max(F(1), q))
        else:
            target = F(16)
        self.gain = F(self.gain + F(F(target - self.gain) * F(0.02)))
        out = []
        for s in chunk:
            g = clampf(F(F(s) * self.gain), -32767, 32767)
            s = int(g)
            x = F(F(s) / F(32768))
            y = F(ALPHA * F(F(self.prev_out + x) - self.prev_in))
            self.prev_in = x
            self.prev_out = y
            self.window.append(y)
            if len(self.window) > 160:
                self.window.pop(0)
            o = y
            if len(self.window) == 160:
                acc = F(0)
                for w in self.window:
                    acc = F(acc + F(w * w))
                lvl = np.sqrt(F(acc / F(160)))
                if lvl < THRESHOLD:
                    o = F(0)
            out.append(int(F(clampf(o, -1, 1) * F(32767))))
        self.samples += n
        return out


# ---- the reference signal: integer noise and triangle tones in float32 ----

class XorShift:
    def __init__(self):
        self.x = 0x12345678

    def next(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x
        return x


SEGMENTS = [(100, 500, F(0.3), 400), (800, 1200, F(0.02), 600), (1400, 1900, F(1.25), 240)]


def reference_signal(rate, seconds=2):
    rng = XorShift()
    frames = rate * seconds
    bounds = [(a * rate // 1000, b * rate // 1000, amp, rate // freq) for a, b, amp, freq in SEGMENTS]
    out = []
    for f in range(frames):
        tone = F(0)
        for start, end, amp, period in bounds:
            if start <= f < end:
                p = f % period
                half = period // 2
                tri_int = 4 * p - period if p < half else 3 * period - 4 * p
                tone = F(amp * F(F(tri_int) / F(period)))
        nl = F(F(F((rng.next() >> 16) - 32768) / F(32768)) * F(0.001))
        nr = F(F(F((rng.next() >> 16) - 32768) / F(32768)) * F(0.001))
        out.append(F(tone + nl))
        out.append(F(F(tone * F(0.5)) + nr))
    return out


def reference_run(rate, block_frames, path):
    signal = reference_signal(rate)
    chain = Chain(rate, 2, conv_f32)
    result = []
    step = block_frames * 2
    for start in range(0, len(signal), step):
        result.extend(chain.block(signal[start:start + step]))
    with open(path, "wb") as f:
        f.write(struct.pack("<%dh" % len(result), *result))
    nonzero = sum(1 for s in result if s != 0)
    print(f"run {rate}: {len(result)} samples, {nonzero} non-zero, counter {chain.samples}, "
          f"gain 0x{f32_bits(chain.gain):08X}, level 0x{f32_bits(chain.level):08X}, "
          f"position {chain.res.pos!r}, ring {len(chain.res.ring)}")


def main():
    p = print
    p("# conversions")
    p("u16 32768 ->", float(conv_u16(32768)), "; u16 0 ->", float(conv_u16(0)), "; u16 65535 ->",
      f"0x{f32_bits(conv_u16(65535)):08X}")
    p("i16 -32768 ->", float(conv_i16(-32768)), "-> resampler", resampler_i16(conv_i16(-32768)))
    p("i16 32767 ->", f"0x{f32_bits(conv_i16(32767)):08X}", "-> resampler", resampler_i16(conv_i16(32767)))
    for v in (1.0, -1.0, 0.5, -0.5):
        p(f"resampler {v} ->", resampler_i16(F(v)))

    p("# downmix")
    stereo = [F(0.1), F(0.3), F(0.7)]
    p("stereo [0.1, 0.3, 0.7] ->", [f"0x{f32_bits(v):08X}" for v in downmix(stereo, 2, conv_f32)])
    three = [100, -200, 300, 7]
    p("i16 three channels [100, -200, 300, 7] ->", [f"0x{f32_bits(v):08X}" for v in downmix(three, 3, conv_i16)])
    p("u16 mono [0, 32768, 49152] ->", [float(v) for v in downmix([0, 32768, 49152], 1, conv_u16)])

    p("# pass-through at 16 kHz")
    r = Resampler(16000)
    p("[0.25, -0.25, 1.5, -1.5, 0.0001, -0.0001] ->",
      r.run([F(0.25), F(-0.25), F(1.5), F(-1.5), F(0.0001), F(-0.0001)]), "position", r.pos)

    p("# 48 kHz stereo, one sample per three frames")
    frames = [F(0.1), F(0.2), F(-0.4), F(0.9), F(0.3), F(0.3), F(0.5), F(-0.1), F(0.0), F(0.0), F(0.8), F(0.6)]
    mono = downmix(frames, 2, conv_f32)
    r = Resampler(48000)
    p("mono", [f"0x{f32_bits(v):08X}" for v in mono], "->", r.run(mono), "position", r.pos, "ring", len(r.ring))

    p("# 44.1 kHz across calls")
    r = Resampler(44100)
    a = [F(i / 10.0) - F(0.5) for i in range(10)]
    b = [F(0.5) - F(i / 20.0) for i in range(7)]
    out_a = r.run(a)
    p("first ->", out_a, "position", repr(r.pos), "ring", len(r.ring))
    out_b = r.run(b)
    p("second ->", out_b, "position", repr(r.pos), "ring", len(r.ring))

    p("# gain after quiet chunks (16 kHz F32 mono, 160 zeros each)")
    c = Chain(16000, 1, conv_f32)
    for i in range(2):
        c.block([F(0)] * 160)
        p(f"after {i + 1}: gain 0x{f32_bits(c.gain):08X} level {float(c.level)}")

    p("# level after rms 0.3 following silence (16 kHz I16 mono)")
    chunk = [-9831] * 64 + [-9830] * 96
    total = sum((s / 32768.0) ** 2 for s in chunk)
    p("rms bits", f"0x{f32_bits(F(math.sqrt(total / 160))):08X}", "0.3f bits", f"0x{f32_bits(F(0.3)):08X}")
    c = Chain(16000, 1, conv_i16)
    c.block([0] * 160)
    c.block(chunk)
    p(f"level 0x{f32_bits(c.level):08X} gain 0x{f32_bits(c.gain):08X}")

    p("# gate onset (16 kHz I16 mono, alternating +-3)")
    c = Chain(16000, 1, conv_i16)
    out = c.block([3 if i % 2 == 0 else -3 for i in range(160)])
    p("out[0..4]", out[:5], "out[157..159]", out[157:], "zero among first 159:", out[:159].count(0))

    p("# gate window sums, oldest first (1.0 then 159 x 2^-12, then two more pushes)")
    window = [F(1)] + [F(2.0 ** -12)] * 159

    def oldest_first(values):
        acc = F(0)
        for w in values:
            acc = F(acc + F(w * w))
        return acc

    p(f"sum 0x{f32_bits(oldest_first(window)):08X} (newest first would be "
      f"0x{f32_bits(oldest_first(window[::-1])):08X})")
    window = window[1:] + [F(2.0 ** -12)]
    p(f"after a small push 0x{f32_bits(oldest_first(window)):08X}")
    window = window[1:] + [F(1)]
    p(f"after pushing 1.0 again 0x{f32_bits(oldest_first(window)):08X}")

    p("# DC decay (16 kHz I16 mono, 0.25 of full scale, 4 chunks of 160)")
    c = Chain(16000, 1, conv_i16)
    outs = [c.block([8192] * 160) for _ in range(4)]
    p("chunk 0 [0, 1, 2, 10, 50, 159] ->", [outs[0][i] for i in (0, 1, 2, 10, 50, 159)])
    p("chunk 1 [0, 159] ->", [outs[1][0], outs[1][159]], "chunks 2-3 non-zero:",
      sum(1 for o in outs[2] + outs[3] if o != 0))
    p(f"gain 0x{f32_bits(c.gain):08X} level 0x{f32_bits(c.level):08X}")

    p("# full-scale step after the gate (16 kHz I16 mono)")
    c = Chain(16000, 1, conv_i16)
    out = c.block([32767] * 80 + [-32768] * 80)
    p("out[79..82]", out[79:83])

    p("# reference runs")
    reference_run(48000, 480, "data/chain_48000_stereo.i16")
    reference_run(44100, 441, "data/chain_44100_stereo.i16")
    return 0


if __name__ == "__main__":
    sys.exit(main())
