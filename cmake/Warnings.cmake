# Project-wide warning set, applied per target so third-party headers stay quiet.
function(hollowgrit_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
endfunction()

# A sanitized twin of a target's compile and link flags.
function(hollowgrit_sanitize target)
  target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                           -fno-sanitize-recover=undefined -O1 -g)
  target_link_options(${target} PRIVATE -fsanitize=address,undefined)
endfunction()
