# Drives <TAB> in bash, zsh and fish as a new user meets them: each shell runs
# interactively in tmux, started with a clean environment and a fresh home
# that holds what Debian gives a new user (/etc/skel: bash's .bashrc loads
# bash-completion; zsh's .zshrc runs compinit, the line zsh's new-user setup
# writes; fish needs nothing). Sourced by the packaging tests.
#
#   tab_complete SHELL TEXT     types TEXT and a Tab, and prints the command
#                               line as the shell shows it then
#   tab_done                    ends the tmux server of these sessions

tab_socket=tarvex-tab-$$
tab_count=0

# Prints the pane of SESSION without trailing blank lines.
tab_pane() {
  tmux -L "$tab_socket" capture-pane -p -t "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

# Waits until the pane of SESSION has a line matching the extended regular
# expression; gives up after 30 seconds (a shell that never shows it).
tab_wait() {
  local session=$1 pattern=$2 end=$((SECONDS + 30))
  until tab_pane "$session" | grep -Eq -- "$pattern"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

tab_complete() {
  local shell=$1 text=$2 home session
  tab_count=$((tab_count + 1))
  session=s$tab_count
  home=$(mktemp -d)
  cp -a /etc/skel/. "$home/"
  [ "$shell" != zsh ] || echo 'autoload -Uz compinit && compinit' >"$home/.zshrc"
  tmux -L "$tab_socket" new-session -d -s "$session" -x 160 -y 30 -c "$home" \
    env -i HOME="$home" TERM=xterm-256color LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin "$shell"
  # The shell is ready once it has run a first command (its output is the
  # joined word, which the typed line does not show).
  tmux -L "$tab_socket" send-keys -t "$session" 'echo ready''-to''-type' Enter
  if ! tab_wait "$session" '^ready-to-type$'; then
    echo "($shell never got ready: $(tab_pane "$session"))"
    rm -rf "$home"
    return
  fi
  tmux -L "$tab_socket" send-keys -t "$session" C-l
  tmux -L "$tab_socket" send-keys -t "$session" "$text" Tab
  # The line has changed once it holds more than TEXT; a shell that offers
  # nothing leaves it as it is, which the caller sees.
  tab_wait "$session" "$(sed 's/[][\.*^$]/\\&/g' <<<"$text")[^ ]" || true
  tab_pane "$session" | grep -F -- "${text%% *}" | tail -1 | sed 's/^.*\('"${text%% *}"'\)/\1/; s/ *$//'
  tmux -L "$tab_socket" kill-session -t "$session" 2>/dev/null || true
  rm -rf "$home"
}

tab_done() {
  tmux -L "$tab_socket" kill-server 2>/dev/null || true
}
