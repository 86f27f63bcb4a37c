#!/usr/bin/python3
"""How steady a painting is: still areas, flicker along the motion, drift, pan follow.

Makes its footage from the sample pictures and clips (never committed), paints each with
the built `vellicor` (defaults but for the style and rate, over the source frame, written
losslessly) and prints one row per painting:

  still    mean absolute change between consecutive frames over the still areas (pixels
           whose blurred grey stays within 10 levels of its temporal median, 15 px or more
           from any pixel that does not): painted, input, and their ratio
  flicker  mean absolute difference of frame n+1 and frame n warped by the input's dense
           flow (DIS), over pixels whose forward and backward flow agree: painted, input
  drift    noisy stills: global shift of painted frame 20 (and the last) against frame 5
           by phase correlation; pc40, the phase-correlation peak of frame 40 against
           frame 5 (how much of the painting is still the same); ecc-last, the last
           frame's shift by ECC alignment, which a split peak does not throw
  follow   slow pans: shift of painted frame 15 (45) against painted frame 5 over the
           picture's true shift, per axis, by ECC (1 = the painting moves with the picture)

The input's own row gives its figures and, under "ratio", the share of the picture each
mean covers; a "denoised" row (the input through the tool at opacity 0) how much the
tool's denoising alone takes off. Levels are 0..255, averaged over the three channels;
frames before --warmup are left out of every mean. Needs ffmpeg and Debian's
python3-opencv and python3-numpy:
  /usr/bin/python3 bench/steadiness/steadiness.py [--quick] [--data DIR] [-- PAINT OPTIONS]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

STILL_LEVELS = 10.0     # blurred grey within this of its temporal median
STILL_MARGIN = 15.0     # pixels from anything that moves
STILL_BLUR = 2.0        # sigma of the blur before the stillness test
PAN_SPEEDS = (0.05, 0.1, 0.2)
FPS = 10


# ---------------------------------------------------------------- video in and out

def probe_size(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout.strip().splitlines()[0]
    w, h = (int(v) for v in out.split(",")[:2])
    return w, h


def read_video(path):
    """All frames of a video as one (n, h, w, 3) uint8 BGR array: each frame once, as
    coded (tree.avi holds 68 frames at uneven times, which a constant rate repeats)."""
    w, h = probe_size(path)
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
         "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
        check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)


def write_video(frames, path, fps=FPS):
    """Lossless FFV1 in Matroska, so that what the painter reads is what is measured."""
    n, h, w, _ = frames.shape
    p = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24",
         "-s", f"{w}x{h}", "-r", str(fps), "-i", "-", "-c:v", "ffv1", "-pix_fmt", "bgr0",
         path], stdin=subprocess.PIPE)
    p.stdin.write(np.ascontiguousarray(frames).tobytes())
    p.stdin.close()
    if p.wait() != 0:
        raise RuntimeError(f"ffmpeg failed writing {path}")


# ---------------------------------------------------------------- footage

def make_noisy_still(picture, frames):
    """A photograph looped at 10 fps with per-frame noise, as a camera on a tripod sees it."""
    raw = subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-loop", "1", "-framerate", str(FPS),
         "-i", picture, "-vf", "noise=alls=6:allf=t", "-frames:v", str(frames),
         "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
        check=True, capture_output=True).stdout
    w, h = probe_size(picture)
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)


def make_pan(picture, speed, frames, margin=24):
    """The picture moving right and up by `speed` px a frame, each frame resampled from the
    original (Lanczos), so that the motion is truly below a pixel. Returns the frames and
    the true shift (dx, dy) per frame."""
    src = cv2.imread(picture, cv2.IMREAD_COLOR).astype(np.float32)
    h, w = src.shape[:2]
    ow, oh = w - 2 * margin, h - 2 * margin
    vx, vy = speed, -speed
    out = np.empty((frames, oh, ow, 3), np.uint8)
    for k in range(frames):
        # dst(x, y) = src(x + margin - k vx, y + margin - k vy): content moves by +(vx, vy).
        m = np.float32([[1, 0, margin - k * vx], [0, 1, margin - k * vy]])
        f = cv2.warpAffine(src, m, (ow, oh), flags=cv2.INTER_LANCZOS4 | cv2.WARP_INVERSE_MAP,
                           borderMode=cv2.BORDER_REFLECT)
        out[k] = np.clip(np.rint(f), 0, 255).astype(np.uint8)
    return out, (vx, vy)


def make_clip(path, first, count, sigma=0.0, seed=26):
    """A stretch of a clip, with Gaussian noise of `sigma` levels added per pixel."""
    frames = read_video(path)[first:first + count]
    if sigma > 0:
        rng = np.random.default_rng(seed)
        noisy = np.empty_like(frames)
        for i, f in enumerate(frames):
            n = rng.normal(0.0, sigma, f.shape).astype(np.float32)
            noisy[i] = np.clip(np.rint(f.astype(np.float32) + n), 0, 255).astype(np.uint8)
        frames = noisy
    return frames


def footage_list(data, frames):
    """(name, maker, options for vellicor paint) for each footage; a maker returns the
    frames and what the measures need to know of them, and runs only when needed."""
    fr = os.path.join(data, "fruits.jpg")
    bb = os.path.join(data, "baboon.jpg")
    items = [
        ("still-fruits", lambda: (make_noisy_still(fr, frames), {}), ["--denoise", "off"]),
        ("still-baboon", lambda: (make_noisy_still(bb, frames), {}), ["--denoise", "off"]),
    ]
    for v in PAN_SPEEDS:
        def mk(v=v):
            f, shift = make_pan(fr, v, frames)
            return f, {"pan": shift}
        items.append((f"pan-{v:g}", mk, []))
    # tree.avi: hand-held, 68 frames about 0.4 s apart (written here at 10 fps). The film
    # clip's first shot runs to frame 98 (frame 0 is black): 80 frames from 10 hold no cut.
    items.append(("tree", lambda: (make_clip(os.path.join(data, "tree.avi"), 0, 68), {}), []))
    items.append(("film+noise2",
                  lambda: (make_clip(os.path.join(data, "Megamind.avi"), 10, frames, 2.0), {}),
                  []))
    return items


# ---------------------------------------------------------------- measures

def grey(frames):
    return np.stack([cv2.cvtColor(f, cv2.COLOR_BGR2GRAY) for f in frames])


def still_mask(frames):
    g = np.stack([cv2.GaussianBlur(f.astype(np.float32), (0, 0), STILL_BLUR)
                  for f in grey(frames)])
    med = np.median(g, axis=0)
    still = np.all(np.abs(g - med) <= STILL_LEVELS, axis=0)
    # Distance of every pixel to the nearest pixel that moves (zero in `still`).
    dist = cv2.distanceTransform(still.astype(np.uint8), cv2.DIST_L2, 5)
    return still & (dist >= STILL_MARGIN)


def frame_change(frames, mask, warmup):
    """Mean absolute change between consecutive frames over mask, levels."""
    if not mask.any():
        return float("nan")
    total = 0.0
    count = 0
    for n in range(max(warmup, 1), len(frames)):
        d = np.abs(frames[n].astype(np.int16) - frames[n - 1].astype(np.int16))
        total += float(d[mask].mean())
        count += 1
    return total / count if count else float("nan")


class Motion:
    """For each step n -> n+1 of the source: where each pixel of n+1 was in frame n (DIS
    flow from n+1 to n) and the pixels where the flow back and forth agree."""

    def __init__(self, frames):
        g = grey(frames)
        dis = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_MEDIUM)
        h, w = g.shape[1:]
        xs, ys = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
        self.maps = []
        self.masks = []
        for n in range(len(g) - 1):
            back = dis.calc(g[n + 1], g[n], None)      # n+1 -> n
            fwd = dis.calc(g[n], g[n + 1], None)       # n -> n+1
            mx = xs + back[..., 0]
            my = ys + back[..., 1]
            fw_at = cv2.remap(fwd, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
            err = np.sum((fw_at + back) ** 2, axis=2)
            mag = np.sum(fw_at ** 2, axis=2) + np.sum(back ** 2, axis=2)
            ok = err <= 0.01 * mag + 0.25
            ok &= (mx >= 0) & (mx <= w - 1) & (my >= 0) & (my <= h - 1)
            self.maps.append((mx, my))
            self.masks.append(ok)
        self.tracked = float(np.mean([m.mean() for m in self.masks])) if self.masks else 0.0

    def flicker(self, frames, warmup):
        total = 0.0
        count = 0
        for n in range(max(warmup - 1, 0), len(frames) - 1):
            mx, my = self.maps[n]
            warped = cv2.remap(frames[n], mx, my, cv2.INTER_LINEAR,
                               borderMode=cv2.BORDER_REPLICATE)
            d = np.abs(frames[n + 1].astype(np.float32) - warped.astype(np.float32))
            ok = self.masks[n]
            if ok.any():
                total += float(d[ok].mean())
                count += 1
        return total / count if count else float("nan")


_HANN = {}


def phase_shift(a, b):
    """Shift of grey frame b against grey frame a (b ~ a moved by (dx, dy)), and the peak."""
    shape = a.shape
    if shape not in _HANN:
        _HANN[shape] = cv2.createHanningWindow((shape[1], shape[0]), cv2.CV_32F)
    (dx, dy), peak = cv2.phaseCorrelate(a.astype(np.float32), b.astype(np.float32),
                                        _HANN[shape])
    return dx, dy, peak


def ecc_shift(a, b):
    """Shift of grey frame b against grey frame a by ECC alignment (translation only).
    Phase correlation places a peak between pixels by its neighbours' weights, which reads
    a shift of half a pixel as 0.7; ECC reads the source's own pans within 2 %."""
    warp = np.eye(2, 3, dtype=np.float32)
    try:
        _, warp = cv2.findTransformECC(
            a.astype(np.float32), b.astype(np.float32), warp, cv2.MOTION_TRANSLATION,
            (cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 100, 1e-6), None, 1)
    except cv2.error:       # nothing left in common
        return float("nan"), float("nan")
    return float(warp[0, 2]), float(warp[1, 2])


DRIFT_REF = 5
DRIFT_AT = (20, 40)
FOLLOW_SPANS = (10, 40)


def measure(frames, info, src, warmup):
    r = {
        "still": frame_change(frames, src["mask"], warmup),
        "flicker": src["motion"].flicker(frames, warmup),
    }
    g = None
    if info.get("still"):
        g = grey(frames)
        d = {}
        for k in list(DRIFT_AT) + [len(g) - 1]:
            if k < len(g):
                d[str(k)] = phase_shift(g[DRIFT_REF], g[k])
        r["drift"] = d
        r["drift_ecc"] = ecc_shift(g[DRIFT_REF], g[-1])
    if "pan" in info:
        g = grey(frames) if g is None else g
        vx, vy = info["pan"]
        follow = {}
        for span in FOLLOW_SPANS:
            k = DRIFT_REF + span
            if k < len(g):
                dx, dy = ecc_shift(g[DRIFT_REF], g[k])
                follow[str(span)] = (dx / (span * vx), dy / (span * vy))
        r["follow"] = follow
    return r


# ---------------------------------------------------------------- driver

def paint(tool, src_path, out_path, style, rate, extra, threads):
    cmd = [tool, "paint", src_path, out_path, "--style", style, "--rate", rate,
           "--background", "source", "-y", "-q"] + extra
    if threads:
        cmd += ["--threads", str(threads)]
    subprocess.run(cmd, check=True)


def fmt(v, form=".2f"):
    return "-" if v is None or (isinstance(v, float) and np.isnan(v)) else format(v, form)


def default_data():
    d = os.path.dirname(REPO)
    while True:
        if os.path.isdir(os.path.join(d, "shared", "data")):
            return os.path.join(d, "shared", "data")
        if os.path.dirname(d) == d:
            return os.path.join(os.path.dirname(REPO), "shared", "data")
        d = os.path.dirname(d)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vellicor", default=os.path.join(REPO, "build", "bin", "vellicor"),
                    help="the tool to measure (default: this clone's build/bin/vellicor)")
    ap.add_argument("--data", default=os.environ.get("VELLICOR_DATA", default_data()),
                    help="folder with fruits.jpg, baboon.jpg, tree.avi, Megamind.avi "
                    "(default: $VELLICOR_DATA, else shared/data beside the clone or a "
                    "folder above it)")
    ap.add_argument("--work", help="folder for footage and paintings (default: a temporary "
                    "one, removed after); footage made there is reused")
    ap.add_argument("--quick", action="store_true",
                    help="a subset: still-fruits, pan-0.1 and tree; slow only")
    ap.add_argument("--footage", help="comma-separated names to run (default: all)")
    ap.add_argument("--styles", default="oily,watercolor,chalk", help="(default: %(default)s)")
    ap.add_argument("--rates", default="slow,instant", help="(default: %(default)s)")
    ap.add_argument("--frames", type=int, default=80, help="frames of the stills and pans")
    ap.add_argument("--warmup", type=int, default=5,
                    help="frames left out at the start of every mean")
    ap.add_argument("--threads", type=int, default=6, help="--threads for vellicor")
    ap.add_argument("--png", metavar="DIR",
                    help="write painted frames 5, 20 and 40 of every painting here")
    ap.add_argument("--json", metavar="FILE", help="write every figure here as JSON")
    ap.add_argument("--markdown", metavar="FILE", help="write the table here in Markdown")
    ap.add_argument("--label", default="", help="a name for this run in the table heading")
    ap.add_argument("extra", nargs="*", help="after --: more options for vellicor paint")
    a = ap.parse_args()

    tool = os.path.abspath(a.vellicor)
    if not os.access(tool, os.X_OK):
        sys.exit(f"no tool at {tool}: build it (cmake --build build) or give --vellicor")
    for f in ("fruits.jpg", "baboon.jpg", "tree.avi", "Megamind.avi"):
        if not os.path.exists(os.path.join(a.data, f)):
            sys.exit(f"no {f} in {a.data}: give --data")
    styles = a.styles.split(",")
    rates = a.rates.split(",")
    items = footage_list(a.data, a.frames)
    wanted = None
    if a.quick:
        wanted = {"still-fruits", "pan-0.1", "tree"}
        rates = ["slow"]
    if a.footage:
        wanted = set(a.footage.split(","))
    if wanted is not None:
        items = [i for i in items if i[0] in wanted]

    cv2.setNumThreads(a.threads or 0)
    work = a.work or tempfile.mkdtemp(prefix="vellicor-steadiness.")
    os.makedirs(work, exist_ok=True)
    if a.png:
        os.makedirs(a.png, exist_ok=True)
    results = []
    start = time.time()
    print(f"steadiness{': ' + a.label if a.label else ''}: {tool}"
          f"{' ' + ' '.join(a.extra) if a.extra else ''}")
    print(text_line(HEADS[0]))
    print(text_line(HEADS[1]))
    print("-" * len(text_line(HEADS[1])))
    try:
        for name, maker, opts in items:
            frames, info = footage(work, name, maker, a.frames)
            src = {"mask": still_mask(frames), "motion": Motion(frames)}
            ref = measure(frames, info, src, a.warmup)
            row = {"footage": name, "style": "input", "rate": "", "size": frames.shape[1:3],
                   "frames": len(frames), "still_fraction": float(src["mask"].mean()),
                   "tracked_fraction": src["motion"].tracked, **ref}
            results.append(row)
            print(text_line(cells(row, ref)), flush=True)
            if a.png:
                for k in PNG_FRAMES:
                    if k < len(frames):
                        cv2.imwrite(os.path.join(a.png, f"{name}-input-{k:03d}.png"), frames[k])
            runs = [(style, rate) for style in styles for rate in rates]
            if "--denoise" not in opts + a.extra:
                # No paint over the denoised source: how much the denoising alone takes off.
                runs.insert(0, ("denoised", ""))
            for style, rate in runs:
                out = os.path.join(work, f"{name}-{style}-{rate}.mkv")
                if style == "denoised":
                    paint(tool, os.path.join(work, f"{name}.mkv"), out, "oily", "slow",
                          opts + a.extra + ["--opacity", "0"], a.threads)
                else:
                    paint(tool, os.path.join(work, f"{name}.mkv"), out, style, rate,
                          opts + a.extra, a.threads)
                painted = read_video(out)
                os.remove(out)
                if len(painted) != len(frames):
                    sys.exit(f"{out}: {len(painted)} frames painted of {len(frames)}")
                if a.png and style != "denoised":
                    for k in PNG_FRAMES:
                        if k < len(painted):
                            cv2.imwrite(os.path.join(
                                a.png, f"{name}-{style}-{rate}-{k:03d}.png"), painted[k])
                row = {"footage": name, "style": style, "rate": rate,
                       **measure(painted, info, src, a.warmup)}
                results.append(row)
                print(text_line(cells(row, ref)), flush=True)
        print(f"({time.time() - start:.0f} s)")
    finally:
        if not a.work:
            shutil.rmtree(work, ignore_errors=True)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(markdown(results))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=1)


PNG_FRAMES = (5, 20, 40)


def footage(work, name, maker, asked):
    """The footage as the painter reads it, made once into the work folder (again when
    --frames asks for another length)."""
    path = os.path.join(work, f"{name}.mkv")
    info_path = os.path.join(work, f"{name}.json")
    if os.path.exists(path) and os.path.exists(info_path):
        with open(info_path) as f:
            info = json.load(f)
        if info.get("asked") == asked:
            return read_video(path), info
    frames, info = maker()
    info["still"] = name.startswith("still")
    info["asked"] = asked
    write_video(frames, path)
    with open(info_path, "w") as f:
        json.dump(info, f)
    return frames, info


# The input's own row holds its figures in the "input" columns and, under "ratio", the
# share of the picture the mean covers (still pixels; pixels the flow tracks).
HEADS = (
    ["", "", "", "still areas", "", "", "flicker along motion", "", "", "noisy still", "", "",
     "", "pan follow", ""],
    ["footage", "style", "rate", "paint", "input", "ratio", "paint", "input", "ratio",
     "drift20", "drift-last", "pc40", "ecc-last", "10 frames", "40 frames"],
)
WIDTHS = (12, 10, 7, 6, 6, 6, 6, 6, 6, 12, 12, 5, 12, 11, 11)


def pair(v, form):
    return f"{format(v[0], form)},{format(v[1], form)}" if v else ""


def cells(row, ref):
    own = row["style"] == "input"
    c = [row["footage"], row["style"], row["rate"]]
    if own:
        c += ["", fmt(ref["still"]), fmt(100 * row["still_fraction"], ".0f") + "%",
              "", fmt(ref["flicker"]), fmt(100 * row["tracked_fraction"], ".0f") + "%"]
    else:
        c += [fmt(row["still"]), fmt(ref["still"]), fmt(row["still"] / ref["still"]),
              fmt(row["flicker"]), fmt(ref["flicker"]), fmt(row["flicker"] / ref["flicker"])]
    d = row.get("drift", {})
    last = max(d, key=int) if d else None
    c += [pair(d.get("20"), "+.2f"), pair(d[last] if last else None, "+.2f"),
          fmt(d["40"][2]) if "40" in d else "", pair(row.get("drift_ecc"), "+.2f")]
    f = row.get("follow", {})
    c += [pair(f.get(str(s)), ".2f") for s in FOLLOW_SPANS]
    return c


def text_line(c):
    return " ".join(v.ljust(w) if i < 3 else v.rjust(w)
                    for i, (v, w) in enumerate(zip(c, WIDTHS))).rstrip()


def markdown(results):
    heads = [f"{a} {b}".strip() for a, b in zip(
        ["", "", "", "still", "still", "still", "flicker", "flicker", "flicker", "", "", "", "",
         "follow", "follow"], HEADS[1])]
    lines = ["| " + " | ".join(heads) + " |", "|" + "---|" * len(heads)]
    ref = None
    for row in results:
        if row["style"] == "input":
            ref = row
        lines.append("| " + " | ".join(cells(row, ref)) + " |")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    main()
