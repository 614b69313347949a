#!/bin/sh
# Snapshot benchmark: save, resume and rebuild of 200,000 lists, against
# mit-scheme's band when it is installed. Writes bench/snapshot/results.md.
exec python3 "$(dirname "$0")/run.py" "$@"
