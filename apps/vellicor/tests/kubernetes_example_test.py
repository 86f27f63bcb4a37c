#!/usr/bin/env python3
"""The Kubernetes example (doc/kubernetes/) driven by a kubectl of the test's own: what it
hands the cluster (parsed as YAML and JSON) and what it does when a step fails. No cluster
is involved; exit 77 (skipped) without PyYAML."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import yaml
except ImportError:
    print("PyYAML is not installed (python3-yaml): skipped")
    sys.exit(77)

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "doc", "kubernetes")

# Does what the example asks of kubectl: records each call and what it applies, and answers
# as the environment says (the plan's words and exit status, how each Job ends).
FAKE_KUBECTL = r'''#!/usr/bin/env python3
import json, os, sys
log = os.environ["FAKE_LOG"]
args = sys.argv[1:]
with open(os.path.join(log, "calls"), "a") as f:
    f.write(json.dumps(args) + "\n")
if args[0] == "run":
    overrides = [a.split("=", 1)[1] for a in args if a.startswith("--overrides=")]
    with open(os.path.join(log, "overrides.json"), "w") as f:
        f.write(overrides[0] if overrides else "")
    sys.stderr.write(os.environ.get("FAKE_PLAN_SAYS", "") + "\n")
    sys.exit(int(os.environ.get("FAKE_PLAN_STATUS", "0")))
if args[0] == "apply":
    source = args[args.index("-f") + 1]
    text = sys.stdin.read() if source == "-" else open(source).read()
    name = "applied-%d.yaml" % len([n for n in os.listdir(log) if n.startswith("applied-")])
    with open(os.path.join(log, name), "w") as f:
        f.write(text)
elif args[0] == "get":
    job, query = args[2], [a for a in args if a.startswith("jsonpath=")][0]
    key = job.replace("-", "_").upper()
    if "conditions" in query:
        print(os.environ.get("FAKE_" + key + "_ENDS", "Complete"))
    else:
        print(os.environ.get("FAKE_" + key + "_DONE", ""))
'''

def read(path):
    with open(path) as f:
        return f.read()


PLAN_SAYS = "vellicor: 5400 frames, 31 shots, 7 segments: '/data/long.json'\npod \"vellicor-plan\" deleted"


def settings(obj):
    """What a Kubernetes object asks for: the manifest keeps it under this key."""
    return obj["spec"]


def pod_container(job):
    return settings(settings(job)["template"])["containers"][0]


class KubernetesExample(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.log = self.dir.name
        bin_dir = os.path.join(self.log, "bin")
        os.mkdir(bin_dir)
        kubectl = os.path.join(bin_dir, "kubectl")
        with open(kubectl, "w") as f:
            f.write(FAKE_KUBECTL)
        os.chmod(kubectl, 0o755)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                        FAKE_LOG=self.log, FAKE_PLAN_SAYS=PLAN_SAYS, VELLICOR_K8S_POLL="0")

    def tearDown(self):
        self.dir.cleanup()

    def run_example(self, *args, **env):
        return subprocess.run(["sh", os.path.join(EXAMPLE, "run.sh"), *args], env=dict(self.env, **env),
                              capture_output=True, text=True, timeout=60)

    def applied(self):
        names = sorted(n for n in os.listdir(self.log) if n.startswith("applied-"))
        return [yaml.safe_load(read(os.path.join(self.log, n))) for n in names]

    def pod_script_segment(self, job, index):
        """The segment the pod with completion index `index` paints, its shell run with a
        vellicor that prints its arguments."""
        container = pod_container(job)
        env = {e["name"]: e["value"] for e in container["env"]}
        fake = os.path.join(self.log, "bin", "vellicor")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\necho "$@"\n')
        os.chmod(fake, 0o755)
        said = subprocess.run(container["command"] + container["args"],
                              env=dict(self.env, JOB_COMPLETION_INDEX=str(index), **env),
                              capture_output=True, text=True, check=True).stdout.split()
        segment = said[said.index("--segment") + 1]
        self.assertEqual(said[2], "/data/long-part-%04d.mkv" % int(segment))
        return int(segment)

    def test_a_run_plans_paints_every_segment_per_index_and_joins(self):
        done = self.run_example()
        self.assertEqual(done.returncode, 0, done.stderr)
        overrides = json.loads(read(os.path.join(self.log, "overrides.json")))
        self.assertEqual((overrides["apiVersion"], overrides["kind"]), ("v1", "Pod"))
        container = settings(overrides)["containers"][0]
        self.assertEqual(container["command"][:2], ["vellicor", "plan"])
        # kubectl run -i attaches to the container named as the pod.
        run = json.loads(read(os.path.join(self.log, "calls")).splitlines()[1])
        self.assertEqual(run[:2], ["run", container["name"]])

        paint, join = self.applied()
        self.assertEqual((paint["apiVersion"], paint["kind"]), ("batch/v1", "Job"))
        paint_job = settings(paint)
        self.assertEqual(paint_job["completionMode"], "Indexed")
        self.assertEqual(paint_job["completions"], 7)  # the plan's segments
        self.assertGreater(paint_job["backoffLimitPerIndex"], 0)
        self.assertIn("maxFailedIndexes", paint_job)
        self.assertNotIn("backoffLimit", paint_job)  # one count for the whole Job is what this replaces
        self.assertEqual(settings(paint_job["template"])["restartPolicy"], "Never")  # per-index retries need it
        self.assertEqual([self.pod_script_segment(paint, k) for k in range(7)], list(range(7)))

        self.assertEqual(join["metadata"]["name"], "vellicor-join")
        container = pod_container(join)
        self.assertIn("cpu", container["resources"]["requests"])
        self.assertEqual(container["command"][:2], ["vellicor", "join"])

    def test_a_failed_segment_ends_the_wait_and_names_what_to_paint_again(self):
        failed = self.run_example(FAKE_VELLICOR_PAINT_ENDS="FailureTarget Failed",
                                  FAKE_VELLICOR_PAINT_DONE="0-2,5")
        self.assertEqual(failed.returncode, 1)
        self.assertIn("run.sh 3,4,6", failed.stderr)
        self.assertEqual(len(self.applied()), 1)  # no join

        again = self.run_example("3,4,6", FAKE_VELLICOR_PAINT_ENDS="Failed", FAKE_VELLICOR_PAINT_DONE="1")
        self.assertEqual(again.returncode, 1)
        self.assertIn("run.sh 3,6", again.stderr)  # indexes 0 and 2 of the list
        paint = self.applied()[1]
        self.assertEqual(settings(paint)["completions"], 3)
        self.assertEqual([self.pod_script_segment(paint, k) for k in range(3)], [3, 4, 6])
        self.assertFalse(any('"run"' in line for line in read(os.path.join(self.log, "calls")).splitlines()[2:]),
                         "a repaint made a new plan")

    def test_steps_that_fail_stop_the_run(self):
        for env, says in [({"FAKE_PLAN_STATUS": "1", "FAKE_PLAN_SAYS": "vellicor: cannot read"}, "the plan failed"),
                          ({"FAKE_PLAN_SAYS": "pod deleted"}, "did not say how many"),
                          ({"FAKE_VELLICOR_JOIN_ENDS": "Failed"}, "the join failed")]:
            with self.subTest(says):
                ended = self.run_example(**env)
                self.assertEqual(ended.returncode, 1)
                self.assertIn(says, ended.stderr)
        self.assertEqual(self.run_example("3,x").returncode, 2)


if __name__ == "__main__":
    unittest.main()
