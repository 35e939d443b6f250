# What makes a build of the whole tree quicker without changing what it
# builds: a faster linker, precompiled headers for the headers nearly every
# source of the program and of its tests includes, and unity builds of the
# program's library.
#
# VX_PCH and VX_UNITY are on by default; turn them off to check that every
# source still includes what it uses (`scripts/build -DVX_PCH=OFF -DVX_UNITY=OFF`).
option(VX_PCH "Precompiled headers for the standard, GoogleTest and Qt headers" ON)
option(VX_UNITY "Unity builds of the program's library" ON)

# lld links the test programs (each with the program's library, Qt and the
# core) several times quicker than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VX_HAVE_LLD)
if(VX_HAVE_LLD)
  target_link_options(vx_options INTERFACE -fuse-ld=lld)
endif()

# The precompiled headers of the program's library, and of the window tests
# of tests/app/ (one holder program whose header the tests reuse, which needs
# the same compile options: it links what they link).  Loading one costs a
# few seconds here, so only sources that parse the Qt headers use it: not the
# moc collection files of the tests, which are empty.
set(VX_PCH_STD
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <optional> <set> <string>
  <thread> <unordered_map> <utility> <vector>)
set(VX_PCH_QT
  <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QList>
  <QtCore/QHash> <QtCore/QVariant> <QtCore/QPointer> <QtCore/QTimer>
  <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QDir> <QtCore/QUrl>
  <QtCore/QCoreApplication> <QtCore/QThread>
  <QtGui/QPainter> <QtGui/QKeyEvent> <QtGui/QAction>
  <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QMainWindow>
  <QtWidgets/QDialog> <QtWidgets/QLabel> <QtWidgets/QLineEdit>
  <QtWidgets/QPushButton> <QtWidgets/QComboBox> <QtWidgets/QCheckBox>
  <QtWidgets/QMenu> <QtWidgets/QMenuBar> <QtWidgets/QBoxLayout>
  <QtWidgets/QTableView> <QtWidgets/QTreeView> <QtWidgets/QHeaderView>
  <QtWidgets/QAbstractScrollArea>)

function(vx_own_pch target)
  if(VX_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# A test program's own code is compiled at -O1 in the optimised builds: most
# of a test's compile time is its own code (GoogleTest's and QTest's macros
# expand to much of it), while the code under test keeps the build's level.
# Under AddressSanitizer it is compiled at -O0 (half the time of -O1, and
# the checks see every access as written); the ThreadSanitizer build keeps
# -O1 for all, since its tests spin threads in their own loops.
function(vx_test_options target)
  if(VX_SANITIZE)
    set_property(TARGET ${target} PROPERTY VX_OWN_OPTIMIZATION ON)
    target_compile_options(${target} PRIVATE -O0)
  elseif(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$" AND NOT VX_TSAN)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# A window test: its options, and with PCH the precompiled headers of the
# holder of its folder (QTest defines the folder into them), made with the
# folder's first test.  Only tests/app/ has enough tests for the holder to pay.
function(vx_qttest_options target)
  vx_test_options(${target})
  if(NOT VX_PCH OR NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/tests/app")
    return()
  endif()
  set(holder vx_qttest_pch)
  if(NOT TARGET ${holder})
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pchholder.cpp "int main() { return 0; }\n")
    qt_add_executable(${holder} ${CMAKE_CURRENT_BINARY_DIR}/pchholder.cpp)
    target_link_libraries(${holder} PRIVATE vx_guitestsupport vx_options)
    vx_test_options(${holder})
    target_precompile_headers(${holder} PRIVATE ${VX_PCH_STD} ${VX_PCH_QT} <QtTest/QTest> <QtTest/QSignalSpy>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
  get_target_property(_automoc ${target} AUTOMOC)
  if(_automoc)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# A GoogleTest program: its options, and with PCH the precompiled headers of
# one holder (the standard library's and GoogleTest's headers, which every
# one of them parses), built with the same options.
function(vx_gtest_options target)
  vx_test_options(${target})
  if(NOT VX_PCH OR target IN_LIST VX_GTEST_OWN_HEADERS)
    return()
  endif()
  set(holder vx_gtest_pch)
  if(NOT TARGET ${holder})
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/gtestpchholder.cpp "int main() { return 0; }\n")
    add_executable(${holder} ${CMAKE_CURRENT_BINARY_DIR}/gtestpchholder.cpp)
    target_link_libraries(${holder} PRIVATE vx_testsupport GTest::gtest GTest::gmock vx_options)
    vx_test_options(${holder})
    target_precompile_headers(${holder} PRIVATE ${VX_PCH_STD} <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()
