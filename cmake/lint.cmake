# Checks the program's own sources as they compile (PEERA_LINT, clang only):
# clang-tidy with the checked-in .clang-tidy, and clazy's level 1 checks as
# compiler warnings (errors with PEERA_WERROR). A finding fails the compile of
# its file, so the file is checked again on every build until it is fixed;
# files that did not change are not checked again.
# The tests and the generated sources (moc, resources) are not checked.
function(peera_lint)
    find_program(CLANG_TIDY_PROGRAM clang-tidy REQUIRED)
    find_file(CLAZY_PLUGIN ClazyPlugin.so PATHS /usr/lib/x86_64-linux-gnu /usr/lib64 /usr/lib
              PATH_SUFFIXES clazy NO_CACHE)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CLAZY_PLUGIN)
        message(FATAL_ERROR "PEERA_LINT needs clang and clazy (Debian: clang clazy)")
    endif()
    # Generated sources live under the build folder: its own .clang-tidy
    # there turns the project's checks off for them (one check that cannot
    # fire on them, as clang-tidy refuses to run with none).
    file(WRITE ${CMAKE_BINARY_DIR}/.clang-tidy "Checks: '-*,android-cloexec-accept4'\n")
    foreach(dir IN LISTS ARGN)
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
                set_property(TARGET ${target} PROPERTY CXX_CLANG_TIDY ${CLANG_TIDY_PROGRAM} --quiet)
                target_compile_options(${target} PRIVATE
                    "SHELL:-Xclang -load -Xclang ${CLAZY_PLUGIN} -Xclang -add-plugin -Xclang clazy"
                    "SHELL:-Xclang -plugin-arg-clazy -Xclang level1")
            endif()
        endforeach()
    endforeach()
endfunction()
