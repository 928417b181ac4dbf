#!/bin/sh
# Runs Pelicote on a simulated site. Until the site exists, shows the help text.
set -eu
build="${1:-build}"
"$build/pelicote" --help
