# Warning flags shared by every target of the project.
option(VYN_WERROR "Treat compiler warnings as errors" OFF)

function(vyn_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VYN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
