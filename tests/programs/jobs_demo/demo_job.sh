#!/bin/sh
# The job the browser test runs. It writes to both streams, waits for the test
# to open the gate, then floods its output (more than a pipe holds) and fails.
# JOBS_DEMO_DIR holds the gate file, a line per start, and the end marker.
dir=${JOBS_DEMO_DIR:?}
echo start >> "$dir/starts"
echo "first line on stdout"
echo "first line on stderr" >&2
printf '\033[1;31mError: a red line\033[0m\n'
printf '\033[33mwarning: a yellow line\033[0m\n' >&2
printf '\342\234\205 a line that went well\n'
printf '   \n\033[0m\n'
while [ ! -e "$dir/gate" ]; do sleep 0.05; done
i=1
while [ $i -le 1500 ]; do
  echo "flood line $i of the job's output, long enough to fill a pipe quickly"
  i=$((i + 1))
done
echo "last line on stderr" >&2
touch "$dir/finished"
exit 3
