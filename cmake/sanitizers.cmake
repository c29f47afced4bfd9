if(TARNWICK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TARNWICK_TSAN)
  # Its preset compiles at -O1, which ThreadSanitizer is made for: the build takes about 40%
  # less time than at -O2, most of a fresh test run's ThreadSanitizer phase.
  # Asio's handler fences draw g++'s note that ThreadSanitizer does not model fences; its
  # locks, which do the synchronising, are modelled. With this instrumentation g++ 12 also
  # misreads Asio's coroutine-frame allocator (its own operator new, freed by its own
  # operator delete) as a mismatched pair.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan
                      -Wno-mismatched-new-delete)
  add_link_options(-fsanitize=thread)
endif()
