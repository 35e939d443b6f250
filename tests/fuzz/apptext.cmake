# The program's text helpers that the "hextext" fuzz target exercises: the
# target and the replay test build them from their sources with Qt Core
# and Gui alone, not with the program's library.
set(VX_FUZZ_APP_TEXT_SOURCES
  ${PROJECT_SOURCE_DIR}/app/text/hextext.cpp
  ${PROJECT_SOURCE_DIR}/app/text/hexnumberformatter.cpp
  ${PROJECT_SOURCE_DIR}/app/text/hexstringformatter.cpp
  ${PROJECT_SOURCE_DIR}/app/text/decimalnumberformatter.cpp
  ${PROJECT_SOURCE_DIR}/app/text/binaryformatter.cpp
  ${PROJECT_SOURCE_DIR}/app/text/kernedtext.cpp
  ${PROJECT_SOURCE_DIR}/app/text/formattervalidator.cpp)
set(VX_FUZZ_APP_TEXT_LIBRARIES Qt6::Core Qt6::Gui)
