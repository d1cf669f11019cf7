# bash completion for tarvex                               -*- shell-script -*-
#
# Installed as share/bash-completion/completions/tarvex, where bash-completion
# loads it on first use; it also works when sourced on its own.
#
# Position 1: the commands and their aliases (or the global options). After a
# command: its options when the word begins with a dash, else file and folder
# names. After "--" only file and folder names.

_tarvex_words() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

_tarvex_paths() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_tarvex() {
  local cur="" prev=""
  ((COMP_CWORD > 0)) && cur=${COMP_WORDS[COMP_CWORD]}
  ((COMP_CWORD > 1)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  local command="" command_at=0 dashdash="" i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -z $command ]]; then
      case $word in
        list | ls | move | mv | copy | cp | install | in | uninstall | un)
          command=$word
          command_at=$i
          ;;
      esac
    elif [[ $word == -- ]]; then
      dashdash=1
      break
    fi
  done

  if [[ -n $dashdash ]]; then
    _tarvex_paths "$cur"
    return 0
  fi
  # The value of an option written as --name=value: nothing to offer.
  if [[ $cur == = || $prev == = ]]; then
    return 0
  fi

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      _tarvex_words "--help -h --version -v" "$cur"
    else
      _tarvex_words "list ls move mv copy cp install in uninstall un" "$cur"
    fi
    return 0
  fi

  case $command in
    list | ls | move | mv | copy | cp)
      # The template after -t or --template is free text.
      if ((COMP_CWORD - 1 > command_at)); then
        case $prev in
          -t | --t | -template | --template) return 0 ;;
        esac
      fi
      if [[ $cur == -[!a-zA-Z-]* ]]; then
        # One dash and no letter (-5.jpg) is a path, not an option.
        _tarvex_paths "$cur"
      elif [[ $cur == -* ]]; then
        _tarvex_words "--recursive -r --template -t --json -j --help -h" "$cur"
      else
        _tarvex_paths "$cur"
      fi
      ;;
    *)
      # install and uninstall take no paths.
      if [[ $cur == -* ]]; then
        _tarvex_words "--help -h" "$cur"
      fi
      ;;
  esac
  return 0
}

complete -F _tarvex tarvex
