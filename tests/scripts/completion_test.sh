#!/usr/bin/env bash
# The bash completion for protokoll-cli, called as bash calls it, with COMP_WORDS.
#   completion_test.sh COMPLETION_FILE CLI_FOLDER
set -uo pipefail
export PATH="$2:$PATH"
# shellcheck source=/dev/null
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/logs"

failed=0
complete_words() # the words of the line; the last one is being completed
{
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _protokoll_cli
}
expect() # what the case is, then what COMPREPLY must hold
{
    local what=$1 word found
    shift
    for word in "$@"; do
        found=0
        for reply in "${COMPREPLY[@]}"; do [[ $reply == "$word" ]] && found=1; done
        if [ "$found" = 0 ]; then
            echo "$what: '$word' not offered; offered: ${COMPREPLY[*]}"
            failed=1
        fi
    done
}

complete_words protokoll-cli -b Temp
expect "a caption with its columns" Temperatur/1 Temperatur/2
complete_words protokoll-cli --press CL0
expect "a caption only one button bears" CL01 CL02 CL03
complete_words protokoll-cli -
expect "every short option" -p -b -n -q -h -v
complete_words protokoll-cli --port rfc
expect "a line another machine serves" rfc2217://
complete_words protokoll-cli --log "$scratch/lo"
expect "a folder, with its slash" "$scratch/logs/"

# protokoll-tap's, from the same folder.
# shellcheck source=/dev/null
source "${1%/*}/protokoll-tap"
COMP_WORDS=(protokoll-tap --)
COMP_CWORD=1
_protokoll_tap
expect "the tap's options" --device --listen --log --pause --baud
COMP_WORDS=(protokoll-tap --device sock)
COMP_CWORD=2
COMPREPLY=()
_protokoll_tap
expect "the tap's remote device" socket://
COMP_WORDS=(protokoll-tap --log "$scratch/lo")
COMP_CWORD=2
COMPREPLY=()
_protokoll_tap
expect "a folder for the tap's log, with its slash" "$scratch/logs/"
[ "$failed" = 0 ] && echo "the completion offers captions, short options and folders"
exit "$failed"
