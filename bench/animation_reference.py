#!/usr/bin/env python3
"""The animated GIF benchmark's independent side (scripts/bench-animation.sh), on Pillow.

  animation_reference.py compose <layers_dir> <frames> <out_dir>
      the exact composite of each output frame, written as <out_dir>/<i>.png (RGB): the
      layers' pictures drawn in name order with Pillow's alpha_composite; a layer folder
      holds one frame per output frame (0.png ...), repeated when shorter.
  animation_reference.py psnr <gif> <reference_dir> <frames>
      decodes every frame of the GIF with Pillow (disposal and transparency applied) and
      prints the PSNR in dB over all frames and channels against the composite, and the
      worst frame's.
"""
import math
import os
import sys

from PIL import Image, ImageChops


def layer_frames(layers_dir):
    layers = []
    for name in sorted(os.listdir(layers_dir)):
        path = os.path.join(layers_dir, name)
        if os.path.isdir(path):
            count = len([f for f in os.listdir(path) if f.endswith(".png")])
            layers.append([os.path.join(path, "%d.png" % i) for i in range(count)])
        elif name.endswith(".png"):
            layers.append([path])
    return layers


def compose(layers_dir, frames, out_dir):
    layers = layer_frames(layers_dir)
    os.makedirs(out_dir, exist_ok=True)
    stills = {}
    for i in range(frames):
        picture = None
        for files in layers:
            path = files[i % len(files)]
            if len(files) == 1:
                layer = stills.setdefault(path, Image.open(path).convert("RGBA"))
            else:
                layer = Image.open(path).convert("RGBA")
            picture = layer if picture is None else Image.alpha_composite(picture, layer)
        picture.convert("RGB").save(os.path.join(out_dir, "%d.png" % i), compress_level=1)


def squared_error(a, b):
    histogram = ImageChops.difference(a, b).histogram()
    return sum(count * (value % 256) ** 2 for value, count in enumerate(histogram))


def psnr(mse):
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


def measure(gif_path, reference_dir, frames):
    gif = Image.open(gif_path)
    if gif.n_frames != frames:
        sys.exit("%s has %d frames, not %d" % (gif_path, gif.n_frames, frames))
    total, worst, samples = 0, 0.0, 0
    for i in range(frames):
        gif.seek(i)
        ours = gif.convert("RGB")
        reference = Image.open(os.path.join(reference_dir, "%d.png" % i)).convert("RGB")
        if ours.size != reference.size:
            sys.exit("%s frame %d is %s, not %s" % (gif_path, i, ours.size, reference.size))
        error = squared_error(ours, reference)
        n = reference.size[0] * reference.size[1] * 3
        total += error
        samples += n
        worst = max(worst, error / n)
    print("psnr=%.2f worst_frame_psnr=%.2f" % (psnr(total / samples), psnr(worst)))


def main(argv):
    if len(argv) == 5 and argv[1] == "compose":
        compose(argv[2], int(argv[3]), argv[4])
    elif len(argv) == 5 and argv[1] == "psnr":
        measure(argv[2], argv[3], int(argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
