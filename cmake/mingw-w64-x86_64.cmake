# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain (g++-mingw-w64-x86-64-posix).
# The posix flavour of the compilers is the one with std::thread and std::mutex, which Qt and the
# program both use. Used for Qt itself and for this project (scripts/windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QEL_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW sysroot and the cross-built Qt (CMAKE_PREFIX_PATH);
# programs run during the build (moc, rcc, ...) come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
