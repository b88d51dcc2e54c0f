#!/usr/bin/env bash
# Builds the trainer of another commit, for the benchmark to measure beside this tree:
#   tools/build-tree.sh COMMIT FOLDER
# checks the commit out into FOLDER/source (a detached work tree of this repository), builds its
# trainer alone in FOLDER/build and prints the trainer's path.
set -euo pipefail
commit=$(git rev-parse --verify "$1^{commit}")
folder=$(mkdir -p "$2" && cd "$2" && pwd)
if [[ ! -d $folder/source ]]; then
    git worktree add --detach "$folder/source" "$commit" >&2
else
    git -C "$folder/source" checkout --detach --quiet "$commit"
fi
cmake -S "$folder/source" -B "$folder/build" -DBUILD_TESTING=OFF >&2
cmake --build "$folder/build" -j "$(nproc)" --target tsifmig >&2
echo "$folder/build/tsifmig"
