# Front end of the ferite implementation (lexer, parser); included by ferite/CMakeLists.txt.
set(FERITE_FRONTEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser.cpp
)
