# The embedded TCP/IP stack: lwIP's TCP core, built from the Debian source
# package that scripts/setup fetched, with our options (port/lwipopts.h) and
# our patches, applied in this order: port/receive-window-limit.patch (a
# receive-window limit per connection) and port/slow-start-stretch-acks.patch
# (slow start grows by the bytes an ACK covers). The fetched tree stays
# untouched; the patched copy lives in the build folder.
set(LWIP_SOURCE_DIR "/var/cache/homereach/lwip" CACHE PATH "lwIP source tree fetched by scripts/setup")
if(NOT EXISTS ${LWIP_SOURCE_DIR}/src/core/tcp.c)
  message(FATAL_ERROR "lwIP source missing in ${LWIP_SOURCE_DIR}: run scripts/setup")
endif()

set(LWIP_PORT_DIR ${CMAKE_CURRENT_LIST_DIR}/port)
set(LWIP_PATCHES ${LWIP_PORT_DIR}/receive-window-limit.patch ${LWIP_PORT_DIR}/slow-start-stretch-acks.patch)
set(LWIP_PATCHED_DIR ${CMAKE_BINARY_DIR}/lwip-patched)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LWIP_PATCHES})
set(lwip_patch_hashes "")
foreach(patch_file ${LWIP_PATCHES})
  file(SHA256 ${patch_file} one_hash)
  string(APPEND lwip_patch_hashes "${one_hash}")
endforeach()
string(SHA256 lwip_patch_hash "${lwip_patch_hashes}")
if(NOT EXISTS ${LWIP_PATCHED_DIR}/stamp OR NOT lwip_patch_hash STREQUAL "${LWIP_PATCHED_HASH}")
  file(REMOVE_RECURSE ${LWIP_PATCHED_DIR})
  file(COPY ${LWIP_SOURCE_DIR}/src DESTINATION ${LWIP_PATCHED_DIR})
  foreach(patch_file ${LWIP_PATCHES})
    execute_process(COMMAND patch -p1 -s -i ${patch_file}
                    WORKING_DIRECTORY ${LWIP_PATCHED_DIR} RESULT_VARIABLE patch_result)
    if(NOT patch_result EQUAL 0)
      message(FATAL_ERROR "lwIP patch ${patch_file} does not apply")
    endif()
  endforeach()
  file(WRITE ${LWIP_PATCHED_DIR}/stamp "${lwip_patch_hash}\n")
  set(LWIP_PATCHED_HASH ${lwip_patch_hash} CACHE INTERNAL "")
endif()

set(lwip_src ${LWIP_PATCHED_DIR}/src)
add_library(lwip_tcp STATIC
  ${lwip_src}/core/init.c ${lwip_src}/core/def.c ${lwip_src}/core/inet_chksum.c
  ${lwip_src}/core/ip.c ${lwip_src}/core/mem.c ${lwip_src}/core/memp.c
  ${lwip_src}/core/netif.c ${lwip_src}/core/pbuf.c ${lwip_src}/core/timeouts.c
  ${lwip_src}/core/tcp.c ${lwip_src}/core/tcp_in.c ${lwip_src}/core/tcp_out.c
  ${lwip_src}/core/ipv4/ip4.c ${lwip_src}/core/ipv4/ip4_addr.c
  ${LWIP_PORT_DIR}/lwip_port.c)
target_include_directories(lwip_tcp SYSTEM PUBLIC ${LWIP_PORT_DIR} ${lwip_src}/include)
# The stack's own code is not ours to keep warning-free.
target_compile_options(lwip_tcp PRIVATE -w)
set_target_properties(lwip_tcp PROPERTIES POSITION_INDEPENDENT_CODE ON)
