#!/usr/bin/env bash
# The README's C# and Pascal hosts, taken from the README's own text ("### C# and Pascal"), built
# and run with the commands it gives under them, in an empty folder, as a user who may not write
# to the installed tree (nobody, when this runs as root): each must print what the comment on its
# last command says, and the installed tree must not change. For a PREFIX other than /usr the
# commands' /usr paths become PREFIX's, fpc also searches PREFIX's library folder and the hosts
# find the library there.
# Usage: tests/install/readme_hosts.sh PREFIX WORKDIR   (needs mcs, mono and fpc)
set -euo pipefail
prefix=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
readme=$here/../../README.md

fail() {
  echo "README hosts: $*" >&2
  exit 1
}

# The section's fenced blocks: block LANG prints the first block of LANG, and the sh block
# right after it when AFTER is 1.
block() {
  awk -v lang="$1" -v after="$2" '
    /^## / { in_section = 0 }
    /^### C# and Pascal$/ { in_section = 1; next }
    !in_section { next }
    /^```/ {
      if (inside) { inside = 0; if (printing) exit; next }
      inside = 1
      fence = substr($0, 4)
      if (!found && fence == lang) { found = 1; printing = !after; next }
      if (found && after && fence == "sh") { printing = 1; next }
      next
    }
    inside && printing { print }
  ' "$readme"
}

libdir=$(dirname "$(find "$prefix"/lib* -maxdepth 2 -name libmsgframe.so.1 | head -n 1)")
[ -d "$libdir" ] || fail "no libmsgframe.so.1 under $prefix"
installed() {
  find "$prefix/share/doc/libmsgframe-dev" "$prefix/lib/cli" "$libdir" -maxdepth 3 | sort
}
before=$(installed)

rm -rf "$work"
mkdir -p "$work"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$work"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# host FILE LANG: writes LANG's block to FILE in its own folder, runs the commands of the sh
# block after it there, and checks the output.
host() {
  local file=$1 lang=$2 dir=$work/$2 code commands expected output
  code=$(block "$lang" 0)
  commands=$(block "$lang" 1)
  [ -n "$code" ] && [ -n "$commands" ] || fail "the README shows no $lang host with its commands"
  expected=$(printf '%s\n' "$commands" | tail -n 1 | sed -n 's/.*# *//p')
  [ -n "$expected" ] || fail "the last $lang command does not say what it prints"
  if [ "$prefix" != /usr ]; then
    commands=$(printf '%s\n' "$commands" | sed -e "s|/usr/|$prefix/|g" -e "s|^fpc |fpc -Fl$libdir |")
  fi
  mkdir -p "$dir"
  printf '%s\n' "$code" >"$dir/$file"
  [ ${#as_user[@]} -eq 0 ] || chown -R nobody "$dir"
  output=$(cd "$dir" && env HOME="$dir" LD_LIBRARY_PATH="$libdir" "${as_user[@]}" \
    bash -euo pipefail -c "$commands" 2>&1) || fail "the $lang host fails: $output"
  printf '%s\n' "$output" | grep -qxF -- "$expected" ||
    fail "the $lang host does not print '$expected': $output"
  echo "README hosts: $lang: $expected"
}

host Host.cs csharp
host host.pas pascal
[ "$(installed)" = "$before" ] || fail "building the hosts wrote into the installed tree"
