# A program that loads Zentrik by its bare name: placed beside the library,
# with a run path of its own directory (installed: the library directory,
# see zentrik_install_program). glibc's dlopen honours the program's
# DT_RPATH (not DT_RUNPATH) for a library that Qt loads for it.
function(tessaly_beside_library target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:Zentrik>
    BUILD_RPATH "$ORIGIN")
  if(UNIX AND NOT APPLE)
    target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
  endif()
endfunction()
