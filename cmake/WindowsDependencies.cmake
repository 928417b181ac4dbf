# The libraries of the Windows build. Debian ships none of them built for mingw, so:
# - fmt and nlohmann-json are used header-only, from the native packages' headers (they hold
#   no platform code), through a folder that holds only them, so that no other native header
#   is ever seen by the cross compiler;
# - pugixml is compiled from Debian's source package, which tools/install-deps unpacks into
#   .deps/pugixml.
set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
foreach(_dir fmt nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run tools/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_host_headers}/${_dir} SYMBOLIC)
endforeach()

add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${_host_headers})
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)

add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)

set(PELICOTE_PUGIXML_SOURCE ${CMAKE_SOURCE_DIR}/.deps/pugixml/src)
if(NOT EXISTS ${PELICOTE_PUGIXML_SOURCE}/pugixml.cpp)
  message(FATAL_ERROR "${PELICOTE_PUGIXML_SOURCE}/pugixml.cpp is missing: run tools/install-deps")
endif()
add_library(pugixml_static STATIC ${PELICOTE_PUGIXML_SOURCE}/pugixml.cpp)
target_include_directories(pugixml_static SYSTEM PUBLIC ${PELICOTE_PUGIXML_SOURCE})
add_library(pugixml::static ALIAS pugixml_static)

# One program file with nothing to install beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 8 and Server 2012 and up, which let a job hold a job (a run started from a
# scheduler that uses jobs); UNICODE so that the wide calls are the plain names.
add_compile_definitions(_WIN32_WINNT=0x0602 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all wine)
