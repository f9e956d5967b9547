# Compiler flags shared by every target of the project.

set(TESSARY_WARNINGS
    -Wall -Wextra -Wpedantic
    -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
    -Wcast-qual -Wformat=2 -Wundef)
if(TESSARY_WERROR)
    list(APPEND TESSARY_WARNINGS -Werror)
endif()

# Applied to our own targets only; third-party headers come in as SYSTEM.
function(tessary_target_warnings target)
    target_compile_options(${target} PRIVATE ${TESSARY_WARNINGS})
endfunction()

if(TESSARY_SANITIZE)
    string(REPLACE "," ";" _sanitizers "${TESSARY_SANITIZE}")
    foreach(_s IN LISTS _sanitizers)
        add_compile_options(-fsanitize=${_s})
        add_link_options(-fsanitize=${_s})
    endforeach()
    add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fno-sanitize-recover=all)
endif()

if(TESSARY_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
