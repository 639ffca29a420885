# SARVALON_SANITIZE: every target built with AddressSanitizer (leaks included) and UBSan, and
# the first report ends the process with a failure. The options below reach every test of the
# folder through ctest's own environment, so a test joins by being registered here at all.

set(sanitizers -fsanitize=address,undefined)
# -O1 keeps the stacks readable and the build quick; -g1 gives file and line in the reports.
add_compile_options(${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
add_link_options(${sanitizers})

set(sanitizer_options "${CMAKE_BINARY_DIR}/sanitizer-options.cmake")
set(lsan_suppressions "${PROJECT_SOURCE_DIR}/tests/lsan.supp")
# Options given in the caller's environment come last, so they win.
file(CONFIGURE OUTPUT ${sanitizer_options} @ONLY CONTENT [=[
set(ENV{ASAN_OPTIONS} "detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:$ENV{ASAN_OPTIONS}")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1:$ENV{UBSAN_OPTIONS}")
set(ENV{LSAN_OPTIONS} "suppressions=@lsan_suppressions@:print_suppressions=0:$ENV{LSAN_OPTIONS}")
]=])
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${sanitizer_options})
