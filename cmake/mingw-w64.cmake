# Cross-builds Calyte for 64-bit Windows with mingw-w64's posix-thread
# compilers, the thread model Qt for Windows was built with.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH=QT_FOR_WINDOWS ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CALYTE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CALYTE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CALYTE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CALYTE_MINGW_TRIPLE}-windres)

# Libraries and headers from the target's own trees only; Qt's host tools
# (moc, rcc, uic) are Linux programs, and its package is found through
# CMAKE_PREFIX_PATH outside those trees.
set(CMAKE_FIND_ROOT_PATH /usr/${CALYTE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
