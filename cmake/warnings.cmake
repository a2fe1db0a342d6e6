# The warning set for our own code: the program, the portable core, and the
# test programs. GoogleTest, built from its sources for Windows, keeps its own
# flags and never gets -Werror.

# On in the presets that the test command builds (native, windows): there a
# new warning fails the build. Off elsewhere, so that a newer compiler's new
# warnings do not break a benchmark or an MSVC build.
option(KESTROVAN_WARNINGS_AS_ERRORS "Treat compiler warnings in our own targets as errors" OFF)

# kestrovan_strict_warnings(<target>...)
#   -Wall -Wextra -Wpedantic, plus -Wshadow and the implicit conversion
#   warnings (-Wconversion -Wsign-conversion): the code mixes sizes, bytes,
#   Win32 DWORD/UINT/int and signed exit codes, and a silent narrowing there
#   is a wrong length or a wrong status. /W4 with MSVC.
function(kestrovan_strict_warnings)
    foreach(target IN LISTS ARGN)
        if(MSVC)
            target_compile_options(${target} PRIVATE /W4)
        else()
            target_compile_options(${target} PRIVATE
                -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion)
        endif()
        set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ${KESTROVAN_WARNINGS_AS_ERRORS})
    endforeach()
endfunction()
