# Runs at install time, when the prefix is known (`cmake --install --prefix`
# may change it): installs the zsh and fish completions where those shells,
# started plainly, look for them for that prefix. TARVEX_COMPLETIONS names the
# folder of the completion files.
#
#   prefix /usr (a distribution's package, the .deb): Debian's folders for
#     packages, share/zsh/vendor-completions and share/fish/vendor_completions.d;
#   any other prefix: zsh's own share/zsh/site-functions (Debian's zsh has
#     /usr/local/share/zsh/site-functions on its $fpath; a zsh installed in
#     the prefix has the prefix's); fish: the prefix's
#     share/fish/vendor_completions.d where fish reads it (a fish installed in
#     that prefix, or the prefix ~/.local); for /usr/local, where Debian's
#     fish reads no folder unless XDG_DATA_DIRS names it, fish's folder for
#     the whole system instead, $__fish_sysconf_dir/completions
#     (/etc/fish/completions), which fish reads whatever XDG_DATA_DIRS says.
#     Other prefixes keep the prefix's folder, for XDG_DATA_DIRS to name.
# A staged install (DESTDIR) asks no shell of this machine: it uses the
# prefix's own share/ folders.
set(prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" prefix "${prefix}")
if(prefix STREQUAL "/usr")
  set(zsh_dir "${prefix}/share/zsh/vendor-completions")
  set(fish_dir "${prefix}/share/fish/vendor_completions.d")
else()
  set(zsh_dir "${prefix}/share/zsh/site-functions")
  set(fish_dir "${prefix}/share/fish/vendor_completions.d")
  find_program(fish_program fish)
  if(fish_program AND "$ENV{DESTDIR}" STREQUAL "")
    # The folders fish reads when started plainly: its own configuration,
    # not the installing user's, and no XDG_DATA_DIRS.
    set(probe_config "${CMAKE_CURRENT_BINARY_DIR}/fish-probe-config")
    file(MAKE_DIRECTORY "${probe_config}")
    execute_process(
      COMMAND env -u XDG_DATA_DIRS "XDG_CONFIG_HOME=${probe_config}" "${fish_program}" -c
              "echo \$__fish_sysconf_dir; printf '%s\\n' \$fish_complete_path"
      OUTPUT_VARIABLE fish_answer ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE fish_status)
    if(fish_status EQUAL 0 AND fish_answer)
      string(REPLACE "\n" ";" fish_answer "${fish_answer}")
      list(POP_FRONT fish_answer fish_sysconf_dir)
      list(FIND fish_answer "${fish_dir}" fish_reads_prefix)
      if(fish_reads_prefix EQUAL -1 AND prefix STREQUAL "/usr/local" AND fish_sysconf_dir)
        set(fish_dir "${fish_sysconf_dir}/completions")
      endif()
    endif()
  endif()
endif()
file(INSTALL DESTINATION "${zsh_dir}" TYPE FILE FILES "${TARVEX_COMPLETIONS}/_tarvex")
file(INSTALL DESTINATION "${fish_dir}" TYPE FILE FILES "${TARVEX_COMPLETIONS}/tarvex.fish")
