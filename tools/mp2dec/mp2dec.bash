# Bash completion of mp2dec: options and their values, then MPEG audio files, containers that
# carry it, and folders.
# Installed as share/bash-completion/completions/mp2dec; needs nothing from the bash-completion
# package. The options are those of mp2dec --help (tests/tools/test_completion.sh compares them).
_mp2dec() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD - 1]}"
    # --format=wav comes as three words: --format, = and wav.
    if [[ "$cur" == "=" ]]; then
        cur=""
    elif [[ "$prev" == "=" && $COMP_CWORD -ge 2 ]]; then
        prev="${COMP_WORDS[COMP_CWORD - 2]}"
    fi
    COMPREPLY=()
    local IFS=$'\n'
    case "$prev" in
        --format) COMPREPLY=($(compgen -W $'wav\nraw' -- "$cur")); return ;;
        --channel) COMPREPLY=($(compgen -W $'left\nright' -- "$cur")); return ;;
        --track) COMPREPLY=($(compgen -W "$(seq 1 8)" -- "$cur")); return ;;
        -j | --jobs) COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 8)")" -- "$cur")); return ;;
        -o | --output)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac
    if [[ "$cur" == -* ]]; then
        local options=(-h --help --version -o --output --format -j --jobs --info --check --json --track --all-frames
                       --channel --split --segments -f --force -q --quiet --accurate)
        COMPREPLY=($(compgen -W "${options[*]}" -- "$cur"))
        return
    fi
    # Inputs: folders, and files with the names MPEG audio streams, MPEG-in-WAV files and the
    # containers that carry MPEG audio (DVB recordings, DVD video, Matroska, MP4, AVI) have.
    compopt -o filenames 2>/dev/null
    local f
    COMPREPLY=($(compgen -d -- "$cur"))
    for f in $(compgen -f -- "$cur"); do
        [[ -d "$f" ]] && continue
        case "${f,,}" in
            *.mp2 | *.mpa | *.mp1 | *.m2a | *.mpg | *.mpeg | *.bit | *.wav | *.rf64 | *.ts | *.m2ts | *.mts | *.trp \
                | *.vob | *.mkv | *.mka | *.mp4 | *.m4a | *.mov | *.avi) COMPREPLY+=("$f") ;;
        esac
    done
}
complete -F _mp2dec mp2dec
