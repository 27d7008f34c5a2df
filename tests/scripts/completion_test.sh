#!/usr/bin/env bash
# The bash completion of protokoll-cli, protokoll-tap and protokoll-sim, called as bash calls
# it, with COMP_WORDS, against the programs just built.
#   completion_test.sh COMPLETION_FILE CLI_FOLDER TAP_FOLDER SIM_FOLDER
set -uo pipefail
export PATH="$2:$3:$4:$PATH"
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
    _protokoll "$1"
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
expect_none() # what the case is; COMPREPLY must be empty
{
    if [ ${#COMPREPLY[@]} -ne 0 ]; then
        echo "$1: offered ${COMPREPLY[*]}"
        failed=1
    fi
}

complete_words protokoll-cli -b Temp
expect "a caption with its columns" Temperatur/1 Temperatur/2
complete_words protokoll-cli --press CL0
expect "a caption only one button bears" CL01 CL02 CL03
complete_words protokoll-cli --press fr1
expect "a telegram in another letter case" FR11 FR17
complete_words protokoll-cli -
expect "every short option" -p -b -n -q -h -v
complete_words protokoll-cli --c
expect "the options of --check" --check --count --connect-timeout
complete_words protokoll-cli --port rfc
expect "a line another machine serves" rfc2217://
complete_words protokoll-cli --log "$scratch/lo"
expect "a folder, with its slash" "$scratch/logs/"
complete_words protokoll-cli --check "$scratch/lo"
expect "a data sheet is a file" "$scratch/logs/"
complete_words protokoll-cli --count ""
expect_none "a count is the user's own"

# Every option each program's --help names is offered, and a file it takes is a file.
for program in protokoll-cli protokoll-tap protokoll-sim; do
    complete_words "$program" ""
    # shellcheck disable=SC2207
    named=($("$program" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' | tr -d ',' | xargs))
    [ ${#named[@]} -gt 5 ] || { echo "$program: no options in its --help"; failed=1; }
    expect "$program's options" "${named[@]}"
done
complete_words protokoll-tap --device sock
expect "the tap's remote device" socket://
complete_words protokoll-tap --log "$scratch/lo"
expect "a folder for the tap's log, with its slash" "$scratch/logs/"
complete_words protokoll-tap --baud 96
expect "the tap's rates" 9600
complete_words protokoll-sim --replies "$scratch/lo"
expect "the simulator's reply table is a file" "$scratch/logs/"
complete_words protokoll-sim --line-rate 1152
expect "the simulator's line rate" 115200
[ "$failed" = 0 ] && echo "the completion offers every option, captions, ports and folders"
exit "$failed"
