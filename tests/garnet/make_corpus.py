#!/usr/bin/env python3
"""Writes the damaged-stream corpus for the decoder robustness test.

Every file is derived from the compliance streams in tests/data/mpeg/ by a fixed recipe and a
fixed random seed, so running the script again gives the same bytes. Usage:

    make_corpus.py <tests/data/mpeg> <output folder>
"""
import os
import random
import sys

BITRATE = {  # [id][layer] -> kbit/s by index
    1: {1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
        2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
        3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]},
    0: {1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
        2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
        3: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]},
}
RATE = {1: [44100, 48000, 32000], 0: [22050, 24000, 16000]}


def frames(data):
    """Splits a clean stream into its frames."""
    out, pos = [], 0
    while pos + 4 <= len(data):
        h = data[pos:pos + 4]
        assert h[0] == 0xFF and h[1] & 0xF0 == 0xF0, "stream not clean at %d" % pos
        ident = (h[1] >> 3) & 1
        layer = 4 - ((h[1] >> 1) & 3)
        br = BITRATE[ident][layer][h[2] >> 4]
        fs = RATE[ident][(h[2] >> 2) & 3]
        pad = (h[2] >> 1) & 1
        if layer == 1:
            size = (12000 * br // fs + pad) * 4
        elif layer == 3 and ident == 0:
            size = 72000 * br // fs + pad
        else:
            size = 144000 * br // fs + pad
        out.append(bytearray(data[pos:pos + size]))
        pos += size
    return out


def set_bits(buf, bitpos, width, value):
    for i in range(width):
        byte, bit = divmod(bitpos + i, 8)
        mask = 0x80 >> bit
        if (value >> (width - 1 - i)) & 1:
            buf[byte] |= mask
        else:
            buf[byte] &= ~mask & 0xFF


def reframe_l3(frames_in, bitrate_index, crc_frames=(), free_bytes=0, padded=()):
    """Re-frames a layer III stream (MPEG-1 or MPEG-2, one or two channels): the granules' main
    data stay as they are, the frames around them change (bit rate, free format with free_bytes per
    frame, padding, error-check word), and main_data_begin is recomputed. Decodes to the same
    samples."""
    h0 = frames_in[0]
    ident = (h0[1] >> 3) & 1
    nch = 1 if h0[3] >> 6 == 3 else 2
    side_len = (17 if nch == 1 else 32) if ident else (9 if nch == 1 else 17)
    mdb_bits, mdb_max = (9, 511) if ident else (8, 255)
    if ident:
        first, entry, entries = 9 + (5 if nch == 1 else 3) + 4 * nch, 59, 2 * nch
    else:
        first, entry, entries = 8 + (1 if nch == 1 else 2), 63, nch
    md, placed = bytearray(), []
    for f in frames_in:
        side = 4 + (0 if f[1] & 1 else 2)
        sd = int.from_bytes(f[side:side + side_len], "big")
        field = lambda pos, width: (sd >> (8 * side_len - pos - width)) & ((1 << width) - 1)
        bits = sum(field(first + i * entry, 12) for i in range(entries))
        slot = len(md)
        md += f[side + side_len:]
        placed.append((f[:4], f[side:side + side_len], slot - field(0, mdb_bits),
                       (bits + 7) // 8))
    fs = RATE[ident][(h0[2] >> 2) & 3]
    per_kbit = 144000 if ident else 72000
    new_md, end, rest, layout = bytearray(), 0, 0, []
    for k, (hdr, side, start, size) in enumerate(placed):
        if free_bytes:
            pad = 1 if k in padded else 0
            length = free_bytes + pad
        else:
            num = per_kbit * BITRATE[ident][3][bitrate_index]
            length, rest = num // fs, rest + num % fs
            pad = 0
            if rest >= fs:
                rest, pad, length = rest - fs, 1, length + 1
        crc = k in crc_frames
        cap = length - 4 - side_len - (2 if crc else 0)
        slot = len(new_md)
        at = max(end, slot - mdb_max)
        assert at + size <= slot + cap, "frame %d does not fit" % k
        new_md += bytes(cap)
        new_md[at:at + size] = md[start:start + size]
        end = at + size
        layout.append((hdr, side, slot, at, cap, pad, crc))
    out = []
    for hdr, side, slot, at, cap, pad, crc in layout:
        h = bytearray(hdr)
        set_bits(h, 15, 1, 0 if crc else 1)
        set_bits(h, 16, 4, 0 if free_bytes else bitrate_index)
        set_bits(h, 22, 1, pad)
        sd = bytearray(side)
        set_bits(sd, 0, mdb_bits, slot - at)
        out.append(h + (b"\xa5\xc3" if crc else b"") + sd + new_md[slot:slot + cap])
    return out


def main():
    src, dst = sys.argv[1], sys.argv[2]
    os.makedirs(dst, exist_ok=True)
    rnd = random.Random(20261216)

    def load(name, count):
        with open(os.path.join(src, name), "rb") as f:
            return frames(f.read())[:count]

    l1 = load("l1-fl4.bit", 6)          # layer I, mono
    l2 = load("l2-fl10.bit", 6)         # layer II, stereo
    l3 = load("l3-si.bit", 40)          # layer III, MPEG-1, mono, reservoir in use
    lsf = load("M2L3_compl24.bit", 12)  # layer III, MPEG-2

    def write(name, parts):
        with open(os.path.join(dst, name), "wb") as f:
            for p in parts:
                f.write(bytes(p))

    def copy(fr):
        return [bytearray(x) for x in fr]

    # Forbidden and reserved header values in every other frame.
    for name, field in (("bitrate15", lambda f: set_bits(f, 16, 4, 15)),
                        ("reserved_layer", lambda f: set_bits(f, 13, 2, 0)),
                        ("sampling3", lambda f: set_bits(f, 20, 2, 3))):
        for tag, base in (("l2", l2), ("l3", l3)):
            fr = copy(base)
            for i in range(1, len(fr), 2):
                field(fr[i])
            write("%s_%s.bit" % (name, tag), fr)

    # Free-format layer III: bit-rate index 0 everywhere.
    fr = copy(l3)
    for f in fr:
        set_bits(f, 16, 4, 0)
    write("freeformat_l3.bit", fr)

    # The whole single-channel stream re-framed: the error-check word present only from the sixth
    # frame on, in every other frame; and free format (first frame padded, so that the measured
    # distance includes a padding byte). Both decode to the reference output of l3-si.
    full = load("l3-si.bit", 1000)
    write("l3-si_crcswitch.bit",
          reframe_l3(full, 6, crc_frames=set(range(5, len(full), 2))))
    write("l3-si_free.bit",
          reframe_l3(full, 0, free_bytes=300, padded=set(range(0, len(full), 3)),
                          crc_frames={7, 8}))

    # The MPEG-2 two-channel stream as free format, with the error-check word in some frames.
    m2 = load("M2L3_compl24.bit", 1000)
    write("M2L3_compl24_free.bit",
          reframe_l3(m2, 0, free_bytes=420, padded={0, 5, 6}, crc_frames={1, 2, 9}))

    # Free format with garbage after the first frame (the measured length comes out wrong) and
    # between later frames.
    own = random.Random(17)  # its own generator keeps the other files' bytes as they were
    parts = []
    for i, f in enumerate(reframe_l3(full[:30], 0, free_bytes=300)):
        parts.append(f)
        if i % 7 == 0:
            parts.append(bytes(own.randrange(256) for _ in range(own.randrange(1, 40))))
    write("freeformat_garbage_l3.bit", parts)

    # main_data_begin pointing before the stream: the stream starts in the middle.
    fr = copy(l3[10:])
    set_bits(fr[0], 32, 9, 511)
    write("mdb_before_start_l3.bit", fr)

    # part2_3_length beyond the granule, and random big_values / table choices.
    fr = copy(l3)
    for f in fr:
        set_bits(f, 32 + 9 + 5 + 4, 12, 4095)  # granule 0, channel 0
    write("granule_bits_too_long_l3.bit", fr)
    fr = copy(l3)
    for f in fr:
        for byte in range(4, 4 + 17):
            f[byte] = rnd.randrange(256)
    write("random_sideinfo_l3.bit", fr)
    fr = copy(lsf)
    for f in fr:
        set_bits(f, 24, 2, 1)  # joint stereo
        set_bits(f, 26, 2, rnd.randrange(4))
        for byte in range(4, 4 + 17):
            f[byte] = rnd.randrange(256)
    write("random_sideinfo_lsf_joint.bit", fr)
    fr = copy(l3)
    for f in fr:
        set_bits(f, 24, 2, 1)  # joint stereo with intensity and middle/side on a mono stream
        set_bits(f, 26, 2, 3)
    write("joint_on_mono_l3.bit", fr)

    # Layer changes mid-stream.
    write("layer_change.bit", copy(l2[:3]) + copy(l3[:6]) + copy(l1[:3]) + copy(l2[3:]))

    # Garbage (with plenty of 0xFF) between frames.
    parts = []
    for f in copy(l3[:20]) + copy(l2):
        parts.append(f)
        parts.append(bytes(rnd.choice((0xFF, 0xFE, 0x00, rnd.randrange(256)))
                           for _ in range(rnd.randrange(1, 64))))
    write("garbage_between.bit", parts)

    # Frames cut right after their header, and a run of sync bytes.
    write("headers_only.bit", [f[:4] for f in copy(l3[:8]) + copy(l2[:4])])
    write("all_ff.bit", [bytes([0xFF]) * 4096])

    # Random payload behind valid headers of every layer.
    parts = []
    for f in copy(l1[:3]) + copy(l2[:3]) + copy(l3[:6]) + copy(lsf[:6]):
        for i in range(4, len(f)):
            f[i] = rnd.randrange(256)
        parts.append(f)
    write("random_payload.bit", parts)


if __name__ == "__main__":
    main()
