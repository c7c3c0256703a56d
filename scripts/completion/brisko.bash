# bash completion for brisko: its options, --device names (as
# brisko --list-devices shows them) and wave files. Works with or without
# the bash-completion package, and needs no shell option (extglob) set.
_brisko_devices() {
    "$1" --list-devices 2>/dev/null | cut -f1
}

_brisko() {
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        # Splits --opt=value into prev and cur; ':' stays within a word.
        _init_completion -s -n : || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        if [[ $cur == --*=* ]]; then
            prev=${cur%%=*}
            cur=${cur#*=}
        elif [[ $cur == = && $COMP_CWORD -ge 2 ]]; then
            prev=${COMP_WORDS[COMP_CWORD-1]}
            cur=
        elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
            prev=${COMP_WORDS[COMP_CWORD-2]}
        fi
    fi
    case $prev in
        -d|--device)
            COMPREPLY=($(compgen -W "$(_brisko_devices "${COMP_WORDS[0]}")" -- "$cur"))
            declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
            return ;;
        -s|--server|--reconnect|--start|--end|--repeat|--volume)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version --device= --list-devices --server= --reconnect= --start= --end= --repeat= --volume= --mpris --verbose --quiet" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi
    compopt -o filenames 2>/dev/null
    # Wave files and folders; the filter is a plain case pattern, so that it
    # holds whatever the shell's options are.
    local f IFS=$'\n'
    COMPREPLY=()
    for f in $(compgen -f -- "$cur"); do
        case $f in
            *.wav | *.WAV | *.wave | *.WAVE | *.Wav) COMPREPLY+=("$f") ;;
            *) [[ -d $f ]] && COMPREPLY+=("$f") ;;
        esac
    done
}
complete -F _brisko brisko
