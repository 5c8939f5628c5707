#!/usr/bin/env bash
# Checks that the commands in docs/ name build paths that exist: every `build/...` path in a
# shell block (```sh, ```bash or a bare ```), with the document's own NAME=build/... variables
# put in for $NAME, must exist in the build folders CI makes (make test, then the release
# programs the packages are made of), as it does after `make demo`. Prints each missing path
# with its document and line; exits 1 when there is one.
#   bash scripts/check-docs.sh [DOC.md...]     (default: docs/*.md)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
[ $# -gt 0 ] || set -- docs/*.md

# One line per path: FILE<TAB>LINE<TAB>PATH, relative to the repository.
build_paths() {
  awk '
    FNR == 1 { split("", vars); inblock = 0 }
    /^```/ {
      if (inblock) { inblock = 0 } else { inblock = 1; lang = substr($0, 4); sub(/[ \t].*/, "", lang) }
      next
    }
    !inblock || (lang != "sh" && lang != "bash" && lang != "") { next }
    {
      line = $0
      sub(/[ \t]#.*/, "", line)                         # a comment is prose
      for (name in vars) {
        gsub("\\$\\{" name "\\}", vars[name], line)
        gsub("\\$" name "/", vars[name] "/", line)
        gsub("\\$" name "$", vars[name], line)
        gsub("\\$" name " ", vars[name] " ", line)
      }
      gsub(/\$PWD\//, "", line)
      rest = line
      while (match(rest, /(^|[ \t="'"'"'(:])build\/[A-Za-z0-9_.\/*-]*/)) {
        start = RSTART
        path = substr(rest, RSTART, RLENGTH)
        sub(/^[^b]/, "", path)
        sub(/[.\/]+$/, "", path)
        # NAME=build/... names a path the document goes on to use as $NAME.
        before = substr(rest, 1, start)
        if (match(before, /[A-Za-z_][A-Za-z0-9_]*=$/)) vars[substr(before, RSTART, RLENGTH - 1)] = path
        printf "%s\t%d\t%s\n", FILENAME, FNR, path
        rest = substr(rest, start + 1)
        sub(/^[^ \t]*/, "", rest)
      }
    }
  ' "$@"
}

missing=0
checked=0
while IFS=$'\t' read -r doc line path; do
  checked=$((checked + 1))
  if ! compgen -G "$path" >/dev/null; then
    echo "check-docs: $doc:$line: $path does not exist after the build (make demo makes build/release)" >&2
    missing=1
  fi
done < <(build_paths "$@")
echo "check-docs: $checked build paths in the shell blocks of $# documents checked"
exit "$missing"
