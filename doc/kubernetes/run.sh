#!/bin/sh
# A long video painted on Kubernetes (doc/kubernetes.md): the plan in a pod, its segments
# in an Indexed Job, their join in a Job of its own. Each step waits for its Job to
# complete or fail, whichever comes first.
#   run.sh                 plan, paint every segment, join
#   run.sh 3,7,12          paint those segments again, then join (what a failed run names)
# Edit plan-pod.json, paint.yaml and join.yaml for your input, image and volume first.
set -eu
here=$(dirname "$0")
poll=${VELLICOR_K8S_POLL:-20}  # seconds between looks at a Job

# wait_job NAME: returns 0 when the Job completes, 1 when it fails.
wait_job() {
  while :; do
    conditions=$(kubectl get job "$1" -o jsonpath='{.status.conditions[?(@.status=="True")].type}')
    case " $conditions " in
      *" Complete "*) return 0 ;;
      *" Failed "*) return 1 ;;
    esac
    sleep "$poll"
  done
}

# missing COUNT DONE: the indexes below COUNT that DONE ("0-2,5", a Job's completedIndexes)
# lacks, comma-separated.
missing() {
  echo "$2" | awk -v n="$1" -F, '{
    for (i = 1; i <= NF; ++i) {
      split($i, r, "-"); last = (r[2] == "" ? r[1] : r[2])
      for (k = r[1]; k <= last; ++k) done[k] = 1
    }
  } END {
    for (k = 0; k < n; ++k) if (!(k in done)) list = list (list == "" ? "" : ",") k
    print list
  }'
}

if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! echo "$1" | grep -Eq '^[0-9]+(,[0-9]+)*$'; }; then
  echo "usage: run.sh [SEGMENT,SEGMENT...]" >&2
  exit 2
fi

if [ $# -eq 0 ]; then
  # The plan prints "N frames, S shots, C segments: 'PLAN'": C is the Job's completions.
  image=$(sed -n 's/.*"image": *"\([^"]*\)".*/\1/p' "$here/plan-pod.json" | head -n 1)
  kubectl delete pod vellicor-plan --ignore-not-found >/dev/null
  if ! said=$(kubectl run vellicor-plan --rm -i --restart=Never --image="$image" \
                --overrides="$(cat "$here/plan-pod.json")" 2>&1); then
    printf '%s\n' "$said" >&2
    echo "run.sh: the plan failed" >&2
    exit 1
  fi
  printf '%s\n' "$said"
  segments=$(printf '%s\n' "$said" | sed -n 's/.* \([0-9][0-9]*\) segments: .*/\1/p' | tail -n 1)
  [ -n "$segments" ] || { echo "run.sh: the plan did not say how many segments it has" >&2; exit 1; }
  list=""
else
  list=$1
  segments=$(echo "$list" | awk -F, '{ print NF }')
fi

kubectl delete job vellicor-paint vellicor-join --ignore-not-found --cascade=foreground >/dev/null
sed -e "s/^\(  completions:\) *[0-9]*/\1 $segments/" \
    -e "s/{name: SEGMENTS, value: \"[0-9,]*\"}/{name: SEGMENTS, value: \"$list\"}/" \
    "$here/paint.yaml" | kubectl apply -f -
if ! wait_job vellicor-paint; then
  painted=$(kubectl get job vellicor-paint -o jsonpath='{.status.completedIndexes}')
  again=$(missing "$segments" "$painted")
  if [ -n "$list" ]; then  # the indexes count in the list: back to segments
    again=$(echo "$list" | awk -F, -v want="$again" '{
      n = split(want, w, ","); out = ""
      for (i = 1; i <= n; ++i) out = out (i > 1 ? "," : "") $(w[i] + 1)
      print out
    }')
  fi
  echo "run.sh: the segments $again are not painted; their pods' logs:" >&2
  echo "  kubectl logs -l job-name=vellicor-paint --prefix --tail=20" >&2
  echo "once the fault is mended, paint them and join: $0 $again" >&2
  exit 1
fi

kubectl apply -f "$here/join.yaml"
if ! wait_job vellicor-join; then
  echo "run.sh: the join failed: kubectl logs job/vellicor-join" >&2
  exit 1
fi
echo "run.sh: painted; the parts (long-part-*.mkv) may go"
