# The release's Linux build: Debian 11's g++ 10, binutils and glibc 2.31, from the root that
# tools/make-bullseye-root makes (PELICOTE_BULLSEYE_ROOT), run from outside the root with it as
# their system root, so that this machine's CMake drives them. libstdc++ and libgcc are linked
# in, and with -pthread, without which the linked-in libstdc++ takes the program for
# single-threaded. What the program binds is then no newer than glibc 2.17.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELICOTE_BULLSEYE_ROOT)
if(NOT IS_DIRECTORY "${PELICOTE_BULLSEYE_ROOT}/usr/lib/gcc/x86_64-linux-gnu/10")
  message(FATAL_ERROR "PELICOTE_BULLSEYE_ROOT names no bullseye root with g++ 10 "
    "(tools/make-bullseye-root makes one)")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSROOT ${PELICOTE_BULLSEYE_ROOT})
set(CMAKE_C_COMPILER ${PELICOTE_BULLSEYE_ROOT}/usr/bin/gcc-10)
set(CMAKE_CXX_COMPILER ${PELICOTE_BULLSEYE_ROOT}/usr/bin/g++-10)
# The root's binutils, not this machine's, each run under the root's loader and libraries
# (outside-bin/, made with the root).
set(CMAKE_C_FLAGS_INIT "-B${PELICOTE_BULLSEYE_ROOT}/outside-bin/ -pthread")
set(CMAKE_CXX_FLAGS_INIT "-B${PELICOTE_BULLSEYE_ROOT}/outside-bin/ -pthread")
set(CMAKE_AR ${PELICOTE_BULLSEYE_ROOT}/outside-bin/ar)
set(CMAKE_RANLIB ${PELICOTE_BULLSEYE_ROOT}/outside-bin/ranlib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -pthread")
set(CMAKE_FIND_ROOT_PATH ${PELICOTE_BULLSEYE_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${PELICOTE_BULLSEYE_ROOT})
set(ENV{PKG_CONFIG_LIBDIR}
  "${PELICOTE_BULLSEYE_ROOT}/usr/lib/x86_64-linux-gnu/pkgconfig:${PELICOTE_BULLSEYE_ROOT}/usr/share/pkgconfig")
