# Bash completion for zekora, zekrun, zekasm, zekdis and zekdbg: their options, and image or source
# files where a file is expected. Installed once under each program's name.

_zekora_complete() {
  local cur prev words cword
  _init_completion || return

  local opts files
  case ${words[0]##*/} in
    zekora)
      opts="--scale --fps --record-input --help --version"
      files='@(zek)'
      case $prev in
        --scale)
          COMPREPLY=($(compgen -W "auto 1 2 3 4" -- "$cur"))
          return
          ;;
        --fps)
          COMPREPLY=($(compgen -W "30 60 120" -- "$cur"))
          return
          ;;
        --record-input)
          _filedir
          return
          ;;
      esac
      ;;
    zekrun)
      opts="--state --memory --screenshot --timeout --engine --max-steps --fault-status --trace
        --trace-from --trace-limit --symbols --clock --fps --input --help --version"
      files='@(zek)'
      case $prev in
        --state | --memory | --screenshot | --trace | --input)
          _filedir
          return
          ;;
        --clock)
          COMPREPLY=($(compgen -W "virtual real" -- "$cur"))
          return
          ;;
        --fps)
          COMPREPLY=($(compgen -W "30 60 120" -- "$cur"))
          return
          ;;
        --symbols)
          _filedir zsym
          return
          ;;
        --timeout | --max-steps | --fault-status | --trace-from | --trace-limit)
          return
          ;;
        --engine)
          COMPREPLY=($(compgen -W "translate interpret reference" -- "$cur"))
          return
          ;;
      esac
      ;;
    zekasm)
      opts="--output --include-dir --listing --symbols --no-symbols --help --version"
      files='@(zs|s|asm)'
      case $prev in
        -o | --output)
          _filedir zek
          return
          ;;
        -I | --include-dir)
          _filedir -d
          return
          ;;
        --symbols)
          _filedir zsym
          return
          ;;
      esac
      ;;
    zekdbg)
      opts="--symbols --window --input --engine --dap --help --version"
      files='@(zek)'
      case $prev in
        --symbols | -x | --input)
          _filedir
          return
          ;;
        --engine)
          COMPREPLY=($(compgen -W "translate interpret reference" -- "$cur"))
          return
          ;;
      esac
      ;;
    zekdis)
      opts="--start --raw --output --symbols --no-symbols --help --version"
      files='@(zek)'
      case $prev in
        -o | --output)
          _filedir
          return
          ;;
        --symbols)
          _filedir zsym
          return
          ;;
        --start)
          return
          ;;
      esac
      ;;
    *)
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return
  fi
  _filedir "$files"
}

complete -F _zekora_complete zekora zekrun zekasm zekdis zekdbg
