#!/usr/bin/python3
"""How steady the frei0r module paints in a parallel render: melt real_time=-N (Shotcut's
and Kdenlive's parallel processing) against a serial render (real_time=-1).

Paints footage made as steadiness.py makes it (film+noise2 and pan-0.1, here at 25 fps)
through the built module in melt, over the input frame, into FFV1, and prints the
flicker along the motion (steadiness.py's measure: frame n+1 against frame n warped by
the input's flow, mean absolute difference in levels) of each render:

  serial      real_time=-1
  own list    real_time=-N with MLT's data folder as installed on this machine (its list
              of frei0r modules that are not thread safe, as it is: whatever an install
              put in it)
  without     real_time=-N, MLT's list without the module: one instance per thread
  with        real_time=-N, MLT's list naming the module as `cmake --install` names it:
              one instance, the threads taking turns

The last two use a copy of MLT's data folder (MLT_DATA). Needs melt, ffmpeg and Debian's
python3-opencv and python3-numpy:
  /usr/bin/python3 bench/steadiness/parallel.py [--threads 4,8] [--runs 3]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import steadiness as st  # noqa: E402

REPO = st.REPO
LIST_SCRIPT = os.path.join(REPO, "apps", "frei0r", "metadata", "not_thread_safe.cmake")


def mlt_data_dir():
    try:
        out = subprocess.run(["pkg-config", "--variable=mltdatadir", "mlt-framework-7"],
                             capture_output=True, text=True, check=True).stdout.strip()
        if out and os.path.isdir(os.path.join(out, "frei0r")):
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return "/usr/share/mlt-7"


def mlt_copy(work, name, with_entry):
    """A copy of MLT's data folder whose list names the module or does not."""
    dst = os.path.join(work, name)
    if not os.path.exists(dst):
        shutil.copytree(mlt_data_dir(), dst)
        listed = os.path.join(dst, "frei0r", "not_thread_safe.txt")
        if with_entry:
            subprocess.run(["cmake", f"-DLIST={listed}", "-P", LIST_SCRIPT], check=True,
                           capture_output=True)
        elif os.path.exists(listed):
            with open(listed) as f:
                lines = [ln for ln in f if not re.match(r"\s*vellicor\s*(=.*)?$", ln)]
            with open(listed, "w") as f:
                f.writelines(lines)
    return dst


def render(module_dir, clip, out, real_time, mlt_data=None):
    env = dict(os.environ, FREI0R_PATH=module_dir)
    if mlt_data:
        env["MLT_DATA"] = mlt_data
    subprocess.run(["melt", "-quiet", clip, "-attach", "frei0r.vellicor", "-consumer",
                    "avformat:" + out, "vcodec=ffv1", "pix_fmt=bgr0", "an=1",
                    "mlt_image_format=rgba", f"real_time={real_time}"], check=True, env=env)
    frames = st.read_video(out)
    os.remove(out)
    return frames


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--module", default=os.path.join(REPO, "build", "apps", "frei0r", "frei0r-1"),
                    help="folder holding vellicor.so (default: this clone's build)")
    ap.add_argument("--data", default=os.environ.get("VELLICOR_DATA", st.default_data()),
                    help="folder with fruits.jpg and Megamind.avi (default as steadiness.py)")
    ap.add_argument("--threads", default="4,8", help="real_time=-N for each N (default: %(default)s)")
    ap.add_argument("--runs", type=int, default=3,
                    help="parallel renders of each kind, whose order differs from run to run")
    ap.add_argument("--warmup", type=int, default=5, help="frames left out at the start")
    a = ap.parse_args()
    if not os.path.exists(os.path.join(a.module, "vellicor.so")):
        sys.exit(f"no vellicor.so in {a.module}: build it or give --module")

    work = tempfile.mkdtemp(prefix="vellicor-parallel.")
    try:
        makers = {n: m for n, m, _ in st.footage_list(a.data, 80)}
        without = mlt_copy(work, "mlt-without", False)
        with_entry = mlt_copy(work, "mlt-with", True)
        print(f"flicker along the motion, levels ({a.runs} parallel runs each: mean, max)")
        for name in ("film+noise2", "pan-0.1"):
            frames, _ = makers[name]()
            clip = os.path.join(work, f"{name}.mkv")
            st.write_video(frames, clip, fps=25)
            src = st.read_video(clip)
            motion = st.Motion(src)
            out = os.path.join(work, "out.mkv")

            def flicker(real_time, mlt_data=None):
                painted = render(a.module, clip, out, real_time, mlt_data)
                if len(painted) < len(src):
                    sys.exit(f"{name}: {len(painted)} frames rendered of {len(src)}")
                return motion.flicker(painted[:len(src)], a.warmup)

            print(f"{name}: input {motion.flicker(src, a.warmup):.2f}, "
                  f"serial {flicker(-1):.2f}")
            for n in (int(t) for t in a.threads.split(",")):
                row = []
                for label, data in (("own list", None), ("without", without),
                                    ("with", with_entry)):
                    f = [flicker(-n, data) for _ in range(a.runs)]
                    row.append(f"{label} {np.mean(f):.2f}, {np.max(f):.2f}")
                print(f"  real_time=-{n}: " + "; ".join(row), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
