#!/usr/bin/env bash
# The completion script SCRIPT of PROGRAM as bash reads it: valid, and its
# function completes a flag's prefix, a file after FILE_FLAG and a folder
# after FOLDER_FLAG (in a throw-away folder).
set -u
script=$1 program=$2 file_flag=$3 folder_flag=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

bash -n "$script" || fail "bash -n $script"
# shellcheck source=/dev/null
source "$script"
function=$(complete -p "$program" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[[ -n $function ]] || fail "no completion function for $program"

complete_line() {  # the words of the line, the last one being completed
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
}

complete_line --retr
[[ " ${COMPREPLY[*]} " == *" --retry "* && " ${COMPREPLY[*]} " == *" --retry-max-time "* ]] ||
  fail "--retr gave: ${COMPREPLY[*]}"
for word in "${COMPREPLY[@]}"; do [[ $word == --retr* ]] || fail "--retr gave $word"; done

complete_line --keep
[[ "${COMPREPLY[*]}" == "--keep-alive" ]] || fail "--keep gave: ${COMPREPLY[*]}"

complete_line --no-such-flag
((${#COMPREPLY[@]} == 0)) || fail "--no-such-flag gave: ${COMPREPLY[*]}"

# A value that is a number completes to nothing, not to a flag.
complete_line --jobs -
((${#COMPREPLY[@]} == 0)) || fail "--jobs - gave: ${COMPREPLY[*]}"

folder=$(mktemp -d) || fail mktemp
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/shots" && : >"$folder/list one.txt"
cd "$folder" || fail cd
complete_line "$file_flag" "li"
[[ "${COMPREPLY[*]}" == "list one.txt" ]] || fail "$file_flag li gave: ${COMPREPLY[*]}"
complete_line "$folder_flag" ""
[[ "${COMPREPLY[*]}" == "shots" ]] || fail "$folder_flag gave: ${COMPREPLY[*]}"
echo ok
