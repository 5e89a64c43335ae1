# The hardening Debian builds its packages with: stack protector, read-only relocations bound at
# start, and the checked variants of the C library's string and memory functions. The checked
# variants need optimisation, so they come with the optimised build types only. The sanitizer
# and fuzzer builds bring their own checks and are left as they are.
option(VELMORA_HARDEN "Build with Debian's hardening flags" ON)
if(VELMORA_HARDEN AND NOT VELMORA_SANITIZE AND NOT VELMORA_FUZZ)
    add_compile_options(-fstack-protector-strong)
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    add_link_options(-Wl,-z,relro,-z,now)
endif()
