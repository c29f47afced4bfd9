function(tarnwick_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    # g++ 12 at -O2 and above warns falsely about "literal" + std::string (its bug 105329).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
      # MinGW's g++ 12 inlines Asio's recycling allocator for coroutine frames and then
      # pairs its operator delete with the global new: a false alarm.
      if(WIN32)
        target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
      endif()
    endif()
    if(TARNWICK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
