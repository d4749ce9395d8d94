#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the project and runs the main job on a sample.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh normal
scripts/main-job.sh
