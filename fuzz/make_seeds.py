#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ (deterministic, standard library only).

    python3 fuzz/make_seeds.py            # rewrites every corpus folder

The pictures are encoded here from first principles (zlib for PNG, a small LZW encoder
for GIF) so the seeds do not depend on any of the program's own writers.
"""
import os
import random
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --------------------------------------------------------------------------------------
# PNG


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def scanline_bytes(width, color_type, depth):
    return (width * CHANNELS[color_type] * depth + 7) // 8


def raw_rows(width, height, color_type, depth, rng, filters):
    """Rows of random samples, each led by a filter byte (the bytes need not be a real
    filtered image: any bytes decode)."""
    out = bytearray()
    n = scanline_bytes(width, color_type, depth)
    for y in range(height):
        # Palette rows stay unfiltered, so that the indices stay inside the palette.
        out.append(0 if color_type == 3 else filters[y % len(filters)])
        if color_type == 3:
            # Indices inside a 4-entry palette, packed at `depth` bits.
            bits = "".join(format(rng.randrange(min(4, 1 << depth)), "0%db" % depth) for _ in range(width))
            bits += "0" * (n * 8 - len(bits))
            out += bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
        else:
            out += bytes(rng.randrange(256) for _ in range(n))
    return bytes(out)


def adam7_rows(width, height, color_type, depth, rng):
    out = b""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    for x0, y0, dx, dy in passes:
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if w and h:
            out += raw_rows(w, h, color_type, depth, rng, [0, 1, 2, 3, 4])
    return out


def png_raw(width, height, color_type, depth, rows, trns=None):
    """A PNG whose image data is `rows` as given (filter bytes included)."""
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if trns is not None:
        out += chunk(b"tRNS", trns)
    return out + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def png(width, height, color_type, depth, rng, interlace=0, trns=None, plte=None, extra=b"",
        idat_parts=1, filters=(0, 1, 2, 3, 4), level=6):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, interlace)
    rows = adam7_rows(width, height, color_type, depth, rng) if interlace else \
        raw_rows(width, height, color_type, depth, rng, list(filters))
    data = zlib.compress(rows, level)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
    if color_type == 3:
        out += chunk(b"PLTE", plte if plte is not None else bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    step = max(1, (len(data) + idat_parts - 1) // idat_parts)
    for i in range(0, len(data), step):
        out += chunk(b"IDAT", data[i:i + step])
    return out + chunk(b"IEND", b"")


def png_seeds():
    rng = random.Random(8)
    depths = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]}
    for ct, ds in depths.items():
        for d in ds:
            for il in (0, 1):
                write("decode", "png-ct%d-d%d-i%d.png" % (ct, d, il), png(7, 5, ct, d, rng, interlace=il))
    # Transparency chunks for each kind that takes one.
    write("decode", "png-grey-trns.png", png(6, 4, 0, 8, rng, trns=struct.pack(">H", 7)))
    write("decode", "png-grey16-trns.png", png(6, 4, 0, 16, rng, trns=struct.pack(">H", 300)))
    write("decode", "png-rgb-trns.png", png(6, 4, 2, 8, rng, trns=struct.pack(">HHH", 1, 2, 3)))
    write("decode", "png-rgb16-trns.png", png(3, 3, 2, 16, rng, trns=struct.pack(">HHH", 1, 2, 3)))
    write("decode", "png-pal-trns.png", png(6, 4, 3, 8, rng, trns=bytes([0, 128])))
    write("decode", "png-pal2-trns-i.png", png(9, 9, 3, 2, rng, interlace=1, trns=bytes([0, 64, 255])))
    # Colour keys that some pixels match.
    key_row = b"\x00" + bytes([1, 2, 3, 9, 9, 9] * 3)
    write("decode", "png-rgb-trns-hit.png", png_raw(6, 2, 2, 8, key_row * 2, trns=struct.pack(">HHH", 1, 2, 3)))
    write("decode", "png-grey-trns-hit.png", png_raw(4, 2, 0, 8, b"\x00\x07\x08\x07\x09" * 2, trns=struct.pack(">H", 7)))
    # Index beyond a two-entry palette.
    write("decode", "png-pal-short.png", png(4, 4, 3, 8, rng, plte=bytes([1, 2, 3, 4, 5, 6])))
    # Fast path shapes: several IDAT chunks, one filter type per row, ancillary chunks.
    write("decode", "png-rgba-3idat.png", png(16, 8, 6, 8, rng, idat_parts=3))
    for f in range(5):
        write("decode", "png-rgba-filter%d.png" % f, png(5, 4, 6, 8, rng, filters=(f,)))
        write("decode", "png-rgb-filter%d.png" % f, png(5, 4, 2, 8, rng, filters=(f,)))
    gama = chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"tEXt", b"Comment\x00seed")
    write("decode", "png-ancillary.png", png(4, 4, 6, 8, rng, extra=gama))
    write("decode", "png-stored.png", png(4, 3, 4, 8, rng, level=0))
    write("decode", "png-1x1.png", png(1, 1, 6, 8, rng))
    # Damage: bad CRC, cut inside IEND, a header declaring a huge picture, a bad filter.
    good = png(4, 4, 6, 8, rng)
    bad_crc = bytearray(good)
    bad_crc[-20] ^= 0xFF
    write("decode", "png-bad-crc.png", bytes(bad_crc))
    write("decode", "png-cut.png", good[:-2])
    write("decode", "png-huge.png", png(1, 1, 6, 8, rng).replace(struct.pack(">II", 1, 1), struct.pack(">II", 65535, 65535), 1))
    write("decode", "png-bad-filter.png", png(3, 3, 2, 8, rng, filters=(7,)))


# --------------------------------------------------------------------------------------
# GIF


def lzw(indices, min_code_size):
    """GIF LZW with a growing dictionary, clear code when it fills."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    codes = []
    table = {(i,): i for i in range(clear)}
    next_code, size = end + 1, min_code_size + 1
    codes.append((clear, size))
    prefix = ()
    for px in indices:
        cand = prefix + (px,)
        if cand in table:
            prefix = cand
            continue
        codes.append((table[prefix], size))
        if next_code < 4096:
            table[cand] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            codes.append((clear, size))
            table = {(i,): i for i in range(clear)}
            next_code, size = end + 1, min_code_size + 1
        prefix = (px,)
    if prefix:
        codes.append((table[prefix], size))
    codes.append((end, size))
    acc = nbits = 0
    out = bytearray()
    for code, width in codes:
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    blocks = b""
    for i in range(0, len(out), 255):
        part = bytes(out[i:i + 255])
        blocks += bytes([len(part)]) + part
    return bytes([min_code_size]) + blocks + b"\x00"


def color_table(n, rng):
    return bytes(rng.randrange(256) for _ in range(3 * n))


def gif(screen, frames, rng, global_bits=None, loop=False, version=b"89a"):
    """frames: list of dicts with left, top, w, h, bits (local table size exponent or None),
    transparent, interlace, max_index."""
    sw, sh = screen
    flags = 0
    gct = b""
    if global_bits is not None:
        flags = 0x80 | ((global_bits - 1) << 4) | (global_bits - 1)
        gct = color_table(1 << global_bits, rng)
    out = b"GIF" + version + struct.pack("<HHBBB", sw, sh, flags, 0, 0) + gct
    if loop:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in frames:
        if f.get("transparent") is not None or f.get("delay"):
            t = f.get("transparent")
            out += b"\x21\xf9\x04" + bytes([(1 if t is not None else 0) | (f.get("disposal", 0) << 2)]) + \
                struct.pack("<H", f.get("delay", 0)) + bytes([t or 0]) + b"\x00"
        if f.get("comment"):
            out += b"\x21\xfe" + bytes([len(f["comment"])]) + f["comment"] + b"\x00"
        bits = f.get("bits")
        lflags = (0x80 | (bits - 1) if bits else 0) | (0x40 if f.get("interlace") else 0)
        out += b"\x2c" + struct.pack("<HHHHB", f["left"], f["top"], f["w"], f["h"], lflags)
        if bits:
            out += color_table(1 << bits, rng)
        table_bits = bits or global_bits or 1
        top = f.get("max_index", (1 << table_bits) - 1)
        pixels = [rng.randrange(top + 1) for _ in range(f["w"] * f["h"])]
        out += lzw(pixels, max(2, table_bits, top.bit_length()))
    return out + b"\x3b"


def gif_seeds():
    rng = random.Random(89)
    F = lambda **k: dict(dict(left=0, top=0, w=6, h=5), **k)
    write("decode", "gif-global.gif", gif((6, 5), [F()], rng, global_bits=2))
    write("decode", "gif-local.gif", gif((6, 5), [F(bits=3)], rng))
    write("decode", "gif-offset.gif", gif((20, 16), [F(left=9, top=7, bits=2)], rng))
    write("decode", "gif-offset-outside.gif", gif((4, 4), [F(left=3, top=2, w=5, h=3)], rng, global_bits=1))
    write("decode", "gif-transparent.gif", gif((6, 5), [F(transparent=1, delay=10)], rng, global_bits=2))
    write("decode", "gif-interlaced.gif", gif((5, 11), [F(w=5, h=11, interlace=True)], rng, global_bits=4))
    write("decode", "gif-interlaced-transparent.gif",
          gif((9, 9), [F(w=9, h=9, interlace=True, transparent=0, bits=1)], rng))
    write("decode", "gif-8bit.gif", gif((16, 16), [F(w=16, h=16, bits=8)], rng))
    write("decode", "gif-animated.gif",
          gif((6, 5), [F(delay=5, disposal=2), F(left=1, top=1, w=3, h=2, bits=2, delay=5)], rng,
              global_bits=2, loop=True))
    write("decode", "gif-comment.gif", gif((3, 3), [F(w=3, h=3, comment=b"hi")], rng, global_bits=1))
    write("decode", "gif-87a.gif", gif((4, 4), [F(w=4, h=4)], rng, global_bits=1, version=b"87a"))
    # Refusals: no colour table, an index beyond a 4-entry table, no image at all, cut short.
    write("decode", "gif-no-table.gif", gif((4, 4), [F(w=4, h=4, max_index=3)], rng))
    write("decode", "gif-index-beyond.gif", gif((4, 4), [F(w=4, h=4, bits=2, max_index=255)], rng))
    write("decode", "gif-no-image.gif", b"GIF89a" + struct.pack("<HHBBB", 4, 4, 0, 0, 0) + b"\x3b")
    good = gif((8, 8), [F(w=8, h=8)], rng, global_bits=3)
    write("decode", "gif-cut.gif", good[:len(good) // 2])
    write("decode", "not-an-image.jpg", b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00")
    write("decode", "empty", b"")


# --------------------------------------------------------------------------------------
# Configuration


FULL_CONFIG = """{
  "layers_directory": "./layers",
  "output_directory": "./out",
  "delimitter": "#",
  "gif": {"export": true, "repeat": -1, "delay": 60},
  "artwork": {"prefix": "art", "width": 512.5, "height": 2e2, "compression_level": 3,
              "background": "#fdf6ec"},
  "layers": [
    {"name": "background", "opacity": 100, "by_pass_dna": false},
    {"name": "eyes", "opacity": 37.5, "by_pass_dna": true}
  ],
  "Metadata": {
    "export": true, "network": "sol", "description": "d", "base_url": "ipfs://cid",
    "background_color": "ffffff", "youtube_url": "",
    "solana": {"symbol": "SYM", "seller_fee_basis_points": 500, "external_url": "https://x",
               "creators": [{"address": "A", "share": 60}, {"address": "B", "share": 40}]}
  }
}
"""


def config_seeds():
    write("config", "full.json", FULL_CONFIG)
    write("config", "minimal.json", "{}")
    write("config", "eth.json", '{"layers":[{"name":"a"}],"Metadata":{"export":true,"network":"eth"}}')
    write("config", "case-folded-keys.json",
          '{"LAYERS_DIRECTORY":"l","Output_Directory":"o","GIF":{"EXPORT":false,"Delay":1},'
          '"metadata":{"Solana":{"CREATORS":null}},"Artwork":{"Compression_Level":0}}')
    write("config", "repeated-keys.json",
          '{"gif":{"delay":1},"gif":{"repeat":2},"layers":[{"name":"a"}],"layers":[{"name":"b"}],'
          '"layers":null}')
    write("config", "unknown-keys.json",
          '{"extra":{"deep":[[1,{"x":[true,null,"s",-0.5e-3]}]]},"layers":[],"more":[{"a":{}}]}')
    write("config", "unicode.json",
          '{"artwork":{"prefix":"\\u00e9\\ud83d\\ude00\\ud800x\\udc00"},"delimitter":"\xc3\xa9"}')
    write("config", "bad-utf8.json", b'{"artwork":{"prefix":"a\xff\xfeb\xc3"},"delimitter":"\x80"}')
    write("config", "numbers-edge.json",
          '{"gif":{"repeat":-9223372036854775808,"delay":18446744073709551615},'
          '"layers":[{"opacity":3.4028234e38}],"artwork":{"width":1e308,"height":-0.0}}')
    write("config", "number-overflow.json", '{"artwork":{"width":1e999},"skipped":-1e400,"gif":{"delay":1}}')
    write("config", "float-overflow.json", '{"layers":[{"opacity":1e39}]}')
    write("config", "int-overflow.json", '{"gif":{"delay":18446744073709551616}}')
    write("config", "negative-unsigned.json", '{"Metadata":{"solana":{"seller_fee_basis_points":-1}}}')
    write("config", "uint8-range.json", '{"artwork":{"compression_level":256}}')
    write("config", "fraction-for-integer.json", '{"gif":{"repeat":1.5}}')
    write("config", "wrong-kinds.json", '{"gif":{"export":"yes"}}')
    write("config", "wrong-kind-list.json", '{"layers":{"name":"a"}}')
    write("config", "wrong-kind-object.json", '{"Metadata":[1]}')
    write("config", "wrong-kind-creator.json", '{"Metadata":{"solana":{"creators":[{"share":true}]}}}')
    write("config", "top-level-list.json", '[{"layers":[]}]')
    write("config", "top-level-number.json", '42')
    write("config", "bom.json", b'\xef\xbb\xbf{}')
    write("config", "trailing-comma.json", '{"layers":[{"name":"a"},],}')
    write("config", "truncated.json", FULL_CONFIG[:200])
    write("config", "comment.json", '{"a":1 // note\n}')
    write("config", "two-values.json", '{} {}')
    write("config", "deep-unknown.json", '{"x":' + "[" * 200 + "]" * 200 + ',"y":' + '{"a":' * 100 + "1" + "}" * 100 + "}")
    write("config", "control-char.json", '{"artwork":{"prefix":"a\tb"}}')
    write("config", "bad-escape.json", '{"artwork":{"prefix":"\\x41"}}')
    write("config", "empty", "")


# --------------------------------------------------------------------------------------
# Count and writers


COUNTS = ["5", "0", "0x1F", "0X_ff", "1_000", "-0b101", "+0o17", "017", "0_7", "08", "0b102",
          "  \n 42abc", "\n\n\t7\n", "9223372036854775807", "-9223372036854775808",
          "9223372036854775808", "0x8000000000000000", "1__0", "1_", "_1", "0x", "0b_", "-",
          "+x", "abc", "", "   ", "12 34", "0o8", "00000000000000000000000000000000001"]


def count_seeds():
    for i, text in enumerate(COUNTS):
        write("count", "count-%02d" % i, text)


def writer_seeds():
    rng = random.Random(64)
    # First three bytes: width, height, mode (alpha forced opaque, compression, loop, frames).
    for i, (w, h, mode, n) in enumerate([(0, 0, 0, 16), (7, 3, 1, 64), (63, 63, 0x3E, 512),
                                         (15, 0, 0x19, 200), (31, 31, 0x2C, 1000), (1, 40, 0x07, 33)]):
        write("writers", "canvas-%d" % i, bytes([w, h, mode]) + bytes(rng.randrange(256) for _ in range(n)))
    # Long runs exercise the LZW dictionary filling up and the clear code.
    write("writers", "canvas-runs", bytes([63, 63, 0x30]) + bytes([0] * 300 + [255] * 300 + list(range(256))))


# --------------------------------------------------------------------------------------
# Layer file names and metadata documents


# First byte: delimiter length - 1 (0 to 2), then the delimiter and the file name.
FILE_NAMES = [
    ("^", "Blue^20.png"), ("^", "blue.png"), ("^", "Dark Red^5.PNG"), ("^", "red^+7.png"),
    ("^", "red^-3.png"), ("^", "red^007.png"), ("^", "red^0.png"), ("^", "red"), ("^", "red^9"),
    ("^", "red^.png"), ("^", "red^1^2.png"), ("^", "^5.png"), ("^", ".keep"), ("^", "red.old^9.png"),
    ("^", "red^x.png"), ("^", "red^ 9.png"), ("^", "red^+.png"), ("^", "red^-.png"), ("^", "red^+-1"),
    ("^", "w^9223372036854775807"), ("^", "w^-9223372036854775808"), ("^", "w^9223372036854775808"),
    ("^", "w^-9223372036854775809"), ("^", "w^000000000000000000000000042"),
    ("^", "w^99999999999999999999999"), ("__", "red__5.png"), ("__", "x__y__2.png"),
    ("__", "green____3.png"), ("__", "a___7"), ("-", "\u00c4UGEN-3.png"), ("^", "\u0130^2"),
    ("^", b"bad\xff\xc3^4.png"), ("^", b"\xed\xa0\x80^1"), ("a.", "ba.^1"), ("abc", "xabcabcy"),
    (".", "red.5"), (",", "red,5"), ("^", ""),
]


def filename_seeds():
    for i, (delimiter, name) in enumerate(FILE_NAMES):
        d = delimiter.encode("utf-8")
        n = name if isinstance(name, bytes) else name.encode("utf-8")
        write("filename", "name-%02d" % i, bytes([len(d) - 1]) + d + n)


def texts(*items):
    """Texts led by their length byte; ints as (value, bytes) pairs, little-endian."""
    out = b""
    for item in items:
        if isinstance(item, tuple):
            value, size = item
            out += (value % (1 << (8 * size))).to_bytes(size, "little")
        else:
            data = item.encode("utf-8") if isinstance(item, str) else item
            out += bytes([len(data)]) + data
    return out


def metadata_seeds():
    # Mode: bit 0 Solana, bit 1 no creators, bits 2-3 attributes, bits 4-5 creators, bit 6 two files.
    eth = texts("Background", "Blue", "Eyes", "\u00e9t\u00e9", "art-1", "desc <b>&amp;</b>",
                "1.png", "qUiCkId0123456789abcdefghij=", "1", (1700000000, 8), "compiler")
    write("metadata", "eth-two-attributes", bytes([0x08]) + eth)
    write("metadata", "eth-empty", bytes([0x00]))
    write("metadata", "eth-negative-date", bytes([0x00]) + texts("n", "d", "i", "x", "e", (-1, 8), "c"))
    write("metadata", "eth-controls", bytes([0x04]) + texts("\x00\x01\x1f\x7f", "\t\r\n\"\\/",
                                                           "\u2028\u2029\u2027", "\U0001f600"))
    write("metadata", "eth-bad-utf8", bytes([0x04]) + texts(b"\xff\xfe", b"a\xc3", b"\xe2\x80",
                                                           b"\xed\xa0\x80\xc0\x80\xf4\x90\x80\x80",
                                                           b"\xe0\x9f\xbf\xf0\x8f\xbf\xbf\xf5"))
    sol = texts("Hat", "Red", "art-7", "SYM", "a \"quoted\" <tag>", (500, 4), "7.png",
                "https://example.org/?a=1&b=2", "7", "7.png", "image/png", "image",
                "Creator1", (60, 4), "Creator2", (40, 4))
    write("metadata", "sol-creators", bytes([0x25]) + sol)
    write("metadata", "sol-no-creators", bytes([0x03]) + texts("n", "s", "d", (4294967295, 4), "i"))
    write("metadata", "sol-two-files", bytes([0x41]) + texts("n", "s", "d", (0, 4), "i", "u", "e",
                                                              "a.gif", "image/gif", "b.png", "image/png", "c"))
    write("metadata", "sol-empty-creators", bytes([0x01]))
    write("metadata", "sol-bad-utf8", bytes([0x35]) + texts(b"\x80", b"\xc2", "n", b"s\xfe", "d", (1, 4),
                                                           b"\xf0\x9f\x98", "u", "e", "f", "t", "c",
                                                           b"\xc1\xbf", (2, 4), "", (3, 4), "z", (4, 4)))


def main():
    png_seeds()
    gif_seeds()
    config_seeds()
    count_seeds()
    writer_seeds()
    filename_seeds()
    metadata_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
