#!/bin/sh
# Runs Pelicote on a generated simulated site (report mode, then prune mode).
set -eu
build="${1:-build}"
"$build/tests/pelicote_demo" "$build/demo-site"
