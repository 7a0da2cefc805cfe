# Front end of the ferite implementation (lexer, parser); included by ferite/CMakeLists.txt.
set(FERITE_FRONTEND_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lexer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parser.cpp
)

# Unit tests of the front end alone (tests/ferite/frontend_test.cpp).
set(FERITE_FRONTEND_TEST ${CMAKE_CURRENT_LIST_DIR}/../../tests/ferite/frontend_test.cpp)
if(EXISTS ${FERITE_FRONTEND_TEST})
  find_package(GTest REQUIRED)
  add_executable(ferite_frontend_test ${FERITE_FRONTEND_TEST} ${FERITE_FRONTEND_SOURCES})
  target_include_directories(ferite_frontend_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(ferite_frontend_test PRIVATE -Wall -Wextra)
  target_link_libraries(ferite_frontend_test PRIVATE GTest::gtest_main)
  enable_testing()
  add_test(NAME ferite_frontend COMMAND ferite_frontend_test)
endif()
