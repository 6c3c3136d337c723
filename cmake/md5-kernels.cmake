# SPDX-License-Identifier: MIT
# Reads the MD5 kernel registry, src/md5-kernels.def, at configure time:
#
#   HASHWICK_MD5_ARCH              the architecture whose kernels this build
#                                  compiles: x86_64, aarch64, or empty
#   HASHWICK_MD5_REGISTRY_single   every single-stream kernel's name
#   HASHWICK_MD5_REGISTRY_multi    every multi-buffer kernel's name
#   HASHWICK_MD5_BUILT_single      the ones this build compiles
#   HASHWICK_MD5_BUILT_multi
#   hashwick_md5_kernel_sources(target)
#                                  adds the kernel files this build compiles,
#                                  each with its instruction set's flags
set(hashwick_md5_registry ${CMAKE_CURRENT_LIST_DIR}/../src/md5-kernels.def)
cmake_path(NORMAL_PATH hashwick_md5_registry)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hashwick_md5_registry})

# Kernels in other instruction sets than plain C++ need GCC or Clang (for
# their -m flags) and a processor they are written for.
set(HASHWICK_MD5_ARCH "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # A 32-bit x86 build may still say x86_64 as its processor (-m32 on an
  # x86-64 host): the pointer size tells.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(HASHWICK_MD5_ARCH x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(HASHWICK_MD5_ARCH aarch64)
  endif()
endif()

file(STRINGS ${hashwick_md5_registry} hashwick_md5_lines REGEX "^MD5_(ISA|KERNEL)\\(")
set(id "[a-z0-9_]+")
foreach(kind single multi)
  set(HASHWICK_MD5_REGISTRY_${kind})
  set(HASHWICK_MD5_BUILT_${kind})
endforeach()
set(hashwick_md5_sources)
foreach(line IN LISTS hashwick_md5_lines)
  if(line MATCHES "^MD5_ISA\\((${id}), (${id}), \"([^\"]*)\", .*\\)$")
    set(arch_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    separate_arguments(flags_${CMAKE_MATCH_1} UNIX_COMMAND "${CMAKE_MATCH_3}")
  elseif(line MATCHES
         "^MD5_KERNEL\\((single|multi), (${id}), (${id}), [0-9]+, [0-9]+, \"([^\"]+)\"\\)$")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(isa ${CMAKE_MATCH_3})
    set(source ${CMAKE_MATCH_4})
    if(NOT DEFINED arch_${isa})
      message(FATAL_ERROR "src/md5-kernels.def: kernel ${name}: no instruction set ${isa}")
    endif()
    if(name IN_LIST HASHWICK_MD5_REGISTRY_${kind})
      message(FATAL_ERROR "src/md5-kernels.def: two ${kind} kernels named ${name}")
    endif()
    list(APPEND HASHWICK_MD5_REGISTRY_${kind} ${name})
    if(arch_${isa} STREQUAL "any" OR arch_${isa} STREQUAL HASHWICK_MD5_ARCH)
      list(APPEND HASHWICK_MD5_BUILT_${kind} ${name})
      if(DEFINED isa_of_${source} AND NOT isa_of_${source} STREQUAL isa)
        message(FATAL_ERROR "src/md5-kernels.def: ${source} in two instruction sets")
      endif()
      set(isa_of_${source} ${isa})
      list(APPEND hashwick_md5_sources ${source})
    endif()
  else()
    message(FATAL_ERROR "src/md5-kernels.def: cannot read this line:\n${line}")
  endif()
endforeach()
list(REMOVE_DUPLICATES hashwick_md5_sources)
foreach(kind single multi)
  list(GET HASHWICK_MD5_REGISTRY_${kind} 0 first)
  if(NOT first STREQUAL "portable")
    message(FATAL_ERROR "src/md5-kernels.def: the first ${kind} kernel must be portable")
  endif()
endforeach()

function(hashwick_md5_kernel_sources target)
  get_target_property(listed ${target} SOURCES)
  foreach(source IN LISTS hashwick_md5_sources)
    set(path ${PROJECT_SOURCE_DIR}/src/${source})
    if(NOT "src/${source}" IN_LIST listed)
      target_sources(${target} PRIVATE ${path})
    endif()
    if(flags_${isa_of_${source}})
      set_property(SOURCE ${path} APPEND PROPERTY COMPILE_OPTIONS ${flags_${isa_of_${source}}})
    endif()
  endforeach()
  target_compile_definitions(${target} PUBLIC HASHWICK_MD5_ARCH="${HASHWICK_MD5_ARCH}")
endfunction()
