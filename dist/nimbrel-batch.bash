# bash completion for nimbrel-batch and nimbrel
_nimbrel_batch()
{
    local cur prev words cword
    _init_completion || return
    case $prev in
        --effect) COMPREPLY=($(compgen -W "colour pixellate blur clone" -- "$cur")); return ;;
        --mode) COMPREPLY=($(compgen -W "classic steady" -- "$cur")); return ;;
        --codec) COMPREPLY=($(compgen -W "rawvideo mjpeg mpeg4 libx264 libx265 libvpx-vp9 utvideo ffv1" -- "$cur")); return ;;
        --audio) COMPREPLY=($(compgen -W "copy pcm aac" -- "$cur")); return ;;
        --format) COMPREPLY=($(compgen -W "csv json" -- "$cur")); return ;;
        --find) COMPREPLY=($(compgen -W "face profile plate face,profile face,plate face,profile,plate" -- "$cur")); return ;;
        -o|--clip|--settings|--report|--project|--track) _filedir; return ;;
        --frame|--mask|--accuracy|--speed|--colour|--pixsize|--blur|--clone-from|--quality|--keyframes|--object|--every|--min-size|--grow|--report-operator|--report-mode) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version --json --frame --mask --accuracy --speed --not-tracking --print
            --backwards --mode --scale --stop-at-hand-set --replace -o --effect --colour --pixsize --blur
            --clone-from --codec --quality --keyframes --audio --strict --no-check --project --track --format --clip --object
            --settings --report --no-report --report-operator --report-mode --find --every --min-size --grow --faces" -- "$cur"))
        return
    fi
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "info frame codecs track render check detect" -- "$cur"))
        return
    fi
    _filedir
}
complete -F _nimbrel_batch nimbrel-batch

_nimbrel()
{
    local cur prev words cword
    _init_completion || return
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
        return
    fi
    _filedir '@(avi|mp4|m4v|mov|mkv|webm|ts|mts|m2ts|mpg|mpeg|vob|3gp|flv|mxf)'
}
complete -F _nimbrel nimbrel
