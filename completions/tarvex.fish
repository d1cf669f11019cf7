# fish completion for tarvex, installed as
# share/fish/vendor_completions.d/tarvex.fish.
# Position 1: the commands and their aliases. After a command: its options and
# file and folder names; fish offers no options after "--".

set -l tarvex_commands list ls move mv copy cp install in uninstall un
set -l tarvex_processing list ls move mv copy cp

complete -c tarvex -f

# Global options and the commands, before any command.
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -s h -l help -d 'show help'
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -s v -l version -d 'print version'
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -a 'list ls' -d 'list files'
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -a 'move mv' -d 'move (rename) files'
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -a 'copy cp' -d 'copy files'
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -a 'install in' -d 'install Windows context-menu shortcuts'
complete -c tarvex -n "not __fish_seen_subcommand_from $tarvex_commands" -a 'uninstall un' -d 'uninstall Windows context-menu shortcuts'

# list, move and copy: their options, and paths.
complete -c tarvex -n "__fish_seen_subcommand_from $tarvex_processing" -F
complete -c tarvex -n "__fish_seen_subcommand_from $tarvex_processing" -s r -l recursive -d 'recursively process sub-directories'
complete -c tarvex -n "__fish_seen_subcommand_from $tarvex_processing" -s t -l template -x -d 'filename template'
complete -c tarvex -n "__fish_seen_subcommand_from $tarvex_processing" -s j -l json -d 'format output as JSON'
complete -c tarvex -n "__fish_seen_subcommand_from $tarvex_processing" -s h -l help -d 'show help'

# install and uninstall: only help.
complete -c tarvex -n "__fish_seen_subcommand_from install in uninstall un" -s h -l help -d 'show help'
